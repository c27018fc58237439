// Mouse, wheel and key input of the single-page view: the signals each gesture gives,
// its thresholds, the wheel's page flips and the region-request timer.
// Logic only: the widget is never shown.
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "MarkupToolId.h"
#include "PdfGpuView.h"
#include "QtPrinters.h"
#include "ViewTestSupport.h"

using namespace viewtest;

namespace {

// A 200 x 100 point page at zoom 1 in a 400 x 300 widget: its top-left corner is at
// widget (100, 100), so widget (100 + x, 100 + y) is page point (x, y).
class GpuViewInput : public ::testing::Test
{
protected:
    // The page is centred: (400 - 200) / 2 and (300 - 100) / 2 both give 100. The clock is
    // replaced by one that reads nowMs at each call, so a test moves time by changing that field
    // and does not have to sleep.
    void SetUp() override
    {
        view.resize(400, 300);
        view.setPage(0, solidImage(200, 100, Qt::white), 200, 100);
        view.setClock([this] { return nowMs; });
    }

    // Looks a timer up by its object name among the view's children. The result is null when no
    // child has that name, so renaming a timer in the view breaks the tests that use it.
    QTimer* timer(const char* name) { return view.findChild<QTimer*>(QString::fromLatin1(name)); }

    // Waits until the single-shot timer has fired (or was stopped).
    bool waitIdle(QTimer* t) { return QTest::qWaitFor([t] { return !t->isActive(); }, 2000); }

    // Starts far above the 220 ms flip interval, so the first wheel step in a test is not held
    // back.
    qint64 nowMs = 100000;
    PdfGpuView view;
};

// One spy per gesture signal, so a test sees every signal a gesture gave.
struct GestureSpies
{
    // Create it after choosing the tool, so that what it records comes from the gesture.
    explicit GestureSpies(PdfGpuView* v)
    {
        add(v, "noteRequested", &PdfGpuView::noteRequested);
        add(v, "textRegionSelected", &PdfGpuView::textRegionSelected);
        add(v, "shapeCommitRequested", &PdfGpuView::shapeCommitRequested);
        add(v, "textBoxRequested", &PdfGpuView::textBoxRequested);
        add(v, "annotationPickRequested", &PdfGpuView::annotationPickRequested);
        add(v, "annotationContextRequested", &PdfGpuView::annotationContextRequested);
        add(v, "annotationMoveRequested", &PdfGpuView::annotationMoveRequested);
        add(v, "signatureRectPicked", &PdfGpuView::signatureRectPicked);
        add(v, "freehandCommitRequested", &PdfGpuView::freehandCommitRequested);
        add(v, "scrolledToPage", &PdfGpuView::scrolledToPage);
    }
    // The signals have different parameter lists and so different pointer types, which is why this
    // is a template. A spy cannot be copied, hence the owning pointer in the map.
    template <typename Signal>
    void add(PdfGpuView* v, const char* name, Signal signal)
    {
        spies[name] = std::make_unique<QSignalSpy>(v, signal);
    }
    // The names of the signals emitted, each as often as it was.
    QStringList emitted() const
    {
        // The names come in the map's alphabetical order, not in the order of emission, so a
        // comparison with this list says nothing about which signal came first.
        QStringList names;
        for (const auto& [name, spy] : spies)
            for (qsizetype i = 0; i < spy->size(); ++i)
                names << QString::fromStdString(name);
        return names;
    }
    // Returns the arguments of the first emission. The signal must have been emitted, so tests
    // check emitted() first.
    QList<QVariant> args(const std::string& name) const { return spies.at(name)->at(0); }

    std::map<std::string, std::unique_ptr<QSignalSpy>> spies;
};

}  // namespace

