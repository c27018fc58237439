// The walk that finds a CFF glyph's charstring work before FreeType runs it: exact counts
// for ordinary glyphs (subroutines, hint masks, accented glyphs, CID-keyed fonts), and
// refusal of glyphs past the step bound, nested past the format's limit, or not
// followable with certainty.
#include "CffFont.h"
#include "Type1Font.h"
#include "charstring_work.h"
#include "font_cache.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <gtest/gtest.h>

using namespace quarnel;
using charstring::GlyphWork;
using Verdict = GlyphWork::Verdict;

namespace {

GlyphWork work(const std::string& program, std::uint32_t glyph)
{
    return charstring::glyph_work(as_bytes(program), glyph);
}

const std::string kSquare = CffFont::number(100) + CffFont::number(100) + CffFont::op(21) + CffFont::number(500) +
                            CffFont::op(6) + CffFont::number(500) + CffFont::op(7) + CffFont::number(-500) +
                            CffFont::op(6) + CffFont::op(14);  // 10 steps

CffFont font_of(std::vector<std::string> glyphs, std::vector<std::string> subrs = {})
{
    CffFont font;
    font.glyphs = std::move(glyphs);
    font.local_subrs = std::move(subrs);
    return font;
}

}  // namespace

// Steps of a fan-out glyph: the glyph's own 10, 7 for each call of a subroutine that calls
// three more (two for each call and its return), 7 for each leaf's two lines and return.
TEST(CharstringWork, CountsEveryStepOfTheSubroutinesItRuns)
{
    const auto fanOutSteps = [](std::uint64_t deep) {
        std::uint64_t steps = 10, calls = 1;
        for (std::uint64_t level = 0; level + 1 < deep; ++level)
            steps += (calls *= 3) * 7;
        return steps + calls * 3 * 7;
    };
    const struct {
        const char* what;
        CffFont font;
        std::uint32_t glyph;
        Verdict verdict;
        std::uint64_t steps;
    } cases[] = {
        {"a square", font_of({kSquare, kSquare}), 1, Verdict::Within, 10},
        {"a glyph the font does not have", font_of({kSquare}), 7, Verdict::Within, 0},
        {"3 wide, 3 deep", CffFont::fan_out(3, 3), 1, Verdict::Within, fanOutSteps(3)},
        {"3 wide, 7 deep", CffFont::fan_out(3, 7), 1, Verdict::Within, fanOutSteps(7)},
        // 3^10 lines: past the step bound, cut as soon as it is passed.
        {"3 wide, 10 deep", CffFont::fan_out(3, 10), 1, Verdict::Refused, charstring::kMaxGlyphSteps + 1},
    };
    ASSERT_LT(fanOutSteps(7), charstring::kMaxGlyphSteps);
    ASSERT_GT(fanOutSteps(10), charstring::kMaxGlyphSteps);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& program : {c.font.bare(), c.font.opentype()}) {
            const GlyphWork found = work(program, c.glyph);
            EXPECT_EQ(found.verdict, c.verdict);
            EXPECT_EQ(found.steps, c.steps);
        }
    }
}

// The font: 3 wide and 12 deep, 531,441 lines for FreeType; the walk stops at the
// eleventh nesting level after a few steps.
TEST(CharstringWork, RefusesNestingPastTheFormatsLimit)
{
    for (const int deep : {11, 12}) {
        const GlyphWork found = work(CffFont::fan_out(3, deep).bare(), 1);
        EXPECT_EQ(found.verdict, Verdict::Refused) << deep;
        EXPECT_LT(found.steps, 100u) << deep;
    }
    EXPECT_EQ(work(CffFont::fan_out(1, 10).bare(), 1).verdict, Verdict::Within);
}

