// What the single-page view draws, read back from its framebuffer. Runs under Xvfb with
// the xcb platform and Mesa's OpenGL 3.3 core profile.
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

#include "ImageChange.h"
#include "MarkupToolId.h"
#include "PageLevelStore.h"
#include "PdfGpuView.h"
#include "QtPrinters.h"
#include "TaskPool.h"
#include "TestFiles.h"
#include "ViewTestSupport.h"

using namespace viewtest;

namespace {

// Whether this display gives an OpenGL 3.3 core context, which the view's shaders need.
QString glProblem()
{
    QOpenGLContext context;
    if (!context.create())
        return QStringLiteral("no OpenGL context");
    const QSurfaceFormat f = context.format();
    if (f.majorVersion() * 10 + f.minorVersion() < 33)
        return QStringLiteral("OpenGL %1.%2 below 3.3").arg(f.majorVersion()).arg(f.minorVersion());
    return {};
}

const QColor kGrey(80, 80, 80);

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colour of src at alpha a drawn over white.
QColor overWhite(int r, int g, int b, int a)
{
    const auto mix = [a](int c) { return (c * a + 255 * (255 - a)) / 255; };
    return QColor(mix(r), mix(g), mix(b));
}

// A 400 x 300 view, shown. Pages of 300 x 250 points at zoom 1 have their top-left
// corner at widget (50, 25).
class GpuViewPaint : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Mesa under Xvfb gives 3.3 core: without it, fail rather than hide every case.
        const QString problem = glProblem();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        view = std::make_unique<PdfGpuView>();
        view->resize(400, 300);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    void showWhitePage()
    {
        view->setPage(0, solidImage(300, 250, Qt::white), 300, 250);
    }

    QImage grab() { return view->grabFramebuffer(); }

    // The colour at a page point (zoom 1, page of 300 x 250 points, no pan).
    static QColor at(const QImage& shot, double x, double y)
    {
        return QColor(shot.pixel(int(50 + x), int(25 + y)));
    }

    std::unique_ptr<PdfGpuView> view;
};

std::string describe(const QColor& c)
{
    return qtDebugString(c);
}

#define EXPECT_COLOR_NEAR(actual, expected, tol) \
    EXPECT_PRED3(near, actual, expected, tol) << describe(actual) << " vs " << describe(expected)

}  // namespace

TEST_F(GpuViewPaint, NewViewShowsWelcomeTextOnGrey)
{
    const QImage shot = grab();
    shot.save(testfiles::artifactsDir() + QStringLiteral("/gpuview_welcome.png"));
    EXPECT_EQ(QColor(shot.pixel(3, 3)), kGrey);
    EXPECT_EQ(QColor(shot.pixel(396, 296)), kGrey);
    QRect text;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (qRed(shot.pixel(x, y)) > 140)
                text |= QRect(x, y, 1, 1);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_NEAR(text.center().x(), 200, 4);
    EXPECT_NEAR(text.center().y(), 150, 4);

    view->setDarkMode(true);
    EXPECT_EQ(QColor(grab().pixel(3, 3)), QColor(30, 30, 30));
}

TEST_F(GpuViewPaint, PageDrawnAtItsPlaceForZoomAndPan)
{
    // 200 x 100 points, an image of twice that: red, green, blue and yellow quadrants.
    struct Case { double zoom; QPointF panDrag; std::function<void(PdfGpuView&)> extra; };
    const Case cases[] = {
        {1.0, {}, {}},
        {0.5, {}, {}},
        {1.5, {30, -20}, {}},
        {0.8, {-90, 60}, {}},
        {2.0, {}, [](PdfGpuView& v) { v.centerOn(QRectF(150, 75, 0, 0)); }},
    };
    const std::pair<QPointF, QColor> samples[] = {
        {{50, 25}, QColor(255, 0, 0)},   {{150, 25}, QColor(0, 255, 0)},
        {{50, 75}, QColor(0, 0, 255)},   {{150, 75}, QColor(255, 255, 0)},
        {{2, 2}, QColor(255, 0, 0)},     {{198, 98}, QColor(255, 255, 0)},
    };
    view->setPage(0, quadrantImage(400, 200), 200, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        view->setZoom(c.zoom);
        view->centerOn(QRectF(100, 50, 0, 0));  // pan back to (0, 0)
        ASSERT_EQ(view->pan(), QPointF(0, 0));
        if (!c.panDrag.isNull())
            drag(view.get(), QPointF(200, 150), QPointF(200, 150) + c.panDrag, Qt::MiddleButton);
        if (c.extra)
            c.extra(*view);
        const QPointF pan = view->pan();
        if (!c.panDrag.isNull()) {
            EXPECT_EQ(pan, c.panDrag);
        }
        const QPointF origin(200 - 100 * c.zoom + pan.x(), 150 - 50 * c.zoom + pan.y());
        const QImage shot = grab();
        for (const auto& [pt, color] : samples) {
            const QPointF w = origin + pt * c.zoom;
            if (w.x() < 0 || w.y() < 0 || w.x() >= 400 || w.y() >= 300)
                continue;
            SCOPED_TRACE(qtDebugString(pt));
            EXPECT_COLOR_NEAR(QColor(shot.pixel(int(w.x()), int(w.y()))), color, 3);
        }
        // Just outside the page's top-left corner lies the background.
        const QPointF outside = origin - QPointF(2, 2);
        if (outside.x() >= 0 && outside.y() >= 0) {
            EXPECT_EQ(QColor(shot.pixel(int(outside.x()), int(outside.y()))), kGrey);
        }
        // The drop shadow darkens the background right of the page.
        const QPointF shadow = origin + QPointF(200 * c.zoom + 2, 50 * c.zoom);
        if (shadow.x() < 400 && shadow.y() >= 0 && shadow.y() < 300) {
            EXPECT_COLOR_NEAR(QColor(shot.pixel(int(shadow.x()), int(shadow.y()))), QColor(56, 56, 56), 2);
        }
    }
}

