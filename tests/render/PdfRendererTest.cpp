#include <QFileInfo>
#include <QSignalSpy>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "ImageChange.h"
#include "LogCapture.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfRenderer.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "PdfiumMutexHolder.h"
#include "QtPrinters.h"
#include "RenderTaskSupport.h"
#include "TaskPool.h"
#include "TempDirScope.h"
#include "TestFiles.h"
#include "TileCacheFile.h"

namespace {

constexpr int kWaitMs = 30000;

struct RendererFixture : ::testing::Test {
    TempDirScope tmp;
    QString path = tmp.filePath("doc.pdf");
    PdfDocument document;
    std::unique_ptr<PdfRenderer> renderer;

    void SetUp() override
    {
        testfiles::write(path, PdfBuilder::textDocument(8));
        ASSERT_TRUE(document.open(path));
        renderer = std::make_unique<PdfRenderer>();
        renderer->setDocument(&document);
    }
    void TearDown() override
    {
        renderer->cancelPending();
        renderer.reset();
    }
    std::shared_ptr<TileCacheFile> openCache()
    {
        auto cache = std::make_shared<TileCacheFile>();
        EXPECT_TRUE(cache->open(path, TileCacheFile::fingerprint(path), QFileInfo(path).size(),
                                document.pageCount()));
        return cache;
    }
    bool waitDiskWrites()
    {
        return QTest::qWaitFor([&] {
            for (int p = 0; p < document.pageCount(); ++p)
                if (renderer->diskWritePending(p))
                    return false;
            return true;
        }, kWaitMs);
    }
};

TEST(RenderSizes, WholePageSizeTable)
{
    struct Case {
        double w, h;
        bool full;
        double scale;
        int pw, ph;
    };
    const QList<Case> table{
        {612, 792, false, 0.2, 122, 158},
        {612, 792, true, 0.2, 3090, 3999},   // 792 * 4000 / 792 lands just below 4000
        {612, 792, false, 1.0, 309, 400},   // capped at 400 pixels
        {792, 612, false, 0.25, 198, 153},
        {0.5, 0.25, true, 1.0, 2000, 1000},  // below 1 point: t pixels per point
        {0.5, 0.25, false, 1.0, 1, 1},
    };
    for (const Case& c : table) {
        const auto size = rendertask::wholePageSize(c.w, c.h, c.full, c.scale);
        EXPECT_EQ(size.width, c.pw) << c.w << "x" << c.h << " full=" << c.full;
        EXPECT_EQ(size.height, c.ph) << c.w << "x" << c.h << " full=" << c.full;
    }
}

TEST_F(RendererFixture, LowResolutionAtOrBelowThresholdFullQualityAbove)
{
    QSignalSpy ready(renderer.get(), &PdfRenderer::pageReady);
    QSignalSpy partial(renderer.get(), &PdfRenderer::pagePartial);
    renderer->setCurrentPage(3);

    renderer->requestPage(3, 0.25);
    ASSERT_TRUE(ready.wait(kWaitMs));
    EXPECT_EQ(ready.at(0).at(1).value<QImage>().size(), QSize(153, 198));
    EXPECT_TRUE(renderer->cachedPages().isEmpty());
    EXPECT_TRUE(partial.isEmpty());

    renderer->requestPage(3, 0.2501);
    ASSERT_TRUE(ready.wait(kWaitMs));
    const QImage full = ready.at(1).at(1).value<QImage>();
    EXPECT_EQ(full.size(), QSize(3090, 3999));
    EXPECT_EQ(renderer->cachedPages(), QList<int>{3});
    EXPECT_EQ(renderer->memoryCacheBytes(), full.sizeInBytes());
    // A render done in its first slice shows the complete image twice before it finishes.
    ASSERT_GE(partial.size(), 2);
    EXPECT_EQ(partial.last().at(2).value<QImage>(), full);
    EXPECT_NEAR(partial.last().at(1).toDouble(), 4000.0 / 792, 1e-9);

    // Answered from memory now, without rendering.
    LogCapture log;
    renderer->requestPage(3, 2.0);
    ASSERT_EQ(ready.size(), 3);
    EXPECT_TRUE(log.contains("[perf] cache hit page= 3"));
}

TEST_F(RendererFixture, NewestRequestWinsWhileRendersWait)
{
    LogCapture log;
    QSignalSpy ready(renderer.get(), &PdfRenderer::pageReady);
    renderer->setCurrentPage(4);
    {
        PdfiumLocker freeze;   // both tasks wait for PDFium
        renderer->requestPage(3, 1.0);
        renderer->requestPage(4, 1.0);
    }
    ASSERT_TRUE(ready.wait(kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains("[perf] drop page= 3 reason=nullResult"); }, kWaitMs));
    EXPECT_TRUE(log.contains("[perf] drop page= 3 reason=newest-wins replacing with page= 4"));
    ASSERT_EQ(ready.size(), 1);
    EXPECT_EQ(ready.at(0).at(0).toInt(), 4);
    EXPECT_EQ(renderer->cachedPages(), QList<int>{4});
    EXPECT_FALSE(renderer->progressiveInFlight());
}

