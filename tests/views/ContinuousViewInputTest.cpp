// Mouse and wheel input of the continuous view: the Ctrl+drag selection, panning and
// Ctrl+wheel zoom.
#include <cmath>

#include "ContinuousViewFixture.h"
#include "PdfiumLibrary.h"
#include "QtPrinters.h"
#include "ViewTestSupport.h"

using namespace conttest;

namespace {

class ContinuousInput : public ContinuousFixture
{
protected:
    // Three letter pages; at zoom 1 they start 20 pixels from the left, at 0, 804, 1608.
    void SetUp() override
    {
        // The document is opened but not bound to the view: each test chooses its own zoom and
        // whether a renderer takes part.
        open(PdfBuilder::pagesOfSize(3, 612, 792));
        show(700, 1000);
    }
};

}  // namespace

// Each case presses, moves and releases with Ctrl held, then compares the reported rectangle,
// which is in points with y measured up from the page's bottom edge.
TEST_F(ContinuousInput, CtrlDragReportsThePageRectangleInPdfOrientation)
{
    struct Case {
        const char* name;
        double zoom;
        int scroll;
        QPoint from, to;
        int page;   // -1: nothing reported
        QRectF rect;
    };
    // Expected x is the viewport x less the 20 pixel margin, which does not grow with the zoom. In
    // the flat drag the middle 102 plus 9 gives a lower edge of 111, so y is 792 - 111 = 681. In
    // the zoomed case 18 points are 27 pixels, whose whole half is 13: the rectangle reaches 13
    // pixels either side of 101, down to 114. In the last case 700 + 800 - 804 = 696 is the start
    // and 896 the end, past the page's 792, so y is negative.
    const QList<Case> table{
        // 5 pixels high: grown to 18 points about its middle (102).
        {"flat drag", 1.0, 0, {100, 100}, {300, 105}, 0, {80, 792 - 111, 200, 18}},
        {"click", 1.0, 0, {120, 400}, {120, 400}, 0, {100, 792 - 409, 0, 18}},
        // m = 27: grown to 26 pixels.
        {"zoomed", 1.5, 0, {100, 100}, {300, 103}, 0, {80 / 1.5, 792 - 114 / 1.5, 200 / 1.5, 26 / 1.5}},
        {"tall", 1.0, 0, {300, 200}, {100, 100}, 0, {80, 792 - 200, 200, 100}},
        {"starts in a gap", 1.0, 0, {100, 795}, {300, 850}, -1, {}},
        // From page 1 into page 2: a rectangle of page 1 reaching below its bottom edge.
        {"across pages", 1.0, 800, {100, 700}, {300, 900}, 1, {80, 792 - 896, 200, 200}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        // Unbinding first keeps the zoom and position of one case out of the next. No renderer is
        // bound, as only geometry is tested.
        view.clearDocument();
        view.setZoom(c.zoom);
        view.setDocument(&document, nullptr);
        scrollTo(c.scroll);
        // A scroll bar clamps what it is given; a position not reached would shift every expected
        // rectangle.
        ASSERT_EQ(view.verticalScrollBar()->value(), c.scroll);
        QSignalSpy selected(&view, &ContinuousView::textRegionSelected);
        viewtest::press(view.viewport(), c.from, Qt::LeftButton, Qt::ControlModifier);
        EXPECT_TRUE(view.isSelecting());
        viewtest::move(view.viewport(), c.to, Qt::LeftButton, Qt::ControlModifier);
        // The last argument is the global position, deliberately unrelated to the viewport one, so
        // the check below shows which of the two is reported and that it is rounded: 1300.6 to
        // 1301, 2105.4 to 2105.
        viewtest::release(view.viewport(), c.to, Qt::LeftButton, Qt::ControlModifier, QPointF(1300.6, 2105.4));
        EXPECT_FALSE(view.isSelecting());
        // A press in the gap still starts a selection, as checked above; it only ends without a
        // report.
        if (c.page < 0) {
            EXPECT_TRUE(selected.isEmpty());
            continue;
        }
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected.at(0).at(0).toInt(), c.page);
        const QRectF r = selected.at(0).at(1).toRectF();
        EXPECT_NEAR(r.x(), c.rect.x(), 1e-9);
        EXPECT_NEAR(r.y(), c.rect.y(), 1e-9);
        EXPECT_NEAR(r.width(), c.rect.width(), 1e-9);
        EXPECT_NEAR(r.height(), c.rect.height(), 1e-9);
        EXPECT_EQ(selected.at(0).at(2).toPoint(), QPoint(1301, 2105));
    }
}