TEST_F(GpuViewPaint, LoadingPageShowsPlaceholderThenPartialThenFullImage)
{
    ViewLogCapture log;
    view->beginLoading();
    view->setPendingPage(0, 300, 250);
    QImage shot = grab();
    EXPECT_EQ(at(shot, 10, 10), QColor(Qt::white));
    EXPECT_TRUE(log.has(QStringLiteral("[perf] placeholder shown page= 0 source=blank")));
    // "Loading…" in white over the white page: look for it over the grey at the sides.
    EXPECT_EQ(QColor(shot.pixel(20, 150)), kGrey);

    view->setPlaceholder(solidImage(30, 25, QColor(0, 128, 0)));
    shot = grab();
    EXPECT_EQ(at(shot, 10, 10), QColor(0, 128, 0));
    EXPECT_EQ(at(shot, 290, 240), QColor(0, 128, 0));
    EXPECT_TRUE(log.has(QStringLiteral("[perf] placeholder shown page= 0 source=thumb")));

    view->showPartial(0, solidImage(60, 50, Qt::blue), 0.2);
    shot = grab();
    EXPECT_COLOR_NEAR(at(shot, 10, 10), QColor(0, 0, 255), 2);
    // The caption stays over a partial image: white pixels at the page's middle.
    int white = 0;
    for (int x = 120; x < 280; ++x)
        white += QColor(shot.pixel(x, 150)) == QColor(Qt::white) ? 1 : 0;
    EXPECT_GT(white, 3);

    view->setPage(0, solidImage(1200, 1000, Qt::red), 300, 250);
    shot = grab();
    EXPECT_COLOR_NEAR(at(shot, 10, 10), QColor(255, 0, 0), 2);
    white = 0;
    for (int x = 120; x < 280; ++x)
        white += QColor(shot.pixel(x, 150)) == QColor(Qt::white) ? 1 : 0;
    EXPECT_EQ(white, 0) << "no caption once the page is there";
    EXPECT_TRUE(log.has(QStringLiteral("[perf] texUpload ms=")));

    // Same size again: the texture's storage is updated in place.
    view->setPage(0, solidImage(1200, 1000, Qt::green), 300, 250);
    EXPECT_COLOR_NEAR(at(grab(), 10, 10), QColor(0, 255, 0), 2);
    // A narrower progressive image does not replace the full one.
    view->showPartial(0, solidImage(600, 500, Qt::blue), 2);
    EXPECT_COLOR_NEAR(at(grab(), 10, 10), QColor(0, 255, 0), 2);
}

TEST_F(GpuViewPaint, APageLeftBeforeItWasPaintedIsNotUploaded)
{
    (void)grab();
    ViewLogCapture log;
    // Page 0 arrives and the user moves on before the next paint: only page 1's image
    // may reach the texture.
    view->setPage(0, solidImage(1200, 1000, Qt::red), 300, 250);
    view->setPendingPage(1, 300, 250);
    QImage shot = grab();
    EXPECT_EQ(log.count(QStringLiteral("[perf] texUpload ms=")), 0);
    EXPECT_EQ(at(shot, 10, 10), QColor(Qt::white)) << "page 1 waits on its blank placeholder";

    view->setPage(1, solidImage(1200, 1000, Qt::green), 300, 250);
    shot = grab();
    EXPECT_EQ(log.count(QStringLiteral("[perf] texUpload ms=")), 1);
    EXPECT_COLOR_NEAR(at(shot, 10, 10), QColor(0, 255, 0), 2);
}

TEST_F(GpuViewPaint, ImagesOfAnyPixelFormatAreDrawnInTheirColours)
{
    const QColor color(200, 100, 50);
    struct Case { QImage::Format format; QColor expected; };
    const Case cases[] = {
        {QImage::Format_ARGB32, color},        {QImage::Format_RGB32, color},
        {QImage::Format_RGB888, color},        {QImage::Format_RGBA8888, color},
        {QImage::Format_Grayscale8, QColor(128, 128, 128)},
        {QImage::Format_RGB16, QColor(206, 101, 49)},
    };
    int page = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        const QColor fill = c.format == QImage::Format_Grayscale8 ? QColor(128, 128, 128) : color;
        // An odd width leaves padding at the end of 8- and 24-bit rows.
        view->setPage(page++, solidImage(301, 251, fill, c.format), 300, 250);
        EXPECT_COLOR_NEAR(at(grab(), 150, 125), c.expected, 8);
    }

    // Rows longer than the image is wide (a view into a larger buffer).
    // Static: the view keeps the image it was given after the test body ends.
    static std::vector<uint32_t> buffer(64 * 40, 0xff0000ffu);  // blue
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            buffer[y * 64 + x] = x < 25 ? 0xffff0000u : 0xff00ff00u;  // red | green
    const QImage padded(reinterpret_cast<const uchar*>(buffer.data()), 50, 40, 64 * 4, QImage::Format_RGB32);
    view->setPage(page, padded, 300, 250);
    const QImage shot = grab();
    EXPECT_COLOR_NEAR(at(shot, 60, 125), QColor(255, 0, 0), 3);
    EXPECT_COLOR_NEAR(at(shot, 240, 125), QColor(0, 255, 0), 3);
    EXPECT_COLOR_NEAR(at(shot, 299, 249), QColor(0, 255, 0), 3) << "padding must not show";
}

