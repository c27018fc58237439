// Bilevel images: packed 1-bit rows, as the raw 1-bit path, the fax decoder and the JBIG2
// decoder all deliver them, into black and white RGBA.
#include "image_decoder.h"

#include "ccitt.h"
#include "jbig2.h"
#include "numeric.h"

#include <algorithm>
#include <limits>

namespace quarnel::image_decoder {

namespace {

// "DecodeParms" as a dictionary: itself, a stream's dictionary, or the first element of
// an array.
const PdfDict* decode_parms(const PdfDict& dict)
{
    const PdfObject* parms = dict.get("DecodeParms");
    if (!parms)
        return nullptr;
    if (const PdfObject::Array* array = parms->as_array()) {
        if (array->empty())
            return nullptr;
        parms = &array->front();
    }
    if (const PdfDict* d = parms->as_dict())
        return d;
    if (const PdfStream* s = parms->as_stream())
        return &s->dict;
    return nullptr;
}

bool black_is_1(const PdfDict* dict)
{
    const PdfObject* entry = dict ? dict->get("BlackIs1") : nullptr;
    const bool* value = entry ? entry->as_bool() : nullptr;
    return value && *value;
}

}  // namespace

DecodedImage from_bits(std::uint32_t width, std::uint32_t height, std::size_t bytes, ByteView rows,
                       std::uint64_t stride, std::uint32_t rowWidth, bool whiteBit)
{
    DecodedImage image = white_image(width, height, bytes);
    std::uint8_t* out = image.data.data();
    for (std::uint32_t r = 0; r < height; ++r) {
        const std::uint64_t rowStart = numeric::saturating_mul(r, stride);
        for (std::uint32_t c = 0; c < width; ++c, out += 4) {
            int bit = 0;
            if (c < rowWidth) {
                const std::uint64_t at = rowStart + c / 8;
                if (at < rows.size())
                    bit = (rows[at] >> (7 - c % 8)) & 1;
            }
            if (bit != static_cast<int>(whiteBit))
                out[0] = out[1] = out[2] = 0;
        }
    }
    return image;
}

std::optional<DecodedImage> decode_ccitt(const PdfDict& dict, ByteView data)
{
    // The fax decoder sizes its bitmap from the caller's numbers alone.
    const std::optional<ImageSize> size = image_size(dict);
    if (!size)
        return std::nullopt;
    const PdfDict* parms = decode_parms(dict);
    std::int64_t k = 0;
    if (const PdfObject* entry = parms ? parms->get("K") : nullptr)
        if (const std::int64_t* value = entry->as_integer())
            k = *value;
    const auto k32 = static_cast<std::int32_t>(std::min<std::int64_t>(k, std::numeric_limits<std::int32_t>::max()));
    const Bytes rows = k < 0 ? ccitt::decode_g4(data, size->width, size->height) : ccitt::decode_g3(data, size->width, size->height, k32);
    // The decoder marks black with 1; BlackIs1 true swaps the colours.
    return from_bits(size->width, size->height, size->bytes, rows, (std::uint64_t{size->width} + 7) / 8, size->width, black_is_1(parms));
}

std::optional<DecodedImage> decode_jbig2(const PdfDict& dict, ByteView data, DecodeAllowance* allowance)
{
    const std::optional<ImageSize> size = image_size(dict);
    if (!size)
        return std::nullopt;
    const std::optional<Jbig2Bitmap> bitmap = jbig2::decode(data, size->width, size->height, allowance);
    if (!bitmap)
        return std::nullopt;
    // A page narrower or shorter than the image is read with its own row length; the
    // pixels it does not cover count as bit 0.
    return from_bits(size->width, size->height, size->bytes, bitmap->data, bitmap->stride, bitmap->width, black_is_1(&dict));
}

}  // namespace quarnel::image_decoder
