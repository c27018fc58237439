#include "font_cache.h"
#include "interpreter.h"
#include "rasterizer.h"
#include "render_budget.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string_view>

using namespace quarnel;

namespace {

const Matrix kIdentity{1, 0, 0, 1, 0, 0};
using Rgba = std::array<int, 4>;

Rgba at(const Pixmap& pixmap, std::uint32_t x, std::uint32_t y)
{
    const std::size_t i = (std::size_t{y} * pixmap.width + x) * 4;
    return {pixmap.pixels.at(i), pixmap.pixels.at(i + 1), pixmap.pixels.at(i + 2), pixmap.pixels.at(i + 3)};
}

Bytes bytes_of(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

DisplayItem::Path filled_rect(double x, double y, double w, double h, Paint paint,
                              BlendMode mode = BlendMode::Normal)
{
    DisplayItem::Path item;
    item.segments = {PathSegment::Rect{x, y, w, h}};
    item.fill = paint;
    item.blend_mode = mode;
    return item;
}

// Executes on a page of the pixmap's size at scale 1: page y runs up from the bottom.
void execute(Pixmap& pixmap, const std::vector<DisplayItem>& items, const FontCache& glyphs)
{
    rasterizer::execute_display_list(pixmap, items, glyphs, pixmap.height, 1,
                                     {0, 0, double(pixmap.width), double(pixmap.height)});
}

CachedGlyph glyph(std::uint64_t w, std::uint64_t h, Bytes bitmap, float advance, std::int32_t left, std::int32_t top)
{
    CachedGlyph g;
    g.width = w;
    g.height = h;
    g.bitmap = std::move(bitmap);
    g.advance = advance;
    g.left = left;
    g.top = top;
    return g;
}

DisplayItem::GlyphRun run(std::vector<std::uint32_t> chars, double x, double y, std::uint64_t font = 5)
{
    DisplayItem::GlyphRun r;
    r.code_points = std::move(chars);
    r.x = x;
    r.y = y;
    r.font_id = font;
    r.font_size = 10;
    return r;
}

// Painted pixel columns in one row.
std::vector<std::uint32_t> painted_columns(const Pixmap& pixmap, std::uint32_t row)
{
    std::vector<std::uint32_t> cols;
    for (std::uint32_t x = 0; x < pixmap.width; ++x)
        if (at(pixmap, x, row)[3] != 0)
            cols.push_back(x);
    return cols;
}

}  // namespace

TEST(Executor, ClipStack)
{
    Pixmap pixmap = rasterizer::new_pixmap(8, 8);
    const FontCache glyphs;
    const DisplayItem::Clip clip{{PathSegment::Rect{0, 0, 4, 8}}, kIdentity, 0};

    execute(pixmap, {DisplayItem::Restore{}}, glyphs);  // unmatched: nothing changes
    EXPECT_FALSE(pixmap.clip_mask);
    execute(pixmap, {DisplayItem::Save{}, clip}, glyphs);
    ASSERT_TRUE(pixmap.clip_mask);
    const ClipMask narrowed = *pixmap.clip_mask;
    execute(pixmap, {DisplayItem::Save{}, DisplayItem::Clip{{PathSegment::Rect{0, 0, 2, 8}}, kIdentity, 0},
                     DisplayItem::Restore{}},
            glyphs);
    EXPECT_EQ(*pixmap.clip_mask, narrowed);
    // Saves that change nothing share the mask instead of copying it.
    execute(pixmap, {DisplayItem::Save{}, DisplayItem::Save{}}, glyphs);
    ASSERT_EQ(pixmap.clip_stack.size(), 3u);
    EXPECT_EQ(pixmap.clip_stack[1].mask, pixmap.clip_mask);
    EXPECT_EQ(pixmap.clip_stack[2].mask, pixmap.clip_mask);
    execute(pixmap, {DisplayItem::Restore{}, DisplayItem::Restore{}}, glyphs);
    execute(pixmap, {DisplayItem::Restore{}}, glyphs);
    EXPECT_FALSE(pixmap.clip_mask);
    EXPECT_TRUE(pixmap.clip_stack.empty());
    execute(pixmap, {DisplayItem::Restore{}}, glyphs);
    EXPECT_FALSE(pixmap.clip_mask);
}

TEST(Executor, PaintBudgetEndsTheDrawingWhereItRunsOut)
{
    const FontCache glyphs;
    const std::vector<DisplayItem> items{
        filled_rect(0, 0, 10, 10, {1, 0, 0, 1}),
        filled_rect(0, 0, 10, 10, {0, 1, 0, 1}),
        filled_rect(0, 0, 10, 10, {0, 0, 1, 1}),
        filled_rect(4, 4, 2, 2, {0, 0, 0, 1}),
    };
    // The budget of two fills and a half: the third is cut where it runs out, the fourth
    // is not drawn, and nothing is drawn with it afterwards.
    Pixmap pixmap = rasterizer::new_white_pixmap(10, 10);
    std::uint64_t oneFill = 0;
    {
        RenderBudget measured(BudgetLimits{.painted_pixels = 1'000'000});
        Pixmap probe = rasterizer::new_white_pixmap(10, 10);
        probe.budget = &measured;
        execute(probe, {items[0]}, glyphs);
        oneFill = 1'000'000 - measured.left(RenderBudget::Kind::PaintedPixels);
        EXPECT_GE(oneFill, 100u);  // at least a unit a pixel
    }
    RenderBudget budget(BudgetLimits{.painted_pixels = oneFill * 5 / 2});
    pixmap.budget = &budget;
    execute(pixmap, items, glyphs);
    EXPECT_TRUE(budget.spent(RenderBudget::Kind::PaintedPixels));
    EXPECT_EQ(at(pixmap, 0, 0), (Rgba{0, 0, 255, 255}));  // the third fill's first rows
    EXPECT_EQ(at(pixmap, 0, 9), (Rgba{0, 255, 0, 255}));
    EXPECT_NE(at(pixmap, 5, 5), (Rgba{0, 0, 0, 255}));
    execute(pixmap, {filled_rect(0, 0, 10, 10, {0, 0, 0, 1})}, glyphs);
    EXPECT_EQ(at(pixmap, 0, 9), (Rgba{0, 255, 0, 255}));

    // With enough budget every item is drawn.
    Pixmap ample = rasterizer::new_white_pixmap(10, 10);
    RenderBudget plenty(BudgetLimits{.painted_pixels = oneFill * 5});
    ample.budget = &plenty;
    execute(ample, items, glyphs);
    EXPECT_FALSE(plenty.spent(RenderBudget::Kind::PaintedPixels));
    EXPECT_EQ(at(ample, 5, 5), (Rgba{0, 0, 0, 255}));
}

TEST(Executor, ClipWhoseBytesDoNotFitLeavesNothingInsideUntilRestored)
{
    // Triangles, so that each clip keeps a coverage; the budget holds two pixmaps' worth.
    const FontCache glyphs;
    const auto triangle = [](double x0, double y0, double x1, double y1, double x2, double y2) {
        return DisplayItem::Clip{{PathSegment::MoveTo{x0, y0}, PathSegment::LineTo{x1, y1}, PathSegment::LineTo{x2, y2}},
                                 kIdentity, 0};
    };
    const std::vector<DisplayItem> items{
        DisplayItem::Save{}, triangle(0, 0, 20, 0, 0, 20),
        DisplayItem::Save{}, triangle(0, 0, 20, 20, 0, 20),
        DisplayItem::Save{}, triangle(0, 0, 20, 0, 20, 20),
        filled_rect(0, 0, 20, 20, {1, 0, 0, 1}),  // under three clips: the third cannot be held
        DisplayItem::Restore{},
        filled_rect(0, 0, 20, 20, {0, 1, 0, 1}),  // under two
        DisplayItem::Restore{}, DisplayItem::Restore{},
        filled_rect(0, 0, 2, 2, {0, 0, 1, 1}),
    };
    Pixmap pixmap = rasterizer::new_white_pixmap(20, 20);
    RenderBudget budget(BudgetLimits{.clip_mask_bytes = 2 * 20 * 20, .painted_pixels = 1'000'000});
    pixmap.budget = &budget;
    execute(pixmap, items, glyphs);
    EXPECT_FALSE(budget.spent(RenderBudget::Kind::PaintedPixels));
    int red = 0, green = 0;
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 20; ++x) {
            red += at(pixmap, x, y) == Rgba{255, 0, 0, 255};
            green += at(pixmap, x, y) == Rgba{0, 255, 0, 255};
        }
    EXPECT_EQ(red, 0);
    EXPECT_GT(green, 20);
    EXPECT_EQ(at(pixmap, 1, 18), (Rgba{0, 0, 255, 255}));  // page y 1.5: after the last Restore
    // Every coverage gave its bytes back when its clip went.
    EXPECT_EQ(budget.left(RenderBudget::Kind::ClipMaskBytes), 2u * 20 * 20);
}

