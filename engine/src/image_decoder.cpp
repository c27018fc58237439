// Image dispatch and the samples the engine unpacks itself: raw 8-bit Gray, RGB and CMYK,
// 4-bit gray, palettes and Lab. The bilevel paths are in image_decoder_bilevel.cpp, DCT
// data in image_decoder_dct.cpp, ICC profiles in image_decoder_icc.cpp.
#include "image_decoder.h"

#include "interpreter.h"
#include "j2k.h"
#include "numeric.h"

#include <algorithm>
#include <string>

namespace quarnel::image_decoder {

namespace {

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
    if (const PdfObject* cs = dict.get("ColorSpace")) {
        if (const std::string* name = cs->as_name())
            return *name;
        if (const PdfObject::Array* array = cs->as_array(); array && !array->empty())
            if (const std::string* name = array->front().as_name())
                return *name;
    }
    return "DeviceRGB";
}

std::string filter_name(const PdfDict& dict)
{
    if (const PdfObject* filter = dict.get("Filter")) {
        if (const std::string* name = filter->as_name())
            return *name;
        if (const PdfObject::Array* array = filter->as_array(); array && !array->empty())
            if (const std::string* name = array->front().as_name())
                return *name;
    }
    return {};
}

void put_rgb(Bytes& out, std::size_t pixel, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    out[pixel * 4] = r;
    out[pixel * 4 + 1] = g;
    out[pixel * 4 + 2] = b;
}

// Rows of two samples a byte, high nibble first, each row starting on a byte boundary:
// calls sample(pixel index, value) for every pixel whose byte is present.
template <typename Sample>
void for_each_nibble(std::uint32_t width, std::uint32_t height, ByteView data, Sample sample)
{
    const std::uint64_t stride = (std::uint64_t{width} + 1) / 2;
    for (std::uint32_t r = 0; r < height; ++r) {
        for (std::uint32_t c = 0; c < width; ++c) {
            const std::uint64_t at = r * stride + c / 2;
            if (at >= data.size())
                return;  // every later pixel lies further on
            const std::uint8_t byte = data[at];
            sample(std::uint64_t{r} * width + c, c % 2 == 0 ? byte >> 4 : byte & 0x0F);
        }
    }
}

std::optional<DecodedImage> decode_gray4(std::uint32_t width, std::uint32_t height, ByteView data)
{
    const std::optional<std::size_t> bytes = rgba_size(width, height);
    if (!bytes)
        return std::nullopt;
    DecodedImage image = white_image(width, height, *bytes);
    for_each_nibble(width, height, data, [&](std::uint64_t pixel, std::uint8_t s) {
        const auto level = static_cast<std::uint8_t>(s * 17);
        put_rgb(image.data, pixel, level, level, level);
    });
    return image;
}

std::uint8_t cmyk_channel(std::uint8_t ink, float kFactor)
{
    const float value = (1.0f - static_cast<float>(ink) / 255.0f) * kFactor * 255.0f;
    return numeric::saturating_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

std::optional<DecodedImage> decode_raw8(std::uint32_t width, std::uint32_t height, const std::string& space,
                                        ByteView data)
{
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
    if (data.size() / components < pixels)
        return std::nullopt;
    DecodedImage image = white_image(width, height, *bytes);
    for (std::uint64_t i = 0; i < pixels; ++i) {
        const std::uint8_t* s = data.data() + i * components;
        switch (components) {
        case 1:
            put_rgb(image.data, i, s[0], s[0], s[0]);
            break;
        case 3:
            put_rgb(image.data, i, s[0], s[1], s[2]);
            break;
        default: {
            const float k = 1.0f - static_cast<float>(s[3]) / 255.0f;
            put_rgb(image.data, i, cmyk_channel(s[0], k), cmyk_channel(s[1], k), cmyk_channel(s[2], k));
            break;
        }
        }
    }
    return image;
}

// "_ICCProfile" is honoured only where the file's own dictionary carries it; a profile
// Little CMS cannot use leaves the image to the later paths.
std::optional<DecodedImage> decode_embedded_profile(const PdfDict& dict, std::uint32_t width, std::uint32_t height,
                                                    ByteView data)
{
    const PdfObject* profileEntry = dict.get("_ICCProfile");
    const Bytes* profile = profileEntry ? profileEntry->as_string() : nullptr;
    if (!profile || !rgba_size(width, height))
        return std::nullopt;
    const PdfObject* countEntry = dict.get("_ICCN");
    const std::int64_t* count = countEntry ? countEntry->as_integer() : nullptr;
    const auto n = count ? static_cast<std::uint8_t>(static_cast<std::uint64_t>(*count) & 0xFF) : std::uint8_t{3};
    std::optional<Bytes> rgba = icc_to_srgb(data, *profile, n, width, height);
    if (!rgba)
        return std::nullopt;
    return DecodedImage{std::move(*rgba), width, height};
}

bool is_dct(const PdfDict& dict, const std::string& filter)
{
    return filter == "DCTDecode" || filter == "DCT" || has_dct_filter(dict.get("Filter"));
}

std::uint8_t unit_to_byte(float value)
{
    return numeric::saturating_cast<std::uint8_t>(std::clamp(std::clamp(value, 0.0f, 1.0f) * 255.0f, 0.0f, 255.0f));
}

}  // namespace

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
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value) & 0xFFFFFFFFu);
}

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
    return DecodedImage{Bytes(bytes, 255), width, height};
}

