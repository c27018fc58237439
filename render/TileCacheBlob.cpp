#include "TileCacheBlob.h"

#include "LingeringPools.h"

#include <QThreadPool>
#include <QtConcurrent>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <numeric>
#include <zstd.h>

namespace tilecacheblob {
namespace {

constexpr char kMagic[4] = {'V', 'C', 'Z', '1'};
// Level 1: measured on rendered pages, higher levels cost encode time for a few percent
// of size, and negative levels gave larger blobs without decoding faster.
constexpr int kLevel = 1;
// Rows may be stored as differences to the row above (PNG's "Up" filter): gradients and
// photographs then take half the room or less, for one vectorised pass each way. Pages of
// text and drawings gain nothing from it, so it is used only where a sample of rows shows
// it pays; their decoding keeps its speed.
constexpr quint32 kFilterNone = 0;
constexpr quint32 kFilterUp = 1;
// 256 rows of a full-quality page are about 3 MB: sixteen bands, enough to keep four
// decoding threads busy to the end, and frames long enough to compress as well as one.
constexpr int kBandRows = 256;
constexpr int kSampleRows = 64;
constexpr int kDecodeThreads = 4;

bool storedFormat(QImage::Format f)
{
    switch (f) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return true;
    default:
        return false;
    }
}

struct CCtxFree { void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); } };
struct DCtxFree { void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); } };

// Rows y0 .. y0 + n - 1 of image into out, each minus the row above; row y0 as it is, so
// that a band needs nothing before it.
void upFiltered(const QImage& image, int y0, int n, uchar* out)
{
    const qsizetype bpl = image.bytesPerLine();
    std::memcpy(out, image.constScanLine(y0), size_t(bpl));
    for (int r = 1; r < n; ++r) {
        uchar* d = out + r * bpl;
        const uchar* cur = image.constScanLine(y0 + r);
        const uchar* prev = image.constScanLine(y0 + r - 1);
        for (qsizetype i = 0; i < bpl; ++i)
            d[i] = uchar(cur[i] - prev[i]);
    }
}

// Compresses three bands of rows (at a quarter, half and three quarters of the height)
// both ways: the filter is used when it saves a fifth or more.
bool upFilterPays(const QImage& image)
{
    const qsizetype bpl = image.bytesPerLine();
    const int n = std::min(kSampleRows, image.height());
    QByteArray raw, filtered(bpl * n, Qt::Uninitialized), bands;
    for (const int quarter : {1, 2, 3}) {
        const int y0 = std::min(image.height() * quarter / 4, image.height() - n);
        raw.append(reinterpret_cast<const char*>(image.constScanLine(y0)), bpl * n);
        upFiltered(image, y0, n, reinterpret_cast<uchar*>(filtered.data()));
        bands.append(filtered);
    }
    QByteArray out(qsizetype(ZSTD_compressBound(size_t(raw.size()))), Qt::Uninitialized);
    const size_t rawSize = ZSTD_compress(out.data(), size_t(out.size()), raw.constData(), size_t(raw.size()), kLevel);
    const size_t filteredSize =
        ZSTD_compress(out.data(), size_t(out.size()), bands.constData(), size_t(bands.size()), kLevel);
    return !ZSTD_isError(rawSize) && !ZSTD_isError(filteredSize) && filteredSize * 5 <= rawSize * 4;
}

struct Layout {
    quint32 width = 0, height = 0, stride = 0, format = 0, filter = 0, bandRows = 0, bands = 0;
    qsizetype tableEnd = 0;   // offset of the first frame
    QList<qsizetype> frameOffsets, frameSizes;
    qsizetype length = 0;     // of the whole blob
};

// Reads and checks the header and the band table; false when they do not describe a
// blob of at most available bytes.
bool readLayout(const char* p, qsizetype available, Layout* out)
{
    if (available < kHeaderSize || std::memcmp(p, kMagic, 4) != 0)
        return false;
    Layout l;
    l.width = qFromLittleEndian<quint32>(p + 4);
    l.height = qFromLittleEndian<quint32>(p + 8);
    l.stride = qFromLittleEndian<quint32>(p + 12);
    l.format = qFromLittleEndian<quint32>(p + 16);
    l.filter = qFromLittleEndian<quint32>(p + 20);
    l.bandRows = qFromLittleEndian<quint32>(p + 24);
    l.bands = qFromLittleEndian<quint32>(p + 28);
    if (l.width == 0 || l.height == 0 || l.width > quint32(kMaxSide) || l.height > quint32(kMaxSide)
        || l.stride != l.width * 4 || l.format >= quint32(QImage::NImageFormats)
        || !storedFormat(QImage::Format(l.format)) || (l.filter != kFilterNone && l.filter != kFilterUp)
        || l.bandRows == 0 || l.bandRows > quint32(kMaxSide) || l.bands != (l.height + l.bandRows - 1) / l.bandRows)
        return false;
    l.tableEnd = kHeaderSize + 4 * qsizetype(l.bands);
    if (available < l.tableEnd)
        return false;
    qsizetype at = l.tableEnd;
    for (quint32 b = 0; b < l.bands; ++b) {
        const quint32 size = qFromLittleEndian<quint32>(p + kHeaderSize + 4 * qsizetype(b));
        if (size == 0 || qsizetype(size) > available - at)
            return false;
        l.frameOffsets.append(at);
        l.frameSizes.append(size);
        at += size;
    }
    l.length = at;
    *out = std::move(l);
    return true;
}

