#include "rasterizer.h"

#include "font_cache.h"
#include "interpreter.h"
#include "numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarnel::rasterizer {

namespace {

using numeric::clamp01;
using numeric::to_int;

double matrix_scale(const Matrix& m)
{
    return std::max(std::sqrt(m[0] * m[0] + m[1] * m[1]), 0.01);
}

bool clip_allows(const Pixmap& pixmap, std::uint32_t x, std::uint32_t y)
{
    return !pixmap.clip_mask || pixmap.clip_mask->inside(x, y);
}

// Rows first to last of columns first to last, each pixel composited on its own: charged
// before they are walked.
bool charge_area(const Pixmap& pixmap, std::int64_t first, std::int64_t last, std::int64_t rowFirst,
                 std::int64_t rowLast)
{
    if (first > last || rowFirst > rowLast)
        return true;
    const auto columns = static_cast<std::uint64_t>(last - first + 1);
    const auto rows = static_cast<std::uint64_t>(rowLast - rowFirst + 1);
    return charge(pixmap, numeric::saturating_mul(rows, numeric::saturating_add(
                                                            numeric::saturating_mul(columns, kBlendedPixelCost),
                                                            kRowCost)));
}

// The mask values of one soft mask on one band, kept while consecutive items share it:
// the group's placement depends only on the band, so its values are the same for each.
struct MaskCache {
    std::shared_ptr<const Bytes> group;
    double width = 0;
    double height = 0;
    std::uint8_t luminosity = 0;
    std::vector<float> values;  // empty: every value is 1

    bool holds(const SoftMask& mask) const
    {
        return group && group == mask.group && width == mask.width && height == mask.height &&
               luminosity == mask.luminosity;
    }
};

struct Context {
    const FontCache& glyphs;
    double top;
    double scale;
    const PageBox& pageBox;
    int depth;
    RenderBudget* budget;
    MaskCache mask;
};

// The stroke width in pixels, kept within 0.5 and the longer side of the band.
double stroke_pixels(const DisplayItem::Path& item, double longestSide, double scale)
{
    const double longest = std::max(longestSide, 0.5);
    double w = matrix_scale(item.matrix) * item.line_width * scale;
    if (!std::isnan(w))
        w = std::clamp(w, 0.5, longest);
    return w;
}

// Paints the item with the given matrix and band top (which place it on this pixmap) and
// stroke width in pixels.
void paint_path(Pixmap& pixmap, const DisplayItem::Path& item, const Matrix& matrix, double top, double strokeWidth,
                const Context& ctx)
{
    if (item.fill)
        fill_path(pixmap, item.segments, matrix, *item.fill, ctx.scale, top, item.even_odd != 0);
    if (item.stroke)
        stroke_path(pixmap, item.segments, *item.stroke, item.line_cap, item.line_join, matrix, strokeWidth,
                    ctx.scale, top);
}

void paint_path(Pixmap& pixmap, const DisplayItem::Path& item, const Context& ctx)
{
    const double longest = std::max(double(pixmap.width), double(pixmap.height));
    paint_path(pixmap, item, item.matrix, ctx.top, stroke_pixels(item, longest, ctx.scale), ctx);
}

const std::vector<float>& mask_values(const SoftMask& mask, const Pixmap& band, Context& ctx)
{
    if (ctx.mask.holds(mask))
        return ctx.mask.values;
    ctx.mask = MaskCache{mask.group, mask.width, mask.height, mask.luminosity, {}};
    if (!mask.group || mask.group->empty() || !(mask.width >= 1) || !(mask.height >= 1))
        return ctx.mask.values;

    // The group is drawn in page space, placed on this band exactly as the masked path is.
    // The page's interpreter made its list; a mask built by hand is interpreted here.
    std::shared_ptr<const DisplayList> list = mask.list;
    if (!list) {
        Interpreter interpreter(mask.width, mask.height);
        list = std::make_shared<const DisplayList>(interpreter.run(*mask.group).clone());
    }
    if (!charge_area(band, 0, std::int64_t{band.width} - 1, 0, std::int64_t{band.height} - 1))
        return ctx.mask.values;
    Pixmap group = new_pixmap(band.width, band.height);
    execute_display_list(group, list->items, ctx.glyphs, ctx.top, ctx.scale, ctx.pageBox, ctx.depth + 1,
                         ctx.budget);

    std::vector<float>& values = ctx.mask.values;
    values.resize(std::size_t(band.width) * band.height);
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::uint8_t* px = group.pixels.data() + k * 4;
        values[k] = mask.luminosity ? 0.2126f * (px[0] / 255.0f) + 0.7152f * (px[1] / 255.0f) +
                                          0.0722f * (px[2] / 255.0f)
                                    : px[3] / 255.0f;
    }
    return values;
}

