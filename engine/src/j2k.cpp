// The JPEG 2000 codestream reader: the main header's SIZ, COD and QCD segments, the first
// tile-part header up to SOD, the checks before decoding, and the conversion of the
// decoded planes to RGBA.
#include "j2k.h"
#include "numeric.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quarnel::j2k {

// Turns a codestream into an image in stages: marker segments are gathered into one Header,
// checked and completed with defaults, handed to the band decoder as borrowed parameters, and the
// float planes that come back are converted pixel by pixel. Each segment reader takes the offset
// of its marker's FF byte and returns the offset to go on from, or nothing, which ends the whole
// read with no image. Reading stops at the first SOT, so what precedes it settles the parameters.
// Limits on size and levels are applied before decoding starts, because the later steps multiply
// these values.
std::optional<std::uint32_t> read_u32_be(ByteCursor& cursor)
{
    if (cursor.position > cursor.data.size() || cursor.data.size() - cursor.position < 4) {
        cursor.position = std::max(cursor.position, cursor.data.size()) + 1;
        return std::nullopt;
    }
    const std::uint8_t* p = cursor.data.data() + cursor.position;
    cursor.position += 4;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

namespace {

// The second byte of each marker; the first is FF and is tested separately.
constexpr std::uint8_t kSiz = 0x51;
constexpr std::uint8_t kCod = 0x52;
constexpr std::uint8_t kQcd = 0x5C;
constexpr std::uint8_t kSot = 0x90;
constexpr std::uint8_t kSod = 0x93;
constexpr std::uint8_t kEoc = 0xD9;
constexpr std::uint8_t kSoc = 0x4F;

// With both sides held to this, an image has at most 2^28 pixels, so the RGBA buffer of four bytes
// a pixel stays within 2^30 bytes.
constexpr std::uint32_t kMaxSide = 16384;

// Does no bounds check: callers must have established with has() that both bytes exist.
std::uint16_t u16_at(ByteView d, std::size_t at)
{
    return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

// Compares by subtraction once `at` is known to be inside the data, so a large count cannot wrap
// the sum at + count and pass.
bool has(ByteView d, std::size_t at, std::size_t count)
{
    return at <= d.size() && d.size() - at >= count;
}

// The position after a marker segment at `at`, by its length; absent when the length is
// missing.
std::optional<std::size_t> skip_by_length(ByteView d, std::size_t at)
{
    // The length counts its own two bytes but not the marker: a length of 5 at offset 10 leads to
    // 17. Lengths below 2 are taken as 2, so the result is at least four bytes further on and the
    // callers' loops advance. A length running past the data is cut to its end, where those loops
    // stop.
    if (!has(d, at, 4))
        return std::nullopt;
    const std::size_t length = u16_at(d, at + 2);
    return std::min(at + 4 + (length > 2 ? length - 2 : 0), d.size());
}

// Segments found so far. An empty optional means the segment was not seen: without a size there is
// no image, while coding and quantisation fall back to defaults. A repeated segment replaces the
// earlier one.
struct Header
{
    std::optional<J2kSize> size;
    std::optional<J2kCoding> coding;
    std::optional<J2kQuant> quant;
};

// SIZ at `at`; the position after its last component.
std::optional<std::size_t> read_siz(ByteView d, std::size_t at, Header& header)
{
    // Forty bytes reach from the marker to the end of the component count, which lets the count be
    // read below without another check.
    if (!has(d, at, 40) || u16_at(d, at + 2) < 38)
        return std::nullopt;
    ByteCursor cursor{d, at + 6};  // after the marker, Lsiz and Rsiz
    J2kSize size;
    // In codestream order, which the loop relies on; the struct declares its members in a
    // different order.
    std::uint32_t* fields[] = {&size.width,      &size.height,      &size.x_offset,
                               &size.y_offset,   &size.tile_width,  &size.tile_height,
                               &size.tile_x_offset, &size.tile_y_offset};
    for (std::uint32_t* field : fields) {
        const auto value = read_u32_be(cursor);
        if (!value)
            return std::nullopt;
        *field = *value;
    }
    size.components = u16_at(d, cursor.position);
    std::size_t pos = cursor.position + 2;
    // Three bytes follow per component, and the count comes from the data, so it is checked before
    // the loop indexes them.
    if (!has(d, pos, std::size_t{3} * size.components))
        return std::nullopt;
    for (std::uint32_t c = 0; c < size.components; ++c, pos += 3) {
        // The top bit is the sign and the other seven hold the depth less one: 0x87 gives a signed
        // component of 8 bits.
        size.signed_flags.push_back(d[pos] >> 7);
        size.depths.push_back(static_cast<std::uint8_t>((d[pos] & 0x7F) + 1));
    }
    header.size = std::move(size);
    return pos;
}

std::optional<std::size_t> read_cod(ByteView d, std::size_t at, Header& header)
{
    // Covers the fixed part through the transform byte at offset 13, whatever length the segment
    // declares.
    if (!has(d, at, 14))
        return std::nullopt;
    const std::uint16_t length = u16_at(d, at + 2);
    const std::uint8_t scod = d[at + 4];
    J2kCoding coding;
    coding.progression = d[at + 5];
    coding.layers = u16_at(d, at + 6);
    coding.component_transform = d[at + 8] != 0;
    coding.levels = d[at + 9];
    coding.block_width_exp = d[at + 10] & 0x0F;
    coding.block_height_exp = d[at + 11] & 0x0F;
    coding.block_style = d[at + 12];
    coding.transform = d[at + 13];
    // Explicit precinct sizes follow only when the low bit of Scod is set. A length of 12 covers
    // just the fixed part, so the bytes beyond it are the sizes, capped at one per resolution:
    // length 20 with 5 levels reads 6, not 8.
    if ((scod & 1) && length > 12) {
        const std::size_t count = std::min<std::size_t>(length - 12, std::size_t{coding.levels} + 1);
        if (!has(d, at + 14, count))
            return std::nullopt;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t b = d[at + 14 + i];
            // Width exponent in the low nibble, height in the high one: 0x98 gives (8, 9).
            coding.precincts.emplace_back(b & 0x0F, b >> 4);
        }
    }
    header.coding = std::move(coding);
    // Never goes back into the fixed part just read, even when the declared length is shorter than
    // it.
    return std::min(at + 2 + std::max<std::size_t>(length, 12), d.size());
}

std::optional<std::size_t> read_qcd(ByteView d, std::size_t at, Header& header)
{
    if (!has(d, at, 5))
        return std::nullopt;
    const std::size_t length = u16_at(d, at + 2);
    J2kQuant quant;
    // Only the low five bits are the style; the upper three are dropped.
    quant.style = d[at + 4] & 0x1F;
    std::size_t next;
    if (quant.style == 0) {
        // Style 0 stores one byte a step: length 4 gives one step, and shorter lengths give none
        // instead of wrapping below zero.
        const std::size_t count = length >= 4 ? length - 3 : 0;
        if (!has(d, at + 5, count))
            return std::nullopt;
        for (std::size_t i = 0; i < count; ++i)
            quant.steps.push_back(d[at + 5 + i]);
        next = length >= 4 ? at + 2 + length : at + 5;
    } else {
        // Other styles store two bytes a step: length 5 gives one step and moves on to at + 7.
        const std::size_t count = length >= 3 ? (length - 3) / 2 : 0;
        if (!has(d, at + 5, 2 * count))
            return std::nullopt;
        for (std::size_t i = 0; i < count; ++i)
            quant.steps.push_back(u16_at(d, at + 5 + 2 * i));
        next = at + 5 + 2 * count;
    }
    header.quant = std::move(quant);
    return next;
}

// From SOT at `at`, the tile data after the SOD that ends its header.
std::optional<ByteView> find_tile_data(ByteView d, std::size_t at)
{
    // The whole SOT segment: marker, length, tile index, Psot and the two tile-part bytes.
    if (!has(d, at, 12))
        return std::nullopt;
    ByteCursor cursor{d, at + 6};
    if (!read_u32_be(cursor))  // Psot: not used
        return std::nullopt;
    std::size_t pos = at + 12;
    while (has(d, pos, 2)) {
        if (d[pos] != 0xFF) {
            pos += 2;
            continue;
        }
        // The view runs to the end of the codestream, since Psot does not bound it. It may be
        // empty, which checked_parameters refuses.
        if (d[pos + 1] == kSod)
            return d.subspan(pos + 2);
        if (d[pos + 1] == kEoc)
            return std::nullopt;
        // Any other segment in the tile-part header, COD and QCD included, is stepped over without
        // changing the main header's values.
        const auto next = skip_by_length(d, pos);
        if (!next)
            return std::nullopt;
        pos = *next;
    }
    return std::nullopt;
}

// Samples of the bands of one component.
std::optional<std::uint64_t> band_samples(std::uint32_t width, std::uint32_t height,
                                          std::uint32_t levels)
{
    std::uint64_t total = 0;
    for (std::uint32_t r = 0; r <= levels; ++r) {
        const auto [w, h] = band_size(width, height, levels, r);
        // Resolution 0 has one band and the others three. As detail bands have the full size of
        // their resolution here, the total exceeds the plane's own sample count.
        const auto band = numeric::checked_mul(std::uint64_t{w} * h, r == 0 ? 1 : 3);
        if (!band)
            return std::nullopt;
        const auto sum = numeric::checked_add(total, *band);
        if (!sum)
            return std::nullopt;
        total = *sum;
    }
    return total;
}

// The planes of every component plus the bands of one, 4 bytes a sample, within the
// engine's decode cap.
bool within_budget(const J2kSize& size, std::uint32_t levels)
{
    // Four components of 16384 × 16384 already need 4 GiB before any bands are added. Each step is
    // checked, so an overflow counts as over budget.
    const auto planes = numeric::checked_mul(std::uint64_t{size.width} * size.height, size.components);
    const auto bands = band_samples(size.width, size.height, levels);
    if (!planes || !bands)
        return false;
    const auto samples = numeric::checked_add(*planes, *bands);
    if (!samples)
        return false;
    const auto bytes = numeric::checked_mul(*samples, 4);
    return bytes && *bytes <= kMaxDecodeBytes;
}

std::optional<J2kParameters> checked_parameters(Header& header, ByteView tile)
{
    if (!header.size)
        return std::nullopt;
    const J2kSize& size = *header.size;
    // Runs before the moves below, because `size` refers into the header that they empty.
    if (size.width == 0 || size.height == 0 || size.components < 1 || size.components > 4 ||
        size.width > kMaxSide || size.height > kMaxSide || tile.empty())
        return std::nullopt;
    J2kParameters params;
    params.size = std::move(*header.size);
    if (header.coding) {
        params.coding = std::move(*header.coding);
    } else {
        // Without COD, three components are taken to be colour-transformed; other counts are not.
        params.coding.component_transform = params.size.components == 3;
    }
    if (header.quant)
        params.quant = std::move(*header.quant);
    params.tile_data = tile;
    // The standard allows at most 32 levels; more would only cost memory and time.
    if (params.coding.levels > kMaxLevels)
        return std::nullopt;
    // Comes after the level check, as its loop runs once per level and the level count is a byte
    // that could be as high as 255.
    if (!within_budget(params.size, params.coding.levels))
        return std::nullopt;
    return params;
}

}  // namespace

std::optional<J2kParameters> read_parameters(ByteView d)
{
    if (d.size() < 4 || d[0] != 0xFF || d[1] != kSoc)
        return std::nullopt;
    Header header;
    std::size_t pos = 2;
    while (has(d, pos, 2)) {
        // Steps over two bytes that start no segment, including a repeated SOC, which has no
        // length to skip by.
        if (d[pos] != 0xFF || d[pos + 1] == kSoc) {
            pos += 2;
            continue;
        }
        std::optional<std::size_t> next;
        switch (d[pos + 1]) {
        case kSiz:
            next = read_siz(d, pos, header);
            break;
        case kCod:
            next = read_cod(d, pos, header);
            break;
        case kQcd:
            next = read_qcd(d, pos, header);
            break;
        case kSot: {
            // The first SOT decides the outcome either way; later tile-parts are not looked for.
            const auto tile = find_tile_data(d, pos);
            if (!tile)
                return std::nullopt;
            return checked_parameters(header, *tile);
        }
        case kEoc:
            return std::nullopt;
        default:
            next = skip_by_length(d, pos);
            break;
        }
        if (!next)
            return std::nullopt;
        pos = *next;
    }
    return std::nullopt;
}

std::optional<DecodedImage> planes_to_rgba(const J2kDecoder& decoder)
{
    const std::size_t components = decoder.planes.size();
    if (components != 1 && components != 3 && components != 4)
        return std::nullopt;
    const std::size_t pixels = std::size_t{decoder.width} * decoder.height;
    DecodedImage image;
    image.width = decoder.width;
    image.height = decoder.height;
    // Filling with 255 sets alpha to opaque; the loop below writes only the three colour bytes.
    image.data.assign(pixels * 4, 255);
    auto sample = [&](std::size_t c, std::size_t i) {
        const std::vector<float>& plane = decoder.planes[c];
        // A plane shorter than the image reads as zero, which the level shift turns into mid-gray
        // in a gray image.
        return i < plane.size() ? plane[i] : 0.0f;
    };
    auto channel = [](double value) {
        return numeric::saturating_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
    };
    auto to_int = [](float value) {
        // The reversible transform needs whole numbers. Values saturate to 32 bits and are then
        // widened to 64, so the sums below cannot overflow.
        return std::int64_t{numeric::saturating_cast<std::int32_t>(std::round(static_cast<double>(value)))};
    };
    const bool reversible = decoder.coding.transform == 1;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* out = image.data.data() + 4 * i;
        if (components == 1) {
            out[0] = out[1] = out[2] = channel(sample(0, i) + 128.0f);
        } else if (components == 3 && !decoder.coding.component_transform) {
            for (std::size_t c = 0; c < 3; ++c)
                out[c] = channel(sample(c, i) + 128.0f);
        } else if (components == 3 && reversible) {
            // For y = 10, cb = -3, cr = 1 the sum -2 shifts to -1, so g is 11 and the pixel is
            // (140, 139, 136). Division truncating toward zero would give g = 10.
            const std::int64_t y = to_int(sample(0, i)), cb = to_int(sample(1, i)), cr = to_int(sample(2, i));
            // Floor division by 4 of a sum that may be negative.
            const std::int64_t g = y - ((cb + cr) >> 2);
            out[0] = channel(static_cast<double>(cr + g + 128));
            out[1] = channel(static_cast<double>(g + 128));
            out[2] = channel(static_cast<double>(cb + g + 128));
        } else if (components == 3) {
            // Only luma takes the level shift; the chroma values are already centred on zero.
            const float y = sample(0, i) + 128.0f, cb = sample(1, i), cr = sample(2, i);
            out[0] = channel(y + 1.402f * cr);
            out[1] = channel(y - 0.344136f * cb - 0.714136f * cr);
            out[2] = channel(y + 1.772f * cb);
        } else {
            const float cyan = (sample(0, i) + 128.0f) / 255.0f;
            const float magenta = (sample(1, i) + 128.0f) / 255.0f;
            const float yellow = (sample(2, i) + 128.0f) / 255.0f;
            // Holds the light black ink lets through, not the ink itself: a sample of -128 gives 1
            // and leaves the colours alone, 127 gives 0 and makes the pixel black.
            const float k = 1.0f - (sample(3, i) + 128.0f) / 255.0f;
            out[0] = channel((1.0f - cyan) * k * 255.0f);
            out[1] = channel((1.0f - magenta) * k * 255.0f);
            out[2] = channel((1.0f - yellow) * k * 255.0f);
        }
    }
    return image;
}

std::optional<DecodedImage> decode_codestream(ByteView data, DecodeAllowance* allowance)
{
    const std::optional<J2kParameters> params = read_parameters(data);
    if (!params)
        return std::nullopt;
    // The decoder keeps references to the coding, quantisation and size in `params`, and its tile
    // data is a view, so both `params` and the caller's bytes must outlive it.
    J2kDecoder decoder(params->tile_data, params->coding, params->quant, params->size,
                       params->size.width, params->size.height);
    // On refusal the planes are not filled, so they must not be converted.
    if (!decode_planes(decoder, allowance))
        return std::nullopt;
    return planes_to_rgba(decoder);
}

}  // namespace quarnel::j2k
