// Which page images the continuous view asks the renderer for, when, and which it keeps:
// the settle delay, the neighbours, pruning, refused renders, reloads and the sharp
// region. Real renders of generated documents; the pages are wide and flat so that a
// full-quality image (4000 pixels on the long side) is small and quick.
#include "ContinuousViewFixture.h"
#include "LogCapture.h"
#include "PdfiumLibrary.h"
#include "QtPrinters.h"

using namespace conttest;

namespace {

class ContinuousImages : public ContinuousFixture
{
};

}  // namespace

TEST_F(ContinuousImages, ScrollingRendersNothingUntilTheSettleThenThePrimaryAndOnlyItsNeighbours)
{
    open(colouredPages(12, 400, 100, QColor(0, 160, 0)));
    show(500, 400);
    LogCapture log;
    bind();
    EXPECT_TRUE(log.contains("[perf] cont primary cache miss page= 1 — starting 400ms settle"));
    QTimer* settle = timer("settleTimer");
    ASSERT_TRUE(settle->isActive());
    EXPECT_EQ(settle->interval(), 400);

    // Quick scrolling over pages in no cache: each new primary page restarts the wait.
    scrollTo(336);   // primary 4
    scrollTo(672);   // primary 7; pages 6 to 9 are on screen
    ASSERT_EQ(view.trackedPrimaryPage(), 7);
    EXPECT_TRUE(settle->isActive());
    EXPECT_EQ(log.count("[perf] cont render start"), 0);
    EXPECT_EQ(renderer.continuousInFlight(), 0);

    ASSERT_TRUE(waitTimer("settleTimer"));
    EXPECT_TRUE(log.contains("[perf] cont settle timeout — rendering primary page= 7"));
    EXPECT_EQ(log.count("[perf] cont render start"), 1);
    EXPECT_TRUE(log.contains("[perf] cont render start page= 7"));
    EXPECT_FALSE(view.inFlightPages().contains(7)) << "the primary page is not a neighbour request";

    ASSERT_TRUE(waitImage(7));
    EXPECT_EQ(view.renderedScale(7), 10.0);
    EXPECT_EQ(view.pageImage(7).size(), QSize(4000, 1000));
    EXPECT_TRUE(log.contains("[perf] cont neighbor request page= 6"));
    EXPECT_TRUE(log.contains("[perf] cont neighbor request page= 8"));
    ASSERT_TRUE(waitImage(6));
    ASSERT_TRUE(waitImage(8));
    EXPECT_TRUE(view.inFlightPages().isEmpty());
    EXPECT_EQ(log.count("[perf] cont render start"), 3);
    EXPECT_EQ(log.count("[perf] cont neighbor request page="), 2);
    EXPECT_FALSE(view.hasPageImage(9)) << "a visible page that is no neighbour is not asked for";
    EXPECT_FALSE(settle->isActive());
}

TEST_F(ContinuousImages, CachedPagesAppearAtOnceWithTheirNeighbours)
{
    open(PdfBuilder::pagesOfSize(12, 400, 100));
    show(500, 300);
    fillRendererCache();
    LogCapture log;
    bind();
    EXPECT_EQ(view.imagePages(), (QList<int>{0, 1, 2}));
    EXPECT_EQ(view.renderedScale(1), 10.0);
    EXPECT_FALSE(timer("settleTimer")->isActive());
    EXPECT_EQ(log.count("[perf] cont render start"), 0);

    // After a zoom change the primary page is probed again although its image is here.
    view.setZoom(0.5);
    EXPECT_EQ(view.renderedScale(1), 0.0);
    EXPECT_EQ(view.imagePages(), (QList<int>{0, 1, 2})) << "images stay and are drawn scaled";
    ASSERT_TRUE(waitTimer("requestTimer"));
    EXPECT_TRUE(log.contains("[perf] cache-only-for-cont hit mem page="));
    EXPECT_GT(view.renderedScale(view.trackedPrimaryPage()), 0.0);

    view.setPageMarkups(1, {AnnotVisual{}});
    view.invalidatePage(1);
    EXPECT_TRUE(log.contains("[markup] invalidatePage page= 1"));
    EXPECT_FALSE(view.hasPageImage(1));
    EXPECT_EQ(view.renderedScale(1), 0.0);
    EXPECT_TRUE(view.pageMarkups(1).isEmpty());
    EXPECT_FALSE(timer("settleTimer")->isActive()) << "it requests nothing by itself";
}

