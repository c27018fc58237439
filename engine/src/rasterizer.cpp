#include "rasterizer.h"

#include "fault.h"
#include "numeric.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace quarnel::rasterizer {

namespace {

// [0, 1], with NaN as 0: colours and alphas from the file may be anything.
float clamp01(float v)
{
    return v > 0 ? std::min(v, 1.0f) : 0.0f;
}

std::size_t byte_count(std::uint32_t width, std::uint32_t height, std::uint64_t bytesPerPixel)
{
    const auto count = numeric::checked_mul(std::uint64_t{width} * height, bytesPerPixel);
    if (!count || *count > std::numeric_limits<std::size_t>::max())
        throw EngineFault("pixmap too large");
    return static_cast<std::size_t>(*count);
}

Pixmap pixmap_filled(std::uint32_t width, std::uint32_t height, std::uint8_t value)
{
    Pixmap pixmap;
    pixmap.width = width;
    pixmap.height = height;
    pixmap.pixels.assign(byte_count(width, height, 4), value);
    return pixmap;
}

float soft_light_d(float x)
{
    return x <= 0.25f ? ((16 * x - 12) * x + 4) * x : std::sqrt(x);
}

std::uint8_t to_color_byte(float value)
{
    // Truncated, never rounded.
    return numeric::saturating_cast<std::uint8_t>(255.0 * clamp01(value));
}

// Whether (x, y) lies inside the pixmap's clip (a pixmap without a mask clips nothing).
bool inside_clip(const Pixmap& pixmap, std::uint32_t x, std::uint32_t y)
{
    if (!pixmap.clip_mask)
        return true;
    const ClipMask& mask = *pixmap.clip_mask;
    const std::uint64_t index = std::uint64_t(y) * mask.width + x;
    return index <= std::numeric_limits<std::uint32_t>::max() && index < mask.bytes.size() &&
           mask.bytes[static_cast<std::size_t>(index)] == 1;
}

// The byte blend_pixel writes for an opaque sample of value v / 255 (the float division and
// the truncation can give one less than v).
const std::array<std::uint8_t, 256>& opaque_bytes()
{
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int v = 0; v < 256; ++v)
            t[std::size_t(v)] = to_color_byte(v / 255.0f);
        return t;
    }();
    return table;
}

}  // namespace

Pixmap new_pixmap(std::uint32_t width, std::uint32_t height)
{
    return pixmap_filled(width, height, 0);
}

Pixmap new_white_pixmap(std::uint32_t width, std::uint32_t height)
{
    return pixmap_filled(width, height, 255);
}

ClipMask full_mask(std::uint32_t width, std::uint32_t height)
{
    ClipMask mask;
    mask.width = width;
    mask.height = height;
    mask.bytes.assign(byte_count(width, height, 1), 1);
    mask.right = width;
    mask.bottom = height;
    return mask;
}

DevicePoint to_device(const Matrix& m, double x, double y, double scale, double top)
{
    return {(m[0] * x + m[2] * y + m[4]) * scale, (top - (m[1] * x + m[3] * y + m[5])) * scale};
}

float blend_channel(BlendMode mode, float cs, float cb)
{
    cs = clamp01(cs);
    cb = clamp01(cb);
    switch (mode) {
    case BlendMode::Normal:
        return cs;
    case BlendMode::Multiply:
        return cs * cb;
    case BlendMode::Screen:
        return cs + cb - cs * cb;
    case BlendMode::Overlay:
        return cb <= 0.5f ? 2 * cs * cb : 1 - 2 * (1 - cs) * (1 - cb);
    case BlendMode::Darken:
        return std::min(cs, cb);
    case BlendMode::Lighten:
        return std::max(cs, cb);
    case BlendMode::ColorDodge:
        // Cs = 1 gives 1 even over Cb = 0.
        return cs >= 1 ? 1.0f : std::min(1.0f, cb / (1 - cs));
    case BlendMode::ColorBurn:
        // Cs = 0 gives 0 even over Cb = 1.
        return cs <= 0 ? 0.0f : 1 - std::min(1.0f, (1 - cb) / cs);
    case BlendMode::HardLight:
        return cs <= 0.5f ? 2 * cs * cb : 1 - 2 * (1 - cs) * (1 - cb);
    case BlendMode::SoftLight:
        return cs <= 0.5f ? cb - (1 - 2 * cs) * cb * (1 - cb) : cb + (2 * cs - 1) * (soft_light_d(cb) - cb);
    case BlendMode::Difference:
        return std::abs(cb - cs);
    case BlendMode::Exclusion:
        return cs + cb - 2 * cs * cb;
    }
    return cs;  // a value beyond the named modes
}