QThreadPool& decodePool()
{
    // Lives as long as the process: decodes may run at exit.
    static QThreadPool* pool =
        LingeringPools::make(std::max(1, std::min(kDecodeThreads, QThread::idealThreadCount())));
    return *pool;
}

}  // namespace

QByteArray encode(const QImage& source)
{
    if (source.isNull() || source.width() > kMaxSide || source.height() > kMaxSide)
        return {};
    const QImage image = storedFormat(source.format()) ? source : source.convertToFormat(QImage::Format_ARGB32);
    const qsizetype bpl = image.bytesPerLine();
    if (bpl != qsizetype(image.width()) * 4)
        return {};

    std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
    if (!cctx || ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kLevel))
        || ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1)))
        return {};
    const bool filter = upFilterPays(image);
    const int height = image.height();
    const int bands = (height + kBandRows - 1) / kBandRows;

    QByteArray out(kHeaderSize + 4 * qsizetype(bands), '\0');
    char* p = out.data();
    std::memcpy(p, kMagic, 4);
    qToLittleEndian<quint32>(quint32(image.width()), p + 4);
    qToLittleEndian<quint32>(quint32(height), p + 8);
    qToLittleEndian<quint32>(quint32(bpl), p + 12);
    qToLittleEndian<quint32>(quint32(image.format()), p + 16);
    qToLittleEndian<quint32>(filter ? kFilterUp : kFilterNone, p + 20);
    qToLittleEndian<quint32>(quint32(kBandRows), p + 24);
    qToLittleEndian<quint32>(quint32(bands), p + 28);

    QByteArray rows(filter ? bpl * kBandRows : 0, Qt::Uninitialized);
    QByteArray frame;
    for (int b = 0; b < bands; ++b) {
        const int y0 = b * kBandRows;
        const int n = std::min(kBandRows, height - y0);
        const char* band = reinterpret_cast<const char*>(image.constScanLine(y0));
        if (filter) {
            upFiltered(image, y0, n, reinterpret_cast<uchar*>(rows.data()));
            band = rows.constData();
        }
        const size_t bandSize = size_t(n) * size_t(bpl);
        frame.resize(qsizetype(ZSTD_compressBound(bandSize)));
        const size_t written = ZSTD_compress2(cctx.get(), frame.data(), size_t(frame.size()), band, bandSize);
        if (ZSTD_isError(written) || written > 0xffffffffu)
            return {};
        qToLittleEndian<quint32>(quint32(written), out.data() + kHeaderSize + 4 * qsizetype(b));
        out.append(frame.constData(), qsizetype(written));
    }
    return out;
}

qsizetype blobLength(const char* data, qsizetype available)
{
    Layout l;
    return readLayout(data, available, &l) ? l.length : -1;
}

QImage decode(const QByteArray& blob)
{
    Layout l;
    if (!readLayout(blob.constData(), blob.size(), &l) || l.length != blob.size())
        return {};
    QImage image(static_cast<int>(l.width), static_cast<int>(l.height), static_cast<QImage::Format>(l.format));
    if (image.isNull() || image.bytesPerLine() != qsizetype(l.stride))
        return {};
    uchar* bits = image.bits();

    // Pool threads of the decode pool and the calling thread: each band into its own rows.
    std::atomic<bool> ok{true};
    QList<int> bands(static_cast<int>(l.bands));
    std::iota(bands.begin(), bands.end(), 0);
    QtConcurrent::blockingMap(&decodePool(), bands, [&](int b) {
        const quint32 y0 = quint32(b) * l.bandRows;
        const quint32 n = std::min(l.bandRows, l.height - y0);
        const size_t bandSize = size_t(n) * l.stride;
        const char* frame = blob.constData() + l.frameOffsets.at(b);
        const size_t frameSize = size_t(l.frameSizes.at(b));
        // The frame must say how much it holds, and hold exactly the band.
        if (ZSTD_getFrameContentSize(frame, frameSize) != bandSize
            || ZSTD_findFrameCompressedSize(frame, frameSize) != frameSize) {
            ok = false;
            return;
        }
        std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
        uchar* out = bits + size_t(y0) * l.stride;
        const size_t got = dctx ? ZSTD_decompressDCtx(dctx.get(), out, bandSize, frame, frameSize) : 0;
        if (!dctx || ZSTD_isError(got) || got != bandSize) {
            ok = false;
            return;
        }
        if (l.filter == kFilterUp) {
            // In place, top down: the row above is whole again by the time it is added.
            for (quint32 r = 1; r < n; ++r) {
                uchar* cur = out + size_t(r) * l.stride;
                const uchar* prev = cur - l.stride;
                for (quint32 i = 0; i < l.stride; ++i)
                    cur[i] = uchar(cur[i] + prev[i]);
            }
        }
    });
    return ok ? image : QImage();
}

}  // namespace tilecacheblob
