// The interpreter's text operators: text state, positioning in page units, glyph runs for
// every shown string and text runs for visible ones.
#include "DisplayListDump.h"
#include "EnginePdf.h"
#include "document.h"
#include "font_cache.h"
#include "interpreter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace quarnel;
using namespace std::literals;

namespace {

// F1 advances half an em per glyph, by its widths, and draws every code as the file says;
// G takes two-byte glyph ids; GU is a glyph-id font whose ToUnicode map explains its codes.
Resources text_resources()
{
    Resources resources;
    FontEntry f1;
    f1.font_id = 5;
    f1.average_advance = 0.5f;
    f1.widths_read = true;
    f1.widths.assign(256, 500);
    f1.codes_drawn.set();
    for (std::uint32_t c = 0; c < 256; ++c)
        f1.code_characters[c] = c;
    FontEntry g;
    g.font_id = 6;
    g.average_advance = 0.5f;
    g.glyph_id_font = 1;
    FontEntry gu = g;
    gu.cmap[0x0024] = 'A';
    FontEntry unloaded;  // a font whose program did not load
    resources.fonts.emplace("F1", f1);
    resources.fonts.emplace("G", g);
    resources.fonts.emplace("GU", gu);
    resources.fonts.emplace("Unloaded", unloaded);
    resources.xobjects.emplace("Fm", XObjectEntry::Form{{}, EnginePdf::bytes("(x) Tj")});
    return resources;
}

std::string dump_runs(const std::vector<TextRun>& runs)
{
    std::string out;
    for (const TextRun& run : runs) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, " at %g %g size %g", run.x, run.y, run.font_size);
        out += run.text + buffer + "\n";
    }
    return out;
}

const std::string& dejavu_program()
{
    static const std::string program = [] {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return program;
}

}  // namespace

