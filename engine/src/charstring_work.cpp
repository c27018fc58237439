#include "charstring_work.h"

#include "numeric.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace quarnel::charstring {

namespace {

using Verdict = GlyphWork::Verdict;

bool has(ByteView data, std::uint64_t at, std::uint64_t bytes)
{
    return at <= data.size() && bytes <= data.size() - at;
}

// A big-endian number of 1 to 4 bytes; the caller has checked that they are there.
std::uint32_t read_be(ByteView data, std::uint64_t at, std::uint32_t bytes)
{
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < bytes; ++i)
        value = (value << 8) | data[static_cast<std::size_t>(at + i)];
    return value;
}

// A CFF INDEX: a count, count + 1 offsets of off_size bytes counted from 1, the data.
struct Index {
    ByteView data;  // the whole CFF table
    std::uint32_t count = 0;
    std::uint32_t off_size = 0;
    std::uint64_t offsets = 0;  // where the offset array starts
    std::uint64_t base = 0;     // the byte before the first element (offsets count from 1)
    std::uint64_t end = 0;      // the first byte after the INDEX

    std::optional<ByteView> at(std::uint32_t i) const
    {
        if (i >= count)
            return std::nullopt;
        const std::uint32_t from = read_be(data, offsets + std::uint64_t{i} * off_size, off_size);
        const std::uint32_t to = read_be(data, offsets + (std::uint64_t{i} + 1) * off_size, off_size);
        if (from < 1 || to < from || base + to > end)
            return std::nullopt;
        return data.subspan(static_cast<std::size_t>(base + from), to - from);
    }
};

std::optional<Index> read_index(ByteView data, std::uint64_t at)
{
    if (!has(data, at, 2))
        return std::nullopt;
    Index index;
    index.data = data;
    index.count = read_be(data, at, 2);
    if (index.count == 0) {
        index.end = at + 2;
        return index;
    }
    if (!has(data, at + 2, 1))
        return std::nullopt;
    index.off_size = data[static_cast<std::size_t>(at + 2)];
    if (index.off_size < 1 || index.off_size > 4)
        return std::nullopt;
    index.offsets = at + 3;
    const std::uint64_t arrayBytes = (std::uint64_t{index.count} + 1) * index.off_size;
    if (!has(data, index.offsets, arrayBytes))
        return std::nullopt;
    index.base = index.offsets + arrayBytes - 1;
    const std::uint32_t last = read_be(data, index.offsets + std::uint64_t{index.count} * index.off_size, index.off_size);
    if (last < 1 || !has(data, index.base + 1, last - 1))
        return std::nullopt;
    index.end = index.base + last;
    return index;
}

// The number added to a subroutine operand: it lets small operands reach every subroutine
// of a large INDEX.
std::int64_t subr_bias(std::uint32_t count)
{
    return count < 1240 ? 107 : count < 33900 ? 1131 : 32768;
}

// DICT operators read here (two-byte ones as 1200 + second byte).
enum DictOp : std::uint16_t {
    kCharset = 15,
    kCharStrings = 17,
    kPrivate = 18,
    kSubrs = 19,
    kCharstringType = 1206,
    kRos = 1230,
    kFdArray = 1236,
    kFdSelect = 1237,
};

