/*
 * Checks how shadings are read from PDF dictionaries, how colours are computed between two ends,
 * and how mesh data turns into triangles. Dictionary text goes through dict() into parse(), which
 * resolves references against one document shared by the tests. Mesh data is packed bit by bit
 * with BitWriter and handed over as the stream's bytes; mesh_of() then unwraps the result so that
 * points and colours can be compared within a tolerance. The last test calls parse_shading
 * directly, because it needs the overload that counts down the triangles left.
 */
#include "EnginePdf.h"
#include "document.h"
#include "shading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace quarnel;

namespace {

// Returns a copy, so the result outlives the parsed object. Text that does not parse, or parses to
// something other than a dictionary, gives an empty dictionary, which looks to the parser just
// like the "<< >>" case.
PdfDict dict(std::string_view text)
{
    std::uint64_t pos = 0;
    auto o = pdf_object::parse_object(as_bytes(text), pos);
    return o && o->as_dict() ? *o->as_dict() : PdfDict{};
}

// A file whose objects the shading dictionaries below refer to:
// 1 an exponential RGB function, 2 a sampled function (a stream), 3 a calculator
// function, 4 to 6 three exponential functions, 7 a stitching function of 4 to 6 by
// reference.
const Document& functions_document()
{
    // Built on the first call and then kept for the whole run, so the references parse() takes
    // from it stay valid. The numbers returned by add are checked because the test dictionaries
    // name these objects literally, as in "7 0 R": an object inserted in the middle would shift
    // the later ones.
    static const Document document = [] {
        EnginePdf pdf;
        EXPECT_EQ(pdf.add("<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>"), 1);
        // The length is given explicitly because the first sample is a zero byte, which would
        // otherwise end the string. The 0.5 end colours are there to be ignored: a stitching
        // function that starts with this one is expected to start at 0, not 0.5.
        EXPECT_EQ(pdf.add_stream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 "
                                 "/C0 [0.5] /C1 [0.5]",
                                 std::string("\x00\xff", 2)),
                  2);
        EXPECT_EQ(pdf.add_stream("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ }"), 3);
        // The six end values all differ, so the stitching test can tell which were picked: 0.1
        // from the first function and 0.9 from the last are right, and any of 0.2 to 0.5 would
        // show a wrong choice.
        EXPECT_EQ(pdf.add("<< /FunctionType 2 /C0 [0.1] /C1 [0.2] >>"), 4);
        EXPECT_EQ(pdf.add("<< /FunctionType 2 /C0 [0.3] /C1 [0.4] >>"), 5);
        EXPECT_EQ(pdf.add("<< /FunctionType 2 /C0 [0.5] /C1 [0.9] >>"), 6);
        EXPECT_EQ(pdf.add("<< /FunctionType 3 /Functions [4 0 R 5 0 R 6 0 R] /Bounds [0.3 0.6] >>"), 7);
        const int root = pdf.add_catalog_with_pages({"<< /Type /Page /MediaBox [0 0 10 10] >>"});
        auto loaded = Document::load(EnginePdf::bytes(pdf.build(root)));
        // std::get throws if loading gave anything but a Document, so the tests never run against
        // a half-built file.
        return std::get<Document>(std::move(loaded));
    }();
    return document;
}

// Without data the stream is empty, which suits axial and radial shadings. This overload takes no
// triangle count; tests that watch the count call parse_shading themselves.
std::optional<Shading> parse(std::string_view text, ByteView data = {})
{
    const Document& document = functions_document();
    return shading::parse_shading(dict(text), data, document.xref(), document.file());
}

// The expected axial shading. Its fixed points (0, 0) and (100, 0) must match the /Coords used in
// the parsing cases, or every accepted axial case there fails.
Shading axial(std::vector<float> c0, std::vector<float> c1, std::uint8_t extendStart = 0, std::uint8_t extendEnd = 0)
{
    return Shading::Axial{std::move(c0), std::move(c1), 0, 0, 100, 0, extendStart, extendEnd};
}

