// PDF values and the parser that reads one object from a byte buffer.
//
// Values own their payloads outright: every copy is deep, nothing is shared. A
// reference stays a reference until a caller resolves it through the XrefTable.
#pragma once

#include "bytes.h"
#include "seeded_hash.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quarnel {

class PdfObject;

struct ObjRef {
    std::uint32_t number = 0;
    std::uint16_t generation = 0;
    bool operator==(const ObjRef&) const = default;
};

// A dictionary: key text (the bytes after "/", invalid UTF-8 replaced, "#" escapes kept)
// to value. A repeated key keeps the later value. Iteration order is unspecified; no
// behaviour may depend on it.
//
// Most PDF dictionaries hold a handful of entries, so the pairs sit in one vector and a
// lookup scans it; from kIndexFrom entries on a hash index keeps lookups and inserts
// constant-time, so a dictionary with a million keys costs no quadratic time. The index
// hashes with a key of its own (SeededStringHash): with a fixed hash, a file could pick
// keys that all fall into one bucket and make every insert scan them all again.
class PdfDict
{
public:
    using Item = std::pair<std::string, PdfObject>;
    static constexpr std::size_t kIndexFrom = 12;

    PdfDict() = default;
    PdfDict(const PdfDict& other);
    PdfDict& operator=(const PdfDict& other);
    PdfDict(PdfDict&&) noexcept = default;
    PdfDict& operator=(PdfDict&&) noexcept = default;
    ~PdfDict();

    // The pairs moved out of [first, last), as set() would store them one by one: a
    // repeated key keeps the later value.
    static PdfDict from_items(Item* first, Item* last);

    const PdfObject* get(std::string_view key) const;
    // Inserts or replaces.
    void set(std::string key, PdfObject value);
    bool contains(std::string_view key) const { return get(key) != nullptr; }
    // Defined below PdfObject: the pair type needs it complete.
    std::size_t size() const;
    bool empty() const;
    std::vector<Item>::const_iterator begin() const;
    std::vector<Item>::const_iterator end() const;
    PdfDict clone() const;
    // Same keys with equal values, in any order.
    bool operator==(const PdfDict& other) const;

private:
    std::size_t find(std::string_view key) const;  // index in m_items, or size()

    using Index = std::unordered_map<std::string, std::uint32_t, SeededStringHash, std::equal_to<>>;

    std::vector<Item> m_items;
    // Null below kIndexFrom, so that the many small dictionaries of a file stay small. A
    // copy keeps the hasher, and with it the seed.
    std::unique_ptr<Index> m_index;
};

struct PdfStream {
    Bytes data;  // already through the first filter and its predictor
    PdfDict dict;
    bool operator==(const PdfStream& other) const;
};

class PdfObject
{
public:
    struct Null {
        bool operator==(const Null&) const = default;
    };
    struct Name {
        std::string text;  // UTF-8, "#" escapes decoded
        bool operator==(const Name&) const = default;
    };
    struct String {
        Bytes bytes;
        bool operator==(const String&) const = default;
    };
    using Array = std::vector<PdfObject>;

    // The variant index is the kind number: 0 Null, 1 Bool, 2 Integer, 3 Real, 4 Name,
    // 5 String, 6 Array, 7 Dict, 8 Stream, 9 Reference.
    enum class Kind { Null, Bool, Integer, Real, Name, String, Array, Dict, Stream, Reference };
    using Value = std::variant<Null, bool, std::int64_t, double, Name, String, Array, PdfDict, PdfStream,
                               ObjRef>;

    PdfObject() = default;
    PdfObject(Value v) : m_value(std::move(v)) {}

