// What a user sees: the single-page view shows a page PDFium rendered without its
// annotations plus the page's overlay records, and the markup lands where PDFium's own
// drawing of the annotations puts it. Runs under Xvfb with the xcb platform.
#include <QOpenGLContext>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "AnnotTestDoc.h"
#include "AnnotationLayer.h"
#include "PageMapping.h"
#include "PdfBuilder.h"
#include "PdfGpuView.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "QtPrinters.h"
#include "RenderTaskSupport.h"

using namespace annottest;

namespace {

using ColourTest = std::function<bool(QRgb)>;

// The page at one pixel per point, as displayed, with or without its annotations.
QImage renderPage(FPDF_DOCUMENT doc, bool annotations)
{
    // Declared first, so it is destroyed last: the page and bitmap wrappers below release their
    // handles while the lock is still held.
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, 0));
    // PDFium reports the size with the page's own rotation applied, so a 612 by 792 page rotated
    // by 90 gives a 792 by 612 image. The sizes in points serve directly as pixel counts.
    const int w = int(FPDF_GetPageWidth(page.get())), h = int(FPDF_GetPageHeight(page.get()));
    QImage image = rendertask::whiteTarget(w, h);
    // The bitmap draws into the image's own pixels. It is declared after the image, so it goes
    // away first and never outlives that memory.
    pdfium::ScopedBitmap bitmap(rendertask::wrapImage(image));
    FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, w, h, 0, rendertask::renderFlags(annotations));
    return image;
}

// Bounding box, in page points, of the pixels within area (page points) that pass the
// colour test; toPixel maps a page point to a pixel of the image.
QRectF colourBox(const QImage& image, const QRectF& area, const std::function<QPointF(QPointF)>& toPixel,
                 const ColourTest& test)
{
    QRectF box;
    // Walks whole page points and samples each at its centre, so the resulting box is only as fine
    // as one point, whatever the scale of the image behind toPixel.
    for (int y = int(area.top()); y < int(area.bottom()); ++y)
        for (int x = int(area.left()); x < int(area.right()); ++x) {
            const QPointF px = toPixel(QPointF(x + 0.5, y + 0.5));
            // Points that map outside the image are skipped, so an area may reach past the page
            // edge without an out-of-range pixel read.
            if (!image.rect().contains(px.toPoint()) || !test(image.pixel(px.toPoint())))
                continue;
            // Uniting with a null rectangle gives the other one, so the first hit sets the box and
            // later hits widen it. With no hit it stays empty, which callers test for.
            box |= QRectF(x, y, 1, 1);
        }
    return box;
}

// Returns an empty string when a context of at least OpenGL 3.3 can be made, otherwise the reason
// as text for the failure message.
QString glProblem()
{
    QOpenGLContext context;
    if (!context.create())
        return QStringLiteral("no OpenGL context");
    const QSurfaceFormat f = context.format();
    // Folds the version into one number: 3.2 becomes 32 and is refused, 4.0 becomes 40 and passes.
    if (f.majorVersion() * 10 + f.minorVersion() < 33)
        return QStringLiteral("OpenGL %1.%2 below 3.3").arg(f.majorVersion()).arg(f.minorVersion());
    return {};
}

// One markup to add and the way to find it again in a render. Tools dragged between two corners
// use start and end; the ink stroke uses points and leaves the corners null.
struct Shape {
    const char* what;
    AnnotTool tool;
    QColor color;
    QPointF start, end;
    QList<QPointF> points;
    ColourTest isItsColour;
};

