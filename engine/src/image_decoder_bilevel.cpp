// Bilevel images: packed 1-bit rows, as the raw 1-bit path, the fax decoder and the JBIG2
// decoder all deliver them, into black and white RGBA.
#include "image_decoder.h"

#include "ccitt.h"
#include "jbig2.h"
#include "numeric.h"

#include <algorithm>
#include <limits>
#include <vector>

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

DecodedImage from_bits(const Sampling& sampling, ByteView rows, std::uint64_t stride, std::uint32_t rowWidth,
                       bool whiteBit)
{
    DecodedImage image = sampling.white_image();
    const std::uint32_t width = sampling.width();
    const std::size_t rowBytes = std::size_t{width} * 4;
    // Each decoded column's byte within a row and its bit, found once for all rows; a
    // column past the row's valid pixels has no byte and reads bit 0.
    constexpr std::uint64_t kNoByte = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> byteOf(width);
    std::vector<std::uint8_t> shiftOf(width);
    for (std::uint32_t i = 0; i < width; ++i) {
        const std::uint32_t c = sampling.column(i);
        byteOf[i] = c < rowWidth ? c / 8 : kNoByte;
        shiftOf[i] = static_cast<std::uint8_t>(7 - c % 8);
    }
    std::uint8_t* out = image.data.data();
    bool previousEmpty = false;
    for (std::uint32_t j = 0; j < sampling.height(); ++j, out += rowBytes) {
        const std::uint64_t rowStart = numeric::saturating_mul(sampling.row(j), stride);
        const std::uint64_t held = rowStart < rows.size() ? rows.size() - rowStart : 0;
        // A row read before (an image drawn larger than it is), or a second row wholly
        // past the data, repeats the row above.
        const bool sameRow = j > 0 && sampling.row(j) == sampling.row(j - 1);
        if (sameRow || (held == 0 && previousEmpty)) {
            std::copy(out - rowBytes, out, out);
            continue;
        }
        previousEmpty = held == 0;
        const std::uint8_t* row = rows.data() + (held ? rowStart : 0);
        for (std::uint32_t i = 0; i < width; ++i) {
            const int bit = byteOf[i] < held ? (row[byteOf[i]] >> shiftOf[i]) & 1 : 0;
            if (bit != static_cast<int>(whiteBit)) {
                std::uint8_t* px = out + std::size_t{i} * 4;
                px[0] = px[1] = px[2] = 0;
            }
        }
    }
    return image;
}

std::optional<DecodedImage> decode_ccitt(const PdfDict& dict, ByteView data, DrawnSize drawn)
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
    return from_bits(Sampling(size->width, size->height, drawn), rows, (std::uint64_t{size->width} + 7) / 8,
                     size->width, black_is_1(parms));
}

std::optional<DecodedImage> decode_jbig2(const PdfDict& dict, ByteView data, DecodeAllowance* allowance,
                                         DrawnSize drawn)
{
    const std::optional<ImageSize> size = image_size(dict);
    if (!size)
        return std::nullopt;
    const std::optional<Jbig2Bitmap> bitmap = jbig2::decode(data, size->width, size->height, allowance);
    if (!bitmap)
        return std::nullopt;
    // A page narrower or shorter than the image is read with its own row length; the
    // pixels it does not cover count as bit 0.
    return from_bits(Sampling(size->width, size->height, drawn), bitmap->data, bitmap->stride, bitmap->width,
                     black_is_1(&dict));
}

}  // namespace quarnel::image_decoder