TEST(CharstringWork, RefusesWhatItCannotFollow)
{
    using F = CffFont;
    const std::string line = F::number(10) + F::number(10) + F::op(5);
    const struct {
        const char* what;
        std::string glyph;
    } cases[] = {
        {"a subroutine number computed by add", F::number(-110) + F::number(3) + F::op(1210) + F::op(10) + F::op(14)},
        {"a subroutine number given as 16.16", std::string("\xFF\x00\x00\x00\x00", 5) + F::op(10) + F::op(14)},
        {"a subroutine past the INDEX", F::call(5, 1) + F::op(14)},
        {"a call without an operand", F::op(10) + F::op(14)},
        {"a reserved operator", line + F::op(2) + F::op(14)},
        {"more than 48 operands", [&] {
             std::string code;
             for (int i = 0; i < 49; ++i)
                 code += F::number(1);
             return code + F::op(5) + F::op(14);
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CffFont font = font_of({kSquare, c.glyph}, {line + F::op(11)});
        EXPECT_EQ(work(font.bare(), 1).verdict, Verdict::Refused);
        EXPECT_EQ(work(font.bare(), 0).verdict, Verdict::Within);
    }
    // CFF2 is not walked, so none of its glyphs goes to FreeType.
    EXPECT_EQ(work(font_of({kSquare}).opentype("CFF2"), 0).verdict, Verdict::Refused);
    // A program of another format is not walked at all.
    EXPECT_EQ(work(std::string("\x00\x01\x00\x00\x00\x00", 6), 0).verdict, Verdict::NotCharstring);
    // A Type 1 program without glyphs draws nothing FreeType could be shown.
    EXPECT_EQ(work("%!PS-AdobeFont-1.0", 0).verdict, Verdict::Refused);
}

// Hint masks carry one bit a stem after the operator: read as code, a mask byte 0x0A
// would be a call without an operand.
TEST(CharstringWork, SkipsHintMaskBytes)
{
    using F = CffFont;
    const auto stems = [](int pairs) {
        std::string code;
        for (int i = 0; i < pairs; ++i)
            code += F::number(10) + F::number(20);
        return code;
    };
    const struct {
        const char* what;
        std::string glyph;
        std::uint64_t steps;
    } cases[] = {
        // 4 + 1 + 1 + mask 1 + endchar 1
        {"two stems, one byte", stems(2) + F::op(1) + F::op(19) + "\x0A" + F::op(14), 8},
        // hstem of 5 pairs, 4 more pairs left before the mask as vertical stems: 9 stems, 2 bytes
        {"nine stems, two bytes", stems(5) + F::op(18) + stems(4) + F::op(19) + "\x0A\x0A" + F::op(14), 10 + 1 + 8 + 1 + 2 + 1},
        // an odd operand before the first stems is the width
        {"a width before the stems", F::number(300) + stems(4) + F::op(1) + F::op(20) + "\x0A" + F::op(14), 9 + 1 + 1 + 1 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const GlyphWork found = work(font_of({kSquare, c.glyph}).bare(), 1);
        EXPECT_EQ(found.verdict, Verdict::Within);
        EXPECT_EQ(found.steps, c.steps);
    }
}

// A hint mask's bytes are steps too: a mask that takes the walk past the bound stops the
// count at the bound plus one, as every other refusal does.
TEST(CharstringWork, AHintMaskPastTheBoundCountsTheBoundPlusOne)
{
    using F = CffFont;
    // 2,480 hstems of 24 operands: 62,000 steps and 29,760 stems, so the mask that follows
    // is 3,720 bytes and would end at 65,721 steps.
    std::string stemOp;
    for (int i = 0; i < 24; ++i)
        stemOp += F::number(10);
    stemOp += F::op(1);
    std::string glyph;
    for (int i = 0; i < 2480; ++i)
        glyph += stemOp;
    glyph += F::op(19) + std::string(3720, '\x0A') + F::op(14);
    const GlyphWork found = work(font_of({kSquare, glyph}).bare(), 1);
    EXPECT_EQ(found.verdict, Verdict::Refused);
    EXPECT_EQ(found.steps, charstring::kMaxGlyphSteps + 1);
}

// An accented glyph (endchar with base and accent codes) makes FreeType run both
// components: their steps count, and a costly component refuses the glyph.
TEST(CharstringWork, AccentedGlyphsCountTheirComponents)
{
    using F = CffFont;
    // StandardEncoding 'A' (65) and 'B' (66) are glyphs 34 and 35 in the ISOAdobe charset.
    F font;
    font.glyphs.assign(36, kSquare);
    font.glyphs[1] = F::number(0) + F::number(0) + F::number(65) + F::number(66) + F::op(14);  // 5 steps
    EXPECT_EQ(work(font.bare(), 1).steps, 5u + 10 + 10);
    font.local_subrs = F::fan_out(3, 10).local_subrs;
    font.glyphs[35] = F::fan_out(3, 10).glyphs[1];
    const GlyphWork found = work(font.bare(), 1);
    EXPECT_EQ(found.verdict, Verdict::Refused);
    EXPECT_EQ(found.steps, charstring::kMaxGlyphSteps + 1);
    // An accented component of an accented glyph is refused, as FreeType refuses it.
    font.glyphs[35] = font.glyphs[1];
    EXPECT_EQ(work(font.bare(), 1).verdict, Verdict::Refused);
}

// A CID-keyed font: the glyph index FreeType is given is a CID, drawn by the glyph the
// charset maps it to, with the local subroutines of the Font DICT FDSelect names.
TEST(CharstringWork, CidKeyedFontsWalkTheMappedGlyphWithItsFontDict)
{
    CffFont font = CffFont::fan_out(3, 10);
    font.cid = true;
    font.cid_offset = 500;
    ASSERT_EQ(work(font.bare(), 501).verdict, Verdict::Refused);
    EXPECT_EQ(work(font.bare(), 501).steps, charstring::kMaxGlyphSteps + 1);
    EXPECT_EQ(work(font.bare(), 1).steps, 0u);  // no such CID
    EXPECT_EQ(work(font.bare(), 0).verdict, Verdict::Within);
    // Glyph 0's Font DICT has no subroutines: a call there is refused.
    font.glyphs[0] = CffFont::call(0, 10) + CffFont::op(14);
    EXPECT_EQ(work(font.bare(), 0).verdict, Verdict::Refused);

    font = CffFont::fan_out(3, 3);
    font.cid = true;
    EXPECT_EQ(work(font.bare(), 1).verdict, Verdict::Within);
    EXPECT_GT(work(font.bare(), 1).steps, 100u);
}

// FreeType parses the generated programs, bare and CID-keyed, and draws their glyphs.
TEST(CharstringWork, GeneratedFontsLoadInFreeType)
{
    for (const bool cid : {false, true}) {
        CffFont font = CffFont::fan_out(3, 3);
        font.glyphs.push_back(kSquare);
        font.cid = cid;
        FontCache cache;
        const std::string program = font.bare();
        const EmbeddedFont loaded = cache.load_embedded_font(as_bytes(program));
        ASSERT_TRUE(loaded.loaded) << cid;
        for (const std::uint16_t glyph : {1, 2}) {
            const CachedGlyph* drawn = cache.rasterize_glyph(loaded.font_id, glyph, 50);
            ASSERT_NE(drawn, nullptr);
            EXPECT_GT(drawn->width * drawn->height, 0u) << cid << " " << glyph;
        }
    }
}

namespace {

using T1 = Type1Font;

// Steps of a Type 1 fan-out glyph: the square's 14 and two for each call it makes, then
// each subroutine's calls (two steps each) and return, the leaves' return alone.
std::uint64_t type1_fan_out_steps(std::uint64_t wide, std::uint64_t deep)
{
    std::uint64_t subr = 1;  // a leaf
    for (std::uint64_t level = 1; level < deep; ++level)
        subr = wide * 2 + 1 + wide * subr;
    return 14 + wide * 2 + wide * subr;
}

const std::string kType1Square = T1::number(0) + T1::number(500) + T1::op(13) + T1::number(100) + T1::number(100) +
                                 T1::op(21) + T1::number(300) + T1::op(6) + T1::number(300) + T1::op(7) +
                                 T1::number(-300) + T1::op(6) + T1::op(9) + T1::op(14);  // 14 steps

}  // namespace

// Type 1 programs are walked as FreeType would run them: their charstrings and subroutines
// decrypted from the private part, glyphs in FreeType's order, within the same step bound.
TEST(CharstringWork, Type1GlyphsAreWalkedAndCounted)
{
    const struct {
        const char* what;
        Type1Font font;
        std::uint32_t glyph;  // 0 is .notdef, then the glyphs in the order listed
        Verdict verdict;
        std::uint64_t steps;
    } cases[] = {
        {"a square", T1::fan_out(1, 1), 2, Verdict::Within, 14},
        {"a glyph past the font's list", T1::fan_out(1, 1), 9, Verdict::Refused, 0},
        {"3 wide, 3 deep", T1::fan_out(3, 3), 1, Verdict::Within, type1_fan_out_steps(3, 3)},
        {"3 wide, 8 deep", T1::fan_out(3, 8), 1, Verdict::Within, type1_fan_out_steps(3, 8)},
        {"8 wide, 10 deep", T1::fan_out(8, 10), 1, Verdict::Refused, charstring::kMaxGlyphSteps + 1},
        {"8 wide, 10 deep before its width", T1::fan_out(8, 10, true), 1, Verdict::Refused,
         charstring::kMaxGlyphSteps + 1},
        {"1 wide, 16 deep", T1::fan_out(1, 16), 1, Verdict::Within, type1_fan_out_steps(1, 16)},
    };
    ASSERT_GT(type1_fan_out_steps(8, 10), charstring::kMaxGlyphSteps);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& program : {c.font.pfa(), c.font.pfb()}) {
            const GlyphWork found = work(program, c.glyph);
            EXPECT_EQ(found.verdict, c.verdict);
            EXPECT_EQ(found.steps, c.steps);
        }
    }
    // Nested once past FreeType's limit: refused after a few steps.
    const GlyphWork deep = work(T1::fan_out(1, 17).pfa(), 1);
    EXPECT_EQ(deep.verdict, Verdict::Refused);
    EXPECT_LT(deep.steps, 100u);
}

TEST(CharstringWork, Type1RefusesWhatItCannotFollow)
{
    const std::string width = T1::number(0) + T1::number(500) + T1::op(13);
    const struct {
        const char* what;
        std::string glyph;
        std::vector<std::pair<int, std::string>> subrs;
    } cases[] = {
        {"a subroutine number computed by div", width + T1::number(8) + T1::number(2) + T1::op(1212) + T1::op(10) + T1::op(14), {}},
        {"a subroutine the font does not have", width + T1::call(40) + T1::op(14), {}},
        {"a pop without a callothersubr", width + T1::op(1217) + T1::op(10) + T1::op(14), {}},
        {"an operator with too few operands", T1::number(5) + T1::op(13) + T1::op(14), {}},
        {"an operand left below an operator, then called", T1::number(4) + width + T1::op(10) + T1::op(14), {}},
        {"a reserved operator", width + T1::op(2) + T1::op(14), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Type1Font font;
        font.glyphs = {{"x", c.glyph}, {"A", kType1Square}};
        font.subrs = c.subrs;
        EXPECT_EQ(work(font.pfa(), 1).verdict, Verdict::Refused);
        EXPECT_EQ(work(font.pfa(), 2).verdict, Verdict::Within);
    }
    // A subroutine defined twice could be read either way: the whole font is refused.
    Type1Font twice;
    twice.glyphs = {{"A", kType1Square}};
    twice.subrs = {{5, T1::op(11)}};
    EXPECT_EQ(work(twice.pfa(), 1).verdict, Verdict::Within);
    twice.subrs = {{5, T1::op(11)}, {5, T1::op(11)}};
    EXPECT_EQ(work(twice.pfa(), 1).verdict, Verdict::Refused);
    // So is one whose Subrs array holds an index past the count it declares, which other
    // readers refuse.
    Type1Font past;
    past.glyphs = {{"A", kType1Square}};
    past.subrs = {{5, T1::op(11)}};
    past.declaredSubrs = 6;
    EXPECT_EQ(work(past.pfa(), 1).verdict, Verdict::Within);
    past.declaredSubrs = 5;
    EXPECT_EQ(work(past.pfa(), 1).verdict, Verdict::Refused);
    // PostScript fonts other readers take: a Type 42 font is TrueType outlines, a CID-keyed
    // Type 1 font is not walked, so none of its glyphs is handed over.
    EXPECT_EQ(work("%!PS-TrueTypeFont-65536-65536-1\n", 0).verdict, Verdict::NotCharstring);
    EXPECT_EQ(work("%!PS-Adobe-3.0 Resource-CIDFont\n", 0).verdict, Verdict::Refused);
}

// Hint replacement gives a subroutine number back through callothersubr 3 and pop; a
// reader that does not replace hints calls subroutine 3 instead, so both are counted.
// An accented glyph (seac) counts its two parts, found by their StandardEncoding names.
TEST(CharstringWork, Type1HintReplacementAndAccentsCountEveryBodyThatMayRun)
{
    const std::string width = T1::number(0) + T1::number(500) + T1::op(13);
    Type1Font font;
    std::string costly;
    for (int i = 0; i < 40; ++i)
        costly += T1::number(1) + T1::number(1) + T1::op(5);  // 3 steps each
    font.subrs = {{3, costly + T1::op(11)}, {5, T1::op(11)}};
    font.glyphs = {{"x", width + T1::number(5) + T1::number(1) + T1::number(3) + T1::op(1216) + T1::op(1217) +
                             T1::op(10) + T1::op(14)},
                   {"A", kType1Square},
                   {"B", kType1Square},
                   {"Aring", T1::number(0) + T1::number(0) + T1::number(0) + T1::number(65) + T1::number(66) + T1::op(1206)}};
    // width 3, five operands and operators up to pop, the call 1, subroutine 5's return 1,
    // subroutine 3's 121, endchar 1
    EXPECT_EQ(work(font.pfa(), 1).steps, 3u + 5 + 1 + 1 + 121 + 1);
    EXPECT_EQ(work(font.pfa(), 4).steps, 6u + 14 + 14);
    // An accented part of an accented glyph is refused, as FreeType refuses it.
    font.glyphs[2].second = font.glyphs[3].second;
    EXPECT_EQ(work(font.pfa(), 4).verdict, Verdict::Refused);
}

// FreeType loads the generated programs, and the glyph it draws for 'x' is the one walked,
// also when .notdef is not listed first (FreeType moves it to glyph 0).
TEST(CharstringWork, Type1GlyphOrderIsFreeTypes)
{
    for (const bool notdefLast : {false, true}) {
        SCOPED_TRACE(notdefLast);
        Type1Font font = T1::fan_out(3, 3);
        if (notdefLast)
            font.glyphs.push_back({".notdef", T1::number(0) + T1::number(500) + T1::op(13) + T1::op(14)});
        for (const std::string& program : {font.pfa(), font.pfb()}) {
            FontCache cache;
            const EmbeddedFont loaded = cache.load_embedded_font(as_bytes(program));
            ASSERT_TRUE(loaded.loaded);
            const auto index = cache.glyph_index(false, cache.char_key(loaded.font_id, 'x', 40));
            ASSERT_TRUE(index.has_value());
            EXPECT_EQ(cache.glyph_work(loaded.font_id, *index).steps, type1_fan_out_steps(3, 3));
            const CachedGlyph& drawn = cache.rasterize_char(loaded.font_id, 'A', 50);
            EXPECT_GT(drawn.width * drawn.height, 0u);
        }
    }
}

// The advance taken when a font is registered runs 'x' up to its width: a hostile 'x' is
// refused by its walk there (under the font-cache lock of a document) and never run, and
// its verdict stays for the glyph's later loads. Opening a Type 1 font runs every glyph up
// to its width: a font whose glyphs reach it only after unbounded work is not opened.
TEST(CharstringWork, RegisteringAType1FontWalksWhatFreeTypeRunsFirst)
{
    const std::string program = T1::fan_out(8, 10).pfa();
    FontCache cache;
    const EmbeddedFont loaded = cache.load_embedded_font(as_bytes(program));
    ASSERT_TRUE(loaded.loaded);
    EXPECT_FLOAT_EQ(loaded.average_advance, 0.3f);
    const auto index = cache.glyph_index(false, cache.char_key(loaded.font_id, 'x', 40));
    ASSERT_TRUE(index.has_value());
    const auto known = cache.known_glyph_work(loaded.font_id, *index);
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->verdict, Verdict::Refused);
    // Loading it at any size draws nothing rather than handing it to FreeType.
    EXPECT_EQ(cache.rasterize_char(loaded.font_id, 'x', 30).bitmap.size(), 0u);

    const std::string beforeWidth = T1::fan_out(8, 10, true).pfa();
    EXPECT_FALSE(cache.load_embedded_font(as_bytes(beforeWidth)).loaded);
    bool type1 = false;
    const auto read = charstring::read_type1(as_bytes(beforeWidth), type1);
    ASSERT_TRUE(type1);
    EXPECT_EQ(charstring::type1_metrics_work(*read).verdict, Verdict::Refused);
    EXPECT_EQ(charstring::type1_metrics_work(*charstring::read_type1(as_bytes(program), type1)).steps, 3u * 3);
}

namespace {

// A Type 1 program as FreeType reads it: its glyphs' names and advances in glyph order, and
// the glyph each code of each of its character maps gives.
struct FreeTypeView {
    bool opened = false;
    std::vector<std::string> names;
    std::vector<FT_Fixed> advances;
    std::vector<std::vector<FT_UInt>> maps;
    bool operator==(const FreeTypeView&) const = default;
};

FreeTypeView freetype_view(const Bytes& program)
{
    FreeTypeView view;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return view;
    if (FT_New_Memory_Face(library, program.data(), static_cast<FT_Long>(program.size()), 0, &face) == 0) {
        view.opened = true;
        for (FT_Long g = 0; g < face->num_glyphs; ++g) {
            char name[64] = "";
            FT_Get_Glyph_Name(face, static_cast<FT_UInt>(g), name, sizeof name);
            view.names.emplace_back(name);
            FT_Fixed advance = 0;
            FT_Get_Advance(face, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE, &advance);
            view.advances.push_back(advance);
        }
        for (FT_Int m = 0; m < face->num_charmaps; ++m) {
            FT_Set_Charmap(face, face->charmaps[m]);
            std::vector<FT_UInt>& map = view.maps.emplace_back();
            for (FT_ULong code = 0; code < 256; ++code)
                map.push_back(FT_Get_Char_Index(face, code));
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return view;
}

std::shared_ptr<const Bytes> bytes_of(const std::string& program)
{
    return std::make_shared<const Bytes>(program.begin(), program.end());
}

}  // namespace

// Where two readers of one Type 1 program may part (one ends a procedure where the other
// does not, takes another token for eexec, reads glyphs past the count declared or before
// /Private, moves another .notdef to glyph 0), FreeType could run glyphs no walk has seen:
// each program below hides the 8^10 calls of fan_out(8, 10, true)'s "x" before its width,
// which FreeType runs when it opens the font. Such a program is refused whole: not walked
// past its reading, never handed to FreeType.
TEST(CharstringWork, Type1ProgramsTwoReadersMayReadApartAreRefused)
{
    const auto costly = [](auto change) {
        Type1Font font = T1::fan_out(8, 10, true);
        change(font);
        return font;
    };
    const struct {
        const char* what;
        Type1Font font;
    } cases[] = {
        {"a comment holding } in a procedure, a decoy CharStrings after it",
         T1::parting(T1::Parting::CommentInProcedure)},
        {"\"x\" past the count its CharStrings declare", T1::parting(T1::Parting::GlyphsPastDeclared)},
        {"the private part behind eexecX", T1::parting(T1::Parting::EexecPrefix)},
        {"a string holding } in a procedure",
         costly([](T1& f) { f.privateText = "/Decoy { (}) " + T1::charstrings({{"x", kType1Square}}) + "} def\n"; })},
        {"a hex string in a procedure", costly([](T1& f) { f.privateText = "/Decoy { <7D> } def\n"; })},
        {"an empty CharStrings before the real one",
         costly([](T1& f) { f.privateText = "2 index /CharStrings 0 dict dup begin end\n"; })},
        {"a decoy CharStrings before /Private, which FreeType passes over",
         costly([](T1& f) { f.clearText = T1::charstrings({{"x", kType1Square}}).substr(8); })},
        {"two .notdef", costly([](T1& f) {
             f.glyphs.insert(f.glyphs.begin(), {".notdef", kType1Square});
             f.glyphs.push_back({".notdef", kType1Square});
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& program : {c.font.pfa(), c.font.pfb()}) {
            EXPECT_EQ(charstring::handed_program(bytes_of(program)), nullptr);
            FontCache cache;
            const EmbeddedFont loaded = cache.load_embedded_font(as_bytes(program));
            EXPECT_FALSE(loaded.loaded);
            EXPECT_TRUE(loaded.refused);
            // The work spent on it: reading, not a step of its charstrings.
            EXPECT_EQ(charstring::ProgramWalk(as_bytes(program)).open_work().steps, 0u);
        }
    }
}

// FreeType is handed the program as the walk read it, written anew. FreeType reads from it
// the glyphs, names, advances and character maps it reads from the file's program, the walk
// reads the same charstrings from it (the handed program is the one the document's cache
// keeps and shares with renders), and writing it once more changes nothing.
TEST(CharstringWork, Type1ProgramHandedToFreeTypeIsTheOneWalked)
{
    Type1Font notdefLast = T1::fan_out(3, 3);
    notdefLast.glyphs.push_back({".notdef", T1::number(0) + T1::number(250) + T1::op(13) + T1::op(14)});
    Type1Font ownEncoding = T1::fan_out(3, 3);
    ownEncoding.encoding = "256 array 0 1 255 {1 index exch /.notdef put} for dup 65 /x put dup 120 /A put readonly";
    Type1Font subroutineGaps = T1::fan_out(2, 2);
    subroutineGaps.subrs.push_back({40, T1::op(11)});
    const struct {
        const char* what;
        Type1Font font;
    } cases[] = {
        {"3 wide, 3 deep", T1::fan_out(3, 3)},
        {".notdef listed last", notdefLast},
        {"an encoding of its own", ownEncoding},
        {"subroutines 6 to 39 missing", subroutineGaps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& program : {c.font.pfa(), c.font.pfb()}) {
            const std::shared_ptr<const Bytes> handed = charstring::handed_program(bytes_of(program));
            ASSERT_NE(handed, nullptr);
            EXPECT_EQ(*charstring::handed_program(handed), *handed);
            const FreeTypeView fromFile = freetype_view(Bytes(program.begin(), program.end()));
            ASSERT_TRUE(fromFile.opened);
            EXPECT_EQ(freetype_view(*handed), fromFile);
            const charstring::ProgramWalk walk(*handed);
            EXPECT_EQ(walk.type1_glyph_count(), fromFile.names.size());
            for (std::uint32_t g = 0; g <= fromFile.names.size(); ++g) {
                const GlyphWork fileWork = work(program, g), handedWork = walk.glyph_work(g);
                EXPECT_EQ(handedWork.verdict, fileWork.verdict) << g;
                EXPECT_EQ(handedWork.steps, fileWork.steps) << g;
            }
            FontCache cache;
            const EmbeddedFont loaded = cache.load_embedded_font(as_bytes(program));
            ASSERT_TRUE(loaded.loaded);
            EXPECT_EQ(*cache.font_program(loaded.font_id), *handed);
        }
    }
    // A matrix defined twice: the last definition is handed over, as PostScript takes it.
    Type1Font twiceScaled = T1::fan_out(1, 1);
    twiceScaled.clearText = "/FontMatrix [0.002 0 0 0.002 0 0] readonly def\n";
    const std::shared_ptr<const Bytes> handed = charstring::handed_program(bytes_of(twiceScaled.pfa()));
    ASSERT_NE(handed, nullptr);
    const std::string text(handed->begin(), handed->end());
    EXPECT_NE(text.find("/FontMatrix [0.002 0 0 0.002 0 0]"), std::string::npos);
    EXPECT_EQ(text.find("0.001"), std::string::npos);
}

// A literal string that ends in a backslash at the very end of the program, in the clear
// part or in the private part, at top level or in a procedure: the reader stops at the
// end. Each program sits in a buffer of exactly its size, so that the test build's
// AddressSanitizer sees a byte read past it (the token one byte longer than the program
// would be compared with "/lenIV", which has its length).
TEST(CharstringWork, Type1StringEndingInABackslashStaysInsideTheProgram)
{
    const std::string header = "%!PS-AdobeFont-1.0\n";
    const std::string cases[] = {
        header + "(abc\\",
        header + "{(ab\\",
        header + "currentfile eexec\n" + T1::encrypt_private("(abc\\"),
        header + "currentfile eexec\n" + T1::encrypt_private("{(ab\\"),
    };
    ASSERT_EQ(cases[0].size(), 24u);
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(header.size()));
        const Bytes program(text.begin(), text.end());
        bool type1 = false;
        const auto read = charstring::read_type1(program, type1);
        ASSERT_TRUE(type1);
        EXPECT_EQ(charstring::type1_glyph_count(*read), 0u);
    }
}
