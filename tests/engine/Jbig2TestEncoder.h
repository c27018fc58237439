// Test-side JBIG2 writer: generic regions coded with the MQ encoder (all templates,
// typical prediction, any causal AT pixels) and the segments of JBIG2 files and of
// PDF-embedded streams.
#pragma once

#include "bytes.h"
#include "jbig2.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quarnel::codec_test {

// The arithmetic-coded data of a generic region, ended by the FF AC marker.
Bytes encode_generic_region(const Jbig2Bitmap& bitmap, int templ, bool tpgdon,
                            const std::vector<jbig2::AtPixel>& at);

// One segment with a short-form header, page association 1, and its data (the declared
// data length is the data's unless given).
Bytes jbig2_segment(std::uint32_t number, std::uint8_t type, const Bytes& data,
                    std::optional<std::uint32_t> declared_length = std::nullopt);
// Page information data: the size, 72 dpi, flags 0, no striping.
Bytes page_information(std::uint32_t width, std::uint32_t height);

struct GenericRegion
{
    Jbig2Bitmap bitmap;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    int op = 0;  // combination operator
    int templ = 0;
    bool tpgdon = false;
    std::vector<jbig2::AtPixel> at;  // nominal when empty
    bool mmr = false;                // sets the MMR flag (the data stays arithmetic-coded)
};
// An immediate lossless generic region's segment data.
Bytes generic_region_data(const GenericRegion& region);

// The segments of one page: page information, the regions, end of page, end of file.
Bytes page_segments(std::uint32_t width, std::uint32_t height, const std::vector<GenericRegion>& regions);
// A JBIG2 file: the file header (sequential; flags 0x01 with a page count of 1, or 0x03
// without), then the segments.
Bytes jbig2_file(const Bytes& segments, std::uint8_t flags = 0x01);

}  // namespace quarnel::codec_test
