// The disk cache's image encoding and its reads off the GUI thread: blobs that round-trip
// or read as empty, files of the earlier encoding made anew, and disk hits that arrive
// through the renderer's signals after the lookup returned, or not at all when stale.
#include <QBuffer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

#include "LogCapture.h"
#include "MipLevels.h"
#include "PageLevelStore.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfRenderer.h"
#include "PdfiumLibrary.h"
#include "QtPrinters.h"
#include "TempDirScope.h"
#include "TestFiles.h"
#include "TileCacheBlob.h"
#include "TileCacheFile.h"

namespace {

constexpr int kWaitMs = 30000;

qint64 entryOffset(int page, int slot)
{
    return TileCacheFile::kHeaderSize + TileCacheFile::kEntrySize * (TileCacheFile::kSlotsPerPage * page + slot);
}

// A page-like image: white with a few coloured bars, so that compression has work to do.
QImage pageLike(int w, int h, QImage::Format format)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::white);
    for (int y = 0; y < h; y += 7)
        for (int x = (y * 13) % w; x < w && x < (y * 13) % w + w / 3; ++x)
            image.setPixel(x, y, qRgba((x * 5) & 0xff, (y * 3) & 0xff, 0x40, 0x80 + (x & 0x7f)));
    return image.convertToFormat(format);
}

// A photograph-like image: smooth gradients with noise in one channel.
QImage gradient(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    quint32 state = 12345;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = qRgb((x * 3) & 0xff, (y * 5) & 0xff, int(state >> 24));
        }
    }
    return image;
}

quint32 filterOf(const QByteArray& blob)
{
    return qFromLittleEndian<quint32>(blob.constData() + 20);
}

TEST(CacheBlob, RoundTripsEveryFormatItStoresAndConvertsOthers)
{
    const QList<QImage::Format> kept{QImage::Format_ARGB32, QImage::Format_RGB32,
                                     QImage::Format_ARGB32_Premultiplied, QImage::Format_RGBA8888};
    for (const QImage::Format format : kept) {
        const QImage image = pageLike(123, 77, format);
        const QByteArray blob = tilecacheblob::encode(image);
        ASSERT_GT(blob.size(), tilecacheblob::kHeaderSize) << format;
        const QImage back = tilecacheblob::decode(blob);
        EXPECT_EQ(back.format(), format);
        EXPECT_EQ(back, image) << format;
    }
    // Formats of another depth (a thumbnail PDFium handed over as BGR, say) come back as ARGB32.
    const QImage gray = pageLike(40, 30, QImage::Format_Grayscale8);
    EXPECT_EQ(tilecacheblob::decode(tilecacheblob::encode(gray)), gray.convertToFormat(QImage::Format_ARGB32));
    // Rows stored as differences where that pays, as they are where it does not.
    const QImage photo = gradient(300, 200);
    const QByteArray photoBlob = tilecacheblob::encode(photo);
    EXPECT_EQ(filterOf(photoBlob), 1u);
    EXPECT_EQ(tilecacheblob::decode(photoBlob), photo);
    EXPECT_EQ(filterOf(tilecacheblob::encode(pageLike(300, 200, QImage::Format_ARGB32))), 0u);
    const QImage tall = gradient(40, 1000);   // bands of which the last is short
    const QByteArray tallBlob = tilecacheblob::encode(tall);
    EXPECT_EQ(tilecacheblob::decode(tallBlob), tall);
    EXPECT_EQ(tilecacheblob::blobLength(tallBlob.constData(), tallBlob.size()), tallBlob.size());
    EXPECT_EQ(tilecacheblob::blobLength(tallBlob.constData(), tallBlob.size() - 1), -1);
    const QImage oneRow = gradient(50, 1);
    EXPECT_EQ(tilecacheblob::decode(tilecacheblob::encode(oneRow)), oneRow);
    EXPECT_TRUE(tilecacheblob::encode(QImage()).isEmpty());
    EXPECT_TRUE(tilecacheblob::encode(QImage(tilecacheblob::kMaxSide + 1, 1, QImage::Format_ARGB32)).isEmpty());
}

