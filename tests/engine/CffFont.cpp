/*
 * Serialises small CFF fonts into byte strings, with integers written high byte first. Callers
 * build charstrings from number(), op() and call(), or take a ready set from fan_out(), and store
 * them in the font's vectors; bare() then turns the vectors into INDEXes and joins them with the
 * DICTs that point at them. Since the top DICT precedes the data it locates, its operands have a
 * fixed width and its size is measured before the offsets are known. opentype() puts a table
 * directory in front of that result.
 */
#include "CffFont.h"

#include <cstdint>

namespace {

std::string u16(std::uint32_t v)
{
    return {char(v >> 8), char(v & 0xFF)};
}

std::string u32(std::uint32_t v)
{
    return u16(v >> 16) + u16(v & 0xFFFF);
}

// An INDEX with four-byte offsets.
std::string index(const std::vector<std::string>& items)
{
    if (items.empty())
        return u16(0);
    std::string out = u16(static_cast<std::uint32_t>(items.size())) + char(4);
    // Offsets count from the byte before the data, so the first is 1, and one more than the items
    // is written to mark the end: items of 2 and 3 bytes give 1, 3, 6.
    std::uint32_t offset = 1;
    out += u32(offset);
    for (const std::string& item : items)
        out += u32(offset += static_cast<std::uint32_t>(item.size()));
    for (const std::string& item : items)
        out += item;
    return out;
}

// A DICT operand of fixed size, so that offsets can be written before they are known.
std::string dict_int(std::uint32_t v)
{
    return char(29) + u32(v);
}

std::string dict_op(int code)
{
    return code >= 1200 ? std::string{char(12), char(code - 1200)} : std::string(1, char(code));
}

int bias(int count)
{
    return count < 1240 ? 107 : count < 33900 ? 1131 : 32768;
}

}  // namespace

std::string CffFont::number(int v)
{
    if (v >= -107 && v <= 107)
        return std::string(1, char(v + 139));
    if (v >= 108 && v <= 1131)
        return {char((v - 108) / 256 + 247), char((v - 108) % 256)};
    if (v <= -108 && v >= -1131)
        return {char((-v - 108) / 256 + 251), char((-v - 108) % 256)};
    // Two's complement in 16 bits, so only -32768 to 32767 survive; 1132 becomes 28, 0x04, 0x6C.
    return char(28) + u16(static_cast<std::uint32_t>(v) & 0xFFFF);
}

std::string CffFont::op(int code)
{
    return dict_op(code);
}

std::string CffFont::call(int index, int count, bool global)
{
    // The reader adds the bias back from the size of the INDEX it finds, so count must match the
    // font's final number of subroutines. Index 0 of 10 is pushed as -107.
    return number(index - bias(count)) + op(global ? 29 : 10);
}

CffFont CffFont::fan_out(int wide, int deep)
{
    CffFont font;
    const auto calls = [&](int index) {
        std::string code;
        for (int i = 0; i < wide; ++i)
            code += call(index, deep);
        return code;
    };
    font.glyphs = {number(0) + op(14), number(0) + number(0) + op(21) + calls(0) + op(14)};
    for (int level = 0; level + 1 < deep; ++level)
        font.local_subrs.push_back(calls(level + 1) + op(11));
    // The second line undoes the first, so the pen is back at its start and the coordinates do not
    // grow with the number of leaves.
    font.local_subrs.push_back(number(10) + number(10) + op(5) + number(-10) + number(-10) + op(5) + op(11));
    return font;
}

