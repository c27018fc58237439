#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include "FormPdf.h"
#include "LogCapture.h"
#include "PdfBuilder.h"
#include "PdfiumLibrary.h"
#include "PdfiumMutexHolder.h"
#include "QtPrinters.h"
#include "RawPdf.h"
#include "TempDirScope.h"
#include "TestFiles.h"
#include "ThumbnailRenderPool.h"
#include "ThumbnailWorker.h"

namespace {

constexpr int kWaitMs = 30000;

// Three letter pages: the first carries an embedded 8 x 6 red thumbnail, the third a
// 5 x 4 grey one (one byte per pixel once decoded), the second none.
QByteArray documentWithThumbnail()
{
    RawPdf pdf;
    const int pages = pdf.reserve();
    QByteArray red;
    for (int i = 0; i < 8 * 6; ++i)
        red += QByteArray("\xff\x00\x00", 3);
    const int thumb = pdf.addStream("/Width 8 /Height 6 /ColorSpace /DeviceRGB /BitsPerComponent 8", red);
    const int grey = pdf.addStream("/Width 5 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8",
                                   QByteArray(5 * 4, '\x80'));
    const int content = pdf.addStream({}, "0 0 1 rg 100 100 200 200 re f");
    QByteArray kids;
    for (int i = 0; i < 3; ++i) {
        const int thumbOf[] = {thumb, 0, grey};
        const QByteArray extra = thumbOf[i] ? " /Thumb " + QByteArray::number(thumbOf[i]) + " 0 R" : QByteArray();
        kids += QByteArray::number(pdf.add("<< /Type /Page /Parent " + QByteArray::number(pages)
                                           + " 0 R /MediaBox [0 0 612 792] /Contents " + QByteArray::number(content)
                                           + " 0 R" + extra + " >>"))
                + " 0 R ";
    }
    pdf.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count 3 >>");
    return pdf.build(pdf.add("<< /Type /Catalog /Pages " + QByteArray::number(pages) + " 0 R >>"));
}

struct PoolFixture : ::testing::Test {
    TempDirScope tmp;
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = tmp.filePath(name);
        testfiles::write(path, bytes);
        return path;
    }
    static QMap<int, QImage> collect(const QSignalSpy& spy)
    {
        QMap<int, QImage> out;
        for (const auto& args : spy)
            out.insert(args.at(0).toInt(), args.at(1).value<QImage>());
        return out;
    }
};

TEST_F(PoolFixture, PrefetchMakesLetterThumbnailsAndASecondPoolReadsTheDiskCache)
{
    const QString path = write("ten.pdf", PdfBuilder::textDocument(10));
    {
        LogCapture log;
        ThumbnailRenderPool pool;
        ASSERT_TRUE(pool.open(path));
        EXPECT_EQ(pool.pageCount(), 10);
        EXPECT_TRUE(pool.cache().isOpen());
        QSignalSpy ready(&pool, &ThumbnailRenderPool::thumbnailReady);
        pool.prefetch(0, 1000);
        EXPECT_TRUE(log.contains("[perf] thumb prefetch start total= 10 range= 0 - 9"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() == 10; }, kWaitMs));
        const auto thumbs = collect(ready);
        EXPECT_EQ(thumbs.keys(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        for (const QImage& image : thumbs)
            EXPECT_EQ(image.size(), QSize(91, 118));

        pool.prefetch(5, 3);
        EXPECT_TRUE(log.contains("total= -1"));
        pool.requestThumbnail(10, 0);
        EXPECT_TRUE(log.contains("[perf] thumb requestThumbnail OOB page= 10 count= 10"));
    }

    ThumbnailRenderPool second;
    ASSERT_TRUE(second.open(path));
    QSignalSpy ready(&second, &ThumbnailRenderPool::thumbnailReady);
    PdfiumLocker freeze;   // cache hits need no PDFium
    second.requestThumbnail(4, 0);
    ASSERT_TRUE(ready.wait(kWaitMs));
    EXPECT_EQ(ready.at(0).at(0).toInt(), 4);
    EXPECT_EQ(ready.at(0).at(1).value<QImage>().size(), QSize(91, 118));
}

TEST_F(PoolFixture, EmbeddedThumbnailIsUsedAtItsOwnSize)
{
    const QString path = write("thumb.pdf", documentWithThumbnail());
    ThumbnailRenderPool pool;
    ASSERT_TRUE(pool.open(path));
    QSignalSpy ready(&pool, &ThumbnailRenderPool::thumbnailReady);
    pool.requestThumbnail(0, 0);
    pool.requestThumbnail(1, 0);
    pool.requestThumbnail(2, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() == 3; }, kWaitMs));
    const auto thumbs = collect(ready);
    const QImage embedded = thumbs.value(0);
    ASSERT_EQ(embedded.size(), QSize(8, 6));
    EXPECT_EQ(embedded.pixel(3, 3), qRgb(255, 0, 0));
    EXPECT_EQ(embedded.pixel(7, 5), qRgb(255, 0, 0));
    const QImage rendered = thumbs.value(1);
    ASSERT_EQ(rendered.size(), QSize(91, 118));
    EXPECT_EQ(rendered.pixel(30, 88), qRgb(0, 0, 255));   // the blue square, rendered
    const QImage grey = thumbs.value(2);
    ASSERT_EQ(grey.size(), QSize(5, 4));
    EXPECT_EQ(grey.pixel(4, 3), qRgb(128, 128, 128));
}

