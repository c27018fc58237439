/*
 * Builds, parses, edits and writes PDF values held in memory. Parsing turns bytes into a tree of
 * values by recursion with a depth limit, moving the caller's position past what was read and
 * throwing SyntaxError on anything it cannot read. A dictionary keeps its entries as one flat
 * list, key then value, in the order met. Long texts and item lists sit behind shared pointers,
 * and a shared list is copied just before it is changed. A top-level parse leaves a dictionary's
 * values as raw text, which parsed() reads later and write() puts back as it stood.
 */
#include "PdfValue.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>

namespace {

// The one null that lookups give for a missing key. Its address matters: get(), find(), has() and
// remove() tell "no such key" by comparing with it, so a key stored with an explicit null still
// counts as present.
const PdfValue& nullValue()
{
    static const PdfValue value;
    return value;
}

// The digit's value, 0 to 15, in either case; -1 for another character, which callers use as the
// test for a digit.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Never returns, which lets parseValue() end on a call to it without a return value.
[[noreturn]] void syntaxError(std::string_view what, size_t pos)
{
    throw PdfValue::SyntaxError(std::string(what) + " at byte " + std::to_string(pos));
}

// A run of digits at pos read as a non-negative integer; false (pos unchanged) when none
// is there or it does not fit.
bool readUnsigned(std::string_view bytes, size_t& pos, std::int64_t& value)
{
    size_t end = pos;
    while (end < bytes.size() && PdfValue::isDigit(bytes[end]))
        ++end;
    if (end == pos)
        return false;
    const auto [ptr, error] = std::from_chars(bytes.data() + pos, bytes.data() + end, value);
    // Digits that overflow 64 bits end here, before pos is moved.
    if (error != std::errc() || ptr != bytes.data() + end)
        return false;
    pos = end;
    return true;
}

const char kHexDigits[] = "0123456789ABCDEF";

void appendNumber(QByteArray& out, std::int64_t value)
{
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room and its error code needs no check.
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;
    out.append(digits, end - digits);
}

void appendText(QByteArray& out, const std::string& text)
{
    out.append(text.data(), qsizetype(text.size()));
}

}  // namespace

PdfValue PdfValue::boolean(bool value)
{
    PdfValue v;
    v.m_kind = Kind::Boolean;
    v.m_number = value ? 1 : 0;
    return v;
}

PdfValue PdfValue::integer(std::int64_t value)
{
    PdfValue v;
    v.m_kind = Kind::Integer;
    v.m_number = value;
    return v;
}

// Text above kSharedText goes into a shared, unchangeable string, so copying the value does not
// copy the text; shorter text is held in the value itself.
PdfValue PdfValue::withText(Kind kind, std::string text)
{
    PdfValue v;
    v.m_kind = kind;
    if (text.size() > kSharedText)
        v.m_long = std::make_shared<const std::string>(std::move(text));
    else
        v.m_text = std::move(text);
    return v;
}

// One empty list for the whole program, so that a reference to "no items" can be handed out
// without allocating.
const std::vector<PdfValue>& PdfValue::noItems()
{
    static const std::vector<PdfValue> none;
    return none;
}

// The items for changing: made when there are none, copied first when another value shares them,
// so that a change here does not show there. The copy is shallow, as nested values go on sharing
// their own items until they are changed in turn. The reference is for immediate use: once this
// value is copied, writing through it would change the copy too.
std::vector<PdfValue>& PdfValue::ownItems()
{
    if (!m_items)
        m_items = std::make_shared<std::vector<PdfValue>>();
    else if (m_items.use_count() > 1)
        m_items = std::make_shared<std::vector<PdfValue>>(*m_items);
    return *m_items;
}

PdfValue PdfValue::real(std::string text)
{
    return withText(Kind::Real, std::move(text));
}

PdfValue PdfValue::string(std::string bytes, bool hex)
{
    PdfValue v = withText(Kind::String, std::move(bytes));
    v.m_hex = hex;
    return v;
}

PdfValue PdfValue::name(std::string name)
{
    return withText(Kind::Name, std::move(name));
}