std::string CffFont::bare() const
{
    const std::string header = {1, 0, 4, 4};
    const std::string names = index({"T"});
    const std::string strings = cid ? index({"Adobe", "Identity"}) : index({});
    const std::string globals = index(global_subrs);
    const std::string charstrings = index(glyphs);
    // A Private DICT whose Subrs follow it directly.
    const std::string privateDict = dict_int(6) + dict_op(19);
    // The Subrs offset counts from the start of the Private DICT, whose operand and operator take
    // 5 + 1 = 6 bytes. With no subroutines an empty INDEX still stands there, so the offset stays
    // valid.
    const std::string subrs = index(local_subrs);
    const auto glyphCount = static_cast<std::uint32_t>(glyphs.size());

    // The top DICT's size does not depend on the offsets it holds.
    const auto top = [&](std::uint32_t charstringsAt, std::uint32_t privateAt, std::uint32_t fdArrayAt,
                         std::uint32_t fdSelectAt, std::uint32_t charsetAt) {
        std::string dict;
        // The registry and ordering strings are the first two after the 391 standard ones, hence
        // 391 and 392; this operator has to come first in a CID-keyed top DICT.
        if (cid)
            dict += dict_int(391) + dict_int(392) + dict_int(0) + dict_op(1230) + dict_int(fdArrayAt) +
                    dict_op(1236) + dict_int(fdSelectAt) + dict_op(1237) + dict_int(charsetAt) + dict_op(15);
        dict += dict_int(charstringsAt) + dict_op(17);
        // A CID-keyed font names its Private DICTs in the Font DICTs instead.
        if (!cid)
            dict += dict_int(static_cast<std::uint32_t>(privateDict.size())) + dict_int(privateAt) +
                    dict_op(18);
        return dict;
    };
    // Measured with zeros in place of the offsets; a name-keyed DICT takes 17 bytes, and 28 as an
    // INDEX.
    const std::size_t topSize = index({top(0, 0, 0, 0, 0)}).size();
    const auto start = static_cast<std::uint32_t>(header.size() + names.size() + topSize + strings.size() +
                                                  globals.size());
    std::string body = charstrings;
    const auto privateAt = static_cast<std::uint32_t>(start + body.size());
    body += privateDict + subrs;
    // CID-keyed: an empty Private DICT for Font DICT 0, two Font DICTs, FDSelect format 3
    // (glyph 0 with Font DICT 0, the others with 1) and a charset of one range.
    std::uint32_t fdArrayAt = 0, fdSelectAt = 0, charsetAt = 0;
    if (cid) {
        // A Private DICT of size 0 takes no bytes, so its offset may coincide with that of the
        // Font DICT INDEX written next.
        const auto emptyPrivateAt = static_cast<std::uint32_t>(start + body.size());
        const std::string fd0 = dict_int(0) + dict_int(emptyPrivateAt) + dict_op(18);
        const std::string fd1 = dict_int(static_cast<std::uint32_t>(privateDict.size())) +
                                dict_int(privateAt) + dict_op(18);
        fdArrayAt = emptyPrivateAt;
        body += index({fd0, fd1});
        fdSelectAt = static_cast<std::uint32_t>(start + body.size());
        body += std::string(1, char(3)) + u16(2) + u16(0) + char(0) + u16(1) + char(1) + u16(glyphCount);
        charsetAt = static_cast<std::uint32_t>(start + body.size());
        // The range starts at glyph 1 and stores how many glyphs follow its first: three glyphs
        // with cid_offset 500 give 501 and 1 more. The guard keeps the unsigned subtraction from
        // wrapping below two glyphs.
        body += std::string(1, char(2)) + u16(static_cast<std::uint32_t>(cid_offset + 1)) +
                u16(glyphCount >= 2 ? glyphCount - 2 : 0);
    }
    return header + names + index({top(start, privateAt, fdArrayAt, fdSelectAt, charsetAt)}) + strings + globals +
           body;
}

std::string CffFont::opentype(const char* tag) const
{
    const std::string table = bare();
    // The table starts at 28, after a 12-byte header and one 16-byte entry; tag must hold at least
    // four characters. Offsets inside the CFF data count from its own start and need no change.
    return u32(0x4F54544F) + u16(1) + u16(16) + u16(0) + u16(0) + std::string(tag, 4) + u32(0) + u32(28) +
           u32(static_cast<std::uint32_t>(table.size())) + table;
}
