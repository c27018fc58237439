/*
 * Checks how the resources of a PDF page are read into lookup tables for fonts, images and forms,
 * shadings, colour spaces, graphics states and patterns. Each loading test builds a small PDF in
 * memory, loads it as a document, reads its one page's resources and compares the entries with
 * expected values, by name. Objects are added to the builder first, because the numbers it returns
 * are spliced into the dictionary text as references. Most tables are also checked for size, which
 * shows whether an unusable entry was kept as a placeholder or left out. Tests that look at font
 * ids or counts pass in their own font cache; the others use a temporary one.
 */
#include "EnginePdf.h"
#include "document.h"
#include "font_cache.h"
#include "resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace quarnel;

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Takes a number returned by the builder's add calls, so the object has to be added before the
// text that mentions it is put together. The generation is fixed at 0: ref(5) gives "5 0 R".
std::string ref(int number)
{
    return std::to_string(number) + " 0 R";
}

// Reads the font once and keeps it for the whole run. If the file cannot be opened, the stream
// iterator is at its end from the start and the result is an empty string, which the fixture's
// SetUp turns into a failure.
const std::string& dejavu_program()
{
    static const std::string program = [] {
        std::ifstream in(kDejaVu, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return program;
}

// DejaVu Sans, deflated as a FontFile2 stream would be.
const std::string& dejavu_deflated()
{
    // An empty program stays empty instead of being deflated, since SetUp recognises a missing
    // font by this string being empty.
    static const std::string deflated =
        dejavu_program().empty() ? std::string() : EnginePdf::deflate(dejavu_program());
    return deflated;
}

// Parses the first object in the text for use as an expected value. Text that does not parse, or
// is not a dictionary, gives an empty dictionary without any error, so a typo here shows up only
// as a failed comparison in the test.
PdfDict pdf_dict_of(std::string_view text)
{
    std::uint64_t pos = 0;
    auto object = pdf_object::parse_object(as_bytes(text), pos);
    return object && object->as_dict() ? *object->as_dict() : PdfDict{};
}

// The resources of a one-page file whose page has the given body; pdf holds the objects
// the body refers to.
Resources load_page(EnginePdf pdf, const std::string& pageBody, FontCache& fonts)
{
    // The builder was passed by value, so the catalog and page go into a copy. The caller's
    // builder keeps only its own objects and can serve for several pages in turn.
    const int root = pdf.add_catalog_with_pages({pageBody});
    auto loaded = Document::load(EnginePdf::bytes(pdf.build(root)));
    const Document* document = std::get_if<Document>(&loaded);
    if (!document || document->pages().size() != 1) {
        // ADD_FAILURE marks the test as failed and carries on. The ASSERT macros cannot be used
        // here because they return without a value.
        ADD_FAILURE() << "the test file did not load";
        return {};
    }
    // The document is destroyed on return while the caller goes on reading the tables, so the
    // entries must not point into the document or its file bytes.
    return Resources::load(document->pages()[0].dict(), document->xref(), document->file(), fonts);
}

// Wraps the resource dictionary in a minimal page. The cache is the caller's, so the font ids in
// the result can still be looked up in it afterwards.
Resources load_resources(EnginePdf pdf, const std::string& resources, FontCache& fonts)
{
    return load_page(std::move(pdf), "<< /Type /Page /MediaBox [0 0 100 100] /Resources " + resources + " >>", fonts);
}

// For tests that never ask the cache about a font: the cache dies on return, so any font ids in
// the result no longer have a cache behind them.
Resources load_resources(EnginePdf pdf, const std::string& resources)
{
    FontCache fonts;
    return load_resources(std::move(pdf), resources, fonts);
}

// Returns a reference into resources, so it is valid only as long as they are. When the entry or
// its mask is missing, the test is marked as failed and a static default mask is returned, which
// keeps the reference valid and lets the remaining cases run.
const SoftMask& mask_of(const Resources& resources, std::string_view name)
{
    static const SoftMask none;
    const ExtGStateEntry* entry = resources.ext_gstate(name);
    if (!entry || !entry->soft_mask) {
        ADD_FAILURE() << "no soft mask under " << name;
        return none;
    }
    return *entry->soft_mask;
}

// Provides a builder that already holds two good font programs and a broken one. Tests add their
// own objects to it and refer to the programs by object number.
class ResourcesWithDejaVu : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on the
    // object numbers and on advance being set.
    void SetUp() override
    {
        // A listed build dependency: missing, it fails rather than hiding the cases.
        ASSERT_FALSE(dejavu_deflated().empty()) << "DejaVu Sans is not installed (fonts-dejavu-core)";
        int i = 0;
        for (int& file : program) {
            // Each copy is its own object, so its id tells which one a font loaded.
            file = pdf.add_stream("/Filter /FlateDecode /Copy " + std::to_string(i++), dejavu_deflated());
        }
        broken = pdf.add_stream("", "not a font program");
        // The expected advance is measured in a separate cache, so that the caches under test
        // start empty and their font counts and ids are not affected.
        FontCache reference;
        advance = reference.load_embedded_font(as_bytes(dejavu_program())).average_advance;
    }

    EnginePdf pdf;
    // These are PDF object numbers, not font ids. The two streams hold the same font bytes and
    // differ in their Copy entry, so a test can tell which object was read although both give the
    // same advance.
    int program[2] = {};
    int broken = 0;
    float advance = 0;
};

}  // namespace