// Fields of any width, most significant bit first, as a mesh stream holds them.
class BitWriter
{
public:
    // Appends the low bits of value and ignores higher ones. Fields follow each other without
    // alignment, and the unused end of the last byte stays zero. For example, put(5, 3) gives 101
    // and the byte 0xA0; put(3, 5) then adds 00011 and makes it 0xA3.
    void put(std::uint64_t value, unsigned bits)
    {
        // The test comes before the decrement, so i runs from bits - 1 down to 0 without the
        // unsigned counter wrapping inside the loop.
        for (unsigned i = bits; i-- > 0;) {
            if (m_count % 8 == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= static_cast<std::uint8_t>(0x80u >> (m_count % 8));
            ++m_count;
        }
    }
    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
    std::uint64_t m_count = 0;
};

// Colours are interpolated in float, so they get a small tolerance; alpha is not interpolated and
// must match exactly.
void expect_paint(const Paint& actual, const Paint& expected)
{
    EXPECT_NEAR(actual.r, expected.r, 1e-6);
    EXPECT_NEAR(actual.g, expected.g, 1e-6);
    EXPECT_NEAR(actual.b, expected.b, 1e-6);
    EXPECT_EQ(actual.a, expected.a);
}

// The tolerance is 1e-9 for values up to 1 and grows with the expected value beyond that, to about
// 4.3 at 4294967295, since rounding error grows with the size of a coordinate.
void expect_point(const MeshTriangle::Point& actual, double x, double y)
{
    EXPECT_NEAR(actual.x, x, 1e-9 * std::max(1.0, std::abs(x)));
    EXPECT_NEAR(actual.y, y, 1e-9 * std::max(1.0, std::abs(y)));
}

// The result refers into the shading passed in, which is often a temporary. Callers therefore copy
// it with "const auto mesh" or use it within the same expression; a reference kept past that would
// dangle. Anything but a mesh records a failure and gives an empty mesh, so a refused shading
// cannot pass for a mesh without triangles.
const Shading::Mesh& mesh_of(const std::optional<Shading>& shading)
{
    static const Shading::Mesh none;
    if (!shading || shading->kind() != Shading::Kind::Mesh) {
        ADD_FAILURE() << "no mesh shading";
        return none;
    }
    return std::get<Shading::Mesh>(shading->value());
}

}  // namespace