TEST(GpuViewTools, MarkupToolMapsToAnnotationTool)
{
    // Only 3, 4, 5, 6 and 9 have a tool of their own. The rest, including numbers outside the
    // range such as 10 and -1, fall back to the line.
    const std::pair<int, AnnotTool> table[] = {
        {0, AnnotTool::Line},  {1, AnnotTool::Line},      {2, AnnotTool::Line},
        {3, AnnotTool::Arrow}, {4, AnnotTool::Rectangle}, {5, AnnotTool::Ellipse},
        {6, AnnotTool::Cloud}, {7, AnnotTool::Line},      {8, AnnotTool::Line},
        {9, AnnotTool::Highlight}, {10, AnnotTool::Line}, {-1, AnnotTool::Line},
    };
    for (const auto& [tool, expected] : table)
        EXPECT_EQ(PdfGpuView::annotToolFor(tool), expected) << tool;
}

TEST_F(GpuViewInput, DragWithEachToolGivesItsSignal)
{
    // Drag from page point (20, 20) to (70, 50).
    const QPointF from(120, 120), to(170, 150);
    const QPointF s(20, 20), e(70, 50);
    struct Case { int tool; QStringList expected; };
    // 42 stands for a number that is no tool: its drag pans the page and gives no signal.
    const Case cases[] = {
        {int(MarkupToolId::Select), {"annotationPickRequested"}},
        {int(MarkupToolId::Note), {"noteRequested"}},
        {int(MarkupToolId::Line), {"shapeCommitRequested"}},
        {int(MarkupToolId::Arrow), {"shapeCommitRequested"}},
        {int(MarkupToolId::Rect), {"shapeCommitRequested"}},
        {int(MarkupToolId::Ellipse), {"shapeCommitRequested"}},
        {int(MarkupToolId::Cloud), {"shapeCommitRequested"}},
        {int(MarkupToolId::Text), {"textBoxRequested"}},
        {int(MarkupToolId::Freehand), {"freehandCommitRequested"}},
        {int(MarkupToolId::Highlight), {"shapeCommitRequested"}},
        {42, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        // A new view for each case, since a pan left by one case would move the page under the
        // next one's drag.
        PdfGpuView v;
        v.resize(400, 300);
        v.setPage(0, solidImage(200, 100, Qt::white), 200, 100);
        v.setTool(c.tool);
        GestureSpies spies(&v);
        drag(&v, from, to);
        EXPECT_EQ(spies.emitted(), c.expected);

        // With nothing selected, the select tool picks at the press and then pans by the whole
        // drag, (50, 30). Drawing tools must leave the page where it is.
        const bool pans = c.tool == int(MarkupToolId::Select) || c.tool == 42;
        EXPECT_EQ(v.pan(), pans ? QPointF(50, 30) : QPointF(0, 0));
        if (c.expected.isEmpty())
            continue;
        const QList<QVariant> args = spies.args(c.expected.first().toStdString());
        EXPECT_EQ(args.at(0).toInt(), 0);
        if (c.expected.first() == "shapeCommitRequested") {
            EXPECT_EQ(args.at(1).value<AnnotTool>(), PdfGpuView::annotToolFor(c.tool));
            EXPECT_EQ(args.at(2).toPointF(), s);
            EXPECT_EQ(args.at(3).toPointF(), e);
        } else if (c.expected.first() == "textBoxRequested") {
            // The box spans the two corners: 70 - 20 = 50 wide and 50 - 20 = 30 high.
            EXPECT_EQ(args.at(1).toRectF(), QRectF(20, 20, 50, 30));
        } else if (c.expected.first() == "freehandCommitRequested") {
            EXPECT_EQ(args.at(1).value<QList<QPointF>>(), (QList<QPointF>{s, e}));
        } else {
            // A note or a pick belongs to the point of the press; the rest of the drag does not
            // change it.
            EXPECT_EQ(args.at(1).toPointF(), s);
        }
    }
}

TEST_F(GpuViewInput, ShortShapeDragsAreDroppedAndTextClickGivesDefaultBox)
{
    view.setTool(int(MarkupToolId::Rect));
    GestureSpies spies(&view);
    // The horizontal and vertical distances are added: a sum of 5 is dropped and the next drag's
    // sum of 6 is kept.
    drag(&view, QPointF(120, 120), QPointF(123, 122));  // 3 + 2 points
    EXPECT_TRUE(spies.emitted().isEmpty());
    drag(&view, QPointF(120, 120), QPointF(124, 122));  // 4 + 2 points
    ASSERT_EQ(spies.emitted(), QStringList{"shapeCommitRequested"});
    EXPECT_EQ(spies.args("shapeCommitRequested").at(1).value<AnnotTool>(), AnnotTool::Rectangle);

    // A right-button drag draws nothing.
    view.setTool(int(MarkupToolId::Ellipse));
    GestureSpies rightSpies(&view);
    press(&view, QPointF(120, 120), Qt::RightButton);
    EXPECT_EQ(rightSpies.emitted(), QStringList{"annotationContextRequested"});

    view.setTool(int(MarkupToolId::Text));
    GestureSpies textSpies(&view);
    // A drag this short counts as a click. The box then starts at the press, page point (30, 40),
    // with a default size of 160 x 40.
    drag(&view, QPointF(130, 140), QPointF(132, 141));
    ASSERT_EQ(textSpies.emitted(), QStringList{"textBoxRequested"});
    EXPECT_EQ(textSpies.args("textBoxRequested").at(1).toRectF(), QRectF(30, 40, 160, 40));
}

TEST_F(GpuViewInput, ShiftSnapsLinesAndArrowsToMultiplesOf45Degrees)
{
    for (const int tool : {int(MarkupToolId::Line), int(MarkupToolId::Arrow), int(MarkupToolId::Rect)}) {
        SCOPED_TRACE(tool);
        view.setTool(tool);
        QSignalSpy spy(&view, &PdfGpuView::shapeCommitRequested);
        press(&view, QPointF(120, 120));
        // The drag is (50, 5), about 6 degrees off the horizontal, so it snaps to 0 degrees.
        move(&view, QPointF(170, 125), Qt::LeftButton, Qt::ShiftModifier);
        release(&view, QPointF(170, 125), Qt::LeftButton, Qt::ShiftModifier);
        ASSERT_EQ(spy.size(), 1);
        const QPointF end = spy.at(0).at(3).toPointF();
        // Shift leaves a rectangle alone: its end is the mouse position.
        if (tool == int(MarkupToolId::Rect)) {
            EXPECT_EQ(end, QPointF(70, 25));
        } else {
            // Snapping turns the line but keeps its length: x becomes 20 + 50.25, not the mouse's
            // 70.
            EXPECT_NEAR(end.x(), 20 + std::hypot(50.0, 5.0), 1e-9);
            EXPECT_NEAR(end.y(), 20, 1e-9);
        }
    }
}

TEST_F(GpuViewInput, FreehandKeepsPointsMoreThanTwoPixelsApart)
{
    view.setTool(int(MarkupToolId::Freehand));
    QSignalSpy spy(&view, &PdfGpuView::freehandCommitRequested);
    press(&view, QPointF(120, 120));
    move(&view, QPointF(121, 121));  // 2 pixels away: dropped
    move(&view, QPointF(122, 121));  // 3 pixels away: kept
    move(&view, QPointF(123, 122));  // 2 from the last kept: dropped
    release(&view, QPointF(123, 122));
    ASSERT_EQ(spy.size(), 1);
    // The release adds no point of its own, so the stroke ends at the last kept point and not at
    // (23, 22).
    EXPECT_EQ(spy.at(0).at(1).value<QList<QPointF>>(), (QList<QPointF>{QPointF(20, 20), QPointF(22, 21)}));

    // A click is one point: nothing.
    press(&view, QPointF(150, 150));
    release(&view, QPointF(150, 150));
    EXPECT_EQ(spy.size(), 1);
}

TEST_F(GpuViewInput, SelectToolPressNearSelectedBoxMovesElsePicksAndPans)
{
    // Selected box: page (50, 30, 40, 20), widget (150, 130) to (190, 150), hit area grown by 3.
    view.setSelectedAnnotRect(QRectF(50, 30, 40, 20));
    GestureSpies spies(&view);
    press(&view, QPointF(148, 140));  // 2 pixels left of the box
    // The mouse moves by (10, -20), which at zoom 1 shifts the box by as many points, from (50,
    // 30) to (60, 10).
    move(&view, QPointF(158, 120));
    EXPECT_EQ(view.selectedAnnotRect(), QRectF(60, 10, 40, 20)) << "the box follows the mouse";
    release(&view, QPointF(158, 120));
    ASSERT_EQ(spies.emitted(), QStringList{"annotationMoveRequested"});
    const QList<QVariant> args = spies.args("annotationMoveRequested");
    EXPECT_EQ(args.at(1).toDouble(), 10.0);
    // Widget y grows downwards while the signal's dy grows upwards, so a move of -20 is reported
    // as +20.
    EXPECT_EQ(args.at(2).toDouble(), 20.0) << "dy points upwards";
    EXPECT_EQ(view.pan(), QPointF(0, 0));

    // Moves of one point or less in both directions are dropped.
    view.setSelectedAnnotRect(QRectF(50, 30, 40, 20));
    GestureSpies smallSpies(&view);
    drag(&view, QPointF(160, 140), QPointF(161, 139));
    EXPECT_TRUE(smallSpies.emitted().isEmpty());

    // The small move before may have shifted the box, so it is put back to keep the distances
    // below exact.
    view.setSelectedAnnotRect(QRectF(50, 30, 40, 20));
    GestureSpies pickSpies(&view);
    // The enlarged hit area starts at x = 147, so a press at 146 misses the box. The drag then
    // picks at the press and pans.
    drag(&view, QPointF(146, 140), QPointF(156, 140));  // 4 pixels left of the box
    ASSERT_EQ(pickSpies.emitted(), QStringList{"annotationPickRequested"});
    EXPECT_EQ(pickSpies.args("annotationPickRequested").at(1).toPointF(), QPointF(46, 40));
    EXPECT_EQ(view.pan(), QPointF(10, 0));
}

TEST_F(GpuViewInput, ContextPressGivesPagePointAndRoundedScreenPosition)
{
    QSignalSpy spy(&view, &PdfGpuView::annotationContextRequested);
    // The last argument is the screen position. It is chosen apart from the widget position, so
    // mixing up the two would show. Halves round away from zero, also below it.
    press(&view, QPointF(130, 140), Qt::RightButton, Qt::NoModifier, QPointF(1000.5, -20.5));
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(1).toPointF(), QPointF(30, 40));
    EXPECT_EQ(spy.at(0).at(2).toPoint(), QPoint(1001, -21));
}