// A reload lets go of the document on the GUI thread while a render of it waits for the
// PDFium mutex: letting go does not wait for that render, which then ends without an
// image; the document may be replaced once waitForRenders() has returned.
TEST_F(RendererFixture, ReleasingTheDocumentDoesNotWaitForItsRenders)
{
    QSignalSpy ready(renderer.get(), &PdfRenderer::pageReady);
    renderer->setCurrentPage(2);
    PdfiumMutexHolder held;
    renderer->requestPage(2, 1.0);
    renderer->releaseDocument();
    EXPECT_FALSE(renderer->hasOpenDocument());
    renderer->requestPage(3, 0.2);   // refused: nothing is rendered from a released document
    held.release();
    EXPECT_FALSE(held.timedOut());
    renderer->waitForRenders();
    QCoreApplication::processEvents();
    EXPECT_TRUE(ready.isEmpty());

    renderer->setDocument(&document);
    EXPECT_TRUE(renderer->hasOpenDocument());
    renderer->requestPage(2, 0.2);
    ASSERT_TRUE(ready.wait(kWaitMs));
    EXPECT_EQ(ready.at(0).at(0).toInt(), 2);
}

TEST_F(RendererFixture, FullResultForAPageNoLongerCurrentIsDropped)
{
    LogCapture log;
    QSignalSpy ready(renderer.get(), &PdfRenderer::pageReady);
    renderer->setCurrentPage(3);
    renderer->requestPage(3, 1.0);
    renderer->setCurrentPage(5);
    ASSERT_TRUE(log.waitFor("reason=notCurrent"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(ready.isEmpty());
    EXPECT_TRUE(renderer->cachedPages().isEmpty());

    renderer->requestPage(3, 0.2);   // low resolution is left to the receiver
    ASSERT_TRUE(ready.wait(kWaitMs));
    EXPECT_EQ(ready.at(0).at(0).toInt(), 3);
}

TEST_F(RendererFixture, EvictsPagesFarthestFromTheCurrentOneAboveTheBudget)
{
    // Images are left uninitialised: only their byte size matters here.
    const QImage fifty(3200, 4096, QImage::Format_ARGB32);   // 50 MiB
    ASSERT_EQ(fifty.sizeInBytes(), 50ll << 20);
    renderer->setCurrentPage(10);
    for (int page = 0; page <= 14; page += 2)
        renderer->insertIntoCache(page, fifty);
    QList<int> kept = renderer->cachedPages();
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (QList<int>{4, 6, 8, 10, 12, 14}));
    EXPECT_EQ(renderer->memoryCacheBytes(), 300ll << 20);

    // At most five pages, nothing goes whatever the total.
    renderer->clearCache();
    const QImage hundred(6400, 4096, QImage::Format_ARGB32);
    for (int page = 0; page < 5; ++page)
        renderer->insertIntoCache(page, hundred);
    EXPECT_EQ(renderer->cachedPages().size(), 5);
    EXPECT_EQ(renderer->memoryCacheBytes(), 500ll << 20);

    // An existing entry is never replaced.
    renderer->insertIntoCache(2, fifty);
    EXPECT_EQ(renderer->cachedImage(2).sizeInBytes(), hundred.sizeInBytes());
}

TEST_F(RendererFixture, DiskCacheServesASecondRendererAndNothingStaleAfterInvalidate)
{
    renderer->setTileCache(openCache());
    QSignalSpy ready(renderer.get(), &PdfRenderer::pageReady);
    renderer->setCurrentPage(1);
    renderer->requestPage(1, 1.0);
    ASSERT_TRUE(ready.wait(kWaitMs));
    const QImage rendered = ready.at(0).at(1).value<QImage>();
    ASSERT_TRUE(waitDiskWrites());

    {
        LogCapture log;
        PdfRenderer second;
        second.setDocument(&document);
        second.setTileCache(openCache());
        QSignalSpy secondReady(&second, &PdfRenderer::pageReady);
        second.setCurrentPage(1);
        PdfiumLocker freeze;   // a disk hit needs no PDFium
        second.requestPage(1, 1.0);
        EXPECT_EQ(secondReady.size(), 0) << "the disk image is read on a pool thread";
        ASSERT_TRUE(secondReady.wait(kWaitMs));
        EXPECT_EQ(secondReady.at(0).at(1).value<QImage>(), rendered);
        EXPECT_TRUE(log.contains("source=disk"));
    }

    // Page 2 is invalidated right after its result arrives, while its write may still be
    // running: the write must not land after the invalidation.
    renderer->setCurrentPage(2);
    renderer->requestPage(2, 1.0);
    ASSERT_TRUE(ready.wait(kWaitMs));
    renderer->invalidatePage(2);
    EXPECT_TRUE(renderer->cachedPages() == QList<int>{1});
    ASSERT_TRUE(waitDiskWrites());

    // The edited page renders again and stays in memory only.
    renderer->requestPage(2, 1.0);
    ASSERT_TRUE(ready.wait(kWaitMs));
    ASSERT_TRUE(waitDiskWrites());
    auto fresh = openCache();
    EXPECT_TRUE(fresh->has(1, 1));
    EXPECT_FALSE(fresh->has(2, 1));
}

// While every disk write is taken, a finished page waits for one with its image: it is
// written even when the memory cache has dropped it by then. The task pool is kept
// busy so that the first writes stay queued.
TEST_F(RendererFixture, APageWaitingForAWriteIsWrittenAfterLeavingMemory)
{
    renderer->setTileCache(openCache());
    QThreadPool* global = TaskPool::instance();
    QSemaphore gate;
    const int threads = global->maxThreadCount();
    for (int i = 0; i < threads; ++i)
        global->start([&gate] { gate.acquire(); });
    QSignalSpy ready(renderer.get(), &PdfRenderer::continuousPageReady);
    for (const int page : {4, 5, 6}) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return renderer->requestPageForContinuous(page, 1.0); }, kWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() == page - 3; }, kWaitMs));
        EXPECT_TRUE(renderer->diskWritePending(page));
    }

    // Far-away pages push 4, 5 and 6 out of the memory cache.
    renderer->setCurrentPage(100);
    const QImage fifty(3200, 4096, QImage::Format_ARGB32);   // 50 MiB, left uninitialised
    for (int page = 100; page < 106; ++page)
        renderer->insertIntoCache(page, fifty);
    for (const int page : {4, 5, 6})
        EXPECT_FALSE(renderer->cachedPages().contains(page));

    gate.release(threads);
    ASSERT_TRUE(waitDiskWrites());
    global->waitForDone();
    auto fresh = openCache();
    for (const int page : {4, 5, 6})
        EXPECT_TRUE(fresh->has(page, 1)) << page;
}

