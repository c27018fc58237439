// Edits by re-creation: snapshots, deletion, restyling and the style the properties
// dialog shows.
#include <gtest/gtest.h>

#include "AnnotKeys.h"
#include "AnnotPageState.h"
#include "AnnotTestDoc.h"
#include "AnnotationLayer.h"
#include "PdfBuilder.h"
#include "PdfiumStrings.h"
#include "QtPrinters.h"

using namespace annottest;

namespace {

// The main window's move: snapshot, offset, delete, create.
bool moveBySnapshot(AnnotationManager& m, int page, int index, float dx, float dy)
{
    AnnotSnapshot s = m.readAnnotInfo(page, index);
    if (!s.valid || !AnnotationManager::canRecreate(s.subtype))
        return false;
    s.translate(dx, dy);
    return m.deleteAnnotation(page, index) && m.createFromInfo(page, s);
}

bool hasKey(FPDF_DOCUMENT doc, int index, const char* key)
{
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, 0));
    pdfium::ScopedAnnotation a(FPDFPage_GetAnnot(page.get(), index));
    return a && FPDFAnnot_HasKey(a.get(), key);
}

TEST(Recreation, SnapshotsKeepWhatTheEditNeeds)
{
    PdfBuilder b;
    b.addPage(612, 792);
    b.addText(0, 72, 698, "First line of words", 10);
    b.addText(0, 72, 668, "Second line here", 10);
    OpenDoc d(b.bytes());
    AnnotationLayer layer;
    layer.setDocument(d.handle());
    layer.setManager(&d.manager);
    AnnotStyle style;
    style.color = QColor(0, 0, 255);
    style.fillColor = QColor(0, 255, 0);
    ASSERT_TRUE(layer.addAnnotation(0, AnnotTool::Arrow, style, {}, 100, 400, 200, 400));       // 0
    ASSERT_TRUE(layer.addAnnotation(0, AnnotTool::Rectangle, style, {}, 100, 450, 200, 500));   // 1
    ASSERT_TRUE(layer.addAnnotation(0, AnnotTool::Highlight, style, {}, 60, 75, 400, 130));     // 2
    const QString rectangleUid = d.manager.listPageAnnots(0)[1].uid;

    // Three ink strokes, one of a single point: a move keeps the two real strokes.
    {
        PdfiumLocker lock;
        pdfium::ScopedPage page(FPDF_LoadPage(d.handle(), 0));
        pdfium::ScopedAnnotation arrow(FPDFPage_GetAnnot(page.get(), 0));
        const FS_POINTF dot{50, 50};
        FPDFAnnot_AddInkStroke(arrow.get(), &dot, 1);
    }
    ASSERT_EQ(d.manager.readAnnotInfo(0, 0).inkPaths.size(), 3);
    ASSERT_TRUE(moveBySnapshot(d.manager, 0, 0, 10, -5));
    const AnnotSnapshot moved = d.manager.readAnnotInfo(0, 2);
    ASSERT_EQ(moved.inkPaths.size(), 2);
    EXPECT_EQ(moved.inkPaths[0], (QList<QPointF>{{110, 387}, {210, 387}}));
    EXPECT_EQ(d.manager.listPageAnnots(0)[2].type, "Freehand") << "the tool name is not kept";

    // Now: rectangle 0, highlight 1, arrow 2. Restyle the rectangle's fill three ways.
    struct FillCase {
        bool fill;
        int alpha;
        bool hasIC;
    };
    for (const FillCase& c : {FillCase{false, 255, false}, FillCase{true, 300, true}, FillCase{true, -5, false},
                              FillCase{true, 128, true}}) {
        SCOPED_TRACE(c.alpha);
        const int index = d.manager.findAnnotByUid(0, rectangleUid);
        ASSERT_GE(index, 0);
        ASSERT_TRUE(d.manager.restyleAnnotation(0, index, QColor(200, 0, 0), c.fill, 4, c.alpha));
        const int now = d.manager.findAnnotByUid(0, rectangleUid);
        EXPECT_EQ(now, d.manager.listPageAnnots(0).size() - 1) << "re-created at the end";
        const AnnotSnapshot s = d.manager.readAnnotInfo(0, now);
        EXPECT_EQ(s.hasFill, c.hasIC);
        EXPECT_EQ(hasKey(d.handle(), now, "IC"), c.hasIC);
        EXPECT_EQ(s.color, (AnnotSnapshot::Rgba{200, 0, 0, 255})) << "IC leaves the opacity alone";
        EXPECT_EQ(s.borderWidth, 4.0f);
    }

    // A restyled highlight keeps its quadrilaterals, so other readers still draw it.
    const int highlight = 0;
    ASSERT_EQ(d.manager.readAnnotInfo(0, highlight).subtype, FPDF_ANNOT_HIGHLIGHT);
    const QList<QPolygonF> quads = d.manager.readAnnotInfo(0, highlight).quads;
    ASSERT_EQ(quads.size(), 2);
    ASSERT_TRUE(d.manager.restyleAnnotation(0, highlight, QColor(0, 200, 0), false, 1, 0));
    const AnnotSnapshot restyled = d.manager.readAnnotInfo(0, d.manager.listPageAnnots(0).size() - 1);
    EXPECT_EQ(restyled.subtype, FPDF_ANNOT_HIGHLIGHT);
    EXPECT_EQ(restyled.quads, quads);

    // A snapshot with no readable C and no VLC comes back without either.
    AnnotSnapshot bare = d.manager.readAnnotInfo(0, 0);
    bare.hasColor = false;
    ASSERT_TRUE(d.manager.createFromInfo(0, bare));
    const int last = d.manager.listPageAnnots(0).size() - 1;
    EXPECT_FALSE(hasKey(d.handle(), last, "C"));
    EXPECT_FALSE(hasKey(d.handle(), last, AnnotKeys::kColor));
    EXPECT_EQ(d.manager.findAnnotByUid(0, bare.uid), 0) << "the first of two with one uid";

    EXPECT_FALSE(d.manager.createFromInfo(0, AnnotSnapshot()));
    EXPECT_FALSE(d.manager.deleteAnnotation(0, 99));
    EXPECT_FALSE(d.manager.readAnnotInfo(0, 99).valid);
    EXPECT_FALSE(d.manager.readAnnotInfo(5, 0).valid);
}

