#include "pdf_object.h"

namespace quarnel {

std::size_t PdfDict::find(std::string_view key) const
{
    if (!m_index.empty()) {
        auto it = m_index.find(key);
        return it == m_index.end() ? m_items.size() : it->second;
    }
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].first == key)
            return i;
    return m_items.size();
}

const PdfObject* PdfDict::get(std::string_view key) const
{
    const std::size_t i = find(key);
    return i < m_items.size() ? &m_items[i].second : nullptr;
}

void PdfDict::set(std::string key, PdfObject value)
{
    const std::size_t i = find(key);
    if (i < m_items.size()) {
        m_items[i].second = std::move(value);
        return;
    }
    m_items.emplace_back(std::move(key), std::move(value));
    if (m_items.size() < kIndexFrom)
        return;
    if (m_index.empty()) {
        m_index = decltype(m_index)(m_items.size() * 2, SeededStringHash::seeded());
        for (std::size_t k = 0; k < m_items.size(); ++k)
            m_index.emplace(m_items[k].first, static_cast<std::uint32_t>(k));
    } else {
        m_index.emplace(m_items.back().first, static_cast<std::uint32_t>(m_items.size() - 1));
    }
}

PdfDict PdfDict::clone() const
{
    return *this;
}

bool PdfDict::operator==(const PdfDict& other) const
{
    if (size() != other.size())
        return false;
    for (const auto& [key, value] : m_items) {
        const PdfObject* theirs = other.get(key);
        if (!theirs || !(*theirs == value))
            return false;
    }
    return true;
}

bool PdfStream::operator==(const PdfStream& other) const
{
    return data == other.data && dict == other.dict;
}

bool PdfObject::operator==(const PdfObject& other) const
{
    return m_value == other.m_value;
}

const std::string* PdfObject::as_name() const
{
    const Name* n = std::get_if<Name>(&m_value);
    return n ? &n->text : nullptr;
}

const Bytes* PdfObject::as_string() const
{
    const String* s = std::get_if<String>(&m_value);
    return s ? &s->bytes : nullptr;
}

std::optional<double> PdfObject::as_number() const
{
    if (const auto* i = as_integer())
        return static_cast<double>(*i);
    if (const auto* d = as_real())
        return *d;
    return std::nullopt;
}

bool PdfObject::is_name(std::string_view text) const
{
    const std::string* n = as_name();
    return n && *n == text;
}

const PdfObject* PdfObject::get(std::string_view key) const
{
    if (const PdfDict* d = as_dict())
        return d->get(key);
    if (const PdfStream* s = as_stream())
        return s->dict.get(key);
    return nullptr;
}

namespace pdf_object {
namespace {

bool is_digit(std::uint8_t c)
{
    return c >= '0' && c <= '9';
}

bool starts_with(ByteView data, std::uint64_t pos, std::string_view word)
{
    return pos <= data.size() && data.size() - pos >= word.size() &&
           std::equal(word.begin(), word.end(), data.begin() + static_cast<std::ptrdiff_t>(pos));
}

// The values one parse may still create. Once it is spent every container stops where it
// is, and parse_object answers absent for the whole object.
struct Budget {
    std::uint64_t left;
    bool spent = false;