void blend_pixel(Pixmap& pixmap, std::int32_t x, std::int32_t y, const Paint& paint)
{
    if (x < 0 || y < 0 || pixmap.width == 0 || std::uint32_t(x) >= pixmap.width || std::uint32_t(y) >= pixmap.height)
        return;
    if (!inside_clip(pixmap, std::uint32_t(x), std::uint32_t(y)))
        return;
    const std::uint64_t at = (std::uint64_t(std::uint32_t(y)) * pixmap.width + std::uint32_t(x)) * 4;
    if (at + 4 > pixmap.pixels.size())
        return;
    std::uint8_t* pixel = pixmap.pixels.data() + at;

    const float as = clamp01(paint.a);
    if (as >= 1.0f && pixmap.blend_mode == BlendMode::Normal) {
        // An opaque source in Normal mode covers the backdrop: the general form below gives
        // the source colour exactly, without its divisions.
        pixel[0] = to_color_byte(paint.r);
        pixel[1] = to_color_byte(paint.g);
        pixel[2] = to_color_byte(paint.b);
        pixel[3] = 255;
        return;
    }
    const float ab = pixel[3] / 255.0f;
    const float ao = clamp01(ab * (1 - as) + as);
    if (ao < 1e-6f) {
        pixel[3] = 0;
        return;
    }
    const float source[3] = {paint.r, paint.g, paint.b};
    for (int k = 0; k < 3; ++k) {
        const float cb = pixel[k] / 255.0f;
        // With a transparent backdrop the pixel takes B(Cs, 0) rather than Cs.
        const float c = (cb * ab * (1 - as) + blend_channel(pixmap.blend_mode, source[k], cb) * as) / ao;
        pixel[k] = to_color_byte(c);
    }
    pixel[3] = to_color_byte(ao);
}

void blend_span(Pixmap& pixmap, std::int64_t first, std::int64_t last, std::int32_t y, const Paint& paint)
{
    if (y < 0 || std::uint32_t(y) >= pixmap.height || pixmap.width == 0)
        return;
    first = std::max<std::int64_t>(first, 0);
    last = std::min<std::int64_t>(last, std::int64_t{pixmap.width} - 1);
    if (first > last)
        return;
    if (clamp01(paint.a) < 1.0f || pixmap.blend_mode != BlendMode::Normal) {
        for (std::int64_t x = first; x <= last; ++x)
            blend_pixel(pixmap, static_cast<std::int32_t>(x), y, paint);
        return;
    }
    const std::uint8_t color[4] = {to_color_byte(paint.r), to_color_byte(paint.g), to_color_byte(paint.b), 255};
    const std::uint64_t rowStart = std::uint64_t(std::uint32_t(y)) * pixmap.width;
    if ((rowStart + std::uint64_t(last) + 1) * 4 > pixmap.pixels.size()) {
        for (std::int64_t x = first; x <= last; ++x)
            blend_pixel(pixmap, static_cast<std::int32_t>(x), y, paint);
        return;
    }
    std::uint8_t* row = pixmap.pixels.data() + rowStart * 4;
    const ClipMask* mask = pixmap.clip_mask ? &*pixmap.clip_mask : nullptr;
    const std::uint64_t maskEnd = mask ? std::uint64_t(std::uint32_t(y)) * mask->width + std::uint64_t(last) + 1 : 0;
    if (mask && (mask->width != pixmap.width || maskEnd > mask->bytes.size() ||
                 maskEnd > std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1)) {
        for (std::int64_t x = first; x <= last; ++x)
            if (inside_clip(pixmap, std::uint32_t(x), std::uint32_t(y)))
                std::memcpy(row + x * 4, color, 4);
        return;
    }
    const std::uint8_t* maskRow = mask ? mask->bytes.data() + std::uint64_t(std::uint32_t(y)) * mask->width : nullptr;
    for (std::int64_t x = first; x <= last; ++x)
        if (!maskRow || maskRow[x] == 1)
            std::memcpy(row + x * 4, color, 4);
}

void blend_image_pixel(Pixmap& pixmap, std::int32_t x, std::int32_t y, const std::uint8_t* rgba)
{
    if (rgba[3] != 255 || pixmap.blend_mode != BlendMode::Normal) {
        blend_pixel(pixmap, x, y, Paint{rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, rgba[3] / 255.0f});
        return;
    }
    if (x < 0 || y < 0 || std::uint32_t(x) >= pixmap.width || std::uint32_t(y) >= pixmap.height ||
        !inside_clip(pixmap, std::uint32_t(x), std::uint32_t(y)))
        return;
    const std::uint64_t at = (std::uint64_t(std::uint32_t(y)) * pixmap.width + std::uint32_t(x)) * 4;
    if (at + 4 > pixmap.pixels.size())
        return;
    const std::array<std::uint8_t, 256>& bytes = opaque_bytes();
    std::uint8_t* pixel = pixmap.pixels.data() + at;
    pixel[0] = bytes[rgba[0]];
    pixel[1] = bytes[rgba[1]];
    pixel[2] = bytes[rgba[2]];
    pixel[3] = 255;
}

}  // namespace quarnel::rasterizer
