// The continuous strip's geometry, scrolling, zoom and binding.
#include <cmath>
#include <limits>

#include "ContinuousViewFixture.h"
#include "LogCapture.h"
#include "RawPdf.h"
#include "QtPrinters.h"

using namespace conttest;

namespace {

// Each test opens a generated PDF, gives the view a fixed size, binds document and renderer, then
// compares page tables, scroll bars, signals or log lines with fixed numbers. In those numbers
// pages stand 12 pixels apart and the widest has 20 pixels on each side, and neither amount scales
// with the zoom. The size comes before the binding because scroll ranges and the centre page
// depend on it. Page and zoom reports come through timers, so the tests wait for a timer by name
// before they count signals.
class ContinuousLayout : public ContinuousFixture
{
};

// The 842-point page is the widest, so it sets the strip's width and the other three are centred
// against it.
QByteArray mixedPages()
{
    PdfBuilder b;
    b.addPage(612, 792);
    b.addPage(842, 595);
    b.addPage(300, 400, 90);   // shown as 400 x 300
    b.addPage(0.4, 0.4);       // never less than one pixel
    return b.bytes();
}

}  // namespace

TEST_F(ContinuousLayout, PageTableForMixedSizesAndRotations)
{
    open(mixedPages());
    show(500, 400);
    struct Case {
        double zoom;
        QList<int> widths, heights, tops, lefts;
        QSize content;
    };
    // A top is the previous top plus the previous height plus 12: 804 + 595 + 12 = 1411. The
    // content width is the widest page plus 40: 842 + 40 = 882. The lefts agree with halving
    // content and page width separately in whole pixels: at zoom 0.5, 461 / 2 - 306 / 2 = 230 -
    // 153 = 77. Half of 595 points is 297.5 and counts as 297 pixels.
    const QList<Case> table{
        {1.0, {612, 842, 400, 1}, {792, 595, 300, 1}, {0, 804, 1411, 1723}, {135, 20, 241, 441}, {882, 1724}},
        {0.5, {306, 421, 200, 1}, {396, 297, 150, 1}, {0, 408, 717, 879}, {77, 20, 130, 230}, {461, 880}},
    };
    bind(1.0, false);
    for (const Case& c : table) {
        SCOPED_TRACE(c.zoom);
        // The first row repeats the bound zoom, so it checks the layout the binding made; the
        // second row checks a new layout.
        view.setZoom(c.zoom);
        ASSERT_EQ(view.pageCount(), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(view.pageWidthPx(i), c.widths[i]) << i;
            EXPECT_EQ(view.pageHeightPx(i), c.heights[i]) << i;
            EXPECT_EQ(view.pageTop(i), c.tops[i]) << i;
            EXPECT_EQ(view.pageLeft(i), c.lefts[i]) << i;
        }
        EXPECT_EQ(view.contentSize(), c.content);
        // At zoom 1 the range is 882 - 500 = 382; at 0.5 the strip of 461 pixels is narrower than
        // the view and the range is 0, not negative.
        EXPECT_EQ(view.horizontalScrollBar()->maximum(), std::max(0, c.content.width() - 500));
        EXPECT_EQ(view.verticalScrollBar()->maximum(), std::max(0, c.content.height() - 400));
        EXPECT_EQ(view.verticalScrollBar()->pageStep(), 400);
        EXPECT_EQ(view.verticalScrollBar()->singleStep(), 40);
        EXPECT_EQ(view.horizontalScrollBar()->singleStep(), 20);
    }
    for (const int outside : {-1, 4}) {
        EXPECT_EQ(view.pageTop(outside), 0);
        EXPECT_EQ(view.pageWidthPx(outside), 0);
        EXPECT_EQ(view.pageHeightPx(outside), 0);
        EXPECT_FALSE(view.isPageVisible(outside));
    }
}

