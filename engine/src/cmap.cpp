#include "cmap.h"

#include <algorithm>

namespace quarnel::cmap {
namespace {

bool is_scalar(std::uint32_t v)
{
    return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
}

// The token's digits as a 32-bit number; a longer token counts by its last eight digits.
std::uint32_t code_value(std::string_view hex)
{
    if (hex.size() > 8)
        hex.remove_prefix(hex.size() - 8);
    std::uint32_t v = 0;
    for (char c : hex)
        v = (v << 4) | static_cast<std::uint32_t>(std::max(text::hex_digit(c), 0));
    return v;
}

std::string_view trim(std::string_view s)
{
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (true) {
        const std::size_t lf = text.find('\n', begin);
        std::string_view line = text.substr(begin, lf == std::string_view::npos ? std::string_view::npos : lf - begin);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos)
            break;
        begin = lf + 1;
    }
    return lines;
}

// Collects the mappings. Codes up to 0xFFFF, the only ones text decoding looks up, go to
// a dense table first: a range line may cover all of them, and plain array stores keep
// such lines cheap. Later insertions for a code replace earlier ones in either store.
//
// Range lines draw on one budget of steps per CMap (kMaxRangeSteps): a few hundred bytes
// of deflated lines can each name 65536 codes. Once it is spent the remaining ranges add
// nothing, and the map keeps what it has.
class Builder
{
public:
    // One code of a range visited; false once the budget is spent.
    bool step()
    {
        if (m_steps == 0)
            return false;
        --m_steps;
        return true;
    }

    void insert(std::uint32_t code, std::uint32_t value)
    {
        if (code > 0xFFFF) {
            m_high[code] = value;
            return;
        }
        if (m_low.empty())
            m_low.assign(0x10000, kAbsent);
        m_low[code] = value;
    }

    void insert_several(std::uint32_t code, std::vector<std::uint32_t> chars)
    {
        several[code] = std::move(chars);
    }

    SeveralChars several;
    bool partly = false;

    CMap finish()
    {
        CMap map = std::move(m_high);
        map.reserve(map.size() + static_cast<std::size_t>(std::count_if(m_low.begin(), m_low.end(),
                                                                         [](std::uint32_t v) { return v != kAbsent; })));
        for (std::uint32_t code = 0; code < m_low.size(); ++code)
            if (m_low[code] != kAbsent)
                map[code] = m_low[code];
        return map;
    }

private:
    static constexpr std::uint32_t kAbsent = 0xFFFFFFFF;  // never a scalar value
    std::uint64_t m_steps = kMaxRangeSteps;
    std::vector<std::uint32_t> m_low;
    CMap m_high;
};

// Every character of a destination token (UTF-16BE), when it names more than one.
std::vector<std::uint32_t> several_characters(std::string_view hex)
{
    std::vector<std::uint32_t> chars;
    if (hex.size() % 4 != 0 || hex.size() < 8)
        return chars;
    std::vector<std::uint32_t> units;
    for (std::size_t i = 0; i + 4 <= hex.size(); i += 4)
        units.push_back(code_value(hex.substr(i, 4)));
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            chars.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (is_scalar(u)) {
            chars.push_back(u);
        }
    }
    if (chars.size() < 2)
        chars.clear();
    return chars;
}

void read_bfchar(std::string_view line, Builder& out)
{
    const auto tokens = hex_tokens(line);
    if (tokens.size() < 2)
        return;
    // One mapping a line: further pairs on it are not read.
    if (tokens.size() > 2)
        out.partly = true;
    if (const auto dest = decode_destination(tokens[1])) {
        out.insert(code_value(tokens[0]), *dest);
        if (std::vector<std::uint32_t> chars = several_characters(tokens[1]); !chars.empty())
            out.insert_several(code_value(tokens[0]), std::move(chars));
    }
}

