// The walk of Type 1 charstrings (FontFile programs, as PFA text or PFB segments).
//
// A Type 1 program keeps its charstrings and subroutines encrypted in its private part, so
// the program is read once (ProgramWalk) into the charstrings FreeType would index and
// the subroutines it would call, and each glyph is walked from there. The reading follows
// FreeType's own: the first /Subrs array and the first /CharStrings dictionary, the last
// /FontMatrix and /FontBBox, binary data skipped by the length before its RD token,
// procedures and strings skipped whole, .notdef moved to glyph 0. Where the reading could
// differ from FreeType's (a subroutine defined twice, a subroutine index past the count
// declared, a number in a radix, a procedure holding a comment or a string, a token that
// only begins with eexec, more glyphs than declared, glyphs before /Private, a program
// FreeType would read with another driver) the program is refused whole.
//
// Reading alike is not left to chance: FreeType never sees the file's program, only one
// written from what the walk read (handed_program), which both read the same way.
#include "charstring_work.h"

#include "numeric.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::charstring {

namespace {

using Verdict = GlyphWork::Verdict;

constexpr std::uint16_t kEexecKey = 55665;
constexpr std::uint16_t kCharstringKey = 4330;

Bytes decrypt(ByteView data, std::uint16_t key, std::size_t skip)
{
    Bytes out;
    if (data.size() <= skip)
        return out;
    out.reserve(data.size() - skip);
    std::uint16_t r = key;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint8_t c = data[i];
        const auto plain = static_cast<std::uint8_t>(c ^ (r >> 8));
        r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
        if (i >= skip)
            out.push_back(plain);
    }
    return out;
}