void paint_masked_path(Pixmap& pixmap, const DisplayItem::Path& item, Context& ctx)
{
    if (ctx.depth >= kMaxExecuteDepth || pixmap.width == 0 || pixmap.height == 0)
        return;
    // Only the pixels the path can reach are allocated and walked: thousands of small
    // masked paths must not each cost a whole band.
    const double strokeWidth =
        stroke_pixels(item, std::max(double(pixmap.width), double(pixmap.height)), ctx.scale);
    const PixelRect area = path_pixel_bounds(item.segments, item.matrix, ctx.scale, ctx.top,
                                             (item.stroke ? strokeWidth : 0) + 2, pixmap);
    if (area.empty())
        return;
    // The layer is painted with Normal; the item's blend mode applies against the band
    // pixels in the composite, where the backdrop is known. It is the band's area moved to
    // its origin: page x shifts by the area's left edge, the band top by its top row.
    if (!charge_area(pixmap, area.x0, std::int64_t{area.x1} - 1, area.y0, std::int64_t{area.y1} - 1))
        return;
    Pixmap layer = new_pixmap(area.x1 - area.x0, area.y1 - area.y0);
    layer.budget = pixmap.budget;
    Matrix shifted = item.matrix;
    shifted[4] -= double(area.x0) / ctx.scale;
    paint_path(layer, item, shifted, ctx.top - double(area.y0) / ctx.scale, strokeWidth, ctx);
    const std::vector<float>& values = mask_values(*item.soft_mask, pixmap, ctx);
    if (painting_spent(pixmap))
        return;

    for (std::uint32_t y = area.y0; y < area.y1; ++y) {
        for (std::uint32_t x = area.x0; x < area.x1; ++x) {
            const std::size_t k = std::size_t(y) * pixmap.width + x;
            const std::uint8_t* src = layer.pixels.data() + (std::size_t(y - area.y0) * layer.width + (x - area.x0)) * 4;
            if (src[3] == 0 || !clip_allows(pixmap, x, y))
                continue;
            const float m = values.empty() ? 1.0f : clamp01(values[k]);
            if (m < 1e-6f)
                continue;
            const float as = m * src[3] / 255.0f;
            if (as < 1e-6f)
                continue;
            std::uint8_t* dst = pixmap.pixels.data() + k * 4;
            const float ab = dst[3] / 255.0f;
            const float ao = clamp01(as + (1 - as) * ab);
            if (ao < 1e-6f)
                continue;
            for (int c = 0; c < 3; ++c) {
                const float cs = src[c] / 255.0f;
                const float cb = dst[c] / 255.0f;
                const float mixed = (1 - ab) * cs + ab * blend_channel(item.blend_mode, cs, cb);
                dst[c] =
                    numeric::saturating_cast<std::uint8_t>(255.0 * clamp01((cb * ab * (1 - as) + as * mixed) / ao));
            }
            dst[3] = numeric::saturating_cast<std::uint8_t>(255.0 * ao);
        }
    }
}

