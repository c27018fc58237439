/*
 * Holds the PDF value types' behaviour and a parser that reads them from bytes and carries on past
 * damaged input. Dictionaries keep their entries in a vector in insertion order and gain a hash
 * index once they are large. A parse runs from parse_object through parse_object_keys into
 * parse_at, which picks a reader by the first byte and recurses through arrays and dictionaries.
 * One position, passed by reference, moves forward through all of them, while a budget caps the
 * values and per-thread scratch vectors hold the elements of open containers. An absent result
 * does not put the position back.
 */
#include "pdf_object.h"

#include <algorithm>

namespace quarnel {

// The index is owned by pointer, so a copy needs one of its own. The positions stored in it fit
// the copied items because their order is the same.
PdfDict::PdfDict(const PdfDict& other)
    : m_items(other.m_items), m_index(other.m_index ? std::make_unique<Index>(*other.m_index) : nullptr)
{
}

PdfDict& PdfDict::operator=(const PdfDict& other)
{
    if (this != &other) {
        // The copy is complete before the old contents go, so a copy that throws leaves this
        // dictionary unchanged, and other may even be a dictionary nested inside this one.
        PdfDict copy(other);
        *this = std::move(copy);
    }
    return *this;
}

PdfDict::~PdfDict() = default;

// Moves the items out of [first, last); the caller still has to erase the emptied ones. Without
// repeats a short list is moved in one go. With a repeat it goes through set(), where the later
// value takes the earlier one's place: /A 1 /B 2 /A 3 becomes A = 3, B = 2.
PdfDict PdfDict::from_items(Item* first, Item* last)
{
    PdfDict dict;
    const auto count = static_cast<std::size_t>(last - first);
    // Long lists count as repeated from the start: that skips the pairwise comparison, whose cost
    // grows with the square of the count, and lets set() build the index on the way.
    bool repeated = count >= kIndexFrom;
    for (Item* a = first; a != last && !repeated; ++a)
        for (Item* b = a + 1; b != last; ++b)
            if (a->first == b->first) {
                repeated = true;
                break;
            }
    if (!repeated) {
        dict.m_items.assign(std::make_move_iterator(first), std::make_move_iterator(last));
        return dict;
    }
    dict.m_items.reserve(count);
    for (Item* it = first; it != last; ++it)
        dict.set(std::move(it->first), std::move(it->second));
    return dict;
}

// A missing key answers m_items.size(), so callers compare the result with the size before they
// use it as a position.
std::size_t PdfDict::find(std::string_view key) const
{
    if (m_index) {
        auto it = m_index->find(key);
        return it == m_index->end() ? m_items.size() : it->second;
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
        // The entry keeps its position, so the index needs no change.
        m_items[i].second = std::move(value);
        return;
    }
    m_items.emplace_back(std::move(key), std::move(value));
    if (m_items.size() < kIndexFrom)
        return;
    // On reaching kIndexFrom entries the index is built over all of them, the new one included;
    // from then on each new entry must be added as well, since find() no longer looks at the
    // vector once an index exists.
    if (!m_index) {
        m_index = std::make_unique<Index>(m_items.size() * 2, SeededStringHash::seeded());
        for (std::size_t k = 0; k < m_items.size(); ++k)
            m_index->emplace(m_items[k].first, static_cast<std::uint32_t>(k));
    } else {
        m_index->emplace(m_items.back().first, static_cast<std::uint32_t>(m_items.size() - 1));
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
    // Order does not count. Keys are unique within a dictionary, so with equal sizes it is enough
    // to find each of our entries in the other one.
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
    // An integer beyond 2^53 may be rounded here, as a double cannot hold all of them exactly.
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

// A stream answers from its dictionary. Any other kind of value answers null, just as a missing
// key does, so callers can look up without checking the type first.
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

// pos is compared with the size first, because the unsigned subtraction would wrap round for a
// position past the end.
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

    // spent is set only by asking for a value when none is left. With a budget of 3, three values
    // pass and the fourth attempt sets it, so an object that uses its budget up exactly still
    // succeeds.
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

// Elements and pairs of the containers being read, innermost last. Each container
// collects on top of its parent's and then moves its own out into a vector of exactly
// its size, so that a parse allocates once per container instead of once per growth step.
// Kept per thread between parses; a parse that left a large capacity gives it back.
struct Scratch {
    static constexpr std::size_t kKeptCapacity = 1024;

    std::vector<PdfObject> elements;
    std::vector<PdfDict::Item> pairs;

    // Swapping with an empty temporary releases the memory, which clear() would not do.
    void trim()
    {
        if (elements.capacity() > kKeptCapacity)
            std::vector<PdfObject>().swap(elements);
        if (pairs.capacity() > kKeptCapacity)
            std::vector<PdfDict::Item>().swap(pairs);
    }
};

struct Parse {
    Budget budget;
    Scratch& scratch;
    // Which keys of the outermost dictionary get their values built; null for all.
    pdf_object::KeyFilter wanted = nullptr;
};

// With keep false a value is read past exactly as it would be read (positions, budget,
// nesting) but nothing of it is built: containers answer Null.
std::optional<PdfObject> parse_at(ByteView data, std::uint64_t& pos, int depth, Parse& parse, bool keep);

// Integers of up to this many digits cannot overflow 64 bits, so they are read here
// without the checks a longer one needs.
constexpr std::size_t kExactDigits = 18;

// An optional sign then digits only, at most kExactDigits of them.
std::int64_t short_integer(std::string_view token)
{
    std::size_t i = 0;
    const bool negative = !token.empty() && token[0] == '-';
    if (!token.empty() && (token[0] == '-' || token[0] == '+'))
        i = 1;
    std::int64_t v = 0;
    for (; i < token.size(); ++i)
        v = v * 10 + (token[i] - '0');
    return negative ? -v : v;
}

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

// Ends at ">>", at the end of the data or when the budget is spent, and keeps the pairs read so
// far in each case. Keys whose value cannot be read are left out.
PdfObject parse_dictionary(ByteView data, std::uint64_t& pos, int depth, Parse& parse, bool keep)
{
    pos += 2;  // "<<"
    std::vector<PdfDict::Item>& pairs = parse.scratch.pairs;
    // Pairs below mark belong to enclosing dictionaries that are still open. It is an index and
    // not a pointer because reading nested values can reallocate the vector.
    const std::size_t mark = pairs.size();
    for (;;) {
        skip_whitespace(data, pos);
        if (pos >= data.size() || parse.budget.spent)
            break;
        if (data[pos] == '>' && pos + 1 < data.size() && data[pos + 1] == '>') {
            pos += 2;
            break;
        }
        // Anything that does not start a key is stepped over byte by byte until a key or the end
        // turns up.
        if (data[pos] != '/') {
            ++pos;
            continue;
        }
        const std::uint64_t keyStart = pos + 1;
        pos = delimiter_end(data, keyStart);
        const ByteView keyBytes = data.subspan(keyStart, pos - keyStart);
        // A wanted key is plain ASCII, and no other key reads as one: invalid bytes
        // become U+FFFD.
        const bool keepValue = keep && (depth != 0 || !parse.wanted || parse.wanted(as_text(keyBytes)));
        // An unwanted value still has to be read to find where it ends. The filter is asked at
        // depth 0 alone, so a wanted value is built with all its nested keys.
        if (!keepValue) {
            parse_at(data, pos, depth + 1, parse, false);
            continue;
        }
        std::string key = text::utf8_lossy(keyBytes);
        if (auto value = parse_at(data, pos, depth + 1, parse, true))
            pairs.emplace_back(std::move(key), std::move(*value));
    }
    // Nothing was pushed when keep is false, so there is nothing to take off the scratch.
    if (!keep)
        return PdfObject::null();
    PdfDict dict = PdfDict::from_items(pairs.data() + mark, pairs.data() + pairs.size());
    // from_items only moved the values out; erasing them puts the scratch back to mark, where the
    // parent goes on adding its own pairs.
    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(mark), pairs.end());
    return PdfObject::dict(std::move(dict));
}

PdfObject parse_array(ByteView data, std::uint64_t& pos, int depth, Parse& parse, bool keep)
{
    ++pos;  // "["
    std::vector<PdfObject>& elements = parse.scratch.elements;
    const std::size_t mark = elements.size();
    for (;;) {
        skip_whitespace(data, pos);
        if (pos >= data.size() || parse.budget.spent)
            break;
        if (data[pos] == ']') {
            ++pos;
            break;
        }
        if (auto item = parse_at(data, pos, depth + 1, parse, keep)) {
            if (keep)
                elements.push_back(std::move(*item));
        } else {
            pos = std::min<std::uint64_t>(pos + 1, data.size());
        }
    }
    if (!keep)
        return PdfObject::null();
    // Taken only after the loop, since pushes here or in nested arrays may have reallocated the
    // vector. In [1 [2 3] 4] the inner array starts at mark 1, takes 2 and 3 off again and is then
    // pushed itself at position 1, so the outer one ends with three elements.
    const auto from = elements.begin() + static_cast<std::ptrdiff_t>(mark);
    PdfObject::Array items(std::make_move_iterator(from), std::make_move_iterator(elements.end()));
    elements.erase(from, elements.end());
    return PdfObject::array(std::move(items));
}

// Once past the end and budget checks, this moves pos by at least one byte even when it answers
// absent, which keeps the container loops advancing. keep matters to containers alone: strings,
// names and numbers are read in full either way, and the caller drops them.
std::optional<PdfObject> parse_at(ByteView data, std::uint64_t& pos, int depth, Parse& parse, bool keep)
{
    skip_whitespace(data, pos);
    // The end is tested first, so running out of data takes nothing from the budget.
    if (pos >= data.size() || !parse.budget.take())
        return std::nullopt;
    const std::uint8_t c = data[pos];
    switch (c) {
    case 'n':
        // Only the prefix is compared: "nullx" reads as null and leaves the x for the next read.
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
        // The string readers expect pos just inside the opening character.
        return PdfObject::string(read_literal_string(data, ++pos));
    case '+': case '-': case '.':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        return parse_number(data, pos);
    case '/':
        return parse_name(data, pos);
    case '<':
        if (pos + 1 < data.size() && data[pos + 1] == '<') {
            // Refusing to open a container at this depth bounds the recursion, and with it the
            // stack that a deeply nested file can use.
            if (depth >= kMaxNesting) {
                ++pos;
                return std::nullopt;
            }
            return parse_dictionary(data, pos, depth, parse, keep);
        }
        return PdfObject::string(read_hex_string(data, ++pos));
    case '[':
        if (depth >= kMaxNesting) {
            ++pos;
            return std::nullopt;
        }
        return parse_array(data, pos, depth, parse, keep);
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
            // Stops on the line feed, which the outer loop then takes as whitespace.
            while (pos < data.size() && data[pos] != '\n')
                ++pos;
        } else {
            break;
        }
    }
}

std::optional<PdfObject> parse_object(ByteView data, std::uint64_t& pos)
{
    // Every value read takes at least one byte, so a budget of the bytes left cannot run out.
    return parse_object(data, pos, pos < data.size() ? data.size() - pos : 0);
}

std::optional<PdfObject> parse_object(ByteView data, std::uint64_t& pos, std::uint64_t budget)
{
    return parse_object_keys(data, pos, budget, nullptr);
}

std::optional<PdfObject> parse_object_keys(ByteView data, std::uint64_t& pos, std::uint64_t budget, KeyFilter wanted)
{
    // Nested values go through parse_at and never come back here, so the scratch is cleared only
    // between parses. The wanted filter must not start a parse itself: on the same thread that
    // would clear the pairs of the one still running.
    thread_local Scratch scratch;
    // A parse cut short by an exception leaves its elements behind.
    scratch.elements.clear();
    scratch.pairs.clear();
    Parse parse{Budget{budget}, scratch, wanted};
    auto object = parse_at(data, pos, 0, parse, true);
    scratch.trim();
    if (parse.budget.spent)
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
    // A sign with no digit or point after it is no number; pos stays past the sign.
    if (pos == bodyStart)
        return std::nullopt;
    const std::string_view token = as_text(data.subspan(start, pos - start));
    if (hasPoint) {
        if (auto r = text::parse_real(token, false))
            return PdfObject::real(*r);
        return std::nullopt;
    }
    // The length is counted without the sign. An integer too long for the short path that
    // parse_i64 does not accept answers absent; it does not turn into a real.
    const auto value = pos - bodyStart <= kExactDigits ? std::optional<std::int64_t>(short_integer(token))
                                                        : text::parse_i64(token);
    if (!value)
        return std::nullopt;

    // "num gen R" is a reference; look ahead without consuming unless it is.
    std::uint64_t p = pos;
    skip_whitespace(data, p);
    const std::uint64_t genStart = p;
    while (p < data.size() && is_digit(data[p]))
        ++p;
    // For "12 0 R" p passes the 0 and finds the R, and pos moves behind it. For "12 0 5" pos stays
    // right after the 12, so the 0 is read again as a value of its own. "12 R" has no generation
    // digits and stays the integer 12.
    if (p > genStart) {
        const std::string_view genText = as_text(data.subspan(genStart, p - genStart));
        const auto gen = genText.size() <= kExactDigits ? std::optional<std::uint64_t>(short_integer(genText))
                                                        : text::parse_u64(genText);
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
    // Names without escapes or bytes above ASCII need neither decoding nor a UTF-8 check.
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) { return c != '#' && c < 0x80; }))
        return std::string(as_text(bytes));
    Bytes out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        // An escape needs two more bytes after the #: "A#20B" becomes "A B", but in "A#2" the #
        // stands for itself.
        if (bytes[i] == '#' && bytes.size() - i > 2) {
            out.push_back(static_cast<std::uint8_t>(hex_value(bytes[i + 1]) << 4 | hex_value(bytes[i + 2])));
            i += 3;
        } else {
            out.push_back(bytes[i++]);
        }
    }
    // The check comes after decoding because escapes can produce arbitrary bytes. A name that is
    // not valid UTF-8 comes back empty.
    if (!text::is_valid_utf8(out))
        return {};
    return std::string(out.begin(), out.end());
}

