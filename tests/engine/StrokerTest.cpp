#include "font_cache.h"
#include "interpreter.h"
#include "rasterizer.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <utility>

using namespace quarnel;

namespace {

// With this matrix, scale 1 and band top 0, user space is device space: x right, y down.
const Matrix kDevice{1, 0, 0, -1, 0, 0};
const Paint kBlack{0, 0, 0, 1};

using PixelSet = std::set<std::pair<std::int64_t, std::int64_t>>;  // (x, y)

PixelSet painted(const Pixmap& pixmap)
{
    PixelSet set;
    for (std::uint32_t y = 0; y < pixmap.height; ++y)
        for (std::uint32_t x = 0; x < pixmap.width; ++x)
            if (pixmap.pixels[(std::size_t{y} * pixmap.width + x) * 4 + 3] != 0)
                set.insert({x, y});
    return set;
}

PixelSet block(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1)
{
    PixelSet set;
    for (std::int64_t y = y0; y <= y1; ++y)
        for (std::int64_t x = x0; x <= x1; ++x)
            set.insert({x, y});
    return set;
}

PixelSet united(PixelSet a, const PixelSet& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

PixelSet minus(PixelSet a, const PixelSet& b)
{
    for (const auto& p : b)
        a.erase(p);
    return a;
}

// The pixels whose centre lies within r of (vx, vy).
PixelSet disc(double vx, double vy, double r)
{
    PixelSet set;
    for (std::int64_t y = std::int64_t(vy - r) - 1; y <= std::int64_t(vy + r) + 1; ++y)
        for (std::int64_t x = std::int64_t(vx - r) - 1; x <= std::int64_t(vx + r) + 1; ++x)
            if ((x + 0.5 - vx) * (x + 0.5 - vx) + (y + 0.5 - vy) * (y + 0.5 - vy) <= r * r)
                set.insert({x, y});
    return set;
}

PixelSet stroke(const Path& path, LineCap cap, LineJoin join, double w, std::uint32_t size = 48)
{
    Pixmap pixmap = rasterizer::new_pixmap(size, size);
    rasterizer::stroke_path(pixmap, path, kBlack, cap, join, kDevice, w, 1, 0);
    return painted(pixmap);
}

// Stroked with alpha 0.5 over white: every body, cap and join leaves its trace, even where
// another already covered the pixel.
Pixmap stroke_translucent(const Path& path, LineJoin join, double w)
{
    Pixmap pixmap = rasterizer::new_white_pixmap(48, 48);
    rasterizer::stroke_path(pixmap, path, Paint{0, 0, 0, 0.5f}, LineCap::Butt, join, kDevice, w, 1, 0);
    return pixmap;
}

// The pixels within r of (cx, cy), on both axes, where two pixmaps of one size differ.
PixelSet differing(const Pixmap& a, const Pixmap& b, std::int64_t cx, std::int64_t cy, std::int64_t r)
{
    PixelSet set;
    for (std::uint32_t y = 0; y < a.height; ++y)
        for (std::uint32_t x = 0; x < a.width; ++x)
            for (int k = 0; k < 4; ++k)
                if (a.pixels[(std::size_t{y} * a.width + x) * 4 + k] != b.pixels[(std::size_t{y} * a.width + x) * 4 + k] &&
                    std::abs(std::int64_t(x) - cx) <= r && std::abs(std::int64_t(y) - cy) <= r)
                    set.insert({x, y});
    return set;
}

const Path kSegment{PathSegment::MoveTo{10, 20}, PathSegment::LineTo{30, 20}};

}  // namespace

TEST(Stroker, SegmentCapsPaintExactPixelSets)
{
    const PixelSet butt = united(united(block(10, 30, 18, 22), united(block(9, 9, 19, 21), block(31, 31, 19, 21))),
                                 PixelSet{{8, 20}, {32, 20}});
    const PixelSet square = united(united(block(8, 32, 18, 22), united(block(7, 7, 19, 21), block(33, 33, 19, 21))),
                                   PixelSet{{6, 20}, {34, 20}});
    const PixelSet round = united(butt, united(disc(10, 20, 2), disc(30, 20, 2)));
    EXPECT_EQ(stroke(kSegment, LineCap::Butt, LineJoin::Miter, 4), butt);
    EXPECT_EQ(stroke(kSegment, LineCap::ProjectingSquare, LineJoin::Miter, 4), square);
    EXPECT_EQ(stroke(kSegment, LineCap::Round, LineJoin::Miter, 4), round);
    EXPECT_NE(round, butt);
}

TEST(Stroker, ThinLinesAndDegenerateSegments)
{
    // Half width 0.25: no pixel corner lies within reach of y = 20.4; all of row 20 of y = 20.1.
    EXPECT_TRUE(stroke({PathSegment::MoveTo{5, 20.4}, PathSegment::LineTo{40, 20.4}}, LineCap::Butt,
                       LineJoin::Miter, 0.5)
                    .empty());
    EXPECT_EQ(stroke({PathSegment::MoveTo{5, 20.1}, PathSegment::LineTo{40, 20.1}}, LineCap::Butt, LineJoin::Miter,
                     0.5),
              block(5, 40, 20, 20));

    const Path dot{PathSegment::MoveTo{12.5, 7.5}, PathSegment::LineTo{12.5, 7.5}};
    EXPECT_EQ(stroke(dot, LineCap::Butt, LineJoin::Miter, 6), (PixelSet{{12, 7}}));
    EXPECT_EQ(stroke(dot, LineCap::Round, LineJoin::Miter, 6), united(PixelSet{{12, 7}}, disc(12.5, 7.5, 3)));

    // A lone MoveTo paints nothing; a curve without a current point is ignored; an l
    // without m starts the polyline at its own point.
    EXPECT_TRUE(stroke({PathSegment::MoveTo{10, 10}}, LineCap::Round, LineJoin::Round, 4).empty());
    EXPECT_TRUE(
        stroke({PathSegment::CurveTo{1, 1, 30, 30, 40, 5}}, LineCap::Butt, LineJoin::Miter, 4).empty());
    EXPECT_EQ(stroke({PathSegment::CurveTo{1, 1, 30, 30, 40, 5}, PathSegment::LineTo{10, 20},
                      PathSegment::LineTo{30, 20}},
                     LineCap::Butt, LineJoin::Miter, 4),
              stroke(kSegment, LineCap::Butt, LineJoin::Miter, 4));
}

TEST(Stroker, TriangleJoins)
{
    // m l l h: the polyline runs A B C A, so B and C are interior corners and A gets caps.
    const Path triangle{PathSegment::MoveTo{8, 8}, PathSegment::LineTo{40, 8}, PathSegment::LineTo{8, 40},
                        PathSegment::ClosePath{}};
    const PixelSet miter = stroke(triangle, LineCap::Butt, LineJoin::Miter, 4);
    for (const auto& mid : {std::pair{24, 8}, std::pair{24, 24}, std::pair{8, 24}})
        EXPECT_TRUE(miter.count(mid)) << mid.first << "," << mid.second;
    // No spike: nothing beyond the half width around the corners.
    for (const auto& [x, y] : miter)
        EXPECT_TRUE(x >= 6 && y >= 6 && x + y <= 48 + 3) << x << "," << y;

    const Pixmap plain = stroke_translucent(triangle, LineJoin::Miter, 4);
    for (const LineJoin join : {LineJoin::Round, LineJoin::Bevel}) {
        const Pixmap joined = stroke_translucent(triangle, join, 4);
        EXPECT_FALSE(differing(joined, plain, 40, 8, 4).empty()) << int(join);
        EXPECT_FALSE(differing(joined, plain, 8, 40, 4).empty()) << int(join);
        EXPECT_TRUE(differing(joined, plain, 8, 8, 4).empty()) << int(join);
        EXPECT_EQ(differing(joined, plain, 24, 24, 48),
                  united(differing(joined, plain, 40, 8, 4), differing(joined, plain, 8, 40, 4)))
            << int(join);
    }
}

TEST(Stroker, RectangleRoundJoinsAtThreeCorners)
{
    const Path rect{PathSegment::Rect{10, 10, 20, 20}};
    const Pixmap plain = stroke_translucent(rect, LineJoin::Miter, 6);
    const Pixmap round = stroke_translucent(rect, LineJoin::Round, 6);
    EXPECT_FALSE(differing(round, plain, 30, 10, 4).empty());
    EXPECT_FALSE(differing(round, plain, 30, 30, 4).empty());
    EXPECT_FALSE(differing(round, plain, 10, 30, 4).empty());
    EXPECT_TRUE(differing(round, plain, 10, 10, 4).empty());  // where it starts and ends: caps, not a join
}

TEST(Stroker, TranslucentJoinIsDarkerWhereItOverlaps)
{
    Pixmap pixmap = rasterizer::new_white_pixmap(48, 48);
    const Path bent{PathSegment::MoveTo{5, 20}, PathSegment::LineTo{25, 20}, PathSegment::LineTo{25, 40}};
    rasterizer::stroke_path(pixmap, bent, Paint{0, 0, 0, 0.5f}, LineCap::Butt, LineJoin::Round, kDevice, 6, 1, 0);
    const auto red = [&](std::uint32_t x, std::uint32_t y) { return pixmap.pixels[(y * 48 + x) * 4]; };
    EXPECT_LT(red(25, 20), red(12, 20));
    EXPECT_LT(red(12, 20), 255);
}

// Each row of a segment is painted as one span between the first and last pixel the
// distance test passes: for segments at every angle, fractional ends and widths from the
// thinnest to wider than the pixmap, the pixels must be exactly those whose corner lies
// within half the width, with the caps' and joins' discs.
TEST(Stroker, RowSpansPaintExactlyThePixelsWithinReach)
{
    constexpr std::int64_t kSize = 64;
    using Grid = std::vector<bool>;  // kSize × kSize, row-major
    const auto body = [](Grid& grid, DevicePoint p, DevicePoint q, double hw) {
        const double dx = q.x - p.x, dy = q.y - p.y, length2 = dx * dx + dy * dy;
        for (std::int64_t r = 0; r < kSize; ++r)
            for (std::int64_t c = 0; c < kSize; ++c) {
                const double u = std::clamp(((c - p.x) * dx + (r - p.y) * dy) / length2, 0.0, 1.0);
                const double nx = c - (p.x + u * dx), ny = r - (p.y + u * dy);
                if (std::sqrt(nx * nx + ny * ny) <= hw)
                    grid[std::size_t(r * kSize + c)] = true;
            }
    };
    const auto round = [](Grid& grid, DevicePoint v, double hw) {
        for (std::int64_t r = 0; r < kSize; ++r)
            for (std::int64_t c = 0; c < kSize; ++c)
                if ((c + 0.5 - v.x) * (c + 0.5 - v.x) + (r + 0.5 - v.y) * (r + 0.5 - v.y) <= hw * hw)
                    grid[std::size_t(r * kSize + c)] = true;
    };
    const auto stroked = [](const Path& path, LineCap cap, LineJoin join, double w) {
        Pixmap pixmap = rasterizer::new_pixmap(kSize, kSize);
        rasterizer::stroke_path(pixmap, path, kBlack, cap, join, kDevice, w, 1, 0);
        Grid grid(kSize * kSize);
        for (std::size_t i = 0; i < grid.size(); ++i)
            grid[i] = pixmap.pixels[i * 4 + 3] != 0;
        return grid;
    };
    std::mt19937 rng(64);
    std::uniform_real_distribution<double> coordinate(-20, 84);
    const double widths[] = {0.5, 1, 2.5, 4, 7.3, 19, 90, 200};
    for (int i = 0; i < 48; ++i) {
        DevicePoint p{coordinate(rng), coordinate(rng)};
        DevicePoint q{coordinate(rng), coordinate(rng)};
        if (i % 8 == 1)
            q.y = p.y;  // level
        if (i % 8 == 2)
            q.x = p.x;  // upright
        if (i % 8 == 3)
            p = {std::round(p.x), std::round(p.y)}, q = {std::round(q.x), std::round(q.y)};
        const DevicePoint m{(p.x + q.x) / 2 + coordinate(rng) / 4, (p.y + q.y) / 2 - coordinate(rng) / 4};
        const double w = widths[std::size_t(i) % std::size(widths)];
        if (std::hypot(q.x - p.x, q.y - p.y) < 1e-3 || std::hypot(m.x - p.x, m.y - p.y) < 1e-3 ||
            std::hypot(q.x - m.x, q.y - m.y) < 1e-3)
            continue;
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y << " " << q.x << "," << q.y << " w " << w);
        Grid butt(kSize * kSize);
        body(butt, p, q, w / 2);
        EXPECT_EQ(stroked({PathSegment::MoveTo{p.x, p.y}, PathSegment::LineTo{q.x, q.y}}, LineCap::Butt,
                          LineJoin::Miter, w),
                  butt);
        Grid capped = butt;
        round(capped, p, w / 2);
        round(capped, q, w / 2);
        EXPECT_EQ(stroked({PathSegment::MoveTo{p.x, p.y}, PathSegment::LineTo{q.x, q.y}}, LineCap::Round,
                          LineJoin::Miter, w),
                  capped);
        Grid bent(kSize * kSize);
        body(bent, p, m, w / 2);
        body(bent, m, q, w / 2);
        round(bent, m, w / 2);
        EXPECT_EQ(stroked({PathSegment::MoveTo{p.x, p.y}, PathSegment::LineTo{m.x, m.y}, PathSegment::LineTo{q.x, q.y}},
                          LineCap::Butt, LineJoin::Round, w),
                  bent);
    }
}