void draw_text_bar(Pixmap& pixmap, const DisplayItem::Text& item, const Context& ctx)
{
    const double k = matrix_scale(item.matrix) * item.font_size;
    const double xe = item.x + double(item.text.size()) * k * 0.6 / ctx.scale;
    const DevicePoint p0 = to_device(item.matrix, item.x, item.y, ctx.scale, ctx.top);
    const DevicePoint p1 = to_device(item.matrix, xe, item.y, ctx.scale, ctx.top);
    if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) || !std::isfinite(p1.y))
        return;
    const double dx = p1.x - p0.x;
    const double dy = p1.y - p0.y;
    const double length2 = dx * dx + dy * dy;
    if (!std::isfinite(length2))
        return;
    if (length2 < 1e-9) {
        if (charge(pixmap, kBlendedPixelCost))
            blend_pixel(pixmap, to_int(p0.x), to_int(p0.y), item.paint);
        return;
    }
    const std::int64_t colFirst = std::max<std::int64_t>(to_int(std::floor(std::min(p0.x, p1.x) - 1)), 0);
    const std::int64_t colLast =
        std::min<std::int64_t>(to_int(std::ceil(std::max(p0.x, p1.x) + 1)), std::int64_t{pixmap.width} - 1);
    const std::int64_t rowFirst = std::max<std::int64_t>(to_int(std::floor(std::min(p0.y, p1.y) - 1)), 0);
    const std::int64_t rowLast =
        std::min<std::int64_t>(to_int(std::ceil(std::max(p0.y, p1.y) + 1)), std::int64_t{pixmap.height} - 1);
    if (!charge_area(pixmap, colFirst, colLast, rowFirst, rowLast))
        return;
    for (std::int64_t row = rowFirst; row <= rowLast; ++row) {
        for (std::int64_t col = colFirst; col <= colLast; ++col) {
            const double t = std::clamp(((double(col) - p0.x) * dx + (double(row) - p0.y) * dy) / length2, 0.0, 1.0);
            const double ex = double(col) - (p0.x + t * dx);
            const double ey = double(row) - (p0.y + t * dy);
            if (std::sqrt(ex * ex + ey * ey) <= 0.5)
                blend_pixel(pixmap, std::int32_t(col), std::int32_t(row), item.paint);
        }
    }
}

void draw_glyph(Pixmap& pixmap, const CachedGlyph& glyph, std::int64_t left, std::int64_t top, const Paint& paint)
{
    if (glyph.width == 0 || glyph.height == 0 || glyph.width > kMaxGlyphBitmapBytes ||
        glyph.bitmap.size() / glyph.width < glyph.height)
        return;
    // Only the bitmap rows and columns that land on the pixmap are visited. A bitmap holds
    // at most kMaxGlyphBitmapBytes, so its sides fit in 64-bit signed arithmetic.
    const auto width = std::int64_t(glyph.width);
    const auto height = std::int64_t(glyph.height);
    const std::int64_t rowFirst = std::max<std::int64_t>(0, -top);
    const std::int64_t rowEnd = std::min<std::int64_t>(height, std::int64_t{pixmap.height} - top);
    const std::int64_t colFirst = std::max<std::int64_t>(0, -left);
    const std::int64_t colEnd = std::min<std::int64_t>(width, std::int64_t{pixmap.width} - left);
    if (!charge_area(pixmap, colFirst, colEnd - 1, rowFirst, rowEnd - 1))
        return;
    for (std::int64_t r = rowFirst; r < rowEnd; ++r) {
        for (std::int64_t c = colFirst; c < colEnd; ++c) {
            const float coverage = glyph.bitmap[std::size_t(r) * glyph.width + std::size_t(c)] / 255.0f;
            if (coverage <= 0.01f)
                continue;
            Paint covered = paint;
            covered.a *= coverage;
            blend_pixel(pixmap, std::int32_t(left + c), std::int32_t(top + r), covered);
        }
    }
}

