// The image front end: an image XObject's or inline image's dictionary and data to RGBA
// pixels, and the ICC conversion that both images and ICC-based colours use.
//
// The data has been through the stream's first filter already, so it holds raw samples
// for the general filters and still-coded data for the image filters. Every answer is
// 8-bit RGBA with alpha 255, or none; nothing is reported. An image whose RGBA pixels
// would pass the engine's decode cap (kMaxDecodedStreamSize) is none, decided from its
// declared size before anything is allocated or any decoder runs: ten bytes of data must
// not be able to ask for gigabytes.
//
// Given the size it is drawn at, an image larger than its device rectangle is decoded at
// that rectangle's size: only the pixels the draw shows (image_sample) are made, so an
// 8192 × 8192 scan drawn on a few hundred pixels costs a few hundred kilobytes, and the
// page shows what it would show with the whole image. DCT data is first reduced by
// libjpeg's own scaled decode (1/2, 1/4, 1/8) while that stays at least the drawn size;
// JPEG 2000 data is always decoded whole.
#pragma once

#include "bytes.h"
#include "decode_allowance.h"
#include "display_list.h"
#include "pdf_object.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quarnel::image_decoder {

using Palette = std::vector<std::array<std::uint8_t, 3>>;

// Chooses the decoder from the dictionary: Indexed colour spaces first, then the fax,
// JPEG 2000 and JBIG2 filters, 1-bit and 4-bit samples, Lab, an embedded "_ICCProfile",
// DCT data, and last raw 8-bit Gray, RGB or CMYK samples. Colour spaces are read by name
// only: resource names, ICCBased, CalRGB and Separation spaces give none. JPEG 2000 and
// JBIG2 data spend their arithmetic decoding from the page's allowance; without one, the
// image has a page's allowance of its own.
std::optional<DecodedImage> decode_image(const PdfDict& dict, ByteView data, DecodeAllowance* allowance = nullptr,
                                         DrawnSize drawn = {});
// The bytes decode_image holds at its peak for the dictionary drawn at that size, without
// decoding anything: the RGBA pixels it answers, plus the bilevel rows the fax and JBIG2
// decoders make first; JPEG 2000 data at its declared size whole. DCT data answers a size
// of its own, which decode_image may find larger. None when the image has no usable
// Width and Height or its declared size passes the decode cap.
std::optional<std::size_t> decode_cost(const PdfDict& dict, DrawnSize drawn = {});

// [/Indexed base hival lookup] at 1, 4 or 8 bits an index; the lookup must be a string
// or a stream (a reference gives none). Indices past the palette are black; pixels
// whose bytes are missing stay white.
std::optional<DecodedImage> decode_indexed(const PdfDict& dict, ByteView data, std::int64_t bitsPerComponent,
                                           DrawnSize drawn = {});
// The lookup bytes as RGB triples (a short last one padded with zeros), at most limit.
Palette chunk_rows(ByteView lookup, std::uint64_t limit);
// 8-bit L*a*b* samples through the dictionary's "Range" (default [0 100 -128 127 -128
// 127]) to sRGB. None when the data holds fewer than three bytes a pixel.
std::optional<DecodedImage> decode_range_lab(const PdfDict& dict, ByteView data, DrawnSize drawn = {});
// Fax data: K and BlackIs1 from "DecodeParms"; the image's Width and Height are the
// row length and count.
std::optional<DecodedImage> decode_ccitt(const PdfDict& dict, ByteView data, DrawnSize drawn = {});
// JBIG2 data, a file when it starts with the file id, else embedded segments; the
// image dictionary's own "BlackIs1" inverts it.
std::optional<DecodedImage> decode_jbig2(const PdfDict& dict, ByteView data, DecodeAllowance* allowance = nullptr,
                                         DrawnSize drawn = {});
// True when the "Filter" value is an array holding the name DCTDecode. A single name
// answers false: decode_image tests that itself.
bool has_dct_filter(const PdfObject* filter);
// How CMYK samples of DCT data read as inks: ink k = min[k] + sample / 255 × span[k],
// kept within 0 .. 1. Without a Decode array the samples are the inks; Adobe's inverted
// CMYK (APP14 marker, 255 for no ink) comes in a PDF with Decode [1 0 1 0 1 0 1 0], and
// the marker alone inverts nothing, as in the other readers.
struct CmykDecode
{
    std::array<float, 4> min{0, 0, 0, 0};
    std::array<float, 4> span{1, 1, 1, 1};
};
// The dictionary's Decode array as a CmykDecode: four pairs of finite numbers, else the
// default.
CmykDecode cmyk_decode(const PdfDict& dict);
// A whole JPEG file through libjpeg: 8-bit gray, RGB or CMYK (YCCK converted by libjpeg),
// at the file's own size, or reduced toward the drawn size. 12-bit and unreadable data
// give none.
std::optional<DecodedImage> decode_dct(ByteView data, DrawnSize drawn = {}, const CmykDecode& cmyk = {});
// The libjpeg scale (in eighths: 8, 4, 2 or 1) that a side of `size` pixels drawn on
// `drawn` device pixels is decoded at: the smallest that keeps at least the drawn size.
unsigned dct_scale_eighths(std::uint32_t size, std::uint32_t drawn);

