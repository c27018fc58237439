#include "TileCacheBlob.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <memory>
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
// it pays; their decoding keeps its speed. Rows are filtered this many at a time.
constexpr quint32 kFilterNone = 0;
constexpr quint32 kFilterUp = 1;
constexpr int kChunkRows = 64;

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

// Rows y0 .. y0 + n - 1 of image into out, each minus the row above (row 0 as it is).
void upFiltered(const QImage& image, int y0, int n, uchar* out)
{
    const qsizetype bpl = image.bytesPerLine();
    for (int r = 0; r < n; ++r) {
        const int y = y0 + r;
        uchar* d = out + r * bpl;
        const uchar* cur = image.constScanLine(y);
        if (y == 0) {
            std::memcpy(d, cur, size_t(bpl));
            continue;
        }
        const uchar* prev = image.constScanLine(y - 1);
        for (qsizetype i = 0; i < bpl; ++i)
            d[i] = uchar(cur[i] - prev[i]);
    }
}

// Compresses three bands of rows (at a quarter, half and three quarters of the height)
// both ways: the filter is used when it saves a fifth or more.
bool upFilterPays(const QImage& image)
{
    const qsizetype bpl = image.bytesPerLine();
    const int n = std::min(kChunkRows, image.height());
    QByteArray raw, filtered(bpl * n, Qt::Uninitialized);
    QByteArray band;
    for (const int quarter : {1, 2, 3}) {
        const int y0 = std::min(image.height() * quarter / 4, image.height() - n);
        raw.append(reinterpret_cast<const char*>(image.constScanLine(y0)), bpl * n);
        upFiltered(image, y0, n, reinterpret_cast<uchar*>(filtered.data()));
        band.append(filtered);
    }
    QByteArray out(qsizetype(ZSTD_compressBound(size_t(raw.size()))), Qt::Uninitialized);
    const size_t rawSize = ZSTD_compress(out.data(), size_t(out.size()), raw.constData(), size_t(raw.size()), kLevel);
    const size_t filteredSize =
        ZSTD_compress(out.data(), size_t(out.size()), band.constData(), size_t(band.size()), kLevel);
    return !ZSTD_isError(rawSize) && !ZSTD_isError(filteredSize) && filteredSize * 5 <= rawSize * 4;
}

}  // namespace

QByteArray encode(const QImage& source)
{
    if (source.isNull() || source.width() > kMaxSide || source.height() > kMaxSide)
        return {};
    const QImage image = storedFormat(source.format()) ? source : source.convertToFormat(QImage::Format_ARGB32);
    const qsizetype rawSize = qsizetype(image.bytesPerLine()) * image.height();
    if (image.bytesPerLine() != image.width() * 4)
        return {};

    std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
    if (!cctx || ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kLevel))
        || ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1))
        || ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(cctx.get(), static_cast<unsigned long long>(rawSize))))
        return {};
    QByteArray out(kHeaderSize + qsizetype(ZSTD_compressBound(size_t(rawSize))), Qt::Uninitialized);
    char* p = out.data();
    std::memcpy(p, kMagic, 4);
    qToLittleEndian<quint32>(quint32(image.width()), p + 4);
    qToLittleEndian<quint32>(quint32(image.height()), p + 8);
    qToLittleEndian<quint32>(quint32(image.bytesPerLine()), p + 12);
    qToLittleEndian<quint32>(quint32(image.format()), p + 16);
    const bool filter = upFilterPays(image);
    qToLittleEndian<quint32>(filter ? kFilterUp : kFilterNone, p + 20);

    const qsizetype bpl = image.bytesPerLine();
    QByteArray rows(filter ? bpl * kChunkRows : 0, Qt::Uninitialized);
    ZSTD_outBuffer output{p + kHeaderSize, size_t(out.size() - kHeaderSize), 0};
    // Unfiltered, the whole image is one chunk.
    const int chunkRows = filter ? kChunkRows : image.height();
    for (int y0 = 0; y0 < image.height(); y0 += chunkRows) {
        const int n = std::min(chunkRows, image.height() - y0);
        const char* chunk = reinterpret_cast<const char*>(image.constScanLine(y0));
        if (filter) {
            upFiltered(image, y0, n, reinterpret_cast<uchar*>(rows.data()));
            chunk = rows.constData();
        }
        ZSTD_inBuffer input{chunk, size_t(n) * size_t(bpl), 0};
        const bool last = y0 + n >= image.height();
        size_t left = 0;
        do {
            left = ZSTD_compressStream2(cctx.get(), &output, &input, last ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left))
                return {};
        } while (input.pos < input.size || (last && left != 0));
    }
    out.truncate(kHeaderSize + qsizetype(output.pos));
    return out;
}

QImage decode(const QByteArray& blob)
{
    if (blob.size() <= kHeaderSize || std::memcmp(blob.constData(), kMagic, 4) != 0)
        return {};
    const char* p = blob.constData();
    const quint32 width = qFromLittleEndian<quint32>(p + 4);
    const quint32 height = qFromLittleEndian<quint32>(p + 8);
    const quint32 stride = qFromLittleEndian<quint32>(p + 12);
    const quint32 format = qFromLittleEndian<quint32>(p + 16);
    const quint32 filter = qFromLittleEndian<quint32>(p + 20);
    if (width == 0 || height == 0 || width > quint32(kMaxSide) || height > quint32(kMaxSide)
        || stride != width * 4 || format >= quint32(QImage::NImageFormats)
        || !storedFormat(QImage::Format(format)) || (filter != kFilterNone && filter != kFilterUp))
        return {};
    const size_t rawSize = size_t(stride) * height;
    const char* frame = p + kHeaderSize;
    const size_t frameSize = size_t(blob.size() - kHeaderSize);
    // The frame must say how much it holds, and hold exactly one image.
    if (ZSTD_getFrameContentSize(frame, frameSize) != rawSize || ZSTD_findFrameCompressedSize(frame, frameSize) != frameSize)
        return {};

    QImage image(static_cast<int>(width), static_cast<int>(height), static_cast<QImage::Format>(format));
    if (image.isNull() || image.bytesPerLine() != qsizetype(stride))
        return {};
    std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
    if (!dctx)
        return {};
    const size_t got = ZSTD_decompressDCtx(dctx.get(), image.bits(), rawSize, frame, frameSize);
    if (ZSTD_isError(got) || got != rawSize)
        return {};
    if (filter == kFilterUp) {
        // In place, top down: the row above is whole again by the time it is added.
        uchar* bits = image.bits();
        for (quint32 y = 1; y < height; ++y) {
            uchar* cur = bits + size_t(y) * stride;
            const uchar* prev = cur - stride;
            for (quint32 i = 0; i < stride; ++i)
                cur[i] = uchar(cur[i] + prev[i]);
        }
    }
    return image;
}

}  // namespace tilecacheblob