// Widgets are page content for a thumbnail as for the page view: a filled field and a
// signature stamp show in it.
TEST_F(PoolFixture, ThumbnailShowsFilledFieldsAndSignatureStamps)
{
    const QString path = write("form.pdf", formpdf::widgetsPage());
    ThumbnailRenderPool pool;
    ASSERT_TRUE(pool.open(path));
    QSignalSpy ready(&pool, &ThumbnailRenderPool::thumbnailReady);
    pool.requestThumbnail(0, 0);
    ASSERT_TRUE(ready.wait(kWaitMs));
    const QImage thumb = ready.at(0).at(1).value<QImage>();
    ASSERT_EQ(thumb.size(), QSize(60, 60));   // 400 points at 0.15
    const auto at = [&thumb](const QRectF& r) {
        return thumb.pixel(int(r.center().x() * 0.15), int((400 - r.center().y()) * 0.15));
    };
    EXPECT_EQ(at(formpdf::kFilledFieldRect), qRgb(0, 0, 255));
    EXPECT_EQ(at(formpdf::kStampRect), qRgb(255, 0, 0));
    EXPECT_EQ(thumb.pixel(3, 3), qRgb(255, 255, 255));
}

// A page box beyond PDF's largest page, from a broken file, still gets a thumbnail no
// larger than the largest page's, in the page's proportions.
TEST_F(PoolFixture, AbsurdPageBoxGetsABoundedThumbnail)
{
    RawPdf raw;
    const QString path = write("huge.pdf", raw.build(raw.addCatalogWithPages({QSizeF(1e7, 5e6)})));
    ThumbnailRenderPool pool;
    ASSERT_TRUE(pool.open(path));
    QSignalSpy ready(&pool, &ThumbnailRenderPool::thumbnailReady);
    pool.requestThumbnail(0, 0);
    ASSERT_TRUE(ready.wait(kWaitMs));
    EXPECT_EQ(ready.at(0).at(1).value<QImage>().size(), QSize(2160, 1080));
}

TEST_F(PoolFixture, WorkerServesTheMostUrgentRequestFirstAndQueuesAPageOnce)
{
    const QString path = write("ten.pdf", PdfBuilder::textDocument(10));
    ThumbnailRenderPool pool;
    ASSERT_TRUE(pool.open(path));
    ThumbnailWorker* worker = pool.workers().value(0);
    ASSERT_NE(worker, nullptr);
    QSignalSpy ready(worker, &ThumbnailWorker::thumbnailReady);
    {
        PdfiumLocker freeze;
        pool.requestThumbnail(9, 0);   // taken at once; waits for PDFium
        ASSERT_TRUE(QTest::qWaitFor([&] { return worker->queuedCount() == 0; }, kWaitMs));
        pool.requestThumbnail(3, 2);
        pool.requestThumbnail(3, 0);   // already queued: keeps priority 2
        pool.requestThumbnail(4, 0);
        pool.requestThumbnail(5, 1);
        EXPECT_EQ(worker->queuedCount(), 3);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() == 4; }, kWaitMs));
    QList<int> order;
    for (const auto& args : ready)
        order.append(args.at(0).toInt());
    EXPECT_EQ(order, (QList<int>{9, 4, 5, 3}));
}

