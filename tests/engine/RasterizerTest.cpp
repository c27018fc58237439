/*
 * Checks the rasterizer's rules for which pixels a shape, clip or shading touches, and with which
 * bytes, by drawing on small pixmaps. painted() and inside() turn a result into a set of pixels,
 * which is compared with a set built from block() and set difference. kDevice makes path
 * coordinates equal pixel coordinates, so expected sets can be worked out by hand. Other tests
 * draw the same thing by two routes and require equal results. KeepOnFailure saves a failed test's
 * pixmap through png_writer, whose encoding the last test checks.
 */
#include "PngWriter.h"
#include "rasterizer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

using namespace quarnel;

namespace {

// With this matrix, scale 1 and band top 0, user space is device space: x right, y down.
const Matrix kDevice{1, 0, 0, -1, 0, 0};
// Opaque, so that any pixel it reaches counts in painted().
const Paint kRed{1, 0, 0, 1};
const Paint kBlue{0, 0, 1, 1};

using Pixel = std::array<std::uint8_t, 4>;

// at() throws for a position past the buffer. An x beyond the width is not caught by itself: x
// equal to width reads the first pixel of the next row.
Pixel pixel(const Pixmap& pixmap, std::uint32_t x, std::uint32_t y)
{
    const std::size_t at = (std::size_t{y} * pixmap.width + x) * 4;
    return {pixmap.pixels.at(at), pixmap.pixels.at(at + 1), pixmap.pixels.at(at + 2), pixmap.pixels.at(at + 3)};
}

using PixelSet = std::set<std::pair<std::uint32_t, std::uint32_t>>;  // (x, y)

// The pixels whose alpha is not 0.
PixelSet painted(const Pixmap& pixmap)
{
    // Meaningful on a pixmap that starts transparent; on a white one every pixel would count,
    // painted or not.
    PixelSet set;
    for (std::uint32_t y = 0; y < pixmap.height; ++y)
        for (std::uint32_t x = 0; x < pixmap.width; ++x)
            if (pixel(pixmap, x, y)[3] != 0)
                set.insert({x, y});
    return set;
}

// Asks the mask about one pixel at a time, so a clip held as bounds alone and a clip held as bytes
// give sets that can be compared directly.
PixelSet inside(const ClipMask& mask)
{
    PixelSet set;
    for (std::uint32_t y = 0; y < mask.height; ++y)
        for (std::uint32_t x = 0; x < mask.width; ++x)
            if (mask.inside(x, y))
                set.insert({x, y});
    return set;
}

// A clip of the pixmap's size whose coverage holds the given bytes, one a pixel.
ClipMask mask_of(std::uint32_t width, std::uint32_t height, Bytes bytes)
{
    ClipMask mask = rasterizer::full_mask(width, height);
    // The box spans the whole mask, so byte y * width + x belongs to pixel (x, y), and a 0 there
    // puts the pixel outside.
    mask.coverage = std::make_shared<const ClipCoverage>(PixelRect{0, 0, width, height}, std::move(bytes));
    return mask;
}

// Columns x0..x1 of rows y0..y1, all included; empty when x1 < x0.
PixelSet block(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1)
{
    PixelSet set;
    for (std::uint32_t y = y0; y <= y1; ++y)
        for (std::uint32_t x = x0; x <= x1 && x1 >= x0; ++x)
            set.insert({x, y});
    return set;
}

// The left set is taken by value and serves as the result. Pixels of b that a lacks are ignored,
// so a hole may reach past the shape.
PixelSet operator-(PixelSet a, const PixelSet& b)
{
    for (const auto& p : b)
        a.erase(p);
    return a;
}

// Leaves the pixmap as a PNG beside the test's output when the test has failed, for a
// person to look at.
class KeepOnFailure
{
public:
    KeepOnFailure(const Pixmap& pixmap, std::string name) : m_pixmap(pixmap), m_name(std::move(name)) {}
    ~KeepOnFailure()
    {
        // HasFailure covers the whole running test, not the current case: once one case of a loop
        // has failed, the pixmaps of the cases after it are written too.
        if (!::testing::Test::HasFailure())
            return;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite, test and case name together make the file name. Spaces and slashes become dashes,
        // since a slash would otherwise name a further directory.
        std::string name = std::string(info->test_suite_name()) + "." + info->name() + "-" + m_name;
        std::replace_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == '/'; }, '-');
        const std::string path = "raster-failures/" + name + ".png";
        if (png_writer::write_rgba(path, m_pixmap.pixels, m_pixmap.width, m_pixmap.height))
            std::printf("pixmap kept in %s\n", path.c_str());
    }

private:
    // A reference, so the file shows the pixmap as it stands at the end of the scope. The pixmap
    // must be declared before this object, so that it is destroyed after it.
    const Pixmap& m_pixmap;
    std::string m_name;
};

// Both forms start at (x0, y0) and visit the same corners; the direction alone differs. Clockwise
// is meant as seen with y running down: right along y0, down x1, then back along y1.
Path square(double x0, double y0, double x1, double y1, bool clockwise)
{
    if (clockwise)
        return {PathSegment::MoveTo{x0, y0}, PathSegment::LineTo{x1, y0}, PathSegment::LineTo{x1, y1},
                PathSegment::LineTo{x0, y1}, PathSegment::ClosePath{}};
    return {PathSegment::MoveTo{x0, y0}, PathSegment::LineTo{x0, y1}, PathSegment::LineTo{x1, y1},
            PathSegment::LineTo{x1, y0}, PathSegment::ClosePath{}};
}