// Calls visit(op, operands, count) for each operator of a DICT; false when the DICT is
// malformed. A real number reads as NaN: no value read here may be one.
template <typename Visit>
bool read_dict(ByteView dict, Visit&& visit)
{
    std::array<double, kMaxOperands> operands{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < dict.size();) {
        const std::uint8_t b = dict[i];
        double value = 0;
        if (b <= 21) {
            std::uint16_t op = b;
            ++i;
            if (b == 12) {
                if (i >= dict.size())
                    return false;
                op = static_cast<std::uint16_t>(1200 + dict[i++]);
            }
            visit(op, operands, count);
            count = 0;
            continue;
        }
        if (b == 28 || b == 29) {
            const std::uint32_t bytes = b == 28 ? 2 : 4;
            if (!has(dict, i + 1, bytes))
                return false;
            const std::uint32_t raw = read_be(dict, i + 1, bytes);
            value = b == 28 ? static_cast<std::int16_t>(raw) : static_cast<std::int32_t>(raw);
            i += 1 + bytes;
        } else if (b == 30) {
            // A real: nibbles up to the one that ends it.
            ++i;
            while (i < dict.size() && (dict[i] & 0x0F) != 0x0F && (dict[i] >> 4) != 0x0F)
                ++i;
            if (i >= dict.size())
                return false;
            ++i;
            value = std::numeric_limits<double>::quiet_NaN();
        } else if (b >= 32 && b <= 246) {
            value = b - 139;
            ++i;
        } else if (b >= 247 && b <= 254) {
            if (!has(dict, i + 1, 1))
                return false;
            const int magnitude = (b >= 251 ? b - 251 : b - 247) * 256 + dict[i + 1] + 108;
            value = b >= 251 ? -magnitude : magnitude;
            i += 2;
        } else {
            return false;
        }
        if (count < operands.size())
            operands[count++] = value;
    }
    return true;
}

// A DICT operand as an offset or size.
std::optional<std::uint64_t> unsigned_value(double value)
{
    if (!(value >= 0) || value > 0xFFFFFFFF || std::floor(value) != value)
        return std::nullopt;
    return numeric::saturating_cast<std::uint64_t>(value);
}

// The local subroutines of a Private DICT, given by its size and offset; an empty INDEX
// when it names none.
std::optional<Index> local_subrs(ByteView cff, double size, double offset)
{
    const auto bytes = unsigned_value(size), at = unsigned_value(offset);
    if (!bytes || !at || !has(cff, *at, *bytes))
        return std::nullopt;
    std::optional<std::uint64_t> subrs;
    bool subrsOk = true;
    const bool ok = read_dict(cff.subspan(static_cast<std::size_t>(*at), static_cast<std::size_t>(*bytes)),
                              [&](std::uint16_t op, const auto& operands, std::size_t count) {
                                  if (op != kSubrs)
                                      return;
                                  subrs = count >= 1 ? unsigned_value(operands[count - 1]) : std::nullopt;
                                  subrsOk = subrs.has_value();
                              });
    if (!ok || !subrsOk)
        return std::nullopt;
    if (!subrs)
        return Index{cff};
    return read_index(cff, *at + *subrs);
}

// The Font DICT a CID-keyed font draws glyph with: from FDSelect format 0 or 3.
std::optional<std::uint32_t> fd_of(ByteView cff, std::uint64_t at, std::uint32_t glyph, std::uint32_t glyphs)
{
    if (!has(cff, at, 1))
        return std::nullopt;
    const std::uint8_t format = cff[static_cast<std::size_t>(at)];
    if (format == 0) {
        if (glyph >= glyphs || !has(cff, at + 1 + glyph, 1))
            return std::nullopt;
        return cff[static_cast<std::size_t>(at + 1 + glyph)];
    }
    if (format != 3 || !has(cff, at + 1, 2))
        return std::nullopt;
    const std::uint32_t ranges = read_be(cff, at + 1, 2);
    if (!has(cff, at + 3, std::uint64_t{ranges} * 3 + 2))
        return std::nullopt;
    for (std::uint32_t r = 0; r < ranges; ++r) {
        const std::uint64_t range = at + 3 + std::uint64_t{r} * 3;
        const std::uint32_t first = read_be(cff, range, 2), next = read_be(cff, range + 3, 2);
        if (glyph >= first && glyph < next)
            return cff[static_cast<std::size_t>(range + 2)];
    }
    return std::nullopt;
}