TEST_F(RendererFixture, PagesFinishedWhileAWriteRunsAreWrittenAfterIt)
{
    renderer->setTileCache(openCache());
    QSignalSpy ready(renderer.get(), &PdfRenderer::continuousPageReady);
    renderer->requestPageForContinuous(4, 1.0);
    renderer->requestPageForContinuous(5, 1.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() == 2; }, kWaitMs));
    ASSERT_TRUE(waitDiskWrites());
    auto fresh = openCache();
    EXPECT_TRUE(fresh->has(4, 1));
    EXPECT_TRUE(fresh->has(5, 1));
}

TEST_F(RendererFixture, AtMostTwoContinuousRendersInFlight)
{
    LogCapture log;
    QSignalSpy ready(renderer.get(), &PdfRenderer::continuousPageReady);
    QSignalSpy freed(renderer.get(), &PdfRenderer::continuousSlotFreed);
    {
        PdfiumLocker freeze;
        EXPECT_TRUE(renderer->requestPageForContinuous(0, 1.0));
        EXPECT_TRUE(renderer->requestPageForContinuous(1, 1.0));
        EXPECT_FALSE(renderer->requestPageForContinuous(2, 1.0)) << "refused, so that the view asks again";
        EXPECT_EQ(renderer->continuousInFlight(), 2);
        EXPECT_TRUE(log.contains("[perf] cont SKIP page= 2 reason=maxConcurrent( 2 / 2 )"));
        renderer->cancelPending();   // both are running; they report stale results
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return renderer->continuousInFlight() == 0; }, kWaitMs));
    EXPECT_TRUE(ready.isEmpty());
    EXPECT_EQ(freed.size(), 2) << "a dropped render frees its slot too";

    EXPECT_TRUE(renderer->requestPageForContinuous(2, 1.0));
    QList<int> order;   // the image comes before the slot is announced free
    QObject::connect(renderer.get(), &PdfRenderer::continuousPageReady, [&] { order << 1; });
    QObject::connect(renderer.get(), &PdfRenderer::continuousSlotFreed, [&] { order << 2; });
    ASSERT_TRUE(ready.wait(kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return freed.size() == 3; }, kWaitMs));
    EXPECT_EQ(order, (QList<int>{1, 2}));
    EXPECT_TRUE(renderer->requestPageForContinuous(2, 1.0)) << "answered from the memory cache";
    EXPECT_EQ(ready.size(), 2);
    EXPECT_EQ(ready.at(0).at(0).toInt(), 2);
    EXPECT_EQ(ready.at(0).at(1).value<QImage>().size(), QSize(3090, 3999));
    EXPECT_NEAR(ready.at(0).at(2).toDouble(), 4000.0 / 792, 1e-9);
    EXPECT_EQ(renderer->cachedPages(), QList<int>{2});
}

