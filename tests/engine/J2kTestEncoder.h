// Test-side encoder of the engine's JPEG 2000 band scheme: the forward wavelets of the
// standard, the cut of a transformed plane into the scheme's bands, the three coding
// passes mirrored onto the MQ encoder, and the placement of every code-block's data at
// the running position the decoder expects.
#pragma once

#include "bytes.h"
#include "j2k.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quarnel::codec_test {

// Forward filters of the standard on a signal starting at coordinate 0 (low-pass half
// first, then high-pass half).
void forward_53(std::vector<std::int32_t>& signal);
void forward_97(std::vector<float>& signal);
// Forward 2-D transform over L levels, columns then rows at each level.
void forward_dwt_53_2d(std::vector<std::int32_t>& plane, std::uint32_t width,
                       std::uint32_t height, std::uint32_t levels);

// The bands (LL, then HL, LH, HH per resolution) whose placement gives the transformed
// plane back; each band holds only its own part of the plane, zeros elsewhere.
std::vector<J2kBand> cut_bands(const std::vector<std::int32_t>& plane, std::uint32_t width,
                               std::uint32_t height, std::uint32_t levels);

// The MQ-coded data of one code-block of w × h values over the given bit-planes.
Bytes encode_block(const std::vector<std::int32_t>& values, std::uint32_t width,
                   std::uint32_t height, std::uint32_t planes);

// Tile data for a decoding without packet headers (layers 0): every code-block of every
// band of every component in decoding order, each at its running position, the gaps
// filled with 0xFF so that each block's decoding ends as at the end of data. The
// padding makes every window full-sized. Absent when a block's data (plus two bytes of
// padding) does not fit the position's advance.
std::optional<Bytes> encode_tile(const std::vector<std::vector<J2kBand>>& components,
                                 const std::vector<std::uint32_t>& planes,
                                 std::uint8_t block_width_exp, std::uint8_t block_height_exp);

}  // namespace quarnel::codec_test

namespace quarnel::codec_test {

// A whole raw codestream (SOC, SIZ, COD, QCD without steps, SOT, SOD, the tile data,
// EOC) on the reversible path without packet headers, for 8-bit components given as
// rows of samples (one list per component, 1 or 3 components; three go through the
// reversible component transform). Absent when a code-block's data does not fit its
// window.
std::optional<Bytes> encode_codestream(const std::vector<std::vector<std::uint8_t>>& components,
                                       std::uint32_t width, std::uint32_t height,
                                       std::uint8_t levels, std::uint8_t block_exp);

}  // namespace quarnel::codec_test
