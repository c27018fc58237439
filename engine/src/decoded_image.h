// The result of every image decoder: 8-bit RGBA pixels, straight alpha, rows top first.
#pragma once

#include "bytes.h"

#include <cstdint>

namespace quarnel {

struct DecodedImage
{
    Bytes data;  // width × height × 4 bytes, R G B A per pixel, row-major
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace quarnel