TEST(Recreation, ReadStylePerType)
{
    const QByteArray ink = "/Type /Annot /Subtype /Ink /Rect [100 100 200 200] /InkList [[100 100 200 200]] ";
    OpenDoc d(rawDocument({RawPage{0,
                                   {"<< /Type /Annot /Subtype /FreeText /Rect [10 10 90 30] /DA (/Helv 9 Tf 0 0 1 rg) >>",
                                    "<< /Type /Annot /Subtype /FreeText /Rect [10 10 90 30] /DA (/Helv 0 Tf) >>",
                                    "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] >>",
                                    "<< /Type /Annot /Subtype /Square /Rect [10 10 90 30] /C [1 0 0] /Border [0 0 5] "
                                    "/IC [0 0 1] >>",
                                    "<< " + ink + "/VLC (0,128,0) /AP << >> >>"},
                                   {}}}));
    {
        // PDFium hides C once the ink annotation has an appearance stream.
        PdfiumLocker lock;
        pdfium::ScopedPage page(FPDF_LoadPage(d.handle(), 0));
        pdfium::ScopedAnnotation a(FPDFPage_GetAnnot(page.get(), 4));
        ASSERT_TRUE(FPDFAnnot_SetAP(a.get(), FPDF_ANNOT_APPEARANCEMODE_NORMAL, pdfium::wide(QStringLiteral("0 g"))));
    }
    struct Row {
        const char* name;
        QColor color;
        float width, fontSize;
        bool fill;
        int fillAlpha;
    };
    const Row rows[] = {
        {"FreeText", QColor(0, 0, 255), 2, 9, false, 255},
        {"FreeText", QColor(), 2, 11, false, 255},
        {"Note", QColor(255, 220, 0), 2, 0, false, 255},
        {"Rectangle", QColor(255, 0, 0), 5, 0, true, 255},
        {"Freehand", QColor(0, 128, 0), 2, 0, false, 255},
    };
    for (int i = 0; i < int(std::size(rows)); ++i) {
        SCOPED_TRACE(i);
        QString name;
        QColor color;
        float width = -1, fontSize = -1;
        bool fill = true;
        int alpha = -1;
        ASSERT_TRUE(d.manager.readStyle(0, i, &name, &color, &width, &fontSize, &fill, &alpha));
        EXPECT_EQ(name, rows[i].name);
        EXPECT_EQ(color, rows[i].color);
        EXPECT_EQ(width, rows[i].width);
        EXPECT_EQ(fontSize, rows[i].fontSize);
        EXPECT_EQ(fill, rows[i].fill);
        EXPECT_EQ(alpha, rows[i].fillAlpha);
    }
    QString name;
    QColor color;
    float w, f;
    EXPECT_TRUE(d.manager.readStyle(0, 0, &name, &color, &w, &f, nullptr, nullptr));
    EXPECT_FALSE(d.manager.readStyle(0, 9, &name, &color, &w, &f, nullptr, nullptr));
}

