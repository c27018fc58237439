// Band placement and the inverse wavelet filters of the JPEG 2000 decoder.
#include "j2k.h"
#include "numeric.h"

#include <cmath>
#include <cstddef>

namespace quarnel::j2k {

namespace {

// ceil(value / 2^shift), the shift taken modulo 64 as the band layout defines it.
std::uint32_t ceil_shift(std::uint32_t value, std::uint32_t shift)
{
    shift &= 63;
    // For shifts of 32 and more, any nonzero 32-bit value rounds up to 1.
    if (shift >= 32)
        return value != 0 ? 1 : 0;
    // The sum is made in 64 bits because a value near the 32-bit maximum plus the rounding term
    // would wrap. For value 5 and shift 1 it is (5 + 1) >> 1 = 3.
    const std::uint64_t v = value;
    return static_cast<std::uint32_t>((v + (std::uint64_t{1} << shift) - 1) >> shift);
}

std::int32_t round_to_i32(float value)
{
    return numeric::saturating_cast<std::int32_t>(std::round(static_cast<double>(value)));
}

std::int32_t clamp_i32(std::int64_t value)
{
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// floor(value / 2^shift) for signed values.
std::int64_t floor_shift(std::int64_t value, int shift)
{
    // Rounding goes down for negative values too: -3 shifted by 1 is -2, whereas -3 / 2 would give
    // -1. The 5/3 steps depend on this.
    return value >> shift;  // arithmetic on the two's-complement value
}

// The band is clipped to the plane, because a detail band as large as its resolution reaches past
// the edge once it is moved by its offset.
void copy_band(std::vector<float>& plane, std::uint32_t width, std::uint32_t height,
               const J2kBand& band, std::uint32_t ox, std::uint32_t oy)
{
    for (std::uint32_t y = 0; y < band.height; ++y) {
        const std::uint64_t py = std::uint64_t{oy} + y;
        if (py >= height)
            break;
        for (std::uint32_t x = 0; x < band.width; ++x) {
            const std::uint64_t px = std::uint64_t{ox} + x;
            if (px >= width)
                break;
            const std::size_t from = std::size_t{y} * band.width + x;
            // A band with fewer coefficients than its size promises ends the copy early, and the
            // rest of the plane keeps its values.
            if (from >= band.coefficients.size())
                return;
            plane[py * width + px] = static_cast<float>(band.coefficients[from]);
        }
    }
}

}  // namespace

// Resolution must not exceed levels, or the subtraction wraps. A width of 100 with 2 levels gives
// 25, 50 and 100 for resolutions 0, 1 and 2.
std::pair<std::uint32_t, std::uint32_t> band_size(std::uint32_t width, std::uint32_t height,
                                                  std::uint32_t levels, std::uint32_t resolution)
{
    const std::uint32_t shift = resolution == 0 ? levels : levels - resolution;
    return {ceil_shift(width, shift), ceil_shift(height, shift)};
}

std::vector<float> place_bands(const std::vector<J2kBand>& bands, std::uint32_t width,
                               std::uint32_t height, std::uint32_t levels)
{
    std::vector<float> plane(std::size_t{width} * height, 0.0f);
    if (bands.empty())
        return plane;
    copy_band(plane, width, height, bands[0], 0, 0);
    // Coarse resolutions must come first. Their detail bands spill over into the area of the next
    // finer resolution, whose own bands then overwrite the spill.
    for (std::uint32_t r = 1; r <= levels; ++r) {
        const std::size_t first = 1 + 3 * std::size_t{r - 1};
        // If a resolution lacks any of its three bands, it and all finer ones are left at zero.
        if (first + 2 >= bands.size())
            break;
        // The offset is the size of the next lower resolution: for width 100, 2 levels and r = 2,
        // s is 1 and ox is 50.
        const std::uint32_t s = levels + 1 - r;
        const std::uint32_t ox = ceil_shift(width, s);
        const std::uint32_t oy = ceil_shift(height, s);
        // The order of the three copies matters because they overlap. In an 8 × 8 plane with one
        // level, HL fills columns 4 to 7 in all rows, LH then takes rows 4 to 7 in full, and HH
        // finally takes the lower right quarter.
        copy_band(plane, width, height, bands[first], ox, 0);
        copy_band(plane, width, height, bands[first + 1], 0, oy);
        copy_band(plane, width, height, bands[first + 2], ox, oy);
    }
    return plane;
}

// The input holds the low half followed by the high half, and the output interleaves them. With
// low 10 and high 3, the even sample is 10 - (8 >> 2) = 8 and the odd one is 3 + (16 >> 1) = 11.
void inverse_53(std::vector<std::int32_t>& signal)
{
    const std::size_t n = signal.size();
    if (n <= 1)
        return;
    // An odd length has one more low sample than high: 5 splits into 3 and 2.
    const std::size_t nl = (n + 1) / 2;
    const std::size_t nh = n / 2;
    const std::int32_t* l = signal.data();
    const std::int32_t* h = signal.data() + nl;
    // The even samples stay in 64 bits, so the sums can't overflow and the odd samples are
    // computed from unclamped values.
    std::vector<std::int64_t> even(nl);
    // The missing left neighbour of the first sample is mirrored, so h[0] counts twice. At the
    // other end, the min calls repeat the last sample.
    even[0] = l[0] - floor_shift(2 * std::int64_t{h[0]} + 2, 2);
    for (std::size_t k = 1; k < nl; ++k)
        even[k] = l[k] - floor_shift(std::int64_t{h[k - 1]} + h[std::min(k, nh - 1)] + 2, 2);
    std::vector<std::int32_t> out(n);
    for (std::size_t k = 0; k < nh; ++k) {
        const std::int64_t odd = h[k] + floor_shift(even[k] + even[std::min(k + 1, nl - 1)], 1);
        out[2 * k + 1] = clamp_i32(odd);
    }
    for (std::size_t k = 0; k < nl; ++k)
        out[2 * k] = clamp_i32(even[k]);
    // l and h point into signal until here, which is why the result is built in a separate vector.
    signal.swap(out);
}

// The input and output layouts are those of inverse_53, and lengths of 0 and 1 are likewise left
// unchanged.
void inverse_97(std::vector<float>& signal)
{
    const std::size_t n = signal.size();
    if (n <= 1)
        return;
    constexpr float kK = 1.2301741f;
    constexpr float kDelta = 0.4435069f;
    constexpr float kGamma = 0.8829111f;
    constexpr float kBeta = -0.0529801f;
    constexpr float kAlpha = -1.5861343f;
    const std::size_t nl = (n + 1) / 2;
    const std::size_t nh = n / 2;
    std::vector<float> l(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(nl));
    std::vector<float> h(signal.begin() + static_cast<std::ptrdiff_t>(nl), signal.end());
    // Whole-sample symmetric extension: h[-1] is h[0], h[nH] is h[nH - 1], l[nL] is
    // l[nL - 1].
    auto hl = [&](std::size_t k) { return k == 0 ? h[0] : h[k - 1]; };  // h[k - 1]
    // Only an odd length reaches the mirrored case, when k equals nh in a loop over the low half.
    auto hk = [&](std::size_t k) { return k < nh ? h[k] : h[nh - 1]; };
    auto ln = [&](std::size_t k) { return k + 1 < nl ? l[k + 1] : l[nl - 1]; };  // l[k + 1]
    for (float& v : l)
        v *= kK;
    for (float& v : h)
        v /= kK;
    // The four lifting steps undo the forward ones in reverse order: delta, gamma, beta, alpha.
    // Each changes one half using only the other, so it can work in place, but each needs the
    // finished result of the step before it.
    for (std::size_t k = 0; k < nl; ++k)
        l[k] -= kDelta * (hl(k) + hk(k));
    for (std::size_t k = 0; k < nh; ++k)
        h[k] -= kGamma * (l[k] + ln(k));
    for (std::size_t k = 0; k < nl; ++k)
        l[k] -= kBeta * (hl(k) + hk(k));
    for (std::size_t k = 0; k < nh; ++k)
        h[k] -= kAlpha * (l[k] + ln(k));
    for (std::size_t k = 0; k < nl; ++k)
        signal[2 * k] = l[k];
    for (std::size_t k = 0; k < nh; ++k)
        signal[2 * k + 1] = h[k];
}

void inverse_dwt_2d(std::vector<float>& plane, std::uint32_t width, std::uint32_t height,
                    std::uint32_t levels, bool reversible)
{
    // A plane too small for the given size is returned untouched, since the line transforms below
    // index it unchecked.
    if (plane.size() < std::size_t{width} * height)
        return;
    std::vector<std::int32_t> ints;
    std::vector<float> floats;
    // One line of the plane (a row or a column) through the filter.
    auto transform = [&](std::size_t start, std::size_t stride, std::uint32_t count) {
        if (reversible) {
            // The line buffer is reused between calls. It must be resized each time because the
            // filters take their length from signal.size().
            ints.resize(count);
            for (std::uint32_t i = 0; i < count; ++i)
                ints[i] = round_to_i32(plane[start + i * stride]);
            inverse_53(ints);
            for (std::uint32_t i = 0; i < count; ++i)
                plane[start + i * stride] = static_cast<float>(ints[i]);
        } else {
            floats.resize(count);
            for (std::uint32_t i = 0; i < count; ++i)
                floats[i] = plane[start + i * stride];
            inverse_97(floats);
            for (std::uint32_t i = 0; i < count; ++i)
                plane[start + i * stride] = floats[i];
        }
    };
    // Each round rebuilds one resolution in the plane's top left corner, and the next takes it as
    // its low half. Width 100 with 2 levels handles 50 columns, then 100; with 0 levels the plane
    // stays as it is.
    for (std::uint32_t n = levels; n >= 1; --n) {
        const std::uint32_t cols = ceil_shift(width, n - 1);
        const std::uint32_t rows = ceil_shift(height, n - 1);
        // Rows go before columns. The 5/3 filter rounds at every step, so swapping the two loops
        // could change the result.
        for (std::uint32_t y = 0; y < rows; ++y)
            transform(std::size_t{y} * width, 1, cols);
        for (std::uint32_t x = 0; x < cols; ++x)
            transform(x, width, rows);
    }
}

}  // namespace quarnel::j2k
