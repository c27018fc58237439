// Small image fixtures for the engine's image tests: dictionaries from PDF text, JPEG
// files written with libjpeg, and the sRGB profile as Little CMS writes it.
#pragma once

#include "bytes.h"
#include "pdf_object.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quarnel::image_test {

using Rgb = std::array<std::uint8_t, 3>;

Bytes bytes_of(std::string_view text);
// A dictionary written in PDF syntax ("<< /Width 3 >>"); an unreadable one fails the test
// and answers an empty dictionary.
PdfDict dict(std::string_view text);
// The sRGB profile as bytes, made with Little CMS itself.
Bytes srgb_profile();
// A baseline JPEG of width × height (multiples of 16) whose four quadrants (left to
// right, top to bottom) are flat colours, at quality 95 without chroma subsampling. components 1 writes gray (the
// quadrants' red), 3 colour, 4 CMYK (each quadrant's red, green, blue and 0 as inks).
// Progressive: libjpeg's usual progression (about ten scans), or every bit of every
// coefficient of every component in a scan of its own (2,090 scans for colour).
enum class JpegScans { baseline, progressive, every_bit };
Bytes jpeg_quadrants(std::uint32_t width, std::uint32_t height, const std::vector<Rgb>& quadrants, int components,
                     JpegScans scans = JpegScans::baseline);
// A baseline CMYK JPEG like jpeg_quadrants, each quadrant flat ink (C, M, Y, K). Plain:
// the inks as samples and no Adobe marker. Adobe: Adobe's APP14 marker with the inks
// stored inverted (255 for none), as Adobe's applications write them, either as CMYK or
// transformed to YCCK.
using Cmyk = std::array<std::uint8_t, 4>;
enum class CmykJpeg { plain, adobe, adobe_ycck };
Bytes jpeg_cmyk_quadrants(std::uint32_t width, std::uint32_t height, const std::vector<Cmyk>& inks, CmykJpeg layout);
// The offset of the first FF code marker after SOI, or 0.
std::size_t find_marker(const Bytes& jpeg, std::uint8_t code);

}  // namespace quarnel::image_test