// A prefetch that gives way to a busy PDFium mutex backs off without keeping the queue:
// requests go in at once all the while. Measured over several back-off rounds, with the
// calls spread out, against the share of the time a held queue would block them.
TEST_F(PoolFixture, BackOffLeavesTheQueueFreeForNewRequests)
{
    const QString path = write("ten.pdf", PdfBuilder::textDocument(10));
    ThumbnailRenderPool pool;
    ASSERT_TRUE(pool.open(path));
    ThumbnailWorker* worker = pool.workers().value(0);
    ASSERT_NE(worker, nullptr);

    PdfiumLocker freeze;
    worker->enqueue(0, 2);
    constexpr qint64 kRoundMs = ThumbnailWorker::kBackOffMs + ThumbnailWorker::kPrefetchLockTryMs;
    QElapsedTimer window;
    window.start();
    qint64 blockedNs = 0;
    int calls = 0;
    while (window.elapsed() < 8 * kRoundMs) {
        QElapsedTimer call;
        call.start();
        worker->enqueue(1 + calls % 9, 2);
        blockedNs += call.nsecsElapsed();
        ++calls;
        QElapsedTimer gap;
        gap.start();
        while (gap.nsecsElapsed() < 500000)
            QThread::yieldCurrentThread();
    }
    const double blockedShare = double(blockedNs) / double(window.nsecsElapsed());
    EXPECT_LT(blockedShare, 0.25) << calls << " requests spent " << blockedNs / 1000000 << " ms waiting";
}

TEST_F(PoolFixture, CloseWithFiveHundredQueuedReturnsWithoutWorkingThemOff)
{
    const QString path = write("long.pdf", PdfBuilder::pagesOfSize(500, 612, 792));
    ThumbnailRenderPool pool;
    ASSERT_TRUE(pool.open(path));
    ThumbnailWorker* worker = pool.workers().value(0);
    QSignalSpy ready(worker, &ThumbnailWorker::thumbnailReady);
    {
        PdfiumLocker freeze;   // prefetches give way and back off while PDFium is busy
        pool.prefetch(0, 499);
        EXPECT_GE(worker->queuedCount(), 499);
    }
    pool.close();
    EXPECT_FALSE(pool.isOpen());
    EXPECT_TRUE(pool.workers().isEmpty());
    EXPECT_LT(ready.size(), 500);

    LogCapture log;
    pool.requestThumbnail(0, 0);
    EXPECT_TRUE(log.contains("[perf] thumb requestThumbnail skipped page= 0 pool not open"));
}

// A reload or a closing tab retires its pool on the GUI thread while a page operation
// holds the PDFium mutex: the worker can close its document only once the mutex is free,
// and retire() does not wait for that. Nothing is reported after it; the pool deletes
// itself once the worker has ended.
TEST_F(PoolFixture, RetiringReturnsAtOnceAndThePoolGoesOnceItsWorkerHasEnded)
{
    const QString path = write("ten.pdf", PdfBuilder::textDocument(10));
    auto* pool = new ThumbnailRenderPool;
    ASSERT_TRUE(pool->open(path));
    ThumbnailWorker* worker = pool->workers().first();
    QSignalSpy destroyed(pool, &QObject::destroyed);
    QSignalSpy relayed(pool, &ThumbnailRenderPool::thumbnailReady);
    QSignalSpy direct(worker, &ThumbnailWorker::thumbnailReady);
    {
        PdfiumMutexHolder held;
        pool->requestThumbnail(0, 0);   // waits for the mutex
        pool->prefetch(1, 9);
        pool->retire();
        EXPECT_FALSE(pool->isOpen());
        EXPECT_FALSE(pool->cache().isOpen()) << "its cache file goes at once";
        pool->requestThumbnail(1, 0);   // dropped
        QCoreApplication::processEvents();
        EXPECT_TRUE(destroyed.isEmpty()) << "the worker still waits to close its document";
        held.release();
        EXPECT_FALSE(held.timedOut()) << "retire() waited for the worker";
    }
    ASSERT_TRUE(destroyed.wait(kWaitMs));
    EXPECT_TRUE(relayed.isEmpty());
    EXPECT_TRUE(direct.isEmpty());
}

TEST_F(PoolFixture, OpenFailsForAFileThatIsNotAPdf)
{
    LogCapture log;
    ThumbnailRenderPool pool;
    EXPECT_FALSE(pool.open(write("bad.pdf", "not a pdf")));
    EXPECT_FALSE(pool.isOpen());
    EXPECT_TRUE(log.contains("[perf] thumb pool FAILED to open"));
}

}  // namespace
