// The content-stream lexer: cuts page, form, pattern and soft-mask content into tokens
// for the interpreter. It knows no dictionaries, references or streams and never fails;
// bytes without meaning here are skipped one at a time. Its one look-ahead is inline
// image data, read in one go right after the keyword ID.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

namespace quarnel {

class Token
{
public:
    struct Name {
        Bytes bytes;  // without the "/"
        bool operator==(const Name&) const = default;
    };
    struct String {
        Bytes bytes;
        bool operator==(const String&) const = default;
    };
    struct ArrayStart {
        bool operator==(const ArrayStart&) const = default;
    };
    struct ArrayEnd {
        bool operator==(const ArrayEnd&) const = default;
    };
    struct Keyword {
        Bytes bytes;
        bool operator==(const Keyword&) const = default;
    };
    struct InlineImageData {
        Bytes bytes;
        bool operator==(const InlineImageData&) const = default;
    };

    // The variant index is the kind number: 0 Integer, 1 Real, 2 Name, 3 String,
    // 4 ArrayStart, 5 ArrayEnd, 6 Keyword, 7 InlineImageData.
    enum class Kind { Integer, Real, Name, String, ArrayStart, ArrayEnd, Keyword, InlineImageData };
    using Value = std::variant<std::int64_t, double, Name, String, ArrayStart, ArrayEnd, Keyword, InlineImageData>;

    template <typename T>
        requires std::is_constructible_v<Value, T&&>
    Token(T&& v) : m_value(std::forward<T>(v))
    {
    }
    static Token integer(std::int64_t i) { return Token(i); }
    static Token real(double d) { return Token(d); }
    static Token keyword(std::string_view word) { return Token(Keyword{Bytes(word.begin(), word.end())}); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    const Value& value() const { return m_value; }
    // True for a Keyword with exactly this text.
    bool is_keyword(std::string_view word) const;
    bool operator==(const Token&) const = default;

private:
    Value m_value;
};

namespace token {

// Content-stream white space: TAB, LF, FF, CR, SPACE.
constexpr bool is_white(std::uint8_t c)
{
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

class Lexer
{
public:
    // The data is borrowed for the lexer's lifetime.
    explicit Lexer(ByteView data) : m_data(data) {}

    // The next token, or absent at the end of the data.
    std::optional<Token> next_token();
    std::uint64_t position() const { return m_pos; }

private:
    ByteView m_data;
    std::uint64_t m_pos = 0;
    std::optional<Token> m_pending;  // the EI after inline image data, or the data itself
    bool m_pendingEi = false;
};

// Each reads from pos and leaves pos after what it consumed.
Bytes read_keyword(ByteView data, std::uint64_t& pos);
Bytes read_name(ByteView data, std::uint64_t& pos);           // pos after the "/"
// The bytes after ID; *endedByEi tells whether an EI closed them (pos then stands after
// the two letters).
Bytes read_inline_image_data(ByteView data, std::uint64_t& pos, bool* endedByEi);
// A number token from the run of digits, ".", "e" and "E" after an optional sign.
Token read_number(ByteView data, std::uint64_t& pos);

}  // namespace token
}  // namespace quarnel