// The probe is the scroll value plus half the viewport's height, here 500. The pages start at 0,
// 804 and 1608 and are 792 high.
TEST_F(ContinuousLayout, PrimaryPageIsUnderTheViewportCentreOrTheLastOneSearchedInAGap)
{
    open(PdfBuilder::pagesOfSize(3, 612, 792));
    show(700, 1000);
    bind(1.0, false);
    ASSERT_EQ(view.contentSize(), QSize(652, 2400));
    ASSERT_EQ(view.pageLeft(0), 20);
    struct Case {
        int scroll;
        int primary;
        QList<bool> visible;
    };
    // The gap results agree with a search that halves the range. Both probes try page 1 first; 795
    // lies above it, so page 0 is tried last, while 1600 lies below it, so page 2 is tried last.
    const QList<Case> table{
        {800, 1, {false, true, true}},    // probe 1300
        {295, 0, {true, true, false}},    // probe 795: the gap after page 0
        {1100, 2, {false, true, true}},   // probe 1600: the gap after page 1
        {0, 0, {true, true, false}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.scroll);
        scrollTo(c.scroll);
        EXPECT_EQ(view.primaryPage(), c.primary);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(view.isPageVisible(i), c.visible[i]) << i;
    }
    view.scrollToPage(1);
    EXPECT_EQ(view.verticalScrollBar()->value(), 804);
    view.scrollToPage(7);   // clamped to the last page, then to the scroll range
    EXPECT_EQ(view.verticalScrollBar()->value(), 1400);
    view.scrollToPage(-3);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
}

TEST_F(ContinuousLayout, SetZoomClampsKeepsTheCentreAndReportsLater)
{
    open(PdfBuilder::pagesOfSize(3, 612, 792));
    show(700, 1000);
    bind(1.0, false);
    QSignalSpy zoomed(&view, &ContinuousView::zoomChanged);

    struct Case {
        double in;
        double out;
    };
    // The zoom is held between 0.1 and 10. NaN compares false with everything, so it needs its own
    // row: it must end at the lower bound and not reach the layout.
    for (const Case c : {Case{0, 0.1}, Case{25, 10}, Case{std::numeric_limits<double>::quiet_NaN(), 0.1},
                         Case{-4, 0.1}, Case{2.5, 2.5}}) {
        view.setZoom(c.in);
        EXPECT_EQ(view.zoom(), c.out) << c.in;
    }
    view.setZoom(1.0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(zoomed.isEmpty()) << "nothing is reported at once";

    ASSERT_TRUE(waitTimer("requestTimer"));
    ASSERT_EQ(zoomed.size(), 1) << "one report after the zoom settled";
    EXPECT_EQ(zoomed.at(0).at(0).toDouble(), 1.0);

    // The earlier zoom changes may have left this timer running, so it is stopped first; otherwise
    // the check below could not tell who started it.
    timer("sharpTimer")->stop();
    view.setZoom(1.0);   // the same zoom: nothing happens
    EXPECT_FALSE(timer("requestTimer")->isActive());
    EXPECT_FALSE(timer("sharpTimer")->isActive());

    // The content point at the viewport's centre stays there: 96 points into page 1,
    // whose top moves from 804 to 1596 (the gap above it does not scale).
    scrollTo(400);
    view.setZoom(2.0);
    EXPECT_EQ(view.verticalScrollBar()->value(), 1596 + 2 * 96 - 500);
    // Only the pages scale: 2 * 612 + 40 = 1264 wide and 3 * 1584 + 2 * 12 = 4776 high.
    EXPECT_EQ(view.contentSize(), QSize(1264, 4776));
}

TEST_F(ContinuousLayout, RebindingTheSameTabKeepsEverythingAndNullShowsTheWelcome)
{
    open(colouredPages(12, 400, 100, QColor()));
    show(500, 300);
    fillRendererCache();
    bind();
    scrollTo(700);
    const QList<int> before = view.imagePages();
    ASSERT_FALSE(before.isEmpty());
    // The markups are set by hand on one page, so losing them in the second binding would show at
    // once.
    view.setPageMarkups(6, {AnnotVisual{}});

    LogCapture log;
    view.setDocument(&document, &renderer);
    EXPECT_EQ(view.verticalScrollBar()->value(), 700);
    EXPECT_EQ(view.imagePages(), before);
    EXPECT_EQ(view.pageMarkups(6).size(), 1);
    EXPECT_FALSE(log.contains("[perf] cont primary=")) << "the primary page is not probed again";

    view.clearDocument();
    EXPECT_EQ(view.pageCount(), 0);
    EXPECT_EQ(view.contentSize(), QSize(0, 0));
    EXPECT_TRUE(view.imagePages().isEmpty());
    EXPECT_TRUE(view.pageMarkups(6).isEmpty());
    const QImage shot = grab();
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(50, 50, 50));
    // Glyph edges are antialiased, so pixels close to the text colour are counted instead of
    // testing one position.
    int lit = 0;   // the welcome text's pixels
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            lit += near(shot.pixelColor(x, y), QColor(200, 200, 200), 10) ? 1 : 0;
    EXPECT_GT(lit, 50);
}

