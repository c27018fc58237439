#include "MipLevels.h"

#include <QImage>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <cstring>

#include <algorithm>
#include <vector>

#include "LingeringPools.h"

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
    // Any odd side (the usual page: 4000 pixels high, an odd number wide): the four bytes
    // of a pixel in 16-bit lanes of one word, so that each horizontal blend is two
    // multiplications for the whole pixel (255 * 256 fits a lane), and the vertical blend of
    // the two in 32-bit lanes, two channels a word. Exact: nothing is rounded before the end.
    constexpr uint64_t kLanes16 = 0x0000FFFF0000FFFFull;
    constexpr uint64_t kRound = 0x0000800000008000ull;
    const auto spread = [](const uint8_t* at) {
        uint32_t value;
        std::memcpy(&value, at, 4);
        uint64_t v = value;
        v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
        return (v | (v << 8)) & 0x00FF00FF00FF00FFull;
    };
    std::vector<Tap> columns(size_t(std::max(0, rect.width())));
    for (int x = rect.left(); x <= rect.right(); ++x)
        columns[size_t(x - rect.left())] = tap(x, srcSize.width(), dstSize.width());
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const Tap row = tap(y, srcSize.height(), dstSize.height());
        const uint8_t* top = src + qsizetype(row.first) * srcStride;
        const uint8_t* bottom = src + qsizetype(row.second) * srcStride;
        const uint64_t fy = uint64_t(row.weight), gy = 256 - fy;
        uint8_t* out = dst + qsizetype(y) * dstStride + qsizetype(rect.left()) * 4;
        for (const Tap& column : columns) {
            const uint64_t fx = uint64_t(column.weight), gx = 256 - fx;
            const int a = column.first * 4, b = column.second * 4;
            const uint64_t upper = spread(top + a) * gx + spread(top + b) * fx;
            const uint64_t lower = spread(bottom + a) * gx + spread(bottom + b) * fx;
            // Channels 0 and 2, then 1 and 3, each in a 32-bit lane.
            const uint64_t even = ((upper & kLanes16) * gy + (lower & kLanes16) * fy + kRound) >> 16;
            const uint64_t odd = (((upper >> 16) & kLanes16) * gy + ((lower >> 16) & kLanes16) * fy + kRound) >> 16;
            const uint32_t pixel = uint32_t(even & 0xFF) | uint32_t(odd & 0xFF) << 8
                                   | uint32_t((even >> 32) & 0xFF) << 16 | uint32_t((odd >> 32) & 0xFF) << 24;
            std::memcpy(out, &pixel, 4);
            out += 4;
        }
    }
}

namespace {

// Threads of their own for the levels of a new page: the global pool is busy rendering
// the pages around it just when a page is flipped to. They hold no memory of their own and
// end after a few seconds without work.
QThreadPool* levelPool()
{
    static QThreadPool* pool = [] {
        QThreadPool* made = LingeringPools::make(std::clamp(QThread::idealThreadCount() - 1, 1, 7));
        made->setExpiryTimeout(5000);
        return made;
    }();
    return pool;
}

// Runs work(firstRow, endRow) over bands of rows: on the calling thread and on the level
// threads that are idle now (never waiting for one that is busy).
template <typename Work>
void inBands(int rows, const Work& work)
{
    constexpr int kMinBandRows = 64;
    QThreadPool* pool = levelPool();
    const int bands = std::clamp(rows / kMinBandRows, 1, pool->maxThreadCount() + 1);
    QSemaphore done;
    int started = 0;
    for (int band = 1; band < bands; ++band) {
        const int from = int(qint64(rows) * band / bands);
        const int to = int(qint64(rows) * (band + 1) / bands);
        if (pool->tryStart([&work, &done, from, to] {
                work(from, to);
                done.release();
            }))
            ++started;
        else
            work(from, to);
    }
    work(0, int(qint64(rows) / bands));
    done.acquire(started);
}

}  // namespace

bool makeChain(const QImage& image, std::vector<QImage>& levels)
{
    if (image.isNull() || image.depth() != 32)
        return false;
    const int count = miplevels::count(image.size());
    std::vector<QImage> made;
    made.reserve(size_t(std::max(0, count - 1)));
    QSize size = image.size();
    for (int level = 1; level < count; ++level) {
        size = next(size);
        const size_t i = size_t(level - 1);
        if (i < levels.size() && levels[i].size() == size && levels[i].isDetached()
            && levels[i].format() == QImage::Format_ARGB32)
            made.push_back(std::move(levels[i]));
        else
            made.emplace_back(size, QImage::Format_ARGB32);
        if (made.back().isNull()) {
            // What was taken for reuse goes back.
            for (size_t k = 0; k < made.size() && k < levels.size(); ++k)
                if (levels[k].isNull())
                    levels[k] = std::move(made[k]);
            return false;
        }
    }
    const QImage* above = &image;
    for (QImage& below : made) {
        const uint8_t* src = above->constBits();
        const qsizetype srcStride = above->bytesPerLine();
        const QSize srcSize = above->size();
        uint8_t* bits = below.bits();
        const qsizetype stride = below.bytesPerLine();
        const int width = below.width();
        inBands(below.height(), [&](int from, int to) {
            downsample(src, srcStride, srcSize, bits, stride, QRect(0, from, width, to - from));
        });
        above = &below;
    }
    levels = std::move(made);
    return true;
}

}  // namespace miplevels