TEST_F(GpuViewPaint, ImageWiderThanTheLargestTextureIsScaledToFit)
{
    // Wider than the 16384 texels llvmpipe allows: red left half, green right half.
    QImage wide = solidImage(20000, 16, Qt::red);
    for (int y = 0; y < wide.height(); ++y)
        for (int x = 10000; x < 20000; ++x)
            wide.setPixelColor(x, y, Qt::green);
    view->setPage(0, wide, 300, 250);
    const QImage shot = grab();
    EXPECT_COLOR_NEAR(at(shot, 60, 125), QColor(255, 0, 0), 3);
    EXPECT_COLOR_NEAR(at(shot, 240, 125), QColor(0, 255, 0), 3);
}

TEST_F(GpuViewPaint, RegionImageDrawnOverItsAreaAtHighZoom)
{
    // 500 x 400 points at zoom 10: 5000 x 4000 pixels, top-left corner at (-2300, -1850).
    view->setPage(0, solidImage(500, 400, Qt::white), 500, 400);
    QSignalSpy spy(view.get(), &PdfGpuView::tilesNeeded);
    view->setZoom(10);
    ASSERT_TRUE(spy.wait(2000));
    const QRect region = spy.at(0).at(2).toRect();
    ASSERT_EQ(region, QRect(2300, 1850, 400, 300));
    EXPECT_EQ(QColor(grab().pixel(200, 150)), QColor(Qt::white));

    QImage sharp = solidImage(region.width(), region.height(), Qt::green);
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 20; ++x)
            sharp.setPixelColor(x, y, Qt::red);
    view->setRegionImage(0, region, sharp, 10);
    QImage shot = grab();
    shot.save(testfiles::artifactsDir() + QStringLiteral("/gpuview_region.png"));
    EXPECT_EQ(QColor(shot.pixel(15, 15)), QColor(Qt::red));
    EXPECT_EQ(QColor(shot.pixel(9, 9)), QColor(Qt::green));
    EXPECT_EQ(QColor(shot.pixel(20, 20)), QColor(Qt::green));
    EXPECT_EQ(QColor(shot.pixel(399, 299)), QColor(Qt::green));

    // Another zoom drops it: the texture shows again.
    view->setZoom(9.5);
    EXPECT_EQ(QColor(grab().pixel(15, 15)), QColor(Qt::white));
}