TEST(Shading, ParsesDictionariesAndRejectsUnusableOnes)
{
    // There is no /FunctionType here on purpose of the cases below: a function dictionary without
    // one is still read for its /C0 and /C1.
    const std::string fn = " /Function << /C0 [1 0 0] /C1 [0 0 1] >>";
    const std::string coords = " /Coords [0 0 100 0]";
    struct Case
    {
        std::string text;
        std::optional<Shading> expected;
    };
    // Two lists treat wrong entries differently. In /Coords they are skipped, so [0 /x 0 (y) 100
    // 0] reads as 0 0 100 0; fewer than four numbers (six for a radial shading) refuse the
    // shading, and extra ones are ignored. In /Extend a wrong entry keeps its place and counts as
    // false, so [1 true] extends only the end. The sampled function 2 is refused as the shading's
    // own function but accepted inside a stitching function, where it supplies the default ends 0
    // and 1.
    const Case cases[] = {
        {"<< >>", std::nullopt},
        {"<< /ShadingType 2.0" + coords + fn + " >>", std::nullopt},
        {"<<" + coords + fn + " >>", std::nullopt},
        {"<< /ShadingType 2 /Coords [0 0 100]" + fn + " >>", std::nullopt},
        {"<< /ShadingType 2 /Coords 5" + fn + " >>", std::nullopt},
        {"<< /ShadingType 2" + fn + " >>", std::nullopt},
        {"<< /ShadingType 2 /Coords [0 /x 0 (y) 100 0]" + fn + " >>", axial({1, 0, 0}, {0, 0, 1})},
        {"<< /ShadingType 2" + coords + fn + " >>", axial({1, 0, 0}, {0, 0, 1})},
        {"<< /ShadingType 3 /Coords [1 2 3 4 5]" + fn + " >>", std::nullopt},
        {"<< /ShadingType 3 /Coords [1 2 3 4 5 6 7]" + fn + " >>",
         Shading::Radial{{1, 0, 0}, {0, 0, 1}, 1, 2, 3, 4, 5, 6, 0, 0}},
        {"<< /ShadingType 1" + fn + " >>", std::nullopt},
        {"<< /ShadingType 8" + coords + fn + " >>", std::nullopt},
        // The function: missing, unusable types, an array, by reference.
        {"<< /ShadingType 2" + coords + " >>", std::nullopt},
        {"<< /ShadingType 6 >>", std::nullopt},
        {"<< /ShadingType 2" + coords + " /Function 2 0 R >>", std::nullopt},
        {"<< /ShadingType 2" + coords + " /Function 3 0 R >>", std::nullopt},
        {"<< /ShadingType 2" + coords + " /Function [1 0 R 1 0 R 1 0 R] >>", std::nullopt},
        {"<< /ShadingType 2" + coords + " /Function 99 0 R >>", std::nullopt},
        {"<< /ShadingType 2" + coords + " /Function /Identity >>", std::nullopt},
        {"<< /ShadingType 2" + coords + " /Function 1 0 R >>", axial({1, 0, 0}, {0, 0, 1})},
        {"<< /ShadingType 2" + coords + " /Function << /FunctionType 7 >> >>", std::nullopt},
        // No end colours (or unreadable ones) give the black-to-white ramp.
        {"<< /ShadingType 2" + coords + " /Function << >> >>", axial({0}, {1})},
        {"<< /ShadingType 2" + coords + " /Function << /FunctionType 2 /C0 (x) /C1 [/a] >> >>", axial({0}, {1})},
        {"<< /ShadingType 2" + coords + " /Function << /FunctionType /Two /C0 0.5 >> >>", axial({0.5f}, {1})},
        // Stitching: ends from the first and last functions, middle ones unread.
        {"<< /ShadingType 2" + coords + " /Function 7 0 R >>", axial({0.1f}, {0.9f})},
        {"<< /ShadingType 2" + coords +
             " /Function << /FunctionType 3 /Functions [<< /C0 [0 1 0] >> 2 0 R << /C1 [1 1 0] >>] >> >>",
         axial({0, 1, 0}, {1, 1, 0})},
        {"<< /ShadingType 2" + coords + " /Function << /FunctionType 3 /Functions [2 0 R 4 0 R] >> >>",
         axial({0}, {0.2f})},
        {"<< /ShadingType 2" + coords + " /Function << /FunctionType 3 /Functions [] >> >>", axial({0}, {1})},
        {"<< /ShadingType 2" + coords + " /Function << /FunctionType 3 >> >>", std::nullopt},
        // Extend.
        {"<< /ShadingType 2" + coords + fn + " /Extend [true true] >>", axial({1, 0, 0}, {0, 0, 1}, 1, 1)},
        {"<< /ShadingType 2" + coords + fn + " /Extend [false true] >>", axial({1, 0, 0}, {0, 0, 1}, 0, 1)},
        {"<< /ShadingType 2" + coords + fn + " /Extend [true] >>", axial({1, 0, 0}, {0, 0, 1}, 1, 0)},
        {"<< /ShadingType 2" + coords + fn + " /Extend [1 true] >>", axial({1, 0, 0}, {0, 0, 1}, 0, 1)},
        {"<< /ShadingType 2" + coords + fn + " /Extend true >>", axial({1, 0, 0}, {0, 0, 1}, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text), c.expected);
    }
}

