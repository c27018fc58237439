/*
 * Turns raw bytes into text and tokens into numbers. Validation and lossy repair walk the input
 * with the same single-sequence UTF-8 check, one stopping at the first bad sequence and the other
 * replacing it and going on. The number parsers check the characters themselves, then let
 * std::from_chars compute the value, and answer nothing unless the whole token was used. No state
 * is kept between calls, so they may come in any order.
 */
#include "bytes.h"

#include <algorithm>

#include <charconv>
#include <limits>

namespace quarnel::text {
namespace {

// Length of the well-formed UTF-8 sequence at i, or 0 with *bad set to the length of
// the maximal invalid prefix to replace (at least 1).
std::size_t utf8_sequence(ByteView b, std::size_t i, std::size_t* bad)
{
    const std::uint8_t c = b[i];
    if (c < 0x80)
        return 1;
    std::size_t need;
    // These bounds are narrowed for the second byte only: after E0 and F0 to refuse overlong
    // forms, after ED to refuse surrogates, after F4 to stop at U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // Input that ends early counts the lead and the continuations that fitted as one bad
        // prefix: E2 82 at the end gives 2, hence a single replacement character.
        if (i + k >= b.size()) {
            *bad = k;
            return 0;
        }
        const std::uint8_t d = b[i + k];
        const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        // The offending byte stays outside the prefix, since it may start a sequence of its own:
        // in E2 41 only E2 is bad and the A survives.
        if (d < l || d > h) {
            *bad = k;
            return 0;
        }
    }
    return need + 1;
}

// An empty view answers false, which makes an empty token or a lone minus sign absent.
bool all_digits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

template <typename T>
std::optional<T> parse_unsigned(std::string_view s)
{
    if (!all_digits(s))
        return std::nullopt;
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A value too large for T is refused, not wrapped: 65536 has no result as a uint16_t.
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

}  // namespace

bool is_valid_utf8(ByteView bytes)
{
    std::size_t i = 0, bad = 0;
    while (i < bytes.size()) {
        const std::size_t n = utf8_sequence(bytes, i, &bad);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(ByteView bytes)
{
    // Dictionary keys and names are nearly always plain ASCII, read by the thousand.
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) { return c < 0x80; }))
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t n = utf8_sequence(bytes, i, &bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // The bad length is at least 1, so the loop always advances.
            i += bad;
        } else {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
            i += n;
        }
    }
    return out;
}

std::size_t white_space_length_at(std::string_view text, std::size_t pos)
{
    const auto at = [&](std::size_t k) -> unsigned {
        // Past the end this gives 0x100, which equals no byte, so a truncated sequence fails the
        // comparisons below without bounds checks of their own.
        return pos + k < text.size() ? static_cast<unsigned char>(text[pos + k]) : 0x100;
    };
    const unsigned b0 = at(0);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20)
        return 1;
    if (b0 == 0xC2)
        return at(1) == 0x85 || at(1) == 0xA0 ? 2 : 0;
    if (b0 == 0xE1)
        return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;
    if (b0 == 0xE2) {
        const unsigned b1 = at(1), b2 = at(2);
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
            return 3;
        return b1 == 0x81 && b2 == 0x9F ? 3 : 0;
    }
    if (b0 == 0xE3)
        return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;
    return 0;
}

std::string_view trim_end_white_space(std::string_view text)
{
    // Forward, so that a multi-byte character is never split: continuation bytes never
    // start a white-space character.
    std::size_t end = 0;
    // The end moves only past bytes that are not white space, so inner spaces are kept once text
    // follows: "a b  " sets it to 1, then 3. Text that is all white space gives an empty view.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t n = white_space_length_at(text, pos);
        if (n) {
            pos += n;
        } else {
            ++pos;
            end = pos;
        }
    }
    return text.substr(0, end);
}

std::optional<std::int64_t> parse_i64(std::string_view s)
{
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    const std::string_view digits = !s.empty() && s[0] == '-' ? s.substr(1) : s;
    if (!all_digits(digits))
        return std::nullopt;
    std::int64_t v = 0;
    // The minus sign is still in s here, so the lowest value, -9223372036854775808, parses
    // although its magnitude alone would not fit.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) { return parse_unsigned<std::uint64_t>(s); }
std::optional<std::uint32_t> parse_u32(std::string_view s) { return parse_unsigned<std::uint32_t>(s); }
std::optional<std::uint16_t> parse_u16(std::string_view s) { return parse_unsigned<std::uint16_t>(s); }

std::optional<double> parse_real(std::string_view s, bool allowExponent)
{
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Check the grammar ourselves: from_chars would also accept "inf", "nan" and hex.
    std::size_t i = 0, intDigits = 0, fracDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++intDigits;
    // Without a point this is the end of the integer digits, which serves the magnitude estimate
    // below equally well.
    const std::size_t pointAt = i;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++fracDigits;
    }
    if (intDigits + fracDigits == 0)
        return std::nullopt;
    const std::size_t mantissaEnd = i;
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        if (!allowExponent)
            return std::nullopt;
        ++i;
        bool expNegative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            expNegative = s[i++] == '-';
        const std::size_t expStart = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Stops the exponent growing before it can overflow: 1e99999999 is held at 999999, and
            // the remaining digits are only stepped over.
            if (exponent < 100000)
                exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (i == expStart)
            return std::nullopt;
        if (expNegative)
            exponent = -exponent;
    }
    if (i != s.size())
        return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the decimal magnitude: position of
        // the first non-zero digit relative to the point, plus the exponent.
        long long magnitude = exponent;
        std::size_t firstNonZero = std::string_view::npos;
        for (std::size_t k = 0; k < mantissaEnd; ++k)
            if (s[k] >= '1' && s[k] <= '9') {
                firstNonZero = k;
                break;
            }
        // Must come before the arithmetic below, which needs a real digit position and not npos.
        if (firstNonZero == std::string_view::npos)
            v = 0;
        else {
            // For 1e400 the point position is 1 and the first digit 0, so the magnitude is 401 and
            // the result infinite. For 0.001e-400 they are 1 and 4, giving -402 and zero.
            if (firstNonZero < pointAt)
                magnitude += static_cast<long long>(pointAt - firstNonZero);
            else
                magnitude -= static_cast<long long>(firstNonZero - pointAt - 1);
            v = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        }
    } else if (ec != std::errc() || p != s.data() + s.size()) {
        return std::nullopt;
    }
    // The sign was removed before conversion, so it is applied here to infinities and zeros too.
    return negative ? -v : v;
}

}  // namespace quarnel::text