TEST_F(ContinuousImages, ImagesBeyondFourPagesOfTheVisibleRunArePruned)
{
    open(PdfBuilder::pagesOfSize(40, 400, 100));
    show(500, 300);   // three pages on screen
    fillRendererCache();
    bind();
    // Page by page down to page 20: each step brings a cached primary page and its
    // neighbours, and drops what has fallen too far behind.
    for (int i = 0; i <= 20; ++i) {
        scrollTo(view.pageTop(i));
        int first = -1;
        int last = -1;
        for (int p = 0; p < view.pageCount(); ++p) {
            if (view.isPageVisible(p)) {
                last = p;
                if (first < 0)
                    first = p;
            }
        }
        for (const int p : view.imagePages()) {
            EXPECT_GE(p, first - 4) << "step " << i;
            EXPECT_LE(p, last + 4) << "step " << i;
        }
    }
    // On screen: pages 20 to 22, primary 21.
    EXPECT_EQ(view.imagePages(), (QList<int>{16, 17, 18, 19, 20, 21, 22}));
    EXPECT_EQ(view.renderedScale(15), 0.0);

    // Scrolling back probes the caches again for what was dropped.
    LogCapture log;
    scrollTo(0);
    EXPECT_TRUE(log.contains("[perf] cache-only-for-cont hit mem page= 1"));
    EXPECT_EQ(view.imagePages(), (QList<int>{0, 1, 2}));
}

TEST_F(ContinuousImages, TheStripsImagesStayWithinTheRenderersMemoryBudget)
{
    // Full-quality images of 3000 x 4000 pixels, 48 MB each: the budget holds six and a
    // half of them, the pages kept about the visible one are nine.
    open(PdfBuilder::pagesOfSize(16, 600, 800));
    show(300, 400);
    bind(0.5);
    constexpr qint64 kPageBytes = 3000ll * 4000 * 4;
    for (int p = 0; p < 14; ++p) {
        SCOPED_TRACE(testing::Message() << "page " << p);
        scrollTo(view.pageTop(p));
        ASSERT_EQ(view.trackedPrimaryPage(), p);
        ASSERT_TRUE(waitImage(p));
        ASSERT_TRUE(waitImage(p + 1));
        ASSERT_EQ(view.heldImage(p).sizeInBytes(), kPageBytes);

        // The pixels held, each block once: the strip's images and the renderer's cache.
        QHash<qint64, qint64> blocks;
        for (const int page : view.imagePages())
            blocks.insert(view.heldImage(page).cacheKey(), view.heldImage(page).sizeInBytes());
        for (const int page : renderer.cachedPages())
            blocks.insert(renderer.cachedImage(page).cacheKey(), renderer.cachedImage(page).sizeInBytes());
        qint64 held = 0;
        for (const qint64 bytes : std::as_const(blocks))
            held += bytes;
        // The page on screen is never dropped, even when the renderer has let it go.
        EXPECT_LE(held, PdfRenderer::kMemoryBudget + kPageBytes);
        // What is kept is what the reader needs next: the pages on either side.
        EXPECT_TRUE(p == 0 || view.hasPageImage(p - 1));
        EXPECT_TRUE(view.hasPageImage(p + 1));
    }
}

