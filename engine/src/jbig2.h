// JBIG2 decoding for "JBIG2Decode" image data: arithmetic-coded generic regions, read
// from JBIG2 files (with the file header) or from a PDF's embedded segment streams.
// Symbol dictionaries and global segments are not read; a stream holding a text, pattern,
// halftone or refinement region is refused (no image) rather than drawn without it.
#pragma once

#include "bytes.h"
#include "decode_allowance.h"
#include "mq_decoder.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quarnel {

// A bilevel bitmap: rows of ceil(width / 8) bytes, the leftmost pixel in the most
// significant bit, 1 black; starts white.
struct Jbig2Bitmap
{
    Jbig2Bitmap() = default;
    Jbig2Bitmap(std::uint32_t w, std::uint32_t h);

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    Bytes data;

    // 0 outside the bitmap.
    int pixel(std::int64_t x, std::int64_t y) const;
    void set_pixel(std::uint32_t x, std::uint32_t y, int value);
};

namespace jbig2 {

// Pages and regions larger than this many pixels are never allocated.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;
// Pixel decisions one byte of a stream buys against the page's DecodeAllowance: on
// random data a decision costs up to 60 ns, so a megabyte buys a few seconds at most. A
// scanned text page takes fewer a byte; a nearly blank one more, which the page's spare
// covers.
inline constexpr std::uint64_t kDecisionsPerByte = 64;
// One stream decodes regions of at most this many times its image's area together:
// regions of typical prediction copy rows without a decision, but each is still combined
// into the page pixel by pixel.
inline constexpr std::uint64_t kRegionAreaPerImage = 4;

// An adaptive-template pixel: offsets from the pixel being decoded.
struct AtPixel
{
    std::int8_t x;
    std::int8_t y;
};

// The nominal adaptive-template pixels of each template.
std::vector<AtPixel> nominal_at_pixels(int templ);

// One decision of the MQ decoder (the decoder shared with JPEG 2000).
int mq_decode(MqDecoder& decoder, MqContext& context);

// The context of pixel (x, y) under a template (0 to 3) and its AT pixels.
std::uint32_t generic_context(const Jbig2Bitmap& bitmap, std::int64_t x, std::int64_t y,
                              int templ, const std::vector<AtPixel>& at);
// The context of the SLTP bit of typical prediction, per template.
std::uint32_t sltp_context(int templ);

// The generic region decoding procedure for arithmetic coding.
Jbig2Bitmap decode_generic_region(MqDecoder& decoder, std::uint32_t width, std::uint32_t height,
                                  int templ, bool tpgdon, const std::vector<AtPixel>& at);
// The same, taking each decision from `decisions`; absent when they run out before the
// region ends (the count then spent), at once and with nothing spent when the region
// needs more than there are even if typical prediction copied every row it could.
std::optional<Jbig2Bitmap> decode_generic_region(MqDecoder& decoder, std::uint32_t width,
                                                 std::uint32_t height, int templ, bool tpgdon,
                                                 const std::vector<AtPixel>& at,
                                                 std::uint64_t& decisions);

// Each reader spends its decisions from the allowance (the data buys kDecisionsPerByte a
// byte of them); when they run out, or the stream's regions pass kRegionAreaPerImage
// times the image's area, the image is absent. Without an allowance the stream has a
// page's allowance of its own.

// The data as a JBIG2 file (file header, sequential segments). Without a page, the
// whole data is read as one generic region's coded data (decode_raw).
std::optional<Jbig2Bitmap> decode_file(ByteView data, std::uint32_t width, std::uint32_t height,
                                       DecodeAllowance* allowance = nullptr);
// The data as a PDF's embedded stream: segments without the file header. When the
// first segment header does not parse, the whole data is read by decode_raw.
std::optional<Jbig2Bitmap> decode_embedded(ByteView data, std::uint32_t width, std::uint32_t height,
                                           DecodeAllowance* allowance = nullptr);
// The whole data as the coded data of one template-0 region of the image's size.
std::optional<Jbig2Bitmap> decode_raw(ByteView data, std::uint32_t width, std::uint32_t height,
                                      DecodeAllowance* allowance = nullptr);
// decode_file when the data starts with the file id, else decode_embedded.
std::optional<Jbig2Bitmap> decode(ByteView data, std::uint32_t width, std::uint32_t height,
                                  DecodeAllowance* allowance = nullptr);

// A sequential segment header.
struct SegmentHeader
{
    std::uint32_t number = 0;
    std::uint8_t type = 0;
    std::uint64_t data_start = 0;    // offset of the segment data
    std::uint32_t data_length = 0;   // 0xFFFFFFFF: unknown
};
// The header at `at`; absent when its fields run past the end of the data.
std::optional<SegmentHeader> read_segment_header(ByteView data, std::uint64_t at);

}  // namespace jbig2
}  // namespace quarnel