// In both documents the probe at 150 falls on page 1 (112 to 212) at zoom 1. Page number and zoom
// alone therefore cannot tell the two bindings apart, and the change of document has to force the
// new probe.
TEST_F(ContinuousLayout, AnotherDocumentWithTheSamePrimaryPageIsProbedAgain)
{
    open(PdfBuilder::pagesOfSize(5, 400, 100));
    show(500, 300);
    bind();
    ASSERT_TRUE(timer("settleTimer")->isActive());
    PdfDocument second;
    ASSERT_TRUE(second.open(write(PdfBuilder::pagesOfSize(5, 400, 100), QStringLiteral("second.pdf"))));
    PdfRenderer secondRenderer;
    secondRenderer.setDocument(&second);

    LogCapture log;
    view.setDocument(&second, &secondRenderer);
    EXPECT_TRUE(log.contains("[perf] cont primary= 1 zoom= 1"));
    EXPECT_TRUE(log.contains("[perf] cont primary cache miss page= 1"));
    EXPECT_TRUE(timer("settleTimer")->isActive());
    // The view belongs to the fixture and outlives these two locals, so it must let go of them
    // before they are destroyed.
    view.clearDocument();
}

TEST_F(ContinuousLayout, PageReportFollowsTheCentrePageOnce)
{
    open(PdfBuilder::pagesOfSize(6, 400, 100));
    show(500, 300);
    bind(1.0, false);
    QSignalSpy changed(&view, &ContinuousView::pageChanged);
    // Page 3 covers 336 to 436. Both scrolls happen before the timer has run, so they share one
    // report.
    scrollTo(224);   // probe 374: page 3
    scrollTo(230);
    ASSERT_TRUE(waitTimer("pageTimer"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 3);
    scrollTo(240);   // still page 3
    ASSERT_TRUE(waitTimer("pageTimer"));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(view.lastReportedPage(), 3);
}

namespace {

// Page boxes far beyond any real paper, as a broken or hostile file may give: every page
// keeps at least one pixel and its place, and the strip of 600 of them, far longer than
// the int range at this zoom, never wraps: each page's top plus its height stays above
// its top.
TEST_F(ContinuousLayout, AbsurdPageBoxesStayInRange)
{
    // At zoom 10 such a side would be 5e9 pixels, more than an int holds, even before the pages
    // are added up. Page 0 stays ordinary as a measure: an absurd page must still come out wider
    // than it.
    QVector<QSizeF> sizes(600, QSizeF(5e8, 5e8));
    sizes[0] = QSizeF(612, 792);
    RawPdf raw;
    open(raw.build(raw.addCatalogWithPages(sizes)));
    show(500, 400);
    bind(10.0, false);
    ASSERT_EQ(view.pageCount(), 600);
    EXPECT_GT(view.pageWidthPx(1), view.pageWidthPx(0));
    for (int i = 0; i < 600; ++i) {
        ASSERT_GE(view.pageWidthPx(i), 1) << i;
        // A sum that wrapped would turn negative and fail here.
        ASSERT_GT(view.pageTop(i) + view.pageHeightPx(i), view.pageTop(i)) << i;
        if (i > 0)
            ASSERT_GE(view.pageTop(i), view.pageTop(i - 1)) << i;
    }
    EXPECT_GT(view.contentSize().width(), 0);
    EXPECT_GE(view.contentSize().height(), view.pageTop(599));
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    EXPECT_GE(view.primaryPage(), 1);
    (void)view.grab();
}

}  // namespace
