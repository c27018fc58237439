// What the continuous view draws, read back from its viewport on the offscreen platform.
#include <QDir>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <utility>

#include "ContinuousViewFixture.h"
#include "LogCapture.h"
#include "PageLegibility.h"
#include "QtPrinters.h"
#include "TaskPool.h"
#include "ViewTestSupport.h"

using namespace conttest;

namespace {

// These tests grab the viewport as an image and compare single pixels with the colour expected
// there, often a colour blended over the page or the background. Widget positions follow from page
// points: at zoom 1 add 20 to x, and for page 1 add 112 to y. Most sample points lie inside a
// shape or just outside it, so that antialiased edges do not decide the result. The last test also
// controls the task pool, to separate what a paint pass does itself from what it leaves to a
// worker.
class ContinuousPaint : public ContinuousFixture
{
protected:
    // Four pages of 200 x 100 points; at zoom 1 page 0 covers (20, 0) to (220, 100).
    void SetUp() override
    {
        // The tests bind for themselves, because some must fill the renderer's cache first.
        open(PdfBuilder::pagesOfSize(4, 200, 100));
        show(400, 300);
    }
};

const QColor kWhite(255, 255, 255);

// Fills in what the shapes here share. Quads, ink paths, fill colour and the drawn-by-view flag
// keep their defaults until a test sets them.
AnnotVisual visual(int subtype, const QRectF& rect, const QColor& colour = Qt::blue, float width = 2)
{
    AnnotVisual v;
    v.subtype = subtype;
    v.rect = rect;
    v.color = colour;
    v.width = width;
    return v;
}

}  // namespace

TEST_F(ContinuousPaint, ThemesPagesWithoutImagesAndShadows)
{
    bind(1.0, false);
    struct Case {
        bool dark;
        QColor background, page;
    };
    // Nothing is rendered here, so the page area shows its plain colour, which is darkened in dark
    // mode too. Black at alpha 80 over a background of 50 gives about 34 for the shadow. The strip
    // is 240 pixels wide in a 400-pixel view, so x = 350 is background.
    for (const Case& c : {Case{false, QColor(50, 50, 50), kWhite}, Case{true, QColor(30, 30, 30), QColor(45, 45, 45)}}) {
        SCOPED_TRACE(c.dark);
        view.setDarkMode(c.dark);
        const QImage shot = grab();
        EXPECT_EQ(shot.pixelColor(350, 50), c.background) << "the strip stays at the left edge";
        EXPECT_EQ(shot.pixelColor(100, 50), c.page);
        EXPECT_TRUE(near(shot.pixelColor(222, 50), blend(c.background, Qt::black, 80), 2)) << "shadow right";
        EXPECT_TRUE(near(shot.pixelColor(100, 102), blend(c.background, Qt::black, 80), 2)) << "shadow below";
        // The gap runs from 100 to 112; at 106 the shadow has already ended.
        EXPECT_EQ(shot.pixelColor(100, 106), c.background) << "the gap";
    }
}

TEST_F(ContinuousPaint, AnImageFillsItsPageWhateverZoomItWasRenderedFor)
{
    // The image is far smaller than the page's 200 x 100 pixels, so each quadrant reaches its
    // corner only if the image is stretched to the page's rectangle.
    for (int p = 0; p < 4; ++p)
        renderer.insertIntoCache(p, viewtest::quadrantImage(40, 20));
    bind();
    ASSERT_TRUE(view.hasPageImage(0));
    for (const double zoom : {1.0, 0.5}) {
        SCOPED_TRACE(zoom);
        view.setZoom(zoom);
        const QImage shot = grab();
        // No scroll offset is subtracted, since the view stands at the origin at both zooms: it
        // has not been scrolled at 1, and at 0.5 the strip of 236 pixels fits the 300-pixel
        // height.
        const QRect page(view.pageLeft(0), view.pageTop(0), view.pageWidthPx(0), view.pageHeightPx(0));
        EXPECT_EQ(shot.pixelColor(page.left() + 3, page.top() + 3), QColor(255, 0, 0));
        EXPECT_EQ(shot.pixelColor(page.right() - 3, page.top() + 3), QColor(0, 255, 0));
        EXPECT_EQ(shot.pixelColor(page.left() + 3, page.bottom() - 3), QColor(0, 0, 255));
        EXPECT_EQ(shot.pixelColor(page.right() - 3, page.bottom() - 3), QColor(255, 255, 0));
        EXPECT_TRUE(near(shot.pixelColor(page.right() + 2, page.center().y()), blend(QColor(50, 50, 50), Qt::black, 80), 2))
            << "nothing overflows the page";
    }
}