TEST(CacheBlob, DamagedBlobsDecodeAsNull)
{
    const QImage image = gradient(200, 300);   // two bands
    const QByteArray good = tilecacheblob::encode(image);
    ASSERT_EQ(filterOf(good), 1u);
    ASSERT_FALSE(tilecacheblob::decode(good).isNull());
    auto withU32 = [&good](int at, quint32 value) {
        QByteArray b = good;
        qToLittleEndian<quint32>(value, b.data() + at);
        return b;
    };
    auto flipped = [&good](qsizetype at) {
        QByteArray b = good;
        b[at] = char(b[at] ^ 0x5a);
        return b;
    };
    const QList<QPair<const char*, QByteArray>> cases{
        {"empty", {}},
        {"header only", good.left(tilecacheblob::kHeaderSize)},
        {"cut short", good.left(good.size() - 9)},
        {"trailing bytes", good + QByteArray(16, '\0')},
        {"another magic", withU32(0, 0x31474e50)},
        {"wider than stored", withU32(4, 201)},
        {"taller than stored", withU32(8, 301)},
        {"shorter than stored", withU32(8, 299)},
        {"huge", withU32(4, 1u << 30)},
        {"zero height", withU32(8, 0)},
        {"stride not width x 4", withU32(12, 804)},
        {"unknown format", withU32(16, 9999)},
        {"a format of another depth", withU32(16, QImage::Format_RGB16)},
        {"unknown row filter", withU32(20, 2)},
        {"no rows per band", withU32(24, 0)},
        {"a band count other than the rows need", withU32(28, 3)},
        {"a band longer than the blob", withU32(tilecacheblob::kHeaderSize, 1u << 30)},
        {"damaged pixels", flipped(good.size() - 20)},
        {"damaged first band", flipped(tilecacheblob::kHeaderSize + 8 + 40)},
        {"damaged checksum", flipped(good.size() - 1)},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_TRUE(tilecacheblob::decode(bytes).isNull()) << name;
}

// Files of earlier versions are deleted and made anew with an empty index, and their
// blobs are never decoded: version 4 held PNG blobs, version 5 page images drawn without
// the pages' form widgets.
TEST(CacheBlob, AFileOfAnEarlierVersionIsMadeAnew)
{
    for (const char* magic : {"VELCACH4", "VELCACH5"}) {
        SCOPED_TRACE(magic);
        TempDirScope tmp;
        const QString source = tmp.filePath("report.pdf");
        testfiles::write(source, "%PDF-1.7 not really");
        const quint64 fingerprint = TileCacheFile::fingerprint(source);
        const qint64 size = QFileInfo(source).size();

        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            pageLike(20, 20, QImage::Format_ARGB32).save(&buffer, "PNG", 1);
        }
        QByteArray old(TileCacheFile::kHeaderSize + 2 * 4 * TileCacheFile::kEntrySize, '\0');
        std::memcpy(old.data(), magic, 8);
        qToLittleEndian<quint64>(fingerprint, old.data() + 8);
        qToLittleEndian<qint64>(size, old.data() + 16);
        qToLittleEndian<qint32>(2, old.data() + 24);
        old[28] = 4;
        qToLittleEndian<qint64>(old.size(), old.data() + entryOffset(0, 1));
        qToLittleEndian<qint32>(qint32(png.size()), old.data() + entryOffset(0, 1) + 8);
        old[entryOffset(0, 1) + 12] = 1;
        old += png;
        const QString path = TileCacheFile::cacheFilePath(source, fingerprint);
        testfiles::write(path, old);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        TileCacheFile cache;
        ASSERT_TRUE(cache.open(source, fingerprint, size, 2));
        EXPECT_FALSE(cache.has(0, 1));
        EXPECT_TRUE(cache.load(0, 1).isNull());
        const QByteArray now = testfiles::read(path);
        EXPECT_EQ(now.left(8), QByteArray("VELCACH6"));
        EXPECT_EQ(now.size(), TileCacheFile::kHeaderSize + 2 * 4 * TileCacheFile::kEntrySize);
    }
}

struct DiskRead : ::testing::Test {
    TempDirScope tmp;
    QString path = tmp.filePath("doc.pdf");
    PdfDocument document;
    QImage rendered;   // page 1 as rendered and stored by the first run