// Two digits make one byte, the first being the high half: "48" gives 0x48. An odd last digit is
// ignored, which is why read_hex_string pads its digits first.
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

// Starts with pos just after the opening parenthesis and leaves it after the matching closing one.
// Balanced inner parentheses belong to the text: (a(b)c) takes depth to 2 and back to 1, and gives
// a(b)c. Without a closing one the string runs to the end of the data.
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
            case '\r':
                // A backslash at a line's end continues the string on the next line.
                if (pos < data.size() && data[pos] == '\n')
                    ++pos;
                break;
            case '\n': break;
            default:
                if (e >= '0' && e <= '7') {
                    // One to three octal digits; overflow past a byte is dropped, as
                    // other readers do.
                    unsigned value = e - '0';
                    // The first digit is already in value, so at most two more are taken: \053
                    // gives 43, \0053 gives 5 followed by the character 3, and \400 makes 256,
                    // stored as 0.
                    for (int digits = 1; digits < 3 && pos < data.size() && data[pos] >= '0' && data[pos] <= '7'; ++digits)
                        value = value * 8 + (data[pos++] - '0');
                    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
                } else {
                    // Covers escaped parentheses and backslashes, and unknown escapes too: the
                    // backslash goes and the byte stays. An escaped parenthesis does not touch
                    // depth.
                    out.push_back(e);
                }
                break;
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
    // A missing last digit counts as 0: <48656> is read as 486560 and gives 0x48, 0x65, 0x60.
    if (digits.size() % 2)
        digits.push_back('0');
    return hex_to_bytes(digits);
}

}  // namespace pdf_object
}  // namespace quarnel
