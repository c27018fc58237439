// The bitmap form and the generic region decoding procedure of the JBIG2 decoder.
#include "jbig2.h"

#include <algorithm>
#include <cstdint>

namespace quarnel {

// Stores bilevel bitmaps and decodes generic regions, with one MQ decision for each pixel coded.
// The context of a decision is a number built from pixels already decoded and picks the adaptive
// state to use, so pixels must be decoded left to right and top to bottom. decode_generic_region
// builds that number from sliding row windows described by kShapes, while generic_context builds
// it pixel by pixel; the two must keep the same bit order.
Jbig2Bitmap::Jbig2Bitmap(std::uint32_t w, std::uint32_t h)
    : width(w), height(h), stride((w + 7) / 8), data(std::size_t{(w + 7) / 8} * h, 0)
{
}

int Jbig2Bitmap::pixel(std::int64_t x, std::int64_t y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    const std::size_t at = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x >> 3);
    return (data[at] >> (7 - (x & 7))) & 1;
}

// There is no bounds check, unlike in pixel: x and y must lie inside the bitmap.
void Jbig2Bitmap::set_pixel(std::uint32_t x, std::uint32_t y, int value)
{
    std::uint8_t& byte = data[std::size_t{y} * stride + (x >> 3)];
    const auto mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
    byte = value ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
}