TEST_F(RendererFixture, RendersStartedBeforeAnEditNeverDeliverTheOldPage)
{
    LogCapture log;
    renderer->setTileCache(openCache());
    QSignalSpy continuous(renderer.get(), &PdfRenderer::continuousPageReady);
    QSignalSpy partial(renderer.get(), &PdfRenderer::pagePartial);
    QSignalSpy regions(renderer.get(), &PdfRenderer::regionReady);
    QSignalSpy freed(renderer.get(), &PdfRenderer::continuousSlotFreed);
    {
        // Both renders wait for PDFium while page 3 is edited and invalidated.
        PdfiumLocker freeze;
        EXPECT_TRUE(renderer->requestPageForContinuous(3, 1.0));
        renderer->requestRegion(3, 2.0, QRect(0, 0, 200, 100));
        renderer->invalidatePage(3);
    }
    ASSERT_TRUE(freed.wait(kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !regions.isEmpty() || log.contains("[perf] region drop page= 3 reason=epochStale");
    }, kWaitMs));
    EXPECT_TRUE(log.contains("[perf] cont drop page= 3 reason=epochStale"));
    EXPECT_TRUE(continuous.isEmpty());
    EXPECT_TRUE(partial.isEmpty());
    EXPECT_TRUE(regions.isEmpty());
    EXPECT_TRUE(renderer->cachedImage(3).isNull());
    EXPECT_TRUE(waitDiskWrites());
    EXPECT_FALSE(renderer->requestFromCacheForContinuous(3, 1.0)) << "neither cache holds the old page";

    // Asked again after the edit, the page renders and is kept as usual.
    EXPECT_TRUE(renderer->requestPageForContinuous(3, 1.0));
    ASSERT_TRUE(continuous.wait(kWaitMs));
    EXPECT_FALSE(renderer->cachedImage(3).isNull());
    renderer->requestRegion(3, 2.0, QRect(0, 0, 200, 100));
    ASSERT_TRUE(regions.wait(kWaitMs));
}

TEST_F(RendererFixture, SafetyNetRetriesAFailingCurrentPageTwiceThenGivesUp)
{
    LogCapture log;
    QSignalSpy ready(renderer.get(), &PdfRenderer::pageReady);
    renderer->setCurrentPage(40);   // beyond the document: every load fails
    renderer->requestPage(40, 1.0);
    ASSERT_TRUE(log.waitFor("[perf] SAFETY NET: giving up page= 40"));
    EXPECT_EQ(log.count("[perf] SAFETY NET: re-request page= 40"), 2);
    EXPECT_TRUE(ready.isEmpty());
    EXPECT_FALSE(renderer->progressiveInFlight());
}

