/*
 * Checks the inverse wavelet filters and the band placement of the JPEG 2000 decoder against
 * forward transforms kept on the test side. The one-dimensional tests filter random signals
 * forward and back; the two-dimensional one also cuts the coefficients into bands and places them
 * in a float plane before inverting. Fixed seeds make a failure repeatable.
 */
#include "J2kTestEncoder.h"
#include "j2k.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace quarnel;

TEST(J2kWavelet, Inverse53UndoesTheForwardFilterExactly)
{
    std::mt19937 rng(53);
    std::uniform_int_distribution<std::int32_t> value(-5000, 5000);
    // The lengths take in the empty signal, a lone sample and both parities, since the ends of the
    // signal need different handling in each case.
    for (std::size_t n = 0; n <= 17; ++n) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<std::int32_t> original(n);
            for (auto& v : original)
                v = value(rng);
            std::vector<std::int32_t> signal = original;
            codec_test::forward_53(signal);
            j2k::inverse_53(signal);
            ASSERT_EQ(signal, original) << "length " << n;
        }
    }
}

TEST(J2kWavelet, Inverse53WorkedExample)
{
    std::vector<std::int32_t> signal{10, 20};
    // The even sample is 10 - floor((20 + 20 + 2) / 4) = 0, with the missing left neighbour
    // mirrored from the right; the odd one is then 20 + floor((0 + 0) / 2) = 20.
    j2k::inverse_53(signal);
    EXPECT_EQ(signal, (std::vector<std::int32_t>{0, 20}));
    std::vector<std::int32_t> extreme{INT32_MAX, INT32_MIN, INT32_MAX};
    j2k::inverse_53(extreme);  // saturates instead of overflowing
    EXPECT_EQ(extreme.size(), 3u);
}

TEST(J2kWavelet, Inverse97UndoesTheForwardFilterWithinFloatRounding)
{
    std::mt19937 rng(97);
    std::uniform_real_distribution<float> value(-300.0f, 300.0f);
    for (std::size_t n = 1; n <= 17; ++n) {
        std::vector<float> original(n);
        for (auto& v : original)
            v = value(rng);
        std::vector<float> signal = original;
        codec_test::forward_97(signal);
        j2k::inverse_97(signal);
        // Floats near 300 lie about 3e-5 apart, so 1e-3 leaves room for some thirty such steps of
        // rounding.
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR(signal[i], original[i], 1e-3) << "length " << n << " sample " << i;
    }
}

TEST(J2kWavelet, PlacementPutsEachBandAtItsOffsetAndLaterBandsWin)
{
    // W 5, H 3, L 1: LL is 3 × 2; the detail bands have the full 5 × 3 size of
    // resolution 1 and only their top-left parts land in the plane.
    auto band = [](std::uint32_t w, std::uint32_t h, std::int32_t base) {
        J2kBand b;
        b.width = w;
        b.height = h;
        for (std::uint32_t i = 0; i < w * h; ++i)
            b.coefficients.push_back(base + static_cast<std::int32_t>(i));
        return b;
    };
    EXPECT_EQ(j2k::band_size(5, 3, 1, 0), std::make_pair(3u, 2u));
    EXPECT_EQ(j2k::band_size(5, 3, 1, 1), std::make_pair(5u, 3u));
    const std::vector<J2kBand> bands = {band(3, 2, 100), band(5, 3, 200), band(5, 3, 300),
                                        band(5, 3, 400)};
    // Columns 3 and 4 of the last row are covered by HL (210, 211), LH (303, 304) and HH (400,
    // 401); HH comes last in the list and must win.
    const std::vector<float> plane = j2k::place_bands(bands, 5, 3, 1);
    const std::vector<float> expected = {
        100, 101, 102, 200, 201,  // LL row 0, HL row 0
        103, 104, 105, 205, 206,  // LL row 1, HL row 1
        300, 301, 302, 400, 401,  // LH row 0, HH row 0 (over HL row 2)
    };
    EXPECT_EQ(plane, expected);
}

TEST(J2kWavelet, TwoDimensionalInverseUndoesTheForwardTransform)
{
    struct Case
    {
        std::uint32_t w, h, levels;
    };
    std::mt19937 rng(2);
    std::uniform_int_distribution<std::int32_t> value(-128, 127);
    // 1 × 1 and 6 × 1 have sides that cannot be halved further, and 16 × 16 shrinks to a single
    // sample at level 4.
    for (const Case& c : {Case{5, 3, 1}, Case{1, 1, 3}, Case{17, 9, 2}, Case{16, 16, 4},
                          Case{33, 7, 3}, Case{6, 1, 2}}) {
        std::vector<std::int32_t> original(c.w * c.h);
        for (auto& v : original)
            v = value(rng);
        std::vector<std::int32_t> coefficients = original;
        codec_test::forward_dwt_53_2d(coefficients, c.w, c.h, c.levels);
        std::vector<float> plane = j2k::place_bands(
            codec_test::cut_bands(coefficients, c.w, c.h, c.levels), c.w, c.h, c.levels);
        j2k::inverse_dwt_2d(plane, c.w, c.h, c.levels, true);
        // Exact comparison holds because integers this small fit a float without rounding.
        for (std::size_t i = 0; i < original.size(); ++i)
            ASSERT_EQ(plane[i], static_cast<float>(original[i]))
                << c.w << "x" << c.h << " L" << c.levels << " at " << i;
    }
}

TEST(J2kWavelet, ZeroLevelsLeaveThePlaneAndHugeCountsFinish)
{
    std::vector<float> plane{1, 2, 3, 4, 5, 6};
    j2k::inverse_dwt_2d(plane, 3, 2, 0, true);
    EXPECT_EQ(plane, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // A 7 × 5 plane is down to 1 × 1 after three levels, and both counts exceed the 31 places a
    // 32-bit size can be shifted.
    for (std::uint32_t levels : {40u, 255u}) {
        for (bool reversible : {true, false}) {
            std::vector<float> p(7 * 5, 1.0f);
            j2k::inverse_dwt_2d(p, 7, 5, levels, reversible);
            EXPECT_EQ(p.size(), 35u);
        }
    }
}
