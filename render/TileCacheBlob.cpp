#include "TileCacheBlob.h"

#include <QtEndian>

#include <cstring>
#include <memory>
#include <zstd.h>

namespace tilecacheblob {
namespace {

constexpr char kMagic[4] = {'V', 'C', 'Z', '1'};
// Level 1: measured on rendered pages, higher levels cost encode time for a few percent
// of size, and negative levels gave larger blobs without decoding faster.
constexpr int kLevel = 1;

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
        || ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1)))
        return {};
    QByteArray out(kHeaderSize + qsizetype(ZSTD_compressBound(size_t(rawSize))), Qt::Uninitialized);
    char* p = out.data();
    std::memcpy(p, kMagic, 4);
    qToLittleEndian<quint32>(quint32(image.width()), p + 4);
    qToLittleEndian<quint32>(quint32(image.height()), p + 8);
    qToLittleEndian<quint32>(quint32(image.bytesPerLine()), p + 12);
    qToLittleEndian<quint32>(quint32(image.format()), p + 16);
    qToLittleEndian<quint32>(0, p + 20);
    const size_t written = ZSTD_compress2(cctx.get(), p + kHeaderSize, size_t(out.size() - kHeaderSize),
                                          image.constBits(), size_t(rawSize));
    if (ZSTD_isError(written))
        return {};
    out.truncate(kHeaderSize + qsizetype(written));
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
    if (width == 0 || height == 0 || width > quint32(kMaxSide) || height > quint32(kMaxSide)
        || stride != width * 4 || format >= quint32(QImage::NImageFormats)
        || !storedFormat(QImage::Format(format)))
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
    return image;
}

}  // namespace tilecacheblob
