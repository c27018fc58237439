// The CCITT decoder over fuzzed data. The first five bytes pick the width (up to 2047,
// so that runs past the tables' longest code are reachable), the height (up to 255) and
// K (-1 to 2, a negative K choosing the Group 4 decoder as the image decoder does).
#include "ccitt.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quarnel;
    if (size < 5)
        return 0;
    const std::uint32_t width = (static_cast<std::uint32_t>(data[0]) << 8 | data[1]) % 2048;
    const std::uint32_t height = data[2];
    const std::uint32_t mixed = static_cast<std::uint32_t>(data[3]) << 8 | data[4];
    const std::int32_t k = static_cast<std::int32_t>(mixed % 4) - 1;
    const ByteView bits(data + 5, size - 5);
    const Bytes bitmap = k < 0 ? ccitt::decode_g4(bits, width, height) : ccitt::decode_g3(bits, width, height, k);
    if (bitmap.size() != (std::size_t{width} + 7) / 8 * height)
        __builtin_trap();
    // Pixels past the width never turn black.
    if (width % 8 != 0) {
        const std::size_t stride = (std::size_t{width} + 7) / 8;
        const std::uint8_t padding = static_cast<std::uint8_t>(0xFFu >> (width % 8));
        for (std::size_t y = 0; y < height; ++y) {
            if (bitmap[y * stride + stride - 1] & padding)
                __builtin_trap();
        }
    }
    return 0;
}
