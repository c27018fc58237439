// The interpreter's painting side: path painting with alphas and even-odd, pattern and
// shading fills, colour operators and conversions, images and inline images.
#include "DisplayListDump.h"
#include "ImageTestData.h"
#include "image_decoder.h"
#include "interpreter.h"

#include <gtest/gtest.h>


#include <cmath>
#include <memory>

using namespace quarnel;

namespace {

Bytes bytes_of(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

PatternEntry::Tiling tiling(std::string_view content, std::uint8_t paintType = 1)
{
    PatternEntry::Tiling t;
    t.content = bytes_of(content);
    t.x_step = 4;
    t.y_step = 5;
    t.bbox = {0, 0, 4, 5};
    t.paint_type = paintType;
    return t;
}

Resources paint_resources()
{
    Resources r;
    Shading::Axial axial;
    axial.x1 = 10;
    r.shadings.emplace("Sh", Shading(axial));
    r.patterns.emplace("Tile", PatternEntry(tiling("0 0 1 1 re f")));
    r.patterns.emplace("Uncoloured", PatternEntry(tiling("0 0 1 1 re f", 2)));
    r.patterns.emplace("Self", PatternEntry(tiling("/Pattern cs /Self scn 0 0 1 1 re f")));
    r.patterns.emplace("Shade", PatternEntry(PatternEntry::Shading{Shading(axial), {2, 0, 0, 2, 1, 1}}));
    r.color_spaces.emplace("Sep", ColorSpace::Indexed{});
    r.color_spaces.emplace("Icc", ColorSpace::IccBased{image_test::srgb_profile(), 3});
    r.color_spaces.emplace("Garbage", ColorSpace::IccBased{bytes_of("not a profile"), 3});
    ExtGStateEntry half;
    half.fill_alpha = 0.5f;
    half.stroke_alpha = 0.25f;
    ExtGStateEntry over;
    over.fill_alpha = 2;
    r.ext_gstates.emplace("Half", half);
    r.ext_gstates.emplace("Over", over);
    r.xobjects.emplace("Im", XObjectEntry::Image{{}, bytes_of("\x80")});
    return r;
}

}  // namespace

TEST(InterpreterPaint, Goldens)
{
    const struct {
        const char* content;
        const char* dump;
    } cases[] = {
        {"0.2 0.4 0.6 rg 0 0 1 1 re f",
         "Path fill (0.2 0.4 0.6 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] re 0 0 1 1\n"},
        {"/DeviceRGB cs 0.2 0.4 0.6 scn 0 0 1 1 re f",
         "Path fill (0.2 0.4 0.6 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] re 0 0 1 1\n"},
        {"/DeviceGray cs 0 scn 0 0 m f 1 scn 0 0 m f",
         "Path fill (0 0 0 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"
         "Path fill (1 1 1 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"},
        {"/Sep cs 1 scn 0 0 m f", "Path fill (0 0 0 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"},
        {"1 0 0 0 k 0 0 m f", "Path fill (0 1 1 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"},
        {"0 1 0 0 K 0.5 G 0 0 m S", "Path fill - stroke (0.5 0.5 0.5 1) width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"},
        {"/Lab cs 0.5 scn 0 0 m f 0 0 scn 0 0 m f",
         "Path fill (0.005 0.005 0.005 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"
         "Path fill (0 0 0 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"},
        // An unknown space gives black; sc and SC set colours as scn and SCN do; cs keeps
        // the colour.
        {"1 0 0 rg /CS0 cs 0 0 m f 0.5 0.5 0.5 scn 0 1 0 sc 0.5 SC 0 0 m B",
         "Path fill (1 0 0 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"
         "Path fill (0 0 0 1) stroke (0.5 0.5 0.5 1) width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"},
        // Colours are part of the saved state: Q restores them.
        {"1 0 0 rg q 0 1 0 rg Q 0 0 m f",
         "Path fill (1 0 0 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"},
        {"/CS0 cs q /DeviceRGB cs 0 0 1 rg Q 0.5 g 0 0 m f",
         "Path fill (0.5 0.5 0.5 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"},
        {"0 0 m 1 1 l W f", "Clip eo 0 [1 0 0 1 0 0] M 0 0 L 1 1\n"
                            "Path fill (0 0 0 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0 L 1 1\n"},
        {"0 0 m f* 0 0 m f", "Path fill (0 0 0 1) stroke - width 1 eo 1 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"
                             "Path fill (0 0 0 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"},
        {"3 w 1 J 2 j 0 0 m 1 1 l s 0 0 m b*",
         "Path fill - stroke (0 0 0 1) width 3 eo 0 blend 0 cap 1 join 2 [1 0 0 1 0 0] M 0 0 L 1 1 h\n"
         "Path fill (0 0 0 1) stroke (0 0 0 1) width 3 eo 1 blend 0 cap 1 join 2 [1 0 0 1 0 0] M 0 0 h\n"},
        // ca and CA scale the paints (clamped); a glyph run keeps its alpha.
        {"/Half gs 0 0 m B /Over gs 0 0 m f (a) Tj",
         "Path fill (0 0 0 0.5) stroke (0 0 0 0.25) width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"
         "Path fill (0 0 0 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"
         "GlyphRun font 0 size 12 (0 0 0 1) [1 0 0 1 0 0] U+0061\n"},
        // B with a tiling fill: the pattern, then the path stroked only.
        {"0 0 1 rg /Pattern cs /Tile scn 0 0 m B",
         "TilingPattern type 1 step 4 5 color - [1 0 0 1 0 0] cell 1\n"
         "Path fill - stroke (0 0 0 1) width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"},
        {"/Pattern cs 1 0 0 /Uncoloured scn 0 0 m f", "TilingPattern type 2 step 4 5 color (1 0 0 1) [1 0 0 1 0 0] cell 1\n"},
        // B with a shading fill: one item, no stroke; the pattern's matrix places it in the
        // page's default space, whatever the CTM.
        {"3 0 0 3 0 0 cm /Pattern cs /Shade scn 0 0 m B", "ShadingPattern axial [2 0 0 2 1 1]\n"},
        // Components before a name are read; outside a Pattern space the name is dropped.
        {"/DeviceRGB cs 0 1 0 /P scn 0 0 m f",
         "Path fill (0 1 0 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"},
        // A missing pattern fills with the black scn set.
        {"1 0 0 rg /Pattern cs /Nope scn 0 0 m f",
         "Path fill (0 0 0 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"},
        {"2 0 0 2 0 0 cm /Sh sh /Nope sh (Sh) sh sh", "ShadingFill axial [2 0 0 2 0 0]\n"},
        // A device colour after a pattern selects its device space: the second fill is a
        // plain black one, not the pattern again.
        {"/Pattern cs /Tile scn 0 0 m f 0 0 0 rg 0 0 m f",
         "TilingPattern type 1 step 4 5 color - [1 0 0 1 0 0] cell 1\n"
         "Path fill (0 0 0 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"},
        {"/Pattern cs /Tile scn 0 0 m f 0.5 g 0 0 m f /Pattern cs /Tile scn 0 0 0 1 k 0 0 m f",
         "TilingPattern type 1 step 4 5 color - [1 0 0 1 0 0] cell 1\n"
         "Path fill (0.5 0.5 0.5 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"
         "Path fill (0 0 0 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n"},
        // A cell that fills with its own pattern finishes; the inner cell is empty.
        {"/Pattern cs /Self scn 0 0 m f", "TilingPattern type 1 step 4 5 color - [1 0 0 1 0 0] cell 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Interpreter interpreter(100, 100);
        interpreter.set_resources(paint_resources());
        EXPECT_EQ(dump_display_list(interpreter.run(as_bytes(c.content))), c.dump);
        EXPECT_TRUE(interpreter.current_path().empty());
    }
}

TEST(InterpreterPaint, ColourStatusAndPatternState)
{
    Interpreter interpreter(100, 100);
    interpreter.set_resources(paint_resources());
    interpreter.run(as_bytes("/DeviceRGB cs 0.5 g"));
    EXPECT_FALSE(interpreter.color_unsupported());
    interpreter.run(as_bytes("/CS0 cs 1 scn"));
    EXPECT_TRUE(interpreter.color_unsupported());
    EXPECT_EQ(interpreter.fill_color(), (Paint{0, 0, 0, 1}));

    // A missing or empty name is looked up as an empty key and finds nothing.
    Interpreter empty(100, 100);
    empty.set_resources(paint_resources());
    EXPECT_EQ(dump_display_list(empty.run(as_bytes("0 1 0 rg 3 cs 1 scn / gs / sh / Do / 9 Tf /Pattern cs / scn 0 0 m f"))),
              "Path fill (0 0 0 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] M 0 0\n");
    EXPECT_TRUE(empty.color_unsupported());
    EXPECT_TRUE(empty.font_missing());

    Interpreter patterns(100, 100);
    patterns.set_resources(paint_resources());
    patterns.run(as_bytes("0 1 0 rg /Pattern cs 0.5 /Tile scn /Pattern CS 0 0 1 /Tile SCN"));
    EXPECT_EQ(patterns.fill_pattern(), bytes_of("Tile"));
    EXPECT_EQ(patterns.pattern_color(), (Paint{0.5, 0.5, 0.5, 1}));
    EXPECT_EQ(patterns.fill_color(), (Paint{0, 0, 0, 1}));
    EXPECT_EQ(patterns.stroke_color(), (Paint{0, 0, 1, 1}));

    // A cell inside a cell under the shared form guards: a pattern whose cell draws a
    // form that fills with the pattern again finishes too.
    Resources r = paint_resources();
    r.xobjects.emplace("Fm", XObjectEntry::Form{{}, bytes_of("/Pattern cs /Loop scn 0 0 m f")});
    r.patterns.emplace("Loop", PatternEntry(tiling("/Fm Do")));
    Interpreter loop(100, 100);
    loop.set_resources(std::move(r));
    EXPECT_EQ(dump_display_list(loop.run(as_bytes("/Fm Do"))), "TilingPattern type 1 step 4 5 color - [1 0 0 1 0 0] cell 0\n");
}

TEST(InterpreterPaint, MeshTrianglesCountAgainstTheEntryBudget)
{
    Shading::Mesh mesh;
    mesh.triangles.resize(1000);
    Resources resources;
    resources.shadings.emplace("Mesh", Shading(mesh));
    resources.patterns.emplace("MeshPattern", PatternEntry(PatternEntry::Shading{Shading(mesh), {1, 0, 0, 1, 0, 0}}));
    Interpreter interpreter(100, 100);
    interpreter.set_resources(std::move(resources));
    interpreter.set_budget({.entries = 3500});
    std::string content;
    for (int i = 0; i < 100; ++i)
        content += "/Mesh sh /Pattern cs /MeshPattern scn f ";
    EXPECT_EQ(dump_display_list(interpreter.run(as_bytes(content))),
              "ShadingFill mesh [1 0 0 1 0 0]\nShadingPattern mesh [1 0 0 1 0 0]\nShadingFill mesh [1 0 0 1 0 0]\n");
}

TEST(InterpreterPaint, ConvertColorTable)
{
    const struct {
        std::vector<double> c;
        ColorSpace space;
        std::optional<Paint> expected;
    } cases[] = {
        {{0.3}, ColorSpace::Rgb{}, Paint{0.3f, 0.3f, 0.3f, 1}},
        {{0.1, 0.2, 0.3}, ColorSpace::Rgb{}, Paint{0.1f, 0.2f, 0.3f, 1}},
        {{0.1, 0.2}, ColorSpace::Rgb{}, Paint{0, 0, 0, 1}},
        {{0.25}, ColorSpace::Gray{}, Paint{0.25f, 0.25f, 0.25f, 1}},
        {{0.25}, ColorSpace::Indexed{}, Paint{0.75f, 0.75f, 0.75f, 1}},
        {{0.1, 0.2, 0.3}, ColorSpace::Gray{}, Paint{0.1f, 0.2f, 0.3f, 1}},
        {{0, 0, 0, 0.5}, ColorSpace::Indexed{}, Paint{0.5f, 0.5f, 0.5f, 1}},
        {{0, 0}, ColorSpace::Gray{}, Paint{0, 0, 0, 1}},
        {{0, 0.5, 1, 0}, ColorSpace::Cmyk{}, Paint{1, 0.5f, 0, 1}},
        {{1}, ColorSpace::Cmyk{}, Paint{0, 0, 0, 1}},
        {{250}, ColorSpace::Lab{}, Paint{1, 1, 1, 1}},
        {{50, 0}, ColorSpace::Lab{}, Paint{0, 0, 0, 1}},
        {{0.5, 0.5, 0.5}, ColorSpace::Pattern{}, Paint{0, 0, 0, 1}},
        // Not clamped: numbers are taken as given.
        {{2, -1, 0.5}, ColorSpace::Rgb{}, Paint{2, -1, 0.5f, 1}},
        {{0.5, 0.5}, ColorSpace::IccBased{image_test::srgb_profile(), 3}, Paint{0, 0, 0, 1}},
        {{0.5}, ColorSpace::Unsupported{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.c) + " in space " + std::to_string(static_cast<int>(c.space.kind())));
        EXPECT_EQ(interpreter::convert_color(c.c, c.space), c.expected);
    }

    const Paint white = interpreter::lab_to_srgb(100, 0, 0);
    EXPECT_NEAR(white.r, 1, 2e-3);
    EXPECT_NEAR(white.g, 1, 2e-3);
    EXPECT_NEAR(white.b, 1, 2e-3);
    EXPECT_EQ(interpreter::lab_to_srgb(0, 0, 0), (Paint{0, 0, 0, 1}));
    const std::optional<Paint> labWhite = interpreter::convert_color({100, 0, 0}, ColorSpace::Lab{});
    ASSERT_TRUE(labWhite);
    EXPECT_NEAR(labWhite->r, 1, 2e-3);
    EXPECT_NEAR(labWhite->b, 1, 2e-3);
    const Paint red = interpreter::lab_to_srgb(53.24f, 80.09f, 67.2f);  // sRGB red under D50 adaptation, roughly
    EXPECT_GT(red.r, 0.9f);
    EXPECT_LT(red.g, 0.3f);

    EXPECT_EQ(interpreter::pack_rgba(Paint{1, 0.5f, 0, 1}), 0xFF007FFFu);
    EXPECT_EQ(interpreter::pack_rgba(Paint{2, -1, std::nanf(""), 0.2f}), 0x330000FFu);
}

TEST(InterpreterPaint, IccColoursThroughLittleCms)
{
    const Bytes profile = image_test::srgb_profile();
    const ColorSpace icc = ColorSpace::IccBased{profile, 3};
    const struct {
        double r, g, b;
    } colours[] = {{0.2, 0.4, 0.6}, {1, 1, 1}, {0, 0, 0}, {0.9, 0.1, 0.5}};
    for (const auto& c : colours) {
        const std::optional<Paint> out = interpreter::convert_color({c.r, c.g, c.b}, icc);
        ASSERT_TRUE(out);
        EXPECT_NEAR(out->r, c.r, 1.0 / 255 + 1e-6);
        EXPECT_NEAR(out->g, c.g, 1.0 / 255 + 1e-6);
        EXPECT_NEAR(out->b, c.b, 1.0 / 255 + 1e-6);
        EXPECT_EQ(out->a, 1);
    }
    // A profile Little CMS cannot use gives the colour of the device space of as many
    // components, as the space's alternate does in other readers.
    EXPECT_EQ(interpreter::convert_color({0.2, 0.4, 0.6}, ColorSpace::IccBased{bytes_of("garbage"), 3}),
              (Paint{0.2f, 0.4f, 0.6f, 1}));
    EXPECT_EQ(interpreter::convert_color({0.5}, ColorSpace::IccBased{{}, 1}), (Paint{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(interpreter::convert_color({0, 0, 0, 1}, ColorSpace::IccBased{{}, 4}), (Paint{0, 0, 0, 1}));

    // Ten thousand colours on one page build one transform.
    const std::uint64_t before = image_decoder::icc_transforms_built();
    std::string content = "/Icc cs ";
    for (int i = 0; i < 10'000; ++i)
        content += "0." + std::to_string(i % 10) + " 0.5 0.5 scn ";
    content += "0 0 m f";
    Interpreter interpreter(100, 100);
    interpreter.set_resources(paint_resources());
    const DisplayList& list = interpreter.run(as_bytes(content));
    EXPECT_LE(image_decoder::icc_transforms_built() - before, 1u);
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_NEAR(std::get<DisplayItem::Path>(list.items[0].value()).fill->r, 0.9, 1.0 / 255 + 1e-6);

    // Nine distinct profiles push the first one out of the cache.
    std::vector<Bytes> profiles;
    for (int i = 0; i < 9; ++i) {
        Bytes p = profile;
        p.push_back(static_cast<std::uint8_t>(i));  // trailing bytes: the same profile, another key
        profiles.push_back(std::move(p));
    }
    const std::uint64_t start = image_decoder::icc_transforms_built();
    for (const Bytes& p : profiles)
        interpreter::convert_color({0.5, 0.5, 0.5}, ColorSpace::IccBased{p, 3});
    for (int i = 8; i >= 1; --i)
        interpreter::convert_color({0.5, 0.5, 0.5}, ColorSpace::IccBased{profiles[static_cast<std::size_t>(i)], 3});
    EXPECT_EQ(image_decoder::icc_transforms_built() - start, 9u);
    interpreter::convert_color({0.5, 0.5, 0.5}, ColorSpace::IccBased{profiles[0], 3});
    EXPECT_EQ(image_decoder::icc_transforms_built() - start, 10u);

    // Images: gray and CMYK samples, and too few samples.
    const std::optional<Bytes> rgba = image_decoder::icc_to_srgb(Bytes{10, 20, 30, 40, 50, 60}, profile, 3, 2, 1);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->size(), 8u);
    EXPECT_EQ((*rgba)[3], 255);
    EXPECT_FALSE(image_decoder::icc_to_srgb(Bytes{10, 20}, profile, 3, 1, 1));
    EXPECT_FALSE(image_decoder::icc_to_srgb(Bytes{10, 20}, profile, 2, 1, 1));
    EXPECT_FALSE(image_decoder::icc_to_srgb(Bytes{10, 20, 30}, profile, 3, 0xFFFFFFFF, 0xFFFFFFFF));
}

TEST(InterpreterPaint, InlineImagesAndImageXObjects)
{
    PdfDict inlineDict;
    inlineDict.set("W", PdfObject::integer(2));
    inlineDict.set("H", PdfObject::integer(1));
    inlineDict.set("BPC", PdfObject::integer(8));
    inlineDict.set("CS", PdfObject::name("G"));
    inlineDict.set("F", PdfObject::name("AHx"));
    inlineDict.set("D", PdfObject::array({PdfObject::integer(1), PdfObject::integer(0)}));
    inlineDict.set("IM", PdfObject::boolean(false));
    inlineDict.set("I", PdfObject::name("G"));  // only ColorSpace values are expanded
    inlineDict.set("DP", PdfObject::null());
    const PdfDict expanded = interpreter::expand_inline_image_dict(inlineDict);
    EXPECT_EQ(expanded.size(), 9u);
    EXPECT_EQ(*expanded.get("Width")->as_integer(), 2);
    EXPECT_EQ(*expanded.get("Height")->as_integer(), 1);
    EXPECT_EQ(*expanded.get("BitsPerComponent")->as_integer(), 8);
    EXPECT_EQ(*expanded.get("ColorSpace")->as_name(), "DeviceGray");
    EXPECT_EQ(*expanded.get("Filter")->as_name(), "ASCIIHexDecode");
    EXPECT_EQ(expanded.get("Decode")->as_array()->size(), 2u);
    EXPECT_TRUE(expanded.get("ImageMask")->as_bool());
    EXPECT_EQ(*expanded.get("Interpolate")->as_name(), "G");
    EXPECT_TRUE(expanded.contains("DP"));

    const struct {
        const char* from;
        const char* to;
    } filters[] = {{"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"}, {"LZW", "LZWDecode"},
                   {"Fl", "FlateDecode"},     {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"},
                   {"DCT", "DCTDecode"},      {"JBIG2Decode", "JBIG2Decode"}};
    for (const auto& f : filters) {
        PdfDict d;
        d.set("F", PdfObject::name(f.from));
        d.set("CS", PdfObject::name(f.from));
        const PdfDict e = interpreter::expand_inline_image_dict(d);
        EXPECT_EQ(*e.get("Filter")->as_name(), f.to);
        EXPECT_EQ(*e.get("ColorSpace")->as_name(), f.from);
    }
    for (const char* space : {"RGB", "CMYK", "I"}) {
        PdfDict d;
        d.set("CS", PdfObject::name(space));
        EXPECT_NE(*interpreter::expand_inline_image_dict(d).get("ColorSpace")->as_name(), space);
    }
    // Short names stand inside arrays too: a chain of filters, an indexed space's family
    // and base.
    PdfDict arrayFilter;
    arrayFilter.set("F", PdfObject::array({PdfObject::name("AHx"), PdfObject::name("Fl")}));
    arrayFilter.set("CS", PdfObject::array({PdfObject::name("I"), PdfObject::name("RGB"), PdfObject::integer(1)}));
    const PdfDict arrays = interpreter::expand_inline_image_dict(arrayFilter);
    EXPECT_EQ(*arrays.get("Filter")->as_array()->at(0).as_name(), "ASCIIHexDecode");
    EXPECT_EQ(*arrays.get("Filter")->as_array()->at(1).as_name(), "FlateDecode");
    EXPECT_EQ(*arrays.get("ColorSpace")->as_array()->at(0).as_name(), "Indexed");
    EXPECT_EQ(*arrays.get("ColorSpace")->as_array()->at(1).as_name(), "DeviceRGB");

    EXPECT_EQ(interpreter::inline_operand_to_object(Token::integer(3)), PdfObject::integer(3));
    EXPECT_EQ(interpreter::inline_operand_to_object(Token::real(0.5)), PdfObject::real(0.5));
    EXPECT_EQ(interpreter::inline_operand_to_object(Token(Token::Name{bytes_of("G")})), PdfObject::name("G"));
    EXPECT_EQ(interpreter::inline_operand_to_object(Token(Token::String{bytes_of("ab")})),
              PdfObject::string(bytes_of("ab")));
    for (const Token& other : {Token(Token::ArrayStart{}), Token(Token::ArrayEnd{}), Token::keyword("ID"),
                               Token(Token::InlineImageData{bytes_of("x")})})
        EXPECT_EQ(interpreter::inline_operand_to_object(other), PdfObject::null());

    // Between BI and ID a name and the operand after it make one entry; an array of
    // numbers, names and strings is one value, and anything else is skipped.
    Interpreter walk(100, 100);
    walk.run(as_bytes("BI /W 2 /W 3 /D [1 0] 7 /F [/AHx] /CS /G /IM true /N [[1] 2] /Last ID"));
    const PdfDict& pairs = walk.inline_image_dict();
    EXPECT_EQ(pairs.size(), 6u);
    // A keyword value arrives as null and leaves the entries before it in place.
    EXPECT_EQ(pairs.get("IM")->kind(), PdfObject::Kind::Null);
    EXPECT_EQ(*pairs.get("W")->as_integer(), 3);
    EXPECT_EQ(*pairs.get("D"), PdfObject::array({PdfObject::integer(1), PdfObject::integer(0)}));
    EXPECT_EQ(*pairs.get("F"), PdfObject::array({PdfObject::name("AHx")}));
    EXPECT_EQ(*pairs.get("CS")->as_name(), "G");
    // A nested array is not read: the value is null.
    EXPECT_EQ(pairs.get("N")->kind(), PdfObject::Kind::Null);

    // An image that gives no image sets image failed and draws nothing; one that
    // decodes is drawn. The inline dictionary's operands leave no trace either way.
    const struct {
        const char* content;
        const char* dump;
        bool failed;
    } images[] = {
        {"/Im Do", "", true},
        {"BI /W 2 /H 1 /BPC 8 /CS /G /F /AHx /D [1 0] ID ff00> EI 0 0 m W n",
         "Image 2x1 at 0 0 1 1\nClip eo 0 [1 0 0 1 0 0] M 0 0\n", false},
        {"BI /W 1 /H 1 /F [/AHx] ID \x80 EI 0 0 m W n", "Clip eo 0 [1 0 0 1 0 0] M 0 0\n", true},
        {"BI /W 2 /H 1 /BPC 8 /CS /G /I true /F /AHx ID ff00> EI", "Image 2x1 at 0 0 1 1\n", false},
        // A BI that never reaches its ID: the operators after it still run.
        {"BI /W 1 q 0 0 10 10 re f Q",
         "Save\nPath fill (0 0 0 1) stroke - width 1 eo 0 blend 0 cap 0 join 0 [1 0 0 1 0 0] re 0 0 10 10\nRestore\n",
         false},
    };
    for (const auto& image : images) {
        SCOPED_TRACE(image.content);
        Interpreter interpreter(100, 100);
        interpreter.set_resources(paint_resources());
        EXPECT_EQ(dump_display_list(interpreter.run(as_bytes(image.content))), image.dump);
        EXPECT_EQ(interpreter.image_failed(), image.failed);
        EXPECT_EQ(interpreter.operand_count(), 0u);
    }
    Interpreter noImage(100, 100);
    noImage.run(as_bytes("/Im Do"));
    EXPECT_FALSE(noImage.image_failed());
}

// An image XObject drawn many times is decoded once and its pixels shared by every
// draw; decoded pixels count against the page's budget, each XObject once.
TEST(InterpreterPaint, ImageXObjectsDecodeOncePerPageWithinTheImageBudget)
{
    std::uint64_t pos = 0;
    const auto parsed = pdf_object::parse_object(
        as_bytes("<< /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>"), pos);
    ASSERT_TRUE(parsed && parsed->as_dict());
    const PdfDict& gray = *parsed->as_dict();
    Resources r;
    r.xobjects.emplace("A", XObjectEntry::Image{gray, bytes_of("\xff\x80")});
    r.xobjects.emplace("B", XObjectEntry::Image{gray, bytes_of("\x80\xff")});
    const auto images = [](const DisplayList& list) {
        std::vector<const DisplayItem::Image*> out;
        for (const DisplayItem& item : list.items)
            if (const auto* image = std::get_if<DisplayItem::Image>(&item.value()))
                out.push_back(image);
        return out;
    };

    Interpreter page(100, 100);
    page.set_resources(r);
    const auto drawn = images(page.run(as_bytes("/A Do /A Do /B Do /A Do")));
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn[0]->pixels, drawn[1]->pixels);
    EXPECT_EQ(drawn[0]->pixels, drawn[3]->pixels);
    EXPECT_NE(*drawn[0]->pixels, *drawn[2]->pixels);

    // Room for one 2 × 1 RGBA image: A fits however often it is drawn, B does not.
    Interpreter tight(100, 100);
    tight.set_resources(r);
    tight.set_budget({.image_bytes = 8});
    const auto kept = images(tight.run(as_bytes("/A Do /B Do /A Do /B Do")));
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_TRUE(tight.image_failed());
}

// An image drawn by a matrix that squeezes it to no area paints nothing: it is neither
// decoded (nothing is charged for its pixels) nor kept; any other matrix keeps it.
TEST(InterpreterPaint, ImagesAtAMatrixOfNoAreaAreNotKept)
{
    const struct {
        const char* matrix;
        std::size_t items;
    } cases[] = {
        {"0 0 0 0 0 0", 0},
        {"1 1 1 1 5 5", 0},    // both sides along one line
        {"0 0 0 10 5 5", 0},   // no width
        {"1 0 0 1 0 0", 1},
        {"0 10 -10 0 5 5", 1}, // turned, still an area
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.matrix);
        Interpreter interpreter(100, 100);
        interpreter.run(as_bytes(std::string(c.matrix) + " cm BI /W 2 /H 2 /BPC 8 /CS /G ID abcd EI"));
        EXPECT_EQ(interpreter.display_list().items.size(), c.items);
        const std::uint64_t charged =
            interpreter::Budget{}.image_bytes - interpreter.budget().left(RenderBudget::Kind::ImageBytes);
        EXPECT_EQ(charged, c.items ? 16u : 0u);
    }
}