TEST(RendererWithoutDocument, DoesNothing)
{
    LogCapture log;
    PdfRenderer renderer;
    QSignalSpy ready(&renderer, &PdfRenderer::pageReady);
    renderer.requestPage(0, 1.0);
    renderer.requestRegion(0, 1.0, QRect(0, 0, 10, 10));
    EXPECT_FALSE(renderer.requestFromCache(0));
    EXPECT_FALSE(renderer.requestFromCacheForContinuous(0, 1.0));
    EXPECT_FALSE(renderer.requestPageForContinuous(0, 1.0));
    EXPECT_TRUE(log.contains("[perf] cont SKIP page= 0 reason=noDoc"));
    EXPECT_TRUE(ready.isEmpty());
}

}  // namespace

namespace {

// Adds a filled square annotation to page 0 (user space rectangle), as an edit would.
void addSquare(PdfDocument& document, const FS_RECTF& rect)
{
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(document.handle(), 0));
    pdfium::ScopedAnnotation annot(FPDFPage_CreateAnnot(page.get(), FPDF_ANNOT_SQUARE));
    FPDFAnnot_SetRect(annot.get(), &rect);
    FPDFAnnot_SetColor(annot.get(), FPDFANNOT_COLORTYPE_Color, 200, 0, 40, 255);
    FPDFAnnot_SetColor(annot.get(), FPDFANNOT_COLORTYPE_InteriorColor, 30, 160, 90, 255);
    FPDFAnnot_SetBorder(annot.get(), 0, 0, 2.5f);
}

// The page at full quality rendered whole, from scratch, by a renderer of its own.
QImage wholeRender(PdfDocument& document)
{
    PdfRenderer renderer;
    renderer.setDocument(&document);
    QSignalSpy ready(&renderer, &PdfRenderer::pageReady);
    renderer.requestPage(0, 1.0);
    if (!ready.wait(kWaitMs))
        return {};
    return ready.last().at(1).value<QImage>();
}

// Page points (origin top-left) of a user-space rectangle on the builder's Letter pages.
QRectF pagePoints(const FS_RECTF& r)
{
    return QRectF(QPointF(r.left, 792 - r.top), QPointF(r.right, 792 - r.bottom)).adjusted(-3, -3, 3, 3);
}

}  // namespace

TEST_F(RendererFixture, AnEditedAreaGivesTheImageOfAWholeRender)
{
    LogCapture log;
    QSignalSpy ready(renderer.get(), &PdfRenderer::pageReady);
    renderer->requestPage(0, 1.0);
    ASSERT_TRUE(ready.wait(kWaitMs));
    QImage shown = ready.last().at(1).value<QImage>();

    // The first edit copies the page's image; the next one draws into the spare copy
    // made after the first.
    struct Edit {
        FS_RECTF rect;
        const char* start;
    };
    const Edit edits[] = {{{100, 700, 220, 610}, "spare= false"}, {{300, 420, 380, 300}, "spare= true"}};
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.start);
        addSquare(document, edit.rect);
        renderer->rerenderArea(0, 1.0, pagePoints(edit.rect));
        ASSERT_TRUE(ready.wait(kWaitMs));
        EXPECT_TRUE(log.contains(edit.start));
        const QImage area = ready.last().at(1).value<QImage>();
        EXPECT_NE(area, shown);
        EXPECT_EQ(renderer->cachedImage(0).cacheKey(), area.cacheKey());
        const auto marked = imagechange::areaSince(area, shown.cacheKey());
        ASSERT_TRUE(marked.has_value());
        EXPECT_LT(marked->width(), area.width() / 2);
        EXPECT_EQ(area, wholeRender(document));
        shown = area;
        ASSERT_TRUE(QTest::qWaitFor([&] { return renderer->spareReady(0); }, kWaitMs));
    }
}