void draw_glyph_run(Pixmap& pixmap, const DisplayItem::GlyphRun& run, const Context& ctx)
{
    const float size = glyph_pixel_size(run.matrix, run.font_size, ctx.scale);
    const Matrix& m = run.matrix;
    double penX = (m[0] * run.x + m[2] * run.y + m[4]) * ctx.scale;
    const std::int64_t baseline = to_int((ctx.top - (m[1] * run.x + m[3] * run.y + m[5])) * ctx.scale);
    // The file's advances, in text space, along the device x axis as the glyphs are drawn.
    const double advanceScale = matrix_scale(m) * ctx.scale;
    std::size_t index = 0;
    const auto draw = [&](const CachedGlyph* glyph) {
        const std::size_t at = index++;
        if (glyph)
            draw_glyph(pixmap, *glyph, std::int64_t{to_int(penX)} + glyph->left, baseline - glyph->top, run.paint);
        if (at < run.advances.size())
            penX += run.advances[at] * advanceScale;
        else
            penX += glyph ? glyph->advance : 0.6 * size;
    };
    // Past the band's share of glyphs the rest of the run is left out, as any item cut short.
    const auto visit = [&] { return !pixmap.budget || pixmap.budget->charge(RenderBudget::Kind::GlyphVisits, 1); };
    if (!run.glyph_ids.empty()) {
        for (std::uint16_t id : run.glyph_ids) {
            if (!visit())
                return;
            draw(ctx.glyphs.find_glyph(run.font_id, id, size));
        }
        return;
    }
    for (std::uint32_t c : run.code_points) {
        if (!visit())
            return;
        draw(c < 0x20 ? nullptr : ctx.glyphs.char_glyph(run.font_id, c, size));
    }
}

void draw_image(Pixmap& pixmap, const DisplayItem::Image& image, const Context& ctx)
{
    if (image.width == 0 || image.height == 0 || !image.pixels)
        return;
    const Bytes& pixels = *image.pixels;
    const double s = ctx.scale;
    const double ax = image.x * s, bx = (image.x + image.w) * s;
    const double ay = (ctx.top - image.y) * s, by = (ctx.top - (image.y + image.h)) * s;
    const std::int64_t left = to_int(std::floor(std::min(ax, bx)));
    const std::int64_t top = to_int(std::floor(std::min(ay, by)));
    const std::uint32_t dw = image_device_side(image.w, s);
    const std::uint32_t dh = image_device_side(image.h, s);
    if (dw == 0 || dh == 0)
        return;
    const std::int64_t rowFirst = std::max<std::int64_t>(0, -top);
    const std::int64_t rowEnd = std::min<std::int64_t>(dh, std::int64_t{pixmap.height} - top);
    const std::int64_t colFirst = std::max<std::int64_t>(0, -left);
    const std::int64_t colEnd = std::min<std::int64_t>(dw, std::int64_t{pixmap.width} - left);
    // An image wholly beside or above or below this pixmap (off the page, or on another
    // band) leaves no range to walk.
    if (colFirst >= colEnd || rowFirst >= rowEnd)
        return;
    if (!charge_area(pixmap, colFirst, colEnd - 1, rowFirst, rowEnd - 1))
        return;
    // Pixels the decoder picked for a draw of this size are shown one to one: they are
    // the ones nearest-neighbour sampling of the whole image would show here. Drawn at
    // another size they are sampled as any image.
    const bool oneToOneColumns = image.device_columns && dw == image.width;
    const bool oneToOneRows = image.device_rows && dh == image.height;
    // Each column's byte in an image row, found once for the draw.
    std::vector<std::uint32_t> offsets(static_cast<std::size_t>(colEnd - colFirst));
    for (std::int64_t i = colFirst; i < colEnd; ++i) {
        const std::uint32_t sx = oneToOneColumns ? std::uint32_t(i) : image_sample(std::uint32_t(i), dw, image.width);
        offsets[static_cast<std::size_t>(i - colFirst)] = sx * 4;
    }
    const std::uint64_t rowBytes = std::uint64_t{image.width} * 4;
    for (std::int64_t j = rowFirst; j < rowEnd; ++j) {
        const std::uint32_t sy = oneToOneRows ? std::uint32_t(j) : image_sample(std::uint32_t(j), dh, image.height);
        // A row the pixels do not hold whole draws nothing.
        if ((std::uint64_t{sy} + 1) * rowBytes > pixels.size())
            continue;
        const std::uint8_t* row = pixels.data() + sy * rowBytes;
        if (image.stencil) {
            // A mask paints its colour where its pixels are opaque.
            for (std::size_t k = 0; k < offsets.size(); ++k) {
                if (row[offsets[k] + 3] == 0)
                    continue;
                Paint paint = *image.stencil;
                paint.a *= row[offsets[k] + 3] / 255.0f;
                blend_pixel(pixmap, numeric::saturating_cast<std::int32_t>(left + colFirst + std::int64_t(k)),
                            std::int32_t(top + j), paint);
            }
            continue;
        }
        blend_image_row(pixmap, left + colFirst, std::int32_t(top + j), offsets, row);
    }
}

}  // namespace