// The string id of a StandardEncoding code: the standard strings list the encoding's
// glyphs in code order, 32 to 126 first, then the codes of this table.
std::optional<std::uint32_t> standard_sid(double code)
{
    static constexpr std::uint8_t kUpperCodes[] = {
        161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 177, 178, 179,
        180, 182, 183, 184, 185, 186, 187, 188, 189, 191, 193, 194, 195, 196, 197, 198, 199, 200,
        202, 203, 205, 206, 207, 208, 225, 227, 232, 233, 234, 235, 241, 245, 248, 249, 250, 251};
    const auto value = unsigned_value(code);
    if (!value)
        return std::nullopt;
    if (*value >= 32 && *value <= 126)
        return static_cast<std::uint32_t>(*value - 31);
    for (std::uint32_t i = 0; i < sizeof kUpperCodes; ++i)
        if (kUpperCodes[i] == *value)
            return 96 + i;
    return std::nullopt;
}

// The glyph the charset names sid (a CID in a CID-keyed font): the ISOAdobe charset
// (offset 0) or a custom one of format 0, 1 or 2. FreeType looks an accent's name up
// from the first glyph on, and builds its CID map from the first glyph on, the later
// glyph of a CID named twice winning: last says which of two glyphs of one name counts.
std::optional<std::uint32_t> glyph_of_sid(ByteView cff, std::uint64_t charset, std::uint32_t sid, std::uint32_t glyphs,
                                          bool last)
{
    if (charset == 0)
        return sid < glyphs && sid <= 228 ? std::optional<std::uint32_t>(sid) : std::nullopt;
    if (charset <= 2 || !has(cff, charset, 1))
        return std::nullopt;
    if (sid == 0)
        return 0;
    const std::uint8_t format = cff[static_cast<std::size_t>(charset)];
    std::uint64_t at = charset + 1;
    std::optional<std::uint32_t> found;
    for (std::uint32_t glyph = 1; glyph < glyphs && !(found && !last);) {
        if (format == 0) {
            if (!has(cff, at, 2))
                return std::nullopt;
            if (read_be(cff, at, 2) == sid)
                found = glyph;
            at += 2;
            ++glyph;
            continue;
        }
        if (format > 2 || !has(cff, at, format == 1 ? 3 : 4))
            return std::nullopt;
        const std::uint32_t first = read_be(cff, at, 2);
        const std::uint32_t left = read_be(cff, at + 2, format == 1 ? 1 : 2);
        if (sid >= first && sid - first <= left && sid - first < glyphs - glyph)
            found = glyph + (sid - first);
        glyph += left + 1;
        at += format == 1 ? 3 : 4;
    }
    return found;
}

// What a glyph's walk needs of the font.
struct Font {
    ByteView cff;
    Index charstrings;
    Index global_subrs;
    Index local_subrs;  // of the glyph's Font DICT in a CID-keyed font
    bool cid = false;
    std::uint64_t charset = 0;
    std::optional<std::array<double, 2>> private_dict;  // size and offset
    std::optional<std::uint64_t> fd_array, fd_select;
};

// The counting interpreter. Operands are kept as values where the charstring gives them
// as integers (a subroutine number must be one); a 16.16 number reads as NaN.
class Walk : public WalkCount<kMaxOperands>
{
public:
    Walk(const Font& font, std::uint64_t limit) : WalkCount(limit), m_font(font) {}

    // Walks a glyph's charstring; a component of an accented glyph may not be one itself.
    void glyph(ByteView code, bool component)
    {
        m_depth = 0;
        m_stems = 0;
        m_ended = false;
        m_component = component;
        run(code, 0);
    }
    // The StandardEncoding codes of an accented glyph's base and accent (endchar with
    // four operands besides the width).
    std::optional<std::array<double, 2>> seac() const { return m_seac; }

private:
    // Stems declared by a hint operator: its operands in pairs (an odd one is the width).
    void stems()
    {
        m_stems += m_depth / 2;
        m_depth = 0;
    }