TEST_F(ContinuousPaint, SearchHighlightsOfOnePageWithTheCurrentHitMarked)
{
    bind(1.0, false);
    // On the widget the three hits start at x = 30, 80 and 130. The samples at x = 50 and 100 are
    // the middles of the first two, and x = 79 is just outside the second one's fill, where its
    // outline lies.
    const QList<QRectF> rects{{10, 10, 40, 20}, {60, 10, 40, 20}, {110, 10, 40, 0.4}};
    LogCapture log;
    view.setSearchHighlights(0, rects, 1);
    EXPECT_TRUE(log.contains("[find] paint highlights page=0 n=3"));
    QImage shot = grab();
    EXPECT_TRUE(near(shot.pixelColor(50, 20), blend(kWhite, QColor(255, 220, 0), 90)));
    EXPECT_TRUE(near(shot.pixelColor(100, 20), blend(kWhite, QColor(255, 140, 0), 220)));
    EXPECT_TRUE(near(shot.pixelColor(79, 20), blend(kWhite, QColor(200, 80, 0), 240))) << "the outline";
    EXPECT_EQ(shot.pixelColor(140, 10), kWhite) << "a hit lower than half a point is not drawn";

    // An index beyond the list is accepted, and the hit that was current returns to the plain
    // colour.
    view.setSearchHighlights(0, rects, 7);   // no hit is current
    shot = grab();
    EXPECT_TRUE(near(shot.pixelColor(100, 20), blend(kWhite, QColor(255, 220, 0), 90)));

    scrollTo(15);   // the page is partly above the viewport
    shot = grab();
    // The first hit's middle moves from y = 20 to 20 - 15 = 5.
    EXPECT_TRUE(near(shot.pixelColor(50, 5), blend(kWhite, QColor(255, 220, 0), 90)));

    view.clearSearchHighlights();
    EXPECT_EQ(view.highlightPage(), -1);
    EXPECT_EQ(grab().pixelColor(50, 5), kWhite);
}

// The subtype numbers used here are 1 note, 4 line, 5 square, 7 polygon, 9 highlight and 15 ink.
// One grab covers all records, so they are spaced to keep each sample clear of its neighbours.
TEST_F(ContinuousPaint, MarkupsAsTheAnnotationModelDescribesThem)
{
    bind(1.0, false);
    AnnotVisual filled = visual(5, {10, 10, 40, 30}, Qt::blue);
    filled.fillColor = QColor(0, 255, 0);
    // The rectangle is a decoy: the colour must appear where the quad is, at x 80 to 110.
    AnnotVisual highlight = visual(9, {0, 0, 1, 1});
    highlight.quads = {{60, 10, 30, 20}};
    AnnotVisual hidden = visual(5, {100, 10, 30, 30}, Qt::red);
    hidden.drawnByView = false;
    AnnotVisual polygon = visual(7, {}, Qt::red);
    polygon.inkPaths = {{{140, 10}, {190, 40}}};   // two points: nothing
    AnnotVisual ink = visual(15, {}, Qt::red);
    ink.inkPaths = {{{100, 60}}};   // one point: nothing
    // At y = 90.5 the line runs through the middle of pixel row 90, so a one-pixel stroke fills
    // that row and leaves rows 88 and 92 white.
    const AnnotVisual hairline = visual(4, {10, 90.5, 100, 0}, Qt::red, 0.5f);
    const AnnotVisual note = visual(1, {150, 60, 20, 20});
    view.setPageMarkups(0, {filled, highlight, hidden, polygon, ink, hairline, note});
    view.setPageMarkups(1, {visual(5, {10, 10, 40, 30}, QColor())});   // no valid colour: red

    const QImage shot = grab();
    EXPECT_TRUE(near(shot.pixelColor(50, 25), QColor(0, 255, 0))) << "square filled";
    EXPECT_TRUE(near(shot.pixelColor(30, 25), QColor(0, 0, 255), 30)) << "square outline";
    EXPECT_TRUE(near(shot.pixelColor(95, 20), blend(kWhite, QColor(255, 255, 0), 90))) << "highlight quad";
    EXPECT_EQ(shot.pixelColor(135, 25), kWhite) << "not an overlay record";
    EXPECT_EQ(shot.pixelColor(185, 36), kWhite) << "a polygon needs three points";
    EXPECT_EQ(shot.pixelColor(120, 60), kWhite) << "an ink path needs two points";
    EXPECT_TRUE(near(shot.pixelColor(60, 90), QColor(255, 0, 0), 20)) << "at least one pixel wide";
    EXPECT_EQ(shot.pixelColor(60, 92), kWhite);
    EXPECT_EQ(shot.pixelColor(60, 88), kWhite);
    // The note's rectangle has its centre at widget (180, 70). The icon reaches 14 pixels to each
    // side, so 11 to the left is inside and 16 is outside.
    EXPECT_TRUE(near(shot.pixelColor(20 + 160 - 11, 70), blend(kWhite, QColor(245, 158, 11), 220))) << "note icon";
    EXPECT_EQ(shot.pixelColor(20 + 160 - 16, 70), kWhite) << "the icon is 28 pixels wide";
    EXPECT_TRUE(near(shot.pixelColor(30, 112 + 25), QColor(255, 0, 0), 30)) << "stroke without a colour";

    // The note icon keeps its size at another zoom.
    view.setZoom(2.0);
    // Zooming keeps the viewport's centre in place and so moves the scroll bars; both go back to 0
    // to make the positions below hold.
    view.horizontalScrollBar()->setValue(0);
    scrollTo(0);
    const QImage zoomed = grab();
    const QPoint centre(view.pageLeft(0) + 320, 140);
    EXPECT_TRUE(near(zoomed.pixelColor(centre - QPoint(11, 0)), blend(kWhite, QColor(245, 158, 11), 220)));
    // An icon that grew with the zoom would reach 28 pixels from its centre and cover this point.
    EXPECT_EQ(zoomed.pixelColor(centre - QPoint(16, 0)), kWhite);
}