TEST(InterpreterText, Goldens)
{
    const struct {
        const char* content;
        const char* items;
        std::string_view runs;
        double x, y;  // the text position afterwards
    } cases[] = {
        {"BT /F1 12 Tf 100 700 Td (Hi) Tj ET", "GlyphRun font 5 size 12 (0 0 0 1) [1 0 0 1 100 700] U+0048 U+0069 advances 6 6\n",
         "Hi at 100 700 size 12\n", 112, 700},
        // Offsets and advances are in text space: the text matrix scales them, and the run's
        // size is the one it is drawn at.
        {"BT 12 0 0 12 72 700 Tm /F1 1 Tf 0 -1 Td (a) Tj",
         "GlyphRun font 5 size 1 (0 0 0 1) [12 0 0 12 72 688] U+0061 advances 0.5\n", "a at 72 688 size 12\n", 78, 688},
        // T* moves by the leading, which starts at 0.
        {"BT /F1 10 Tf 0 TL 5 20 Td T*", "", "", 5, 20},
        {"BT /F1 10 Tf 7 TL 5 20 Td T*", "", "", 5, 13},
        {"BT /F1 10 Tf 5 20 TD T* T*", "", "", 5, 60},
        {"BT /F1 0.5 Tf (a) Tj", "GlyphRun font 5 size 1 (0 0 0 1) [1 0 0 1 0 0] U+0061 advances 0.5\n", "a at 0 0 size 1\n", 0.5,
         0},
        {"BT /Missing 10 Tf (ab) Tj", "GlyphRun font 0 size 10 (0 0 0 1) [1 0 0 1 0 0] U+0061 U+0062\n",
         "ab at 0 0 size 10\n", 11, 0},
        {"BT /F1 10 Tf () Tj", "GlyphRun font 5 size 10 (0 0 0 1) [1 0 0 1 0 0]\n", "", 0, 0},
        {"BT /F1 10 Tf (  ) Tj", "GlyphRun font 5 size 10 (0 0 0 1) [1 0 0 1 0 0] U+0020 U+0020 advances 5 5\n", "", 10, 0},
        {"BT /F1 10 Tf [(A) -500 (B)] TJ",
         "GlyphRun font 5 size 10 (0 0 0 1) [1 0 0 1 0 0] U+0041 advances 5\n"
         "GlyphRun font 5 size 10 (0 0 0 1) [1 0 0 1 10 0] U+0042 advances 5\n",
         "A at 0 0 size 10\nB at 10 0 size 10\n", 15, 0},
        // Without an array start the whole stack is the array.
        {"BT /F1 10 Tf 100 (A) TJ", "GlyphRun font 5 size 10 (0 0 0 1) [1 0 0 1 -1 0] U+0041 advances 5\n",
         "A at -1 0 size 10\n", 4, 0},
        {"BT /G 10 Tf <002411> Tj", "GlyphRun font 6 size 10 (0 0 0 1) [1 0 0 1 0 0] #0024\n", "\0$\x11 at 0 0 size 10\n"sv, 5,
         0},
        // The map explains the codes: text with the fallback font.
        {"BT /GU 10 Tf <0024> Tj", "GlyphRun font 0 size 10 (0 0 0 1) [1 0 0 1 0 0] U+0041\n", "A at 0 0 size 10\n", 5,
         0},
        // " sets the word and character spacing before it shows the string.
        {"BT /F1 10 Tf 12 TL 0 20 Td 1 2 (x) \" ", "GlyphRun font 5 size 10 (0 0 0 1) [1 0 0 1 0 8] U+0078 advances 7\n",
         "x at 0 8 size 10\n", 7, 8},
        {"BT /F1 10 Tf 12 TL 0 20 Td (x) '", "GlyphRun font 5 size 10 (0 0 0 1) [1 0 0 1 0 8] U+0078 advances 5\n",
         "x at 0 8 size 10\n", 5, 8},
        // Character and word spacing, horizontal scaling and rise place the glyphs.
        {"BT /F1 10 Tf 1 Tc 2 Tw 50 Tz 3 Ts (a a) Tj",
         "GlyphRun font 5 size 10 (0 0 0 1) [1 0 0 1 0 3] U+0061 U+0020 U+0061 advances 3 4 3\n", "a a at 0 0 size 10\n",
         10, 0},
        // The glyph run's matrix is the text matrix then the CTM.
        {"2 0 0 2 0 0 cm BT /F1 10 Tf 1 0 0 1 10 10 Tm (a) Tj",
         "GlyphRun font 5 size 10 (0 0 0 1) [2 0 0 2 20 20] U+0061 advances 5\n", "a at 10 10 size 10\n", 15, 10},
        // A font name that is no name keeps the font and takes the size.
        {"BT /F1 10 Tf (F1) 20 Tf (a) Tj", "GlyphRun font 5 size 20 (0 0 0 1) [1 0 0 1 0 0] U+0061 advances 10\n",
         "a at 0 0 size 20\n", 10, 0},
        // Text operators work outside BT and ET too.
        {"/F1 10 Tf 3 4 Td (a) Tj", "GlyphRun font 5 size 10 (0 0 0 1) [1 0 0 1 3 4] U+0061 advances 5\n", "a at 3 4 size 10\n",
         8, 4},
        // A form gets the font and size but starts its own text state.
        {"BT /F1 10 Tf 50 50 Td /Fm Do", "GlyphRun font 5 size 10 (0 0 0 1) [1 0 0 1 0 0] U+0078 advances 5\n",
         "x at 0 0 size 10\n", 50, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Interpreter interpreter(612, 792);
        interpreter.set_resources(text_resources());
        EXPECT_EQ(dump_display_list(interpreter.run(as_bytes(c.content))), c.items);
        EXPECT_EQ(dump_runs(interpreter.text_runs()), c.runs);
        // Average advances are 32-bit floats.
        EXPECT_NEAR(interpreter.text_position()[0], c.x, 1e-5);
        EXPECT_NEAR(interpreter.text_position()[1], c.y, 1e-5);
        EXPECT_EQ(interpreter.text_matrix()[4], interpreter.text_position()[0]);
        EXPECT_EQ(interpreter.text_matrix()[5], interpreter.text_position()[1]);
    }
}

TEST(InterpreterText, FontSelectionAndMissingFonts)
{
    const struct {
        const char* content;
        std::uint64_t fontId;
        float advance;
        bool missing;
        double size;
    } cases[] = {
        {"/F1 9 Tf", 5, 0.5f, false, 9},
        {"/Missing 9 Tf", 0, 0.55f, true, 9},
        // The size operand is the name here (read as 0), and no name is left.
        {"/F1 9 Tf /Missing Tf", 5, 0.5f, false, 1},
        {"/Unloaded 9 Tf", 0, 0.55f, true, 9},
        {"Tf", 0, 0.55f, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Interpreter interpreter(612, 792);
        interpreter.set_resources(text_resources());
        interpreter.run(as_bytes(c.content));
        EXPECT_EQ(interpreter.font_id(), c.fontId);
        EXPECT_EQ(interpreter.average_advance(), c.advance);
        EXPECT_EQ(interpreter.font_missing(), c.missing);
        EXPECT_EQ(interpreter.font_size(), c.size);
    }
    Interpreter withoutResources(612, 792);
    withoutResources.run(as_bytes("/F1 9 Tf"));
    EXPECT_TRUE(withoutResources.font_missing());

    // A form's missing font is reported by the page.
    Resources resources = text_resources();
    resources.xobjects.emplace("Bad", XObjectEntry::Form{{}, EnginePdf::bytes("/Nope 3 Tf")});
    Interpreter page(612, 792);
    page.set_resources(std::move(resources));
    page.run(as_bytes("/Bad Do"));
    EXPECT_TRUE(page.font_missing());
}

TEST(InterpreterText, FontMapsAreSharedNotCopied)
{
    // A hundred thousand selections of a font with a full two-byte map finish at once.
    Resources resources = text_resources();
    FontEntry big;
    for (std::uint32_t code = 0; code < 0x10000; ++code)
        big.cmap[code] = 0x4E00 + (code & 0xFF);
    resources.fonts.emplace("Big", std::move(big));
    std::string content;
    for (int i = 0; i < 100'000; ++i)
        content += "/Big 1 Tf ";
    content += "<0001> Tj";
    Interpreter interpreter(612, 792);
    interpreter.set_resources(std::move(resources));
    const DisplayList& list = interpreter.run(as_bytes(content));
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(std::get<DisplayItem::GlyphRun>(list.items[0].value()).code_points, (std::vector<std::uint32_t>{0x4E01}));

    // The selected map outlives resources replaced after the Tf.
    Interpreter replaced(612, 792);
    replaced.set_resources(text_resources());
    replaced.run(as_bytes("/GU 10 Tf"));
    replaced.set_resources(Resources());
    EXPECT_EQ(dump_display_list(replaced.run(as_bytes("<0024> Tj"))),
              "GlyphRun font 0 size 10 (0 0 0 1) [1 0 0 1 0 0] U+0041\n");
}

TEST(InterpreterText, EmbeddedDejaVuFromAGeneratedFile)
{
    ASSERT_FALSE(dejavu_program().empty()) << "DejaVu Sans is not installed (fonts-dejavu-core)";
    EnginePdf pdf;
    const int program = pdf.add_stream("/Filter /FlateDecode", EnginePdf::deflate(dejavu_program()));
    const std::string descriptor = "/FontDescriptor << /FontFile2 " + std::to_string(program) + " 0 R >>";
    const int content = pdf.add_stream("", "BT /F1 12 Tf 100 700 Td (Hi) Tj /G 12 Tf <002411> Tj ET");
    const int root = pdf.add_catalog_with_pages(
        {"<< /Type /Page /MediaBox [0 0 612 792] /Contents " + std::to_string(content) +
         " 0 R /Resources << /Font << /F1 << /Subtype /TrueType " + descriptor +
         " >> /G << /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< " + descriptor + " >>] >> >> >> >>"});
    auto loaded = Document::load(EnginePdf::bytes(pdf.build(root)));
    const Document* document = std::get_if<Document>(&loaded);
    ASSERT_TRUE(document);
    FontCache fonts;
    const PageInfo& page = document->pages()[0];
    Interpreter interpreter(page.width, page.height);
    interpreter.set_resources(Resources::load(page.dict(), document->xref(), document->file(), fonts));
    const DisplayList& list = interpreter.run(page.content());

    const float advance = FontCache().load_embedded_font(as_bytes(dejavu_program())).average_advance;
    ASSERT_EQ(list.items.size(), 2u);
    const auto& hi = std::get<DisplayItem::GlyphRun>(list.items[0].value());
    const auto& ids = std::get<DisplayItem::GlyphRun>(list.items[1].value());
    EXPECT_NE(hi.font_id, 0u);
    EXPECT_TRUE(fonts.has_font(hi.font_id));
    // The simple font's codes draw the glyphs its encoding names, by index.
    EXPECT_TRUE(hi.code_points.empty());
    FontCache probe;
    const std::uint64_t dejavu = probe.load_embedded_font(as_bytes(dejavu_program())).font_id;
    EXPECT_EQ(hi.glyph_ids, (std::vector<std::uint16_t>{static_cast<std::uint16_t>(*probe.glyph_index(false, {dejavu, 'H', 0})),
                                                        static_cast<std::uint16_t>(*probe.glyph_index(false, {dejavu, 'i', 0}))}));
    EXPECT_EQ(ids.font_id, hi.font_id);
    EXPECT_EQ(ids.glyph_ids, (std::vector<std::uint16_t>{0x0024}));
    EXPECT_FALSE(interpreter.font_missing());
    // Without widths the simple font is spaced by its average advance; the composite font
    // by its default width, 1000 when it gives none.
    EXPECT_DOUBLE_EQ(interpreter.text_position()[0], 100 + 12.0 * 2 * advance + 12.0);
    ASSERT_EQ(interpreter.text_runs().size(), 2u);
    // The font gives no widths: the run's width is not known.
    EXPECT_EQ(interpreter.text_runs()[0], (TextRun{"Hi", 100, 700, 12, -1}));
}

// A shown string costs its bytes and a TJ array each element, where they are used: a page
// of long strings or long arrays runs out of its share of work instead of drawing and
// keeping millions of glyphs as a handful of tokens. The runs kept are entries of the page.
TEST(InterpreterText, StringBytesAndArrayElementsAreChargedWhereTheyAreShown)
{
    const std::string longString = "BT /F1 10 Tf (" + std::string(5000, 'a') + ") Tj ET";
    std::string array = "BT /F1 10 Tf [";
    for (int i = 0; i < 1000; ++i)
        array += "(a) -10 ";
    array += "] TJ ET";
    const struct {
        const char* what;
        std::string content;
        std::uint64_t charged;  // operators at least
    } cases[] = {
        {"a string of 5000 bytes", longString, 5000 * interpreter::kShownByteWork},
        {"a TJ array of 2000 elements", array, 2000 + 1000 * interpreter::kShownByteWork},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool textOnly : {false, true}) {
            auto budget = std::make_shared<RenderBudget>();
            Interpreter in(612, 792);
            in.set_text_only(textOnly);
            in.set_render_budget(budget);
            in.set_resources(text_resources());
            in.run(EnginePdf::bytes(c.content));
            EXPECT_GE(BudgetLimits{}.operators - budget->left(RenderBudget::Kind::Operators), c.charged);
            EXPECT_GE(BudgetLimits{}.entries - budget->left(RenderBudget::Kind::Entries), in.text_runs().size());
            EXPECT_FALSE(budget->incomplete());

            // Within a share below what the string or array costs, it is cut and says so.
            auto small = std::make_shared<RenderBudget>(BudgetLimits{.operators = 4000});
            Interpreter cut(612, 792);
            cut.set_text_only(textOnly);
            cut.set_render_budget(small);
            cut.set_resources(text_resources());
            cut.run(EnginePdf::bytes(c.content));
            EXPECT_TRUE(small->incomplete());
            EXPECT_LT(cut.text_runs().size(), 1000u);
        }
    }
}