// The block kept for the next partial copy is as large as a page image: it stays while any
// renderer is left, goes with the last one (every tab closed), and a partial image let go
// after that keeps none.
TEST_F(RendererFixture, TheKeptCopyBlockGoesWithTheLastRenderer)
{
    const QImage page(2048, 1024, QImage::Format_ARGB32);   // 8 MiB: copied into a kept block
    const size_t bytes = size_t(page.sizeInBytes());
    auto second = std::make_unique<PdfRenderer>();
    (void)rendertask::partialCopy(page);
    ASSERT_GE(rendertask::keptCopyBlockBytes(), bytes);
    second.reset();
    EXPECT_GE(rendertask::keptCopyBlockBytes(), bytes) << "a renderer is left to use it";

    QImage held = rendertask::partialCopy(page);   // takes the kept block
    (void)rendertask::partialCopy(page);           // keeps a new one
    ASSERT_GE(rendertask::keptCopyBlockBytes(), bytes);
    renderer->cancelPending();
    renderer.reset();
    EXPECT_EQ(rendertask::keptCopyBlockBytes(), 0u);
    held = QImage();
    EXPECT_EQ(rendertask::keptCopyBlockBytes(), 0u);

    renderer = std::make_unique<PdfRenderer>();   // for the fixture's tear-down
}

// The budget holds what the renderer keeps of page images in all: the page copies kept
// beside the cache count within it.
TEST_F(RendererFixture, PageCopiesKeptBesideTheCacheCountWithinTheBudget)
{
    // Images are left uninitialised: only their byte size matters here.
    const QImage fifty(3200, 4096, QImage::Format_ARGB32);   // 50 MiB
    // A partial image let go keeps its block for the next copy: cache and block above the
    // budget give the block back, and no page goes for it.
    (void)rendertask::partialCopy(fifty);
    ASSERT_GE(rendertask::keptCopyBlockBytes(), size_t(fifty.sizeInBytes()));
    renderer->setCurrentPage(10);
    for (int page = 5; page <= 10; ++page)
        renderer->insertIntoCache(page, fifty);
    EXPECT_EQ(renderer->cachedPages().size(), 6);
    EXPECT_EQ(rendertask::keptCopyBlockBytes(), 0u);

    // The spare copy of the page being marked up is a page image too: with it the cache
    // keeps one page less, the farthest going.
    renderer->clearCache();
    renderer->setCurrentPage(0);
    QSignalSpy ready(renderer.get(), &PdfRenderer::pageReady);
    renderer->requestPage(0, 1.0);
    ASSERT_TRUE(ready.wait(kWaitMs));
    const qint64 pageBytes = renderer->cachedImage(0).sizeInBytes();
    const FS_RECTF square{100, 700, 220, 610};
    addSquare(document, square);
    renderer->rerenderArea(0, 1.0, pagePoints(square));
    ASSERT_TRUE(ready.wait(kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return renderer->spareReady(0); }, kWaitMs));
    // Pages 1 .. n fill the budget with page 0 but without the spare.
    const int others = int((PdfRenderer::kMemoryBudget - pageBytes) / fifty.sizeInBytes());
    ASSERT_GE(others, PdfRenderer::kPagesKept);
    for (int page = 1; page <= others; ++page)
        renderer->insertIntoCache(page, fifty);
    QList<int> kept = renderer->cachedPages();
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept.size(), others) << "page" << others << "should have gone";
    EXPECT_FALSE(kept.contains(others));
    EXPECT_TRUE(kept.contains(0));
    EXPECT_TRUE(renderer->spareReady(0));
}

TEST_F(RendererFixture, AnAreaEditedWhileTheLastIsInFlightRendersTheWholePage)
{
    QSignalSpy ready(renderer.get(), &PdfRenderer::pageReady);
    renderer->requestPage(0, 1.0);
    ASSERT_TRUE(ready.wait(kWaitMs));

    // The first area render would start from the image without the second square.
    const FS_RECTF first{100, 700, 220, 610}, second{300, 420, 380, 300};
    addSquare(document, first);
    addSquare(document, second);
    {
        PdfiumLocker freeze;
        renderer->rerenderArea(0, 1.0, pagePoints(first));
        renderer->rerenderArea(0, 1.0, pagePoints(second));
    }
    ASSERT_TRUE(ready.wait(kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !renderer->progressiveInFlight(); }, kWaitMs));
    EXPECT_EQ(ready.count(), 2);
    EXPECT_EQ(ready.last().at(1).value<QImage>(), wholeRender(document));
}