TEST_F(ContinuousPaint, TheSelectionRectangleIsDrawnWhileDragging)
{
    bind(1.0, false);
    viewtest::press(view.viewport(), {50, 20}, Qt::LeftButton, Qt::ControlModifier);
    // Press and current position coincide, so the rectangle has no area yet.
    EXPECT_EQ(grab().pixelColor(100, 40), kWhite) << "nothing for a single point";
    viewtest::move(view.viewport(), {150, 60}, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_TRUE(near(grab().pixelColor(100, 40), blend(kWhite, QColor(0, 120, 255), 50)));
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::IBeamCursor);
    viewtest::release(view.viewport(), {150, 60}, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(grab().pixelColor(100, 40), kWhite);
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::ArrowCursor);
}

// Stands apart from the fixture above because its test needs another document and another window
// size.
class ContinuousLegibility : public ContinuousFixture
{
};

// Keeps every thread of the application's task pool busy until released: work queued
// there meanwhile waits, whatever the machine's speed.
class TaskPoolHold
{
public:
    // Returns once every blocking task is running. Without that wait, a task still queued would
    // leave a thread free for the work that is meant to be held back.
    TaskPoolHold()
        : m_threads(TaskPool::instance()->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i)
            TaskPool::instance()->start([this] {
                m_started.release();
                m_gate.acquire();
                m_done.release();
            });
        m_started.acquire(m_threads);
    }
    // The tasks use this object's semaphores, so it must outlive them: the gate is opened, then
    // each task's last step is awaited.
    ~TaskPoolHold()
    {
        release();
        m_done.acquire(m_threads);
    }
    void release()
    {
        // The exchange makes a second call do nothing, so a test may release early and the
        // destructor still calls this. The flag is a plain bool, so both calls belong on one
        // thread.
        if (!std::exchange(m_released, true))
            m_gate.release(m_threads);
    }

private:
    int m_threads = 0;
    bool m_released = false;
    QSemaphore m_started, m_gate, m_done;
};

// The copy that keeps thin strokes is made on the pool, never in a paint pass (which held
// the window for hundreds of milliseconds per zoom step with full-quality images): with
// the pool held the page is painted at once from its image, and the copy is drawn once
// it lands.
TEST_F(ContinuousLegibility, FittedSmallTextIsAsLegibleAsTheSingleView)
{
    open(legibility::tenPointPage());
    // The single view's fitted case: 32/36 makes the letter page 544 x 704 pixels, drawn
    // from an image about 5.7 times larger.
    show(624, 760);
    bind(32.0 / 36.0);
    // The image must have landed before the pool is held, or rendering that needs the pool would
    // wait too.
    ASSERT_TRUE(waitImage(0));
    ASSERT_NEAR(std::max(view.pageImage(0).width(), view.pageImage(0).height()), 4000, 1);
    const QRect page(view.pageLeft(0) - view.horizontalScrollBar()->value(),
                     view.pageTop(0) - view.verticalScrollBar()->value(), view.pageWidthPx(0), view.pageHeightPx(0));
    ASSERT_EQ(page.size(), QSize(544, 704));
    // The comparison below copies this rectangle out of the grab, so no part of the page may lie
    // outside the viewport.
    ASSERT_TRUE(view.viewport()->rect().contains(page));

    TaskPoolHold pool;
    // This grab is made for its paint pass, which finds the large image and queues the reduced
    // copy.
    grab();
    EXPECT_EQ(view.reducedLevel(0), 0) << "made by the paint pass";
    EXPECT_TRUE(view.isReducing(0));
    pool.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isReducing(0); }, kRenderWaitMs));
    // 4000 becomes 2000, then 1000, still above 704; a third halving would give 500 and lose
    // detail.
    EXPECT_EQ(view.reducedLevel(0), 2) << "4000 pixels drawn 704 high: two halvings";

    const QImage shot = grab();
    shot.save(QDir(testfiles::artifactsDir()).filePath(QStringLiteral("contview_fitted_text.png")));
    const QImage shown = shot.copy(page).convertToFormat(QImage::Format_ARGB32);
    // PDFium renders the page directly at the final size, so the measured difference comes from
    // scaling a larger image down.
    const QImage reference = legibility::pdfiumRender(document, page.width(), page.height());
    ASSERT_FALSE(reference.isNull());
    const double difference = legibility::meanDifference(shown, reference);
    RecordProperty("meanDifference", QString::number(difference, 'f', 2).toStdString());
    EXPECT_LT(difference, legibility::kFittedTextBound);
}