    // Runs a charstring or subroutine body; the end of a body returns as 'return' does.
    void run(ByteView code, int nesting)
    {
        std::size_t i = 0;
        while (!m_ended && !m_refused && i < code.size()) {
            if (!step())
                return;
            const std::uint8_t b = code[i++];
            if (b >= 32 || b == 28) {
                const std::size_t bytes = b == 28 ? 2 : b == 255 ? 4 : b >= 247 ? 1 : 0;
                if (bytes > code.size() - i)
                    return;
                if (b == 28)
                    push(static_cast<std::int16_t>(read_be(code, i, 2)));
                else if (b == 255)
                    push(std::numeric_limits<double>::quiet_NaN());
                else if (b >= 247)
                    push(b >= 251 ? -((b - 251) * 256 + code[i] + 108) : (b - 247) * 256 + code[i] + 108);
                else
                    push(b - 139);
                i += bytes;
                continue;
            }
            switch (b) {
            case 1:   // hstem
            case 3:   // vstem
            case 18:  // hstemhm
            case 23:  // vstemhm
                stems();
                break;
            case 19:  // hintmask
            case 20:  // cntrmask
            {
                // Operands left before a mask are vertical stems; then one bit a stem.
                stems();
                const std::uint64_t bytes = (m_stems + 7) / 8;
                if (!step(bytes) || bytes > code.size() - i)
                    return;
                i += static_cast<std::size_t>(bytes);
                break;
            }
            case 4: case 5: case 6: case 7: case 8: case 21: case 22:
            case 24: case 25: case 26: case 27: case 30: case 31:  // path construction
                m_depth = 0;
                break;
            case 10:  // callsubr
            case 29:  // callgsubr
                call(b == 10 ? m_font.local_subrs : m_font.global_subrs, nesting);
                break;
            case 11:  // return
                return;
            case 14:  // endchar
                end_char();
                return;
            case 12:
                if (i >= code.size())
                    return;
                escape(code[i++]);
                break;
            default:  // reserved
                refuse();
                break;
            }
        }
    }

    void call(const Index& subrs, int nesting)
    {
        if (m_depth == 0 || nesting + 1 > kMaxSubrDepth)
            return refuse();
        const double operand = m_stack[--m_depth];
        if (!(std::fabs(operand) <= 65536) || std::floor(operand) != operand)
            return refuse();
        const std::int64_t number = numeric::saturating_cast<std::int64_t>(operand) + subr_bias(subrs.count);
        const std::optional<ByteView> body =
            number >= 0 && number < subrs.count ? subrs.at(static_cast<std::uint32_t>(number)) : std::nullopt;
        if (!body)
            return refuse();
        run(*body, nesting + 1);
    }

    void end_char()
    {
        m_ended = true;
        if (m_depth == 4 || m_depth == 5) {
            // An accented glyph, drawn from two other glyphs of the font.
            if (m_component || m_font.cid)
                return refuse();
            m_seac = std::array<double, 2>{m_stack[m_depth - 2], m_stack[m_depth - 1]};
        }
    }

    // Flex and the deprecated dotsection clear the stack; the arithmetic and storage
    // operators could compute a subroutine number the walk would have to follow exactly,
    // and fonts do not use them: the glyph is refused.
    void escape(std::uint8_t op)
    {
        switch (op) {
        case 0:   // dotsection
        case 34:  // hflex
        case 35:  // flex
        case 36:  // hflex1
        case 37:  // flex1
            m_depth = 0;
            break;
        default:
            refuse();
            break;
        }
    }

    const Font& m_font;
    std::uint64_t m_stems = 0;
    bool m_ended = false;
    bool m_component = false;
    std::optional<std::array<double, 2>> m_seac;
};

GlyphWork refused(std::uint64_t steps = 0)
{
    return GlyphWork{Verdict::Refused, steps};
}

