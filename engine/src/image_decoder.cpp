// Image dispatch and the samples the engine unpacks itself: raw 8-bit Gray, RGB and CMYK,
// 4-bit gray, palettes and Lab. The bilevel paths are in image_decoder_bilevel.cpp, DCT
// data in image_decoder_dct.cpp, ICC profiles in image_decoder_icc.cpp.
#include "image_decoder.h"

#include "interpreter.h"
#include "j2k.h"
#include "numeric.h"
#include "xref.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quarnel::image_decoder {

namespace {

// Anything but an integer entry reads as 8. Data whose dictionary gives no depth, DCT data
// included, therefore gets past the check for 8 bits in decode_image.
std::int64_t bits_per_component(const PdfDict& dict)
{
    const PdfObject* bpc = dict.get("BitsPerComponent");
    const std::int64_t* value = bpc ? bpc->as_integer() : nullptr;
    return value ? *value : 8;
}

// Names are taken literally: a resource name is not looked up, and an array stands for
// its first element (the family), whatever its parameters.
std::string color_space_name(const PdfDict& dict)
{
    // Each failed test falls through, so a missing entry, an empty array or an array that starts
    // with something other than a name all end as DeviceRGB.
    if (const PdfObject* cs = dict.get("ColorSpace")) {
        if (const std::string* name = cs->as_name())
            return *name;
        if (const PdfObject::Array* array = cs->as_array(); array && !array->empty())
            if (const std::string* name = array->front().as_name())
                return *name;
    }
    return "DeviceRGB";
}

// The filter the image decoder undoes: resolution undid the filters of a chain up to its
// first image codec, so that codec is the one left (the first filter when there is none).
std::string filter_name(const PdfDict& dict)
{
    if (const PdfObject* filter = dict.get("Filter")) {
        if (const std::string* name = filter->as_name())
            return *name;
        if (const PdfObject::Array* array = filter->as_array(); array && !array->empty()) {
            // The search stops at the first element that is not a name, and the first filter is
            // then the answer. With [FlateDecode] alone the result is "FlateDecode", which
            // decode_image matches to no codec, so the data is taken as plain samples.
            for (const PdfObject& element : *array) {
                const std::string* name = element.as_name();
                if (!name)
                    break;
                if (xref::is_image_codec(*name))
                    return *name;
            }
            if (const std::string* name = array->front().as_name())
                return *name;
        }
    }
    return {};
}

// Writes three of the pixel's four bytes. Alpha keeps the 255 that white_image put there, so the
// buffer must come from white_image for the pixel to be opaque.
void put_rgb(Bytes& out, std::size_t pixel, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    out[pixel * 4] = r;
    out[pixel * 4 + 1] = g;
    out[pixel * 4 + 2] = b;
}

// Calls visit(decoded pixel index, image column, image row) for every decoded pixel, row
// by row.
template <typename Visit>
void for_each_sample(const Sampling& sampling, Visit visit)
{
    // The pixel index runs over the reduced output without gaps, while the column and row handed
    // to visit are positions in the full image. Callers index the output with the first and their
    // data with the other two; mixing them up goes unnoticed until an image is drawn reduced.
    std::uint64_t pixel = 0;
    for (std::uint32_t j = 0; j < sampling.height(); ++j) {
        const std::uint32_t r = sampling.row(j);
        for (std::uint32_t i = 0; i < sampling.width(); ++i, ++pixel)
            visit(pixel, sampling.column(i), r);
    }
}

// Rows of `bits` bits a sample (1 or 4), high bits first, each row starting on a byte
// boundary: calls sample(decoded pixel index, value) for every decoded pixel whose byte is
// present.
template <typename Sample>
void for_each_packed(const Sampling& sampling, std::uint32_t width, unsigned bits, ByteView data, Sample sample)
{
    const unsigned perByte = 8 / bits;
    // The stride comes from the full image width, not the sampled one, because the data still
    // holds whole rows. At 2 bits and a width of 5 there are 4 samples a byte and 2 bytes a row;
    // column 1 is in byte 0, shifted down by (4 - 1 - 1) * 2 = 4.
    const std::uint64_t stride = (std::uint64_t{width} + perByte - 1) / perByte;
    const unsigned mask = (1u << bits) - 1;
    for_each_sample(sampling, [&](std::uint64_t pixel, std::uint32_t c, std::uint32_t r) {
        const std::uint64_t at = r * stride + c / perByte;
        // Short data is no failure here: pixels whose byte is missing are not visited and keep the
        // white the image began with.
        if (at < data.size())
            sample(pixel, (data[at] >> ((perByte - 1 - c % perByte) * bits)) & mask);
    });
}

std::optional<DecodedImage> decode_gray4(std::uint32_t width, std::uint32_t height, ByteView data, DrawnSize drawn)
{
    // The size check is on the full image, even if the draw needs only a few of its pixels, and
    // comes before anything is allocated.
    if (!rgba_size(width, height))
        return std::nullopt;
    const Sampling sampling(width, height, drawn);
    DecodedImage image = sampling.white_image();
    for_each_packed(sampling, width, 4, data, [&](std::uint64_t pixel, unsigned s) {
        // 17 spreads 0..15 exactly over 0..255: 15 gives 255 and 7 gives 119.
        const auto level = static_cast<std::uint8_t>(s * 17);
        put_rgb(image.data, pixel, level, level, level);
    });
    return image;
}

// One output channel from its ink and the black factor, which the caller has already turned into 1
// - K/255. Ink 0 with factor 1 gives 255; full ink or factor 0 gives 0.
std::uint8_t cmyk_channel(std::uint8_t ink, float kFactor)
{
    const float value = (1.0f - static_cast<float>(ink) / 255.0f) * kFactor * 255.0f;
    return numeric::saturating_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

std::optional<DecodedImage> decode_raw8(std::uint32_t width, std::uint32_t height, const std::string& space,
                                        ByteView data, DrawnSize drawn)
{
    // Only these device families, by full or short name, are unpacked here. Any other name gives
    // no image, since the sample count per pixel would be unknown.
    unsigned components = 0;
    if (space == "DeviceRGB" || space == "RGB")
        components = 3;
    else if (space == "DeviceGray" || space == "Gray")
        components = 1;
    else if (space == "DeviceCMYK" || space == "CMYK")
        components = 4;
    else
        return std::nullopt;
    const std::optional<std::size_t> bytes = rgba_size(width, height);
    if (!bytes)
        return std::nullopt;
    const std::uint64_t pixels = std::uint64_t{width} * height;
    // Dividing the data size instead of multiplying the pixel count avoids overflow. This one test
    // covers every pixel, so the loop below reads without checking bounds; unlike the packed
    // formats, short data here gives no image at all.
    if (data.size() / components < pixels)
        return std::nullopt;
    const Sampling sampling(width, height, drawn);
    DecodedImage image = sampling.white_image();
    for_each_sample(sampling, [&](std::uint64_t i, std::uint32_t c, std::uint32_t r) {
        const std::uint8_t* s = data.data() + (std::uint64_t{r} * width + c) * components;
        switch (components) {
        case 1:
            put_rgb(image.data, i, s[0], s[0], s[0]);
            break;
        case 3:
            put_rgb(image.data, i, s[0], s[1], s[2]);
            break;
        default: {
            // Computed once a pixel, as the black ink darkens the three channels alike.
            const float k = 1.0f - static_cast<float>(s[3]) / 255.0f;
            put_rgb(image.data, i, cmyk_channel(s[0], k), cmyk_channel(s[1], k), cmyk_channel(s[2], k));
            break;
        }
        }
    });
    return image;
}

// "_ICCProfile" is honoured only where the file's own dictionary carries it; a profile
// Little CMS cannot use leaves the image to the later paths.
std::optional<DecodedImage> decode_embedded_profile(const PdfDict& dict, std::uint32_t width, std::uint32_t height,
                                                    ByteView data, DrawnSize drawn)
{
    const PdfObject* profileEntry = dict.get("_ICCProfile");
    const Bytes* profile = profileEntry ? profileEntry->as_string() : nullptr;
    if (!profile || !rgba_size(width, height))
        return std::nullopt;
    const PdfObject* countEntry = dict.get("_ICCN");
    const std::int64_t* count = countEntry ? countEntry->as_integer() : nullptr;
    // Only the low byte of the count is kept, and a missing count means 3 components. A count of
    // 256 therefore becomes 0, which the reduced path below has to refuse before it divides by n.
    const auto n = count ? static_cast<std::uint8_t>(static_cast<std::uint64_t>(*count) & 0xFF) : std::uint8_t{3};
    const Sampling sampling(width, height, drawn);
    ByteView samples = data;
    // Declared outside the block because samples becomes a view of it; inside, the view would
    // dangle by the time icc_to_srgb reads it.
    Bytes picked;
    if (sampling.width() != width || sampling.height() != height) {
        // Only the pixels the draw shows go through the transform, which converts each
        // pixel on its own; the data must still hold every pixel's samples.
        if (n == 0 || data.size() / n < std::uint64_t{width} * height)
            return std::nullopt;
        // Packed without gaps in output order, n bytes a pixel, so the transform can be given the
        // reduced width and height as if they were the image's own.
        picked.resize(std::size_t{sampling.width()} * sampling.height() * n);
        for_each_sample(sampling, [&](std::uint64_t i, std::uint32_t c, std::uint32_t r) {
            const std::uint8_t* from = data.data() + (std::uint64_t{r} * width + c) * n;
            std::copy(from, from + n, picked.begin() + static_cast<std::ptrdiff_t>(i * n));
        });
        samples = picked;
    }
    std::optional<Bytes> rgba = icc_to_srgb(samples, *profile, n, sampling.width(), sampling.height());
    if (!rgba)
        return std::nullopt;
    // The same two flags that Sampling::white_image sets, filled in by hand because the pixels
    // come from the transform and not from a white image.
    return DecodedImage{std::move(*rgba), sampling.width(), sampling.height(), sampling.width() != width,
                        sampling.height() != height};
}

bool is_dct(const PdfDict& dict, const std::string& filter)
{
    // filter holds a single name, from which the short form DCT is also accepted; has_dct_filter
    // adds the arrays that name DCTDecode at any position.
    return filter == "DCTDecode" || filter == "DCT" || has_dct_filter(dict.get("Filter"));
}

// Colours from lab_to_srgb may lie outside the displayable range and are clipped: 1.2 gives 255
// and -0.1 gives 0.
std::uint8_t unit_to_byte(float value)
{
    return numeric::saturating_cast<std::uint8_t>(std::clamp(std::clamp(value, 0.0f, 1.0f) * 255.0f, 0.0f, 255.0f));
}

}  // namespace

// Bytes of a width by height image at 4 bytes a pixel, or nothing above the decode cap. The
// product of two 32-bit numbers always fits in 64 bits, so only the multiplication by 4 needs
// checking. A zero dimension passes and gives 0.
std::optional<std::size_t> rgba_size(std::uint32_t width, std::uint32_t height)
{
    const std::optional<std::uint64_t> bytes = numeric::checked_mul(std::uint64_t{width} * height, 4);
    if (!bytes || *bytes > kMaxDecodedStreamSize)
        return std::nullopt;
    return static_cast<std::size_t>(*bytes);
}

std::optional<std::uint32_t> dimension(const PdfDict& dict, std::string_view key)
{
    const PdfObject* entry = dict.get(key);
    const std::int64_t* value = entry ? entry->as_integer() : nullptr;
    if (!value)
        return std::nullopt;
    // Keeps the low 32 bits, so -1 reads as 4294967295 and is not refused here. Callers rely on
    // rgba_size to turn away sizes that are too large.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value) & 0xFFFFFFFFu);
}

// The bytes returned are those of the full image in RGBA, before any reduction to the drawn size.
std::optional<ImageSize> image_size(const PdfDict& dict)
{
    const std::optional<std::uint32_t> width = dimension(dict, "Width");
    const std::optional<std::uint32_t> height = dimension(dict, "Height");
    if (!width || !height)
        return std::nullopt;
    const std::optional<std::size_t> bytes = rgba_size(*width, *height);
    if (!bytes)
        return std::nullopt;
    return ImageSize{*width, *height, *bytes};
}

DecodedImage white_image(std::uint32_t width, std::uint32_t height, std::size_t bytes)
{
    // 255 in all four channels is opaque white, so decoders need to write only the colours of
    // pixels they have data for.
    return DecodedImage{Bytes(bytes, 255), width, height};
}

// Picks which source pixels to decode when the draw shows fewer than the image has. Each axis is
// reduced separately and never enlarged; 0 means no limit. For 1000 columns drawn as 200 the table
// holds 200 source columns, while a drawn size of 1500 leaves all 1000. An empty column table is
// what marks the width as unreduced, so it must stay empty in that case.
Sampling::Sampling(std::uint32_t width, std::uint32_t height, DrawnSize drawn)
    : m_width(width), m_height(height), m_sourceHeight(height), m_reducedRows(false)
{
    if (drawn.columns != 0 && drawn.columns < width) {
        m_width = drawn.columns;
        m_columns.resize(m_width);
        for (std::uint32_t i = 0; i < m_width; ++i)
            m_columns[i] = image_sample(i, m_width, width);
    }
    if (drawn.rows != 0 && drawn.rows < height) {
        m_height = drawn.rows;
        m_reducedRows = true;
    }
}

DecodedImage Sampling::white_image() const
{
    // Sized by the reduced dimensions. The flags tell whoever draws the image which axes already
    // have the drawn number of pixels.
    DecodedImage image = image_decoder::white_image(m_width, m_height, rgba_bytes());
    image.device_columns = !m_columns.empty();
    image.device_rows = m_reducedRows;
    return image;
}

namespace {

// An image mask: its 1-bit samples (raw, fax or JBIG2) read black and white as a gray image
// is, then painted where the Decode array says a sample paints (0 unless it is [1 0]).
std::optional<DecodedImage> decode_stencil(const PdfDict& dict, ByteView data, DecodeAllowance* allowance,
                                           DrawnSize drawn)
{
    // The test for the entry comes first so that a missing Decode counts as not inverted, whatever
    // default_decode answers for it.
    const bool inverted = dict.get("Decode") && default_decode(dict, {{1, 0}});
    const std::string filter = filter_name(dict);
    std::optional<DecodedImage> image;
    if (filter == "CCITTFaxDecode" || filter == "CCF") {
        image = decode_ccitt(dict, data, drawn);
    } else if (filter == "JBIG2Decode") {
        image = decode_jbig2(dict, data, allowance, drawn);
    } else {
        const std::optional<std::uint32_t> width = dimension(dict, "Width");
        const std::optional<std::uint32_t> height = dimension(dict, "Height");
        if (!width || !height || !rgba_size(*width, *height))
            return std::nullopt;
        // The painting sample reads black: 0, or 1 under Decode [1 0].
        image = from_bits(Sampling(*width, *height, drawn), data, (std::uint64_t{*width} + 7) / 8, *width, !inverted);
        // The inversion already went into from_bits, so false is passed here; passing inverted
        // would apply it twice. The fax and JBIG2 branch is the reverse: its pixels ignore Decode,
        // and to_stencil gets the flag.
        if (image)
            to_stencil(*image, false);
        return image;
    }
    // The fax and JBIG2 decoders give the coded image's black as black: sample 0.
    if (image)
        to_stencil(*image, inverted);
    return image;
}

}  // namespace

// Picks the decoder, and the order of the tests matters. Masks come first because they have no
// colour space, then palettes, then the codecs that bring their own decoder, then samples in
// spaces or depths that need the general path. What is left is 1-bit, 4-bit or 8-bit data in a
// simple space, or DCT data. A missing Width or Height gives no image.
std::optional<DecodedImage> decode_image(const PdfDict& dict, ByteView data, DecodeAllowance* allowance,
                                         DrawnSize drawn)
{
    const std::optional<std::uint32_t> width = dimension(dict, "Width");
    const std::optional<std::uint32_t> height = dimension(dict, "Height");
    if (!width || !height)
        return std::nullopt;
    const PdfObject* maskFlag = dict.get("ImageMask");
    if (maskFlag && maskFlag->as_bool() && *maskFlag->as_bool())
        return decode_stencil(dict, data, allowance, drawn);
    const std::int64_t bpc = bits_per_component(dict);
    std::string space = color_space_name(dict);
    // Settled before the filter is looked at. decode_cost makes its test in the same order, and
    // the two need to change together.
    if (space == "Indexed")
        return decode_indexed(dict, data, bpc, drawn);
    // A calibrated space is drawn as its device family.
    if (const std::optional<ImageSpace> read = image_space(dict.get("ColorSpace"))) {
        if (read->family == ImageSpace::Family::Gray)
            space = "DeviceGray";
        else if (read->family == ImageSpace::Family::Rgb)
            space = "DeviceRGB";
        else if (read->family == ImageSpace::Family::Cmyk)
            space = "DeviceCMYK";
    }

    const std::string filter = filter_name(dict);
    if (filter == "CCITTFaxDecode" || filter == "CCF")
        return decode_ccitt(dict, data, drawn);
    // Takes no drawn size, so the result has every pixel the codestream holds; decode_cost charges
    // the full image for this filter for that reason.
    if (filter == "JPXDecode")
        return j2k::decode_codestream(data, allowance);
    if (filter == "JBIG2Decode")
        return decode_jbig2(dict, data, allowance, drawn);
    // Depths, component counts, Decode arrays and ICC profiles the paths below do not read
    // go through the samples' own colour space.
    if (!is_dct(dict, filter)) {
        const PdfObject* spaceEntry = dict.get("ColorSpace");
        const std::optional<ImageSpace> read = image_space(spaceEntry);
        const bool oneBitInverted = bpc == 1 && dict.get("Decode") && default_decode(dict, {{1, 0}});
        // True for what the shorter paths below can draw: 8 bits in a simple space, or 1 or 4 bits
        // with one component, under the default Decode; 1-bit data may also be inverted. An 8-bit
        // RGB image with no Decode stays below, while one with [1 0 1 0 1 0], a 2-bit gray one or
        // a 4-bit gray one under [1 0] goes to decode_samples. Widening this means teaching the
        // paths below to read the extra case.
        const bool plain = read && read->family != ImageSpace::Family::Icc && read->family != ImageSpace::Family::Lab &&
                           ((bpc == 8) || (read->n == 1 && (bpc == 1 || bpc == 4))) &&
                           (default_decode(dict, std::vector<std::pair<double, double>>(read->n, {0.0, 1.0})) ||
                            oneBitInverted);
        // A space that image_space cannot read is not sent away; it goes on below under its
        // literal name.
        if (read && !plain && bpc > 0 && bpc <= 16)
            return decode_samples(dict, data, *read, static_cast<unsigned>(bpc), drawn);
    }

    if (bpc == 1) {
        if (!rgba_size(*width, *height))
            return std::nullopt;
        // Bit 1 is white, as a DeviceGray sample of 1 is; Decode [1 0] swaps the two.
        const PdfObject* decode = dict.get("Decode");
        const PdfObject::Array* array = decode ? decode->as_array() : nullptr;
        // Only the first number decides, so a missing, empty or non-numeric Decode leaves 1 as
        // white.
        const bool inverted = array && !array->empty() && array->front().as_number() == 1.0;
        return from_bits(Sampling(*width, *height, drawn), data, (std::uint64_t{*width} + 7) / 8, *width, !inverted);
    }
    if (bpc == 4)
        return decode_gray4(*width, *height, data, drawn);
    if (space == "Lab")
        return decode_range_lab(dict, data, drawn);
    if (bpc != 8)
        return std::nullopt;
    if (std::optional<DecodedImage> profiled = decode_embedded_profile(dict, *width, *height, data, drawn))
        return profiled;
    if (is_dct(dict, filter))
        return decode_dct(data, drawn, cmyk_decode(dict));
    // By now space is a device family or the literal name from the dictionary, and decode_raw8
    // refuses names it does not know.
    return decode_raw8(*width, *height, space, data, drawn);
}

// Estimates the bytes a decode will hold, without touching the data. It gives nothing when the
// dimensions are missing or the full image is over the cap, even if the drawn size would be small.
std::optional<std::size_t> decode_cost(const PdfDict& dict, DrawnSize drawn)
{
    const std::optional<ImageSize> size = image_size(dict);
    if (!size)
        return std::nullopt;
    // A Sampling is built only to learn the reduced size, so the estimate follows the same rule as
    // the decoders.
    const std::size_t pixels = Sampling(size->width, size->height, drawn).rgba_bytes();
    if (color_space_name(dict) == "Indexed")
        return pixels;
    const std::string filter = filter_name(dict);
    if (filter == "JPXDecode")
        return size->bytes;
    // For 1000 by 1000 pixels the rows add 125 * 1000 = 125000 bytes to the RGBA pixels, however
    // small the draw is.
    if (filter == "CCITTFaxDecode" || filter == "CCF" || filter == "JBIG2Decode") {
        // The decoders' rows, one bit a pixel of the whole image, are made before any pixel
        // is sampled; the decode cap keeps them within 8 MiB.
        return pixels + (std::size_t{size->width} + 7) / 8 * size->height;
    }
    return pixels;
}

// Reads the eight numbers as a minimum and a span for each ink: the pair [1 0] becomes min 1 and
// span -1. It is all or nothing: one missing, non-finite or huge number returns the defaults,
// never a mix of read and default inks, which is why a second object is filled.
CmykDecode cmyk_decode(const PdfDict& dict)
{
    CmykDecode out;
    const PdfObject* decode = dict.get("Decode");
    const PdfObject::Array* array = decode ? decode->as_array() : nullptr;
    if (!array || array->size() < 8)
        return out;
    CmykDecode read;
    for (std::size_t k = 0; k < 4; ++k) {
        const std::optional<double> lo = (*array)[2 * k].as_number();
        const std::optional<double> hi = (*array)[2 * k + 1].as_number();
        if (!lo || !hi || !std::isfinite(*lo) || !std::isfinite(*hi) || std::abs(*lo) > 1e6 || std::abs(*hi) > 1e6)
            return out;
        read.min[k] = static_cast<float>(*lo);
        read.span[k] = static_cast<float>(*hi - *lo);
    }
    return read;
}

// Looks at arrays only and for the full name only; a filter given as a plain name returns false,
// and is_dct compares that itself.
bool has_dct_filter(const PdfObject* filter)
{
    const PdfObject::Array* array = filter ? filter->as_array() : nullptr;
    return array &&
           std::any_of(array->begin(), array->end(), [](const PdfObject& f) { return f.is_name("DCTDecode"); });
}

// Splits the table into RGB triples, at most limit of them. A last group that is cut short still
// counts, with zeros for its missing bytes: 7 bytes make 3 entries, the third with only its red
// read. The table's length bounds the loop, so a huge limit costs nothing.
Palette chunk_rows(ByteView lookup, std::uint64_t limit)
{
    const std::uint64_t groups = std::min<std::uint64_t>(limit, (lookup.size() + 2) / 3);
    Palette palette;
    palette.reserve(static_cast<std::size_t>(groups));
    for (std::uint64_t i = 0; i < groups; ++i) {
        std::array<std::uint8_t, 3> rgb{0, 0, 0};
        for (std::size_t k = 0; k < 3 && i * 3 + k < lookup.size(); ++k)
            rgb[k] = lookup[i * 3 + k];
        palette.push_back(rgb);
    }
    return palette;
}

std::optional<DecodedImage> decode_indexed(const PdfDict& dict, ByteView data, std::int64_t bitsPerComponent,
                                           DrawnSize drawn)
{
    const std::optional<ImageSize> size = image_size(dict);
    if (!size)
        return std::nullopt;
    const std::uint32_t width = size->width;
    const std::uint32_t height = size->height;
    const PdfObject* cs = dict.get("ColorSpace");
    const PdfObject::Array* array = cs ? cs->as_array() : nullptr;
    if (!array || array->size() < 4)
        return std::nullopt;
    std::uint64_t limit = 256;
    // The entry is the highest index, so 15 means 16 colours. A negative one leaves no colours,
    // and every painted pixel then comes out black; anything but an integer keeps 256.
    if (const std::int64_t* hival = (*array)[2].as_integer())
        limit = *hival < 0 ? 0 : static_cast<std::uint64_t>(*hival) + 1;
    ByteView lookup;
    if (const Bytes* string = (*array)[3].as_string())
        lookup = *string;
    else if (const PdfStream* stream = (*array)[3].as_stream())
        lookup = stream->data;
    else
        return std::nullopt;
    // Also guards the arithmetic below, which shifts by this value and divides 8 by it.
    if (bitsPerComponent != 1 && bitsPerComponent != 2 && bitsPerComponent != 4 && bitsPerComponent != 8)
        return std::nullopt;

    // The entries in the base space's colours (read as RGB triples when the base is RGB or
    // one the decoder does not draw).
    const Palette palette = (*array)[3].as_string() ? indexed_palette(*array, limit).value_or(Palette{})
                                                    : chunk_rows(lookup, limit);
    // A Decode array maps the samples to indices: [0 hival] is the identity.
    const double top = static_cast<double>((1u << bitsPerComponent) - 1);
    // Left empty for the identity, so the usual case skips the floating-point work. At 4 bits top
    // is 15, and Decode [15 0] turns sample 3 into 15 + 3/15 * -15 = 12.
    std::optional<std::pair<double, double>> remap;
    if (const PdfObject* decode = dict.get("Decode"); decode && decode->as_array() && decode->as_array()->size() >= 2) {
        const auto lo = (*decode->as_array())[0].as_number();
        const auto hi = (*decode->as_array())[1].as_number();
        if (lo && hi && std::isfinite(*lo) && std::isfinite(*hi) && !(*lo == 0 && *hi == top))
            remap = std::pair{*lo, *hi};
    }
    const Sampling sampling(width, height, drawn);
    DecodedImage image = sampling.white_image();
    const auto paint = [&](std::uint64_t pixel, std::uint32_t sample) {
        std::uint32_t index = sample;
        if (remap) {
            const double v = std::round(remap->first + sample / top * (remap->second - remap->first));
            // Negative results go to index 0 before the cast to an unsigned type; large ones
            // saturate and fail the palette test below.
            index = v < 0 ? 0 : numeric::saturating_cast<std::uint32_t>(v);
        }
        // An index past the palette paints black, while a pixel with no data is never painted and
        // stays white.
        if (index < palette.size())
            put_rgb(image.data, pixel, palette[index][0], palette[index][1], palette[index][2]);
        else
            put_rgb(image.data, pixel, 0, 0, 0);
    };
    if (bitsPerComponent == 8) {
        for_each_sample(sampling, [&](std::uint64_t pixel, std::uint32_t c, std::uint32_t r) {
            const std::uint64_t at = std::uint64_t{r} * width + c;
            if (at < data.size())
                paint(pixel, data[at]);
        });
    } else {
        for_each_packed(sampling, width, static_cast<unsigned>(bitsPerComponent), data, paint);
    }
    return image;
}

// Reads three 8-bit samples a pixel as L, a and b and converts each pixel to sRGB. As in
// decode_raw8, the size test up front is what lets the loop read without checks.
std::optional<DecodedImage> decode_range_lab(const PdfDict& dict, ByteView data, DrawnSize drawn)
{
    const std::optional<ImageSize> size = image_size(dict);
    if (!size)
        return std::nullopt;
    const std::uint32_t width = size->width;
    const std::uint32_t height = size->height;
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (data.size() / 3 < pixels)
        return std::nullopt;

    // Minimum and maximum for L, a and b in turn. The dictionary's Range replaces them one by one,
    // so a short array or a non-number leaves the default in that place.
    float range[6] = {0, 100, -128, 127, -128, 127};
    const PdfObject* rangeEntry = dict.get("Range");
    if (const PdfObject::Array* array = rangeEntry ? rangeEntry->as_array() : nullptr) {
        for (std::size_t i = 0; i < 6 && i < array->size(); ++i)
            if (const std::optional<double> v = (*array)[i].as_number())
                range[i] = static_cast<float>(*v);
    }
    const Sampling sampling(width, height, drawn);
    DecodedImage image = sampling.white_image();
    for_each_sample(sampling, [&](std::uint64_t i, std::uint32_t c, std::uint32_t r) {
        const std::uint8_t* s = data.data() + (std::uint64_t{r} * width + c) * 3;
        // Byte 0 gives the minimum and 255 the maximum; with the defaults, 255 is L = 100 and 128
        // in the second sample is a of about 0.
        const float l = static_cast<float>(s[0]) / 255.0f * (range[1] - range[0]) + range[0];
        const float a = static_cast<float>(s[1]) / 255.0f * (range[3] - range[2]) + range[2];
        const float b = static_cast<float>(s[2]) / 255.0f * (range[5] - range[4]) + range[4];
        const Paint rgb = interpreter::lab_to_srgb(l, a, b);
        put_rgb(image.data, i, unit_to_byte(rgb.r), unit_to_byte(rgb.g), unit_to_byte(rgb.b));
    });
    return image;
}

}  // namespace quarnel::image_decoder