TEST_F(GpuViewInput, CtrlDragSelectsTextRegionInPdfOrientation)
{
    // At zoom 2 the page is 400 x 200 pixels with its top-left corner at (0, 50).
    view.setZoom(2.0);
    QSignalSpy spy(&view, &PdfGpuView::textRegionSelected);
    press(&view, QPointF(50, 100), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(view.cursor().shape(), Qt::IBeamCursor);
    move(&view, QPointF(150, 104), Qt::LeftButton, Qt::ControlModifier);
    release(&view, QPointF(150, 104), Qt::LeftButton, Qt::ControlModifier, QPointF(700.5, 300.2));
    ASSERT_EQ(spy.size(), 1);
    // 100 x 4 pixels grows to 36 pixels high around y = 102: page (25, 17) to (75, 35).
    EXPECT_EQ(spy.at(0).at(1).toRectF(), QRectF(25, 100 - 35, 50, 18));
    EXPECT_EQ(spy.at(0).at(2).toPoint(), QPoint(701, 300));
    EXPECT_EQ(view.pan(), QPointF(0, 0)) << "a text selection does not pan";

    // Two pixels wide or less: nothing.
    drag(&view, QPointF(50, 100), QPointF(52, 160), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(spy.size(), 1);

    // Without an image there is nothing to select.
    PdfGpuView empty;
    empty.resize(400, 300);
    // A pending page has a size but no image yet, so the positions are valid and the missing image
    // is the reason for silence.
    empty.setPendingPage(0, 200, 100);
    QSignalSpy emptySpy(&empty, &PdfGpuView::textRegionSelected);
    drag(&empty, QPointF(50, 100), QPointF(150, 160), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(emptySpy.size(), 0);
}

TEST_F(GpuViewInput, SignatureRectangleInPdfOrientationClampedToThePage)
{
    struct Case { QPointF from, to; bool emitted; QRectF rect; };
    // Position and size are limited separately. The first drag covers page y 10 to 150: its lower
    // edge, 100 - 150 = -50, becomes 0, and its height of 140 becomes 100. The second row is the
    // same drag backwards and must give the same rectangle.
    const Case cases[] = {
        // Past the bottom edge (widget y 200): y becomes 0, the height at most the page's.
        {{110, 110}, {150, 250}, true, {10, 0, 40, 100}},
        {{150, 250}, {110, 110}, true, {10, 0, 40, 100}},
        // Inside the page: y measured from the bottom.
        {{120, 130}, {160, 150}, true, {20, 50, 40, 20}},
        // Wider than the page and starting left of it.
        {{0, 120}, {400, 140}, true, {0, 60, 200, 20}},
        // Under 8 pixels in one direction: the pick ends without a rectangle.
        {{120, 130}, {127, 180}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qtDebugString(c.from) + " " + qtDebugString(c.to));
        // Each drag ends the pick, with or without a rectangle, so every case has to begin one
        // again.
        view.beginSignaturePick();
        EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
        QSignalSpy spy(&view, &PdfGpuView::signatureRectPicked);
        GestureSpies spies(&view);
        drag(&view, c.from, c.to);
        EXPECT_FALSE(view.isSignaturePickActive());
        ASSERT_EQ(spy.size(), c.emitted ? 1 : 0);
        if (c.emitted) {
            EXPECT_EQ(spy.at(0).at(1).toRectF(), c.rect);
        }
        // The second set of spies also counts the signature signal, so equal sizes mean that
        // nothing else was emitted.
        EXPECT_EQ(spies.emitted().size(), spy.size()) << "no pick, pan or other signal";
    }
}

TEST_F(GpuViewInput, EscapeAndToolChangeEndASignaturePick)
{
    view.beginSignaturePick();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The event is sent straight to the view, because a widget that is not shown has no keyboard
    // focus.
    QCoreApplication::sendEvent(&view, &esc);
    EXPECT_FALSE(view.isSignaturePickActive());

    view.beginSignaturePick();
    view.setTool(int(MarkupToolId::Rect));
    EXPECT_FALSE(view.isSignaturePickActive());
    QSignalSpy spy(&view, &PdfGpuView::signatureRectPicked);
    // The same drag would be large enough for a signature, so silence shows that the pick has
    // ended.
    drag(&view, QPointF(110, 110), QPointF(150, 150));
    EXPECT_EQ(spy.size(), 0);
}

TEST_F(GpuViewInput, PartialImageDuringPanIsShownAtRelease)
{
    // Announcing another page removes the image from the setup, so a later image can only come
    // from the partial ones.
    view.setPendingPage(1, 200, 100);
    press(&view, QPointF(150, 150), Qt::MiddleButton);
    EXPECT_EQ(view.cursor().shape(), Qt::ClosedHandCursor);
    ViewLogCapture log;
    // Showing an image is put off while the page is dragged. Both calls are logged as skipped, and
    // nothing is shown before the release.
    view.showPartial(1, solidImage(100, 50, Qt::red), 0.5);
    view.showPartial(1, solidImage(120, 60, Qt::red), 0.6);
    EXPECT_FALSE(view.hasImage());
    EXPECT_EQ(log.count(QStringLiteral("[perf] skip partial during pan page= 1")), 2);
    release(&view, QPointF(150, 150), Qt::MiddleButton);
    EXPECT_TRUE(log.has(QStringLiteral("[perf] flush pending partial after pan page= 1")));
    EXPECT_TRUE(view.hasImage());
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);

    // The stash is gone: another release shows nothing again.
    log.clear();
    press(&view, QPointF(150, 150), Qt::MiddleButton);
    release(&view, QPointF(150, 150), Qt::MiddleButton);
    EXPECT_FALSE(log.has(QStringLiteral("[perf] flush")));
}

TEST_F(GpuViewInput, CtrlWheelZoomsAboutTheCursorAndSettlesOnce)
{
    QSignalSpy zoomSpy(&view, &PdfGpuView::zoomChanged);
    const QPointF cursor(130, 170);
    // The page point under the cursor is taken before the zoom; afterwards it must map back to the
    // same widget position.
    const QPointF under = view.widgetToPage(cursor);
    wheel(&view, cursor, 120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view.zoom(), 1.1);
    EXPECT_NEAR(view.pageToWidget(under).x(), cursor.x(), 1e-9);
    EXPECT_NEAR(view.pageToWidget(under).y(), cursor.y(), 1e-9);
    EXPECT_TRUE(timer("regionTimer")->isActive());

    for (int i = 0; i < 4; ++i)
        wheel(&view, cursor, 120, Qt::ControlModifier);
    // Steps add 0.1 each, so five of them give 1.5; multiplying by 1.1 each time would give about
    // 1.61.
    EXPECT_DOUBLE_EQ(view.zoom(), 1.5);
    QTimer* settle = timer("zoomSettleTimer");
    EXPECT_EQ(settle->interval(), 150);
    EXPECT_TRUE(settle->isSingleShot());
    EXPECT_EQ(zoomSpy.size(), 0) << "nothing before the burst settles";
    // Waiting runs the event loop, so the settle timer can fire. Each step must have restarted it,
    // since the whole burst gives one signal.
    ASSERT_TRUE(zoomSpy.wait(2000));
    EXPECT_FALSE(settle->isActive());
    ASSERT_EQ(zoomSpy.size(), 1);
    EXPECT_DOUBLE_EQ(zoomSpy.at(0).at(0).toDouble(), 1.5);
}

TEST_F(GpuViewInput, CtrlWheelAtZoomLimitDoesNothing)
{
    view.setZoom(10);
    // Setting the zoom starts this timer, so it has to run out first; otherwise the last check
    // could not blame or clear the wheel.
    ASSERT_TRUE(waitIdle(timer("regionTimer")));
    // The cursor is far from the centre, so a zoom step that was not stopped early would also
    // change the pan.
    wheel(&view, QPointF(10, 10), 120, Qt::ControlModifier);
    EXPECT_EQ(view.zoom(), 10);
    EXPECT_EQ(view.pan(), QPointF(0, 0));
    EXPECT_FALSE(timer("zoomSettleTimer")->isActive());
    EXPECT_FALSE(timer("regionTimer")->isActive());
}

TEST_F(GpuViewInput, WheelFlipsAFittingPageAtMostOncePer220Ms)
{
    QSignalSpy spy(&view, &PdfGpuView::scrolledToPage);
    wheel(&view, QPointF(200, 150), -120);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1);

    struct Step { qint64 advanceMs; int delta; int emitted; };
    // Times add up from the flip: 100, 220, 221 and 521 ms. The interval must be longer than 220,
    // and a held step does not start it again, or the third step would come 1 ms after the second
    // and be held. The last row waits long enough that only its zero delta can explain the
    // silence.
    const Step steps[] = {
        {100, -120, 1},  // 100 ms after the flip: held
        {120, -120, 1},  // exactly 220 ms: still held
        {1, 120, 2},     // 221 ms: flips back
        {300, 0, 2},     // no vertical step: nothing
    };
    for (const Step& s : steps) {
        nowMs += s.advanceMs;
        wheel(&view, QPointF(200, 150), s.delta);
        EXPECT_EQ(spy.size(), s.emitted) << s.advanceMs;
    }
    // The page is still 0, so stepping back asks for -1; whoever receives the signal has to check
    // the range.
    EXPECT_EQ(spy.at(1).at(0).toInt(), -1) << "the view does not bound the page";
    EXPECT_EQ(view.pan(), QPointF(0, 0));
}

TEST_F(GpuViewInput, WheelScrollsATallPageAndFlipsPastTheLimit)
{
    // 1000 points at zoom 2 in a 1000-pixel widget: limit max(500 + 50, 120) = 550.
    view.resize(400, 1000);
    view.setPage(0, solidImage(200, 1000, Qt::white), 200, 1000);
    view.setZoom(2);
    ASSERT_TRUE(waitIdle(timer("regionTimer")));
    QSignalSpy spy(&view, &PdfGpuView::scrolledToPage);
    // Each step pans 72 pixels. Seven give 504, within the limit of 550; the eighth would reach
    // 576 and flips instead, which sets the pan back to 0.
    for (int i = 1; i <= 7; ++i) {
        wheel(&view, QPointF(200, 500), -120);
        EXPECT_DOUBLE_EQ(view.pan().y(), -72.0 * i);
    }
    EXPECT_EQ(spy.size(), 0);
    wheel(&view, QPointF(200, 500), -120);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
    EXPECT_EQ(view.pan().y(), 0);

    // Up past the top limit while the throttle holds: the pan stays beyond the limit.
    for (int i = 0; i < 8; ++i)
        wheel(&view, QPointF(200, 500), 120);
    EXPECT_EQ(spy.size(), 1);
    EXPECT_DOUBLE_EQ(view.pan().y(), 576);
    // 221 ms is the first whole millisecond past the interval, so the next step up flips and
    // resets the pan.
    nowMs += 221;
    wheel(&view, QPointF(200, 500), 120);
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy.at(1).at(0).toInt(), -1);
    EXPECT_EQ(view.pan().y(), 0);
    EXPECT_FALSE(timer("regionTimer")->isActive()) << "the wheel's pan asks for no region";
}