namespace jbig2 {

// The order matters: entry i goes to bit at_shift[i] of the context. raw_region uses these because
// its data carries no offsets.
std::vector<AtPixel> nominal_at_pixels(int templ)
{
    switch (templ) {
    case 0:
        return {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};
    case 1:
        return {{3, -1}};
    default:
        return {{2, -1}};
    }
}

int mq_decode(MqDecoder& decoder, MqContext& context)
{
    return mq::decode(decoder, context);
}

std::uint32_t generic_context(const Jbig2Bitmap& b, std::int64_t x, std::int64_t y, int templ,
                              const std::vector<AtPixel>& at)
{
    // The template's pixels, most significant bit first, row by row from the top; each
    // AT pixel sits at the bit of its nominal place.
    auto p = [&](std::int64_t dx, std::int64_t dy) { return static_cast<std::uint32_t>(b.pixel(x + dx, y + dy)); };
    // A list shorter than the template needs leaves the missing bits 0.
    auto a = [&](std::size_t i) {
        return i < at.size() ? p(at[i].x, at[i].y) : 0u;
    };
    std::uint32_t cx = 0;
    auto push = [&cx](std::uint32_t bit) { cx = (cx << 1) | bit; };
    // The pushes come to 16, 13, 10 and 10 bits, which match the table sizes in kContexts.
    switch (templ) {
    case 0:
        push(a(3));
        push(p(-1, -2)); push(p(0, -2)); push(p(1, -2));
        push(a(2));
        push(a(1));
        push(p(-2, -1)); push(p(-1, -1)); push(p(0, -1)); push(p(1, -1)); push(p(2, -1));
        push(a(0));
        push(p(-4, 0)); push(p(-3, 0)); push(p(-2, 0)); push(p(-1, 0));
        break;
    case 1:
        push(p(-1, -2)); push(p(0, -2)); push(p(1, -2)); push(p(2, -2));
        push(p(-2, -1)); push(p(-1, -1)); push(p(0, -1)); push(p(1, -1)); push(p(2, -1));
        push(a(0));
        push(p(-3, 0)); push(p(-2, 0)); push(p(-1, 0));
        break;
    case 2:
        push(p(-1, -2)); push(p(0, -2)); push(p(1, -2));
        push(p(-2, -1)); push(p(-1, -1)); push(p(0, -1)); push(p(1, -1));
        push(a(0));
        push(p(-2, 0)); push(p(-1, 0));
        break;
    default:
        push(p(-3, -1)); push(p(-2, -1)); push(p(-1, -1)); push(p(0, -1)); push(p(1, -1));
        push(a(0));
        push(p(-4, 0)); push(p(-3, 0)); push(p(-2, 0)); push(p(-1, 0));
        break;
    }
    return cx;
}

std::uint32_t sltp_context(int templ)
{
    // Each value lies below its template's context count, and its state is shared with pixels that
    // have the same context.
    static constexpr std::uint32_t kSltp[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};
    return kSltp[templ & 3];
}

namespace {

// The template's fixed pixels as three sliding windows, one per row (two rows up, one
// up, the current row), each `left` pixels left of the one being decoded to `right`
// pixels right of it; the windows' place in the context, and where the AT pixels go.
struct TemplateShape
{
    int left2, right2;  // two rows up (no pixels: right2 < -left2)
    int left1, right1;  // one row up
    int left0;          // current row: left0 pixels before x
    int shift2, shift1; // bit position of each window's lowest bit
    int at_shift[4];    // bit position of each AT pixel
    std::size_t at_count;
};

// Indexed by template. In template 0 the windows hold 3, 5 and 4 pixels from bits 12, 5 and 0, and
// the AT pixels fill the gaps at 4, 10, 11 and 15, so no two bits collide.
constexpr TemplateShape kShapes[4] = {
    {1, 1, 2, 2, 4, 12, 5, {4, 10, 11, 15}, 4},
    {1, 2, 2, 2, 3, 9, 4, {3, 0, 0, 0}, 1},
    {1, 1, 2, 1, 2, 7, 3, {2, 0, 0, 0}, 1},
    {0, -1, 3, 1, 4, 0, 5, {4, 0, 0, 0}, 1},
};

// A row's pixel, 0 outside it (a null row lies outside the bitmap).
inline std::uint32_t row_bit(const std::uint8_t* row, std::int64_t x, std::uint32_t width)
{
    if (!row || x < 0 || x >= width)
        return 0;
    return (row[x >> 3] >> (7 - (x & 7))) & 1u;
}

// The bits of a row from x - left to x + right, leftmost highest.
inline std::uint32_t window(const std::uint8_t* row, std::int64_t x, int left, int right, std::uint32_t width)
{
    std::uint32_t w = 0;
    for (int dx = -left; dx <= right; ++dx)
        w = (w << 1) | row_bit(row, x + dx, width);
    return w;
}

}  // namespace

std::optional<Jbig2Bitmap> decode_generic_region(MqDecoder& decoder, std::uint32_t width,
                                                 std::uint32_t height, int templ, bool tpgdon,
                                                 const std::vector<AtPixel>& at,
                                                 std::uint64_t& decisions)
{
    templ &= 3;
    // The least such a region can cost: one decision a row with typical prediction, one a pixel
    // without. For 100 x 50 that is 50 or 5000. Tested before the bitmap and contexts are
    // allocated.
    if ((tpgdon ? std::uint64_t{height} : std::uint64_t{width} * height) > decisions)
        return std::nullopt;
    static constexpr std::size_t kContexts[4] = {65536, 8192, 1024, 1024};
    std::vector<MqContext> contexts(kContexts[templ]);
    Jbig2Bitmap bitmap(width, height);
    const TemplateShape& shape = kShapes[templ];
    const std::size_t at_count = std::min(shape.at_count, at.size());
    // For template 3 the width is 0 - 1 + 1 = 0, so the mask is 0 and this window stays empty.
    const std::uint32_t mask2 = (std::uint32_t{1} << (shape.left2 + shape.right2 + 1)) - 1;
    const std::uint32_t mask1 = (std::uint32_t{1} << (shape.left1 + shape.right1 + 1)) - 1;
    const std::uint32_t mask0 = (std::uint32_t{1} << shape.left0) - 1;
    // An AT offset can name a row not yet decoded; it reads as white, since the bitmap starts at
    // 0.
    auto row_at = [&](std::int64_t y) -> const std::uint8_t* {
        if (y < 0 || y >= height)
            return nullptr;
        return bitmap.data.data() + static_cast<std::size_t>(y) * bitmap.stride;
    };
    int ltp = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        if (tpgdon) {
            if (decisions == 0)
                return std::nullopt;
            --decisions;
            // The bit toggles ltp, so a run of repeated rows goes on until a 1 is decoded. A
            // repeated row costs one decision; the first row has none above it and stays white.
            ltp ^= mq_decode(decoder, contexts[sltp_context(templ)]);
            if (ltp) {
                if (y > 0)
                    std::copy_n(bitmap.data.begin() + static_cast<std::ptrdiff_t>(std::size_t{y - 1} * bitmap.stride),
                                bitmap.stride,
                                bitmap.data.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * bitmap.stride));
                continue;
            }
        }
        // A whole row is paid for before it is decoded, so the pixel loop needs no check. With 100
        // left and width 200, the 100 count as spent.
        if (decisions < width) {
            decisions = 0;
            return std::nullopt;
        }
        decisions -= width;
        const std::uint8_t* up2 = row_at(std::int64_t{y} - 2);
        const std::uint8_t* up1 = row_at(std::int64_t{y} - 1);
        std::uint8_t* current = bitmap.data.data() + std::size_t{y} * bitmap.stride;
        const std::uint8_t* at_rows[4] = {};
        for (std::size_t i = 0; i < at_count; ++i)
            at_rows[i] = row_at(std::int64_t{y} + at[i].y);
        std::uint32_t w2 = shape.right2 >= -shape.left2 ? window(up2, 0, shape.left2, shape.right2, width) : 0;
        std::uint32_t w1 = window(up1, 0, shape.left1, shape.right1, width);
        std::uint32_t w0 = 0;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t cx = (w2 << shape.shift2) | (w1 << shape.shift1) | w0;
            for (std::size_t i = 0; i < at_count; ++i)
                cx |= row_bit(at_rows[i], std::int64_t{x} + at[i].x, width) << shape.at_shift[i];
            const int bit = mq_decode(decoder, contexts[cx]);
            // Written at once, since an AT pixel on the current row may read it for later columns.
            if (bit)
                current[x >> 3] = static_cast<std::uint8_t>(current[x >> 3] | (0x80u >> (x & 7)));
            // Moves each window one column right: with right1 = 2, going from x = 0 to 1 brings in
            // column 3, and the mask drops the leftmost bit.
            w2 = ((w2 << 1) | row_bit(up2, std::int64_t{x} + 1 + shape.right2, width)) & mask2;
            w1 = ((w1 << 1) | row_bit(up1, std::int64_t{x} + 1 + shape.right1, width)) & mask1;
            w0 = ((w0 << 1) | static_cast<std::uint32_t>(bit)) & mask0;
        }
    }
    return bitmap;
}

Jbig2Bitmap decode_generic_region(MqDecoder& decoder, std::uint32_t width, std::uint32_t height,
                                  int templ, bool tpgdon, const std::vector<AtPixel>& at)
{
    // More than any size can need: (2^32 - 1) squared plus one decision a row still fits 64 bits,
    // so the result is present when dereferenced.
    std::uint64_t unlimited = UINT64_MAX;
    return *decode_generic_region(decoder, width, height, templ, tpgdon, at, unlimited);
}

}  // namespace jbig2
}  // namespace quarnel