TEST_F(ContinuousInput, DraggingPansTheStripWithLeftOrMiddleButton)
{
    // The strip is 612 * 1.5 + 40 = 958 pixels wide against a viewport of 700.
    bind(1.5, false);   // wider than the viewport: both directions scroll
    scrollTo(500);
    viewtest::press(view.viewport(), {300, 300});
    EXPECT_TRUE(view.isPanning());
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::ClosedHandCursor);
    // Moving 10 left and 40 up raises the bars by as much: 0 to 10 across and 500 to 540 down.
    viewtest::move(view.viewport(), {290, 260});
    EXPECT_EQ(view.verticalScrollBar()->value(), 540) << "the content follows the pointer";
    EXPECT_EQ(view.horizontalScrollBar()->value(), 10);
    viewtest::release(view.viewport(), {290, 260});
    EXPECT_FALSE(view.isPanning());
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::ArrowCursor);

    viewtest::press(view.viewport(), {300, 300}, Qt::MiddleButton);
    viewtest::move(view.viewport(), {300, 320}, Qt::MiddleButton);
    EXPECT_EQ(view.verticalScrollBar()->value(), 520);
    // Only the button that began the pan may end it, so the middle button's pan outlives this
    // release.
    viewtest::release(view.viewport(), {300, 320}, Qt::RightButton);
    EXPECT_TRUE(view.isPanning()) << "the right button does not end it";
    viewtest::release(view.viewport(), {300, 320}, Qt::MiddleButton);
    EXPECT_FALSE(view.isPanning());

    viewtest::press(view.viewport(), {300, 300}, Qt::RightButton);
    EXPECT_FALSE(view.isPanning());
    viewtest::move(view.viewport(), {300, 200}, Qt::RightButton);
    EXPECT_EQ(view.verticalScrollBar()->value(), 520);
}