TEST(Executor, GlyphRunsFromTheSnapshot)
{
    FontCache glyphs;
    // Size 10 (font size 10, identity, scale 1). 'A': coverage 2 then 3 then 255.
    glyphs.insert_char_glyph(5, 'A', 10, glyph(3, 1, {2, 3, 255}, 7, 0, 0));
    // 'L': one pixel placed 2 right of the pen and 3 above the baseline.
    glyphs.insert_char_glyph(5, 'L', 10, glyph(1, 1, {255}, 4, 2, 3));
    glyphs.insert_index_glyph(5, 9, 10, glyph(1, 1, {255}, 3, 0, 0));

    {
        Pixmap pixmap = rasterizer::new_white_pixmap(40, 20);
        execute(pixmap, {run({'A'}, 10, 10)}, glyphs);  // baseline row 10
        EXPECT_EQ(at(pixmap, 10, 10), (Rgba{255, 255, 255, 255}));
        EXPECT_LT(at(pixmap, 11, 10)[0], 255);
        EXPECT_GE(at(pixmap, 11, 10)[0], 250);
        EXPECT_EQ(at(pixmap, 12, 10), (Rgba{0, 0, 0, 255}));
    }
    {
        // U+000A and a missing 'B' each advance by 0.6 × size; L is placed by left and top.
        Pixmap pixmap = rasterizer::new_pixmap(40, 20);
        execute(pixmap, {run({0x0A, 'B', 'L'}, 10, 10)}, glyphs);
        EXPECT_EQ(painted_columns(pixmap, 7), (std::vector<std::uint32_t>{10 + 12 + 2}));
        EXPECT_EQ(painted_columns(pixmap, 10), std::vector<std::uint32_t>{});
    }
    {
        // Only missing glyphs (another font, another size): nothing drawn.
        Pixmap pixmap = rasterizer::new_pixmap(40, 20);
        auto elsewhere = run({'A', 'L'}, 10, 10, 6);
        auto bigger = run({'A', 'L'}, 10, 10);
        bigger.font_size = 12;
        execute(pixmap, {elsewhere, bigger}, glyphs);
        EXPECT_EQ(pixmap.pixels, rasterizer::new_pixmap(40, 20).pixels);
    }
    {
        // Glyph indices, and a rotated matrix: the pen still moves along device x.
        Pixmap pixmap = rasterizer::new_pixmap(40, 20);
        auto byIndex = run({}, 0, 0);
        byIndex.glyph_ids = {9, 9, 9};
        byIndex.matrix = {0, 1, -1, 0, 10, 10};
        execute(pixmap, {byIndex}, glyphs);
        EXPECT_EQ(painted_columns(pixmap, 10), (std::vector<std::uint32_t>{10, 13, 16}));
    }
}