// The CFF data of a program: a bare CFF program, or the 'CFF ' table of an OpenType font
// (the first of a collection). cff2 is set for a CFF2 program or table.
std::optional<ByteView> cff_data(ByteView program, bool& cff2)
{
    cff2 = false;
    if (!has(program, 0, 4))
        return std::nullopt;
    std::uint64_t font = 0;
    std::uint32_t version = read_be(program, 0, 4);
    if (version == 0x74746366) {  // 'ttcf'
        if (!has(program, 12, 4))
            return std::nullopt;
        font = read_be(program, 12, 4);
        if (!has(program, font, 4))
            return std::nullopt;
        version = read_be(program, font, 4);
    }
    if (version == 0x00010000 || version == 0x4F54544F || version == 0x74727565) {  // 1.0, 'OTTO', 'true'
        if (!has(program, font + 4, 2))
            return std::nullopt;
        const std::uint32_t tables = read_be(program, font + 4, 2);
        for (std::uint32_t t = 0; t < tables; ++t) {
            const std::uint64_t record = font + 12 + std::uint64_t{t} * 16;
            if (!has(program, record, 16))
                return std::nullopt;
            const std::uint32_t tag = read_be(program, record, 4);
            if (tag != 0x43464620 && tag != 0x43464632)  // 'CFF ', 'CFF2'
                continue;
            cff2 = tag == 0x43464632;
            const std::uint32_t at = read_be(program, record + 8, 4), length = read_be(program, record + 12, 4);
            if (!has(program, at, length))
                return std::nullopt;
            return program.subspan(at, length);
        }
        return std::nullopt;
    }
    if (program[0] == 2) {
        cff2 = true;
        return program;
    }
    if (program[0] == 1)
        return program;
    return std::nullopt;
}

// Reads the font's top level: false when its structure cannot be followed.
bool read_font(ByteView cff, Font& font)
{
    font.cff = cff;
    if (!has(cff, 0, 4) || cff[2] < 4)
        return false;
    const auto names = read_index(cff, cff[2]);
    if (!names)
        return false;
    const auto topDicts = read_index(cff, names->end);
    if (!topDicts)
        return false;
    const auto strings = read_index(cff, topDicts->end);
    if (!strings)
        return false;
    const auto globals = read_index(cff, strings->end);
    const auto top = topDicts->at(0);
    if (!globals || !top)
        return false;
    font.global_subrs = *globals;

    std::optional<std::uint64_t> charstrings;
    bool type2 = true;
    const bool ok = read_dict(*top, [&](std::uint16_t op, const auto& operands, std::size_t count) {
        const double last = count >= 1 ? operands[count - 1] : std::numeric_limits<double>::quiet_NaN();
        switch (op) {
        case kCharStrings: charstrings = unsigned_value(last); break;
        case kPrivate:
            if (count >= 2)
                font.private_dict = std::array<double, 2>{operands[count - 2], operands[count - 1]};
            break;
        case kCharset: font.charset = unsigned_value(last).value_or(0); break;
        case kCharstringType: type2 = last == 2; break;
        case kRos: font.cid = true; break;
        case kFdArray: font.fd_array = unsigned_value(last); break;
        case kFdSelect: font.fd_select = unsigned_value(last); break;
        default: break;
        }
    });
    if (!ok || !type2 || !charstrings)
        return false;
    const auto glyphs = read_index(cff, *charstrings);
    if (!glyphs)
        return false;
    font.charstrings = *glyphs;
    return true;
}

// The local subroutines glyph is drawn with: those of the font's Private DICT, or in a
// CID-keyed font those of the Font DICT its FDSelect entry names.
bool select_local_subrs(Font& font, std::uint32_t glyph)
{
    std::optional<std::array<double, 2>> privateDict = font.private_dict;
    if (font.cid) {
        if (!font.fd_array || !font.fd_select)
            return false;
        const auto fds = read_index(font.cff, *font.fd_array);
        const auto fd = fd_of(font.cff, *font.fd_select, glyph, font.charstrings.count);
        const auto fontDict = fds && fd ? fds->at(*fd) : std::nullopt;
        if (!fontDict)
            return false;
        privateDict.reset();
        if (!read_dict(*fontDict, [&](std::uint16_t op, const auto& operands, std::size_t count) {
                if (op == kPrivate && count >= 2)
                    privateDict = std::array<double, 2>{operands[count - 2], operands[count - 1]};
            }))
            return false;
    }
    if (!privateDict) {
        font.local_subrs = Index{font.cff};
        return true;
    }
    const auto subrs = local_subrs(font.cff, (*privateDict)[0], (*privateDict)[1]);
    if (!subrs)
        return false;
    font.local_subrs = *subrs;
    return true;
}

}  // namespace