TEST_F(GpuViewInput, RegionRequestedAbove4080PixelsAfterTheTimer)
{
    QTimer* region = timer("regionTimer");
    EXPECT_EQ(region->interval(), 120);
    EXPECT_TRUE(region->isSingleShot());
    // The setup's page has started this timer already; it must run out before the test counts its
    // own requests.
    ASSERT_TRUE(waitIdle(region));

    // 408 points at zoom 10 is 4080 pixels: the texture suffices and the region is dropped.
    view.setPage(1, solidImage(100, 100, Qt::white), 408, 100);
    view.setZoom(10);
    // A region image is put in place first, so that its removal can be seen when the timer finds
    // it is not needed.
    view.setRegionImage(1, QRect(0, 0, 4, 4), solidImage(4, 4, Qt::red), 10);
    ASSERT_TRUE(view.hasRegionImage());
    QSignalSpy spy(&view, &PdfGpuView::tilesNeeded);
    view.invalidateTiles();
    ASSERT_TRUE(waitIdle(region));
    EXPECT_EQ(spy.size(), 0);
    EXPECT_FALSE(view.hasRegionImage());

    // 409 points: 4090 pixels. The page's top-left corner is at (-1845, -350).
    view.setPage(2, solidImage(100, 100, Qt::white), 409, 100);
    EXPECT_EQ(spy.size(), 0) << "only after the timer";
    ASSERT_TRUE(spy.wait(2000));
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 2);
    EXPECT_EQ(spy.at(0).at(1).toDouble(), 10.0);
    // The request is in page pixels at the current zoom and covers just the part in view: it
    // starts where the widget's corner falls on the page and has the widget's size.
    EXPECT_EQ(spy.at(0).at(2).toRect(), QRect(1845, 350, 400, 300));

    // Panning does not ask again; a page out of view asks nothing.
    drag(&view, QPointF(200, 150), QPointF(260, 150), Qt::MiddleButton);
    EXPECT_FALSE(region->isActive());
    // Centres the view on a point far outside the page, so no part of the page is visible. The
    // timer still runs, and it is its handler that finds nothing to ask for.
    view.centerOn(QRectF(-1000, -1000, 0, 0));
    view.invalidateTiles();
    ASSERT_TRUE(waitIdle(region));
    EXPECT_EQ(spy.size(), 1);
}