// Every glyph a band walks past is counted against its share, drawn or not: a run of a
// million glyphs that all fall off the band (here, to its right) ends at the share instead
// of costing a million cache lookups that paint nothing, and a run within it is drawn whole.
TEST(Executor, GlyphsWalkedPastAreChargedWhereverTheyLand)
{
    FontCache glyphs;
    glyphs.insert_char_glyph(5, 'A', 10, glyph(1, 1, {255}, 7, 0, 0));
    const BudgetLimits limits{.glyph_visits = 10'000};
    {
        Pixmap pixmap = rasterizer::new_pixmap(40, 20);
        RenderBudget budget(limits);
        pixmap.budget = &budget;
        execute(pixmap, {run(std::vector<std::uint32_t>(1'000'000, 'A'), 100, 10)}, glyphs);
        EXPECT_TRUE(budget.spent(RenderBudget::Kind::GlyphVisits));
        EXPECT_TRUE(budget.incomplete());
    }
    {
        Pixmap pixmap = rasterizer::new_pixmap(40, 20);
        RenderBudget budget(limits);
        pixmap.budget = &budget;
        execute(pixmap, {run({'A', 'A', 'A'}, 10, 10)}, glyphs);
        EXPECT_FALSE(budget.incomplete());
        EXPECT_EQ(painted_columns(pixmap, 10), (std::vector<std::uint32_t>{10, 17, 24}));
        EXPECT_EQ(limits.glyph_visits - budget.left(RenderBudget::Kind::GlyphVisits), 3u);
    }
}

TEST(Executor, GlyphRunOfTheFallbackFont)
{
    FontCache cache;
    cache.load_fallback_font();
    if (!cache.has_font(FALLBACK_FONT_ID))
        GTEST_SKIP() << "no fallback font on this system";
    const CachedGlyph& a = cache.rasterize_char(0, 'H', 20);
    ASSERT_GT(a.width * a.height, 0u);
    const FontCache snapshot = cache.glyph_snapshot();

    Pixmap pixmap = rasterizer::new_pixmap(60, 40);
    auto text = run({'H'}, 10, 10, 0);
    text.font_size = 20;
    execute(pixmap, {text}, snapshot);
    std::size_t expected = 0, drawn = 0;
    for (std::uint8_t b : a.bitmap)
        expected += b / 255.0f > 0.01f;
    for (std::uint32_t y = 0; y < 40; ++y)
        drawn += painted_columns(pixmap, y).size();
    EXPECT_EQ(drawn, expected);
    EXPECT_GT(at(pixmap, std::uint32_t(10 + a.left + a.width / 2), std::uint32_t(30 - a.top + a.height / 2))[3], 0)
        << "the bar of the H";
}

TEST(Executor, ImagesAxisAlignedNearestNeighbour)
{
    const FontCache glyphs;
    DisplayItem::Image image;
    image.width = 2;
    image.height = 2;
    image.pixels = std::make_shared<const Bytes>(
        Bytes{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    const Bytes& pixels = *image.pixels;
    image.x = 2;
    image.y = 2;
    image.w = 4;
    image.h = 4;
    Pixmap pixmap = rasterizer::new_pixmap(8, 8);
    execute(pixmap, {image}, glyphs);
    // Page y 2..6 is device rows 2..5; row 0 of the image on top.
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            Rgba expected{0, 0, 0, 0};
            if (x >= 2 && x < 6 && y >= 2 && y < 6) {
                const std::size_t i = ((y - 2) / 2 * 2 + (x - 2) / 2) * 4;
                expected = {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
            }
            EXPECT_EQ(at(pixmap, x, y), expected) << x << "," << y;
        }
    }

    image.w = 0.9;
    Pixmap thin = rasterizer::new_pixmap(8, 8);
    execute(thin, {image}, glyphs);
    EXPECT_EQ(thin.pixels, rasterizer::new_pixmap(8, 8).pixels);
}

TEST(Executor, OnlyPathsBlend)
{
    FontCache glyphs;
    glyphs.insert_char_glyph(5, 'A', 10, glyph(1, 1, {255}, 1, 0, 0));
    Pixmap pixmap = rasterizer::new_white_pixmap(10, 10);
    auto blue = run({'A'}, 4, 5);
    blue.paint = Paint{0, 0, 1, 1};
    execute(pixmap, {filled_rect(0, 0, 10, 10, {1, 0, 0, 1}, BlendMode::Multiply), blue}, glyphs);
    EXPECT_EQ(at(pixmap, 1, 1), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(pixmap, 4, 5), (Rgba{0, 0, 255, 255}));  // Multiply would give black
    EXPECT_EQ(pixmap.blend_mode, BlendMode::Normal);
}

namespace {

SoftMask soft_mask(std::string_view content, bool luminosity)
{
    SoftMask mask;
    mask.group = std::make_shared<const Bytes>(bytes_of(content));
    mask.width = 20;
    mask.height = 20;
    mask.luminosity = luminosity ? 1 : 0;
    return mask;
}

DisplayItem::Path masked(DisplayItem::Path path, SoftMask mask)
{
    path.soft_mask = std::move(mask);
    return path;
}

}  // namespace

TEST(Executor, SoftMasks)
{
    const FontCache glyphs;
    const Paint red{1, 0, 0, 1};
    {
        // A white luminosity group lets the path through unchanged.
        Pixmap plain = rasterizer::new_white_pixmap(20, 20);
        execute(plain, {filled_rect(2, 2, 10, 10, red)}, glyphs);
        Pixmap pixmap = rasterizer::new_white_pixmap(20, 20);
        execute(pixmap, {masked(filled_rect(2, 2, 10, 10, red), soft_mask("1 g 0 0 20 20 re f", true))}, glyphs);
        EXPECT_EQ(pixmap.pixels, plain.pixels);
        // Empty content acts as no mask.
        Pixmap empty = rasterizer::new_white_pixmap(20, 20);
        execute(empty, {masked(filled_rect(2, 2, 10, 10, red), soft_mask("", true))}, glyphs);
        EXPECT_EQ(empty.pixels, plain.pixels);
    }
    {
        // Alpha subtype: the group paints the left half (in black, which luminosity would
        // read as 0); the path shows there only.
        Pixmap pixmap = rasterizer::new_pixmap(20, 20);
        execute(pixmap, {masked(filled_rect(0, 0, 20, 20, red), soft_mask("0 g 0 0 10 20 re f", false))}, glyphs);
        EXPECT_EQ(at(pixmap, 5, 5), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(at(pixmap, 15, 5), (Rgba{0, 0, 0, 0}));
        Pixmap lum = rasterizer::new_pixmap(20, 20);
        execute(lum, {masked(filled_rect(0, 0, 20, 20, red), soft_mask("0 g 0 0 10 20 re f", true))}, glyphs);
        EXPECT_EQ(lum.pixels, rasterizer::new_pixmap(20, 20).pixels);
    }
    {
        // Outside the clip nothing changes.
        Pixmap pixmap = rasterizer::new_white_pixmap(20, 20);
        execute(pixmap,
                {DisplayItem::Clip{{PathSegment::Rect{0, 0, 10, 20}}, kIdentity, 0},
                 masked(filled_rect(0, 0, 20, 20, red), soft_mask("1 g 0 0 20 20 re f", true))},
                glyphs);
        EXPECT_EQ(at(pixmap, 5, 5), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(at(pixmap, 15, 5), (Rgba{255, 255, 255, 255}));
    }
    {
        // Multiply under a mask over gray: the product of the colours, not black.
        Pixmap pixmap = rasterizer::new_pixmap(20, 20);
        execute(pixmap,
                {filled_rect(0, 0, 20, 20, {0.5f, 0.5f, 0.5f, 1}),
                 masked(filled_rect(0, 0, 20, 20, {1, 0.5f, 0, 1}, BlendMode::Multiply),
                        soft_mask("1 g 0 0 20 20 re f", true))},
                glyphs);
        const Rgba got = at(pixmap, 5, 5);
        EXPECT_NEAR(got[0], 127, 1);
        EXPECT_NEAR(got[1], 63, 1);
        EXPECT_EQ(got[2], 0);
        EXPECT_EQ(got[3], 255);
    }
}

TEST(Executor, BandsGiveIdenticalBytes)
{
    // A page of 60 × 50 points at scale 2: a checkerboard pattern offset from the band
    // edges and a path under a luminosity mask of two grays.
    DisplayItem::TilingPattern checker;
    {
        Interpreter cell(10, 10);
        checker.cell = cell.run(ByteView(bytes_of("0 0 1 rg 0 0 5 5 re f 5 5 5 5 re f"))).clone();
    }
    checker.bbox = {0, 0, 10, 10};
    checker.x_step = 10;
    checker.y_step = 10;
    checker.pattern_matrix = {1, 0, 0, 1, 3.3, 2.7};
    SoftMask mask = soft_mask("0.3 g 0 0 30 50 re f 0.8 g 30 0 30 50 re f", true);
    mask.width = 60;
    mask.height = 50;
    const std::vector<DisplayItem> items{
        DisplayItem::Save{},
        DisplayItem::Clip{{PathSegment::Rect{4, 3, 50, 41}}, kIdentity, 0},
        checker,
        DisplayItem::Restore{},
        masked(filled_rect(5, 5, 50, 40, {1, 0, 0, 1}, BlendMode::Multiply), mask),
    };
    const FontCache glyphs;
    const double scale = 2;
    const std::uint32_t width = 120, height = 100;
    const rasterizer::PageBox page{0, 0, 60, 50};

    const auto render = [&](std::uint32_t bands) {
        Bytes out;
        for (std::uint32_t k = 0; k < bands; ++k) {
            const std::uint32_t first = height * k / bands, end = height * (k + 1) / bands;
            Pixmap band = rasterizer::new_white_pixmap(width, end - first);
            rasterizer::execute_display_list(band, items, glyphs, 50 - first / scale, scale, page);
            out.insert(out.end(), band.pixels.begin(), band.pixels.end());
        }
        return out;
    };
    const Bytes whole = render(1);
    EXPECT_EQ(render(4), whole);
    EXPECT_EQ(render(7), whole);
    // Both the pattern's blue squares and the masked red path show.
    bool blue = false, reddish = false;
    for (std::size_t i = 0; i < whole.size(); i += 4) {
        blue |= whole[i] == 0 && whole[i + 1] == 0 && whole[i + 2] == 255;
        reddish |= whole[i] == 255 && whole[i + 1] < 255 && whole[i + 2] < 255;
    }
    EXPECT_TRUE(blue);
    EXPECT_TRUE(reddish);
}

TEST(Executor, TextItemDrawsAPlaceholderBar)
{
    const FontCache glyphs;
    DisplayItem::Text text;
    text.text = "ab";
    text.x = 2;
    text.y = 5;
    text.font_size = 10;
    Pixmap pixmap = rasterizer::new_pixmap(20, 10);
    // Two bytes at 0.6 × 10 each: a bar from device (2, 5) to (14, 5), half a pixel thick.
    execute(pixmap, {text}, glyphs);
    std::vector<std::uint32_t> bar;
    for (std::uint32_t x = 2; x <= 14; ++x)
        bar.push_back(x);
    for (std::uint32_t y = 0; y < 10; ++y)
        EXPECT_EQ(painted_columns(pixmap, y), y == 5 ? bar : std::vector<std::uint32_t>{}) << y;

    // Far outside the pixmap or not finite: nothing, at once.
    text.x = -1e300;
    text.font_size = 1e300;
    Pixmap far = rasterizer::new_pixmap(20, 10);
    execute(far, {text}, glyphs);
    text.x = std::nan("");
    execute(far, {text}, glyphs);
    EXPECT_EQ(far.pixels, rasterizer::new_pixmap(20, 10).pixels);
}