TEST_F(ContinuousImages, APageRefusedForLackOfASlotGetsItsImageWhenOneFrees)
{
    open(colouredPages(12, 400, 100, QColor(0, 0, 200)));
    show(500, 300);
    LogCapture log;
    bind();
    ASSERT_EQ(view.trackedPrimaryPage(), 1);
    {
        // Two renders of pages left far behind hold both slots while the primary settles.
        PdfiumLocker freeze;
        ASSERT_TRUE(renderer.requestPageForContinuous(9, 1.0));
        ASSERT_TRUE(renderer.requestPageForContinuous(10, 1.0));
        ASSERT_TRUE(waitTimer("settleTimer"));
        EXPECT_TRUE(log.contains("[perf] cont SKIP page= 1 reason=maxConcurrent( 2 / 2 )"));
        EXPECT_EQ(view.refusedPages(), QSet<int>{1});
        EXPECT_FALSE(view.hasPageImage(1));
    }
    ASSERT_TRUE(waitImage(1));
    EXPECT_TRUE(log.contains("[perf] cont retry refused page= 1"));
    // A neighbour asked for when page 1 arrives may be refused in its turn while the slots
    // are still taken; once nothing is in flight, every refused page has been asked again.
    EXPECT_FALSE(view.refusedPages().contains(1));
    ASSERT_TRUE(waitImage(0));
    ASSERT_TRUE(waitImage(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return renderer.continuousInFlight() == 0; }, kRenderWaitMs));
    EXPECT_TRUE(view.refusedPages().isEmpty());
    EXPECT_FALSE(view.hasPageImage(9)) << "pages far from the visible run are not kept";
    EXPECT_FALSE(view.hasPageImage(10));
}

TEST_F(ContinuousImages, RebindingAfterTheCentrePagesRenderWasCancelledRendersItAgain)
{
    open(colouredPages(6, 400, 100, QColor(0, 0, 200)));
    show(500, 300);
    bind();
    {
        PdfiumLocker freeze;
        ASSERT_TRUE(waitTimer("settleTimer"));
        ASSERT_EQ(renderer.continuousInFlight(), 1);
        // Leaving continuous mode cancels the renderer's work: the render of page 1
        // reports a stale result that the view never sees.
        renderer.cancelPending();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return renderer.continuousInFlight() == 0; }, kRenderWaitMs));
    ASSERT_FALSE(view.hasPageImage(1));

    LogCapture log;
    view.setDocument(&document, &renderer);   // continuous mode on again, same tab
    EXPECT_TRUE(log.contains("[perf] cont primary cache miss page= 1"));
    ASSERT_TRUE(waitTimer("settleTimer"));
    ASSERT_TRUE(waitImage(1));
}

TEST_F(ContinuousImages, AReloadWithTheSamePageCountShowsTheNewPages)
{
    open(colouredPages(4, 400, 100, QColor(220, 0, 0)));
    show(500, 300);
    bind();
    scrollTo(50);   // primary 1
    ASSERT_TRUE(waitTimer("settleTimer"));
    ASSERT_TRUE(waitImage(1));
    ASSERT_TRUE(waitImage(0));
    ASSERT_TRUE(waitImage(2));
    EXPECT_TRUE(near(grab().pixelColor(220, 112 + 50 - 50), QColor(220, 0, 0), 8));

    // A page operation reopens the tab's file: the same objects, as many pages.
    renderer.setDocument(nullptr);
    ASSERT_TRUE(document.open(write(colouredPages(4, 300, 150, QColor(0, 0, 220)), QStringLiteral("edited.pdf"))));
    renderer.setDocument(&document);
    LogCapture log;
    view.setDocument(&document, &renderer);
    EXPECT_TRUE(view.imagePages().isEmpty()) << "images of the old file are dropped";
    EXPECT_EQ(view.pageSizePt(0), QSizeF(300, 150));
    EXPECT_EQ(view.contentSize(), QSize(340, 4 * 150 + 3 * 12));
    EXPECT_EQ(view.verticalScrollBar()->value(), 50) << "the reader stays where he was";
    EXPECT_TRUE(log.contains("[perf] cont primary= 1"));
    EXPECT_FALSE(near(grab().pixelColor(170, 162 + 75 - 50), QColor(220, 0, 0), 40));

    ASSERT_TRUE(waitTimer("settleTimer"));
    ASSERT_TRUE(waitImage(1));
    EXPECT_EQ(view.pageImage(1).size(), QSize(4000, 2000));
    EXPECT_TRUE(near(grab().pixelColor(170, 162 + 75 - 50), QColor(0, 0, 220), 8));

    // A page deleted: the same objects with one page less, and still the same place.
    renderer.setDocument(nullptr);
    ASSERT_TRUE(document.open(write(colouredPages(3, 300, 150, QColor(0, 160, 0)), QStringLiteral("deleted.pdf"))));
    renderer.setDocument(&document);
    view.setDocument(&document, &renderer);
    EXPECT_EQ(view.pageCount(), 3);
    EXPECT_TRUE(view.imagePages().isEmpty());
    EXPECT_EQ(view.verticalScrollBar()->value(), 50);
    EXPECT_EQ(view.primaryPage(), 1);
}

