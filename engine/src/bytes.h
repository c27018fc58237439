// Byte buffers and the text helpers every parser of the engine shares.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(ByteView bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Every stream decoder stops at this many output bytes; what was decoded up to the cap
// is the result. It bounds what one hostile stream (a deflate bomb) can cost.
inline constexpr std::size_t kMaxDecodedStreamSize = std::size_t{256} << 20;

namespace text {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most
// U+10FFFF).
bool is_valid_utf8(ByteView bytes);
// The bytes as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(ByteView bytes);

// Byte length of the Unicode White_Space character (TAB to CR, SPACE, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) encoded at pos, or 0.
std::size_t white_space_length_at(std::string_view text, std::size_t pos);
// The text without its trailing Unicode white space.
std::string_view trim_end_white_space(std::string_view text);

// The value of one hex digit of either case, -1 for any other byte.
constexpr int hex_digit(std::uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decimal conversions of whole tokens: absent unless every byte belongs to the number.
// Integers take an optional sign; the unsigned ones take digits only.
std::optional<std::int64_t> parse_i64(std::string_view token);
std::optional<std::uint64_t> parse_u64(std::string_view token);
std::optional<std::uint32_t> parse_u32(std::string_view token);
std::optional<std::uint16_t> parse_u16(std::string_view token);
// A decimal real: optional sign, digits with an optional point (digits on one side
// suffice), optional exponent when allowExponent. A value beyond the double range gives
// an infinity of its sign, one below the smallest subnormal gives zero.
std::optional<double> parse_real(std::string_view token, bool allowExponent);

}  // namespace text
}  // namespace quarnel
