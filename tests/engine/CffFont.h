#pragma once

#include <string>
#include <vector>

// Writes small CFF font programs for the engine's tests: charstrings and subroutines given
// as Type 2 code, as a bare program (name-keyed, or CID-keyed with two Font DICTs) or as
// the 'CFF ' table of an OpenType font's table directory.
class CffFont
{
public:
    // Type 2 code: a number, an operator (two-byte ones as 1200 + the second byte), and a
    // call of subroutine index among count (the number biased as the format biases it).
    static std::string number(int value);
    static std::string op(int code);
    static std::string call(int index, int count, bool global = false);

    // A glyph that calls subroutine 0 wide times, each subroutine calling the next wide
    // times, deep subroutines in all, the last drawing a line there and back: wide^deep
    // leaves, all over one spot.
    static CffFont fan_out(int wide, int deep);

    std::vector<std::string> glyphs;  // charstrings, glyph 0 first
    std::vector<std::string> local_subrs;
    std::vector<std::string> global_subrs;
    // CID-keyed: glyph 0 is drawn with a Font DICT without subroutines, the others with
    // one holding local_subrs; glyph g is CID cid_offset + g (glyph 0 is CID 0).
    bool cid = false;
    int cid_offset = 0;

    std::string bare() const;
    // The bare program as the one table ('CFF ') of an OpenType table directory.
    std::string opentype(const char* tag = "CFF ") const;
};
