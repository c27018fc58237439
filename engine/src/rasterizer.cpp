#include "rasterizer.h"

#include "fault.h"
#include "numeric.h"

#include <algorithm>
#include <cmath>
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
    if (pixmap.clip_mask) {
        const ClipMask& mask = *pixmap.clip_mask;
        const std::uint64_t index = std::uint64_t(std::uint32_t(y)) * mask.width + std::uint32_t(x);
        if (index > std::numeric_limits<std::uint32_t>::max() || index >= mask.bytes.size() ||
            mask.bytes[static_cast<std::size_t>(index)] != 1)
            return;
    }
    const std::uint64_t at = (std::uint64_t(std::uint32_t(y)) * pixmap.width + std::uint32_t(x)) * 4;
    if (at + 4 > pixmap.pixels.size())
        return;
    std::uint8_t* pixel = pixmap.pixels.data() + at;

    const float as = clamp01(paint.a);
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

}  // namespace quarnel::rasterizer