bool is_space(std::uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

bool is_digit(std::uint8_t c)
{
    return c >= '0' && c <= '9';
}

bool is_delimiter(std::uint8_t c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}

bool starts_with(ByteView data, std::size_t at, std::string_view text)
{
    return at <= data.size() && data.size() - at >= text.size() &&
           std::equal(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
}

// The PostScript of a font dictionary, read token by token as FreeType's parser skips it:
// comments, strings, hex strings and procedures are one token each. The cursor never
// passes the end of the text.
class Scanner
{
public:
    explicit Scanner(ByteView text) : m_text(text) {}

    std::size_t at() const { return m_at; }
    bool done() const { return m_at >= m_text.size(); }
    // Whether a procedure read so far held a comment, a string or a hex string: where one
    // reader ends such a procedure another may not, so the program is not read at all.
    bool odd_procedure() const { return m_oddProcedure; }
    void skip_spaces()
    {
        while (m_at < m_text.size()) {
            if (is_space(m_text[m_at]))
                ++m_at;
            else if (m_text[m_at] == '%')
                skip_comment();
            else
                break;
        }
    }
    // The first byte of the next token; none at the end.
    std::optional<std::uint8_t> peek()
    {
        skip_spaces();
        return done() ? std::nullopt : std::optional<std::uint8_t>(m_text[m_at]);
    }
    // The next token's bytes (a name keeps its slash), the cursor after it.
    std::string_view token()
    {
        skip_spaces();
        const std::size_t start = m_at;
        if (done())
            return {};
        const std::uint8_t c = m_text[m_at];
        if (c == '(') {
            skip_string();
        } else if (c == '{') {
            skip_procedure();
        } else if (c == '<') {
            if (starts_with(m_text, m_at, "<<"))
                m_at += 2;
            else
                skip_hex_string();
        } else if (c == '>' && starts_with(m_text, m_at, ">>")) {
            m_at += 2;
        } else if (c == '[' || c == ']' || c == '}' || c == ')' || c == '>') {
            ++m_at;
        } else {
            ++m_at;  // a name's slash, or the token's first byte
            while (m_at < m_text.size() && !is_space(m_text[m_at]) && !is_delimiter(m_text[m_at]))
                ++m_at;
        }
        return std::string_view(reinterpret_cast<const char*>(m_text.data()) + start, m_at - start);
    }
    // A decimal integer token; none for anything else (a radix number among them).
    std::optional<std::int64_t> integer()
    {
        const std::string_view t = token();
        std::size_t i = 0;
        bool negative = false;
        if (i < t.size() && (t[i] == '-' || t[i] == '+'))
            negative = t[i++] == '-';
        if (i == t.size() || t.size() - i > 9)
            return std::nullopt;
        std::int64_t value = 0;
        for (; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9')
                return std::nullopt;
            value = value * 10 + (t[i] - '0');
        }
        return negative ? -value : value;
    }
    // "length RD <length bytes>": the token after the length is not checked, and exactly
    // one byte separates it from the data.
    std::optional<ByteView> binary()
    {
        skip_spaces();
        if (done() || !is_digit(m_text[m_at]))
            return std::nullopt;
        const auto length = integer();
        token();
        if (!length || *length < 0 || m_at >= m_text.size() ||
            static_cast<std::uint64_t>(*length) >= m_text.size() - m_at)
            return std::nullopt;
        const ByteView data = m_text.subspan(m_at + 1, static_cast<std::size_t>(*length));
        m_at += 1 + static_cast<std::size_t>(*length);
        return data;
    }
    bool next_is(std::string_view word) const
    {
        return starts_with(m_text, m_at, word) &&
               (m_at + word.size() == m_text.size() || is_space(m_text[m_at + word.size()]) ||
                is_delimiter(m_text[m_at + word.size()]));
    }
    // Whether the next token begins with word without being it (eexecX).
    bool next_begins_with(std::string_view word) const
    {
        return starts_with(m_text, m_at, word) && !next_is(word);
    }

private:
    void skip_comment()
    {
        while (m_at < m_text.size() && m_text[m_at] != '\r' && m_text[m_at] != '\n')
            ++m_at;
    }
    // From the opening parenthesis to the one that closes it; a backslash and the byte
    // after it are read together, a backslash at the end alone.
    void skip_string()
    {
        int depth = 0;
        while (m_at < m_text.size()) {
            const std::uint8_t d = m_text[m_at++];
            if (d == '\\') {
                if (m_at < m_text.size())
                    ++m_at;
            } else if (d == '(') {
                ++depth;
            } else if (d == ')' && --depth == 0) {
                return;
            }
        }
    }
    void skip_hex_string()
    {
        while (m_at < m_text.size() && m_text[m_at] != '>')
            ++m_at;
        m_at = std::min(m_text.size(), m_at + 1);
    }
    // Braces counted, comments, strings and hex strings read whole as PostScript reads
    // them (and noted: another reader may not).
    void skip_procedure()
    {
        int depth = 0;
        while (m_at < m_text.size()) {
            const std::uint8_t c = m_text[m_at];
            if (c == '%' || c == '(' || (c == '<' && !starts_with(m_text, m_at, "<<"))) {
                m_oddProcedure = true;
                if (c == '%')
                    skip_comment();
                else if (c == '(')
                    skip_string();
                else
                    skip_hex_string();
                continue;
            }
            if (c == '<') {
                m_at += 2;
                continue;
            }
            ++m_at;
            if (c == '{')
                ++depth;
            else if (c == '}' && --depth == 0)
                return;
        }
    }

    ByteView m_text;
    std::size_t m_at = 0;
    bool m_oddProcedure = false;
};

// The StandardEncoding names of the codes an accented glyph names its parts by.
std::optional<std::string_view> standard_name(double code)
{
    static constexpr std::string_view kLower[] = {
        "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quoteright", "parenleft",
        "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash", "zero", "one", "two", "three", "four",
        "five", "six", "seven", "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question", "at",
        "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V",
        "W", "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "quoteleft",
        "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v",
        "w", "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde"};
    static constexpr std::pair<int, std::string_view> kUpper[] = {
        {161, "exclamdown"}, {162, "cent"}, {163, "sterling"}, {164, "fraction"}, {165, "yen"}, {166, "florin"},
        {167, "section"}, {168, "currency"}, {169, "quotesingle"}, {170, "quotedblleft"}, {171, "guillemotleft"},
        {172, "guilsinglleft"}, {173, "guilsinglright"}, {174, "fi"}, {175, "fl"}, {177, "endash"}, {178, "dagger"},
        {179, "daggerdbl"}, {180, "periodcentered"}, {182, "paragraph"}, {183, "bullet"}, {184, "quotesinglbase"},
        {185, "quotedblbase"}, {186, "quotedblright"}, {187, "guillemotright"}, {188, "ellipsis"},
        {189, "perthousand"}, {191, "questiondown"}, {193, "grave"}, {194, "acute"}, {195, "circumflex"},
        {196, "tilde"}, {197, "macron"}, {198, "breve"}, {199, "dotaccent"}, {200, "dieresis"}, {202, "ring"},
        {203, "cedilla"}, {205, "hungarumlaut"}, {206, "ogonek"}, {207, "caron"}, {208, "emdash"}, {225, "AE"},
        {227, "ordfeminine"}, {232, "Lslash"}, {233, "Oslash"}, {234, "OE"}, {235, "ordmasculine"}, {241, "ae"},
        {245, "dotlessi"}, {248, "lslash"}, {249, "oslash"}, {250, "oe"}, {251, "germandbls"}};
    if (!(code >= 0 && code <= 255) || std::floor(code) != code)
        return std::nullopt;
    const int c = static_cast<int>(code);
    if (c >= 32 && c <= 126)
        return kLower[c - 32];
    for (const auto& [upper, name] : kUpper)
        if (upper == c)
            return name;
    return std::nullopt;
}

}  // namespace

// What the walk needs of a Type 1 program, decrypted, and what the program handed to
// FreeType carries besides.
struct Type1Program {
    bool refused = false;  // read in a way FreeType might not share: every glyph refused
    std::map<std::int64_t, Bytes> subrs;
    struct Glyph {
        std::string name;
        Bytes code;
    };
    std::vector<Glyph> glyphs;  // in FreeType's glyph-index order
    // The numbers of /FontMatrix (six) and /FontBBox (four, or none) as the program wrote
    // them.
    std::vector<std::string> matrix, box;
    // /Encoding: a standard one by name, or codes and glyph names; none without one.
    std::string encodingName;
    bool encodingArray = false;
    std::map<int, std::string> encoding;
};

namespace {

// The font's clear part and its private part decrypted; none when the program is not one
// the Type 1 reader would take.
std::optional<std::pair<ByteView, Bytes>> split_program(ByteView program)
{
    if (program.size() >= 6 && program[0] == 0x80 && program[1] == 1) {
        // PFB: an ASCII segment, then the binary segments that follow it.
        const auto segment = [&](std::size_t at) -> std::optional<std::pair<std::uint8_t, ByteView>> {
            if (program.size() - at < 6 || program[at] != 0x80)
                return std::nullopt;
            const std::uint32_t length = program[at + 2] | (std::uint32_t{program[at + 3]} << 8) |
                                         (std::uint32_t{program[at + 4]} << 16) | (std::uint32_t{program[at + 5]} << 24);
            if (length > program.size() - at - 6)
                return std::nullopt;
            return std::pair{program[at + 1], program.subspan(at + 6, length)};
        };
        const auto clear = segment(0);
        if (!clear)
            return std::nullopt;
        Bytes encrypted;
        std::size_t at = 6 + clear->second.size();
        while (at < program.size()) {
            const auto next = segment(at);
            if (!next || next->first != 2)
                break;
            encrypted.insert(encrypted.end(), next->second.begin(), next->second.end());
            at += 6 + next->second.size();
        }
        return std::pair{clear->second, decrypt(encrypted, kEexecKey, 4)};
    }
    // PFA: the private part follows the eexec token, in hex when it starts with four hex
    // digits, else binary. (FreeType starts it at the first token that begins with eexec;
    // one that only begins so, eexecX, makes read_part refuse the program.)
    Scanner scanner(program);
    while (!scanner.done()) {
        const std::string_view t = scanner.token();
        if (t != "eexec")
            continue;
        std::size_t at = scanner.at();
        while (at < program.size() && is_space(program[at]))
            ++at;
        const ByteView rest = program.subspan(at);
        if (rest.size() >= 4 && std::all_of(rest.begin(), rest.begin() + 4,
                                            [](std::uint8_t c) { return text::hex_digit(c) >= 0; })) {
            Bytes binary;
            int high = -1;
            for (const std::uint8_t c : rest) {
                if (is_space(c))
                    continue;
                const int v = text::hex_digit(c);
                if (v < 0)
                    break;
                if (high < 0) {
                    high = v;
                } else {
                    binary.push_back(static_cast<std::uint8_t>(high * 16 + v));
                    high = -1;
                }
            }
            return std::pair{program.first(at), decrypt(binary, kEexecKey, 4)};
        }
        return std::pair{program.first(at), decrypt(rest, kEexecKey, 4)};
    }
    return std::pair{program, Bytes{}};
}

// A charstring or subroutine as FreeType stores it: decrypted unless lenIV is negative.
std::optional<Bytes> charstring_bytes(ByteView data, std::int64_t lenIV)
{
    if (lenIV < 0)
        return Bytes(data.begin(), data.end());
    if (static_cast<std::uint64_t>(lenIV) > data.size())
        return std::nullopt;
    return decrypt(data, kCharstringKey, static_cast<std::size_t>(lenIV));
}

// What reading the two parts of a font carries from one to the other.
struct ReadState {
    std::int64_t lenIV = 4;
    bool havePrivate = false;  // /Private met: FreeType reads lenIV, Subrs and CharStrings only after it
    bool haveSubrs = false, haveGlyphs = false, haveEncoding = false;
    std::optional<std::size_t> notdef;
};

// A plain decimal number, kept as the program wrote it.
bool is_plain_number(std::string_view token)
{
    return !token.empty() && text::parse_real(token, true).has_value();
}

// count numbers in brackets or braces, as written; none for anything else.
std::optional<std::vector<std::string>> number_array(Scanner& s, std::size_t count)
{
    std::vector<std::string> numbers;
    const std::string_view open = s.token();
    if (open.size() >= 2 && open.front() == '{' && open.back() == '}') {
        // A procedure is one token: its numbers are read from inside it.
        Scanner inside(as_bytes(open.substr(1, open.size() - 2)));
        while (!inside.done() && numbers.size() <= count) {
            const std::string_view t = inside.token();
            if (!t.empty())
                numbers.emplace_back(t);
        }
    } else if (open == "[") {
        for (std::string_view t = s.token(); t != "]"; t = s.token()) {
            if (t.empty() || numbers.size() == count)
                return std::nullopt;
            numbers.emplace_back(t);
        }
    }
    if (numbers.size() != count || !std::all_of(numbers.begin(), numbers.end(), [](const std::string& n) {
            return is_plain_number(n);
        }))
        return std::nullopt;
    return numbers;
}

// /Encoding: StandardEncoding and its kin by name, or an array of codes and glyph names:
// every "code /name" pair up to def, as in "256 array 0 1 255 {...} for dup 65 /A put ...
// readonly def", or the names in brackets. False for an array FreeType would not take.
bool read_encoding(Scanner& s, Type1Program& font)
{
    const std::optional<std::uint8_t> first = s.peek();
    if (!first)
        return true;
    const bool immediates = *first == '[';
    if (!immediates && !is_digit(*first)) {
        const std::string_view name = s.token();
        if (name == "StandardEncoding" || name == "ExpertEncoding" || name == "ISOLatin1Encoding")
            font.encodingName = name;
        return true;
    }
    std::int64_t count = 256;
    if (immediates) {
        s.token();
    } else if (const auto declared = s.integer(); declared && *declared >= 0 && *declared <= 256) {
        count = *declared;
    } else {
        return false;
    }
    font.encodingArray = true;
    std::int64_t entries = 0;
    for (std::optional<std::uint8_t> next = s.peek(); next && !s.next_is("def"); next = s.peek()) {
        if (*next == ']') {
            s.token();
            break;
        }
        if (immediates) {
            const std::string_view name = s.token();
            if (name.size() < 2 || name[0] != '/' || entries == count)
                return false;
            font.encoding[static_cast<int>(entries++)] = name.substr(1);
        } else if (is_digit(*next)) {
            const auto code = s.integer();
            if (!code)
                return false;
            if (s.peek() != std::optional<std::uint8_t>('/') || entries == count)
                continue;  // a number of the procedure clearing the array, or a pair past the count
            const std::string_view name = s.token();
            if (*code < 0 || *code >= count || name.size() < 2)
                return false;
            font.encoding[static_cast<int>(*code)] = name.substr(1);
            ++entries;
        } else {
            s.token();
        }
    }
    return true;
}

// Reads one part of the font (the clear part, then the private part) for lenIV, the font
// matrix, box and encoding, the first Subrs and the first CharStrings; false when a piece
// cannot be read as FreeType reads it.
bool read_part(ByteView text, Type1Program& font, ReadState& state)
{
    Scanner s(text);
    while (!s.done()) {
        s.skip_spaces();
        if (s.done())
            break;
        if (s.next_is("eexec") || s.next_is("closefile"))
            break;
        // FreeType ends the part at a token that begins with either word.
        if (s.next_begins_with("eexec") || s.next_begins_with("closefile"))
            return false;
        const std::uint8_t c = text[s.at()];
        if (is_digit(c)) {
            // Binary data elsewhere (a charstring of another dictionary) is skipped whole.
            Scanner probe = s;
            probe.integer();
            const std::string_view rd = probe.token();
            if (rd == "RD" || rd == "-|") {
                if (!s.binary())
                    return false;
            } else {
                s.token();
            }
            continue;
        }
        const std::string_view t = s.token();
        if (t == "/Private")
            state.havePrivate = true;
        else if (!state.havePrivate && (t == "/lenIV" || t == "/Subrs" || t == "/CharStrings"))
            return false;
        if (t == "/lenIV") {
            const auto value = s.integer();
            if (!value)
                return false;
            state.lenIV = *value;
        } else if (t == "/FontMatrix" || t == "/FontBBox") {
            // Each definition replaces the one before, as PostScript and FreeType take them.
            const bool matrix = t == "/FontMatrix";
            auto numbers = number_array(s, matrix ? 6 : 4);
            if (!numbers)
                return false;
            (matrix ? font.matrix : font.box) = std::move(*numbers);
        } else if (t == "/Encoding") {
            if (state.haveEncoding)
                continue;
            state.haveEncoding = true;
            if (!read_encoding(s, font))
                return false;
        } else if (t == "/Subrs") {
            if (state.haveSubrs)
                continue;
            state.haveSubrs = true;
            if (s.peek() == std::optional<std::uint8_t>('['))
                continue;  // an empty array
            // An index past the count declared: other readers refuse the font.
            const auto declared = s.integer();
            if (!declared || *declared < 0)
                return false;
            s.token();  // array
            for (;;) {
                s.skip_spaces();
                if (!s.next_is("dup"))
                    break;
                s.token();
                const auto index = s.integer();
                const auto data = s.binary();
                if (!index || !data || *index < 0 || *index >= kMaxType1Subrs || *index >= *declared)
                    return false;
                const auto code = charstring_bytes(*data, state.lenIV);
                if (!code || !font.subrs.emplace(*index, std::move(*code)).second)
                    return false;
                s.token();  // NP, |, or noaccess
                s.skip_spaces();
                if (s.next_is("put"))
                    s.token();
            }
        } else if (t == "/CharStrings") {
            if (state.haveGlyphs)
                continue;
            state.haveGlyphs = true;
            const auto declared = s.integer();
            if (!declared)
                return false;
            std::int64_t read = 0;
            for (;;) {
                s.skip_spaces();
                if (s.done() || s.next_is("end"))
                    break;
                const std::string_view name = s.token();
                if (name.empty() || name[0] != '/')
                    continue;
                // FreeType reads glyphs up to the dictionary's end, the walk no more than
                // it declares.
                if (name.size() < 2 || read == *declared)
                    return false;
                const auto data = s.binary();
                if (!data)
                    return false;
                auto code = charstring_bytes(*data, state.lenIV);
                if (!code)
                    return false;
                if (name == "/.notdef") {
                    // Two readers may move either of two to glyph 0.
                    if (state.notdef)
                        return false;
                    state.notdef = font.glyphs.size();
                }
                font.glyphs.push_back({std::string(name.substr(1)), std::move(*code)});
                ++read;
            }
        }
    }
    return !s.odd_procedure();
}

Bytes encrypt(ByteView plain, std::uint16_t key)
{
    Bytes out;
    out.reserve(plain.size() + 4);
    std::uint16_t r = key;
    const auto put = [&](std::uint8_t p) {
        const auto c = static_cast<std::uint8_t>(p ^ (r >> 8));
        r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
        out.push_back(c);
    };
    // Four bytes of zeros lead the data: the first encrypted byte (0xD9) is no hex digit,
    // so that no reader takes the part for hex.
    for (int i = 0; i < 4; ++i)
        put(0);
    for (const std::uint8_t p : plain)
        put(p);
    return out;
}

void append(Bytes& out, std::string_view text)
{
    out.insert(out.end(), text.begin(), text.end());
}

std::string joined(const std::vector<std::string>& numbers)
{
    std::string out;
    for (const std::string& n : numbers)
        out += (out.empty() ? "" : " ") + n;
    return out;
}

// The program FreeType is handed: PFB segments of a plain clear part and a private part
// holding the subroutines and charstrings the walk read, unencrypted (lenIV -1), glyphs
// in the walk's order with .notdef first, subroutines by their numbers. No comment,
// string or procedure anywhere, every count exact.
Bytes plain_program(const Type1Program& font)
{
    std::string clear = "%!PS-AdobeFont-1.0: Embedded\n"
                        "10 dict begin\n"
                        "/FontName /Embedded def\n"
                        "/FontType 1 def\n"
                        "/PaintType 0 def\n"
                        "/FontMatrix [" + joined(font.matrix) + "] def\n";
    if (!font.box.empty())
        clear += "/FontBBox [" + joined(font.box) + "] def\n";
    if (!font.encodingName.empty()) {
        clear += "/Encoding " + font.encodingName + " def\n";
    } else if (font.encodingArray) {
        clear += "/Encoding 256 array\n";
        for (const auto& [code, name] : font.encoding)
            clear += "dup " + std::to_string(code) + " /" + name + " put\n";
        clear += "readonly def\n";
    }
    clear += "currentdict end\ncurrentfile eexec\n";

    Bytes part;
    append(part, "dup /Private 4 dict dup begin\n/lenIV -1 def\n");
    if (!font.subrs.empty()) {
        append(part, "/Subrs " + std::to_string(font.subrs.rbegin()->first + 1) + " array\n");
        for (const auto& [index, code] : font.subrs) {
            append(part, "dup " + std::to_string(index) + " " + std::to_string(code.size()) + " RD ");
            part.insert(part.end(), code.begin(), code.end());
            append(part, " NP\n");
        }
        append(part, "ND\n");
    }
    append(part, "2 index /CharStrings " + std::to_string(font.glyphs.size()) + " dict dup begin\n");
    for (const Type1Program::Glyph& glyph : font.glyphs) {
        append(part, "/" + glyph.name + " " + std::to_string(glyph.code.size()) + " RD ");
        part.insert(part.end(), glyph.code.begin(), glyph.code.end());
        append(part, " ND\n");
    }
    append(part, "end\nend\nmark currentfile closefile\n");

    Bytes out;
    const auto segment = [&out](std::uint8_t type, ByteView data) {
        const auto n = static_cast<std::uint32_t>(data.size());
        const std::uint8_t head[6] = {0x80, type, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                      static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
        out.insert(out.end(), std::begin(head), std::end(head));
        out.insert(out.end(), data.begin(), data.end());
    };
    segment(1, as_bytes(clear));
    segment(2, encrypt(part, kEexecKey));
    out.push_back(0x80);
    out.push_back(3);
    return out;
}

}  // namespace

std::shared_ptr<const Type1Program> read_type1(ByteView program, bool& isType1)
{
    isType1 = false;
    const bool pfb = program.size() >= 2 && program[0] == 0x80 && program[1] == 1;
    if (!pfb && !starts_with(program, 0, "%!"))
        return nullptr;
    const ByteView header = pfb ? program.subspan(std::min<std::size_t>(6, program.size())) : program;
    // Other readers take other PostScript fonts: a Type 42 font holds TrueType outlines
    // (no charstrings); a CID-keyed Type 1 font is not walked, so none of its glyphs is
    // handed over.
    if (starts_with(header, 0, "%!PS-TrueTypeFont"))
        return nullptr;
    isType1 = true;
    auto font = std::make_shared<Type1Program>();
    if (!starts_with(header, 0, "%!PS-AdobeFont") && !starts_with(header, 0, "%!FontType")) {
        font->refused = true;
        return font;
    }
    const auto parts = split_program(program);
    ReadState state;
    // A font without glyphs or without a matrix is no font FreeType would draw as read.
    if (!parts || !read_part(parts->first, *font, state) || !read_part(parts->second, *font, state) ||
        font->glyphs.empty() || font->matrix.empty()) {
        font->refused = true;
        return font;
    }
    // .notdef is glyph 0: swapped there, or made (0 0 hsbw endchar) with glyph 0 moved last.
    if (state.notdef && *state.notdef != 0) {
        std::swap(font->glyphs[0], font->glyphs[*state.notdef]);
    } else if (!state.notdef) {
        font->glyphs.push_back(std::move(font->glyphs[0]));
        font->glyphs[0] = {".notdef", Bytes{139, 139, 13, 14}};
    }
    return font;
}

std::shared_ptr<const Bytes> handed_program(std::shared_ptr<const Bytes> program)
{
    bool isType1 = false;
    const std::shared_ptr<const Type1Program> font = program ? read_type1(*program, isType1) : nullptr;
    if (!isType1)
        return program;
    if (font->refused)
        return nullptr;
    return std::make_shared<const Bytes>(plain_program(*font));
}

std::size_t type1_glyph_count(const Type1Program& font)
{
    return font.refused ? 0 : font.glyphs.size();
}

namespace {

// The counting interpreter of Type 1 code. Values are kept where the code gives them as
// integers; what the walk cannot know exactly (a quotient, an othersubr's result, operands
// left below an operator's) reads as NaN, which no subroutine call accepts.
class Type1Walk : public WalkCount<kMaxType1Operands>
{
public:
    Type1Walk(const Type1Program& font, std::uint64_t limit) : WalkCount(limit), m_font(font) {}

    // Walks only up to the glyph's width (hsbw or sbw), as a metrics pass runs it.
    void set_metrics_only() { m_metricsOnly = true; }

    void glyph(ByteView code, bool component)
    {
        m_depth = 0;
        m_results.clear();
        m_hintReplacement = false;
        m_ended = false;
        m_component = component;
        run(code, 0);
    }
    std::optional<std::array<double, 2>> seac() const { return m_seac; }

private:
    // An operator of count operands: too few stops FreeType, so the walk refuses; those
    // left below it are unknown to the walk (one reader keeps them, another clears them).
    bool take(std::size_t count)
    {
        if (m_depth < count) {
            refuse();
            return false;
        }
        m_depth -= count;
        for (std::size_t i = 0; i < m_depth; ++i)
            m_stack[i] = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    std::optional<std::int64_t> exact_top()
    {
        if (m_depth == 0)
            return std::nullopt;
        const double value = m_stack[--m_depth];
        if (!(std::fabs(value) <= 1e9) || std::floor(value) != value)
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }

    void run(ByteView code, int nesting)
    {
        std::size_t i = 0;
        while (!m_ended && !m_refused && i < code.size()) {
            if (!step())
                return;
            const std::uint8_t b = code[i++];
            if (b >= 32) {
                const std::size_t bytes = b == 255 ? 4 : b >= 247 ? 1 : 0;
                if (bytes > code.size() - i)
                    return refuse();
                if (b == 255) {
                    const std::uint32_t raw = (std::uint32_t{code[i]} << 24) | (std::uint32_t{code[i + 1]} << 16) |
                                              (std::uint32_t{code[i + 2]} << 8) | code[i + 3];
                    push(static_cast<std::int32_t>(raw));
                } else if (b >= 251) {
                    push(-((b - 251) * 256 + code[i] + 108));
                } else if (b >= 247) {
                    push((b - 247) * 256 + code[i] + 108);
                } else {
                    push(b - 139);
                }
                i += bytes;
                continue;
            }
            switch (b) {
            case 9:  // closepath
                take(0);
                break;
            case 4: case 6: case 7: case 22:  // vmoveto, hlineto, vlineto, hmoveto
                take(1);
                break;
            case 13:  // hsbw
                take(2);
                if (m_metricsOnly)
                    m_ended = true;
                break;
            case 1: case 3: case 5: case 21:  // hstem, vstem, rlineto, rmoveto
                take(2);
                break;
            case 30: case 31:  // vhcurveto, hvcurveto
                take(4);
                break;
            case 8:  // rrcurveto
                take(6);
                break;
            case 10: {  // callsubr
                const auto number = exact_top();
                if (!number || nesting + 1 > kMaxType1SubrDepth)
                    return refuse();
                const auto body = m_font.subrs.find(*number);
                if (body == m_font.subrs.end())
                    return refuse();
                run(body->second, nesting + 1);
                break;
            }
            case 11:  // return
                return;
            case 14:  // endchar
                m_ended = true;
                return;
            case 12:
                if (i >= code.size())
                    return refuse();
                escape(code[i++], nesting);
                if (m_ended)
                    return;
                break;
            default:
                refuse();
                break;
            }
        }
    }

    void escape(std::uint8_t op, int nesting)
    {
        switch (op) {
        case 0:  // dotsection
            take(0);
            break;
        case 33:  // setcurrentpoint
            take(2);
            break;
        case 7:  // sbw
            take(4);
            if (m_metricsOnly)
                m_ended = true;
            break;
        case 1: case 2:  // vstem3, hstem3
            take(6);
            break;
        case 6:  // seac: asb adx ady bchar achar
            if (m_component || m_depth < 5)
                return refuse();
            m_seac = std::array<double, 2>{m_stack[m_depth - 2], m_stack[m_depth - 1]};
            m_ended = true;
            break;
        case 12:  // div
            if (take(2))
                push(std::numeric_limits<double>::quiet_NaN());
            break;
        case 16: {  // callothersubr: othersubr number, argument count, arguments
            const auto othersubr = exact_top();
            const auto count = exact_top();
            if (!othersubr || !count || *count < 0 || static_cast<std::uint64_t>(*count) > m_depth)
                return refuse();
            // The results a pop then gets: the one argument given back (hint replacement
            // gives back its subroutine number so); flex's end point and anything else
            // are values the walk does not compute.
            m_results.clear();
            m_hintReplacement = *othersubr == 3 && *count == 1;
            const auto n = static_cast<std::size_t>(*count);
            if (*othersubr == 0) {
                m_results.assign(2, std::numeric_limits<double>::quiet_NaN());
            } else if (n == 1) {
                m_results.push_back(m_stack[m_depth - 1]);
            } else {
                m_results.assign(n, std::numeric_limits<double>::quiet_NaN());
            }
            take(n);
            break;
        }
        case 17:  // pop
            if (m_results.empty())
                return refuse();
            push(m_results.back());
            m_results.pop_back();
            // A reader that does no hint replacement gives back 3, the empty subroutine
            // of the convention, instead of the number it was given: a font may make
            // subroutine 3 anything, so its walk counts too.
            if (m_hintReplacement) {
                m_hintReplacement = false;
                if (const auto three = m_font.subrs.find(3); three != m_font.subrs.end() && nesting + 1 <= kMaxType1SubrDepth) {
                    const std::size_t depth = m_depth;
                    const std::array<double, kMaxType1Operands> stack = m_stack;
                    run(three->second, nesting + 1);
                    m_ended = false;
                    m_depth = depth;
                    m_stack = stack;
                }
            }
            break;
        default:
            refuse();
            break;
        }
    }

    const Type1Program& m_font;
    std::vector<double> m_results;
    bool m_hintReplacement = false;  // m_results holds what othersubr 3 gave back
    bool m_ended = false;
    bool m_component = false;
    bool m_metricsOnly = false;
    std::optional<std::array<double, 2>> m_seac;
};

}  // namespace

GlyphWork type1_metrics_work(const Type1Program& font, std::uint64_t limit)
{
    if (font.refused)
        return GlyphWork{Verdict::Refused, 0};
    std::uint64_t steps = 0;
    for (const Type1Program::Glyph& glyph : font.glyphs) {
        Type1Walk walk(font, limit - steps);
        walk.set_metrics_only();
        walk.glyph(glyph.code, false);
        steps += walk.steps();
        if (walk.refused())
            return GlyphWork{Verdict::Refused, std::min(steps, limit + 1)};
    }
    return GlyphWork{Verdict::Within, steps};
}

GlyphWork type1_glyph_work(const Type1Program& font, std::uint32_t glyph, std::uint64_t limit)
{
    if (font.refused)
        return GlyphWork{Verdict::Refused, 0};
    // A glyph past the walk's list was read by no walk: FreeType is not asked for it.
    if (glyph >= font.glyphs.size())
        return GlyphWork{Verdict::Refused, 0};
    Type1Walk walk(font, limit);
    walk.glyph(font.glyphs[glyph].code, false);
    if (const auto seac = walk.seac(); seac && !walk.refused()) {
        for (const double component : *seac) {
            const auto name = standard_name(component);
            const auto found = name ? std::find_if(font.glyphs.begin(), font.glyphs.end(),
                                                   [&](const Type1Program::Glyph& g) { return g.name == *name; })
                                    : font.glyphs.end();
            if (found == font.glyphs.end())
                return GlyphWork{Verdict::Refused, walk.steps()};
            walk.glyph(found->code, true);
            if (walk.refused())
                break;
        }
    }
    if (walk.refused())
        return GlyphWork{Verdict::Refused, walk.steps()};
    return GlyphWork{Verdict::Within, walk.steps()};
}

}  // namespace quarnel::charstring