    bool take()
    {
        if (left == 0) {
            spent = true;
            return false;
        }
        --left;
        return true;
    }
};

std::optional<PdfObject> parse_at(ByteView data, std::uint64_t& pos, int depth, Budget& budget);

std::uint64_t delimiter_end(ByteView data, std::uint64_t pos)
{
    while (pos < data.size() && !is_delimiter(data[pos]))
        ++pos;
    return pos;
}

PdfObject parse_name(ByteView data, std::uint64_t& pos)
{
    const std::uint64_t start = pos + 1;
    pos = delimiter_end(data, start);
    return PdfObject::name(decode_name(data.subspan(start, pos - start)));
}

PdfObject parse_dictionary(ByteView data, std::uint64_t& pos, int depth, Budget& budget)
{
    pos += 2;  // "<<"
    PdfDict dict;
    for (;;) {
        skip_whitespace(data, pos);
        if (pos >= data.size() || budget.spent)
            break;
        if (starts_with(data, pos, ">>")) {
            pos += 2;
            break;
        }
        if (data[pos] != '/') {
            ++pos;
            continue;
        }
        const std::uint64_t keyStart = pos + 1;
        pos = delimiter_end(data, keyStart);
        std::string key = text::utf8_lossy(data.subspan(keyStart, pos - keyStart));
        if (auto value = parse_at(data, pos, depth + 1, budget))
            dict.set(std::move(key), std::move(*value));
    }
    return PdfObject::dict(std::move(dict));
}

PdfObject parse_array(ByteView data, std::uint64_t& pos, int depth, Budget& budget)
{
    ++pos;  // "["
    PdfObject::Array items;
    for (;;) {
        skip_whitespace(data, pos);
        if (pos >= data.size() || budget.spent)
            break;
        if (data[pos] == ']') {
            ++pos;
            break;
        }
        if (auto item = parse_at(data, pos, depth + 1, budget))
            items.push_back(std::move(*item));
        else
            pos = std::min<std::uint64_t>(pos + 1, data.size());
    }
    return PdfObject::array(std::move(items));
}

std::optional<PdfObject> parse_at(ByteView data, std::uint64_t& pos, int depth, Budget& budget)
{
    skip_whitespace(data, pos);
    if (pos >= data.size() || !budget.take())
        return std::nullopt;
    const std::uint8_t c = data[pos];
    switch (c) {
    case 'n':
        if (starts_with(data, pos, "null")) {
            pos += 4;
            return PdfObject::null();
        }
        ++pos;
        return std::nullopt;
    case 't':
        if (starts_with(data, pos, "true")) {
            pos += 4;
            return PdfObject::boolean(true);
        }
        ++pos;
        return std::nullopt;
    case 'f':
        if (starts_with(data, pos, "false")) {
            pos += 5;
            return PdfObject::boolean(false);
        }
        ++pos;
        return std::nullopt;
    case '(':
        return PdfObject::string(read_literal_string(data, ++pos));
    case '+': case '-': case '.':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        return parse_number(data, pos);
    case '/':
        return parse_name(data, pos);
    case '<':
        if (pos + 1 < data.size() && data[pos + 1] == '<') {
            if (depth >= kMaxNesting) {
                ++pos;
                return std::nullopt;
            }
            return parse_dictionary(data, pos, depth, budget);
        }
        return PdfObject::string(read_hex_string(data, ++pos));
    case '[':
        if (depth >= kMaxNesting) {
            ++pos;
            return std::nullopt;
        }
        return parse_array(data, pos, depth, budget);
    default:
        ++pos;
        return std::nullopt;
    }
}

}  // namespace

void skip_whitespace(ByteView data, std::uint64_t& pos)
{
    while (pos < data.size()) {
        const std::uint8_t c = data[pos];
        if (is_whitespace(c)) {
            ++pos;
        } else if (c == '%') {
            while (pos < data.size() && data[pos] != '\n')
                ++pos;
        } else {
            break;
        }
    }
}

std::optional<PdfObject> parse_object(ByteView data, std::uint64_t& pos)
{
    return parse_object(data, pos, pos < data.size() ? data.size() - pos : 0);
}

std::optional<PdfObject> parse_object(ByteView data, std::uint64_t& pos, std::uint64_t budget)
{
    Budget left{budget};
    auto object = parse_at(data, pos, 0, left);
    if (left.spent)
        return std::nullopt;
    return object;
}

std::optional<PdfObject> parse_number(ByteView data, std::uint64_t& pos)
{
    const std::uint64_t start = pos;
    if (pos < data.size() && (data[pos] == '+' || data[pos] == '-'))
        ++pos;
    const std::uint64_t bodyStart = pos;
    bool hasPoint = false;
    while (pos < data.size() && (is_digit(data[pos]) || data[pos] == '.')) {
        hasPoint |= data[pos] == '.';
        ++pos;
    }
    if (pos == bodyStart)
        return std::nullopt;
    const std::string_view token = as_text(data.subspan(start, pos - start));
    if (hasPoint) {
        if (auto r = text::parse_real(token, false))
            return PdfObject::real(*r);
        return std::nullopt;
    }
    const auto value = text::parse_i64(token);
    if (!value)
        return std::nullopt;

    // "num gen R" is a reference; look ahead without consuming unless it is.
    std::uint64_t p = pos;
    skip_whitespace(data, p);
    const std::uint64_t genStart = p;
    while (p < data.size() && is_digit(data[p]))
        ++p;
    if (p > genStart) {
        const auto gen = text::parse_u64(as_text(data.subspan(genStart, p - genStart)));
        skip_whitespace(data, p);
        if (gen && p < data.size() && data[p] == 'R') {
            pos = p + 1;
            return PdfObject::reference(ObjRef{static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value)),
                                               static_cast<std::uint16_t>(*gen)});
        }
    }
    return PdfObject::integer(*value);
}

std::string decode_name(ByteView bytes)
{
    Bytes out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (bytes[i] == '#' && bytes.size() - i > 2) {
            out.push_back(static_cast<std::uint8_t>(hex_value(bytes[i + 1]) << 4 | hex_value(bytes[i + 2])));
            i += 3;
        } else {
            out.push_back(bytes[i++]);
        }
    }
    if (!text::is_valid_utf8(out))
        return {};
    return std::string(out.begin(), out.end());
}

Bytes hex_to_bytes(ByteView digits)
{
    Bytes out;
    out.reserve(digits.size() / 2);
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(hex_value(digits[i]) << 4 | hex_value(digits[i + 1])));
    return out;
}

std::vector<PdfObject> clone_objects(const std::vector<PdfObject>& items)
{
    return items;
}

Bytes read_literal_string(ByteView data, std::uint64_t& pos)
{
    Bytes out;
    std::uint64_t depth = 1;  // one per byte at most: cannot overflow
    while (pos < data.size()) {
        const std::uint8_t c = data[pos++];
        if (c == '(') {
            out.push_back(c);
            ++depth;
        } else if (c == ')') {
            if (depth == 1)
                break;
            out.push_back(c);
            --depth;
        } else if (c == '\\') {
            if (pos >= data.size())
                break;  // a trailing backslash is dropped
            const std::uint8_t e = data[pos++];
            switch (e) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'b': out.push_back(0x08); break;
            case 'f': out.push_back(0x0C); break;
            default: out.push_back(e); break;
            }
        } else {
            out.push_back(c);
        }
    }
    return out;
}

Bytes read_hex_string(ByteView data, std::uint64_t& pos)
{
    Bytes digits;
    while (pos < data.size()) {
        const std::uint8_t c = data[pos++];
        if (c == '>')
            break;
        if (!is_whitespace(c))
            digits.push_back(c);
    }
    if (digits.size() % 2)
        digits.push_back('0');
    return hex_to_bytes(digits);
}

}  // namespace pdf_object
}  // namespace quarnel