TEST(Resources, ColorSpaceTable)
{
    EnginePdf pdf;
    const int n4 = pdf.add_stream("/N 4", "profile-4");
    // N written as a real number is not taken as a component count: the IccReal case expects 3,
    // the same as for a profile without N, where the integer 4 gives 4.
    const int n4real = pdf.add_stream("/N 4.0", "profile-r");
    const int noN = pdf.add_stream("", "profile-3");
    const int notStream = pdf.add("<< /N 4 >>");
    // Makes the colour space itself an indirect object, so CS0 needs two references resolved: one
    // to this array and one to the profile stream inside it.
    const int iccArray = pdf.add("[/ICCBased " + ref(n4) + "]");
    const Resources resources = load_resources(
        pdf, "<< /ColorSpace << "
             "/Rgb /DeviceRGB /Cal [/CalRGB << /WhitePoint [0.9505 1 1.089] >>] /SrgbName /sRGB /SrgbArray [/sRGB] "
             "/Gray /DeviceGray /CalGray [/CalGray << >>] /Cmyk /DeviceCMYK /CmykArray [/DeviceCMYK] "
             "/Lab /Lab /LabArray [/Lab << >>] "
             "/Indexed [/Indexed /DeviceRGB 255 <00ff00>] /Separation [/Separation /Spot /DeviceCMYK 5 0 R] "
             "/DeviceN /DeviceN /IndexedName /Indexed /Pattern /Pattern /PatternArray [/Pattern /DeviceRGB] "
             "/Icc4 [/ICCBased " + ref(n4) + "] /IccReal [/ICCBased " + ref(n4real) + "] "
             "/IccNoN [/ICCBased " + ref(noN) + "] /IccAlone [/ICCBased] /IccName /ICCBased "
             "/IccMissing [/ICCBased 99 0 R] /IccDict [/ICCBased " + ref(notStream) + "] "
             "/CS0 " + ref(iccArray) + " /Lower /devicergb /Empty [] /NotName [5 /DeviceRGB] /Number 7 "
             "/Dangling 98 0 R /Dict << /DeviceRGB 1 >> >> >>");

    // What an unusable definition gives: an unknown or miscased name, an array that is empty or
    // does not begin with a name, a number, a dictionary, a dangling reference, or ICCBased
    // without a profile stream.
    const ColorSpace unsupported = ColorSpace::Unsupported{};
    // The family is chosen by a name, either bare or first in an array, with exceptions: sRGB
    // counts only as a bare name, and ICCBased only as an array whose second element leads to a
    // stream. Indexed, Separation and DeviceN all come out as Indexed, and their base or alternate
    // space is not part of the expected value.
    const struct {
        const char* name;
        ColorSpace expected;
    } cases[] = {
        {"Rgb", ColorSpace::Rgb{}},
        {"Cal", ColorSpace::Rgb{}},
        {"SrgbName", ColorSpace::Rgb{}},
        {"SrgbArray", unsupported},
        {"Gray", ColorSpace::Gray{}},
        {"CalGray", ColorSpace::Gray{}},
        {"Cmyk", ColorSpace::Cmyk{}},
        {"CmykArray", ColorSpace::Cmyk{}},
        {"Lab", ColorSpace::Lab{}},
        {"LabArray", ColorSpace::Lab{}},
        {"Indexed", ColorSpace::Indexed{}},
        {"Separation", ColorSpace::Indexed{}},
        {"DeviceN", ColorSpace::Indexed{}},
        {"IndexedName", ColorSpace::Indexed{}},
        {"Pattern", ColorSpace::Pattern{}},
        {"PatternArray", ColorSpace::Pattern{}},
        {"Icc4", ColorSpace::IccBased{EnginePdf::bytes("profile-4"), 4}},
        {"IccReal", ColorSpace::IccBased{EnginePdf::bytes("profile-r"), 3}},
        {"IccNoN", ColorSpace::IccBased{EnginePdf::bytes("profile-3"), 3}},
        {"IccAlone", unsupported},
        {"IccName", unsupported},
        {"IccMissing", unsupported},
        {"IccDict", unsupported},
        {"CS0", ColorSpace::IccBased{EnginePdf::bytes("profile-4"), 4}},
        {"Lower", unsupported},
        {"Empty", unsupported},
        {"NotName", unsupported},
        {"Number", unsupported},
        {"Dangling", unsupported},
        {"Dict", unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ColorSpace* space = resources.color_space(c.name);
        // Stops the test before a null pointer would be dereferenced; an entry that was dropped
        // rather than marked unsupported ends up here.
        ASSERT_NE(space, nullptr);
        EXPECT_EQ(*space, c.expected);
    }
    // Every entry is kept, unsupported ones included, so that a resource name shadows
    // the built-in one.
    EXPECT_EQ(resources.color_spaces.size(), std::size(cases));
}

TEST_F(ResourcesWithDejaVu, FontTable)
{
    const int cmapStream = pdf.add_stream("", "/CIDInit /ProcSet findresource begin\n"
                                              "1 begincidrange\n<0000> <ffff> 0\nendcidrange\nend");
    // Maps character code 1 to U+0041, which is the cmap[1] = 'A' expected for WithToUnicode.
    const int toUnicode = pdf.add_stream("", "1 beginbfchar\n<01> <0041>\nendbfchar\n");
    const int descendant = pdf.add("<< /Type /Font /Subtype /CIDFontType2 /FontDescriptor << /FontFile2 " +
                                   ref(program[0]) + " >> >>");
    // For TwoReferences, which reaches its program by way of a reference to the array and another
    // to the descendant font within it. The other composite fonts with a descendant write both
    // inline.
    const int descendants = pdf.add("[" + ref(descendant) + "]");
    const int simple = pdf.add("<< /Subtype /TrueType /FontDescriptor << /FontFile2 " + ref(program[0]) + " >> >>");
    // Left open, without an Encoding or closing brackets, so each composite case can add its own
    // encoding. Differences between those cases then come from the encoding alone.
    const std::string type0 = "/Subtype /Type0 /DescendantFonts [<< /FontDescriptor << /FontFile2 " +
                              ref(program[0]) + " >> >>]";

    FontCache fonts;
    // The font file cases fix the order of the lookup. MissingFile2 has a FontFile2 that leads
    // nowhere, so FontFile3 is used. BrokenFile2 has one that exists but does not load, and there
    // the search ends: the entry falls back although its FontFile3 is good. FontFile serves a
    // simple font (OnlyFontFile) but not a descendant font (Type0FontFile), and a descriptor
    // placed on the composite font itself is not used (Type0OwnDescriptor).
    const Resources resources = load_resources(
        pdf,
        "<< /Font << "
        "/TrueType " + ref(simple) + " /Standard << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
        "/Type3 << /Subtype /Type3 /CharProcs << >> /FontMatrix [0.001 0 0 0.001 0 0] >> "
        "/MissingFile2 << /Subtype /TrueType /FontDescriptor << /FontFile2 97 0 R /FontFile3 " + ref(program[1]) +
            " >> >> "
        "/BrokenFile2 << /Subtype /TrueType /FontDescriptor << /FontFile2 " + ref(broken) + " /FontFile3 " +
            ref(program[1]) + " >> >> "
        "/OnlyFontFile << /Subtype /Type1 /FontDescriptor << /FontFile " + ref(program[1]) + " >> >> "
        "/IdentityH << " + type0 + " /Encoding /Identity-H >> "
        "/IdentityV << " + type0 + " /Encoding /Identity-V >> "
        "/Named << " + type0 + " /Encoding /UniJIS-UCS2-H >> "
        "/EmbeddedCMap << " + type0 + " /Encoding " + ref(cmapStream) + " >> "
        "/NoEncoding << " + type0 + " >> "
        "/TwoReferences << /Subtype /Type0 /Encoding /Identity-H /DescendantFonts " + ref(descendants) + " >> "
        "/Type0FontFile << /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /FontDescriptor "
            "<< /FontFile " + ref(program[1]) + " >> >>] >> "
        "/Type0OwnDescriptor << /Subtype /Type0 /FontDescriptor << /FontFile2 " + ref(program[1]) + " >> >> "
        "/IdentityToUnicode << /Subtype /Type1 /ToUnicode /Identity-H >> "
        "/WithToUnicode << /Subtype /Type1 /ToUnicode " + ref(toUnicode) + " >> "
        "/Number 42 /Dangling 96 0 R /EmptyDict << >> >> >>",
        fonts);

    // The default entry, expected wherever no program loads and nothing else is set, including for
    // a font that is a number or a dangling reference.
    const FontEntry fallback{};
    const auto loaded = [&](std::uint64_t id, std::uint8_t glyphIds = 0) {
        FontEntry entry;
        entry.font_id = id;
        entry.average_advance = advance;
        entry.glyph_id_font = glyphIds;
        return entry;
    };
    // A composite font without a loaded program still records whether its codes are glyph ids, so
    // the flag is expected together with the default id and advance.
    const auto with_flag = [](std::uint8_t glyphIds) {
        FontEntry entry;
        entry.glyph_id_font = glyphIds;
        return entry;
    };
    // The cache hands out ids while loading, so they cannot be written into the table below. They
    // are taken from two entries known to use program[0] and program[1], and the other entries are
    // compared with them.
    const FontEntry* first = resources.font("TrueType");
    const FontEntry* second = resources.font("MissingFile2");
    ASSERT_TRUE(first && second);
    const std::uint64_t id0 = first->font_id;
    const std::uint64_t id1 = second->font_id;
    // Id 0 stands for a font without a loaded program. These checks give the table its meaning:
    // without them, two failed loads would both have id 0 and still match their own cases.
    EXPECT_NE(id0, 0u);
    EXPECT_NE(id1, 0u);
    EXPECT_NE(id0, id1);
    EXPECT_TRUE(fonts.has_font(id0));
    EXPECT_TRUE(fonts.has_font(id1));
    // If the measured advance equalled the default, comparing advances could not tell a loaded
    // font from a fallback.
    EXPECT_NE(advance, kDefaultAverageAdvance);

    FontEntry mapped = fallback;
    mapped.cmap[1] = 'A';
    // The last argument of loaded is the glyph id flag. It is 1 for Identity-H, Identity-V and an
    // embedded CMap stream, and 0 for another predefined name such as UniJIS-UCS2-H or no encoding
    // at all.
    const struct {
        const char* name;
        FontEntry expected;
    } cases[] = {
        {"TrueType", loaded(id0)},
        {"Standard", fallback},
        {"Type3", fallback},
        {"MissingFile2", loaded(id1)},
        {"BrokenFile2", fallback},
        {"OnlyFontFile", loaded(id1)},
        {"IdentityH", loaded(id0, 1)},
        {"IdentityV", loaded(id0, 1)},
        {"Named", loaded(id0, 0)},
        {"EmbeddedCMap", loaded(id0, 1)},
        {"NoEncoding", loaded(id0, 0)},
        {"TwoReferences", loaded(id0, 1)},
        {"Type0FontFile", with_flag(1)},
        {"Type0OwnDescriptor", with_flag(0)},
        {"IdentityToUnicode", fallback},
        {"WithToUnicode", mapped},
        {"Number", fallback},
        {"Dangling", fallback},
        {"EmptyDict", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FontEntry* entry = resources.font(c.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->font_id, c.expected.font_id);
        EXPECT_FLOAT_EQ(entry->average_advance, c.expected.average_advance);
        EXPECT_EQ(entry->glyph_id_font, c.expected.glyph_id_font);
        EXPECT_TRUE(same_entries(entry->cmap, c.expected.cmap));
    }
    EXPECT_EQ(resources.fonts.size(), std::size(cases));
    // Two programs loaded, one failed: every font file registered once.
    EXPECT_EQ(fonts.font_count(), 2u);
}

TEST_F(ResourcesWithDejaVu, ReloadingReusesFontPrograms)
{
    const std::string resources =
        "<< /Font << /A << /Subtype /TrueType /FontDescriptor << /FontFile2 " + ref(program[0]) + " >> >> "
        "/B << /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /FontDescriptor << /FontFile2 " +
        ref(program[0]) + " >> >>] >> "
        "/C << /Subtype /TrueType /FontDescriptor << /FontFile3 " + ref(program[1]) + " >> >> "
        "/D << /Subtype /TrueType /FontDescriptor << /FontFile2 " + ref(broken) + " /FontFile3 " +
        ref(program[1]) + " >> >> >> >>";
    // The page is built here rather than through load_page, because the document has to stay alive
    // for the same page dictionary to be loaded many times.
    const std::string page = "<< /Type /Page /MediaBox [0 0 100 100] /Resources " + resources + " >>";
    const int root = pdf.add_catalog_with_pages({page});
    auto loaded = Document::load(EnginePdf::bytes(pdf.build(root)));
    // std::get throws if loading gave an error instead of a document, and at(0) throws if there is
    // no page; GoogleTest reports either as a failure.
    const Document& document = std::get<Document>(loaded);
    const PdfDict& pageDict = document.pages().at(0).dict();

    FontCache fonts;
    const Resources first = Resources::load(pageDict, document.xref(), document.file(), fonts);
    ASSERT_NE(first.font("A")->font_id, 0u);
    // A simple and a composite font that refer to the same program object share one id, while D,
    // whose FontFile2 is broken, has id 0.
    EXPECT_EQ(first.font("A")->font_id, first.font("B")->font_id);
    EXPECT_NE(first.font("C")->font_id, 0u);
    EXPECT_EQ(first.font("D")->font_id, 0u);
    // The count shows what the cache holds, and the next id shows whether any further id was
    // handed out. Keeping both also catches a font that is registered again and then dropped,
    // which would leave the count unchanged.
    const std::size_t fontCount = fonts.font_count();
    const std::uint64_t nextId = fonts.next_font_id();
    EXPECT_EQ(fontCount, 2u);

    // Every round meets the broken program of D again, so a failed load must not use up an id
    // either. ASSERT stops at the first round that differs instead of reporting up to a thousand
    // failures.
    for (int i = 0; i < 1000; ++i) {
        const Resources again = Resources::load(pageDict, document.xref(), document.file(), fonts);
        ASSERT_EQ(again, first) << "load " << i;
    }
    EXPECT_EQ(fonts.font_count(), fontCount);
    EXPECT_EQ(fonts.next_font_id(), nextId);
    EXPECT_TRUE(fonts.has_font(first.font("A")->font_id));
    EXPECT_TRUE(fonts.has_font(first.font("C")->font_id));
}

TEST(Resources, PagesWithoutUsableResourcesGetEmptyTables)
{
    EnginePdf pdf;
    // An array around an otherwise good dictionary is not unwrapped, whether it is reached by
    // reference, as here, or written inline as in the fourth page.
    const int arrayResources = pdf.add("[<< /Font << /F1 << >> >> >>]");
    // Covers Resources that are absent, dangling, of the wrong type or empty, and a proper
    // dictionary whose own tables have the wrong type. Each must give empty tables rather than
    // fail the load.
    const std::string pages[] = {
        "<< /Type /Page /MediaBox [0 0 10 10] >>",
        "<< /Type /Page /MediaBox [0 0 10 10] /Resources 99 0 R >>",
        "<< /Type /Page /MediaBox [0 0 10 10] /Resources " + ref(arrayResources) + " >>",
        "<< /Type /Page /MediaBox [0 0 10 10] /Resources [<< /Font << /F1 << >> >> >>] >>",
        "<< /Type /Page /MediaBox [0 0 10 10] /Resources << >> >>",
        "<< /Type /Page /MediaBox [0 0 10 10] /Resources << /Font 5 /XObject [] /ColorSpace 99 0 R >> >>",
    };
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        FontCache fonts;
        // Each call works on a copy of the builder, so every document has exactly one page, as
        // load_page requires.
        EXPECT_TRUE(load_page(pdf, page, fonts).empty());
    }
}

TEST(Resources, XObjectsAndShadings)
{
    EnginePdf pdf;
    const int image = pdf.add_stream("/Subtype /Image /Width 1 /Height 1", "pixel");
    const int form = pdf.add_stream("/Subtype /Form /BBox [0 0 1 1]", "0 0 m");
    const int ps = pdf.add_stream("/Subtype /PS", "showpage");
    const int untyped = pdf.add_stream("/Foo 1", "data");
    // The subtype here is a string, not a name, so it does not count as Form even though the text
    // matches.
    const int nameSubtype = pdf.add_stream("/Subtype (Form)", "data");
    const int axial = pdf.add("<< /ShadingType 2 /Coords [0 0 100 0] /Function << /C0 [1 0 0] /C1 [0 0 1] >> >>");
    const int failing = pdf.add("<< /ShadingType 1 /Function << >> >>");
    // A mesh shading whose stream holds no data still loads as a Mesh, unlike the failing shading
    // above, which leaves no entry.
    const int meshless = pdf.add_stream("/ShadingType 4 /BitsPerCoordinate 8 /BitsPerComponent 8 "
                                        "/BitsPerFlag 8 /Decode [0 1 0 1 0 1] /Function << >>",
                                        "");
    const Resources resources = load_resources(
        pdf, "<< /XObject << /Im " + ref(image) + " /Fm " + ref(form) + " /PS " + ref(ps) + " /Untyped " +
                 ref(untyped) + " /NotName " + ref(nameSubtype) + " /Plain << /Subtype /Form >> /Missing 99 0 R >> "
                 "/Shading << /Axial " + ref(axial) + " /Failing " + ref(failing) + " /Number 3 /Missing 98 0 R "
                 "/Mesh " + ref(meshless) + " >> >>");

    // The expected dictionaries include the Length written with the stream; "pixel" and "0 0 m"
    // are both five bytes long. An entry that is no stream or has another subtype is kept as
    // Unsupported, and the size check below relies on that: seven names, seven entries.
    const struct {
        const char* name;
        XObjectEntry expected;
    } xobjects[] = {
        {"Im", XObjectEntry::Image{pdf_dict_of("<< /Subtype /Image /Width 1 /Height 1 /Length 5 >>"),
                                   EnginePdf::bytes("pixel")}},
        {"Fm", XObjectEntry::Form{pdf_dict_of("<< /Subtype /Form /BBox [0 0 1 1] /Length 5 >>"),
                                  EnginePdf::bytes("0 0 m")}},
        {"PS", XObjectEntry::Unsupported{}},
        {"Untyped", XObjectEntry::Unsupported{}},
        {"NotName", XObjectEntry::Unsupported{}},
        {"Plain", XObjectEntry::Unsupported{}},
        {"Missing", XObjectEntry::Unsupported{}},
    };
    for (const auto& c : xobjects) {
        SCOPED_TRACE(c.name);
        const XObjectEntry* entry = resources.xobject(c.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(*entry, c.expected);
    }
    EXPECT_EQ(resources.xobjects.size(), std::size(xobjects));

    ASSERT_NE(resources.shading("Axial"), nullptr);
    // The colours are C0 and C1 of the function, followed by the four Coords values 0, 0, 100, 0.
    EXPECT_EQ(*resources.shading("Axial"), Shading(Shading::Axial{{1, 0, 0}, {0, 0, 1}, 0, 0, 100, 0, 0, 0}));
    ASSERT_NE(resources.shading("Mesh"), nullptr);
    EXPECT_EQ(resources.shading("Mesh")->kind(), Shading::Kind::Mesh);
    EXPECT_EQ(resources.shadings.size(), 2u);  // the failing, numeric and missing ones are absent
}

TEST(Resources, Patterns)
{
    EnginePdf pdf;
    const int xStep = pdf.add("10");
    const int shading = pdf.add("<< /ShadingType 2 /Coords [0 0 1 0] /Function << /C0 [0] /C1 [1] >> >>");
    const int cell = pdf.add_stream("/PatternType 1 /PaintType 2 /TilingType 1 /XStep " + ref(xStep) +
                                        " /YStep 20 /BBox [0 0 10] /Matrix [2 0 0 2 5]",
                                    "0 0 5 5 re f");
    const int own = pdf.add("<< /Font << >> >>");
    const Resources resources = load_resources(
        pdf, "<< /Pattern << "
             "/Untyped << >> /Cell " + ref(cell) + " "
             "/Full << /PatternType 1 /PaintType 1 /XStep 4 /YStep 5.5 /BBox [1 2 3 4 99] "
             "/Matrix [2 0 0 2 5 6 7] /Resources " + ref(own) + " >> "
             "/RealType << /PatternType 1.0 /XStep (x) /BBox [0 0 1 /a] /Matrix [1 0 0 1 0 0 R] /Resources [] >> "
             "/HugePaintType << /PaintType 300 >> "
             "/Type3 << /PatternType 3 >> /Type0 << /PatternType 0 >> "
             "/Shaded << /PatternType 2 /Shading " + ref(shading) + " /Matrix [1 0 0 1 5 6] >> "
             "/ShadedBadMatrix << /PatternType 2 /Shading " + ref(shading) + " /Matrix [1 0 0 1 5] >> "
             "/NoShading << /PatternType 2 >> /DanglingShading << /PatternType 2 /Shading 99 0 R >> "
             "/BadShading << /PatternType 2 /Shading << /ShadingType 1 >> >> /Number 5 >> >>");

    // Expected for ShadedBadMatrix: a matrix of five numbers is dropped as a whole, and the
    // pattern is kept with the identity.
    const Matrix identity{1, 0, 0, 1, 0, 0};
    const Shading ramp = Shading::Axial{{0}, {1}, 0, 0, 1, 0, 0, 0};
    PatternEntry::Tiling defaults;
    // Only the content, paint type and y step are set. The bounding box and matrix keep their
    // defaults because three and five numbers are too few, and a short array is not filled up or
    // used in part.
    PatternEntry::Tiling cellPattern;
    cellPattern.content = EnginePdf::bytes("0 0 5 5 re f");
    cellPattern.paint_type = 2;
    cellPattern.y_step = 20;
    // Surplus numbers are ignored: the box [1 2 3 4 99] gives 1 2 3 4, and the seven-number matrix
    // gives its first six. Resources given by reference are stored as the dictionary they lead to.
    PatternEntry::Tiling full;
    full.x_step = 4;
    full.y_step = 5.5;
    full.bbox = {1, 2, 3, 4};
    full.matrix = {2, 0, 0, 2, 5, 6};
    full.resources = pdf_dict_of("<< /Font << >> >>");
    // A paint type of 300 is limited to 255; simply cutting it to eight bits would give 44.
    PatternEntry::Tiling hugePaintType;
    hugePaintType.paint_type = 255;

    // A missing PatternType and the real number 1.0 both give a tiling pattern. In RealType each
    // entry has the wrong type or shape, and each falls back to its default without the pattern
    // being dropped.
    const struct {
        const char* name;
        PatternEntry expected;
    } cases[] = {
        {"Untyped", defaults},
        {"Cell", cellPattern},  // XStep by reference, a three-number BBox, a five-number Matrix
        {"Full", full},
        {"RealType", defaults},
        {"HugePaintType", hugePaintType},
        {"Shaded", PatternEntry::Shading{ramp, {1, 0, 0, 1, 5, 6}}},
        {"ShadedBadMatrix", PatternEntry::Shading{ramp, identity}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PatternEntry* entry = resources.pattern(c.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(*entry, c.expected);
    }
    // PatternType 3 and 0, and shading patterns without a usable shading, are absent.
    EXPECT_EQ(resources.patterns.size(), std::size(cases));
}

TEST(Resources, ExtGStates)
{
    EnginePdf pdf;
    // Three numbers are enough here, unlike for a pattern's box. AlphaMask expects 100 and 20: 110
    // - 10 = 100 across, and with the missing fourth number read as 0, the distance from 20 to 0
    // is 20.
    const int group = pdf.add_stream("/Subtype /Form /BBox [10 20 110]", "0 0 1 1 re f");
    const int emptyGroup = pdf.add_stream("/Subtype /Form /BBox [0 0 10 10]", "");
    // The corners are given in reverse and a fifth number is ignored. The sizes are absolute
    // differences: from 110 to 10 is 100, and from 40 to 10 is 30.
    const int fullGroup = pdf.add_stream("/BBox [110 40 10 10 99]", "q Q");
    const int bareGroup = pdf.add_stream("", "q Q");
    const int smask = pdf.add("<< /S /Luminosity /G " + ref(fullGroup) + " /BC [0.25 0.5 0.75 1] >>");
    // A graphics state that is a stream is read through the stream's dictionary, so the Stream
    // case expects its fill alpha of 0.5.
    const int stateStream = pdf.add_stream("/Type /ExtGState /ca 0.5", "");
    const Resources resources = load_resources(
        pdf, "<< /ExtGState << "
             "/ArrayBM << /BM [/Multiply /Normal] >> /Hue << /BM /Hue >> /Lower << /BM /multiply >> "
             "/Alphas << /ca 1.5 /CA -0.25 /BM /SoftLight >> /IntegerAlphas << /ca 0 /CA 1 >> "
             "/BadAlphas << /ca (x) /CA 3 0 R >> /Empty << >> /Stream " + ref(stateStream) + " "
             "/NoneMask << /SMask /None >> /EmptyMaskDict << /SMask << >> >> "
             "/EmptyGroup << /SMask << /S /Alpha /G " + ref(emptyGroup) + " >> >> "
             "/NoGroup << /SMask << /S /Luminosity >> >> /GroupNotStream << /SMask << /G << /BBox [0 0 1 1] >> >> >> "
             "/AlphaMask << /SMask << /S /Alpha /G " + ref(group) + " /BC [0.5] >> >> "
             "/LuminosityMask << /SMask " + ref(smask) + " >> "
             "/BareGroup << /SMask << /S /Other /G " + ref(bareGroup) + " /BC 1 >> >> "
             "/Number 7 /Missing 99 0 R >> >>");

    const auto state = [](std::optional<float> ca, std::optional<float> CA, std::uint8_t bm, bool unsupported = false) {
        ExtGStateEntry entry;
        entry.fill_alpha = ca;
        entry.stroke_alpha = CA;
        entry.blend_mode = bm;
        entry.unsupported = unsupported;
        return entry;
    };
    // Marks a state that has no BM entry. It differs from 0, which is Normal set explicitly, and
    // blend() accordingly returns no value for it.
    const std::uint8_t none = ExtGStateEntry::kNoBlendMode;
    // Alphas are stored as given, without limiting them to the range 0 to 1, so 1.5 and -0.25 come
    // back unchanged. A soft mask is left out when it is None, has no group stream, or has a group
    // with empty content; the rest of the state is kept.
    const struct {
        const char* name;
        ExtGStateEntry expected;
    } cases[] = {
        // An array names modes by preference: the first. A mode the compositor does not
        // know (a non-separable one, a misspelt one) is Normal, and not drawn as given.
        {"ArrayBM", state({}, {}, 1)},
        {"Hue", state({}, {}, 0, true)},
        {"Lower", state({}, {}, 0, true)},
        {"Alphas", state(1.5f, -0.25f, 9)},
        {"IntegerAlphas", state(0.0f, 1.0f, none)},
        {"BadAlphas", state({}, {}, none)},
        {"Empty", state({}, {}, none)},
        {"Stream", state(0.5f, {}, none)},
        {"NoneMask", state({}, {}, none)},
        {"EmptyMaskDict", state({}, {}, none)},
        {"EmptyGroup", state({}, {}, none)},
        {"NoGroup", state({}, {}, none)},
        {"GroupNotStream", state({}, {}, none)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtGStateEntry* entry = resources.ext_gstate(c.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(*entry, c.expected);
    }
    EXPECT_EQ(resources.ext_gstate("Hue")->blend(), BlendMode::Normal);
    EXPECT_EQ(resources.ext_gstate("Alphas")->blend(), BlendMode::SoftLight);
    EXPECT_EQ(resources.ext_gstate("Empty")->blend(), std::nullopt);

    // BC fills three components: missing ones are 0, a fourth is ignored, and a BC that is not an
    // array gives all zeros. The last value is 1 for Luminosity and 0 for Alpha or any other S.
    // The expected masks own separate buffers, so equality has to compare the group's bytes, not
    // the pointers.
    const struct {
        const char* name;
        SoftMask expected;
    } masks[] = {
        {"AlphaMask", {std::make_shared<const Bytes>(EnginePdf::bytes("0 0 1 1 re f")), 100, 20, {0.5f, 0, 0}, 0}},
        {"LuminosityMask", {std::make_shared<const Bytes>(EnginePdf::bytes("q Q")), 100, 30, {0.25f, 0.5f, 0.75f}, 1}},
        {"BareGroup", {std::make_shared<const Bytes>(EnginePdf::bytes("q Q")), 0, 0, {0, 0, 0}, 0}},
    };
    for (const auto& m : masks) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(mask_of(resources, m.name), m.expected);
    }
    // Number and Missing have no entry: a state that is not a dictionary or stream is dropped,
    // where a colour space or XObject would be kept as unsupported.
    EXPECT_EQ(resources.ext_gstates.size(), std::size(cases) + std::size(masks));
}

TEST(Resources, BlendModeNames)
{
    // Names must match exactly, including case and spaces, and anything unknown gives Normal. The
    // result alone therefore does not separate a real Normal from an unknown mode; the unsupported
    // flag of a graphics state does that.
    const struct {
        const char* name;
        BlendMode mode;
    } cases[] = {
        {"Normal", BlendMode::Normal},         {"Compatible", BlendMode::Normal},
        {"Multiply", BlendMode::Multiply},     {"Screen", BlendMode::Screen},
        {"Overlay", BlendMode::Overlay},       {"Darken", BlendMode::Darken},
        {"Lighten", BlendMode::Lighten},       {"ColorDodge", BlendMode::ColorDodge},
        {"ColorBurn", BlendMode::ColorBurn},   {"HardLight", BlendMode::HardLight},
        {"SoftLight", BlendMode::SoftLight},   {"Difference", BlendMode::Difference},
        {"Exclusion", BlendMode::Exclusion},   {"Hue", BlendMode::Normal},
        {"Saturation", BlendMode::Normal},     {"Color", BlendMode::Normal},
        {"Luminosity", BlendMode::Normal},     {"multiply", BlendMode::Normal},
        {"Multiply ", BlendMode::Normal},      {"", BlendMode::Normal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Resources::blend_mode_from_name(c.name), c.mode) << c.name;
}

TEST_F(ResourcesWithDejaVu, CloneSharesNothing)
{
    const int toUnicode = pdf.add_stream("", "1 beginbfchar\n<01> <0041>\nendbfchar\n");
    const int profile = pdf.add_stream("/N 1", "gray profile");
    const int group = pdf.add_stream("/BBox [0 0 10 10]", "0 0 1 1 re f");
    const int image = pdf.add_stream("/Subtype /Image", "pixels");
    const int cell = pdf.add_stream("/PatternType 1 /Resources << /Font << >> >>", "0 0 1 1 re f");
    FontCache fonts;
    const Resources source = load_resources(
        pdf,
        "<< /Font << /F1 << /Subtype /TrueType /FontDescriptor << /FontFile2 " + ref(program[0]) +
            " >> /ToUnicode " + ref(toUnicode) + " >> >> "
        "/XObject << /Im " + ref(image) + " >> "
        "/Shading << /Sh << /ShadingType 2 /Coords [0 0 1 0] /Function << >> >> >> "
        "/ColorSpace << /Icc [/ICCBased " + ref(profile) + "] >> "
        "/ExtGState << /GS << /ca 0.5 /SMask << /G " + ref(group) + " >> >> >> "
        "/Pattern << /P " + ref(cell) + " >> >>",
        fonts);
    // One entry in each of the six tables. If one failed to load, the comparisons below would pass
    // without testing that table.
    ASSERT_EQ(source.fonts.size() + source.xobjects.size() + source.shadings.size() + source.color_spaces.size() +
                  source.ext_gstates.size() + source.patterns.size(),
              6u);

    Resources copy = source.clone();
    EXPECT_EQ(copy, source);
    const SoftMask& sourceMask = *source.ext_gstate("GS")->soft_mask;
    const SoftMask& copyMask = *copy.ext_gstate("GS")->soft_mask;
    // Different pointers show that the mask bytes were copied, and a use count of 1 shows that
    // nothing but the source holds its buffer.
    EXPECT_NE(copyMask.group.get(), sourceMask.group.get());
    EXPECT_EQ(sourceMask.group.use_count(), 1);

    // Changing every entry of the copy leaves the source as it was.
    const Resources before = source.clone();
    copy.fonts.at("F1").cmap.clear();
    // at and std::get throw if the entry is missing or of another kind, so an entry that loaded
    // wrongly fails the test instead of being skipped.
    std::get<XObjectEntry::Image>(copy.xobjects.at("Im").value()).data.clear();
    std::get<Shading::Axial>(copy.shadings.at("Sh").value()).c0.clear();
    std::get<ColorSpace::IccBased>(copy.color_spaces.at("Icc").value()).profile.clear();
    copy.ext_gstates.at("GS").fill_alpha = 1;
    auto& tiling = std::get<PatternEntry::Tiling>(copy.patterns.at("P").value());
    tiling.content.clear();
    // Changes the dictionary nested in the pattern, which would reach the source if the copy were
    // only shallow.
    tiling.resources->set("Font", PdfObject::integer(1));
    EXPECT_EQ(source, before);
    EXPECT_FALSE(copy == source);
}

// A composite font's W array read as other readers read it: a CID's width comes from the
// entry that starts nearest before it (of two starting at one CID, the later given), and
// an element that starts no entry is passed over while the entries after it still count.
TEST(Resources, CidWidthsAreReadAsOtherReadersReadThem)
{
    // W mixes two forms: a first CID with an array of widths, and a first CID, a last CID and one
    // width. In the second case 37 lies within 30 to 40, yet its width is 700, not 500: the
    // nearest start is 36, whose array covers only 36. Likewise 40 falls to the default because
    // the entry starting at 38 ends at 39. The third case gives the entries in the other order
    // with the same result.
    const struct {
        const char* w;
        // CIDs inside an entry and just past it, where a wrong choice shows. The range from 0 to
        // 4294967295 spans all 32-bit values, so it has to be kept as a range rather than expanded
        // into single widths.
        std::vector<std::pair<std::uint32_t, float>> widths;  // CID, width
    } cases[] = {
        {"[36 [500] 36 [1500]]", {{36, 1500}, {37, 700}}},
        {"[30 40 500 36 [1500] 38 39 900]", {{29, 700}, {30, 500}, {35, 500}, {36, 1500}, {37, 700}, {39, 900}, {40, 700}}},
        {"[36 [1500] 30 40 500]", {{35, 500}, {36, 1500}, {37, 700}}},
        {"[0 4294967295 300 5 [400]]", {{0, 300}, {5, 400}, {6, 700}}},
        {"[/Bad 36 [1500]]", {{36, 1500}}},
        {"[36 (x) 37 [1500]]", {{36, 700}, {37, 1500}}},
        {"[-5 [100] 36 40 /Bad 50 [1500]]", {{36, 700}, {50, 1500}}},
        {"[10 20 300 40 41]", {{15, 300}, {40, 700}, {41, 700}}},
    };
    // Reading resumes after a bad element. In "36 (x) 37 [1500]" the 36 starts nothing and the
    // entry at 37 still counts; in "36 40 /Bad 50 [1500]" the range has no numeric width, so 36
    // gets 700 and 50 gets 1500. A range cut off at the end, like 40 41, adds nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        // The font has no embedded program, so the widths checked come from W, or from the DW of
        // 700 where no entry applies.
        const Resources resources = load_resources(
            EnginePdf(), std::string("<< /Font << /F << /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< "
                                     "/Subtype /CIDFontType2 /DW 700 /W ") +
                             c.w + " >>] >> >> >>");
        const FontEntry* font = resources.font("F");
        ASSERT_TRUE(font);
        for (const auto& [cid, width] : c.widths)
            EXPECT_EQ(font->width(cid), width) << "CID " << cid;
    }
}