TEST_F(ContinuousInput, CtrlWheelZoomsAboutTheCursorInTenthsPerNotch)
{
    bind(1.0, false);
    scrollTo(100);
    viewtest::wheel(view.viewport(), {200, 300}, 120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view.zoom(), 1.1);
    // The cursor is at 100 + 300 = 400 in the strip; that becomes 440 at zoom 1.1, so the bar must
    // stand at 140. Page 0 starts at 0, so no gap enters the sum.
    EXPECT_EQ(view.verticalScrollBar()->value(), int((100 + 300) * 1.1 - 300)) << "the point under the cursor stays";
    EXPECT_TRUE(timer("requestTimer")->isActive());
    EXPECT_TRUE(timer("sharpTimer")->isActive());

    // A full step would lead to 10.05; the zoom stops at the limit of 10.
    view.setZoom(9.95);
    viewtest::wheel(view.viewport(), {200, 300}, 120, Qt::ControlModifier);
    EXPECT_EQ(view.zoom(), 10.0);
    const int scroll = view.verticalScrollBar()->value();
    QWheelEvent atMax(QPointF(200, 300), QPointF(200, 300), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    // Qt events start out accepted. Clearing the flag first makes the check below prove that the
    // view took the event.
    atMax.setAccepted(false);
    QCoreApplication::sendEvent(view.viewport(), &atMax);
    EXPECT_TRUE(atMax.isAccepted()) << "taken even when nothing changes";
    EXPECT_EQ(view.zoom(), 10.0);
    EXPECT_EQ(view.verticalScrollBar()->value(), scroll) << "the strip does not scroll";

    viewtest::wheel(view.viewport(), {200, 300}, 120);
    EXPECT_EQ(view.zoom(), 10.0);
    EXPECT_LT(view.verticalScrollBar()->value(), scroll) << "without Ctrl the wheel scrolls";
}

TEST_F(ContinuousInput, ZoomKeepsThePagePointUnderTheCursorDeepInALongDocument)
{
    // Deep in a long document the pages above are many gaps and rounded heights, which
    // do not scale with the zoom.
    open(PdfBuilder::pagesOfSize(500, 612, 792));
    // Page 450 has 450 gaps of 12 pixels above it, 5400 in all. Scaling the whole scroll offset
    // from 1.18 to 1.28 would stretch them too and miss the point by some 457 pixels.
    bind(1.18, false);
    const QPointF cursor(230, 310);
    // The middle of the 700 x 1000 viewport, the point that setZoom() holds in place.
    const QPointF centre(350, 500);
    // The page point under a viewport position, and that page.
    const auto pointAt = [&](QPointF pos, int page) {
        // Scroll value plus viewport position gives strip pixels; taking off the page's origin and
        // dividing by the zoom gives points on the page.
        return QPointF((view.horizontalScrollBar()->value() + pos.x() - view.pageLeft(page)) / view.zoom(),
                       (view.verticalScrollBar()->value() + pos.y() - view.pageTop(page)) / view.zoom());
    };
    struct Case {
        int page;
        bool wheel;   // else setZoom about the viewport's centre
        double delta;
    };
    for (const Case& c : {Case{5, true, 120}, Case{450, true, 120}, Case{450, true, -120}, Case{5, false, 0.1},
                          Case{450, false, 0.1}, Case{450, false, -0.35}}) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << (c.wheel ? " wheel " : " setZoom ") << c.delta);
        // The case before left another zoom, and the positions below are worked out for 1.18.
        view.setZoom(1.18);
        const QPointF pos = c.wheel ? cursor : centre;
        // 400 points down and 150 across the page under the position.
        view.horizontalScrollBar()->setValue(int(view.pageLeft(c.page) + 150 * 1.18 - pos.x()));
        scrollTo(int(view.pageTop(c.page) + 400 * 1.18 - pos.y()));
        // Measured rather than taken as (150, 400), since the bars hold whole pixels and clamp:
        // across, 20 + 177 - 230 is negative and becomes 0.
        const QPointF before = pointAt(pos, c.page);
        if (c.wheel)
            viewtest::wheel(view.viewport(), pos.toPoint(), int(c.delta), Qt::ControlModifier);
        else
            view.setZoom(view.zoom() + c.delta);
        // Without a change of zoom the comparisons below would pass without testing anything.
        ASSERT_NE(view.zoom(), 1.18);
        const QPointF after = pointAt(pos, c.page);
        // The drift in points times the new zoom is in screen pixels. Less than one is allowed,
        // because a scroll bar cannot hold fractions.
        EXPECT_LT(std::abs(after.y() - before.y()) * view.zoom(), 1.0) << before.y() << " -> " << after.y();
        // Across, the point can stay only while the strip is wider than the view.
        const QScrollBar* across = view.horizontalScrollBar();
        // A bar at either end may have been clamped and proves nothing. At zoom 0.83 the strip is
        // about 548 pixels wide, so the maximum is 0 and the check is skipped.
        if (across->value() > 0 && across->value() < across->maximum()) {
            EXPECT_LT(std::abs(after.x() - before.x()) * view.zoom(), 1.0) << before.x() << " -> " << after.x();
        }
    }

    // A point in the gap below a page stays in that gap.
    view.setZoom(1.18);
    scrollTo(view.pageTop(300) + view.pageHeightPx(300) + 5 - int(cursor.y()));
    viewtest::wheel(view.viewport(), cursor.toPoint(), 120, Qt::ControlModifier);
    // Page top and height are read again at the new zoom, while the 5 pixels stay 5: the gap has a
    // fixed height, so an offset into it must not be scaled.
    EXPECT_EQ(view.verticalScrollBar()->value() + int(cursor.y()), view.pageTop(300) + view.pageHeightPx(300) + 5);
}

TEST_F(ContinuousInput, CtrlWheelKeepsNeighbourRequestsInFlightSetZoomForgetsThem)
{
    open(PdfBuilder::pagesOfSize(6, 400, 100));
    // With the primary page's image in the cache, binding goes straight on to its neighbours
    // without the settle delay. Pages 0 and 2 are left out so that they have to be rendered.
    renderer.insertIntoCache(1, QImage(40, 10, QImage::Format_ARGB32_Premultiplied));
    view.resize(500, 300);
    QCoreApplication::processEvents();
    {
        // While the lock is held no render can finish, so the in-flight set changes only through
        // the zoom calls under test.
        PdfiumLocker freeze;   // the neighbours' renders wait
        bind();
        ASSERT_EQ(view.trackedPrimaryPage(), 1);
        ASSERT_EQ(view.inFlightPages(), (QSet<int>{0, 2}));
        viewtest::wheel(view.viewport(), {100, 100}, 120, Qt::ControlModifier);
        EXPECT_EQ(view.inFlightPages(), (QSet<int>{0, 2}));
        view.setZoom(1.0);
        EXPECT_TRUE(view.inFlightPages().isEmpty());
        // The waiting renders are cancelled before the scope releases the lock and lets them go
        // on.
        renderer.cancelPending();
    }
}
