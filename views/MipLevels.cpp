#include "MipLevels.h"

#include <cstring>

#include <algorithm>
#include <vector>

namespace miplevels {

QSize next(QSize size)
{
    return {std::max(1, size.width() / 2), std::max(1, size.height() / 2)};
}

int count(QSize size)
{
    int levels = 1;
    for (int side = std::max(size.width(), size.height()); side > 1; side /= 2)
        ++levels;
    return levels;
}

Tap tap(int x, int src, int dst)
{
    if (src <= 1)
        return {0, 0, 0};
    // The centre of pixel x lies at (x + 0.5) * src / dst - 0.5 texels above, in 256ths: an
    // even side gives 2x + 0.5; an odd side (src = 2 dst + 1) adds (2x + 1) / (2 dst).
    const int extra = src - 2 * dst;   // 0 or 1
    const int at = 512 * x + 128 + extra * ((256 * (2 * x + 1) + dst) / (2 * dst));
    const int first = at >> 8;
    return {first, std::min(first + 1, src - 1), at & 255};
}

QRect affectedBelow(const QRect& rect, QSize next)
{
    const auto first = [](int v) { return std::max(0, v / 2 - 1); };
    const auto last = [](int v, int size) { return std::min(v / 2, size - 1); };
    return QRect(QPoint(first(rect.left()), first(rect.top())),
                 QPoint(last(rect.right(), next.width()), last(rect.bottom(), next.height())));
}

void downsample(const uint8_t* src, qsizetype srcStride, QSize srcSize, uint8_t* dst, qsizetype dstStride,
                const QRect& rect)
{
    const QSize dstSize = next(srcSize);
    if (srcSize.width() == 2 * dstSize.width() && srcSize.height() == 2 * dstSize.height()) {
        // Even sides: every weight is 128, and the bilinear sample is the rounded mean of
        // the four texels, ((a + b) * 128 * 128 + (c + d) * 128 * 128 + 32768) >> 16, that is
        // (a + b + c + d + 2) >> 2 per byte: worked out for the four bytes of a pixel at
        // once, in two 16-bit lanes each for the even and the odd bytes.
        constexpr uint32_t kLanes = 0x00FF00FFu;
        constexpr uint32_t kHalf = 0x00020002u;
        const auto word = [](const uint8_t* at) {
            uint32_t value;
            std::memcpy(&value, at, 4);
            return value;
        };
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const uint8_t* top = src + qsizetype(2 * y) * srcStride + qsizetype(rect.left()) * 8;
            const uint8_t* bottom = top + srcStride;
            uint8_t* out = dst + qsizetype(y) * dstStride + qsizetype(rect.left()) * 4;
            for (int x = 0; x < rect.width(); ++x, top += 8, bottom += 8, out += 4) {
                const uint32_t a = word(top), b = word(top + 4), c = word(bottom), d = word(bottom + 4);
                const uint32_t even = (a & kLanes) + (b & kLanes) + (c & kLanes) + (d & kLanes) + kHalf;
                const uint32_t odd =
                    ((a >> 8) & kLanes) + ((b >> 8) & kLanes) + ((c >> 8) & kLanes) + ((d >> 8) & kLanes) + kHalf;
                const uint32_t mean = ((even >> 2) & kLanes) | (((odd >> 2) & kLanes) << 8);
                std::memcpy(out, &mean, 4);
            }
        }
        return;
    }
    std::vector<Tap> columns(size_t(std::max(0, rect.width())));
    for (int x = rect.left(); x <= rect.right(); ++x)
        columns[size_t(x - rect.left())] = tap(x, srcSize.width(), dstSize.width());
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const Tap row = tap(y, srcSize.height(), dstSize.height());
        const uint8_t* top = src + qsizetype(row.first) * srcStride;
        const uint8_t* bottom = src + qsizetype(row.second) * srcStride;
        const int fy = row.weight, gy = 256 - fy;
        uint8_t* out = dst + qsizetype(y) * dstStride + qsizetype(rect.left()) * 4;
        for (const Tap& column : columns) {
            const int fx = column.weight, gx = 256 - fx;
            const int a = column.first * 4, b = column.second * 4;
            for (int c = 0; c < 4; ++c) {
                const int upper = top[a + c] * gx + top[b + c] * fx;
                const int lower = bottom[a + c] * gx + bottom[b + c] * fx;
                *out++ = uint8_t((upper * gy + lower * fy + 32768) >> 16);
            }
        }
    }
}

}  // namespace miplevels