// The parts stay separate subpaths as long as b begins with a MoveTo or a Rect, as the squares
// here do.
Path joined(Path a, const Path& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(Rasterizer, NewPixmapsAndMasks)
{
    const Pixmap clear = rasterizer::new_pixmap(3, 2);
    // 3 × 2 pixels of 4 bytes, all 0: transparent black.
    EXPECT_EQ(clear.pixels, Bytes(24, 0));
    EXPECT_FALSE(clear.clip_mask);
    EXPECT_EQ(clear.blend_mode, BlendMode::Normal);
    EXPECT_EQ(rasterizer::new_white_pixmap(2, 2).pixels, Bytes(16, 255));
    const ClipMask mask = rasterizer::full_mask(4, 3);
    // All 4 × 3 pixels are inside although the mask holds no coverage; without bytes the bounds
    // alone decide.
    EXPECT_EQ(inside(mask).size(), 12u);
    EXPECT_FALSE(mask.coverage);
    // A pixmap without pixels paints nothing.
    Pixmap empty = rasterizer::new_pixmap(0, 5);
    rasterizer::fill_polygon(empty, {{0, 0}, {5, 0}, {5, 5}}, kRed);
    rasterizer::blend_pixel(empty, 0, 0, kRed);
    rasterizer::paint_shading(empty, Shading::Axial{{0}, {1}, 0, 0, 10, 0, 1, 1}, kDevice, 1, 0);
    EXPECT_TRUE(empty.pixels.empty());
}

TEST(Rasterizer, DeviceTransform)
{
    // Page y runs up from the bottom, device y down from the band top; the scale applies last.
    const Matrix m{2, 0, 0, 3, 10, 20};
    // The matrix gives x = 2 × 1 + 10 = 12 and y = 3 × 1 + 20 = 23. From band top 100 that is 77
    // down, and scale 2 makes it (24, 154).
    EXPECT_EQ(rasterizer::to_device(m, 1, 1, 2, 100), (DevicePoint{24, 154}));
    const auto rings = rasterizer::path_to_polygons({PathSegment::Rect{0, 0, 1, 1}}, m, 1, 30);
    ASSERT_EQ(rings.size(), 1u);
    // The unit square reaches from (10, 20) to (12, 23) on the page, so with band top 30 its rows
    // run from 10 up to 7. The ring has four points and does not repeat the first.
    EXPECT_EQ(rings[0], (Ring{{10, 10}, {12, 10}, {12, 7}, {10, 7}}));
}

// The fill rule in numbers: a row is painted when its centre lies in [ymin, ymax), a column when
// its left edge lies in the closed span. From 10.2 to 15.2 the left edges 11 to 15 qualify; from
// 10.6 to 10.9 none does; a span of no width at 10.0 still holds the edge 10. With y from 4.5 to
// 7.5, row 4's centre is in and row 7's is out.
TEST(Rasterizer, FillPolygonDeviceCases)
{
    const struct {
        const char* name;
        Ring ring;
        PixelSet expected;
    } cases[] = {
        {"corners at 10.2 and 15.2", {{10.2, 2}, {15.2, 2}, {15.2, 5}, {10.2, 5}}, block(11, 15, 2, 4)},
        {"10.6 to 10.9", {{10.6, 2}, {10.9, 2}, {10.9, 5}, {10.6, 5}}, {}},
        {"zero width at 10.0", {{10, 2}, {10, 2}, {10, 5}, {10, 5}}, block(10, 10, 2, 4)},
        {"ymin 4.5 and ymax 7.5", {{1, 4.5}, {3, 4.5}, {3, 7.5}, {1, 7.5}}, block(1, 3, 4, 6)},
        {"triangle", {{0, 0}, {8, 0}, {0, 8}}, [] {
             // The slanted side crosses row y's centre line at x = 8 - (y + 0.5). Row 0 ends at
             // 7.5 and gets columns 0 to 7, row 7 ends at 0.5 and gets column 0 alone.
             PixelSet set;
             for (std::uint32_t y = 0; y < 8; ++y)
                 for (std::uint32_t x = 0; double(x) <= 8 - (y + 0.5); ++x)
                     set.insert({x, y});
             return set;
         }()},
        {"reaching beyond the pixmap", {{-1e12, -1e12}, {1e12, -1e12}, {1e12, 1e12}, {-1e12, 1e12}},
         block(0, 39, 0, 9)},
        // Eleven teeth give 22 crossings a row, past the insertion-sort length.
        {"comb", [] {
             // Starts at the lower left corner of the comb's back, which runs along the bottom
             // from y 8 to 9. Each tooth goes up to y 1, one unit across and down to y 8 again.
             Ring comb{{0.5, 9}};
             for (int i = 0; i <= 10; ++i) {
                 comb.insert(comb.end(), {{3 * i + 0.5, 1}, {3 * i + 1.5, 1}, {3 * i + 1.5, 8}});
                 // The step along y 8 leads to the next tooth. The last tooth has none after it,
                 // so its side runs on down to the corner at (31.5, 9).
                 if (i < 10)
                     comb.push_back({3 * i + 3.5, 8});
             }
             comb.push_back({31.5, 9});
             return comb;
         }(),
         [] {
             // Row 8 crosses the back alone, from 0.5 to 31.5, hence columns 1 to 31. In rows 1 to
             // 7 tooth i spans 3i + 0.5 to 3i + 1.5, which holds the one left edge 3i + 1.
             PixelSet set = block(1, 31, 8, 8);
             for (std::uint32_t i = 0; i <= 10; ++i)
                 set.merge(block(3 * i + 1, 3 * i + 1, 1, 7));
             return set;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pixmap pixmap = rasterizer::new_pixmap(40, 10);
        KeepOnFailure keep(pixmap, c.name);
        rasterizer::fill_polygon(pixmap, c.ring, kRed);
        EXPECT_EQ(painted(pixmap), c.expected);
    }
}

TEST(Rasterizer, SubpathsAreFilledTogetherUnderTheRule)
{
    // Half transparent, so that a pixel composited twice would end with a higher alpha than one
    // composited once. An opaque paint would hide the difference.
    const Paint halfRed{1, 0, 0, 0.5f};
    // What one compositing of the paint leaves on a transparent pixel.
    Pixmap once = rasterizer::new_pixmap(1, 1);
    rasterizer::blend_pixel(once, 0, 0, halfRed);

    // A frame of two squares: nonzero winding fills the inner square when both run the
    // same way and leaves it out when they run against each other; even-odd always leaves
    // it out. Every pixel inside is composited once, overlap or not.
    const struct {
        const char* name;
        bool innerClockwise;
        bool evenOdd;
        bool hole;
    } cases[] = {
        {"nonzero, same direction", true, false, false},
        {"nonzero, opposite direction", false, false, true},
        {"even-odd, same direction", true, true, true},
        {"even-odd, opposite direction", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The outer square keeps its direction in every case; the inner one's direction and the
        // rule decide whether there is a hole.
        const Path frame = joined(square(2, 2, 18, 18, true), square(6, 6, 14, 14, c.innerClockwise));
        Pixmap pixmap = rasterizer::new_pixmap(20, 20);
        KeepOnFailure keep(pixmap, "frame");
        rasterizer::fill_path(pixmap, frame, kDevice, halfRed, 1, 0, c.evenOdd);
        // Columns whose left edge lies within a span: 2 to 18 and rows 2 to 17 outside;
        // the hole's edges at 6 and 14 bound the spans either side of it.
        EXPECT_EQ(painted(pixmap), c.hole ? block(2, 18, 2, 17) - block(7, 13, 6, 13) : block(2, 18, 2, 17));
        // (3, 3) lies in the outer square alone. (10, 10) lies in both, where filling the two
        // subpaths one after the other would composite the paint twice.
        EXPECT_EQ(pixel(pixmap, 3, 3), pixel(once, 0, 0));
        if (!c.hole)
            EXPECT_EQ(pixel(pixmap, 10, 10), pixel(once, 0, 0));
    }

    // Curves, a Rect segment, and an unclosed subpath closed by the fill.
    Pixmap pixmap = rasterizer::new_pixmap(20, 20);
    rasterizer::fill_path(pixmap,
                          {PathSegment::Rect{1, 1, 3, 3}, PathSegment::MoveTo{10, 2},
                           PathSegment::CurveTo{18, 2, 18, 2, 18, 10}, PathSegment::LineTo{10, 10}},
                          kDevice, kRed, 1, 0);
    // The Rect paints columns 1 to 4 of rows 1 to 3. The box around the curved shape is taken out
    // first, so this also shows that no line joins the two subpaths.
    EXPECT_EQ(painted(pixmap) - block(10, 18, 2, 9), block(1, 4, 1, 3));
    // The last segment ends at (10, 10) and the fill adds the side back to (10, 2). At row 2's
    // centre, y 2.5, the curve is at x of about 16.2, which leaves column 17 outside.
    EXPECT_TRUE(painted(pixmap).count({11, 9}));
    EXPECT_FALSE(painted(pixmap).count({17, 2}));  // outside the curve

    // Paths that enclose no area or have no start: a lone line, the same line closed, a curve with
    // no current point before it, and a MoveTo with nothing after it. None may leave a pixel, not
    // even along the line.
    const Path lines[] = {
        {PathSegment::MoveTo{2, 2}, PathSegment::LineTo{15, 9}},
        {PathSegment::MoveTo{2, 2}, PathSegment::LineTo{15, 9}, PathSegment::ClosePath{}},
        {PathSegment::CurveTo{0, 0, 20, 20, 20, 0}, PathSegment::LineTo{0, 20}},
        {PathSegment::MoveTo{2, 2}},
    };
    for (const Path& path : lines) {
        Pixmap nothing = rasterizer::new_pixmap(20, 20);
        rasterizer::fill_path(nothing, path, kDevice, kRed, 1, 0);
        EXPECT_TRUE(painted(nothing).empty()) << path.size() << " segments";
    }
}

TEST(Rasterizer, ClipRules)
{
    const Path sameDirection = joined(square(2, 2, 18, 18, true), square(6, 6, 14, 14, true));
    const Path opposite = joined(square(2, 2, 18, 18, true), square(6, 6, 14, 14, false));
    // A clip ends one column earlier than a fill of the same square: the right side at 18 leaves
    // out column 18, which a fill paints because its left edge touches the span.
    const PixelSet outer = block(2, 17, 2, 17);
    const PixelSet frame = outer - block(6, 13, 6, 13);
    // A single segment crosses the centre lines of rows 1 to 5 at x 2.64, 3.32, 4.0, 4.68
    // and 5.36: even-odd keeps the pixel holding each crossing, except at the whole 4.0,
    // where the span is empty.
    const Path segment{PathSegment::MoveTo{2.3, 1}, PathSegment::LineTo{5.7, 6}};
    const PixelSet segmentPixels{{2, 1}, {3, 2}, {4, 4}, {5, 5}};
    // Bar i reaches from x 3i + 0.5 to 3i + 1.5 in rows 1 and 2. Both sides fall on pixel centres,
    // where the two rules differ.
    Path bars;
    for (int i = 0; i <= 10; ++i)
        bars.push_back(PathSegment::Rect{3 * i + 0.5, 1, 1, 2});
    // For bar 0, from 0.5 to 1.5, even-odd marks columns 0 and 1, since the span touches both.
    // Nonzero marks column 0, whose centre 0.5 is on the included left side; column 1's centre 1.5
    // is on the right side, which is excluded.
    const auto barPixels = [](bool evenOdd) {
        PixelSet set;
        for (std::uint32_t i = 0; i <= 10; ++i)
            set.merge(block(3 * i, evenOdd ? 3 * i + 1 : 3 * i, 1, 2));
        return set;
    };

    const struct {
        const char* name;
        Path path;
        bool evenOdd;
        PixelSet expected;
    } cases[] = {
        {"nested squares, even-odd", sameDirection, true, frame},
        {"nested squares, even-odd, opposite", opposite, true, frame},
        {"nested squares, nonzero, same direction", sameDirection, false, outer},
        {"nested squares, nonzero, opposite", opposite, false, frame},
        // Column 7's centre, 7.5, lies before 7.6: both rules mark 3 to 7.
        {"span 3.2 to 7.6, even-odd", {PathSegment::Rect{3.2, 1, 4.4, 2}}, true, block(3, 7, 1, 2)},
        {"span 3.2 to 7.6, nonzero", {PathSegment::Rect{3.2, 1, 4.4, 2}}, false, block(3, 7, 1, 2)},
        {"single segment, even-odd", segment, true, segmentPixels},
        {"single segment, nonzero", segment, false, {}},
        {"beyond the mask", {PathSegment::Rect{-1e15, -1e15, 2e15, 2e15}}, false, block(0, 39, 0, 19)},
        // 22 crossings a row: even-odd keeps both pixels each bar touches, nonzero the
        // one whose centre lies inside.
        {"eleven bars, even-odd", bars, true, barPixels(true)},
        {"eleven bars, nonzero", bars, false, barPixels(false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A full mask for each case, because rasterize_clip narrows the mask it is given and would
        // carry one case's result into the next.
        ClipMask mask = rasterizer::full_mask(40, 20);
        rasterizer::rasterize_clip(mask, c.path, kDevice, c.evenOdd, 1, 0);
        EXPECT_EQ(inside(mask), c.expected);
    }
}

// A clip that is one axis-aligned rectangle narrows the clip's bounds and keeps no bytes;
// it must leave inside exactly what the row scan of the same outline leaves. The scan is
// reached with an extra point on the first side, which makes the outline no rectangle.
TEST(Rasterizer, RectangleClipsMarkWhatTheRowScanMarks)
{
    // The extra point is the middle of the first side, so it changes the number of points and not
    // the shape.
    const auto outline = [](double x0, double y0, double x1, double y1, bool split) {
        Path path{PathSegment::MoveTo{x0, y0}};
        if (split)
            path.push_back(PathSegment::LineTo{(x0 + x1) / 2, y0});
        path.insert(path.end(), {PathSegment::LineTo{x1, y0}, PathSegment::LineTo{x1, y1},
                                 PathSegment::LineTo{x0, y1}, PathSegment::ClosePath{}});
        return path;
    };
    // Sides on pixel centres and just off them, a box larger than the mask, no width at a whole
    // and at a broken x, no height, corners given in reverse, exactly the mask, and a box over the
    // mask's last corner.
    const std::array<double, 4> boxes[] = {
        {3.2, 1.5, 17.6, 9.5}, {3.5, 1.49, 17.5, 9.51}, {-5, -5, 50, 50}, {10, 2, 10, 8},
        {10.3, 2, 10.3, 8},    {4, 6, 12, 6},           {18, 9.7, 2.1, 0.2}, {0, 0, 40, 20},
        {39.6, 19.6, 40.4, 20.4},
    };
    for (const auto& [x0, y0, x1, y1] : boxes) {
        for (const bool evenOdd : {false, true}) {
            SCOPED_TRACE(testing::Message() << x0 << " " << y0 << " " << x1 << " " << y1 << " " << evenOdd);
            ClipMask scanned = rasterizer::full_mask(40, 20);
            rasterizer::rasterize_clip(scanned, outline(x0, y0, x1, y1, true), kDevice, evenOdd, 1, 0);
            // Three ways to write the same rectangle: a closed outline, a Rect segment, and an
            // unclosed outline running the other way round. For the reversed box the Rect gets a
            // negative width and height.
            const Path forms[] = {
                outline(x0, y0, x1, y1, false),
                {PathSegment::Rect{x0, y0, x1 - x0, y1 - y0}},
                {PathSegment::MoveTo{x0, y0}, PathSegment::LineTo{x0, y1}, PathSegment::LineTo{x1, y1},
                 PathSegment::LineTo{x1, y0}},
            };
            for (const Path& form : forms) {
                ClipMask rect = rasterizer::full_mask(40, 20);
                rasterizer::rasterize_clip(rect, form, kDevice, evenOdd, 1, 0);
                EXPECT_EQ(inside(rect), inside(scanned));
                // Without this the test could pass by scanning rows; absent coverage shows that
                // the clip was kept as bounds.
                EXPECT_FALSE(rect.coverage);
            }
            // Turned a quarter: still a rectangle on the pixmap.
            ClipMask turned = rasterizer::full_mask(40, 20);
            // This matrix sends (x, y) to device (y, x), so the box is given with its axes
            // exchanged. The first box becomes Rect{1.5, 3.2, 8, 14.4} and lands on x 3.2 to 17.6
            // and y 1.5 to 9.5 again.
            rasterizer::rasterize_clip(turned, {PathSegment::Rect{y0, x0, y1 - y0, x1 - x0}}, {0, -1, 1, 0, 0, 0},
                                       evenOdd, 1, 0);
            EXPECT_EQ(inside(turned), inside(scanned));
            EXPECT_FALSE(turned.coverage);
        }
    }

    // Over a clip that is no rectangle, a rectangle narrows the bounds and shares the bytes.
    ClipMask mask = rasterizer::full_mask(40, 20);
    // The slanted side from (0, 0) to (40, 20) cannot be held as bounds, so this clip must have
    // bytes.
    rasterizer::rasterize_clip(mask, {PathSegment::MoveTo{0, 0}, PathSegment::LineTo{40, 20}, PathSegment::LineTo{0, 20}},
                               kDevice, false, 1, 0);
    ASSERT_TRUE(mask.coverage);
    // Copied before the next clip narrows the mask. The copy keeps the old bounds and points to
    // the same coverage.
    const ClipMask triangle = mask;
    rasterizer::rasterize_clip(mask, {PathSegment::Rect{10, 5, 20, 10}}, kDevice, false, 1, 0);
    // Compares the pointers, so even an equal copy of the bytes would fail.
    EXPECT_EQ(mask.coverage, triangle.coverage);
    // Built by hand from the triangle: of its pixels, those in columns 10 to 29 and rows 5 to 14,
    // which Rect{10, 5, 20, 10} covers.
    PixelSet expected;
    for (const auto& p : inside(triangle))
        if (p.first >= 10 && p.first < 30 && p.second >= 5 && p.second < 15)
            expected.insert(p);
    EXPECT_EQ(inside(mask), expected);
}

// Curve pieces far beyond the pixmap are not split: what lands on the pixmap must be what
// the curve flattened in full lands.
TEST(Rasterizer, FarCurvesFillAndClipAsTheirFullFlattening)
{
    // The end points lie on or near the pixmap while the control points lie far off, so the curve
    // leaves and comes back. The third path has one curve following another, and its second starts
    // where the first ended.
    const Path curves[] = {
        {PathSegment::MoveTo{10, 10}, PathSegment::CurveTo{1e5, -1e5, -1e5, -1e5, 30, 18}, PathSegment::ClosePath{}},
        {PathSegment::MoveTo{-50, 5}, PathSegment::CurveTo{3e4, 40, -3e4, -20, 45, 15}, PathSegment::LineTo{20, 19},
         PathSegment::ClosePath{}},
        {PathSegment::MoveTo{5, 2}, PathSegment::CurveTo{-2e6, 9, 2e6, 12, 38, 17}, PathSegment::CurveTo{900, -900, 0, 0, 5, 2}},
    };
    for (std::size_t i = 0; i < std::size(curves); ++i) {
        SCOPED_TRACE(i);
        // The same path with its curves replaced by line segments; other segments are copied as
        // they are.
        Path flattened;
        for (const PathSegment& segment : curves[i]) {
            const auto* c = std::get_if<PathSegment::CurveTo>(&segment.value());
            if (!c) {
                flattened.push_back(segment);
                continue;
            }
            Ring points;
            // A curve starts at the end point of the segment before it, read here from what has
            // been built so far. Each curve in the table follows a MoveTo or another curve, so
            // back() exists and has coordinates.
            const DevicePoint from = std::visit(
                [](const auto& s) -> DevicePoint {
                    if constexpr (requires { s.x3; })
                        return {s.x3, s.y3};
                    else if constexpr (requires { s.x; s.y; })
                        return {s.x, s.y};
                    else
                        return {};
                },
                flattened.back().value());
            // Flattened in path coordinates. Under kDevice with scale 1 and band top 0 they equal
            // device coordinates, so the splitting works on the same numbers as on the pixmap.
            rasterizer::flatten_cubic(rasterizer::kFlattenDepth, from, {c->x1, c->y1}, {c->x2, c->y2}, {c->x3, c->y3},
                                      points);
            // flatten_cubic leaves out the start point and ends on the curve's end point, so the
            // points can follow as LineTo segments without a repeat.
            for (const DevicePoint& p : points)
                flattened.push_back(PathSegment::LineTo{p.x, p.y});
        }
        Pixmap byCurve = rasterizer::new_pixmap(40, 20), byLines = rasterizer::new_pixmap(40, 20);
        rasterizer::fill_path(byCurve, curves[i], kDevice, kRed, 1, 0);
        rasterizer::fill_path(byLines, flattened, kDevice, kRed, 1, 0);
        EXPECT_EQ(painted(byCurve), painted(byLines));
        // Both rules are compared, as they mark the pixels at a span's ends differently.
        for (const bool evenOdd : {false, true}) {
            ClipMask curveClip = rasterizer::full_mask(40, 20), lineClip = rasterizer::full_mask(40, 20);
            rasterizer::rasterize_clip(curveClip, curves[i], kDevice, evenOdd, 1, 0);
            rasterizer::rasterize_clip(lineClip, flattened, kDevice, evenOdd, 1, 0);
            EXPECT_EQ(inside(curveClip), inside(lineClip)) << evenOdd;
        }
    }
}

// Follows one pixmap through two clips and a fill, to show that a second clip can take pixels away
// but not give any back.
TEST(Rasterizer, ClipsOnlyNarrowAndGuardPainting)
{
    Pixmap pixmap = rasterizer::new_pixmap(20, 20);
    KeepOnFailure keep(pixmap, "clipped");
    // The pixmap starts without a clip; this first call gives it one.
    rasterizer::intersect_clip(pixmap, {PathSegment::Rect{2, 2, 8, 8}}, kDevice, false, 1, 0);
    ASSERT_TRUE(pixmap.clip_mask);
    EXPECT_EQ(inside(*pixmap.clip_mask), block(2, 9, 2, 9));
    // The second rectangle covers 6 to 13 both ways. Within the first clip's 2 to 9 that leaves 6
    // to 9.
    rasterizer::intersect_clip(pixmap, {PathSegment::Rect{6, 6, 8, 8}}, kDevice, true, 1, 0);
    EXPECT_EQ(inside(*pixmap.clip_mask), block(6, 9, 6, 9));
    // A clip outside the current one leaves nothing.
    ClipMask narrowed = *pixmap.clip_mask;
    // Applied to a copy, so the pixmap still has its clip for the fill below.
    rasterizer::rasterize_clip(narrowed, {PathSegment::Rect{12, 12, 5, 5}}, kDevice, false, 1, 0);
    EXPECT_TRUE(inside(narrowed).empty());

    // The path covers all 400 pixels, and the clip lets 16 of them through.
    rasterizer::fill_path(pixmap, {PathSegment::Rect{0, 0, 20, 20}}, kDevice, kRed, 1, 0);
    EXPECT_EQ(painted(pixmap), block(6, 9, 6, 9));
}

TEST(Rasterizer, BlendChannelAndPixel)
{
    // Each row gives the source value cs, the backdrop value cb and the result. ColorBurn of 0.5
    // on 0.75 is 1 - 0.25 / 0.5 = 0.5, while 0.25 on 0.5 would reach 1 - 2 and stops at 0.
    // HardLight of 0.75 on 0.6 screens with 2 × 0.75 - 1 = 0.5: 0.5 + 0.6 - 0.3 = 0.8. Overlay is
    // HardLight with the two values exchanged.
    const struct {
        BlendMode mode;
        float cs, cb, expected;
    } channels[] = {
        {BlendMode::Normal, 0.3f, 0.8f, 0.3f},
        {BlendMode::Multiply, 0.5f, 0.4f, 0.2f},
        {BlendMode::Screen, 0.5f, 0.4f, 0.7f},
        {BlendMode::Overlay, 0.5f, 0.4f, 0.4f},
        {BlendMode::Overlay, 0.5f, 0.8f, 0.8f},
        {BlendMode::Darken, 0.3f, 0.8f, 0.3f},
        {BlendMode::Lighten, 0.3f, 0.8f, 0.8f},
        {BlendMode::ColorDodge, 1, 0, 1},
        {BlendMode::ColorDodge, 0.5f, 0.25f, 0.5f},
        {BlendMode::ColorDodge, 0.5f, 0.75f, 1},
        {BlendMode::ColorBurn, 0, 1, 0},
        {BlendMode::ColorBurn, 0.5f, 0.75f, 0.5f},
        {BlendMode::ColorBurn, 0.25f, 0.5f, 0},
        {BlendMode::HardLight, 0.25f, 0.6f, 0.3f},
        {BlendMode::HardLight, 0.75f, 0.6f, 0.8f},
        {BlendMode::SoftLight, 0.75f, 0.16f, 0.279168f},  // D(0.16) is the polynomial
        {BlendMode::SoftLight, 0.75f, 0.64f, 0.72f},      // D(0.64) is the square root
        {BlendMode::SoftLight, 0.25f, 0.5f, 0.375f},
        {BlendMode::Difference, 0.3f, 0.8f, 0.5f},
        {BlendMode::Exclusion, 0.5f, 0.4f, 0.5f},
        // Inputs are clamped first, NaN as 0; an unknown mode is Normal.
        {BlendMode::Multiply, 2, 0.5f, 0.5f},
        {BlendMode::Screen, -1, 0.5f, 0.5f},
        {BlendMode::Normal, NAN, 0.5f, 0},
        {static_cast<BlendMode>(200), 0.3f, 0.8f, 0.3f},
    };
    for (const auto& c : channels) {
        EXPECT_NEAR(rasterizer::blend_channel(c.mode, c.cs, c.cb), c.expected, 1e-6)
            << "mode " << int(c.mode) << " Cs " << c.cs << " Cb " << c.cb;
    }

    const Pixel opaqueWhite{255, 255, 255, 255};
    // Its colour bytes are not 0, so the cases show that a paint of alpha 0 leaves them as they
    // are and that an opaque paint takes nothing from them.
    const Pixel transparent{10, 20, 30, 0};
    // Results are cut to whole bytes, not rounded: half of 255 is 127.5 and is stored as 127. In
    // the last case NaN and -1 count as 0, and 2 and 7 as 1.
    const struct {
        const char* name;
        BlendMode mode;
        Pixel before;
        Paint paint;
        Pixel after;
    } pixels[] = {
        {"source over opaque", BlendMode::Normal, opaqueWhite, {1, 0, 0, 0.5f}, {255, 127, 127, 255}},
        {"multiply over opaque", BlendMode::Multiply, {255, 255, 0, 255}, {0.5f, 0.5f, 0.5f, 1}, {127, 127, 0, 255}},
        {"alpha 0 over transparent", BlendMode::Normal, transparent, {1, 1, 1, 0}, {10, 20, 30, 0}},
        {"alpha 0 over opaque", BlendMode::Normal, {10, 20, 30, 255}, {1, 1, 1, 0}, {10, 20, 30, 255}},
        // A transparent black backdrop takes B(Cs, 0): multiply gives black.
        {"multiply over transparent", BlendMode::Multiply, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 255}},
        {"screen over transparent", BlendMode::Screen, {0, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 1}, {127, 127, 127, 255}},
        {"alpha above 1 and NaN colour", BlendMode::Normal, transparent, {NAN, 2, -1, 7}, {0, 255, 0, 255}},
    };
    for (const auto& c : pixels) {
        SCOPED_TRACE(c.name);
        Pixmap pixmap = rasterizer::new_pixmap(1, 1);
        // Written straight into the buffer, so that the backdrop does not depend on the blending
        // under test.
        pixmap.pixels.assign(c.before.begin(), c.before.end());
        pixmap.blend_mode = c.mode;
        rasterizer::blend_pixel(pixmap, 0, 0, c.paint);
        EXPECT_EQ(pixel(pixmap, 0, 0), c.after);
    }

    // Rejected: outside the clip, or outside the pixmap in either direction.
    Pixmap pixmap = rasterizer::new_pixmap(3, 2);
    // One byte for each of the 3 × 2 pixels; byte 1 is pixel (1, 0), the first one in the list of
    // rejected positions.
    Bytes outsideAt1(6, 1);
    outsideAt1[1] = 0;
    pixmap.clip_mask = mask_of(3, 2, outsideAt1);
    // The extreme values are there because a position computed before the bounds test could
    // overflow or land back inside the buffer.
    const std::pair<std::int32_t, std::int32_t> rejected[] = {
        {1, 0}, {-1, 0}, {0, -1}, {3, 0}, {0, 2}, {INT32_MIN, 0}, {0, INT32_MAX},
    };
    for (const auto& [x, y] : rejected)
        rasterizer::blend_pixel(pixmap, x, y, kRed);
    EXPECT_TRUE(painted(pixmap).empty());
    // The last pixel of the pixmap, inside the clip: shows that the empty result above comes from
    // the rejected positions and not from a clip that lets nothing through.
    rasterizer::blend_pixel(pixmap, 2, 1, kRed);
    EXPECT_EQ(painted(pixmap), (PixelSet{{2, 1}}));
    // A coverage shorter than its box rejects what it does not cover.
    outsideAt1.resize(4);
    // Bytes 0 to 3 remain, and pixel (1, 1) would need byte 1 × 3 + 1 = 4. The set stays as it
    // was, with the pixel painted before.
    pixmap.clip_mask = mask_of(3, 2, outsideAt1);
    rasterizer::blend_pixel(pixmap, 1, 1, kRed);
    EXPECT_EQ(painted(pixmap), (PixelSet{{2, 1}}));
}

// The span and image-pixel forms paint exactly what blend_pixel paints, one pixel at a
// time: over a backdrop with partial alpha, through a clip, past the edges, in every mode.
TEST(Rasterizer, SpanAndImagePixelFormsMatchBlendPixel)
{
    // 40 columns, so that spans long enough to go through a table of results are among
    // them; most pixels opaque, as on a page.
    const auto backdrop = [](bool clipped, BlendMode mode) {
        Pixmap p = rasterizer::new_pixmap(40, 3);
        // Alpha bytes are 255 except in one pixel of seven: byte 7, the alpha of pixel 1, is 7 ×
        // 37 = 259, stored as 3. The colour bytes follow the same product and so vary along the
        // row.
        for (std::size_t i = 0; i < p.pixels.size(); ++i)
            p.pixels[i] = i % 4 == 3 && i % 7 != 0 ? 255 : static_cast<std::uint8_t>(i * 37 % 256);
        if (clipped) {
            // Every third byte is 0. As 40 is no multiple of 3, the gaps shift from row to row,
            // and a span meets them at different places.
            Bytes coverage(120, 1);
            for (std::size_t i = 0; i < coverage.size(); i += 3)
                coverage[i] = 0;
            p.clip_mask = mask_of(40, 3, coverage);
        }
        p.blend_mode = mode;
        return p;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Besides plain colours: components above 1, below 0 and NaN, an alpha above 1, and an alpha
    // of 0, so that both forms must limit their input alike.
    const Paint paints[] = {{0.2f, 0.7f, 1.0f, 1.0f}, {0.5f, 0.5f, 0.5f, 0.4f}, {1.5f, -1, nan, 1},
                            {0.3f, 0.6f, 0.9f, 2.0f}, {0, 0, 0, 0}};
    for (bool clipped : {false, true}) {
        for (BlendMode mode : {BlendMode::Normal, BlendMode::Multiply}) {
            for (const Paint& paint : paints) {
                // Rows -1 and 3 lie just outside the three rows and must leave the pixels
                // unchanged.
                for (std::int32_t row : {-1, 0, 2, 3}) {
                    SCOPED_TRACE(testing::Message() << clipped << " " << int(mode) << " " << paint.a << " " << row);
                    Pixmap bySpan = backdrop(clipped, mode);
                    Pixmap byPixel = backdrop(clipped, mode);
                    // The first span starts left of the pixmap and the second ends right of it;
                    // last is included. They share columns 3 to 11, where the second blends over
                    // what the first left.
                    for (const auto& [first, last] : {std::pair{-2, 11}, std::pair{3, 41}}) {
                        rasterizer::blend_span(bySpan, first, last, row, paint);
                        for (std::int32_t x = first; x <= last; ++x)
                            rasterizer::blend_pixel(byPixel, x, row, paint);
                    }
                    EXPECT_EQ(bySpan.pixels, byPixel.pixels);
                }
            }
            Pixmap byImage = backdrop(clipped, mode);
            Pixmap byPixel = backdrop(clipped, mode);
            // Runs through all byte values as colour, once opaque and once with the value itself
            // as alpha.
            for (int v = 0; v < 256; ++v) {
                for (std::uint8_t alpha : {std::uint8_t(255), std::uint8_t(v)}) {
                    const std::uint8_t rgba[4] = {std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t(v / 2), alpha};
                    // x runs from -1 to 8 and y from 0 to 3, so column -1 and row 3 test the
                    // edges. Positions repeat, and later pixels blend over earlier ones; a single
                    // difference would carry on to the final comparison.
                    const std::int32_t x = v % 10 - 1, y = v % 4;
                    rasterizer::blend_image_pixel(byImage, x, y, rgba);
                    rasterizer::blend_pixel(byPixel, x, y,
                                            Paint{rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, alpha / 255.0f});
                }
            }
            EXPECT_EQ(byImage.pixels, byPixel.pixels);
        }
    }
}

TEST(Rasterizer, FlatteningCubics)
{
    Ring straight;
    rasterizer::flatten_cubic(rasterizer::kFlattenDepth, {0, 0}, {1, 0}, {2, 0}, {3, 0}, straight);
    // A straight curve needs no splitting and gives its end point alone; the start point is the
    // caller's.
    EXPECT_EQ(straight, (Ring{{3, 0}}));

    // Curves for which splitting would not end by itself: one too large to become flat soon, one
    // whose flatness cannot be computed. The depth limit stops both at 256 = 2^8 points, and the
    // last is still the exact end point.
    const struct {
        const char* name;
        std::array<DevicePoint, 4> points;
    } endless[] = {
        {"huge loop", {{{0, 0}, {1e9, 1e9}, {-1e9, 1e9}, {0, 0}}}},
        {"NaN control point", {{{0, 0}, {NAN, 0}, {1, 1}, {2, 0}}}},
    };
    for (const auto& c : endless) {
        SCOPED_TRACE(c.name);
        Ring ring;
        rasterizer::flatten_cubic(rasterizer::kFlattenDepth, c.points[0], c.points[1], c.points[2], c.points[3],
                                  ring);
        ASSERT_EQ(ring.size(), 256u);
        EXPECT_EQ(ring.back(), c.points[3]);
    }

    // A quarter arc flattens within a fraction of a pixel, ending on its end point.
    Ring arc;
    // Control points 55.23 along the tangents bring the cubic close to a quarter circle of radius
    // 100, so the distance from the origin can serve as the measure for every point.
    rasterizer::flatten_cubic(rasterizer::kFlattenDepth, {100, 0}, {100, 55.23}, {55.23, 100}, {0, 100}, arc);
    EXPECT_GT(arc.size(), 4u);
    EXPECT_LT(arc.size(), 256u);
    EXPECT_EQ(arc.back(), (DevicePoint{0, 100}));
    for (const DevicePoint& p : arc)
        EXPECT_NEAR(std::hypot(p.x, p.y), 100, 0.5);
}

// Asks for no particular picture: fills, clips and shadings get unusable numbers, and the buffer
// must keep its size and the clip its bounds. Reads and writes outside the buffer would show as a
// crash or under a memory checker.
TEST(Rasterizer, NonFiniteCoordinatesStayInBounds)
{
    const double inf = std::numeric_limits<double>::infinity();
    const Path paths[] = {
        {PathSegment::MoveTo{NAN, 2}, PathSegment::LineTo{10, NAN}, PathSegment::LineTo{5, 8}},
        {PathSegment::MoveTo{-inf, 2}, PathSegment::LineTo{inf, 3}, PathSegment::LineTo{5, inf}},
        {PathSegment::MoveTo{2, -inf}, PathSegment::LineTo{3, inf}, PathSegment::LineTo{-inf, -inf}},
        {PathSegment::Rect{NAN, NAN, inf, -inf}, PathSegment::Rect{0, 0, inf, inf}},
        {PathSegment::MoveTo{1, 1}, PathSegment::CurveTo{inf, NAN, -inf, 1e308, 1e308, -1e308}},
        {PathSegment::Rect{-1e308, -1e308, 1e308, 1e308}, PathSegment::Rect{1e300, 1e300, 1e300, 1e300}},
    };
    // The last matrix also makes finite input infinite: 1e308 times 1e300 is beyond a double.
    const Matrix matrices[] = {kDevice, {NAN, 0, 0, 1, 0, 0}, {1e300, 1e300, 1e300, 1e300, inf, -inf}};
    for (const Matrix& matrix : matrices) {
        for (const Path& path : paths) {
            Pixmap pixmap = rasterizer::new_white_pixmap(16, 12);
            rasterizer::fill_path(pixmap, path, matrix, kRed, 1, 0);
            // The clips come between two fills, so the second fill and the shadings also run
            // through whatever clip such a path leaves.
            rasterizer::intersect_clip(pixmap, path, matrix, false, 1, 0);
            rasterizer::intersect_clip(pixmap, path, matrix, true, 1, 0);
            rasterizer::fill_path(pixmap, path, matrix, kBlue, 1, 0);
            rasterizer::paint_shading(pixmap, Shading::Axial{{0}, {1}, NAN, 0, inf, 1, 1, 1}, matrix, 1, 0);
            rasterizer::paint_shading(pixmap, Shading::Radial{{0}, {1}, 0, 0, NAN, inf, 1, 5, 1, 1}, matrix, 1, 0);
            rasterizer::paint_shading(
                pixmap, Shading::Mesh{{{{NAN, 0}, {inf, 1}, {1, -inf}, kRed, kRed, kRed}}, 3}, matrix, 1, 0);
            EXPECT_EQ(pixmap.pixels.size(), 16u * 12 * 4);
            // Even a path without a usable point must leave a clip on the pixmap, and its bounds
            // may not reach past 16 × 12, since painting relies on them.
            ASSERT_TRUE(pixmap.clip_mask);
            EXPECT_LE(pixmap.clip_mask->bounds.x1, 16u);
            EXPECT_LE(pixmap.clip_mask->bounds.y1, 12u);
        }
    }
    // NaN and infinite scales and band tops likewise.
    for (const double value : {double(NAN), inf, -inf, 1e308}) {
        // The same value serves as scale and as band top, except for the clip, which keeps band
        // top 0.
        Pixmap pixmap = rasterizer::new_pixmap(8, 8);
        rasterizer::fill_path(pixmap, {PathSegment::Rect{0, 0, 4, 4}}, kDevice, kRed, value, value);
        rasterizer::intersect_clip(pixmap, {PathSegment::Rect{0, 0, 4, 4}}, kDevice, false, value, 0);
        rasterizer::paint_shading(pixmap, Shading::Axial{{0}, {1}, 0, 0, 4, 0, 1, 1}, kDevice, value, value);
        EXPECT_EQ(pixmap.pixels.size(), 8u * 8 * 4);
    }
}

TEST(Rasterizer, AxialShading)
{
    // Coords [0 0 100 0] moved half a pixel left, so that column 49's centre lies at t = 0.5.
    const Matrix halfLeft{1, 0, 0, -1, -0.5, 0};
    Pixmap pixmap = rasterizer::new_pixmap(100, 2);
    KeepOnFailure keep(pixmap, "axial");
    // Column 49's centre 49.5 comes from x 50 on the axis, so t is 0.5 and both channels get 127.
    // Both rows agree, as the axis is horizontal. Column 0 has t = 0.01: red 0.99 × 255 is cut to
    // 252 and blue 2.55 to 2.
    rasterizer::paint_shading(pixmap, Shading::Axial{{1, 0, 0}, {0, 0, 1}, 0, 0, 100, 0, 0, 0}, halfLeft, 1, 0);
    EXPECT_EQ(pixel(pixmap, 49, 0), (Pixel{127, 0, 127, 255}));
    EXPECT_EQ(pixel(pixmap, 49, 1), (Pixel{127, 0, 127, 255}));
    EXPECT_EQ(pixel(pixmap, 0, 0), (Pixel{252, 0, 2, 255}));  // t = 0.01

    // The axis from x 20 to 60 on a white pixmap: without Extend the pixels before the
    // start and beyond the end are untouched; with Extend [true false] those before the
    // start take C0.
    const Shading::Axial axis{{1, 0, 0}, {0, 0, 1}, 20, 0, 60, 0, 0, 0};
    const Pixel white{255, 255, 255, 255};
    const struct {
        std::uint8_t extendStart, extendEnd;
        Pixel before, after;
    } cases[] = {
        {0, 0, white, white},
        {1, 0, {255, 0, 0, 255}, white},
        {0, 1, white, {0, 0, 255, 255}},
        {1, 1, {255, 0, 0, 255}, {0, 0, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "Extend [" << int(c.extendStart) << " " << int(c.extendEnd) << "]");
        Shading::Axial extended = axis;
        extended.extend_start = c.extendStart;
        extended.extend_end = c.extendEnd;
        Pixmap white_pixmap = rasterizer::new_white_pixmap(80, 1);
        KeepOnFailure keepWhite(white_pixmap, "extend");
        rasterizer::paint_shading(white_pixmap, extended, kDevice, 1, 0);
        EXPECT_EQ(pixel(white_pixmap, 5, 0), c.before);
        // Columns 19 and 60 are the nearest ones outside the axis: their centres 19.5 and 60.5
        // give t = -0.0125 and 1.0125. Columns 5 and 79 lie further out and must look the same.
        EXPECT_EQ(pixel(white_pixmap, 19, 0), c.before);
        EXPECT_EQ(pixel(white_pixmap, 60, 0), c.after);
        EXPECT_EQ(pixel(white_pixmap, 79, 0), c.after);
        // Red is (1 - 0.5125) × 255 = 124.3, cut to 124, whichever ends are extended.
        EXPECT_EQ(pixel(white_pixmap, 40, 0)[0], 124);  // t = 0.5125 inside the axis
    }

    // An axis of no length paints nothing.
    Pixmap none = rasterizer::new_pixmap(10, 10);
    // Both ends are extended here, so Extend alone would colour the whole pixmap; with start and
    // end in one place there is no t to compute.
    rasterizer::paint_shading(none, Shading::Axial{{0}, {1}, 5, 5, 5, 5, 1, 1}, kDevice, 1, 0);
    EXPECT_TRUE(painted(none).empty());
}

TEST(Rasterizer, RadialShadingRadiiIgnoreTheMatrix)
{
    // Circles 0 and 50 around the pixmap's centre (60, 60): once at scale 1 with the
    // device matrix, once through a CTM that scales by 2 (centre given as (30, -30)).
    const struct {
        const char* name;
        Matrix matrix;
        double cx, cy;
    } cases[] = {
        {"identity", kDevice, 60, 60},
        {"CTM scaling by 2", {2, 0, 0, -2, 0, 0}, 30, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pixmap pixmap = rasterizer::new_pixmap(120, 120);
        KeepOnFailure keep(pixmap, "radial");
        // The second matrix takes (30, 30) to 2 × 30 = 60 both across and down, the same centre as
        // in the first case. The radius stays 50 pixels and is not doubled to 100, so one set of
        // expectations serves both.
        rasterizer::paint_shading(pixmap, Shading::Radial{{1, 0, 0}, {0, 0, 1}, c.cx, c.cy, 0, c.cx, c.cy, 50, 0, 0},
                                  c.matrix, 1, 0);
        // The centre pixel is almost C0, the rim almost C1, and nothing lies beyond 50 px.
        const Pixel centre = pixel(pixmap, 60, 60);
        // The pixel's centre is 0.71 from the circles' centre, so t is about 0.014 and red about
        // 251; hence limits rather than exact bytes.
        EXPECT_GE(centre[0], 250);
        EXPECT_LE(centre[2], 5);
        // Column 109's centre is 49.5 to the right, t about 0.99: the last column in this row
        // inside the circle.
        const Pixel rim = pixel(pixmap, 60 + 49, 60);
        EXPECT_LE(rim[0], 5);
        EXPECT_GE(rim[2], 250);
        for (std::uint32_t y = 0; y < 120; ++y) {
            for (std::uint32_t x = 0; x < 120; ++x) {
                const double distance = std::hypot(x + 0.5 - 60, y + 0.5 - 60);
                // Pixels whose centre is within half a pixel of the rim are left unchecked; all
                // others must be painted inside and clear outside.
                if (distance < 49.5 || distance > 50.5)
                    ASSERT_EQ(pixel(pixmap, x, y)[3] != 0, distance < 50) << x << "," << y;
            }
        }
    }
}

TEST(Rasterizer, MeshShading)
{
    // One colour at all three corners, for the cases where the shape matters and not the
    // interpolation.
    const auto triangle = [](MeshTriangle::Point a, MeshTriangle::Point b, MeshTriangle::Point c, Paint color) {
        return MeshTriangle{a, b, c, color, color, color};
    };

    Pixmap collinear = rasterizer::new_pixmap(20, 20);
    // The three points lie on one diagonal. The triangle has no area, so even the pixels along the
    // line stay clear.
    rasterizer::paint_shading(collinear, Shading::Mesh{{triangle({1, 1}, {10, 10}, {19, 19}, kRed)}, 3}, kDevice, 1,
                              0);
    EXPECT_TRUE(painted(collinear).empty());

    // Row 0's centre line is the triangle's top edge: its pixels there are painted.
    Pixmap edge = rasterizer::new_pixmap(20, 20);
    KeepOnFailure keepEdge(edge, "edge");
    rasterizer::paint_shading(edge, Shading::Mesh{{triangle({0.5, 0.5}, {8.5, 0.5}, {0.5, 8.5}, kRed)}, 3}, kDevice,
                              1, 0);
    // All three sides count as inside: the centre of (x, y) is on the slanted side when x + y is
    // 8. That makes 9 pixels in row 0, one in row 8 and 45 together.
    EXPECT_EQ(painted(edge), [] {
        PixelSet set;
        for (std::uint32_t y = 0; y <= 8; ++y)
            for (std::uint32_t x = 0; x + y <= 8; ++x)
                set.insert({x, y});
        return set;
    }());

    // Colours are interpolated; later triangles paint over earlier ones.
    Pixmap mesh = rasterizer::new_pixmap(20, 20);
    KeepOnFailure keepMesh(mesh, "mesh");
    // Red at the origin, green at the right, blue at the bottom, so a pixel's bytes show its three
    // weights directly.
    const MeshTriangle graded{{0, 0}, {20, 0}, {0, 20}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    rasterizer::paint_shading(mesh, Shading::Mesh{{graded, triangle({5, 0}, {20, 0}, {20, 15}, kBlue)}, 3}, kDevice,
                              1, 0);
    EXPECT_EQ(pixel(mesh, 0, 0), (Pixel{242, 6, 6, 255}));  // centre (0.5, 0.5): 0.95, 0.025, 0.025
    // Inside both triangles, where the graded one alone would give a mixture; pure blue shows that
    // the second was painted last.
    EXPECT_EQ(pixel(mesh, 12, 2), (Pixel{0, 0, 255, 255}));
    // Left of the second triangle, which starts at x 5, so the graded colour remains: 0.175 × 255
    // = 44.6, cut to 44.
    EXPECT_EQ(pixel(mesh, 3, 3)[2], 44);  // 3.5 / 20 of the way to the blue corner

    // A triangle reaching a billion pixels beyond the band visits only the band.
    Pixmap huge = rasterizer::new_pixmap(100, 100);
    const auto start = std::chrono::steady_clock::now();
    rasterizer::paint_shading(huge, Shading::Mesh{{triangle({-1e9, -1e9}, {1e9, -1e9}, {0, 1e9}, kRed)}, 3},
                              kDevice, 1, 0);
    // The limit is wide for 100 × 100 pixels and far too short for a walk over two billion rows.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The triangle covers the whole pixmap, so cutting it to the band may not lose a pixel.
    EXPECT_EQ(painted(huge).size(), 100u * 100);
}

TEST(Rasterizer, ShadingsRespectTheClip)
{
    // Each shading covers the clipped half and reaches beyond it, so the painted set must equal
    // the clip. The mesh extends to x + y = 35, and the farthest centre in the clip has 9.5 + 19.5
    // = 29.
    const Shading shadings[] = {
        Shading::Axial{{1, 0, 0}, {0, 0, 1}, 0, 0, 20, 0, 1, 1},
        Shading::Radial{{1, 0, 0}, {0, 0, 1}, 10, 10, 0, 10, 10, 30, 1, 1},
        Shading::Mesh{{MeshTriangle{{-5, -5}, {40, -5}, {-5, 40}, kRed, kRed, kBlue}}, 3},
    };
    for (const Shading& shading : shadings) {
        SCOPED_TRACE(int(shading.kind()));
        Pixmap pixmap = rasterizer::new_pixmap(20, 20);
        KeepOnFailure keep(pixmap, "clipped");
        rasterizer::intersect_clip(pixmap, {PathSegment::Rect{0, 0, 10, 20}}, kDevice, false, 1, 0);
        rasterizer::paint_shading(pixmap, shading, kDevice, 1, 0);
        EXPECT_EQ(painted(pixmap), block(0, 9, 0, 19));
    }
}

TEST(PngWriter, EncodesRgbaRows)
{
    // 24 bytes from 0 to 23 × 11 = 253, all different, so exchanged rows or channels would show.
    Bytes rgba(2 * 3 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>(i * 11);
    const Bytes png = png_writer::encode_rgba(rgba, 2, 3);
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, CRC 4. The
    // next chunk therefore starts at byte 33.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    // The lowest byte of the big-endian number in bytes 16 to 19.
    EXPECT_EQ(png[19], 2);  // width
    EXPECT_EQ(png[23], 3);  // height
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);  // RGBA
    // An IEND chunk has no data, so the file ends with its type and a 4-byte CRC.
    EXPECT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND");
    // Reads a big-endian number; at() makes a file that is too short fail here instead of reading
    // past its end.
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t{png.at(at)} << 24 | std::uint32_t{png.at(at + 1)} << 16 | std::uint32_t{png.at(at + 2)} << 8 |
               png.at(at + 3);
    };
    // 4 bytes of type and 13 of data, starting after the length at byte 12.
    EXPECT_EQ(u32(29), crc32(0, png.data() + 12, 17));  // IHDR's type and data

    // The image data inflates to each row behind a filter byte of 0.
    ASSERT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
    const std::uint32_t length = u32(33);
    Bytes raw(3 * (1 + 8));
    // Capacity going in, number of bytes written coming out; the check below then shows that
    // nothing is missing.
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, png.data() + 41, length), Z_OK);
    ASSERT_EQ(rawSize, raw.size());
    // A row takes 9 bytes in the inflated data, its filter byte and 2 pixels of 4, and 8 in the
    // source.
    for (std::size_t row = 0; row < 3; ++row) {
        EXPECT_EQ(raw[row * 9], 0);
        EXPECT_EQ(Bytes(raw.begin() + row * 9 + 1, raw.begin() + row * 9 + 9),
                  Bytes(rgba.begin() + row * 8, rgba.begin() + row * 8 + 8));
    }
    // The CRC follows the data, which starts at byte 41, and covers the 4 type bytes before it as
    // well.
    EXPECT_EQ(u32(41 + length), crc32(0, png.data() + 37, length + 4));
    // 5 bytes instead of the 24 that 2 × 3 pixels need.
    EXPECT_TRUE(png_writer::encode_rgba(Bytes(5), 2, 3).empty());
}
