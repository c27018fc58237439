// Numeric conversions shared by every part of the engine.
//
// A plain cast of NaN or of a value outside the target's range is undefined behaviour in
// C++, and file data can hold either. Every float-to-integer conversion goes through
// saturating_cast: it truncates toward zero, saturates at the target's limits and turns
// NaN into 0. Size arithmetic on numbers from the file uses the checked helpers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace quarnel::numeric {

template <typename Int>
constexpr Int saturating_cast(double value)
{
    static_assert(std::is_integral_v<Int>);
    if (std::isnan(value))
        return 0;
    // The bounds are compared as doubles: for 64-bit types the upper limit rounds up to
    // 2^63 or 2^64, which is itself out of range, hence >= for the upper bound.
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
    if (value <= lo)
        return std::numeric_limits<Int>::min();
    if (value >= hi)
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);  // in range: the cast truncates toward zero
}

// a + b and a * b, or absent when the result does not fit.
inline std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return checked_add(a, b).value_or(std::numeric_limits<std::uint64_t>::max());
}

inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b)
{
    return checked_mul(a, b).value_or(std::numeric_limits<std::uint64_t>::max());
}

// A strict weak order on doubles that stays well-defined with NaN (NaN sorts last), for
// std::sort and friends; operator< on NaN breaks their preconditions.
inline bool total_less(double a, double b)
{
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a < b;
}

// [0, 1], with NaN as 0: colours and alphas from the file may be anything.
inline float clamp01(float v)
{
    return v > 0 ? std::min(v, 1.0f) : 0.0f;
}

// A device coordinate as a pixel index: saturating, NaN as 0.
inline std::int32_t to_int(double v)
{
    return saturating_cast<std::int32_t>(v);
}

}  // namespace quarnel::numeric