// Curve pieces beyond the pixmap by more than the line's reach are not split; what lands on
// the pixmap must be what the curve flattened in full lands, caps and joins included.
TEST(Stroker, FarCurvesStrokeAsTheirFullFlattening)
{
    const DevicePoint start{6, 40};
    const std::array<DevicePoint, 3> controls[] = {
        {{{4e4, -4e4}, {-4e4, -4e4}, {40, 30}}},
        {{{-3e5, 20}, {3e5, 25}, {42, 8}}},
        {{{60, -9e3}, {70, 9e3}, {30, 44}}},
    };
    for (const LineCap cap : {LineCap::Butt, LineCap::ProjectingSquare, LineCap::Round}) {
        for (const LineJoin join : {LineJoin::Miter, LineJoin::Round, LineJoin::Bevel}) {
            Path curves{PathSegment::MoveTo{start.x, start.y}};
            Path lines{PathSegment::MoveTo{start.x, start.y}};
            DevicePoint from = start;
            for (const auto& c : controls) {
                curves.push_back(PathSegment::CurveTo{c[0].x, c[0].y, c[1].x, c[1].y, c[2].x, c[2].y});
                Ring points;
                rasterizer::flatten_cubic(rasterizer::kFlattenDepth, from, c[0], c[1], c[2], points);
                for (const DevicePoint& p : points)
                    lines.push_back(PathSegment::LineTo{p.x, p.y});
                from = c[2];
            }
            SCOPED_TRACE(testing::Message() << int(cap) << " " << int(join));
            Pixmap byCurve = stroke_translucent(curves, join, 5);
            Pixmap byLines = stroke_translucent(lines, join, 5);
            EXPECT_EQ(byCurve.pixels, byLines.pixels);
            EXPECT_EQ(stroke(curves, cap, join, 9), stroke(lines, cap, join, 9));
        }
    }
}