    void SetUp() override
    {
        testfiles::write(path, PdfBuilder::textDocument(4));
        ASSERT_TRUE(document.open(path));
        PdfRenderer first;
        first.setDocument(&document);
        first.setTileCache(openCache());
        QSignalSpy ready(&first, &PdfRenderer::pageReady);
        first.setCurrentPage(1);
        first.requestPage(1, 1.0);
        ASSERT_TRUE(ready.wait(kWaitMs));
        rendered = ready.at(0).at(1).value<QImage>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !first.diskWritePending(1); }, kWaitMs));
        first.cancelPending();
    }
    std::shared_ptr<TileCacheFile> openCache()
    {
        auto cache = std::make_shared<TileCacheFile>();
        EXPECT_TRUE(cache->open(path, TileCacheFile::fingerprint(path), QFileInfo(path).size(),
                                document.pageCount()));
        return cache;
    }
    // A renderer of a later run: empty memory cache, the same disk cache.
    std::unique_ptr<PdfRenderer> laterRun()
    {
        auto renderer = std::make_unique<PdfRenderer>();
        renderer->setDocument(&document);
        renderer->setTileCache(openCache());
        renderer->setCurrentPage(1);
        return renderer;
    }
    static void settle(PdfRenderer& renderer)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !renderer.diskReadPending(); }, kWaitMs));
        QCoreApplication::processEvents();   // deliver what the reads posted
    }
};

TEST_F(DiskRead, AHitArrivesThroughTheSignalsAfterTheLookupReturned)
{
    auto renderer = laterRun();
    QSignalSpy ready(renderer.get(), &PdfRenderer::pageReady);
    QSignalSpy continuous(renderer.get(), &PdfRenderer::continuousPageReady);
    {
        PdfiumLocker freeze;   // nothing renders: every image comes from the disk
        ASSERT_TRUE(renderer->requestFromCache(1));
        EXPECT_EQ(ready.size(), 0) << "no read or decode on the GUI thread";
        ASSERT_TRUE(ready.wait(kWaitMs));
        EXPECT_EQ(ready.at(0).at(0).toInt(), 1);
        EXPECT_EQ(ready.at(0).at(1).value<QImage>(), rendered);
    }
    // Now in memory: answered inside the call.
    ASSERT_TRUE(renderer->requestFromCacheForContinuous(1, 1.0));
    EXPECT_EQ(continuous.size(), 1);

    auto other = laterRun();
    QSignalSpy otherContinuous(other.get(), &PdfRenderer::continuousPageReady);
    PdfiumLocker freeze;
    ASSERT_TRUE(other->requestFromCacheForContinuous(1, 1.0));
    ASSERT_TRUE(other->requestFromCacheForContinuous(1, 1.0));   // the read under way serves both
    EXPECT_EQ(otherContinuous.size(), 0);
    ASSERT_TRUE(otherContinuous.wait(kWaitMs));
    settle(*other);
    ASSERT_EQ(otherContinuous.size(), 1);
    EXPECT_EQ(otherContinuous.at(0).at(1).value<QImage>(), rendered);
    EXPECT_DOUBLE_EQ(otherContinuous.at(0).at(2).toDouble(), 4000.0 / 792.0);
    EXPECT_FALSE(other->requestFromCache(2)) << "a page the disk does not list is a miss";
}

TEST_F(DiskRead, APageViewReadComesWithTheLevelsOfItsImageAndAContinuousReadWithout)
{
    PageLevelStore::clear();
    auto renderer = laterRun();
    QSignalSpy ready(renderer.get(), &PdfRenderer::pageReady);
    ASSERT_TRUE(renderer->requestFromCache(1));
    ASSERT_TRUE(ready.wait(kWaitMs));
    const QImage image = ready.at(0).at(1).value<QImage>();
    // Made on the reading thread before the hand-over, exactly as the view makes them.
    std::vector<QImage> expected;
    ASSERT_TRUE(miplevels::makeChain(image, expected));
    const std::vector<QImage> levels = PageLevelStore::take(image);
    ASSERT_EQ(levels.size(), size_t(miplevels::count(image.size()) - 1));
    for (size_t i = 0; i < levels.size(); ++i)
        EXPECT_EQ(levels[i], expected[i]) << "level " << i + 1;
    EXPECT_TRUE(PageLevelStore::take(image).empty()) << "handed out once";

    // The strip draws its own reductions: nothing is made for it.
    auto other = laterRun();
    QSignalSpy continuous(other.get(), &PdfRenderer::continuousPageReady);
    ASSERT_TRUE(other->requestFromCacheForContinuous(1, 1.0));
    ASSERT_TRUE(continuous.wait(kWaitMs));
    settle(*other);
    EXPECT_EQ(PageLevelStore::size(), 0);
}