TEST(MarkupOverlay, ViewDrawsTheRecordsWherePdfiumDrawsTheAnnotations)
{
    // A machine without a usable OpenGL fails the test here; it is not skipped.
    const QString problem = glProblem();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();

    // The quarter turn swaps the displayed width and height, so a mapping that only holds for an
    // upright page fails on the second pass.
    for (int rotate : {0, 90}) {
        SCOPED_TRACE(rotate);
        PdfBuilder b;
        b.addPage(612, 792, rotate);
        b.addText(0, 72, 698, "Highlighted words on this line", 14);
        OpenDoc d(b.bytes());
        AnnotationLayer layer;
        layer.setDocument(d.handle());
        // The layer adds through the same manager that later loads the visuals, so the records are
        // read back without saving the file.
        layer.setManager(&d.manager);

        // The text line in page points, from its user-space box.
        const QRectF textLine = PageMapping(rotate ? 792 : 612, rotate ? 612 : 792, rotate / 90)
                                    .toPage(QRectF(QPointF(70, 690), QPointF(330, 715)));
        // All coordinates are displayed page points and fit both 612 by 792 and 792 by 612. The
        // highlight alone follows the rotated text. It is given red but looked for as yellow: pure
        // red fails the green > 180 test, so passing shows the style colour is not what gets
        // drawn.
        const Shape shapes[] = {
            {"rectangle", AnnotTool::Rectangle, QColor(230, 0, 0), {100, 150}, {250, 220}, {},
             [](QRgb c) { return qRed(c) > 150 && qGreen(c) < 110 && qBlue(c) < 110; }},
            {"ellipse", AnnotTool::Ellipse, QColor(0, 0, 230), {300, 150}, {450, 220}, {},
             [](QRgb c) { return qBlue(c) > 150 && qRed(c) < 110 && qGreen(c) < 110; }},
            {"ink", AnnotTool::Freehand, QColor(0, 170, 0), {}, {}, {{100, 300}, {180, 380}, {260, 300}},
             [](QRgb c) { return qGreen(c) > 110 && qRed(c) < 100 && qBlue(c) < 100; }},
            {"highlight", AnnotTool::Highlight, Qt::red, textLine.topLeft(), textLine.bottomRight(), {},
             [](QRgb c) { return qRed(c) > 180 && qGreen(c) > 180 && qRed(c) - qBlue(c) > 50; }},
        };
        // The order of adding matters: further down, visuals[i] is compared using shapes[i].
        for (const Shape& s : shapes) {
            AnnotStyle style;
            style.color = s.color;
            style.lineWidth = 3;
            ASSERT_TRUE(layer.addAnnotation(0, s.tool, style, s.points, s.start.x(), s.start.y(), s.end.x(),
                                            s.end.y()));
        }
        // Starts false, so the assertion holds only if the load sets it to true for these four
        // kinds of markup.
        bool capable = false;
        const QList<AnnotVisual> visuals = d.manager.loadPageVisuals(0, &capable);
        ASSERT_TRUE(capable);
        ASSERT_EQ(visuals.size(), 4);

        const QImage bare = renderPage(d.handle(), false);
        const QImage pdfium = renderPage(d.handle(), true);
        const QSizeF pageSize = bare.size();

        PdfGpuView view;
        // At zoom 1.0 the page needs its size in pixels; the extra 40 leave a margin around it,
        // for example a 652 by 832 widget for the upright page.
        view.resize(int(pageSize.width()) + 40, int(pageSize.height()) + 40);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.setZoom(1.0);
        // The view gets the render without annotations, so markup colours in the grabbed frame can
        // only come from the overlay visuals set next.
        view.setPage(0, bare, pageSize.width(), pageSize.height());
        view.setOverlayVisuals(visuals);
        const QImage shot = view.grabFramebuffer();
        const QString stem = testfiles::artifactsDir() + QStringLiteral("/markup_overlay_rotate%1").arg(rotate);
        shot.save(stem + QStringLiteral("_view.png"));
        pdfium.save(stem + QStringLiteral("_pdfium.png"));

        // The view places the page somewhere inside the widget, so its points go through
        // pageToWidget. PDFium's image has one pixel per point and needs no mapping.
        const auto inView = [&view](QPointF p) { return view.pageToWidget(p); };
        const auto inPdfium = [](QPointF p) { return p; };
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(shapes[i].what);
            // Ten points on each side leave room to notice a displaced shape, yet do not reach the
            // neighbour: the rectangle ends at x 250 and the ellipse starts at 300.
            const QRectF area = visuals[i].rect.adjusted(-10, -10, 10, 10);
            const QRectF seen = colourBox(shot, area, inView, shapes[i].isItsColour);
            const QRectF drawn = colourBox(pdfium, area, inPdfium, shapes[i].isItsColour);
            // Both boxes must hold something before the edges are compared, as two empty boxes
            // would have equal edges and pass.
            ASSERT_FALSE(drawn.isEmpty()) << "PDFium draws it";
            ASSERT_FALSE(seen.isEmpty()) << "the view draws it";
            const double tolerance = 3;
            EXPECT_NEAR(seen.left(), drawn.left(), tolerance) << qtDebugString(seen) << qtDebugString(drawn);
            EXPECT_NEAR(seen.top(), drawn.top(), tolerance) << qtDebugString(seen) << qtDebugString(drawn);
            EXPECT_NEAR(seen.right(), drawn.right(), tolerance) << qtDebugString(seen) << qtDebugString(drawn);
            EXPECT_NEAR(seen.bottom(), drawn.bottom(), tolerance) << qtDebugString(seen) << qtDebugString(drawn);
            // Not the page image: the bare render has none of the colour there.
            EXPECT_TRUE(colourBox(bare, area, inPdfium, shapes[i].isItsColour).isEmpty());
        }
    }
}

}  // namespace
