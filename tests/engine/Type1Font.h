#pragma once

#include <string>
#include <utility>
#include <vector>

// Writes small Type 1 font programs for the engine's tests: charstrings and subroutines
// given as plain Type 1 code, encrypted (lenIV 4) inside an eexec-encrypted private part,
// as PFA text (the private part in hex) or as PFB segments.
class Type1Font
{
public:
    // Type 1 code: a number, an operator (two-byte ones as 1200 + the second byte), and a
    // call of subroutine index.
    static std::string number(int value);
    static std::string op(int code);
    static std::string call(int index);

    // Glyph "x" calls subroutine 4 wide times, each subroutine calling the next wide times,
    // deep subroutines in all; the last returns at once. With beforeWidth the calls come
    // before the glyph's hsbw, as the metrics pass that takes an advance runs them too.
    static Type1Font fan_out(int wide, int deep, bool beforeWidth = false);

    // Programs that two readers could read apart, each hiding fan_out(8, 10, true)'s glyph
    // "x" (8^10 subroutine calls before its width, which FreeType runs when it opens the
    // font) from a reader that takes a cheap square, or no glyph at all, instead.
    enum class Parting {
        CommentInProcedure,  // a % comment holding } in a procedure, a decoy CharStrings after it
        GlyphsPastDeclared,  // "x" listed after the count the CharStrings dictionary declares
        EexecPrefix,         // the private part behind "eexecX", which only FreeType takes for eexec
    };
    static Type1Font parting(Parting shape);

    // Glyphs by name, in the order the CharStrings dictionary lists them; /.notdef is
    // added first unless one is given.
    std::vector<std::pair<std::string, std::string>> glyphs;
    // Subroutines by number; 0 to 3 are the conventional flex and hint-replacement ones
    // unless given.
    std::vector<std::pair<int, std::string>> subrs;
    // The /Encoding value.
    std::string encoding = "StandardEncoding";
    // Raw PostScript put into the clear part before its eexec, and into the private part
    // before /Subrs and before /CharStrings; the CharStrings count declared (the count of
    // glyphs when negative); the token that starts the private part.
    std::string clearText, privateText, charStringsText;
    int declaredGlyphs = -1;
    // The Subrs count declared (one past the highest index when negative).
    int declaredSubrs = -1;
    std::string eexec = "eexec";
    // A CharStrings dictionary written as the private part writes it: encrypted with lenIV
    // 4, .notdef first unless listed.
    static std::string charstrings(std::vector<std::pair<std::string, std::string>> glyphs, int declared = -1);

    // Text encrypted as a private part is (eexec), four bytes leading it.
    static std::string encrypt_private(const std::string& plain);

    std::string pfa() const;
    std::string pfb() const;

private:
    std::string clear_part() const;
    std::string private_part() const;  // before encryption
};
