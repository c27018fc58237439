#pragma once

#include "bytes.h"

#include <cstdint>
#include <string>

// Writes 8-bit RGBA images (straight alpha, rows top first, width × 4 bytes a row) as PNG
// files, so that a failing raster test can leave its pixels for a person to look at.
namespace png_writer {

// The PNG file's bytes; empty when the pixel count does not match width × height.
quarnel::Bytes encode_rgba(const quarnel::Bytes& rgba, std::uint32_t width, std::uint32_t height);
// Writes the file, creating its directory; false when that fails.
bool write_rgba(const std::string& path, const quarnel::Bytes& rgba, std::uint32_t width, std::uint32_t height);

}  // namespace png_writer