TEST_F(ContinuousImages, SharpRegionAboveTheFullQualityResolutionOnly)
{
    {
        LogCapture log;
        view.setZoom(2.0);   // no document: nothing to sharpen
        ASSERT_TRUE(waitTimer("sharpTimer"));
        EXPECT_TRUE(log.contains("[perf] cont sharp request SKIP reason=noPrimaryPage"));
    }
    show(500, 300);
    open(PdfBuilder::pagesOfSize(3, 408, 100));
    QSignalSpy needed(&view, &ContinuousView::regionNeeded);
    {
        LogCapture log;
        bind(10.0);   // long side 4080.0 pixels
        ASSERT_TRUE(waitTimer("sharpTimer"));
        EXPECT_TRUE(log.contains("[perf] cont sharp request SKIP reason=lowZoom longSidePx= 4080"));
        EXPECT_TRUE(needed.isEmpty());
    }

    view.clearDocument();
    view.setZoom(1.0);
    open(PdfBuilder::pagesOfSize(3, 408.01, 100), QStringLiteral("wider.pdf"));
    QSignalSpy ready(&renderer, &PdfRenderer::regionReady);
    bind(10.0);   // 4080.1 pixels
    ASSERT_TRUE(needed.wait(5000));
    EXPECT_EQ(needed.at(0).at(0).toInt(), 0);
    EXPECT_EQ(needed.at(0).at(1).toDouble(), 10.0);
    EXPECT_EQ(needed.at(0).at(2).toRect(), QRect(0, 0, 480, 300)) << "the visible part in page pixels";
    ASSERT_TRUE(ready.wait(kRenderWaitMs));
    EXPECT_TRUE(view.hasSharpImage());
    EXPECT_EQ(view.sharpPage(), 0);
    EXPECT_EQ(view.sharpRect(), QRect(0, 0, 480, 300));

    LogCapture log;
    const QImage img(10, 10, QImage::Format_ARGB32_Premultiplied);
    emit renderer.regionReady(1, 10.0, QRect(0, 0, 10, 10), img);
    EXPECT_TRUE(log.contains("[perf] cont SKIP regionReady page= 1 reason=notCenterPage center= 0"));
    emit renderer.regionReady(0, 5.0, QRect(0, 0, 10, 10), img);
    EXPECT_TRUE(log.contains("[perf] cont SKIP regionReady page= 0 reason=zoomMismatch scale= 5 zoom= 10"));
    EXPECT_EQ(view.sharpRect(), QRect(0, 0, 480, 300));

    view.setZoom(5.0);
    EXPECT_FALSE(view.hasSharpImage()) << "a zoom change drops the sharp region";
}
