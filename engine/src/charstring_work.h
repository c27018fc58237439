// What loading one glyph of a CFF font costs FreeType, found before FreeType is asked.
//
// A Type 2 charstring may call subroutines that call each other: a 1.2 KB program whose
// glyph calls three subroutines, each calling three more, twelve deep, makes FreeType run
// 531,441 calls (about a second) for that glyph at every size it is drawn at. FreeType
// offers no setting that bounds its own work per glyph, so the glyph's charstring is
// walked first by a small counting interpreter, which follows the calls as FreeType's
// would and stops at a budget of steps: a glyph past it is never handed to FreeType.
//
// The walk counts every operand and operator it reads, subroutine bodies included, once
// for each time they run. Where it cannot tell what FreeType would do (a subroutine number
// computed by arithmetic, a stack past the format's limits, a reserved operator) it
// refuses the glyph rather than guess: refusing costs a page its engine drawing, a wrong
// guess could cost unbounded work.
//
// Bare CFF programs (FontFile3 /Type1C and /CIDFontType0C), OpenType fonts holding a
// 'CFF ' table and Type 1 programs (FontFile, PFA or PFB) are walked; CFF2 programs and
// PostScript fonts other than Type 1 and Type 42 are refused whole; other formats
// (TrueType outlines, which FreeType loads without running code) are not walked.
#pragma once

#include "bytes.h"
#include "numeric.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace quarnel::charstring {

// The steps (operands and operators, counted each time they run) one glyph may take. A
// glyph of a real font takes tens to a few hundred, a dense CJK glyph with its hints a few
// thousand. FreeType runs a step in some 10 to 40 nanoseconds (3^12 empty subroutine
// calls, 4 million steps: 30 ms; 39,001 steps of lines: 1.6 ms), so the bound holds a
// glyph's charstring to a few milliseconds, whatever its size.
inline constexpr std::uint64_t kMaxGlyphSteps = 65'536;
// Subroutine calls nest at most this deep: the Type 2 format's own limit.
inline constexpr int kMaxSubrDepth = 10;
// Operands on the stack at once: the Type 2 format's own limit.
inline constexpr std::size_t kMaxOperands = 48;

struct GlyphWork {
    enum class Verdict : std::uint8_t {
        NotCharstring,  // not a CFF program: nothing walked
        Within,         // walked whole within the budget
        Refused,        // past the budget, nested too deep, or not followed with certainty
    };
    Verdict verdict = Verdict::NotCharstring;
    std::uint64_t steps = 0;  // what the walk counted (at most the limit plus one)
};

// Type 1 subroutine calls nest at most this deep, FreeType's own limit (the format's is
// 10); the step bound holds their work in any case.
inline constexpr int kMaxType1SubrDepth = 16;
// Operands on a Type 1 stack at once, as FreeType's charstring engine allows.
inline constexpr std::size_t kMaxType1Operands = 48;

// Walks glyph glyph_index of the font program (face 0 of a collection) within limit steps.
GlyphWork glyph_work(ByteView program, std::uint32_t glyph_index, std::uint64_t limit = kMaxGlyphSteps);

// A Type 1 program's decrypted charstrings and subroutines, in FreeType's glyph order.
struct Type1Program;
// Reads a PostScript font program for walking (isType1 set); null with isType1 false for
// any other program and for a Type 42 font.
std::shared_ptr<const Type1Program> read_type1(ByteView program, bool& isType1);
// Subroutine numbers a Type 1 program may use: past them it is refused whole.
inline constexpr std::int64_t kMaxType1Subrs = 65'536;

// The program FreeType is handed for a font program. Two readers of one Type 1 program
// can part (a comment or string where one of them ends a procedure, a token that only
// begins with eexec, more glyphs than declared), and where they part FreeType would run
// glyphs no walk has seen. So a Type 1 program is never handed over as the file gives it:
// it is written anew from exactly what the walk read (the font matrix, box and encoding
// as the program wrote them, its subroutines and charstrings decrypted, lenIV -1, .notdef
// first), in a plain form that FreeType and the walk read alike, and the walk then reads
// that program too. Any other program is handed over as it is; null for a Type 1 program
// refused whole.
std::shared_ptr<const Bytes> handed_program(std::shared_ptr<const Bytes> program);
GlyphWork type1_glyph_work(const Type1Program& font, std::uint32_t glyph, std::uint64_t limit = kMaxGlyphSteps);
// FreeType reads every glyph of a Type 1 font up to its width when it opens the font (for
// the largest advance): all of those walks together, within limit steps.
GlyphWork type1_metrics_work(const Type1Program& font, std::uint64_t limit = kMaxGlyphSteps);
// The glyphs read, .notdef first; 0 for a program refused whole.
std::size_t type1_glyph_count(const Type1Program& font);

// A font program read once for the walks of its glyphs: a Type 1 program is decrypted
// here, not again for every glyph. The program's bytes must outlive it.
class ProgramWalk
{
public:
    explicit ProgramWalk(ByteView program);
    GlyphWork glyph_work(std::uint32_t glyph_index, std::uint64_t limit = kMaxGlyphSteps) const;
    // What opening the program costs FreeType before any glyph is asked for: a Type 1
    // font's metrics pass over all its glyphs; nothing for other formats. A program
    // refused here is never handed to FreeType.
    GlyphWork open_work(std::uint64_t limit = kMaxGlyphSteps) const;
    // The glyphs of a Type 1 program as the walk reads them; none for other formats.
    std::optional<std::size_t> type1_glyph_count() const;

private:
    ByteView m_program;
    bool m_type1 = false;
    std::shared_ptr<const Type1Program> m_type1Program;
};

// What a charstring walk counts, shared by the CFF and the Type 1 walks: its steps against
// the limit, and its operand stack of Operands values. A walk past the limit stops counting
// at the limit plus one, however many steps the last operator would take (a hint mask's
// bytes); a push onto a full stack refuses the glyph, as FreeType stops there.
template <std::size_t Operands>
class WalkCount
{
public:
    bool refused() const { return m_refused; }
    std::uint64_t steps() const { return m_steps; }

protected:
    explicit WalkCount(std::uint64_t limit) : m_limit(limit) {}

    bool step(std::uint64_t count = 1)
    {
        m_steps = numeric::saturating_add(m_steps, count);
        if (m_steps > m_limit) {
            m_steps = m_limit + 1;
            m_refused = true;
        }
        return !m_refused;
    }
    void refuse() { m_refused = true; }
    void push(double value)
    {
        if (m_depth == m_stack.size())
            return refuse();
        m_stack[m_depth++] = value;
    }

    std::array<double, Operands> m_stack{};
    std::size_t m_depth = 0;
    bool m_refused = false;

private:
    const std::uint64_t m_limit;
    std::uint64_t m_steps = 0;
};

// What loading and drawing a walked glyph at a pixel size costs, in steps: its steps once
// more for every 64 pixels of size (at most 64 times). FreeType's rasteriser follows each
// segment of the outline along its length in pixels, so a glyph of many lines costs in
// proportion to its size too: the 39,001 steps of lines above take 20 ms drawn at 100
// pixels and 0.3 s at 1,000, about half a microsecond per step so charged.
std::uint64_t load_steps(const GlyphWork& work, float pixel_size);

}  // namespace quarnel::charstring
