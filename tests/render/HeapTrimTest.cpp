#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "HeapTrim.h"

#if !defined(__SANITIZE_ADDRESS__)
namespace {

// Keeps the compiler from dropping an allocation nothing reads.
void* volatile sink = nullptr;

void* touchedBlock(size_t bytes)
{
    void* block = std::malloc(bytes);
    std::memset(block, 1, bytes);
    sink = block;
    return block;
}

}  // namespace
#endif

// Left alone, glibc serves a block from the arenas once a larger one has been freed (a
// page image): blocks the size of a page's partial or view-scale copy then stay resident
// after their tab has gone. Set up, each block from a megabyte on is a mapping of its own,
// there while it is held and gone when it is freed, whatever was freed before it.
TEST(HeapTrim, BlocksFromAMegabyteAreMappingsOfTheirOwnAfterLargerOnesWereFreed)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator takes the place of glibc's";
#else
    ASSERT_TRUE(heaptrim::setUpAllocator());
    std::free(touchedBlock(size_t(16) << 20));
    for (const size_t bytes : {size_t(heaptrim::kOwnMappingBytes), size_t(3) << 20, size_t(12) << 20}) {
        const size_t before = mallinfo2().hblkhd;
        void* block = touchedBlock(bytes);
        EXPECT_GE(mallinfo2().hblkhd, before + bytes) << bytes;
        std::free(block);
        EXPECT_EQ(mallinfo2().hblkhd, before) << bytes;
    }
#endif
}
