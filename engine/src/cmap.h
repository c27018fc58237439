// ToUnicode CMaps: the bfchar and bfrange sections of a font's ToUnicode stream, read
// line by line into a map from character code to one Unicode scalar value.
#pragma once

#include "bytes.h"
#include "seeded_hash.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarnel {

// Character code (as written in the stream, up to 32 bits) to one Unicode scalar value.
// Text decoding only ever looks up codes up to 0xFFFF.
using CMap = std::unordered_map<std::uint32_t, std::uint32_t, SeededHash>;

namespace cmap {

// The codes all range lines of one CMap may walk together; past it further ranges add
// nothing. Text decoding looks up 65536 codes, so this is sixteen full maps' worth.
inline constexpr std::uint64_t kMaxRangeSteps = std::uint64_t{1} << 20;

// Never fails: a stream that is not a CMap, or holds only malformed lines, gives an empty
// map.
CMap parse_cmap(ByteView data);
// The codes whose destination names several characters (a ligature's "f" and "i"), with all
// of them: the map itself keeps the first.
using SeveralChars = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>, SeededHash>;
// The map with what it leaves out: the destinations of several characters, and whether a
// line held mappings past its first (which are not read).
struct CMapRead {
    CMap map;
    SeveralChars several;
    bool partly = false;
};
CMapRead read_cmap(ByteView data);
// The hex-digit contents of every non-empty <...> group of the line, in order.
std::vector<std::string> hex_tokens(std::string_view line);
// The first Unicode scalar value that a destination token encodes (UTF-16BE, or a single
// byte or a 24-bit value), or absent.
std::optional<std::uint32_t> decode_destination(std::string_view hex);

}  // namespace cmap
}  // namespace quarnel