// An empty array holds no list at all; ownItems() makes one when something is first added.
PdfValue PdfValue::array(std::vector<PdfValue> items)
{
    PdfValue v;
    v.m_kind = Kind::Array;
    if (!items.empty())
        v.m_items = std::make_shared<std::vector<PdfValue>>(std::move(items));
    return v;
}

PdfValue PdfValue::dictionary()
{
    PdfValue v;
    v.m_kind = Kind::Dictionary;
    return v;
}

PdfValue PdfValue::reference(int number, int generation)
{
    PdfValue v;
    v.m_kind = Kind::Reference;
    v.m_number = number;
    v.m_generation = generation;
    return v;
}

PdfValue PdfValue::raw(std::string text)
{
    return withText(Kind::Raw, std::move(text));
}

// Printable ASCII becomes a literal string. Other text, a line end included, becomes big-endian
// UTF-16 after the byte order mark FE FF, written in hexadecimal: U+00E9 alone gives <FEFF00E9>.
// Characters beyond U+FFFF are surrogate pairs in a QString already, so they pass through unit by
// unit.
PdfValue PdfValue::text(const QString& text)
{
    const bool plain = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
    if (plain)
        return string(text.toLatin1().toStdString());
    std::string bytes = "\xfe\xff";
    for (QChar c : text) {
        bytes += char(c.unicode() >> 8);
        bytes += char(c.unicode() & 0xff);
    }
    return string(std::move(bytes), true);
}

// Walks the keys in order, which sit at even places with their values right after. The key is
// compared in decoded form without its slash. A value that is no dictionary answers as if the key
// were missing, so lookups can be chained without checks.
const PdfValue& PdfValue::get(std::string_view key) const
{
    const std::vector<PdfValue>& all = items();
    if (m_kind == Kind::Dictionary)
        for (size_t k = 0; k + 1 < all.size(); k += 2)
            if (all[k].text() == key)
                return all[k + 1];
    return nullValue();
}

// A pointer for changing the value in place, null when the key is missing. Adding or removing
// entries may move the items and leave the pointer dangling.
PdfValue* PdfValue::find(std::string_view key)
{
    // Looked up read-only first, so that a miss does not make ownItems() copy a shared list for
    // nothing.
    if (m_kind != Kind::Dictionary || &get(key) == &nullValue())
        return nullptr;
    std::vector<PdfValue>& all = ownItems();
    // Searched again because ownItems() may just have copied the list; what get() found could lie
    // in the one still shared with others.
    for (size_t k = 0; k + 1 < all.size(); k += 2)
        if (all[k].text() == key)
            return &all[k + 1];
    return nullptr;
}

bool PdfValue::has(std::string_view key) const
{
    return &get(key) != &nullValue();
}

