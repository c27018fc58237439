#include "rasterizer.h"

#include "fault.h"
#include "numeric.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace quarnel::rasterizer {

namespace {

using numeric::clamp01;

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
    return !pixmap.clip_mask || pixmap.clip_mask->inside(x, y);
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

// Writes one colour to count pixels: the first pixel, then copies that double what is
// written, so that a long span costs a few block copies.
void fill_pixels(std::uint8_t* out, const std::uint8_t color[4], std::size_t count)
{
    if (count == 0)
        return;
    std::memcpy(out, color, 4);
    for (std::size_t done = 1; done < count;) {
        const std::size_t n = std::min(done, count - done);
        std::memcpy(out + done * 4, out, n * 4);
        done += n;
    }
}

// What blend_pixel makes of an opaque backdrop pixel under one paint and blend mode: each
// channel's result by backdrop value, and the alpha. Kept for the latest paint on this
// thread (one band's drawing), so that the spans of one fill share it.
struct OverOpaque {
    Paint paint{};
    BlendMode mode = BlendMode::Normal;
    bool ready = false;
    std::array<std::array<std::uint8_t, 256>, 3> channel{};
    std::uint8_t alpha = 0;
};

const OverOpaque& over_opaque(const Paint& paint, BlendMode mode)
{
    thread_local OverOpaque table;
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    if (table.ready && table.mode == mode && same(table.paint.r, paint.r) && same(table.paint.g, paint.g) &&
        same(table.paint.b, paint.b) && same(table.paint.a, paint.a))
        return table;
    // Worked out by blend_pixel itself, so that the table cannot differ from it.
    Pixmap probe = new_pixmap(256, 1);
    probe.blend_mode = mode;
    for (int v = 0; v < 256; ++v) {
        std::uint8_t* px = probe.pixels.data() + std::size_t(v) * 4;
        px[0] = px[1] = px[2] = static_cast<std::uint8_t>(v);
        px[3] = 255;
        blend_pixel(probe, v, 0, paint);
        for (int k = 0; k < 3; ++k)
            table.channel[std::size_t(k)][std::size_t(v)] = px[k];
    }
    table.alpha = probe.pixels[3];
    table.paint = paint;
    table.mode = mode;
    table.ready = true;
    return table;
}

// A span of a translucent paint or a blend mode, its pixels within the pixmap and the clip's
// rectangle: opaque backdrop pixels (most of a page) through the table, the others one by
// one.
void blend_span_over(Pixmap& pixmap, std::int64_t first, std::int64_t last, std::int32_t y, const Paint& paint)
{
    constexpr std::int64_t kShortSpan = 16;  // shorter spans are not worth a table
    const ClipCoverage* coverage = pixmap.clip_mask ? pixmap.clip_mask->coverage.get() : nullptr;
    if (last - first < kShortSpan) {
        for (std::int64_t x = first; x <= last; ++x)
            blend_pixel(pixmap, static_cast<std::int32_t>(x), y, paint);
        return;
    }
    const OverOpaque& table = over_opaque(paint, pixmap.blend_mode);
    std::uint8_t* row = pixmap.pixels.data() + std::size_t(std::uint32_t(y)) * pixmap.width * 4;
    for (std::int64_t x = first; x <= last; ++x) {
        if (coverage && !coverage->inside(std::uint32_t(x), std::uint32_t(y)))
            continue;
        std::uint8_t* px = row + x * 4;
        if (px[3] != 255) {
            blend_pixel(pixmap, static_cast<std::int32_t>(x), y, paint);
            continue;
        }
        px[0] = table.channel[0][px[0]];
        px[1] = table.channel[1][px[1]];
        px[2] = table.channel[2][px[2]];
        px[3] = table.alpha;
    }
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
    mask.bounds = {0, 0, width, height};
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

bool blend_span(Pixmap& pixmap, std::int64_t first, std::int64_t last, std::int32_t y, const Paint& paint)
{
    if (y < 0 || std::uint32_t(y) >= pixmap.height || pixmap.width == 0)
        return true;
    first = std::max<std::int64_t>(first, 0);
    last = std::min<std::int64_t>(last, std::int64_t{pixmap.width} - 1);
    // Nothing outside the clip's rectangle, or its coverage's box, is inside the clip.
    const ClipMask* mask = pixmap.clip_mask ? &*pixmap.clip_mask : nullptr;
    const ClipCoverage* coverage = mask ? mask->coverage.get() : nullptr;
    for (const PixelRect* box : {mask ? &mask->bounds : nullptr, coverage ? &coverage->box : nullptr}) {
        if (!box)
            continue;
        if (std::uint32_t(y) < box->y0 || std::uint32_t(y) >= box->y1)
            return true;
        first = std::max<std::int64_t>(first, box->x0);
        last = std::min<std::int64_t>(last, std::int64_t{box->x1} - 1);
    }
    if (first > last)
        return true;
    const bool opaque = clamp01(paint.a) >= 1.0f && pixmap.blend_mode == BlendMode::Normal;
    if (!charge(pixmap, std::uint64_t(last - first + 1) * (opaque ? 1 : kBlendedPixelCost)))
        return false;
    const std::uint64_t rowStart = std::uint64_t(std::uint32_t(y)) * pixmap.width;
    if ((rowStart + std::uint64_t(last) + 1) * 4 > pixmap.pixels.size()) {
        for (std::int64_t x = first; x <= last; ++x)
            blend_pixel(pixmap, static_cast<std::int32_t>(x), y, paint);
        return true;
    }
    if (!opaque) {
        blend_span_over(pixmap, first, last, y, paint);
        return true;
    }
    const std::uint8_t color[4] = {to_color_byte(paint.r), to_color_byte(paint.g), to_color_byte(paint.b), 255};
    std::uint8_t* row = pixmap.pixels.data() + rowStart * 4;
    if (!coverage) {
        fill_pixels(row + first * 4, color, std::size_t(last - first + 1));
        return true;
    }
    const std::size_t coverageWidth = coverage->box.x1 - coverage->box.x0;
    const std::size_t coverageRow = std::size_t(std::uint32_t(y) - coverage->box.y0) * coverageWidth;
    if (coverageRow + coverageWidth > coverage->bytes.size())
        return true;  // a coverage shorter than its box covers nothing
    const std::uint8_t* inside = coverage->bytes.data() + coverageRow;
    const std::int64_t left = coverage->box.x0;
    // Runs of inside pixels, each written as one block.
    for (std::int64_t x = first; x <= last;) {
        if (inside[x - left] != 1) {
            ++x;
            continue;
        }
        std::int64_t end = x + 1;
        while (end <= last && inside[end - left] == 1)
            ++end;
        fill_pixels(row + x * 4, color, std::size_t(end - x));
        x = end;
    }
    return true;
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

void blend_image_row(Pixmap& pixmap, std::int64_t x, std::int32_t y, const std::vector<std::uint32_t>& offsets,
                     const std::uint8_t* row)
{
    const auto count = static_cast<std::int64_t>(offsets.size());
    if (pixmap.clip_mask || pixmap.blend_mode != BlendMode::Normal) {
        for (std::int64_t k = 0; k < count; ++k)
            blend_image_pixel(pixmap, numeric::saturating_cast<std::int32_t>(x + k), y, row + offsets[k]);
        return;
    }
    if (y < 0 || std::uint32_t(y) >= pixmap.height)
        return;
    const std::array<std::uint8_t, 256>& bytes = opaque_bytes();
    std::uint8_t* line = pixmap.pixels.data() + std::uint64_t(std::uint32_t(y)) * pixmap.width * 4;
    const std::int64_t first = std::max<std::int64_t>(0, -x);
    const std::int64_t end = std::min<std::int64_t>(count, std::int64_t{pixmap.width} - x);
    // One load and one store a pixel: the row is long and the work is all memory.
    if (first >= end)
        return;
    const std::uint32_t* offset = offsets.data() + first;
    std::uint8_t* out = line + (x + first) * 4;
    for (std::int64_t k = first; k < end; ++k, ++offset, out += 4) {
        const std::uint8_t* rgba = row + *offset;
        if (rgba[3] != 255) {
            blend_image_pixel(pixmap, std::int32_t(x + k), y, rgba);
            continue;
        }
        const std::uint32_t r = bytes[rgba[0]], g = bytes[rgba[1]], b = bytes[rgba[2]];
        const std::uint32_t pixel = std::endian::native == std::endian::little
                                        ? r | g << 8 | b << 16 | 0xFF000000u
                                        : r << 24 | g << 16 | b << 8 | 0xFFu;
        std::memcpy(out, &pixel, 4);
    }
}

}  // namespace quarnel::rasterizer

namespace quarnel {

ClipCoverage::ClipCoverage(PixelRect box, Bytes bytes, RenderBudget* budget)
    : box(box), bytes(std::move(bytes)), m_budget(budget)
{
}

ClipCoverage::~ClipCoverage()
{
    if (m_budget)
        m_budget->refund(RenderBudget::Kind::ClipMaskBytes, bytes.size());
}


}  // namespace quarnel
