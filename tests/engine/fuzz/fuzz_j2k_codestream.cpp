// The JPEG 2000 decoder over the input as a raw codestream.
#include "j2k.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quarnel;
    const auto image = j2k::decode_codestream(ByteView(data, size));
    if (image && image->data.size() != std::size_t{image->width} * image->height * 4)
        __builtin_trap();
    return 0;
}