TEST(Shading, ColorRuleByComponentCount)
{
    struct Case
    {
        std::vector<float> c0, c1;
        float t;
        Paint expected;
    };
    // One component is gray, three are RGB, four are CMYK, and other counts give black. NaN acts
    // like t = 0. With ends of four and three components the count is three, so the 5 is dropped
    // and RGB applies: red is 1 × 0.75 and blue 1 × 0.25. In CMYK, black halfway from 0 to 1 is
    // 0.5, which leaves 1 - 0.5 = 0.5 in each channel.
    const Case cases[] = {
        {{0}, {1}, 0.25f, {0.25f, 0.25f, 0.25f, 1}},
        {{0}, {1}, -3, {0, 0, 0, 1}},                 // t is clamped
        {{0}, {1}, 7, {1, 1, 1, 1}},
        {{0}, {1}, NAN, {0, 0, 0, 1}},
        {{1, 0}, {0, 1}, 0.5f, {0, 0, 0, 1}},         // two components: black
        {{}, {1}, 0.5f, {0, 0, 0, 1}},
        {{1, 0, 0}, {0, 0, 1}, 0.25f, {0.75f, 0, 0.25f, 1}},
        {{1, 0, 0, 5}, {0, 0, 1}, 0.25f, {0.75f, 0, 0.25f, 1}},  // the shorter list decides
        {{0, 0, 0, 0}, {0, 0, 0, 1}, 0, {1, 1, 1, 1}},    // CMYK white ...
        {{0, 0, 0, 0}, {0, 0, 0, 1}, 0.5f, {0.5f, 0.5f, 0.5f, 1}},
        {{0, 0, 0, 0}, {0, 0, 0, 1}, 1, {0, 0, 0, 1}},    // ... to black
        {{1, 0, 0, 0}, {1, 0, 0, 0}, 0, {0, 1, 1, 1}},    // cyan
        {{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, 0.5f, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.c0.size() << " components at " << c.t);
        expect_paint(shading::lerp_color(c.c0, c.c1, c.t), c.expected);
    }
    // A function without end colours is a black-to-white ramp; two-component ends give
    // black everywhere.
    const auto ramp = parse("<< /ShadingType 2 /Coords [0 0 1 0] /Function << >> >>");
    ASSERT_TRUE(ramp);
    expect_paint(shading::color_at(*ramp, 0.5f), {0.5f, 0.5f, 0.5f, 1});
    const auto two = parse("<< /ShadingType 3 /Coords [0 0 0 0 0 1] /Function << /C0 [1 1] /C1 [0 0] >> >>");
    ASSERT_TRUE(two);
    for (const float t : {0.0f, 0.5f, 1.0f})
        expect_paint(shading::color_at(*two, t), {0, 0, 0, 1});
    // A mesh carries its colours in its triangles and has no ramp to look up, so any position
    // gives black.
    expect_paint(shading::color_at(Shading(Shading::Mesh{}), 0.5f), {0, 0, 0, 1});
}

TEST(Shading, BitReaderCrossesByteBoundaries)
{
    // The fixed seed makes each run use the same values, so a failure can be repeated.
    std::mt19937 random(11);
    std::vector<std::pair<std::uint32_t, unsigned>> fields;
    BitWriter writer;
    for (int i = 0; i < 200; ++i) {
        // The widths repeat as 5, 5, 3, which is 13 bits, so fields start at changing offsets
        // within a byte and many straddle two bytes.
        const unsigned bits = i % 3 == 2 ? 3 : 5;
        // The mask cuts the value to its width, because the reader's result is compared with the
        // whole stored value.
        const std::uint32_t value = random() & ((1u << bits) - 1);
        fields.emplace_back(value, bits);
        writer.put(value, bits);
    }
    // The fields before this one take 66 × 13 + 10 = 868 bits, so it starts 4 bits into a byte and
    // spreads over five bytes, the widest read the reader has to join. It is added apart from the
    // loop, whose mask cannot be formed for 32 bits: shifting 1u by 32 is undefined.
    fields.emplace_back(0xDEADBEEF, 32);
    writer.put(0xDEADBEEF, 32);
    MeshBitReader reader(writer.bytes());
    for (const auto& [value, bits] : fields)
        EXPECT_EQ(reader.read(bits), value);
    // 200 fields of 5 and 3 bits and one of 32 end 4 bits into a byte: 4 bits are left.
    EXPECT_FALSE(reader.at_end());
    // A read that asks for more than is left gives nothing and also uses up the remaining 4 bits,
    // so the reader is at its end afterwards and a shorter read cannot pick them up.
    EXPECT_EQ(reader.read(5), std::nullopt);
    EXPECT_TRUE(reader.at_end());
    EXPECT_EQ(reader.read(1), std::nullopt);
}

TEST(Shading, MeshBitWidths)
{
    const std::string fn = " /Function << >>";
    // Widths outside 1 to 32 refuse the whole shading, even for type 4, whose triangles are not
    // built. 4294967304 is 2^32 + 8: cut to 32 bits before the range check, it would pass as a
    // width of 8.
    for (const char* bad : {"/BitsPerCoordinate 0", "/BitsPerCoordinate 33", "/BitsPerComponent 0",
                            "/BitsPerComponent 33", "/BitsPerCoordinate -8", "/BitsPerComponent 4294967304"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parse(std::string("<< /ShadingType 5 ") + bad + fn + " >>"), std::nullopt);
        EXPECT_EQ(parse(std::string("<< /ShadingType 4 ") + bad + fn + " >>"), std::nullopt);
    }
    // Full 32-bit coordinates, mapped through Decode to themselves; 2 × 2 vertices.
    BitWriter writer;
    // The x values have the top and lowest bits set, so a lost or sign-extended bit moves a point
    // far away. Each y is the vertex's index, which shows which vertex a corner came from: the
    // second triangle's b is vertex 3.
    const std::uint32_t xs[] = {0xFFFFFFFF, 0x80000001, 0, 7};
    for (int i = 0; i < 4; ++i) {
        writer.put(xs[i], 32);
        writer.put(i, 32);
        writer.put(0, 8);
    }
    const auto mesh = mesh_of(parse("<< /ShadingType 5 /BitsPerCoordinate 32 /BitsPerComponent 8 /VerticesPerRow 2 "
                                    "/Decode [0 4294967295 0 4294967295 0 1]" + fn + " >>",
                                    writer.bytes()));
    ASSERT_EQ(mesh.triangles.size(), 2u);
    expect_point(mesh.triangles[0].a, 4294967295.0, 0);
    expect_point(mesh.triangles[0].b, 2147483649.0, 1);
    expect_point(mesh.triangles[0].c, 0, 2);
    expect_point(mesh.triangles[1].b, 7, 3);
}

TEST(Shading, LatticeRowsMakeTwoTrianglesPerCell)
{
    // 3 rows of 4 vertices at (10 j, 10 i), gray level (4 i + j) / 15.
    BitWriter writer;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            writer.put(10 * j, 8);
            writer.put(10 * i, 8);
            writer.put(4 * i + j, 4);
        }
    }
    // A vertex takes 8 + 8 + 4 = 20 bits with no padding after it, so every second one starts in
    // the middle of a byte. These 8 bits are too few for even one more vertex.
    writer.put(0xFF, 8);  // the start of a fourth row, dropped
    const std::string head = "<< /ShadingType 5 /BitsPerCoordinate 8 /BitsPerComponent 4 /Decode [0 255 0 255 0 1] "
                             "/Function << >> ";
    const auto mesh = mesh_of(parse(head + "/VerticesPerRow 4 >>", writer.bytes()));
    // Three rows make 2 pairs, each with 3 cells of 2 triangles: 2 × 3 × 2 = 12.
    ASSERT_EQ(mesh.triangles.size(), 12u);
    EXPECT_EQ(mesh.component_count, 1);
    // A cell is split along the diagonal from its right corner in the upper row to its left corner
    // in the next. The first triangle holds the cell's first corner, the second its opposite one,
    // and both share the diagonal's two points.
    const MeshTriangle& first = mesh.triangles[0];
    expect_point(first.a, 0, 0);
    expect_point(first.b, 10, 0);
    expect_point(first.c, 0, 10);
    const MeshTriangle& second = mesh.triangles[1];
    expect_point(second.a, 10, 0);
    expect_point(second.b, 10, 10);
    expect_point(second.c, 0, 10);
    expect_paint(second.color_b, {5 / 15.0f, 5 / 15.0f, 5 / 15.0f, 1});
    // Index 11 is 2 × (1 × 3 + 2) + 1: the second triangle of the last cell in the second pair of
    // rows. Its b is the last vertex, row 2 and column 3, with gray (4 × 2 + 3) / 15.
    const MeshTriangle& last = mesh.triangles[11];
    expect_point(last.a, 30, 10);
    expect_point(last.b, 30, 20);
    expect_point(last.c, 20, 20);
    expect_paint(last.color_b, {11 / 15.0f, 11 / 15.0f, 11 / 15.0f, 1});

    // These must still parse as meshes, only without triangles. Fewer than 2 vertices in a row
    // make no cell, and for 50002 the 31 bytes of data do not fill a single row.
    for (const char* perRow : {"/VerticesPerRow 1", "/VerticesPerRow 0", "/VerticesPerRow -1",
                               "/VerticesPerRow 50002"}) {
        SCOPED_TRACE(perRow);
        EXPECT_TRUE(mesh_of(parse(head + perRow + " >>", writer.bytes())).triangles.empty());
    }
    // Absent, VerticesPerRow is 2: 6 rows of 2 vertices (the data read two at a time).
    EXPECT_EQ(mesh_of(parse(head + ">>", writer.bytes())).triangles.size(), 10u);
    // Type 4 meshes are not assembled into triangles.
    EXPECT_TRUE(mesh_of(parse("<< /ShadingType 4 /Function << >> >>", writer.bytes())).triangles.empty());
}