TEST_F(GpuViewPaint, EachAnnotationVisualKindIsDrawn)
{
    showWhitePage();
    const QColor blue(0, 0, 255), green(0, 160, 0);
    const auto visual = [](int subtype, QRectF rect, QColor color = QColor(0, 0, 255)) {
        AnnotVisual v;
        v.subtype = subtype;
        v.rect = rect;
        v.color = color;
        v.width = 4;
        return v;
    };
    struct Probe { QPointF pt; QColor color; int tolerance; };
    struct Case { const char* name; AnnotVisual v; QList<Probe> probes; };

    AnnotVisual filledSquare = visual(5, {20, 20, 60, 40});
    filledSquare.fillColor = green;
    AnnotVisual polygon = visual(7, {});
    polygon.fillColor = green;
    polygon.inkPaths = {{{20, 120}, {120, 120}, {70, 200}}};
    AnnotVisual twoPointPolygon = visual(7, {});
    twoPointPolygon.inkPaths = {{{20, 120}, {120, 120}}};
    AnnotVisual highlight = visual(9, {0, 0, 200, 200});
    highlight.quads = {{20, 20, 50, 10}, {20, 40, 50, 10}};
    AnnotVisual ink = visual(15, {});
    ink.width = 3;
    ink.inkPaths = {{{20, 20}, {120, 20}}, {{20, 60}}};
    AnnotVisual note = visual(1, {100, 100, 20, 20});
    AnnotVisual hidden = visual(5, {20, 20, 60, 40});
    hidden.drawnByView = false;
    AnnotVisual otherPage = visual(5, {20, 20, 60, 40});
    otherPage.pageIndex = 5;

    const QColor yellowish = overWhite(255, 255, 0, 90);
    const QColor white(Qt::white);
    const Case cases[] = {
        {"square", visual(5, {20, 20, 60, 40}), {{{20, 40}, blue, 10}, {{50, 40}, white, 0}}},
        {"filled square", filledSquare, {{{20, 40}, blue, 10}, {{50, 40}, green, 2}}},
        {"invalid colour draws red", visual(5, {20, 20, 60, 40}, QColor()), {{{20, 40}, QColor(255, 0, 0), 10}}},
        {"circle", visual(6, {20, 20, 60, 40}), {{{20, 40}, blue, 40}, {{80, 40}, blue, 40}, {{23, 23}, white, 0}}},
        {"line from start by vector", visual(4, {20, 20, 100, 50}),
         {{{70, 45}, blue, 10}, {{20, 70}, white, 0}}},
        {"polygon", polygon, {{{70, 150}, green, 2}, {{70, 120}, blue, 10}}},
        {"polygon needs three points", twoPointPolygon, {{{70, 120}, white, 0}}},
        {"highlight quads", highlight, {{{45, 25}, yellowish, 3}, {{45, 35}, white, 0}, {{45, 45}, yellowish, 3}}},
        {"ink", ink, {{{70, 20}, blue, 10}, {{20, 60}, white, 0}}},
        {"note icon", note, {{{100, 100}, overWhite(245, 158, 11, 220), 6}}},
        {"not drawn by view", hidden, {{{20, 40}, white, 0}}},
        {"stamp", visual(13, {20, 20, 60, 40}), {{{20, 40}, white, 0}}},
        {"link", visual(2, {20, 20, 60, 40}), {{{20, 40}, white, 0}}},
        {"other page", otherPage, {{{20, 40}, white, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setOverlayVisuals({c.v});
        const QImage shot = grab();
        for (const Probe& p : c.probes) {
            SCOPED_TRACE(qtDebugString(p.pt));
            EXPECT_COLOR_NEAR(at(shot, p.pt.x(), p.pt.y()), p.color, p.tolerance);
        }
    }
    // Highlight without quads fills its rectangle.
    AnnotVisual plainHighlight = visual(9, {20, 20, 50, 30});
    view->setOverlayVisuals({plainHighlight});
    EXPECT_COLOR_NEAR(at(grab(), 45, 35), yellowish, 3);
}

TEST_F(GpuViewPaint, NoteShowsLetterAndFreeTextItsContents)
{
    showWhitePage();
    AnnotVisual note;
    note.subtype = 1;
    note.rect = QRectF(100, 100, 20, 20);
    AnnotVisual text;
    text.subtype = 3;
    text.rect = QRectF(20, 20, 200, 60);
    text.contents = QStringLiteral("Hello overlay text");
    text.color = QColor(0, 0, 200);
    text.fontSize = 14;
    AnnotVisual blackText = text;
    blackText.rect = QRectF(20, 150, 200, 60);
    blackText.color = QColor();
    view->setOverlayVisuals({note, text, blackText});
    const QImage shot = grab();
    shot.save(testfiles::artifactsDir() + QStringLiteral("/gpuview_visuals.png"));

    const auto count = [&](QRectF area, const std::function<bool(QColor)>& match) {
        int n = 0;
        for (int y = int(area.top()); y < int(area.bottom()); ++y)
            for (int x = int(area.left()); x < int(area.right()); ++x)
                n += match(at(shot, x, y)) ? 1 : 0;
        return n;
    };
    EXPECT_GT(count({104, 104, 12, 12}, [](QColor c) { return c.blue() > 200 && c.green() > 200; }), 3)
        << "a white N on the orange icon";
    EXPECT_GT(count({20, 20, 200, 30}, [](QColor c) { return c.blue() > 150 && c.red() < 100; }), 20);
    EXPECT_EQ(count({20, 20, 200, 60}, [](QColor c) { return c.red() > 150 && c.blue() < 100; }), 0)
        << "the text is in its own colour, not the default red";
    EXPECT_GT(count({20, 150, 200, 30}, [](QColor c) { return c.lightness() < 80; }), 20) << "black by default";
}

TEST_F(GpuViewPaint, SkippedOverlayForAnotherPageIsLoggedOncePerChange)
{
    showWhitePage();
    AnnotVisual v;
    v.pageIndex = 7;
    v.subtype = 5;
    ViewLogCapture log;
    view->setOverlayVisuals({v, v, v});
    grab();
    grab();
    EXPECT_EQ(log.count(QStringLiteral("[annot] overlay skipped — visualsPage= 7 viewPage= 0 n= 3")), 1);
    view->setOverlayVisuals({v, v});
    grab();
    EXPECT_EQ(log.count(QStringLiteral("[annot] overlay skipped — visualsPage= 7 viewPage= 0 n= 2")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[annot] overlay skipped")), 2);
}

TEST_F(GpuViewPaint, SearchHighlightsMarkTheCurrentHit)
{
    showWhitePage();
    view->setSearchHighlights({{20, 20, 40, 20}, {80, 20, 40, 20}, {140, 20, 40, 20}, {200, 20, 0.4, 20}}, 1);
    const QImage shot = grab();
    EXPECT_COLOR_NEAR(at(shot, 40, 30), overWhite(255, 220, 0, 90), 3);
    EXPECT_COLOR_NEAR(at(shot, 160, 30), overWhite(255, 220, 0, 90), 3);
    const QColor current = overWhite(255, 140, 0, 220);
    EXPECT_COLOR_NEAR(at(shot, 100, 30), current, 3);
    EXPECT_EQ(at(shot, 200, 30), QColor(Qt::white)) << "narrower than half a point";
    EXPECT_EQ(at(shot, 70, 30), QColor(Qt::white));

    // The current hit's 2-pixel outline covers the pixel left of its edge in full; the
    // others' 1-pixel outline covers only half of it, in a lighter orange.
    EXPECT_COLOR_NEAR(at(shot, 79, 30), overWhite(200, 80, 0, 240), 6);
    EXPECT_GT(at(shot, 19, 30).green(), 150);
    EXPECT_LT(at(shot, 19, 30).blue(), 250);

    view->clearSearchHighlights();
    EXPECT_EQ(at(grab(), 100, 30), QColor(Qt::white));
}

TEST_F(GpuViewPaint, SelectedAnnotationFrameIsGrownByThreePixels)
{
    showWhitePage();
    view->setZoom(2);
    view->centerOn(QRectF(95, 70, 0, 0));  // page origin at widget (10, 10)
    ASSERT_EQ(view->pageToWidget(QPointF(0, 0)), QPointF(10, 10));
    view->setSelectedAnnotRect(QRectF(100, 100, 50, 20));
    const QImage shot = grab();
    // Outline of (207, 207, 106, 46) in widget pixels: dashed blue.
    const auto blueOnColumn = [&](int x, int top = 207, int bottom = 253) {
        int most = 0;
        for (int column = x - 1; column <= x + 1; ++column) {
            int n = 0;
            for (int y = top; y <= bottom; ++y) {
                const QColor c(shot.pixel(column, y));
                n += c.blue() > 150 && c.red() < 100 ? 1 : 0;
            }
            most = std::max(most, n);
        }
        return most;
    };
    EXPECT_GT(blueOnColumn(207), 10);
    EXPECT_GT(blueOnColumn(313), 10);
    EXPECT_EQ(blueOnColumn(204), 0);
    EXPECT_EQ(blueOnColumn(260, 210, 250), 0) << "no fill";

    view->clearSelectedAnnot();
    EXPECT_EQ(QColor(grab().pixel(207, 230)), QColor(Qt::white));
}

TEST_F(GpuViewPaint, PendingShapesDrawnUntilThePageChanges)
{
    showWhitePage();
    const auto pending = [](AnnotTool tool, QRectF r, QColor fill = Qt::transparent) {
        PendingShape s;
        s.tool = int(tool);
        s.color = QColor(0, 0, 255);
        s.width = 2;
        s.fillColor = fill;
        s.x1 = r.left();
        s.y1 = r.top();
        s.x2 = r.right();
        s.y2 = r.bottom();
        return s;
    };
    const QColor blue(0, 0, 255), white(Qt::white);
    struct Probe { QPointF pt; QColor color; int tolerance; };
    struct Case { const char* name; PendingShape shape; QList<Probe> probes; };
    PendingShape freehand = pending(AnnotTool::Freehand, {});
    freehand.points = {{20, 200}, {120, 200}};
    const Case cases[] = {
        {"rectangle", pending(AnnotTool::Rectangle, {20, 20, 60, 40}), {{{20, 40}, blue, 30}, {{50, 40}, white, 0}}},
        {"filled rectangle", pending(AnnotTool::Rectangle, {20, 20, 60, 40}, Qt::red), {{{50, 40}, QColor(255, 0, 0), 0}}},
        {"ellipse", pending(AnnotTool::Ellipse, {20, 20, 60, 40}), {{{20, 40}, blue, 60}, {{22, 22}, white, 0}}},
        {"highlight", pending(AnnotTool::Highlight, {20, 20, 60, 40}), {{{50, 40}, overWhite(255, 255, 0, 110), 3}}},
        {"line", pending(AnnotTool::Line, {20, 20, 100, 0}), {{{70, 20}, blue, 30}}},
        // Barb ends at about (87.4, ±6.1) from an arrow of (0, 0) to (100, 0).
        {"arrow", pending(AnnotTool::Arrow, {20, 100, 100, 0}),
         {{{70, 100}, blue, 30}, {{113.7, 103.05}, blue, 80}, {{113.7, 96.95}, blue, 80}, {{113.7, 110}, white, 0}}},
        {"freehand", freehand, {{{70, 200}, blue, 30}}},
        {"stamp draws nothing", pending(AnnotTool::Stamp, {20, 20, 60, 40}), {{{20, 40}, white, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh page for each case: the pending shape of the case before goes with it.
        view->setPendingPage(1, 300, 250);
        view->setPage(0, solidImage(300, 250, Qt::white), 300, 250);
        view->addPendingShape(c.shape);
        const QImage shot = grab();
        for (const Probe& p : c.probes) {
            SCOPED_TRACE(qtDebugString(p.pt));
            EXPECT_COLOR_NEAR(at(shot, p.pt.x(), p.pt.y()), p.color, p.tolerance);
        }
    }

    // The page's next image stands for the page after the edit: the shape goes with it,
    // also when that image is narrower than the one shown once the content changed.
    view->setPendingPage(1, 300, 250);
    view->setPage(0, solidImage(300, 250, Qt::white), 300, 250);
    view->addPendingShape(pending(AnnotTool::Rectangle, {20, 20, 60, 40}));
    view->pageContentChanged();
    EXPECT_COLOR_NEAR(at(grab(), 20, 40), blue, 30) << "until the new image arrives";
    view->setPage(0, solidImage(150, 125, QColor(250, 250, 250)), 300, 250);
    EXPECT_COLOR_NEAR(at(grab(), 20, 40), QColor(250, 250, 250), 2);
    EXPECT_TRUE(view->pendingShapes().isEmpty());
}

TEST_F(GpuViewPaint, CloudScallopsBulgeOutwardsEightPixels)
{
    showWhitePage();
    // A 100 x 40 rectangle: six scallops on the long edges, two on the short ones.
    PendingShape cloud;
    cloud.tool = int(AnnotTool::Cloud);
    cloud.color = QColor(0, 0, 255);
    cloud.width = 2;
    cloud.x1 = 50;
    cloud.y1 = 100;
    cloud.x2 = 150;
    cloud.y2 = 140;
    view->addPendingShape(cloud);
    const QImage shot = grab();
    shot.save(testfiles::artifactsDir() + QStringLiteral("/gpuview_cloud.png"));
    // Blue within a pixel of the point.
    const auto isBlue = [&](double x, double y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const QColor c = at(shot, x + dx, y + dy);
                if (c.blue() > 200 && c.red() < 120)
                    return true;
            }
        return false;
    };
    const double longScallop = 100.0 / 6;
    // Crests of the first and last scallop of the bottom and top edges.
    EXPECT_TRUE(isBlue(50 + longScallop / 2, 140 + 8));
    EXPECT_TRUE(isBlue(150 - longScallop / 2, 140 + 8));
    EXPECT_TRUE(isBlue(50 + longScallop / 2, 100 - 8));
    // Between two scallops the border comes back to the edge.
    EXPECT_FALSE(isBlue(50 + longScallop, 140 + 7));
    EXPECT_FALSE(isBlue(50 + longScallop / 2, 140 + 12));
    // Short edges: crests at 10 and 30 pixels along, the edge itself in the middle.
    EXPECT_TRUE(isBlue(150 + 8, 130));
    EXPECT_TRUE(isBlue(150 + 8, 110));
    EXPECT_TRUE(isBlue(50 - 8, 130));
    EXPECT_FALSE(isBlue(150 + 7, 120));
    // No fill.
    EXPECT_EQ(at(shot, 100, 120), QColor(Qt::white));
}

TEST_F(GpuViewPaint, GestureRubberBandsFollowTheMouse)
{
    showWhitePage();
    // Ctrl+drag: a light blue selection rectangle.
    press(view.get(), QPointF(100, 100), Qt::LeftButton, Qt::ControlModifier);
    move(view.get(), QPointF(200, 160), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_COLOR_NEAR(QColor(grab().pixel(150, 130)), overWhite(0, 120, 255, 50), 3);
    release(view.get(), QPointF(200, 160), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(QColor(grab().pixel(150, 130)), QColor(Qt::white));

    // A rectangle drag: dashed blue outline, no fill.
    view->setTool(int(MarkupToolId::Rect));
    press(view.get(), QPointF(100, 100));
    move(view.get(), QPointF(200, 160));
    QImage shot = grab();
    int blue = 0;
    for (int y = 100; y <= 160; ++y)
        blue += QColor(shot.pixel(100, y)).blue() > 200 && QColor(shot.pixel(100, y)).red() < 150 ? 1 : 0;
    EXPECT_GT(blue, 10);
    EXPECT_EQ(QColor(shot.pixel(150, 130)), QColor(Qt::white));
    release(view.get(), QPointF(200, 160));

    // Signature pick: a translucent blue rectangle while dragging.
    view->beginSignaturePick();
    press(view.get(), QPointF(100, 100));
    move(view.get(), QPointF(200, 160));
    EXPECT_COLOR_NEAR(QColor(grab().pixel(150, 130)), overWhite(0, 90, 200, 40), 3);
    release(view.get(), QPointF(200, 160));
    EXPECT_EQ(QColor(grab().pixel(150, 130)), QColor(Qt::white));
}

TEST_F(GpuViewPaint, PageSurvivesMovingToAnotherWindow)
{
    view->setPage(0, quadrantImage(400, 200), 200, 100);
    ASSERT_EQ(QColor(grab().pixel(120, 110)), QColor(255, 0, 0));

    // A tab dragged into another window (without context sharing its context is made anew).
    QWidget host;
    host.resize(400, 300);
    view->setParent(&host);
    view->setGeometry(0, 0, 400, 300);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const QImage shot = grab();
    EXPECT_COLOR_NEAR(QColor(shot.pixel(120, 110)), QColor(255, 0, 0), 3);
    EXPECT_COLOR_NEAR(QColor(shot.pixel(280, 190)), QColor(255, 255, 0), 3);

    view->setParent(nullptr);  // the fixture owns the view
}

namespace {

// The width of a level of the view's page texture as the driver holds it (0: no storage).
int pageTextureLevelWidth(PdfGpuView& view, int level)
{
    view.makeCurrent();
    QOpenGLContext* context = QOpenGLContext::currentContext();
    using GetLevelParameter = void (*)(GLenum, GLint, GLenum, GLint*);
    const auto get = reinterpret_cast<GetLevelParameter>(context->getProcAddress("glGetTexLevelParameteriv"));
    GLint width = 0;
    context->functions()->glBindTexture(GL_TEXTURE_2D, view.pageTextureId());
    if (get)
        get(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
    context->functions()->glBindTexture(GL_TEXTURE_2D, 0);
    view.doneCurrent();
    return width;
}

// Fine detail everywhere, down to single pixels, so that every mipmap level has something
// to average; odd sides, so that the last texels of odd levels count too.
QImage detailedPage(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = (x * 7 + y * 13) % 11 == 0 ? qRgb((x * 5) & 255, (y * 3) & 255, (x ^ y) & 255)
                                                 : qRgb(255, 255, 255);
    }
    return image;
}

}  // namespace

TEST_F(GpuViewPaint, EditedPageShowsExactlyWhatTheNewImageShowsWhole)
{
    // A page image about ten times the size it is drawn at, as the renderer's images are.
    const QImage before = detailedPage(2001, 1667);
    QImage after = before.copy();
    {
        QPainter p(&after);
        p.setPen(QPen(Qt::blue, 3));
        p.drawRect(1850, 1550, 120, 75);
    }
    after.setPixel(2000, 1666, qRgb(0, 0, 0));  // the last texel of both odd sides
    view->setZoom(0.1);
    const double w = 2001, h = 1667;

    // Made from the image shown by drawing a rectangle of the page again, as the renderer
    // marks it: that rectangle is sent without comparing the images.
    const QRect drawnAgain(1700, 1400, 300, 266);
    QImage marked = after.copy();
    imagechange::mark(marked, before, drawnAgain);

    struct Case {
        const char* name;
        QImage image;
        bool sent;
    };
    // An edit sends only the rectangle that holds the changes; the same pixels in another
    // image object are not sent again.
    const Case cases[] = {{"edit", after, true}, {"same pixels again", after.copy(), false}};
    view->setPage(0, before, w, h);
    (void)grab();
    view->pageContentChanged();
    view->setPage(0, marked, w, h);
    (void)grab();
    EXPECT_EQ(view->lastUploadRect(), drawnAgain);
    view->setPage(0, before, w, h);
    const QImage beforeShot = grab();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->pageContentChanged();
        view->setPage(0, c.image, w, h);
        const QImage shot = grab();
        const QRect sent = view->lastUploadRect();
        if (c.sent) {
            EXPECT_TRUE(sent.contains(QRect(1850, 1550, 120, 75)) && sent.contains(2000, 1666)) << qtDebugString(sent);
            EXPECT_LT(sent.width(), 200);
            EXPECT_LT(sent.height(), 150);
        } else {
            EXPECT_TRUE(sent.isEmpty()) << qtDebugString(sent);
        }

        PdfGpuView whole;
        whole.resize(view->size());
        whole.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&whole));
        whole.setZoom(0.1);
        whole.setPage(0, c.image, w, h);
        EXPECT_EQ(whole.grabFramebuffer(), shot);
        EXPECT_NE(shot, beforeShot);
    }
}

TEST_F(GpuViewPaint, APageImageLetGoOfIsFreedOffTheGuiThread)
{
    // Page-sized images whose pixels say, when they are freed, on which thread.
    struct Freed {
        std::atomic<int> count{0};
        std::atomic<QThread*> thread{nullptr};
    };
    const auto pageImage = [](Freed* freed, QRgb colour) {
        constexpr int w = 1200, h = 1000;
        auto* pixels = new std::vector<uchar>(size_t(w) * h * 4);
        QImage image(pixels->data(), w, h, w * 4, QImage::Format_ARGB32_Premultiplied,
                     [](void* info) {
                         auto* f = static_cast<std::pair<Freed*, std::vector<uchar>*>*>(info);
                         f->first->thread = QThread::currentThread();
                         ++f->first->count;
                         delete f->second;
                         delete f;
                     },
                     new std::pair<Freed*, std::vector<uchar>*>(freed, pixels));
        image.fill(colour);
        return image;
    };
    Freed first, second;
    view->setPage(0, pageImage(&first, qRgb(255, 255, 255)), 300, 250);
    (void)grab();
    view->setPage(0, pageImage(&second, qRgb(0, 0, 255)), 300, 250);
    const QImage shot = grab();
    TaskPool::instance()->waitForDone();
    EXPECT_EQ(first.count.load(), 1);
    EXPECT_NE(first.thread.load(), QThread::currentThread());
    EXPECT_EQ(second.count.load(), 0);   // still shown
    EXPECT_COLOR_NEAR(at(shot, 150, 125), QColor(0, 0, 255), 2);

    // A page of another size replaces the texture's storage: the old image goes the same way.
    Freed third;
    const QImage small = pageImage(&third, qRgb(255, 255, 255)).copy(0, 0, 1100, 1000);
    view->setPage(0, small, 300, 250);
    (void)grab();
    TaskPool::instance()->waitForDone();
    EXPECT_EQ(second.count.load(), 1);
    EXPECT_NE(second.thread.load(), QThread::currentThread());
}

TEST_F(GpuViewPaint, ALargePageGoesToTheTextureAsItsZoomNeedsItInBoundedSlices)
{
    // A page image about ten times the size it is drawn at, as the renderer's images are.
    const QImage page = detailedPage(4001, 3001);
    const qint64 pagePixels = qint64(page.width()) * page.height();
    view->setZoom(0.1);   // drawn at 401 x 301: the level of 500 x 375 is the finest needed
    const qint64 before = view->texturePixelsSent();
    view->setPage(0, page, 4001, 3001);
    (void)grab();
    const qint64 first = view->texturePixelsSent() - before;
    EXPECT_EQ(view->textureBaseLevel(), 3);
    // The texture is made for nothing finer than level 3: its own first level is 500
    // pixels wide, and no storage is held for the full image and the levels above.
    EXPECT_EQ(pageTextureLevelWidth(*view, 0), 500);
    // Levels 3 and below: a third of level 3 again, on top of its 187,500 pixels.
    EXPECT_LE(first, 260'000);
    EXPECT_GT(first, 187'500);
    // Frames at this zoom send nothing more.
    for (int frame = 0; frame < 3; ++frame)
        (void)grab();
    EXPECT_EQ(view->texturePixelsSent() - before, first);
    // Hidden (another tab shown) and shown again: the texture stays, the processor's copy
    // of its levels is made again when the finer levels are needed.
    view->hide();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    (void)grab();
    EXPECT_EQ(view->texturePixelsSent() - before, first);

    // Drawn at full size: each frame sends at most its share of the finer levels, until
    // the full image is held.
    view->setZoom(1.0);
    int frames = 0;
    qint64 last = view->texturePixelsSent();
    QImage coarse;
    while (view->textureBaseLevel() > 0 && frames < 100) {
        const QImage frame = grab();
        if (coarse.isNull())
            coarse = frame;
        const qint64 sent = view->texturePixelsSent() - last;
        last = view->texturePixelsSent();
        EXPECT_LE(sent, PdfGpuView::kRefinePixelsPerFrame) << "frame " << frames;
        EXPECT_GT(sent, 0) << "frame " << frames;
        ++frames;
    }
    EXPECT_EQ(view->textureBaseLevel(), 0);
    EXPECT_EQ(pageTextureLevelWidth(*view, 0), 4001);
    // Levels 0 to 2 went in slices, each pixel once; the levels shown first went once more,
    // into the texture made to hold the finer ones (the first held no level finer than 3).
    const qint64 finer = pagePixels + qint64(2000) * 1500 + qint64(1000) * 750;
    EXPECT_EQ(view->texturePixelsSent() - before, first + finer + first);
    EXPECT_EQ(view->textureAllocations(), 2);
    EXPECT_GE(frames, int(finer / PdfGpuView::kRefinePixelsPerFrame));
    // The sharp page: what a view shows that was given the page at full size and sent
    // all of it, and not what the coarser levels showed meanwhile.
    const QImage shot = grab();
    PdfGpuView direct;
    direct.resize(view->size());
    direct.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&direct));
    direct.setZoom(1.0);
    direct.setPage(0, page, 4001, 3001);
    for (int frame = 0; frame < 100 && (frame == 0 || direct.textureBaseLevel() > 0); ++frame)
        (void)direct.grabFramebuffer();
    ASSERT_EQ(direct.textureBaseLevel(), 0);
    EXPECT_EQ(direct.grabFramebuffer(), shot);
    EXPECT_NE(coarse, shot);
    view->setZoom(1.0 / 8);
    (void)grab();
    view->setZoom(1.0);
    EXPECT_EQ(grab(), shot);
}

TEST_F(GpuViewPaint, APageWhoseLevelsCameWithItIsShownFromThemAndLooksTheSame)
{
    // As a disk read hands a page over with its levels made on the reading thread.
    const QImage page = detailedPage(4001, 3001);
    const QImage other = solidImage(4001, 3001, Qt::white);
    view->setZoom(0.1);
    PageLevelStore::clear();
    PageLevelStore::prepare(page);
    ASSERT_EQ(PageLevelStore::size(), 1);
    view->setPage(0, page, 4001, 3001);
    const QImage fromStore = grab();
    EXPECT_EQ(view->textureLevelSetsTaken(), 1);
    EXPECT_EQ(PageLevelStore::size(), 0) << "a set is handed out once";
    EXPECT_EQ(view->textureBaseLevel(), 3);

    // The same page without them: made in the frame, the same picture.
    view->setPage(1, other, 4001, 3001);
    (void)grab();
    view->setPage(2, page.copy(), 4001, 3001);
    EXPECT_EQ(grab(), fromStore);
    EXPECT_EQ(view->textureLevelSetsTaken(), 1);

    // Levels made for another image, even of the same pixels, are not taken for this one.
    PageLevelStore::prepare(other);
    view->setPage(3, other.copy(), 4001, 3001);
    (void)grab();
    EXPECT_EQ(view->textureLevelSetsTaken(), 1);
    EXPECT_EQ(PageLevelStore::size(), 1);
    PageLevelStore::clear();
}

TEST_F(GpuViewPaint, AViewMadeAnewGivesItsTextureStorageWhileItsPageIsRead)
{
    // A tab left long ago: its page let go, its view made anew, its page read again.
    const QImage page = detailedPage(4001, 3001);
    view->setZoom(0.1);
    view->setPage(0, page, 4001, 3001);
    const QImage shown = grab();
    view->releasePage();
    view->hide();
    PdfGpuView fresh;
    fresh.takeStateOf(*view);
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    // Once the stand-in's frame is out, the texture is made while the page is away.
    (void)fresh.grabFramebuffer();
    EXPECT_TRUE(QTest::qWaitFor([&] { return fresh.textureAllocations() == 1; }, 10000));
    EXPECT_EQ(fresh.texturePixelsSent(), 0);

    // The page back: sent into that storage, nothing made anew, the same picture.
    fresh.setPage(0, page, 4001, 3001);
    EXPECT_EQ(fresh.grabFramebuffer(), shown);
    EXPECT_EQ(fresh.textureAllocations(), 1);
    EXPECT_EQ(fresh.textureBaseLevel(), 3);
    // Let go again, and another page asked for before it shows: nothing is made for the
    // page let go.
    fresh.releasePage();
    fresh.hide();
    PdfGpuView other;
    other.takeStateOf(fresh);
    other.setPendingPage(1, 4001, 3001);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    (void)other.grabFramebuffer();
    QCoreApplication::processEvents();
    (void)other.grabFramebuffer();
    EXPECT_EQ(other.textureAllocations(), 0);
}

TEST_F(GpuViewPaint, APageArrivingAfterItsPlaceholderIsPatchedInLikeOneInTime)
{
    const QImage first = detailedPage(2001, 1667);
    QImage second = first.copy();
    {
        QPainter p(&second);
        p.fillRect(QRect(100, 120, 40, 30), Qt::blue);
    }
    view->setZoom(0.1);
    for (bool late : {false, true}) {
        SCOPED_TRACE(late ? "late" : "in time");
        view->setPage(0, first, 2001, 1667);
        (void)grab();
        // Late: the window gave up waiting and showed page 1's placeholder meanwhile.
        if (late) {
            view->setPendingPage(1, 2001, 1667);
            (void)grab();
        }
        const qint64 before = view->texturePixelsSent();
        view->setPage(1, second, 2001, 1667);
        (void)grab();
        EXPECT_EQ(view->lastUploadRect(), QRect(100, 120, 40, 30));
        EXPECT_LT(view->texturePixelsSent() - before, 1000);
        view->setPage(0, solidImage(2001, 1667, Qt::white), 2001, 1667);   // another page between the rounds
        (void)grab();
    }
}