// The destination base of a plain range: a BMP value, or a surrogate pair packed into
// 32 bits; anything else makes the line add nothing.
std::optional<std::uint32_t> range_base(std::string_view hex)
{
    const std::uint32_t v = code_value(hex);
    if (v <= 0xFFFF) {
        if (v >= 0xD800 && v <= 0xDFFF)
            return std::nullopt;
        return v;
    }
    const std::uint32_t high = v >> 16, low = v & 0xFFFF;
    if (high < 0xD800 || high > 0xDBFF || low < 0xDC00 || low > 0xDFFF)
        return std::nullopt;
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

void read_plain_range(const std::vector<std::string>& tokens, Builder& out)
{
    const std::uint32_t start = code_value(tokens[0]);
    const std::uint32_t end = code_value(tokens[1]);
    const auto base = range_base(tokens[2]);
    if (!base)
        return;
    // The range's first mapping always exists (the base is a scalar value) and is stored
    // whatever its code, so that the map is empty exactly when the stream maps nothing.
    // Of the rest only codes up to 0xFFFF can ever be looked up: a line spanning the
    // 32-bit code space costs at most 65536 steps instead of four billion.
    if (!out.step())
        return;
    out.insert(start, *base);
    if (start > 0xFFFF || end <= start)
        return;
    const std::uint32_t last = std::min<std::uint32_t>(end, 0xFFFF);
    for (std::uint32_t code = start + 1; code <= last && out.step(); ++code) {
        const std::uint32_t dest = *base + (code - start);  // wraps at 32 bits
        if (is_scalar(dest))
            out.insert(code, dest);
    }
}

// An array range: its array may continue over the following lines, which are consumed
// (and advance index) until one of them holds the closing bracket.
void read_array_range(const std::vector<std::string>& tokens, const std::vector<std::string_view>& lines,
                      std::size_t& index, Builder& out)
{
    const std::uint32_t start = code_value(tokens[0]);
    const std::uint32_t end = code_value(tokens[1]);
    std::string text(trim(lines[index]));
    bool closed = text.find(']') != std::string::npos;
    while (!closed && index + 1 < lines.size()) {
        const std::string_view next = trim(lines[++index]);
        text += ' ';
        text += next;
        closed = next.find(']') != std::string_view::npos;
    }
    const std::size_t open = text.find('[');
    const std::size_t close = text.rfind(']');
    if (!closed || open == std::string::npos || close < open)
        return;
    const auto array = hex_tokens(std::string_view(text).substr(open + 1, close - open - 1));
    const std::uint64_t span = end < start ? 1 : std::uint64_t{end} - start + 1;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(span, array.size()));
    for (std::size_t k = 0; k < take && out.step(); ++k)
        if (const auto dest = decode_destination(array[k])) {
            out.insert(start + static_cast<std::uint32_t>(k), *dest);
            if (std::vector<std::uint32_t> chars = several_characters(array[k]); !chars.empty())
                out.insert_several(start + static_cast<std::uint32_t>(k), std::move(chars));
        }
}

void read_bfrange(const std::vector<std::string_view>& lines, std::size_t& index, Builder& out)
{
    const std::string_view line = trim(lines[index]);
    const auto tokens = hex_tokens(line);
    const bool array = line.find('[') != std::string_view::npos;
    if (!array && tokens.size() >= 3)
        read_plain_range(tokens, out);
    else if (array && tokens.size() >= 2)
        read_array_range(tokens, lines, index, out);
}

}  // namespace

std::vector<std::string> hex_tokens(std::string_view line)
{
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] != '<') {
            ++i;
            continue;
        }
        std::string token;
        std::size_t j = i + 1;
        for (; j < line.size() && line[j] != '>'; ++j)
            if (text::hex_digit(line[j]) >= 0)
                token += line[j];
        if (!token.empty())
            tokens.push_back(std::move(token));
        i = j + 1;
    }
    return tokens;
}

std::optional<std::uint32_t> decode_destination(std::string_view hex)
{
    // An odd number of digits reads as if a '0' stood in front.
    const std::size_t pad = hex.size() % 2;
    const auto digit = [&](std::size_t k) { return k < pad ? '0' : hex[k - pad]; };
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size() + pad; i += 2) {
        const int hi = text::hex_digit(digit(i)), lo = text::hex_digit(digit(i + 1));
        if (hi >= 0 && lo >= 0)
            bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    const auto unit = [&](std::size_t at) { return std::uint32_t{bytes[at]} << 8 | bytes[at + 1]; };
    switch (bytes.size()) {
    case 0:
        return std::nullopt;
    case 1:
        return bytes[0];
    case 2: {
        const std::uint32_t u = unit(0);
        if (u >= 0xD800 && u <= 0xDBFF)
            return 0xFFFD;  // a high surrogate without its partner
        if (u >= 0xDC00 && u <= 0xDFFF)
            return std::nullopt;
        return u;
    }
    case 3: {
        const std::uint32_t v = std::uint32_t{bytes[0]} << 16 | unit(1);
        return is_scalar(v) ? std::optional<std::uint32_t>(v) : std::nullopt;
    }
    default: {
        const std::uint32_t first = unit(0), second = unit(2);
        if (first >= 0xD800 && first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF)
            return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
        // Several characters map to their first.
        return is_scalar(first) ? std::optional<std::uint32_t>(first) : std::nullopt;
    }
    }
}

CMap parse_cmap(ByteView data)
{
    return read_cmap(data).map;
}

CMapRead read_cmap(ByteView data)
{
    const std::string text = text::utf8_lossy(data);
    const auto lines = split_lines(text);
    Builder out;
    bool in_bfchar = false, in_bfrange = false;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string_view line = trim(lines[index]);
        // A line holding a keyword is never read for mappings.
        if (line.find("beginbfchar") != std::string_view::npos) {
            in_bfchar = true;
            in_bfrange = false;
        } else if (line.find("endbfchar") != std::string_view::npos) {
            in_bfchar = false;
        } else if (line.find("beginbfrange") != std::string_view::npos) {
            in_bfrange = true;
            in_bfchar = false;
        } else if (line.find("endbfrange") != std::string_view::npos) {
            in_bfrange = false;
        } else if (in_bfchar) {
            read_bfchar(line, out);
        } else if (in_bfrange) {
            read_bfrange(lines, index, out);
        }
    }
    CMapRead read;
    read.several = std::move(out.several);
    read.partly = out.partly;
    read.map = out.finish();
    return read;
}

}  // namespace quarnel::cmap
