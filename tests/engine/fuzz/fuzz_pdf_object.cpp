// Reads objects one after another over the whole input, as the resolver does.
#include "pdf_object.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const quarnel::ByteView bytes(data, size);
    std::uint64_t pos = 0;
    while (pos < size) {
        const std::uint64_t before = pos;
        auto object = quarnel::pdf_object::parse_object(bytes, pos);
        if (object) {
            quarnel::PdfObject copy = object->clone();
            (void)(copy == *object);
            (void)copy.get("Type");
        }
        if (pos <= before)
            __builtin_trap();  // the parser must always make progress
    }
    return 0;
}
