// Simple fonts' encodings: the characters of the standard base encodings, and the
// characters of common glyph names, by which a code's glyph is found in a program that maps
// characters rather than names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::font_encoding {

// The character of each code of a base encoding (WinAnsiEncoding, MacRomanEncoding or
// StandardEncoding), 0 where the encoding gives the code none or the engine does not know
// it (StandardEncoding's upper half); none for another name.
std::optional<std::array<std::uint32_t, 256>> base_characters(std::string_view encoding);
// The character a glyph name stands for: the Adobe names of the Latin letters (accented ones
// too), digits, punctuation and common symbols, mathematical symbols and Greek letters,
// and "uniXXXX" and "uXXXX" names; none for others.
std::optional<std::uint32_t> name_character(std::string_view name);

}  // namespace quarnel::font_encoding
