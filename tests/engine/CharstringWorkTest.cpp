// The walk that finds a CFF glyph's charstring work before FreeType runs it: exact counts
// for ordinary glyphs (subroutines, hint masks, accented glyphs, CID-keyed fonts), and
// refusal of glyphs past the step bound, nested past the format's limit, or not
// followable with certainty.
#include "CffFont.h"
#include "charstring_work.h"
#include "font_cache.h"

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
    EXPECT_EQ(work("%!PS-AdobeFont-1.0", 0).verdict, Verdict::NotCharstring);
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