namespace {

GlyphWork cff_glyph_work(ByteView program, std::uint32_t glyph_index, std::uint64_t limit)
{
    bool cff2 = false;
    const std::optional<ByteView> cff = cff_data(program, cff2);
    if (!cff)
        return {};
    // CFF2 adds operators (blend, vsindex) and drops the end of a charstring: not walked,
    // so not handed to FreeType either.
    if (cff2)
        return refused();
    Font font;
    if (!read_font(*cff, font))
        return refused();
    // FreeType takes a CID-keyed font's glyph index as a CID, drawn by the glyph the
    // charset gives it (CID 0 is glyph 0).
    std::uint32_t glyph = glyph_index;
    if (font.cid && glyph != 0) {
        const auto mapped = glyph_of_sid(*cff, font.charset, glyph, font.charstrings.count, true);
        if (!mapped)
            return GlyphWork{Verdict::Within, 0};  // FreeType has no charstring to run
        glyph = *mapped;
    }
    if (glyph >= font.charstrings.count)
        return GlyphWork{Verdict::Within, 0};
    const auto code = font.charstrings.at(glyph);
    if (!code || !select_local_subrs(font, glyph))
        return refused();

    Walk walk(font, limit);
    walk.glyph(*code, false);
    if (const auto seac = walk.seac(); seac && !walk.refused()) {
        for (const double component : *seac) {
            const auto sid = standard_sid(component);
            const auto base = sid ? glyph_of_sid(*cff, font.charset, *sid, font.charstrings.count, false) : std::nullopt;
            const auto body = base ? font.charstrings.at(*base) : std::nullopt;
            if (!body)
                return refused(walk.steps());
            walk.glyph(*body, true);
            if (walk.refused())
                break;
        }
    }
    if (walk.refused())
        return refused(walk.steps());
    return GlyphWork{Verdict::Within, walk.steps()};
}

}  // namespace

ProgramWalk::ProgramWalk(ByteView program) : m_program(program)
{
    m_type1Program = read_type1(program, m_type1);
}

GlyphWork ProgramWalk::glyph_work(std::uint32_t glyph_index, std::uint64_t limit) const
{
    if (m_type1)
        return type1_glyph_work(*m_type1Program, glyph_index, limit);
    return cff_glyph_work(m_program, glyph_index, limit);
}

GlyphWork ProgramWalk::open_work(std::uint64_t limit) const
{
    if (m_type1)
        return type1_metrics_work(*m_type1Program, limit);
    return {};
}

std::optional<std::size_t> ProgramWalk::type1_glyph_count() const
{
    if (!m_type1)
        return std::nullopt;
    return charstring::type1_glyph_count(*m_type1Program);
}

GlyphWork glyph_work(ByteView program, std::uint32_t glyph_index, std::uint64_t limit)
{
    return ProgramWalk(program).glyph_work(glyph_index, limit);
}

std::uint64_t load_steps(const GlyphWork& work, float pixel_size)
{
    constexpr double kPixelsPerStep = 64;
    constexpr std::uint64_t kMaxFactor = 64;
    const auto size = numeric::saturating_cast<std::uint64_t>(std::floor(static_cast<double>(pixel_size) / kPixelsPerStep));
    return numeric::saturating_mul(work.steps, 1 + std::min(size, kMaxFactor - 1));
}

}  // namespace quarnel::charstring