TEST(Recreation, AnAnnotationPdfiumCannotCreateIsRefusedAndKept)
{
    OpenDoc d(rawDocument({RawPage{0,
                                   {"<< /Type /Annot /Subtype /Line /Rect [95 45 205 105] /L [100 100 200 50] "
                                    "/C [0 0 1] /VLUID (3_3) >>"},
                                   {}}}));
    const QString before = pageState(d.handle(), 0);
    EXPECT_FALSE(AnnotationManager::canRecreate(FPDF_ANNOT_LINE));
    EXPECT_FALSE(AnnotationManager::canRecreate(FPDF_ANNOT_POLYGON));
    EXPECT_FALSE(AnnotationManager::canRecreate(FPDF_ANNOT_WIDGET));
    EXPECT_TRUE(AnnotationManager::canRecreate(FPDF_ANNOT_INK));
    EXPECT_TRUE(AnnotationManager::canRecreate(FPDF_ANNOT_SQUARE));

    EXPECT_FALSE(d.manager.restyleAnnotation(0, 0, Qt::red, true, 3, 255));
    EXPECT_EQ(d.manager.lastError(), "This annotation cannot be changed");
    EXPECT_EQ(pageState(d.handle(), 0), before);

    const QString saved = d.dir.filePath("line.pdf");
    d.manager.setDocument(d.handle(), saved);
    ASSERT_TRUE(d.manager.save());
    OpenDoc reopened(testfiles::read(saved));
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(reopened.handle(), 0));
    ASSERT_EQ(FPDFPage_GetAnnotCount(page.get()), 1);
    pdfium::ScopedAnnotation line(FPDFPage_GetAnnot(page.get(), 0));
    FS_POINTF start{}, end{};
    ASSERT_TRUE(FPDFAnnot_GetLine(line.get(), &start, &end));
    EXPECT_EQ((std::array<float, 4>{start.x, start.y, end.x, end.y}), (std::array<float, 4>{100, 100, 200, 50}));
    EXPECT_EQ(AnnotationManager::annotString(line.get(), AnnotKeys::kUid), "3_3");
}

TEST(Recreation, AFailedRestyleLeavesThePageAsItWas)
{
    OpenDoc d(PdfBuilder::pagesOfSize(1, 612, 792));
    AnnotationLayer layer;
    layer.setDocument(d.handle());
    layer.setManager(&d.manager);
    ASSERT_TRUE(layer.addAnnotation(0, AnnotTool::Ellipse, AnnotStyle(), {}, 10, 10, 100, 100));
    ASSERT_TRUE(layer.addAnnotation(0, AnnotTool::Line, AnnotStyle(), {}, 10, 10, 100, 100));
    const QString before = pageState(d.handle(), 0);
    for (int index : {0, 1}) {
        d.manager.failNextAnnotationCreationForTesting();
        EXPECT_FALSE(d.manager.restyleAnnotation(0, index, Qt::blue, true, 5, 255));
        EXPECT_EQ(pageState(d.handle(), 0), before);
    }
}

TEST(Recreation, SetContentsChangesTheDocumentInMemoryOnly)
{
    OpenDoc d(PdfBuilder::pagesOfSize(1, 612, 792));
    const QByteArray file = testfiles::read(d.path);
    ASSERT_TRUE(d.manager.addTextBox(0, "old", QRectF(10, 10, 100, 20)));
    ASSERT_TRUE(d.manager.setContents(0, 0, "new"));
    EXPECT_EQ(d.manager.listPageAnnots(0)[0].contents, "new");
    EXPECT_EQ(testfiles::read(d.path), file);
    EXPECT_FALSE(d.manager.setContents(0, 3, "x"));
    EXPECT_EQ(d.manager.lastError(), "Annotation not found");
    EXPECT_FALSE(d.manager.setContents(2, 0, "x"));
    EXPECT_EQ(d.manager.lastError(), "Cannot load page");
    AnnotationManager none;
    EXPECT_FALSE(none.setContents(0, 0, "x"));
    EXPECT_EQ(none.lastError(), "No document");
}

}  // namespace