    static PdfObject null() { return PdfObject(Null{}); }
    static PdfObject boolean(bool b) { return PdfObject(Value(std::in_place_index<1>, b)); }
    static PdfObject integer(std::int64_t i) { return PdfObject(Value(std::in_place_index<2>, i)); }
    static PdfObject real(double d) { return PdfObject(Value(std::in_place_index<3>, d)); }
    static PdfObject name(std::string text) { return PdfObject(Name{std::move(text)}); }
    static PdfObject string(Bytes bytes) { return PdfObject(String{std::move(bytes)}); }
    static PdfObject array(Array items) { return PdfObject(std::move(items)); }
    static PdfObject dict(PdfDict d) { return PdfObject(std::move(d)); }
    static PdfObject stream(Bytes data, PdfDict d) { return PdfObject(PdfStream{std::move(data), std::move(d)}); }
    static PdfObject reference(ObjRef r) { return PdfObject(r); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    const Value& value() const { return m_value; }
    Value& value() { return m_value; }

    bool is_null() const { return kind() == Kind::Null; }
    const bool* as_bool() const { return std::get_if<bool>(&m_value); }
    const std::int64_t* as_integer() const { return std::get_if<std::int64_t>(&m_value); }
    const double* as_real() const { return std::get_if<double>(&m_value); }
    const std::string* as_name() const;
    const Bytes* as_string() const;
    const Array* as_array() const { return std::get_if<Array>(&m_value); }
    const PdfDict* as_dict() const { return std::get_if<PdfDict>(&m_value); }
    const PdfStream* as_stream() const { return std::get_if<PdfStream>(&m_value); }
    const ObjRef* as_reference() const { return std::get_if<ObjRef>(&m_value); }
    // An Integer or a Real as a double; absent for every other kind.
    std::optional<double> as_number() const;
    // True for a Name with exactly this text.
    bool is_name(std::string_view text) const;

    // Looks a key up in a Dict or in a Stream's dictionary; absent for any other kind.
    const PdfObject* get(std::string_view key) const;

    PdfObject clone() const { return *this; }
    // Deep structural equality (a Real never equals an Integer).
    bool operator==(const PdfObject& other) const;

private:
    Value m_value;
};

inline std::size_t PdfDict::size() const
{
    return m_items.size();
}
inline bool PdfDict::empty() const
{
    return m_items.empty();
}
inline std::vector<PdfDict::Item>::const_iterator PdfDict::begin() const
{
    return m_items.begin();
}
inline std::vector<PdfDict::Item>::const_iterator PdfDict::end() const
{
    return m_items.end();
}

namespace pdf_object {

// Objects nest at most this deep; a deeper array or dictionary parses as absent, so no
// input can exhaust the stack.
inline constexpr int kMaxNesting = 256;

// PDF whitespace: TAB, LF, FF, CR, SPACE (NUL is not whitespace).
constexpr bool is_whitespace(std::uint8_t c)
{
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}
// Whitespace and the bytes % ( ) / < > [ ] { }: the end of a name or a key.
constexpr bool is_delimiter(std::uint8_t c)
{
    return is_whitespace(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' ||
           c == '[' || c == ']' || c == '{' || c == '}';
}

// Reads one object at pos and leaves pos just past it; absent when nothing readable
// starts there (pos then stands where the grammar leaves it).
//
// A parse creates at most budget values (each array element, dictionary value and the
// container itself counts one); an object that needs more is absent, as one nested too
// deeply. Without a budget it is the bytes left in data, which no object can exceed, so
// a parse costs memory in proportion to its input. Callers whose data were inflated from
// far fewer bytes of the file (object streams) pass a smaller one.
std::optional<PdfObject> parse_object(ByteView data, std::uint64_t& pos);
std::optional<PdfObject> parse_object(ByteView data, std::uint64_t& pos, std::uint64_t budget);
// Answers true for the keys a caller wants.
using KeyFilter = bool (*)(std::string_view key);
// As parse_object, but when the object is a dictionary only the keys wanted answers true
// for are kept: the values of the others are read past without being built. Everything
// else is as parse_object would have it (the position after the object, its presence
// within the budget, the kept values), so the whole object can be read later.
std::optional<PdfObject> parse_object_keys(ByteView data, std::uint64_t& pos, std::uint64_t budget,
                                           KeyFilter wanted);
// Skips whitespace and comments ("%" up to the next LF; a CR does not end a comment).
void skip_whitespace(ByteView data, std::uint64_t& pos);
// A number, or a reference when "gen R" follows an integer.
std::optional<PdfObject> parse_number(ByteView data, std::uint64_t& pos);
// Name bytes to name text: "#xx" escapes decoded; invalid UTF-8 gives the empty name.
std::string decode_name(ByteView bytes);
// Pairs of hex digits to bytes, high digit first; a non-digit counts as 0.
Bytes hex_to_bytes(ByteView digits);
// String bodies, shared by the object parser and the content lexer. Each reads from pos
// (just after the opening "(" or "<") and leaves pos after the closing delimiter.
Bytes read_literal_string(ByteView data, std::uint64_t& pos);
Bytes read_hex_string(ByteView data, std::uint64_t& pos);
std::vector<PdfObject> clone_objects(const std::vector<PdfObject>& items);

// Value of one hex digit, 0 for any other byte.
constexpr std::uint8_t hex_value(std::uint8_t c)
{
    const int value = text::hex_digit(c);
    return value < 0 ? 0 : static_cast<std::uint8_t>(value);
}

}  // namespace pdf_object
}  // namespace quarnel