float glyph_pixel_size(const Matrix& matrix, double fontSize, double scale)
{
    const float size = static_cast<float>(matrix_scale(matrix) * fontSize * scale);
    return size >= kMinGlyphPixelSize ? size : kMinGlyphPixelSize;
}

void save_clip(Pixmap& pixmap)
{
    pixmap.clip_stack.push_back(ClipState{pixmap.clip_mask});
}

void restore_clip(Pixmap& pixmap)
{
    if (pixmap.clip_stack.empty())
        return;
    pixmap.clip_mask = std::move(pixmap.clip_stack.back().mask);
    pixmap.clip_stack.pop_back();
}

void execute_display_list(Pixmap& pixmap, const std::vector<DisplayItem>& items, const FontCache& glyphs,
                          double top, double scale, const PageBox& pageBox, int depth, RenderBudget* budget)
{
    // Painting on the pixmap spends from the budget, and so does painting on the pixmaps
    // drawn for it.
    if (budget)
        pixmap.budget = budget;
    Context ctx{glyphs, top, scale, pageBox, depth, pixmap.budget, {}};
    TileCache tiles;
    for (const DisplayItem& item : items) {
        // Past the band's budget nothing more is drawn, as if the list ended there.
        if (painting_spent(pixmap))
            return;
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, DisplayItem::Path>) {
                    if (v.soft_mask) {
                        paint_masked_path(pixmap, v, ctx);
                        return;
                    }
                    pixmap.blend_mode = v.blend_mode;
                    paint_path(pixmap, v, ctx);
                    pixmap.blend_mode = BlendMode::Normal;
                } else if constexpr (std::is_same_v<T, DisplayItem::Text>) {
                    draw_text_bar(pixmap, v, ctx);
                } else if constexpr (std::is_same_v<T, DisplayItem::GlyphRun>) {
                    draw_glyph_run(pixmap, v, ctx);
                } else if constexpr (std::is_same_v<T, DisplayItem::Image>) {
                    draw_image(pixmap, v, ctx);
                } else if constexpr (std::is_same_v<T, DisplayItem::Clip>) {
                    intersect_clip(pixmap, v.segments, v.matrix, v.even_odd != 0, scale, top);
                } else if constexpr (std::is_same_v<T, DisplayItem::Save>) {
                    save_clip(pixmap);
                } else if constexpr (std::is_same_v<T, DisplayItem::Restore>) {
                    restore_clip(pixmap);
                } else if constexpr (std::is_same_v<T, DisplayItem::TilingPattern>) {
                    fill_tiling_pattern(pixmap, v, glyphs, top, scale, pageBox, depth, &tiles, pixmap.budget);
                } else {
                    paint_shading(pixmap, v.shading, v.matrix, scale, top);
                }
            },
            item.value());
    }
}

}  // namespace quarnel::rasterizer
