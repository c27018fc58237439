// Markup annotations made from a tool, a style and a gesture, read back through PDFium.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

#include "AnnotKeys.h"
#include "AnnotTestDoc.h"
#include "AnnotationLayer.h"
#include "PdfBuilder.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "QtPrinters.h"

using namespace annottest;

namespace {

using Stroke = QList<QPointF>;

// What PDFium holds for one annotation, in user space.
struct Stored {
    int subtype = -1;
    FS_RECTF rect{};
    QColor color;        // C with the annotation's opacity as alpha
    bool hasFill = false;
    QColor fill;
    float border = -1;   // -1: no border
    QString vlc, tool, uid, contents;
    QList<Stroke> ink;
    QList<FS_QUADPOINTSF> quads;
};

Stored readStored(FPDF_DOCUMENT doc, int pageIndex, int index)
{
    Stored s;
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
    pdfium::ScopedAnnotation annot(FPDFPage_GetAnnot(page.get(), index));
    if (!annot)
        return s;
    FPDF_ANNOTATION a = annot.get();
    s.subtype = FPDFAnnot_GetSubtype(a);
    FPDFAnnot_GetRect(a, &s.rect);
    unsigned r = 0, g = 0, b = 0, al = 0;
    if (FPDFAnnot_GetColor(a, FPDFANNOT_COLORTYPE_Color, &r, &g, &b, &al))
        s.color = QColor(int(r), int(g), int(b), int(al));
    s.hasFill = FPDFAnnot_HasKey(a, "IC");
    if (s.hasFill && FPDFAnnot_GetColor(a, FPDFANNOT_COLORTYPE_InteriorColor, &r, &g, &b, &al))
        s.fill = QColor(int(r), int(g), int(b), int(al));
    float hr = 0, vr = 0, w = 0;
    if (FPDFAnnot_GetBorder(a, &hr, &vr, &w))
        s.border = w;
    s.vlc = AnnotationManager::annotString(a, AnnotKeys::kColor);
    s.tool = AnnotationManager::annotString(a, AnnotKeys::kTool);
    s.uid = AnnotationManager::annotString(a, AnnotKeys::kUid);
    s.contents = AnnotationManager::annotString(a, "Contents");
    for (unsigned long j = 0; j < FPDFAnnot_GetInkListCount(a); ++j) {
        const unsigned long n = FPDFAnnot_GetInkListPath(a, j, nullptr, 0);
        std::vector<FS_POINTF> points(n);
        FPDFAnnot_GetInkListPath(a, j, points.data(), n);
        Stroke stroke;
        for (const FS_POINTF& p : points)
            stroke.append(QPointF(p.x, p.y));
        s.ink.append(stroke);
    }
    for (size_t j = 0; j < FPDFAnnot_CountAttachmentPoints(a); ++j) {
        FS_QUADPOINTSF q{};
        FPDFAnnot_GetAttachmentPoints(a, j, &q);
        s.quads.append(q);
    }
    return s;
}

int annotCount(FPDF_DOCUMENT doc, int pageIndex)
{
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
    return FPDFPage_GetAnnotCount(page.get());
}

std::array<float, 4> fields(const FS_RECTF& r)
{
    return {r.left, r.top, r.right, r.bottom};
}

bool near(const QPointF& a, const QPointF& b, double tolerance = 1e-3)
{
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

TEST(MarkupCreation, EveryToolOfTheTableOnBothRotations)
{
    struct Row {
        AnnotTool tool;
        int subtype;
        const char* name;
        bool border;
        bool fill;
        int strokes;
    };
    const Row rows[] = {
        {AnnotTool::Comment, FPDF_ANNOT_TEXT, "Note", true, true, 0},
        {AnnotTool::Highlight, FPDF_ANNOT_HIGHLIGHT, "Highlight", false, false, 0},
        {AnnotTool::Underline, FPDF_ANNOT_UNDERLINE, "Underline", true, true, 0},
        {AnnotTool::Strikethrough, FPDF_ANNOT_STRIKEOUT, "Strikethrough", true, true, 0},
        {AnnotTool::Arrow, FPDF_ANNOT_INK, "Arrow", true, false, 2},
        {AnnotTool::Rectangle, FPDF_ANNOT_SQUARE, "Rectangle", true, true, 0},
        {AnnotTool::Ellipse, FPDF_ANNOT_CIRCLE, "Ellipse", true, true, 0},
        {AnnotTool::Line, FPDF_ANNOT_INK, "Line", true, false, 1},
        {AnnotTool::Cloud, FPDF_ANNOT_INK, "Cloud", true, false, 1},
    };
    AnnotStyle style;
    style.color = QColor(0, 0, 255);
    // Opaque: a translucent fill is drawn by an appearance of its own (FillOpacity tests).
    style.fillColor = QColor(0, 255, 0);
    style.lineWidth = 3;
    for (int rotate : {0, 90}) {
        LayerDoc d(PdfBuilder::pagesOfSize(1, 612, 792, rotate));
        QSignalSpy added(&d.layer, &AnnotationLayer::annotationAdded);
        for (int i = 0; i < int(std::size(rows)); ++i) {
            const Row& row = rows[i];
            SCOPED_TRACE(std::string(row.name) + " rotate " + std::to_string(rotate));
            ASSERT_TRUE(d.layer.addAnnotation(0, row.tool, style, {}, 10, 20, 110, 70));
            ASSERT_EQ(added.count(), i + 1);
            EXPECT_EQ(added.last().at(0).toInt(), 0);
            const Stored s = readStored(d.handle(), 0, i);
            EXPECT_EQ(s.subtype, row.subtype);
            EXPECT_EQ(s.tool, row.name);
            EXPECT_FALSE(s.uid.isEmpty());
            EXPECT_EQ(s.uid, d.layer.lastUid());
            EXPECT_EQ(s.color, QColor(0, 0, 255, 255));
            EXPECT_EQ(s.vlc, "0,0,255");
            EXPECT_EQ(s.border, row.border ? 3.0f : -1.0f);
            EXPECT_EQ(s.hasFill, row.fill);
            if (row.fill) {
                EXPECT_EQ(s.fill.rgb(), QColor(0, 255, 0).rgb());
            }
            EXPECT_EQ(s.ink.size(), row.strokes);
            EXPECT_EQ(s.contents, row.tool == AnnotTool::Comment ? "New Comment" : "");
            // The drag (10, 20)-(110, 70) in the box form: "top" holds the smaller y.
            if (row.subtype != FPDF_ANNOT_INK && row.subtype != FPDF_ANNOT_HIGHLIGHT) {
                const std::array<float, 4> expected =
                    rotate == 0 ? std::array<float, 4>{10, 722, 110, 772} : std::array<float, 4>{20, 10, 70, 110};
                EXPECT_EQ(fields(s.rect), expected);
            }
        }
        // The Line's stroke runs from the drag's start to its end in user space, its
        // rectangle in the ink form 5 around it.
        const Stored line = readStored(d.handle(), 0, 7);
        const QPointF start = rotate == 0 ? QPointF(10, 772) : QPointF(20, 10);
        const QPointF end = rotate == 0 ? QPointF(110, 722) : QPointF(70, 110);
        EXPECT_EQ(line.ink[0], (Stroke{start, end}));
        const std::array<float, 4> ink = rotate == 0 ? std::array<float, 4>{5, 777, 115, 717}
                                                     : std::array<float, 4>{15, 115, 75, 5};
        EXPECT_EQ(fields(line.rect), ink);
    }
}

TEST(MarkupCreation, ToolsThatCreateNothing)
{
    LayerDoc d(PdfBuilder::pagesOfSize(1, 612, 792));
    QSignalSpy added(&d.layer, &AnnotationLayer::annotationAdded);
    for (int tool : {0, 10, 12, -1}) {
        EXPECT_FALSE(d.layer.addAnnotation(0, AnnotTool(tool), AnnotStyle(), {}, 10, 20, 110, 70)) << tool;
    }
    // An empty freehand stroke and a highlight under 1 x 1 leave nothing either.
    EXPECT_FALSE(d.layer.addAnnotation(0, AnnotTool::Freehand, AnnotStyle(), {}, 10, 20, 110, 70));
    EXPECT_FALSE(d.layer.addAnnotation(0, AnnotTool::Highlight, AnnotStyle(), {}, 10, 20, 10.5, 20.5));
    EXPECT_FALSE(d.layer.addAnnotation(3, AnnotTool::Rectangle, AnnotStyle(), {}, 10, 20, 110, 70));
    EXPECT_EQ(annotCount(d.handle(), 0), 0);
    EXPECT_EQ(added.count(), 0);

    AnnotationLayer unbound;
    QSignalSpy none(&unbound, &AnnotationLayer::annotationAdded);
    EXPECT_FALSE(unbound.addAnnotation(0, AnnotTool::Rectangle, AnnotStyle(), {}, 10, 20, 110, 70));
    EXPECT_EQ(none.count(), 0);
}

TEST(MarkupCreation, CloudScallops)
{
    LayerDoc d(PdfBuilder::pagesOfSize(1, 612, 792));
    // 40 x 5 units: two scallops along each long side, one along each short side.
    ASSERT_TRUE(d.layer.addAnnotation(0, AnnotTool::Cloud, AnnotStyle(), {}, 100, 100, 140, 105));
    const Stored cloud = readStored(d.handle(), 0, 0);
    ASSERT_EQ(cloud.ink.size(), 1);
    const Stroke& pts = cloud.ink[0];
    ASSERT_EQ(pts.size(), 42);
    // User space: x 100..140, y 687..692. The first scallop of the bottom side bulges
    // 9 below it halfway along its 20 units.
    EXPECT_TRUE(near(pts[0], QPointF(100, 687)));
    EXPECT_TRUE(near(pts[3], QPointF(110, 678), 1e-4)) << qtDebugString(pts[3]);
    EXPECT_TRUE(near(pts[6], pts[7])) << "scallops meet and both points stay";
    EXPECT_TRUE(near(pts[17], QPointF(149, 689.5), 1e-4)) << qtDebugString(pts[17]);
    EXPECT_EQ(fields(cloud.rect), (std::array<float, 4>{89, 703, 151, 676}));

    // Zero height: the short sides add nothing, the two rows bulge away from each other.
    ASSERT_TRUE(d.layer.addAnnotation(0, AnnotTool::Cloud, AnnotStyle(), {}, 100, 200, 140, 200));
    const Stroke flat = readStored(d.handle(), 0, 1).ink.value(0);
    ASSERT_EQ(flat.size(), 28);
    for (int i = 0; i < 14; ++i) {
        EXPECT_LE(flat[i].y(), 592.0001) << i;
        EXPECT_GE(flat[14 + i].y(), 591.9999) << i;
    }
    EXPECT_NEAR(flat[3].y(), 583, 1e-4);
    EXPECT_NEAR(flat[17].y(), 601, 1e-4);

    // Shorter than 1 on every side: the annotation stays, without a stroke.
    ASSERT_TRUE(d.layer.addAnnotation(0, AnnotTool::Cloud, AnnotStyle(), {}, 300, 300, 300.5, 300.5));
    EXPECT_TRUE(readStored(d.handle(), 0, 2).ink.isEmpty());
}

TEST(MarkupCreation, ArrowAndFreehandStrokes)
{
    LayerDoc d(PdfBuilder::pagesOfSize(1, 612, 792));
    // A horizontal arrow to the right: barbs 18 back from the tip, 25 degrees off.
    ASSERT_TRUE(d.layer.addAnnotation(0, AnnotTool::Arrow, AnnotStyle(), {}, 100, 100, 200, 100));
    const Stored arrow = readStored(d.handle(), 0, 0);
    ASSERT_EQ(arrow.ink.size(), 2);
    EXPECT_EQ(arrow.ink[0], (Stroke{{100, 692}, {200, 692}}));
    ASSERT_EQ(arrow.ink[1].size(), 3);
    const double dx = 18 * std::cos(0.43633232), dy = 18 * std::sin(0.43633232);
    EXPECT_TRUE(near(arrow.ink[1][0], QPointF(200 - dx, 692 + dy)));
    EXPECT_EQ(arrow.ink[1][1], QPointF(200, 692));
    EXPECT_TRUE(near(arrow.ink[1][2], QPointF(200 - dx, 692 - dy)));
    EXPECT_EQ(fields(arrow.rect), (std::array<float, 4>{95, 697, 205, 687})) << "the shaft alone";

    // Of zero length: the shaft only.
    ASSERT_TRUE(d.layer.addAnnotation(0, AnnotTool::Arrow, AnnotStyle(), {}, 50, 50, 50, 50));
    EXPECT_EQ(readStored(d.handle(), 0, 1).ink, (QList<Stroke>{{{50, 742}, {50, 742}}}));

    // Freehand ignores the drag and takes its points; one point gives a 6 x 6 rectangle.
    ASSERT_TRUE(d.layer.addAnnotation(0, AnnotTool::Freehand, AnnotStyle(), {QPointF(300, 400)}, 1, 2, 3, 4));
    const Stored dot = readStored(d.handle(), 0, 2);
    EXPECT_EQ(dot.tool, "Freehand");
    EXPECT_EQ(dot.ink, (QList<Stroke>{{{300, 392}}}));
    EXPECT_EQ(fields(dot.rect), (std::array<float, 4>{297, 395, 303, 389}));

    ASSERT_TRUE(d.layer.addAnnotation(0, AnnotTool::Freehand, AnnotStyle(),
                                      {QPointF(10, 10), QPointF(20, 30), QPointF(40, 15)}, 0, 0, 0, 0));
    const Stored ink = readStored(d.handle(), 0, 3);
    EXPECT_EQ(ink.ink, (QList<Stroke>{{{10, 782}, {20, 762}, {40, 777}}}));
    EXPECT_EQ(fields(ink.rect), (std::array<float, 4>{7, 785, 43, 759}));
}

TEST(MarkupCreation, HighlightFollowsTheTextLinesUnderTheSelection)
{
    // Two lines of text and an image below them. Size and baselines put every glyph box
    // of a line on one line key (top + bottom rounded to 10).
    PdfBuilder b;
    b.addPage(612, 792);
    b.addText(0, 72, 698, "First line of words", 10);
    b.addText(0, 72, 668, "Second line here", 10);
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    b.addImage(0, picture, QRectF(300, 300, 100, 100));
    LayerDoc d(b.bytes());

    // Page points: the lines' baselines are at y 94 and 124.
    ASSERT_TRUE(d.layer.addAnnotation(0, AnnotTool::Highlight, AnnotStyle(), {}, 60, 75, 400, 130));
    const Stored two = readStored(d.handle(), 0, 0);
    EXPECT_EQ(two.color, QColor(255, 255, 0, 255)) << "pure red becomes yellow";
    EXPECT_EQ(two.vlc, "255,255,0");
    EXPECT_EQ(two.border, -1.0f);
    ASSERT_EQ(two.quads.size(), 2);
    EXPECT_LT(two.quads[0].y1, two.quads[1].y1) << "the lower line first";
    for (const FS_QUADPOINTSF& q : two.quads) {
        EXPECT_NEAR(q.x1, 72, 2);
        EXPECT_EQ(q.x1, q.x3);
        EXPECT_EQ(q.x2, q.x4);
        EXPECT_EQ(q.y1, q.y2);
        EXPECT_EQ(q.y3, q.y4);
        EXPECT_GT(q.y1, q.y3);
        // Each quad covers its line only.
        EXPECT_GT(q.y1 - q.y3, 6);
        EXPECT_LT(q.y1 - q.y3, 14);
    }
    // The rectangle covers the selection (user space y 662 .. 717) and both quads.
    EXPECT_LE(two.rect.left, 60);
    EXPECT_GE(two.rect.right, 400);
    EXPECT_LE(two.rect.top, std::min(662.0f, two.quads[0].y3));
    EXPECT_GE(two.rect.bottom, std::max(717.0f, two.quads[1].y1));

    // Over the image: no character, so the rectangle itself is the one quad. A colour
    // that is not pure red is kept.
    AnnotStyle style;
    style.color = QColor(255, 0, 10);
    ASSERT_TRUE(d.layer.addAnnotation(0, AnnotTool::Highlight, style, {}, 320, 420, 380, 480));
    const Stored image = readStored(d.handle(), 0, 1);
    EXPECT_EQ(image.color, QColor(255, 0, 10, 255));
    EXPECT_EQ(image.vlc, "255,0,10");
    EXPECT_EQ(fields(image.rect), (std::array<float, 4>{320, 312, 380, 372}));
    ASSERT_EQ(image.quads.size(), 1);
    const FS_QUADPOINTSF& q = image.quads[0];
    EXPECT_EQ((std::array<float, 8>{q.x1, q.y1, q.x2, q.y2, q.x3, q.y3, q.x4, q.y4}),
              (std::array<float, 8>{320, 372, 380, 372, 320, 312, 380, 312}));

    // A thin selection grows to 6 high around its middle.
    ASSERT_TRUE(d.layer.addAnnotation(0, AnnotTool::Highlight, style, {}, 320, 450, 380, 452));
    EXPECT_EQ(fields(readStored(d.handle(), 0, 2).rect), (std::array<float, 4>{320, 338, 380, 344}));
}

TEST(MarkupCreation, OpacityAndTheManagerlessLayer)
{
    LayerDoc d(PdfBuilder::pagesOfSize(1, 612, 792));
    AnnotStyle style;
    style.opacity = 0.5f;
    ASSERT_TRUE(d.layer.addAnnotation(0, AnnotTool::Line, style, {}, 10, 10, 50, 50));
    style.fillColor = QColor(0, 0, 255, 255);   // the fill leaves the opacity as it was
    ASSERT_TRUE(d.layer.addAnnotation(0, AnnotTool::Rectangle, style, {}, 10, 10, 50, 50));
    EXPECT_EQ(readStored(d.handle(), 0, 0).color, QColor(255, 0, 0, 127));
    const Stored filled = readStored(d.handle(), 0, 1);
    EXPECT_EQ(filled.color, QColor(255, 0, 0, 127));
    EXPECT_TRUE(filled.hasFill);
    EXPECT_EQ(filled.fill, QColor(0, 0, 255, 127));
    const QList<AnnotVisual> visuals = d.manager.loadPageVisuals(0, nullptr);
    ASSERT_EQ(visuals.size(), 2);
    EXPECT_EQ(visuals[1].color.alpha(), 127);
    EXPECT_EQ(visuals[1].fillColor.rgb(), QColor(0, 0, 255).rgb());

    // A fill of alpha 0 writes no interior colour.
    style.fillColor = QColor(0, 0, 255, 0);
    ASSERT_TRUE(d.layer.addAnnotation(0, AnnotTool::Ellipse, style, {}, 10, 10, 50, 50));
    EXPECT_FALSE(readStored(d.handle(), 0, 2).hasFill);

    // Without a manager: no unique id, and the counter of the manager is untouched.
    const quint32 counter = d.manager.idCounter();
    AnnotationLayer bare;
    bare.setDocument(d.handle());
    ASSERT_TRUE(bare.addAnnotation(0, AnnotTool::Rectangle, AnnotStyle(), {}, 10, 10, 50, 50));
    const Stored noUid = readStored(d.handle(), 0, 3);
    EXPECT_EQ(noUid.tool, "Rectangle");
    {
        PdfiumLocker lock;
        pdfium::ScopedPage page(FPDF_LoadPage(d.handle(), 0));
        pdfium::ScopedAnnotation annot(FPDFPage_GetAnnot(page.get(), 3));
        EXPECT_FALSE(FPDFAnnot_HasKey(annot.get(), AnnotKeys::kUid));
    }
    EXPECT_TRUE(bare.lastUid().isEmpty());
    EXPECT_EQ(d.manager.idCounter(), counter);
}

}  // namespace

namespace {

// Page 0 drawn by PDFium with its annotations at 2 pixels per point, as displayed.
QImage renderWithAnnotations(FPDF_DOCUMENT doc, bool rotated)
{
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, 0));
    const int w = rotated ? 1584 : 1224, h = rotated ? 1224 : 1584;
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::white);
    pdfium::ScopedBitmap bitmap(
        FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, image.bits(), int(image.bytesPerLine())));
    FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, w, h, 0, 0x01);
    return image;
}

