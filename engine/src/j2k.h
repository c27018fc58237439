// JPEG 2000 decoding for "JPXDecode" image data: raw codestreams with one tile, decoded
// under this engine's own reduced band scheme (j2k_bands.cpp) and inverse wavelet
// (j2k_wavelet.cpp), then converted to RGBA (j2k.cpp).
#pragma once

#include "bytes.h"
#include "decode_allowance.h"
#include "display_list.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quarnel {

// The SIZ values in use.
struct J2kSize
{
    std::vector<std::uint8_t> depths;        // bit depth per component, 1 to 128
    std::vector<std::uint8_t> signed_flags;  // read, not used
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t x_offset = 0, y_offset = 0;  // offsets and tiling: read, not used
    std::uint32_t tile_width = 0, tile_height = 0;
    std::uint32_t tile_x_offset = 0, tile_y_offset = 0;
    std::uint16_t components = 0;
};

// The COD values in use; the defaults are those of a main header without COD (except
// component_transform, whose default depends on the component count).
struct J2kCoding
{
    std::vector<std::pair<std::uint8_t, std::uint8_t>> precincts;  // read, not used
    std::uint16_t layers = 1;
    bool component_transform = false;
    std::uint8_t progression = 0;  // read, not used
    std::uint8_t levels = 5;
    std::uint8_t block_width_exp = 4;
    std::uint8_t block_height_exp = 4;
    std::uint8_t block_style = 0;  // read, not used
    std::uint8_t transform = 0;    // 1: reversible 5/3; anything else: irreversible 9/7
};

// The QCD values in use.
struct J2kQuant
{
    std::vector<std::uint16_t> steps;
    std::uint8_t style = 0;  // 0 none, 1 scalar derived, 2 scalar expounded
};

// The state of one decoding: the planes it fills and the borrowed tile data and
// parameters.
struct J2kDecoder
{
    J2kDecoder(ByteView tile_data, const J2kCoding& coding, const J2kQuant& quant,
               const J2kSize& size, std::uint32_t width, std::uint32_t height);

    std::vector<std::vector<float>> planes;  // per component, width × height, row-major
    ByteView tile_data;
    const J2kCoding& coding;
    const J2kQuant& quant;
    const J2kSize& size;
    std::uint32_t width;
    std::uint32_t height;
};

