// Turns the bytes of a shown string into Unicode code points, through the font's ToUnicode
// map when it has one.
#pragma once

#include "bytes.h"
#include "cmap.h"

#include <cstdint>
#include <vector>

namespace quarnel::interpreter {

// With a map, two-byte codes are tried before one-byte codes and unmapped bytes stand for
// themselves; without one, valid UTF-8 is decoded and anything else read as Latin-1.
std::vector<std::uint32_t> decode_text(ByteView bytes, const CMap* cmap);
// The same, with the codes the map gives several characters for written out whole.
std::vector<std::uint32_t> decode_text(ByteView bytes, const CMap* cmap, const cmap::SeveralChars* several);

}  // namespace quarnel::interpreter