// Every pixel in which the two images differ.
QRect changedPixels(const QImage& a, const QImage& b)
{
    QRect changed;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (ra[x] != rb[x])
                changed |= QRect(x, y, 1, 1);
    }
    return changed;
}

}  // namespace

TEST(MarkupCreation, PaintAreaHoldsEveryPixelTheAnnotationPaints)
{
    struct Row {
        AnnotTool tool;
        QPointF start, end;
    };
    // Horizontal and vertical drags, where an arrow's head and the strokes' width reach
    // furthest past the drag's own extent.
    const Row rows[] = {
        {AnnotTool::Rectangle, {100, 100}, {220, 160}}, {AnnotTool::Ellipse, {100, 250}, {220, 330}},
        {AnnotTool::Line, {300, 100}, {480, 100}},      {AnnotTool::Arrow, {300, 200}, {480, 200}},
        {AnnotTool::Arrow, {540, 150}, {540, 400}},     {AnnotTool::Cloud, {100, 450}, {260, 560}},
        {AnnotTool::Freehand, {}, {}},                  {AnnotTool::Highlight, {60, 75}, {400, 130}},
    };
    const QList<QPointF> freehand{{300, 450}, {340, 520}, {380, 455}, {420, 530}};
    AnnotStyle style;
    style.color = QColor(0, 0, 255);
    style.lineWidth = 6;
    for (const bool rotated : {false, true}) {
        // Text for the highlight, on the upright page.
        PdfBuilder b;
        b.addPage(612, 792);
        b.addText(0, 72, 698, "First line of words", 10);
        LayerDoc d(rotated ? PdfBuilder::pagesOfSize(1, 612, 792, 90) : b.bytes());
        for (const Row& row : rows) {
            if (rotated && row.tool == AnnotTool::Highlight)
                continue;
            SCOPED_TRACE(std::to_string(int(row.tool)) + (rotated ? " rotated" : ""));
            const QImage before = renderWithAnnotations(d.handle(), rotated);
            ASSERT_TRUE(d.layer.addAnnotation(0, row.tool, style, row.tool == AnnotTool::Freehand ? freehand : QList<QPointF>{},
                                              row.start.x(), row.start.y(), row.end.x(), row.end.y()));
            const QRect painted = changedPixels(before, renderWithAnnotations(d.handle(), rotated));
            const QRectF area = d.layer.lastPaintArea();
            const QRect areaPx(QPoint(int(std::floor(area.left() * 2)), int(std::floor(area.top() * 2))),
                               QPoint(int(std::ceil(area.right() * 2)), int(std::ceil(area.bottom() * 2))));
            ASSERT_FALSE(painted.isEmpty());
            EXPECT_TRUE(areaPx.contains(painted)) << qtDebugString(areaPx) << " " << qtDebugString(painted);
        }
    }
}
