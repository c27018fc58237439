// The bitmap form and the generic region decoding procedure of the JBIG2 decoder.
#include "jbig2.h"

#include <algorithm>

namespace quarnel {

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

void Jbig2Bitmap::set_pixel(std::uint32_t x, std::uint32_t y, int value)
{
    std::uint8_t& byte = data[std::size_t{y} * stride + (x >> 3)];
    const auto mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
    byte = value ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
}

namespace jbig2 {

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
    auto a = [&](std::size_t i) {
        return i < at.size() ? p(at[i].x, at[i].y) : 0u;
    };
    std::uint32_t cx = 0;
    auto push = [&cx](std::uint32_t bit) { cx = (cx << 1) | bit; };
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
    static constexpr std::uint32_t kSltp[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};
    return kSltp[templ & 3];
}

Jbig2Bitmap decode_generic_region(MqDecoder& decoder, std::uint32_t width, std::uint32_t height,
                                  int templ, bool tpgdon, const std::vector<AtPixel>& at)
{
    templ &= 3;
    static constexpr std::size_t kContexts[4] = {65536, 8192, 1024, 1024};
    std::vector<MqContext> contexts(kContexts[templ]);
    Jbig2Bitmap bitmap(width, height);
    int ltp = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        if (tpgdon) {
            ltp ^= mq_decode(decoder, contexts[sltp_context(templ)]);
            if (ltp) {
                if (y > 0)
                    std::copy_n(bitmap.data.begin() + static_cast<std::ptrdiff_t>(std::size_t{y - 1} * bitmap.stride),
                                bitmap.stride,
                                bitmap.data.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * bitmap.stride));
                continue;
            }
        }
        for (std::uint32_t x = 0; x < width; ++x)
            if (mq_decode(decoder, contexts[generic_context(bitmap, x, y, templ, at)]))
                bitmap.set_pixel(x, y, 1);
    }
    return bitmap;
}

}  // namespace jbig2
}  // namespace quarnel