// width × height samples of n components (1 gray, 3 RGB, 4 CMYK; 8 bits each) through the
// profile to sRGB, as RGBA with alpha 255. None for another n, too few samples, an empty
// profile, or one Little CMS cannot open or build a transform from.
//
// Each thread keeps the transforms of the last kCachedTransforms distinct (profile, n)
// pairs it converted with, the profile compared in full: a page that sets an ICC-based
// colour ten thousand times builds one transform, not ten thousand. Nothing is shared
// between threads, so there is no lock.
inline constexpr std::size_t kCachedTransforms = 8;
std::optional<Bytes> icc_to_srgb(ByteView samples, ByteView profile, std::uint8_t n, std::uint32_t width,
                                 std::uint32_t height);
// How many transforms this thread has built so far, for tests of the cache.
std::uint64_t icc_transforms_built();

// The colour space of an image's samples (or of a palette's entries), as the decoder
// draws it: a device family, Lab with its a* and b* ranges, or an ICC profile with the
// device family it falls back to when Little CMS cannot use it.
struct ImageSpace
{
    enum class Family { Gray, Rgb, Cmyk, Lab, Icc };
    Family family = Family::Rgb;
    unsigned n = 3;  // components
    ByteView profile;  // Icc: points into the dictionary the space was read from
    Family alternate = Family::Rgb;  // Icc: Gray, Rgb or Cmyk
    std::array<double, 4> lab_range{-100, 100, -100, 100};  // Lab: amin amax bmin bmax
};
// A colour-space object (resolved, as the resources leave an image's) as the decoder draws
// it; none for the spaces it does not (Separation, DeviceN, Pattern, Indexed, unknown
// names, a Lab white point other than D50, an ICC profile of another component count or
// with an alternate it cannot draw).
std::optional<ImageSpace> image_space(const PdfObject* object);
// The palette of [/Indexed base hival lookup] with its entries converted from the base
// space; a base the decoder does not draw reads the lookup as RGB triples.
std::optional<Palette> indexed_palette(const PdfObject::Array& space, std::uint64_t limit);
// True when the dictionary has no Decode array, or one whose first pairs are these.
bool default_decode(const PdfDict& dict, const std::vector<std::pair<double, double>>& defaults);
// Samples of any depth (1, 2, 4, 8 or 16 bits) in the space, through the Decode array.
// None when the data hold fewer than the image's rows.
std::optional<DecodedImage> decode_samples(const PdfDict& dict, ByteView data, const ImageSpace& space,
                                           unsigned bits, DrawnSize drawn = {});
// A decoded black-and-white image as a stencil: its white (paintWhite) or black pixels
// opaque, the others transparent. The executor paints it in the colour it is drawn with.
void to_stencil(DecodedImage& image, bool paintWhite);
// Whether decode_image draws the image as the file says: every key of the dictionary
// read or without effect on drawing, its filters and their parameters read, its colour
// space, depth and Decode array drawn. The interpreter notes the page incomplete
// otherwise. Reads the dictionary as the resources resolved it.
bool drawn_as_given(const PdfDict& dict);

// Readings shared by the decoding paths.

// The RGBA size of a width × height image, or none when it passes the decode cap.
std::optional<std::size_t> rgba_size(std::uint32_t width, std::uint32_t height);
// "Width" or "Height": the low 32 bits of an integer, as unsigned; none otherwise.
std::optional<std::uint32_t> dimension(const PdfDict& dict, std::string_view key);
// Width and Height of an image dictionary with the RGBA size they ask for; none when
// either is missing or the image would pass the decode cap.
struct ImageSize {
    std::uint32_t width;
    std::uint32_t height;
    std::size_t bytes;
};
std::optional<ImageSize> image_size(const PdfDict& dict);
// An all-white opaque image of the given RGBA size.
DecodedImage white_image(std::uint32_t width, std::uint32_t height, std::size_t bytes);

// The pixels of a width × height image that are decoded for one draw: all of them, or,
// along a side the draw covers with fewer device pixels than the image has, one for each
// device pixel, the one image_sample picks.
class Sampling
{
public:
    Sampling(std::uint32_t width, std::uint32_t height, DrawnSize drawn);
    // The decoded image's size.
    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    std::size_t rgba_bytes() const { return std::size_t{m_width} * m_height * 4; }
    // The image column of decoded column i, and the image row of decoded row j.
    std::uint32_t column(std::uint32_t i) const { return m_columns.empty() ? i : m_columns[i]; }
    std::uint32_t row(std::uint32_t j) const
    {
        return m_reducedRows ? image_sample(j, m_height, m_sourceHeight) : j;
    }
    // An all-white opaque image of the decoded size, marked with what was reduced.
    DecodedImage white_image() const;

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::uint32_t m_sourceHeight;
    bool m_reducedRows;
    std::vector<std::uint32_t> m_columns;  // empty: every column, in order
};

// Bilevel rows (stride bytes a row, the first pixel in the most significant bit, valid
// for rowWidth pixels) into the sampled pixels of the image. A pixel outside the rows
// reads as bit 0; the pixel is black when its bit differs from whiteBit.
DecodedImage from_bits(const Sampling& sampling, ByteView rows, std::uint64_t stride, std::uint32_t rowWidth,
                       bool whiteBit);

}  // namespace quarnel::image_decoder
