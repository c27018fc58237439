/*
 * Checks the numeric helpers at the edges of their ranges, where plain casts, products and
 * comparisons would overflow or lose their order.
 */
#include "numeric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

using namespace quarnel::numeric;

TEST(Numeric, SaturatingCastTruncatesSaturatesAndMapsNanToZero)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(saturating_cast<int>(2.9), 2);
    EXPECT_EQ(saturating_cast<int>(-2.9), -2);
    EXPECT_EQ(saturating_cast<int>(std::nan("")), 0);
    EXPECT_EQ(saturating_cast<int>(1e300), std::numeric_limits<int>::max());
    EXPECT_EQ(saturating_cast<int>(-inf), std::numeric_limits<int>::min());
    EXPECT_EQ(saturating_cast<std::uint8_t>(-1.0), 0);
    EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
    // 9.3e18 lies just past the largest signed 64-bit value, about 9.22e18.
    EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturating_cast<std::uint64_t>(inf), std::numeric_limits<std::uint64_t>::max());
}

TEST(Numeric, CheckedArithmeticReportsOverflow)
{
    EXPECT_FALSE(checked_add(UINT64_MAX, 1));
    // The product, 2 to the 40th, does not fit in 32 bits, so the operands must be widened before
    // they are multiplied.
    EXPECT_EQ(checked_mul(1u << 20, 1u << 20), std::uint64_t{1} << 40);
    EXPECT_FALSE(checked_mul(UINT64_MAX / 2, 3));
    EXPECT_EQ(saturating_mul(UINT64_MAX, 2), UINT64_MAX);
}

TEST(Numeric, TotalLessSortsNanLast)
{
    std::vector<double> v{3, std::nan(""), 1, std::nan(""), 2};
    // Plain < is no strict weak ordering once NaN is present, and std::sort requires one.
    std::sort(v.begin(), v.end(), total_less);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[2], 3);
    EXPECT_TRUE(std::isnan(v[3]) && std::isnan(v[4]));
}