TEST(Shading, MeshVertexColoursFollowTheComponentCount)
{
    struct Case
    {
        const char* decode;
        const char* function;
        std::vector<std::uint32_t> components;  // 8-bit raw values
        Paint expected;
    };
    // The number of components follows from /Decode: after the four numbers for x and y, each
    // further pair is one component. A raw 51 is 51 / 255 = 0.2, so red to blue gives (0.8, 0,
    // 0.2), and 0.2 of CMYK black gives 0.8 gray. The bit widths are not stated, so these cases
    // also rely on 8 bits being the default.
    const Case cases[] = {
        // One component is a position between the function's end colours.
        {"[0 1 0 1 0 1]", "<< /C0 [1 0 0] /C1 [0 0 1] >>", {51}, {0.8f, 0, 0.2f, 1}},
        {"[0 1 0 1 0 1]", "<< >>", {255}, {1, 1, 1, 1}},
        {"[0 1 0 1 0 1]", "<< /C0 [1 1] /C1 [0 0] >>", {51}, {0, 0, 0, 1}},
        // Three or four are the colour itself; the function is not consulted.
        {"[0 1 0 1 0 1 0 1 0 1]", "<< /C0 [0] /C1 [0] >>", {51, 102, 255}, {0.2f, 0.4f, 1, 1}},
        {"[0 1 0 1 0 1 0 1 0 1 0 1]", "<< >>", {0, 0, 0, 51}, {0.8f, 0.8f, 0.8f, 1}},
        {"[0 1 0 1 0 1 0 1 0 1 0 1]", "<< >>", {255, 0, 0, 0}, {0, 1, 1, 1}},
        // Two components have no colour rule: black. Decode ranges scale the raw values.
        {"[0 1 0 1 0 1 0 1]", "<< /C0 [1] /C1 [1] >>", {255, 255}, {0, 0, 0, 1}},
        {"[0 1 0 1 0.5 0.75]", "<< >>", {255}, {0.75f, 0.75f, 0.75f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decode);
        BitWriter writer;
        for (int v = 0; v < 4; ++v) {
            writer.put(v % 2, 8);
            writer.put(v / 2, 8);
            for (const std::uint32_t component : c.components)
                writer.put(component, 8);
        }
        const auto mesh = mesh_of(parse(std::string("<< /ShadingType 5 /VerticesPerRow 2 /Decode ") + c.decode +
                                             " /Function " + c.function + " >>",
                                         writer.bytes()));
        ASSERT_EQ(mesh.triangles.size(), 2u);
        EXPECT_EQ(mesh.component_count, c.components.size());
        // All four vertices carry the same components, so each corner must have the expected
        // colour whatever the order of the corners.
        for (const MeshTriangle& triangle : mesh.triangles) {
            expect_paint(triangle.color_a, c.expected);
            expect_paint(triangle.color_b, c.expected);
            expect_paint(triangle.color_c, c.expected);
        }
    }
}

TEST(Shading, OnePatchGivesThirtyTwoTrianglesWithItsCornerColours)
{
    for (const int type : {6, 7}) {
        SCOPED_TRACE(type);
        // The corners A, B, D, C are points 1, 4, 7 and 10 of the patch; the other
        // points (control points) do not move the bilinear approximation.
        const int points[16][2] = {{0, 0},  {0, 33},  {0, 66},  {0, 100}, {33, 100}, {66, 100}, {100, 100}, {100, 66},
                                   {100, 33}, {100, 0}, {66, 0}, {33, 0},  {40, 40},  {50, 50},  {60, 60},   {70, 70}};
        BitWriter writer;
        writer.put(0, 8);  // edge flag
        for (int p = 0; p < (type == 6 ? 12 : 16); ++p) {
            writer.put(points[p][0], 8);
            writer.put(points[p][1], 8);
        }
        // The colours come after all the points, in the order of the corners around the edge: A,
        // B, D, C. Reading them row by row instead would swap blue and white.
        const std::uint32_t colors[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
        for (const auto& color : colors) {
            for (const std::uint32_t component : color)
                writer.put(component, 8);
        }
        const auto mesh = mesh_of(parse("<< /ShadingType " + std::to_string(type) +
                                            " /BitsPerCoordinate 8 /BitsPerComponent 8 "
                                            "/Decode [0 255 0 255 0 1 0 1 0 1] /Function << >> >>",
                                        writer.bytes()));
        // The patch is cut into 4 × 4 cells of two triangles, with u running fastest, so cell (u,
        // v) starts at index 2 × (4v + u). One step in u is a quarter of the way from A to B: the
        // point (0, 25) and the colour 0.75 red with 0.25 green. Index 24 is the first cell of the
        // last row in v, where corner c reaches C.
        ASSERT_EQ(mesh.triangles.size(), 32u);
        // A = (0, 0) red at u = v = 0; B = (0, 100) green at u = 1; D = (100, 100) blue at
        // u = v = 1; C = (100, 0) white at v = 1.
        expect_point(mesh.triangles[0].a, 0, 0);
        expect_paint(mesh.triangles[0].color_a, {1, 0, 0, 1});
        expect_point(mesh.triangles[0].b, 0, 25);
        expect_paint(mesh.triangles[0].color_b, {0.75f, 0.25f, 0, 1});
        expect_point(mesh.triangles[7].a, 0, 100);
        expect_paint(mesh.triangles[7].color_a, {0, 1, 0, 1});
        expect_point(mesh.triangles[31].b, 100, 100);
        expect_paint(mesh.triangles[31].color_b, {0, 0, 1, 1});
        expect_point(mesh.triangles[24].c, 100, 0);
        expect_paint(mesh.triangles[24].color_c, {1, 1, 1, 1});
    }
}

TEST(Shading, MeshesHoldWhatTheirDataHoldsWithinThePagesTriangles)
{
    const Document& document = functions_document();
    // left is both input and output: the triangles that may still be made, reduced by those this
    // shading makes.
    auto parse_counted = [&](std::string_view text, ByteView data, std::uint64_t& left) {
        return shading::parse_shading(dict(text), data, document.xref(), document.file(), left);
    };
    const std::string head = "<< /ShadingType 5 /BitsPerCoordinate 1 /BitsPerComponent 1 /Function << >> ";
    auto lattice = [&](std::uint64_t perRow) { return head + "/VerticesPerRow " + std::to_string(perRow) + " >>"; };

    // An ordinary 300 × 400 lattice (three bits a vertex) paints whole.
    {
        // One bit each for x, y and the single component makes 360,000 bits, exactly 45,000 bytes,
        // so the last row is complete with nothing left over.
        const Bytes data(300 * 400 * 3 / 8, 0x5A);
        std::uint64_t left = shading::kMaxPageTriangles;
        EXPECT_EQ(mesh_of(parse_counted(lattice(300), data, left)).triangles.size(), 2u * 299 * 399);
        EXPECT_EQ(left, shading::kMaxPageTriangles - 2u * 299 * 399);
    }

    // Hostile data is read until it ends, the lattice's rows end, or the next pair of rows
    // or the next patch would pass the page's triangles. Zero-filled patches of 232 bits:
    // the data holds 36,158 of them, the last one cut short.
    const Bytes zeros(1 << 20, 0);
    const Bytes noise(1 << 20, 0x5A);
    const std::uint64_t page = shading::kMaxPageTriangles;
    // A patch cut short still counts, unlike an incomplete lattice row: 36,157 whole patches leave
    // 184 bits, which end before the twelfth point, and 32 triangles are still expected. Limits
    // round down to whole units: 1000 left holds 31 patches of 32, and 100,000 left holds 50 row
    // pairs of 2 × 999 = 1998. At 2,097,153 vertices in a row one pair makes 4,194,304 triangles,
    // but needs twice that row's vertices while the data holds only 2,796,202.
    const struct
    {
        std::string text;
        const Bytes& data;
        std::uint64_t left;
        std::size_t triangles;
    } cases[] = {
        {"<< /ShadingType 6 /Function << >> >>", zeros, page, 36'158u * 32},
        {"<< /ShadingType 6 /Function << >> >>", zeros, 1000, 31u * 32},
        {lattice(2), noise, page, 2 * 10'000},                 // the row cap: 10,001 rows
        {lattice(1000), noise, 100'000, 50u * 2 * 999},        // the pairs that fit
        {lattice(1000), noise, 1997, 0},                       // not even one pair
        {lattice(50'001), noise, 1'000'000, 10u * 2 * 50'000},
        {lattice(2'097'153), noise, page, 0},                  // one pair fits; the data holds less
        {lattice(2'097'154), noise, page, 0},                  // not even one pair fits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " with " + std::to_string(c.left) + " left");
        std::uint64_t left = c.left;
        const auto mesh = mesh_of(parse_counted(c.text, c.data, left));
        EXPECT_EQ(mesh.triangles.size(), c.triangles);
        // Only triangles really made are taken off, so a shading that yields none leaves the count
        // as it was.
        EXPECT_EQ(left, c.left - c.triangles);
        EXPECT_LE(mesh.triangles.capacity(), 2 * c.triangles + 64);
    }
}