TEST_F(DiskRead, AStaleReadIsDropped)
{
    {
        // The user moved on: cancelling makes the read stale, continuous ones too.
        auto renderer = laterRun();
        QSignalSpy ready(renderer.get(), &PdfRenderer::pageReady);
        QSignalSpy continuous(renderer.get(), &PdfRenderer::continuousPageReady);
        ASSERT_TRUE(renderer->requestFromCache(1));
        ASSERT_TRUE(renderer->requestFromCacheForContinuous(1, 1.0));
        renderer->cancelPending();
        settle(*renderer);
        EXPECT_EQ(ready.size(), 0);
        EXPECT_EQ(continuous.size(), 0);
        EXPECT_TRUE(renderer->cachedPages().isEmpty());
        // Asked again, the page is read afresh.
        ASSERT_TRUE(renderer->requestFromCache(1));
        ASSERT_TRUE(ready.wait(kWaitMs));
        EXPECT_EQ(ready.at(0).at(1).value<QImage>(), rendered);
    }
    {
        // The page changed after the read started: its old image must not come back.
        auto renderer = laterRun();
        QSignalSpy ready(renderer.get(), &PdfRenderer::pageReady);
        LogCapture log;
        ASSERT_TRUE(renderer->requestFromCache(1));
        renderer->invalidatePage(1);
        ASSERT_TRUE(log.waitFor("reason=diskReadStale", kWaitMs));
        settle(*renderer);
        EXPECT_EQ(ready.size(), 0);
        EXPECT_FALSE(renderer->cachedPages().contains(1));
        EXPECT_FALSE(renderer->requestFromCache(1)) << "an edited page is not read from disk again";
    }
}

// A blob damaged on disk reads as empty: the page is rendered instead, never shown wrong.
TEST_F(DiskRead, ADamagedBlobIsRenderedInstead)
{
    const QString cachePath = openCache()->cachePath();
    // Flips a byte in the middle of page 1's current blob.
    auto damage = [&] {
        QFile f(cachePath);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const QByteArray bytes = f.readAll();
        const qint64 offset = qFromLittleEndian<qint64>(bytes.constData() + entryOffset(1, 1));
        const qint32 length = qFromLittleEndian<qint32>(bytes.constData() + entryOffset(1, 1) + 8);
        ASSERT_GT(length, 64);
        ASSERT_TRUE(f.seek(offset + length / 2));
        f.write(QByteArray(1, char(bytes[offset + length / 2] ^ 0x33)));
    };

    for (const bool continuousView : {false, true}) {
        damage();
        EXPECT_TRUE(openCache()->load(1, 1).isNull());
        auto renderer = laterRun();
        QSignalSpy ready(renderer.get(), &PdfRenderer::pageReady);
        QSignalSpy continuous(renderer.get(), &PdfRenderer::continuousPageReady);
        LogCapture log;
        if (continuousView) {
            ASSERT_TRUE(renderer->requestFromCacheForContinuous(1, 1.0));
            ASSERT_TRUE(QTest::qWaitFor([&] { return continuous.size() == 1; }, kWaitMs));
            EXPECT_EQ(continuous.at(0).at(1).value<QImage>(), rendered);
        } else {
            ASSERT_TRUE(renderer->requestFromCache(1));
            ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() == 1; }, kWaitMs));
            EXPECT_EQ(ready.at(0).at(1).value<QImage>(), rendered);
        }
        EXPECT_TRUE(log.contains("disk read failed page= 1"));
        renderer->cancelPending();
        // The rendered page is stored again, in a blob of its own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !renderer->diskWritePending(1); }, kWaitMs));
        EXPECT_EQ(openCache()->load(1, 1), rendered);
    }
}

}  // namespace