// One wavelet band's coefficients, row-major.
struct J2kBand
{
    std::vector<std::int32_t> coefficients;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// What the packet headers say about one code-block.
struct CodeBlockState
{
    std::uint32_t zero_planes = 0;
    std::uint32_t passes = 0;
};

namespace j2k {

// Sample budget of one decoding: the planes of every component plus the bands of one
// component, at 4 bytes a sample, stay under the engine's decode cap.
inline constexpr std::uint64_t kMaxDecodeBytes = kMaxDecodedStreamSize;
// The most decomposition levels a codestream may declare.
inline constexpr std::uint32_t kMaxLevels = 32;
// Decoding work is counted in sample bit-planes (each visited by the three passes), known
// before any block is decoded. Each byte of tile data buys this many of them, about what
// a stream of this scheme that codes every sample holds; one costs about as much as four
// JBIG2 pixel decisions of the page's DecodeAllowance.
inline constexpr std::uint64_t kSamplePlanesPerByte = 32;
inline constexpr std::uint64_t kDecisionsPerSamplePlane = 4;

// Decodes a raw codestream (starting FF 4F) into RGBA, or answers no image. Its work
// comes from the allowance; without one, the codestream has a page's allowance of its
// own.
std::optional<DecodedImage> decode_codestream(ByteView data, DecodeAllowance* allowance = nullptr);

// What the codestream reader hands to band decoding: the parameters in force at the
// first SOD, defaults filled in, and the tile data after it.
struct J2kParameters
{
    J2kSize size;
    J2kCoding coding;
    J2kQuant quant;
    ByteView tile_data;
};
// Reads the main header and the first tile-part header up to SOD and checks the result
// (sizes, component count, level count, the sample budget). Absent where the codestream
// gives no image before any decoding.
std::optional<J2kParameters> read_parameters(ByteView data);

// A byte cursor over codestream data.
struct ByteCursor
{
    ByteView data;
    std::size_t position = 0;
};
// Four bytes big-endian; absent when fewer remain, the position then one past the first
// missing byte.
std::optional<std::uint32_t> read_u32_be(ByteCursor& cursor);

// Fills decoder.planes from the tile data. False when the declared image would take
// more arithmetic-decoding work than the tile data buys plus the allowance's spare: then
// nothing is decoded or charged and the planes stay as they were.
bool decode_planes(J2kDecoder& decoder, DecodeAllowance* allowance = nullptr);

// Sign context of a sample from its significant horizontal and vertical neighbours
// inside the code-block (flags and signs row-major, block_width a row): (context value
// 4 to 12, XOR bit).
std::pair<int, int> neighbour_context(const std::vector<std::uint8_t>& significant,
                                      const std::vector<std::int32_t>& signs, std::uint32_t x,
                                      std::uint32_t y, std::uint32_t block_width);

// Decodes one code-block of w × h samples over the given bit-planes from its data
// window: the signed values, row-major, before dequantisation.
std::vector<std::int64_t> decode_code_block(ByteView window, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t planes);

// The inverse wavelet of one plane, W × H, over L levels, in place.
void inverse_dwt_2d(std::vector<float>& plane, std::uint32_t width, std::uint32_t height,
                    std::uint32_t levels, bool reversible);
// One-dimensional inverse filters on a signal holding its low-pass half, then its
// high-pass half; the samples come back in natural order.
void inverse_53(std::vector<std::int32_t>& signal);
void inverse_97(std::vector<float>& signal);

// The pieces of band decoding, exposed for the tests.

// Size of one band: resolution 0 is the LL band, resolutions 1 to L hold three detail
// bands each of the full size of their resolution.
std::pair<std::uint32_t, std::uint32_t> band_size(std::uint32_t width, std::uint32_t height,
                                                  std::uint32_t levels, std::uint32_t resolution);
// Places a component's bands (LL, then HL, LH, HH of each resolution) into a plane.
std::vector<float> place_bands(const std::vector<J2kBand>& bands, std::uint32_t width,
                               std::uint32_t height, std::uint32_t levels);

// The packet-header bit reader over the tile data.
class HeaderBitReader
{
public:
    explicit HeaderBitReader(ByteView data) : data_(data) {}

    int read_bit();
    std::uint32_t read_bits(int count);
    // Moves the base position past SOP marker segments found at it; when it moved, the
    // reader restarts there with no bits pending.
    void skip_sop();

private:
    ByteView data_;
    std::size_t base_ = 0;
    std::size_t next_ = 0;  // next byte to take in
    std::uint32_t bits_ = 0;
    int pending_ = 0;
};

// The zero bit-plane count of an included code-block (0 after 65 zero bits).
std::uint32_t read_zero_planes(HeaderBitReader& reader);
// The number of coding passes; reads the code only, not the segment length after it.
std::uint32_t read_pass_count(HeaderBitReader& reader);
// Bits of the segment length that follow a pass count n.
int length_bits(std::uint32_t passes);

// The data window of a code-block of n samples at position p, and the position after it.
struct BlockWindow
{
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint64_t next = 0;
};
BlockWindow block_window(std::uint64_t position, std::uint64_t samples, std::uint64_t data_size);

// Bit-planes coded in a band whose first code-block has zero_planes missing ones.
std::uint32_t bitplane_count(const J2kSize& size, std::uint32_t component,
                             std::uint32_t zero_planes);
// Quantisation step of band b (0 HL, 1 LH, 2 HH; 0 for LL) of resolution r.
float quant_step(const J2kQuant& quant, std::uint32_t resolution, std::uint32_t band);

// The conversion of decoded planes to RGBA: gray, RGB (direct or through the reversible
// or irreversible component transform) or CMYK, level-shifted by 128. Absent for two or
// more than four components.
std::optional<DecodedImage> planes_to_rgba(const J2kDecoder& decoder);

}  // namespace j2k
}  // namespace quarnel
