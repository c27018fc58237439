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
// Bare CFF programs (FontFile3 /Type1C and /CIDFontType0C) and OpenType fonts holding a
// 'CFF ' table are walked; CFF2 programs are refused whole; other formats are not walked.
#pragma once

#include "bytes.h"

#include <cstdint>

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

// Walks glyph glyph_index of the font program (face 0 of a collection) within limit steps.
GlyphWork glyph_work(ByteView program, std::uint32_t glyph_index, std::uint64_t limit = kMaxGlyphSteps);

// What loading and drawing a walked glyph at a pixel size costs, in steps: its steps once
// more for every 64 pixels of size (at most 64 times). FreeType's rasteriser follows each
// segment of the outline along its length in pixels, so a glyph of many lines costs in
// proportion to its size too: the 39,001 steps of lines above take 20 ms drawn at 100
// pixels and 0.3 s at 1,000, about half a microsecond per step so charged.
std::uint64_t load_steps(const GlyphWork& work, float pixel_size);

}  // namespace quarnel::charstring