void PdfValue::set(std::string_view key, PdfValue value)
{
    if (PdfValue* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    // A new key goes last, which leaves the order of the others as it was.
    std::vector<PdfValue>& all = ownItems();
    all.push_back(name(std::string(key)));
    all.push_back(std::move(value));
}

void PdfValue::remove(std::string_view key)
{
    // As in find(), a missing key leaves a shared list shared.
    if (&get(key) == &nullValue())
        return;
    std::vector<PdfValue>& all = ownItems();
    for (size_t k = 0; k + 1 < all.size(); k += 2) {
        if (all[k].text() == key) {
            all.erase(all.begin() + std::ptrdiff_t(k), all.begin() + std::ptrdiff_t(k) + 2);
            return;
        }
    }
}

PdfValue PdfValue::parse(std::string_view bytes, size_t& pos)
{
    return parseValue(bytes, pos, 0);
}

// Reads only the keys of a dictionary and keeps each value as Raw text, to be read with parsed()
// when needed. This spares building nested values nobody asks for. Something other than a
// dictionary is parsed in full.
PdfValue PdfValue::parseTopLevel(std::string_view bytes, size_t& pos)
{
    skipSpace(bytes, pos);
    if (!(pos + 1 < bytes.size() && bytes[pos] == '<' && bytes[pos + 1] == '<'))
        return parseValue(bytes, pos, 0);
    pos += 2;
    return parseDictionary(bytes, pos, 0, true);
}

// Reads on from just after "<<" to just after the closing ">>"; the caller has consumed the
// opening.
PdfValue PdfValue::parseDictionary(std::string_view bytes, size_t& pos, int depth, bool topLevel)
{
    PdfValue v = dictionary();
    // This reference stays good through the loop because v is not copied before it is returned:
    // v.find() calls ownItems() too, and would move to another list if this one were shared.
    std::vector<PdfValue>& all = v.ownItems();
    all.reserve(16);
    // Keys met so far, once there are many: a key given twice is looked for among
    // them, not in a walk over all the keys before it.
    std::unordered_map<std::string, size_t> keys;
    for (;;) {
        skipSpace(bytes, pos);
        if (pos + 1 < bytes.size() && bytes[pos] == '>' && bytes[pos + 1] == '>') {
            pos += 2;
            return v;
        }
        if (pos >= bytes.size() || bytes[pos] != '/')
            syntaxError("dictionary key that is no name", pos);
        PdfValue key = parseValue(bytes, pos, depth + 1);
        PdfValue value;
        if (topLevel) {
            skipSpace(bytes, pos);
            const size_t start = pos;
            // The text still has to be walked to find its end, so unbalanced brackets and
            // unterminated strings are refused even here.
            skipValue(bytes, pos, depth + 1);
            value = raw(std::string(bytes.substr(start, pos - start)));
        } else {
            value = parseValue(bytes, pos, depth + 1);
        }
        // A key given twice: the later value stands, as readers take it.
        constexpr size_t kFewKeys = 16;
        // Up to 16 entries a plain walk is used and the map is never filled. Beyond that, a walk
        // for each key would make the time grow with the square of the number of keys.
        if (all.size() / 2 < kFewKeys) {
            if (PdfValue* existing = v.find(key.text())) {
                *existing = std::move(value);
                continue;
            }
        } else {
            // Filled once, on the first key met with 16 entries present. Each key maps to the
            // place of its value, one past its own.
            if (keys.empty())
                for (size_t k = 0; k < all.size(); k += 2)
                    keys.emplace(all[k].text(), k + 1);
            // The place the value will have once both are appended: with 16 entries the list holds
            // 32 items, the key goes to 32 and the value to 33.
            const auto [at, added] = keys.emplace(key.text(), all.size() + 1);
            if (!added) {
                // The first occurrence keeps its place in the order and only its value changes.
                all[at->second] = std::move(value);
                continue;
            }
        }
        all.push_back(std::move(key));
        all.push_back(std::move(value));
    }
}

// Shared start of reading and skipping: leaves pos on the value's first byte and returns that
// byte. The depth check here bounds the recursion of both, so deeply nested input ends in a
// SyntaxError rather than an exhausted stack.
char PdfValue::valueStart(std::string_view bytes, size_t& pos, int depth)
{
    if (depth > kMaxDepth)
        syntaxError("values nested too deep", pos);
    skipSpace(bytes, pos);
    if (pos >= bytes.size())
        syntaxError("end of data where a value was expected", pos);
    return bytes[pos];
}

// Moves pos past one value without building strings, arrays or dictionaries. It must end where
// parseValue() would, since parseDictionary() cuts a raw value's text by it.
void PdfValue::skipValue(std::string_view bytes, size_t& pos, int depth)
{
    const char c = valueStart(bytes, pos, depth);
    if (c == '(') {
        int open = 1;
        // The loop's own step also runs after the last ')', leaving pos just past it. A backslash
        // skips the byte after it, so "\)" does not close the string.
        for (++pos; open > 0; ++pos) {
            if (pos >= bytes.size())
                syntaxError("unterminated string", pos);
            if (bytes[pos] == '\\')
                ++pos;
            else if (bytes[pos] == '(')
                ++open;
            else if (bytes[pos] == ')')
                --open;
        }
        return;
    }
    if (c == '<' && pos + 1 < bytes.size() && bytes[pos + 1] == '<') {
        pos += 2;
        for (;;) {
            skipSpace(bytes, pos);
            if (pos + 1 < bytes.size() && bytes[pos] == '>' && bytes[pos + 1] == '>') {
                pos += 2;
                return;
            }
            if (pos >= bytes.size() || bytes[pos] != '/')
                syntaxError("dictionary key that is no name", pos);
            // Once for the key and once for its value.
            skipValue(bytes, pos, depth + 1);
            skipValue(bytes, pos, depth + 1);
        }
    }
    if (c == '<') {
        // The digits are not checked here; a wrong one is reported when the text is parsed.
        const size_t end = bytes.find('>', pos);
        if (end == std::string_view::npos)
            syntaxError("unterminated hexadecimal string", pos);
        pos = end + 1;
        return;
    }
    if (c == '[') {
        ++pos;
        for (;;) {
            skipSpace(bytes, pos);
            if (pos >= bytes.size())
                syntaxError("unterminated array", pos);
            if (bytes[pos] == ']') {
                ++pos;
                return;
            }
            skipValue(bytes, pos, depth + 1);
        }
    }
    // A name, a number (with what makes it a reference), a keyword: what parse() reads.
    (void)parseValue(bytes, pos, depth);
}

// Chooses by the first byte. The "<<" test has to come before the one for a single '<', or a
// dictionary would be read as a hexadecimal string.
PdfValue PdfValue::parseValue(std::string_view bytes, size_t& pos, int depth)
{
    const char c = valueStart(bytes, pos, depth);
    if (c == '/') {
        const size_t start = ++pos;
        bool escaped = false;
        while (pos < bytes.size() && kClass[static_cast<unsigned char>(bytes[pos])] == kRegular) {
            escaped = escaped || bytes[pos] == '#';
            ++pos;
        }
        // Names without '#' are by far the simpler case and are taken straight from the bytes.
        if (!escaped)
            return PdfValue::name(std::string(bytes.substr(start, pos - start)));
        std::string name;
        for (size_t k = start; k < pos;) {
            // Both digits must lie within the name: "A#20B" reads as "A B", while a '#' without
            // two hexadecimal digits after it is kept as it stands.
            if (bytes[k] == '#' && k + 2 < pos && hexDigit(bytes[k + 1]) >= 0 && hexDigit(bytes[k + 2]) >= 0) {
                name += char(hexDigit(bytes[k + 1]) * 16 + hexDigit(bytes[k + 2]));
                k += 3;
            } else {
                name += bytes[k++];
            }
        }
        return PdfValue::name(std::move(name));
    }
    if (c == '[') {
        ++pos;
        PdfValue v = array();
        std::vector<PdfValue> items;
        items.reserve(4);
        for (;;) {
            skipSpace(bytes, pos);
            if (pos >= bytes.size())
                syntaxError("unterminated array", pos);
            if (bytes[pos] == ']') {
                ++pos;
                if (!items.empty())
                    v.m_items = std::make_shared<std::vector<PdfValue>>(std::move(items));
                return v;
            }
            items.push_back(parseValue(bytes, pos, depth + 1));
        }
    }
    if (c == '<' && pos + 1 < bytes.size() && bytes[pos + 1] == '<') {
        pos += 2;
        return parseDictionary(bytes, pos, depth, false);
    }
    if (c == '<') {
        ++pos;
        std::string data;
        // The first digit of a pair while its second is awaited, -1 between pairs. White space may
        // fall between the two.
        int high = -1;
        for (;;) {
            if (pos >= bytes.size())
                syntaxError("unterminated hexadecimal string", pos);
            const char d = bytes[pos++];
            if (d == '>')
                break;
            if (isSpace(d))
                continue;
            const int digit = hexDigit(d);
            if (digit < 0)
                syntaxError("no hexadecimal digit in a string", pos - 1);
            if (high < 0) {
                high = digit;
            } else {
                data += char(high * 16 + digit);
                high = -1;
            }
        }
        // An odd last digit counts as followed by 0: <ABC> gives the bytes AB C0.
        if (high >= 0)
            data += char(high * 16);
        return string(std::move(data), true);
    }
    if (c == '(') {
        ++pos;
        std::string data;
        // Balanced parentheses inside a string need no backslash and are part of its data, so only
        // the one bringing this count to 0 ends it.
        int open = 1;
        for (;;) {
            if (pos >= bytes.size())
                syntaxError("unterminated string", pos);
            char d = bytes[pos++];
            if (d == '(') {
                ++open;
            } else if (d == ')') {
                if (--open == 0)
                    break;
            } else if (d == '\r') {
                // A line end inside a string reads as one line feed.
                if (pos < bytes.size() && bytes[pos] == '\n')
                    ++pos;
                d = '\n';
            } else if (d == '\\') {
                if (pos >= bytes.size())
                    syntaxError("unterminated string", pos);
                const char e = bytes[pos++];
                switch (e) {
                case 'n': d = '\n'; break;
                case 'r': d = '\r'; break;
                case 't': d = '\t'; break;
                case 'b': d = '\b'; break;
                case 'f': d = '\f'; break;
                case '\r':
                    if (pos < bytes.size() && bytes[pos] == '\n')
                        ++pos;
                    // A backslash before a line end joins the lines: this goes on with the outer
                    // loop, and nothing is added to the data.
                    continue;
                case '\n':
                    continue;
                default:
                    if (e >= '0' && e <= '7') {
                        int value = e - '0';
                        // At most three octal digits in all, fewer when another character comes
                        // first. Only the low eight bits are kept: \101 is 'A', and \777 (511)
                        // gives 255.
                        for (int k = 0; k < 2 && pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '7'; ++k)
                            value = value * 8 + (bytes[pos++] - '0');
                        d = char(value & 0xff);
                    } else {
                        // Covers the escaped parentheses and backslash; before other characters
                        // the backslash is simply dropped.
                        d = e;
                    }
                }
            }
            data += d;
        }
        return string(std::move(data));
    }
    if (PdfValue::isDigit(c) || c == '+' || c == '-' || c == '.') {
        const size_t start = pos;
        if (c == '+' || c == '-')
            ++pos;
        const size_t digits = pos;
        while (pos < bytes.size() && PdfValue::isDigit(bytes[pos]))
            ++pos;
        const size_t digitsEnd = pos;
        if (pos < bytes.size() && bytes[pos] == '.') {
            ++pos;
            while (pos < bytes.size() && PdfValue::isDigit(bytes[pos]))
                ++pos;
            // Only the point was read, with no digit on either side. "4." and ".5" both pass.
            if (pos == digits + 1)
                syntaxError("no number", start);
            // Kept as text, so a real is written back exactly as it was read, with no rounding.
            return real(std::string(bytes.substr(start, pos - start)));
        }
        if (digitsEnd == digits)
            syntaxError("no number", start);
        std::int64_t whole = 0;
        // Read without the sign, because from_chars does not accept a leading '+'. The result is
        // never negative, so negating it below cannot overflow.
        const auto [ptr, error] = std::from_chars(bytes.data() + digits, bytes.data() + digitsEnd, whole);
        // Digits too many for an integer are kept as a real of the same text.
        if (error != std::errc() || ptr != bytes.data() + digitsEnd)
            return real(std::string(bytes.substr(start, pos - start)));
        const std::int64_t value = c == '-' ? -whole : whole;
        // "n g R": a reference.
        if (c != '+' && c != '-' && value <= std::numeric_limits<int>::max()) {
            // Looks ahead on a position of its own, so that pos stays after the first number when
            // no reference follows: in "[12 0 5]" the 12 is an integer and the 0 is read next as
            // another.
            size_t ahead = pos;
            skipSpace(bytes, ahead);
            std::int64_t generation = 0;
            if (ahead > pos && readUnsigned(bytes, ahead, generation) && generation <= 65535) {
                skipSpace(bytes, ahead);
                // The 'R' must stand alone: in "1 0 RG" it starts a longer word, and the 1 remains
                // an integer.
                if (ahead < bytes.size() && bytes[ahead] == 'R' &&
                    (ahead + 1 == bytes.size() || isSpace(bytes[ahead + 1]) || isDelimiter(bytes[ahead + 1]))) {
                    pos = ahead + 1;
                    return reference(int(value), int(generation));
                }
            }
        }
        return integer(value);
    }
    // Keywords.
    size_t end = pos;
    while (end < bytes.size() && !isSpace(bytes[end]) && !isDelimiter(bytes[end]))
        ++end;
    // Empty when a stray delimiter such as ')' stands here, which then fails as no value.
    const std::string_view word = bytes.substr(pos, end - pos);
    if (word == "null" || word == "true" || word == "false") {
        pos = end;
        return word == "null" ? PdfValue() : boolean(word == "true");
    }
    syntaxError("no value", pos);
}

// Appends the value in PDF syntax so that parse() reads the same value back. Output goes to one
// buffer through the whole recursion, with no temporary for each nested value.
void PdfValue::write(QByteArray& out) const
{
    switch (m_kind) {
    case Kind::Null:
        out += "null";
        break;
    case Kind::Boolean:
        out += m_number ? "true" : "false";
        break;
    case Kind::Integer:
        appendNumber(out, m_number);
        break;
    case Kind::Real:
    case Kind::Raw:
        appendText(out, text());
        break;
    case Kind::Reference:
        appendNumber(out, m_number);
        out += ' ';
        appendNumber(out, m_generation);
        out += " R";
        break;
    case Kind::Name: {
        out += '/';
        const std::string& name = text();
        // Start of the run not yet copied. Bytes that can stand as they are get appended in one
        // go: "A B" gives "A", then "#20", then "B".
        size_t plain = 0;
        for (size_t k = 0; k < name.size(); ++k) {
            const auto u = static_cast<unsigned char>(name[k]);
            if (u > 0x20 && u < 0x7f && u != '#' && !isDelimiter(char(u)))
                continue;
            out.append(name.data() + plain, qsizetype(k - plain));
            out += '#';
            out += kHexDigits[u >> 4];
            out += kHexDigits[u & 15];
            plain = k + 1;
        }
        out.append(name.data() + plain, qsizetype(name.size() - plain));
        break;
    }
    case Kind::String:
        if (m_hex) {
            out += '<';
            for (const char c : text()) {
                const auto u = static_cast<unsigned char>(c);
                out += kHexDigits[u >> 4];
                out += kHexDigits[u & 15];
            }
            out += '>';
        } else {
            out += '(';
            for (const char c : text()) {
                if (c == '(' || c == ')' || c == '\\')
                    out += '\\';
                // A bare carriage return would be read back as a line feed, so it has to be
                // escaped.
                if (c == '\r')
                    out += "\\r";
                else
                    out += c;
            }
            out += ')';
        }
        break;
    case Kind::Array:
        out += '[';
        for (size_t k = 0; k < items().size(); ++k) {
            if (k > 0)
                out += ' ';
            items()[k].write(out);
        }
        out += ']';
        break;
    case Kind::Dictionary:
        out += "<<";
        for (size_t k = 0; k + 1 < items().size(); k += 2) {
            // No space is needed between entries, as the slash of the next key ends the value
            // before it: <</A 1/B 2>>.
            items()[k].write(out);
            out += ' ';
            items()[k + 1].write(out);
        }
        out += ">>";
        break;
    }
}

// Reads the text that parseTopLevel() kept, this time in full depth; other kinds are returned as
// they are. Throws SyntaxError for faults that skipping let through, such as a wrong hexadecimal
// digit.
PdfValue PdfValue::parsed() const
{
    if (m_kind != Kind::Raw)
        return *this;
    size_t pos = 0;
    return parse(text(), pos);
}

QByteArray PdfValue::written() const
{
    QByteArray out;
    out.reserve(256);
    write(out);
    return out;
}
