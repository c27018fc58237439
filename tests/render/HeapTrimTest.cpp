#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HeapTrim.h"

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

// jemalloc's control interface, where the program runs on it (looked up, as the program
// under test does).
using Mallctl = int (*)(const char*, void*, size_t*, void*, size_t);

Mallctl jemallocControl()
{
    return reinterpret_cast<Mallctl>(dlsym(RTLD_DEFAULT, "mallctl"));
}

// A jemalloc statistic, as of now.
size_t jemallocStat(const std::string& name)
{
    const Mallctl control = jemallocControl();
    uint64_t epoch = 1;
    size_t epochSize = sizeof epoch;
    if (control("epoch", &epoch, &epochSize, &epoch, epochSize) != 0)
        return 0;
    size_t value = 0;
    size_t size = sizeof value;
    return control(name.c_str(), &value, &size, nullptr, 0) == 0 ? value : 0;
}

}  // namespace

// Left alone, glibc serves a block from the arenas once a larger one has been freed (a
// page image): blocks the size of a page's partial or view-scale copy then stay resident
// after their tab has gone. Set up, each block from a megabyte on is a mapping of its own,
// there while it is held and gone when it is freed, whatever was freed before it.
TEST(HeapTrim, BlocksFromAMegabyteAreMappingsOfTheirOwnAfterLargerOnesWereFreed)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator takes the place of glibc's";
#else
    if (heaptrim::allocator() != heaptrim::Allocator::Glibc)
        GTEST_SKIP() << "the program runs on jemalloc";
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

// jemalloc keeps the pages of freed blocks resident until its decay gives them back,
// which runs only while the process allocates (or on its background thread): a window
// left idle after its tabs closed would keep them. A give-back returns every arena's
// freed pages at once, a thread's cached small blocks included.
TEST(HeapTrim, JemallocGivesEveryArenasFreedPagesBackAtOnce)
{
#if defined(VELMORA_RUNS_ON_JEMALLOC)
    ASSERT_EQ(heaptrim::allocator(), heaptrim::Allocator::Jemalloc) << "the program was linked with jemalloc";
#else
    if (heaptrim::allocator() != heaptrim::Allocator::Jemalloc)
        GTEST_SKIP() << "the program does not run on jemalloc";
#endif
    // Without decay, what is freed stays until it is given back, however long the test
    // takes.
    ssize_t never = -1;
    ASSERT_EQ(jemallocControl()("arenas.dirty_decay_ms", nullptr, nullptr, &never, sizeof never), 0);
    unsigned arenas = 0;
    size_t size = sizeof arenas;
    ASSERT_EQ(jemallocControl()("arenas.narenas", &arenas, &size, nullptr, 0), 0);
    for (unsigned i = 0; i < arenas; ++i)   // arenas not made yet refuse, and take the default
        (void)jemallocControl()(("arena." + std::to_string(i) + ".dirty_decay_ms").c_str(), nullptr, nullptr, &never,
                                sizeof never);

    constexpr size_t kFreed = size_t(64) << 20;
    std::vector<void*> blocks;
    // Blocks of all kinds the program frees: small ones (PDFium's objects), pages-sized
    // and large ones (page images).
    for (const size_t bytes : {size_t(96), size_t(40) << 10, size_t(3) << 20})
        for (size_t total = 0; total < kFreed / 3; total += bytes)
            blocks.push_back(touchedBlock(bytes));
    const size_t held = jemallocStat("stats.resident");
    for (void* block : blocks)
        std::free(block);
    blocks.clear();
    blocks.shrink_to_fit();
    const size_t dirtyBytes = jemallocStat("stats.arenas." + std::to_string(4096) + ".pdirty") * size_t(getpagesize());
    EXPECT_GE(dirtyBytes, kFreed / 2) << "the freed pages stay with the allocator until given back";

    heaptrim::giveBackFreed();
    EXPECT_EQ(jemallocStat("stats.arenas." + std::to_string(4096) + ".pdirty"), 0u);
    EXPECT_LE(jemallocStat("stats.resident") + kFreed * 3 / 4, held);
}