std::optional<DecodedImage> decode_image(const PdfDict& dict, ByteView data, DecodeAllowance* allowance)
{
    const std::optional<std::uint32_t> width = dimension(dict, "Width");
    const std::optional<std::uint32_t> height = dimension(dict, "Height");
    if (!width || !height)
        return std::nullopt;
    const std::int64_t bpc = bits_per_component(dict);
    const std::string space = color_space_name(dict);
    if (space == "Indexed")
        return decode_indexed(dict, data, bpc);

    const std::string filter = filter_name(dict);
    if (filter == "CCITTFaxDecode" || filter == "CCF")
        return decode_ccitt(dict, data);
    if (filter == "JPXDecode")
        return j2k::decode_codestream(data, allowance);
    if (filter == "JBIG2Decode")
        return decode_jbig2(dict, data, allowance);

    if (bpc == 1) {
        const std::optional<std::size_t> bytes = rgba_size(*width, *height);
        if (!bytes)
            return std::nullopt;
        // Bit 1 is white, as a DeviceGray sample of 1 is; Decode [1 0] swaps the two.
        const PdfObject* decode = dict.get("Decode");
        const PdfObject::Array* array = decode ? decode->as_array() : nullptr;
        const bool inverted = array && !array->empty() && array->front().as_number() == 1.0;
        return from_bits(*width, *height, *bytes, data, (std::uint64_t{*width} + 7) / 8, *width, !inverted);
    }
    if (bpc == 4)
        return decode_gray4(*width, *height, data);
    if (space == "Lab")
        return decode_range_lab(dict, data);
    if (bpc != 8)
        return std::nullopt;
    if (std::optional<DecodedImage> profiled = decode_embedded_profile(dict, *width, *height, data))
        return profiled;
    if (is_dct(dict, filter))
        return decode_dct(data);
    return decode_raw8(*width, *height, space, data);
}

bool has_dct_filter(const PdfObject* filter)
{
    const PdfObject::Array* array = filter ? filter->as_array() : nullptr;
    return array &&
           std::any_of(array->begin(), array->end(), [](const PdfObject& f) { return f.is_name("DCTDecode"); });
}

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

std::optional<DecodedImage> decode_indexed(const PdfDict& dict, ByteView data, std::int64_t bitsPerComponent)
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
    if (const std::int64_t* hival = (*array)[2].as_integer())
        limit = *hival < 0 ? 0 : static_cast<std::uint64_t>(*hival) + 1;
    ByteView lookup;
    if (const Bytes* string = (*array)[3].as_string())
        lookup = *string;
    else if (const PdfStream* stream = (*array)[3].as_stream())
        lookup = stream->data;
    else
        return std::nullopt;
    if (bitsPerComponent != 1 && bitsPerComponent != 4 && bitsPerComponent != 8)
        return std::nullopt;

    const Palette palette = chunk_rows(lookup, limit);
    DecodedImage image = white_image(width, height, size->bytes);
    const auto paint = [&](std::uint64_t pixel, std::uint32_t index) {
        if (index < palette.size())
            put_rgb(image.data, pixel, palette[index][0], palette[index][1], palette[index][2]);
        else
            put_rgb(image.data, pixel, 0, 0, 0);
    };
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (bitsPerComponent == 8) {
        for (std::uint64_t i = 0, n = std::min<std::uint64_t>(data.size(), pixels); i < n; ++i)
            paint(i, data[i]);
    } else if (bitsPerComponent == 4) {
        for_each_nibble(width, height, data, paint);
    } else {
        const std::uint64_t stride = (std::uint64_t{width} + 7) / 8;
        for (std::uint32_t r = 0; r < height; ++r) {
            for (std::uint32_t c = 0; c < width; ++c) {
                const std::uint64_t at = r * stride + c / 8;
                if (at >= data.size())
                    return image;
                paint(std::uint64_t{r} * width + c, (data[at] >> (7 - c % 8)) & 1);
            }
        }
    }
    return image;
}

std::optional<DecodedImage> decode_range_lab(const PdfDict& dict, ByteView data)
{
    const std::optional<ImageSize> size = image_size(dict);
    if (!size)
        return std::nullopt;
    const std::uint32_t width = size->width;
    const std::uint32_t height = size->height;
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (data.size() / 3 < pixels)
        return std::nullopt;

    float range[6] = {0, 100, -128, 127, -128, 127};
    const PdfObject* rangeEntry = dict.get("Range");
    if (const PdfObject::Array* array = rangeEntry ? rangeEntry->as_array() : nullptr) {
        for (std::size_t i = 0; i < 6 && i < array->size(); ++i)
            if (const std::optional<double> v = (*array)[i].as_number())
                range[i] = static_cast<float>(*v);
    }
    DecodedImage image = white_image(width, height, size->bytes);
    for (std::uint64_t i = 0; i < pixels; ++i) {
        const std::uint8_t* s = data.data() + i * 3;
        const float l = static_cast<float>(s[0]) / 255.0f * (range[1] - range[0]) + range[0];
        const float a = static_cast<float>(s[1]) / 255.0f * (range[3] - range[2]) + range[2];
        const float b = static_cast<float>(s[2]) / 255.0f * (range[5] - range[4]) + range[4];
        const Paint rgb = interpreter::lab_to_srgb(l, a, b);
        put_rgb(image.data, i, unit_to_byte(rgb.r), unit_to_byte(rgb.g), unit_to_byte(rgb.b));
    }
    return image;
}

}  // namespace quarnel::image_decoder