TEST(Stroker, FarSegmentFinishesAtOnce)
{
    Pixmap pixmap = rasterizer::new_pixmap(64, 64);
    const auto start = std::chrono::steady_clock::now();
    rasterizer::stroke_path(pixmap, {PathSegment::MoveTo{-1e9, -1e9}, PathSegment::LineTo{1e9, 1e9}}, kBlack,
                            LineCap::Round, LineJoin::Round, kDevice, 64, 1, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(painted(pixmap).count({32, 32}));
}

TEST(TileOrigins, LatticeRule)
{
    using O = rasterizer::TileOrigin;
    const Matrix identity{1, 0, 0, 1, 0, 0};
    // Tiles that only touch the box (i = -1 and i = 2) are not kept.
    const std::vector<O> four{{0, 0}, {10, 0}, {0, 10}, {10, 10}};
    EXPECT_EQ(rasterizer::tile_origins({0, 0, 10, 10}, {0, 0, 20, 20}, identity, 10, 10), four);
    // A singular matrix leaves the box as it is.
    EXPECT_EQ(rasterizer::tile_origins({0, 0, 10, 10}, {0, 0, 20, 20}, Matrix{0, 0, 0, 0, 5, 5}, 10, 10), four);
    // The inverse of M maps the box into pattern space.
    EXPECT_EQ(rasterizer::tile_origins({0, 0, 10, 10}, {0, 0, 40, 40}, Matrix{2, 0, 0, 2, 0, 0}, 10, 10), four);
    EXPECT_TRUE(rasterizer::tile_origins({0, 0, 10, 10}, {0, 0, 20, 20}, identity, 0, 10).empty());
    EXPECT_TRUE(rasterizer::tile_origins({0, 0, 10, 10}, {0, 0, 20, 20}, identity, 10, 1e-10).empty());

    // 200 tiles a row: the cap keeps the first 50 rows, in row order.
    const std::vector<O> capped = rasterizer::tile_origins({0, 0, 1, 1}, {0, 0, 200, 200}, identity, 1, 1);
    ASSERT_EQ(capped.size(), rasterizer::kMaxTiles);
    EXPECT_EQ(capped.front(), (O{0, 0}));
    EXPECT_EQ(capped[200], (O{0, 1}));
    EXPECT_EQ(capped.back(), (O{199, 49}));
}

namespace {

DisplayList interpret(double w, double h, std::string_view content)
{
    Interpreter interpreter(w, h);
    return interpreter.run(ByteView(reinterpret_cast<const std::uint8_t*>(content.data()), content.size())).clone();
}

DisplayItem::TilingPattern pattern(std::array<double, 4> bbox, double step, std::string_view cell)
{
    DisplayItem::TilingPattern p;
    p.cell = interpret(bbox[2], bbox[3], cell);
    p.bbox = bbox;
    p.x_step = step;
    p.y_step = step;
    return p;
}

}  // namespace

TEST(TilingPattern, TileSizeLimitsAndColour)
{
    const FontCache glyphs;
    {
        // 5000 × 300 pixels: the tile is cut to 4096 columns, the cell drawn at th / bh.
        Pixmap pixmap = rasterizer::new_pixmap(5000, 300);
        const auto p = pattern({0, 0, 5000, 300}, 10000, "0 0 5000 300 re f");
        rasterizer::fill_tiling_pattern(pixmap, p, glyphs, 300, 1, {0, 0, 5000, 300});
        EXPECT_EQ(painted(pixmap), block(0, 4095, 0, 299));
    }
    {
        // A tile that rounds to 0 pixels, and a step of 0, paint nothing.
        Pixmap pixmap = rasterizer::new_pixmap(40, 40);
        auto tiny = pattern({0, 0, 10, 10}, 10, "0 0 10 10 re f");
        tiny.pattern_matrix = {0.04, 0, 0, 0.04, 0, 0};
        rasterizer::fill_tiling_pattern(pixmap, tiny, glyphs, 40, 1, {0, 0, 40, 40});
        auto flat = pattern({0, 0, 10, 10}, 10, "0 0 10 10 re f");
        flat.x_step = 0;
        rasterizer::fill_tiling_pattern(pixmap, flat, glyphs, 40, 1, {0, 0, 40, 40});
        EXPECT_TRUE(painted(pixmap).empty());
    }
    {
        // An uncoloured pattern: the cell drawn in black takes the colour, keeping its alpha.
        Pixmap pixmap = rasterizer::new_white_pixmap(20, 20);
        auto p = pattern({0, 0, 10, 10}, 10, "0 0 5 10 re f");
        p.color = Paint{1, 0, 0, 1};
        p.paint_type = 2;
        rasterizer::fill_tiling_pattern(pixmap, p, glyphs, 20, 1, {0, 0, 20, 20});
        const auto at = [&](std::uint32_t x, std::uint32_t y) {
            const std::uint8_t* px = pixmap.pixels.data() + (y * 20 + x) * 4;
            return std::array<int, 4>{px[0], px[1], px[2], px[3]};
        };
        EXPECT_EQ(at(2, 5), (std::array<int, 4>{255, 0, 0, 255}));
        EXPECT_EQ(at(12, 15), (std::array<int, 4>{255, 0, 0, 255}));
        EXPECT_EQ(at(7, 5), (std::array<int, 4>{255, 255, 255, 255}));
    }
}

TEST(TilingPattern, PaintsOnlyInsideItsPathAndTheClip)
{
    const FontCache glyphs;
    auto p = pattern({0, 0, 10, 10}, 10, "0 0 10 10 re f");
    p.segments = {PathSegment::Rect{5, 5, 20, 10}};  // device columns 5-24, rows 25-34
    Pixmap pixmap = rasterizer::new_pixmap(40, 40);
    rasterizer::fill_tiling_pattern(pixmap, p, glyphs, 40, 1, {0, 0, 40, 40});
    EXPECT_EQ(painted(pixmap), block(5, 24, 25, 34));

    // Even-odd leaves the inner square out; the clip cuts the right part off.
    p.segments.push_back(PathSegment::Rect{10, 7, 4, 4});
    p.even_odd = 1;
    Pixmap clipped = rasterizer::new_pixmap(40, 40);
    rasterizer::intersect_clip(clipped, {PathSegment::Rect{0, 0, 20, 40}}, {1, 0, 0, 1, 0, 0}, false, 1, 40);
    rasterizer::fill_tiling_pattern(clipped, p, glyphs, 40, 1, {0, 0, 40, 40});
    PixelSet expected = block(5, 19, 25, 34);
    for (const auto& hole : block(10, 13, 29, 32))
        expected.erase(hole);
    EXPECT_EQ(painted(clipped), expected);
}

TEST(TilingPattern, CellOriginSitsOnTheLattice)
{
    // Cell: its lower-left unit square. Pattern matrix offset (3, 2), steps 10: the
    // squares' lower-left corners land on page (3 + 10i, 2 + 10j).
    const FontCache glyphs;
    Pixmap pixmap = rasterizer::new_pixmap(30, 30);
    auto p = pattern({0, 0, 10, 10}, 10, "0 0 1 1 re f");
    p.pattern_matrix = {1, 0, 0, 1, 3, 2};
    rasterizer::fill_tiling_pattern(pixmap, p, glyphs, 30, 1, {0, 0, 30, 30});
    Pixmap expected = rasterizer::new_pixmap(30, 30);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            rasterizer::fill_path(expected, {PathSegment::Rect{3.0 + 10 * i, 2.0 + 10 * j, 1, 1}}, {1, 0, 0, 1, 0, 0},
                                  kBlack, 1, 30);
    EXPECT_EQ(pixmap.pixels, expected.pixels);
    EXPECT_FALSE(painted(pixmap).empty());
}

TEST(TileOrigins, HostileLatticesFinishAtOnce)
{
    const Matrix identity{1, 0, 0, 1, 0, 0};
    // A flipped bbox keeps nothing; tiny steps keep the cap.
    EXPECT_TRUE(rasterizer::tile_origins({1e6, 1e6, -1e6, -1e6}, {0, 0, 1e6, 1e6}, identity, 1e-3, 1e-3).empty());
    EXPECT_EQ(rasterizer::tile_origins({0, 0, 1, 1}, {0, 0, 1e6, 1e6}, identity, 1e-8, 1e-8).size(),
              rasterizer::kMaxTiles);
    // Geometry that is not finite places nothing. The last row once walked two billion row
    // indices, each failing its test against the NaN box.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    const struct {
        std::array<double, 4> bbox;
        rasterizer::PageBox box;
        Matrix m;
        double xStep, yStep;
    } refused[] = {
        {{0, 0, 1, 1}, {-inf, -inf, inf, inf}, identity, 1, 1},
        {{0, 0, 1, 1}, {0, 0, nan, 1}, identity, 1, 1},
        {{0, 0, 1, 1}, {0, 0, 1, 1}, {1, 0, 0, 1, inf, 0}, 1, 1},
        {{0, 0, 1, 1}, {0, 0, 1, 1}, identity, nan, 1},
        {{0, 0, 1, 1}, {-1e308, -1e308, 1e308, 1e308}, {1e-6, 0, 0, 1e-6, 0, 0}, 1, 1},  // maps past every double
        {{0.9921875, -1342177280.0317993, 0.05859375, 0.00390625},
         {0.99609375, nan, 18.0859375, 0.03125},
         {1, -107.04296875, nan, 8, 0.01953125, 64.0078125},
         0.0703125,
         0.0546875},
    };
    for (const auto& c : refused)
        EXPECT_TRUE(rasterizer::tile_origins(c.bbox, c.box, c.m, c.xStep, c.yStep).empty());
}

TEST(TilingPattern, NestingDepthIsBounded)
{
    // Each cell holds the next pattern; the innermost cell paints. Past the depth bound the
    // nested item paints nothing, and the whole render finishes.
    const FontCache glyphs;
    const auto nest = [&](int levels) {
        auto p = pattern({0, 0, 10, 10}, 10, "0 0 10 10 re f");
        for (int k = 1; k < levels; ++k) {
            DisplayItem::TilingPattern outer = pattern({0, 0, 10, 10}, 10, "");
            outer.cell.items.push_back(p);
            p = std::move(outer);
        }
        Pixmap pixmap = rasterizer::new_pixmap(10, 10);
        rasterizer::fill_tiling_pattern(pixmap, p, glyphs, 10, 1, {0, 0, 10, 10});
        return painted(pixmap).size();
    };
    EXPECT_EQ(nest(rasterizer::kMaxExecuteDepth), 100u);
    EXPECT_EQ(nest(rasterizer::kMaxExecuteDepth + 1), 0u);
}
