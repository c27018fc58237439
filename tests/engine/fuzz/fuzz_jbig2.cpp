// The JBIG2 readers over the input: the first four bytes give the image's width and
// height (kept small enough for quick runs), the rest is read both as a file and as an
// embedded stream.
#include "jbig2.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quarnel;
    if (size < 4)
        return 0;
    const std::uint32_t width = 1 + (((std::uint32_t{data[0]} << 8) | data[1]) & 0x7FF);
    const std::uint32_t height = 1 + (((std::uint32_t{data[2]} << 8) | data[3]) & 0xFF);
    const ByteView rest(data + 4, size - 4);
    for (const auto& bitmap : {jbig2::decode(rest, width, height), jbig2::decode_file(rest, width, height),
                               jbig2::decode_embedded(rest, width, height)}) {
        if (bitmap && (bitmap->width > width || bitmap->height > height ||
                       bitmap->data.size() != std::size_t{(bitmap->width + 7) / 8} * bitmap->height))
            __builtin_trap();
    }
    return 0;
}
