// Parses the input as a ToUnicode CMap, then decodes the input's bytes through the result
// and without it. Every mapped value must be a Unicode scalar value, and decoding never
// yields more code points than bytes.
#include "cmap.h"
#include "decode_text.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quarnel;
    const ByteView bytes(data, size);
    const CMap cmap = cmap::parse_cmap(bytes);
    for (const auto& [code, value] : cmap)
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            __builtin_trap();
    if (interpreter::decode_text(bytes, &cmap).size() > size || interpreter::decode_text(bytes, nullptr).size() > size)
        __builtin_trap();
    return 0;
}
