// Edits of annotations: snapshots and re-creation, deletion, moves and restyles in place,
// and the style the properties dialog shows.
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "AnnotKeys.h"
#include "AnnotPageState.h"
#include "AnnotTestDoc.h"
#include "AnnotationLayer.h"
#include "PageRenderTask.h"
#include "PdfBuilder.h"
#include "PdfOracle.h"
#include "PdfRenderer.h"
#include "PdfiumStrings.h"
#include "QtPrinters.h"
#include "ShapeAppearance.h"

#include <QDir>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QXmlStreamReader>

#include <cmath>

using namespace annottest;

namespace {

// A move by (dx, dy) in user space, as the main window makes it.
bool moveBy(AnnotationManager& m, int page, int index, float dx, float dy)
{
    return m.moveAnnotation(page, index, QPointF(dx, dy));
}

// The page as this program renders it with its annotations drawn in, at one pixel per point.
QImage renderWithAnnotations(OpenDoc& d)
{
    PdfRenderer renderer;
    renderer.setDocument(&d.doc);
    RenderRequest request;
    request.scale = 1.0;
    request.annotations = true;
    PageRenderTask task(&renderer, &d.doc, std::make_shared<QAtomicInt>(0), {}, request, nullptr);
    // The task lives on the stack, so nothing else may delete it after run().
    task.setAutoDelete(false);
    // run() is called directly and not through a thread pool, so the signal has been recorded by
    // the time it returns.
    QSignalSpy spy(&task, &PageRenderTask::finished);
    task.run();
    // A null image stands for a task that did not report exactly once; callers check for it before
    // they sample colours.
    return spy.size() == 1 ? spy.at(0).at(1).value<QImage>() : QImage();
}

// The colour at a page point (612 x 792 page, unrotated) of a render of any size.
QColor colourAt(const QImage& image, QPointF pt)
{
    // Pixels per point, taken from the image's own width: a 1224 pixel wide render gives 2, so the
    // point (150, 175) is read at pixel (300, 350). The point's y runs down from the top of the
    // page, unlike PDF user space.
    const double s = image.width() / 612.0;
    return image.pixelColor(int(pt.x() * s), int(pt.y() * s));
}

// Allows 24 steps either way in each channel, for the rounding and smoothing in which renderers
// differ: an expected 128 accepts 104 to 152.
bool near(const QColor& c, int r, int g, int b)
{
    return std::abs(c.red() - r) <= 24 && std::abs(c.green() - g) <= 24 && std::abs(c.blue() - b) <= 24;
}

// Looks on the first page only. A missing annotation gives false just as a missing key does, so an
// EXPECT_FALSE needs an index known to exist.
bool hasKey(FPDF_DOCUMENT doc, int index, const char* key)
{
    // The lock is declared first and so released last, after the annotation and page handles are
    // closed.
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, 0));
    pdfium::ScopedAnnotation a(FPDFPage_GetAnnot(page.get(), index));
    return a && FPDFAnnot_HasKey(a.get(), key);
}

// Stricter than hasKey(): the entry must also be an array, which is how PDF stores a colour such
// as IC.
bool hasArray(FPDF_DOCUMENT doc, int index, const char* key)
{
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, 0));
    pdfium::ScopedAnnotation a(FPDFPage_GetAnnot(page.get(), index));
    return a && FPDFAnnot_GetValueType(a.get(), key) == FPDF_OBJECT_ARRAY;
}

// Moves, restyles and re-creates annotations on one page and reads them back as snapshots. The
// steps build on each other and rely on the creation order: 0 is the arrow, 1 the rectangle, 2 the
// highlight.
TEST(Recreation, SnapshotsKeepWhatTheEditNeeds)
{
    PdfBuilder b;
    b.addPage(612, 792);
    b.addText(0, 72, 698, "First line of words", 10);
    // Baselines at 698 and 668 are 94 and 124 points from the top of the page. The highlight drawn
    // below from 75 to 130 covers both lines and so gets two quadrilaterals.
    b.addText(0, 72, 668, "Second line here", 10);
    LayerDoc d(b.bytes());
    AnnotStyle style;
    style.color = QColor(0, 0, 255);
    style.fillColor = QColor(0, 255, 0);
    ASSERT_TRUE(d.layer.addAnnotation(0, AnnotTool::Arrow, style, {}, 100, 400, 200, 400));       // 0
    ASSERT_TRUE(d.layer.addAnnotation(0, AnnotTool::Rectangle, style, {}, 100, 450, 200, 500));   // 1
    ASSERT_TRUE(d.layer.addAnnotation(0, AnnotTool::Highlight, style, {}, 60, 75, 400, 130));     // 2
    // The rectangle is found by this id from here on, so the checks do not depend on its place in
    // the list.
    const QString rectangleUid = d.manager.listPageAnnots(0)[1].uid;

    // Three ink strokes, one of a single point: a move keeps them all, where it is.
    {
        // The block ends before the manager is used again, which closes these handles and frees
        // the lock.
        PdfiumLocker lock;
        pdfium::ScopedPage page(FPDF_LoadPage(d.handle(), 0));
        pdfium::ScopedAnnotation arrow(FPDFPage_GetAnnot(page.get(), 0));
        const FS_POINTF dot{50, 50};
        FPDFAnnot_AddInkStroke(arrow.get(), &dot, 1);
    }
    // The arrow itself is made of two strokes; the dot added above is the third, at index 2.
    ASSERT_EQ(d.manager.readAnnotInfo(0, 0).inkPaths.size(), 3);
    ASSERT_TRUE(moveBy(d.manager, 0, 0, 10, -5));
    const AnnotSnapshot moved = d.manager.readAnnotInfo(0, 0);
    ASSERT_EQ(moved.inkPaths.size(), 3);
    // The layer took y = 400 from the top, which is 792 - 400 = 392 in user space. Moved by (10,
    // -5), the shaft runs from (110, 387) to (210, 387).
    EXPECT_EQ(moved.inkPaths[0], (QList<QPointF>{{110, 387}, {210, 387}}));
    // The dot was added in user space directly, so it simply goes from (50, 50) to (60, 45).
    EXPECT_EQ(moved.inkPaths[2], (QList<QPointF>{{60, 45}}));
    EXPECT_EQ(d.manager.listPageAnnots(0)[0].type, "Arrow") << "a move keeps the kind";

    // Restyle the rectangle's fill three ways.
    struct FillCase {
        bool fill;
        int alpha;
        bool hasIC;
    };
    // Out-of-range alphas are part of the contract: 300 still gives a fill, while -5 counts as
    // fully transparent and leaves no IC, just like fill = false.
    for (const FillCase& c : {FillCase{false, 255, false}, FillCase{true, 300, true}, FillCase{true, -5, false},
                              FillCase{true, 128, true}}) {
        SCOPED_TRACE(c.alpha);
        const int index = d.manager.findAnnotByUid(0, rectangleUid);
        ASSERT_GE(index, 0);
        ASSERT_TRUE(d.manager.restyleAnnotation(0, index, QColor(200, 0, 0), c.fill, 4, c.alpha));
        const int now = d.manager.findAnnotByUid(0, rectangleUid);
        // The same index shows that the annotation was changed in place and not removed and added
        // again at the end.
        EXPECT_EQ(now, index) << "restyled where it is";
        const AnnotSnapshot s = d.manager.readAnnotInfo(0, now);
        EXPECT_EQ(s.hasFill, c.hasIC);
        EXPECT_EQ(hasArray(d.handle(), now, "IC"), c.hasIC);
        // The stroke stays at alpha 255 even when the fill alpha is 128; the two are separate
        // values.
        EXPECT_EQ(s.color, (AnnotSnapshot::Rgba{200, 0, 0, 255})) << "IC leaves the opacity alone";
        EXPECT_EQ(s.borderWidth, 4.0f);
    }

    // A restyled highlight keeps its quadrilaterals, so other readers still draw it.
    const int highlight = 2;
    ASSERT_EQ(d.manager.readAnnotInfo(0, highlight).subtype, FPDF_ANNOT_HIGHLIGHT);
    const QList<QPolygonF> quads = d.manager.readAnnotInfo(0, highlight).quads;
    // One quadrilateral for each of the two text lines.
    ASSERT_EQ(quads.size(), 2);
    ASSERT_TRUE(d.manager.restyleAnnotation(0, highlight, QColor(0, 200, 0), false, 1, 0));
    const AnnotSnapshot restyled = d.manager.readAnnotInfo(0, highlight);
    EXPECT_EQ(restyled.subtype, FPDF_ANNOT_HIGHLIGHT);
    EXPECT_EQ(restyled.quads, quads);

    // A snapshot with no readable C and no VLC comes back without either.
    AnnotSnapshot bare = d.manager.readAnnotInfo(0, 0);
    bare.hasColor = false;
    // A re-created annotation is appended, so it is the last in the list, while the arrow it was
    // copied from is still at 0.
    ASSERT_TRUE(d.manager.createFromInfo(0, bare));
    const int last = d.manager.listPageAnnots(0).size() - 1;
    EXPECT_FALSE(hasKey(d.handle(), last, "C"));
    EXPECT_FALSE(hasKey(d.handle(), last, AnnotKeys::kColor));
    // The copy carries the same uid, and the search returns the lowest index that matches.
    EXPECT_EQ(d.manager.findAnnotByUid(0, bare.uid), 0) << "the first of two with one uid";
    // There is no index 99: edits must report failure, and the reads below must give a snapshot
    // that is not valid.
    EXPECT_FALSE(d.manager.moveAnnotation(0, 99, QPointF(1, 1)));

    // A default-constructed snapshot is not valid and must not create anything.
    EXPECT_FALSE(d.manager.createFromInfo(0, AnnotSnapshot()));
    EXPECT_FALSE(d.manager.deleteAnnotation(0, 99));
    EXPECT_FALSE(d.manager.readAnnotInfo(0, 99).valid);
    EXPECT_FALSE(d.manager.readAnnotInfo(5, 0).valid);
}

// Reads the style of one annotation of each kind and compares it with a table row at the same
// index, so the rows and the dictionaries below must stay in the same order.
TEST(Recreation, ReadStylePerType)
{
    // The ink annotation has no C entry, so its colour can come only from the VLC entry added to
    // it below.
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
        // The content of the stream does not matter here, only that there is one.
        ASSERT_TRUE(FPDFAnnot_SetAP(a.get(), FPDF_ANNOT_APPEARANCEMODE_NORMAL, pdfium::wide(QStringLiteral("0 g"))));
    }
    struct Row {
        const char* name;
        QColor color;
        float width, fontSize;
        bool fill;
        int fillAlpha;
    };
    // Rows without a border entry report a width of 2. A DA size of 0 reads as 11, and a DA
    // without a colour operator leaves the colour invalid. The note has no C, so its yellow is a
    // default; the rectangle's 5 is the third number of its Border array.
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
        // Width, font size and alpha start at -1, a value no row expects, so readStyle() has to
        // write them in every row.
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
    // The fill outputs are optional: null pointers are accepted for both.
    EXPECT_TRUE(d.manager.readStyle(0, 0, &name, &color, &w, &f, nullptr, nullptr));
    // Only indexes 0 to 4 exist on the page.
    EXPECT_FALSE(d.manager.readStyle(0, 9, &name, &color, &w, &f, nullptr, nullptr));
}

// A line annotation is refused by restyleAnnotation() and must come through a save with its end
// points and its uid intact.
TEST(Recreation, AnAnnotationPdfiumCannotCreateIsRefusedAndKept)
{
    OpenDoc d(rawDocument({RawPage{0,
                                   {"<< /Type /Annot /Subtype /Line /Rect [95 45 205 105] /L [100 100 200 50] "
                                    "/C [0 0 1] /VLUID (3_3) >>"},
                                   {}}}));
    // Taken before the refused edit, so that the comparison below shows any partial change.
    const QString before = pageState(d.handle(), 0);
    // These subtypes cannot be re-created, so code that wants to replace an annotation has to ask
    // here before it deletes the old one.
    EXPECT_FALSE(AnnotationManager::canRecreate(FPDF_ANNOT_LINE));
    EXPECT_FALSE(AnnotationManager::canRecreate(FPDF_ANNOT_POLYGON));
    EXPECT_FALSE(AnnotationManager::canRecreate(FPDF_ANNOT_WIDGET));
    EXPECT_TRUE(AnnotationManager::canRecreate(FPDF_ANNOT_INK));
    EXPECT_TRUE(AnnotationManager::canRecreate(FPDF_ANNOT_SQUARE));

    EXPECT_FALSE(d.manager.restyleAnnotation(0, 0, Qt::red, true, 3, 255));
    EXPECT_EQ(d.manager.lastError(), "This annotation cannot be changed");
    EXPECT_EQ(pageState(d.handle(), 0), before);

    const QString saved = d.dir.filePath("line.pdf");
    // Binding the manager to the same document under a new path makes save() write there.
    d.manager.setDocument(d.handle(), saved);
    ASSERT_TRUE(d.manager.save());
    // The saved bytes are opened as a new document, so the checks see what the file holds and not
    // what was left in memory.
    OpenDoc reopened(testfiles::read(saved));
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(reopened.handle(), 0));
    ASSERT_EQ(FPDFPage_GetAnnotCount(page.get()), 1);
    pdfium::ScopedAnnotation line(FPDFPage_GetAnnot(page.get(), 0));
    FS_POINTF start{}, end{};
    ASSERT_TRUE(FPDFAnnot_GetLine(line.get(), &start, &end));
    // The /L entry as it was written above: from (100, 100) to (200, 50).
    EXPECT_EQ((std::array<float, 4>{start.x, start.y, end.x, end.y}), (std::array<float, 4>{100, 100, 200, 50}));
    EXPECT_EQ(AnnotationManager::annotString(line.get(), AnnotKeys::kUid), "3_3");
}

// Geometry PDFium cannot move (a callout line, a polygon's vertices): a move, a new text
// or a restyle is refused and leaves the page as it was.
TEST(Recreation, AnEditOfGeometryPdfiumCannotMoveLeavesThePageAsItWas)
{
    // Index 0 is a text box with a callout line (/CL), index 1 a polygon with /Vertices. Moving
    // only their rectangles would leave those points behind.
    OpenDoc d(rawDocument({RawPage{0,
                                   {"<< /Type /Annot /Subtype /FreeText /Rect [100 100 300 200] /DA (/Helv 9 Tf 0 g) "
                                    "/Contents (called out) /CL [50 50 100 100 120 150] >>",
                                    "<< /Type /Annot /Subtype /Polygon /Rect [10 10 90 90] /Vertices [10 10 90 10 50 90] "
                                    "/C [1 0 0] >>"},
                                   {}}}));
    const QString before = pageState(d.handle(), 0);
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(d.manager.moveAnnotation(0, index, QPointF(10, 10)));
        EXPECT_EQ(d.manager.lastError(), "This annotation cannot be changed");
        EXPECT_FALSE(d.manager.retextAnnotation(0, index, "new"));
        EXPECT_FALSE(d.manager.restyleAnnotation(0, index, Qt::blue, true, 5, 255));
        // Compared after all three attempts, so none of them may have left a trace.
        EXPECT_EQ(pageState(d.handle(), 0), before);
    }
}

namespace {

// The dictionary of the page's annotation at index in a saved file, as qpdf reads it.
QJsonObject savedAnnotation(const QString& path, int index)
{
    // qpdf lists the file's objects by key: the object 5 0 is under "obj:5 0 R", with its content
    // under "value".
    const QJsonObject objects = pdforacle::qpdfObjects(path);
    // Follows a reference such as "5 0 R" to the object it names and returns any other value
    // unchanged. One step is taken, not a chain of references.
    const auto resolve = [&objects](const QJsonValue& value) {
        if (value.isString() && value.toString().endsWith(QStringLiteral(" R")))
            return objects.value(QStringLiteral("obj:") + value.toString()).toObject().value(QStringLiteral("value"));
        return value;
    };
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject value = it.value().toObject().value(QStringLiteral("value")).toObject();
        // The first page object found is used, which is enough for the one-page files of these
        // tests. Both the /Annots array and its elements may be written inline or as references,
        // so each is resolved. An index past the end gives an empty object.
        if (value.value(QStringLiteral("/Type")).toString() == QStringLiteral("/Page"))
            return resolve(resolve(value.value(QStringLiteral("/Annots"))).toArray().at(index)).toObject();
    }
    return {};
}

// A missing entry is not an array and gives an empty list, so comparing it with expected numbers
// fails instead of reading zeros.
QList<double> numbers(const QJsonValue& array)
{
    QList<double> out;
    for (const QJsonValue& v : array.toArray())
        out << v.toDouble();
    return out;
}

}  // namespace

// Annotations another program made are moved, restyled and given a new text where they
// are: every entry the edit does not change comes back in the saved file as it was (author,
// unique id, flags, border style, private keys of others, a highlight's quadrilaterals,
// which move with it), read back with qpdf.
TEST(Recreation, AnEditKeepsEveryEntryItDoesNotChange)
{
    // Entries the edits have no reason to touch. They are put into all four annotations and
    // checked in one loop after the save.
    const QByteArray common = "/T (Ann Author) /NM (their-id-7) /M (D:20240101000000Z) /Subj (Review) ";
    OpenDoc d(rawDocument(
        {RawPage{0,
                 {"<< /Type /Annot /Subtype /Square /Rect [100 100 200 150] /C [1 0 0] /BS << /W 4 /S /D /D [3 2] >> "
                  "/F 2 " + common + ">>",
                  "<< /Type /Annot /Subtype /Highlight /Rect [100 600 300 620] /C [1 1 0] /F 4 "
                  "/QuadPoints [100 620 300 620 100 600 300 600] " + common + ">>",
                  "<< /Type /Annot /Subtype /FreeText /Rect [300 300 400 330] /DA (/Helv 12 Tf 0 0 1 rg) "
                  "/Contents (old words) /F 4 " + common + ">>",
                  "<< /Type /Annot /Subtype /Circle /Rect [300 100 400 200] /C [0 0 1] /IC [0 1 0] "
                  "/BS << /W 3 /S /S >> " + common + ">>"},
                 {}}}));
    ASSERT_TRUE(d.manager.moveAnnotation(0, 0, QPointF(10, 20)));      // the hidden square
    ASSERT_TRUE(d.manager.moveAnnotation(0, 1, QPointF(-50, -100)));   // the highlight
    ASSERT_TRUE(d.manager.retextAnnotation(0, 2, QStringLiteral("new words")));
    // The last argument names what is applied. With StrokeColour alone, the fill, width and alpha
    // passed here are ignored, so the square's width of 4 must survive the 0.
    ASSERT_TRUE(d.manager.restyleAnnotation(0, 0, QColor(0, 128, 0), false, 0, 0, AnnotationManager::StrokeColour));
    // The circle: a new width (its border style takes it) and no fill.
    ASSERT_TRUE(d.manager.restyleAnnotation(0, 3, QColor(0, 0, 255), false, 6, 0,
                                            AnnotationManager::BorderWidth | AnnotationManager::Fill));
    // Edits in place keep the count and the order, which the indexes below rely on.
    ASSERT_EQ(d.manager.listPageAnnots(0).size(), 4);

    const QString saved = d.dir.filePath(QStringLiteral("saved.pdf"));
    d.manager.setDocument(d.handle(), saved);
    ASSERT_TRUE(d.manager.save());
    ASSERT_TRUE(pdforacle::qpdfCheck(saved));

    // Each annotation has been edited at least once by now, so these checks cover a move, a new
    // text and both restyles.
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        const QJsonObject a = savedAnnotation(saved, index);
        ASSERT_FALSE(a.isEmpty());
        // qpdf marks text strings in its JSON with the prefix "u:".
        EXPECT_EQ(a.value("/T").toString(), "u:Ann Author");
        EXPECT_EQ(a.value("/NM").toString(), "u:their-id-7");
        EXPECT_EQ(a.value("/M").toString(), "u:D:20240101000000Z");
        EXPECT_EQ(a.value("/Subj").toString(), "u:Review");
        // The width belongs in the border style these annotations already have; a second copy in a
        // private entry could disagree with it. The circle's new width is the case that matters.
        EXPECT_FALSE(a.contains("/VLBW"));
    }
    const QJsonObject square = savedAnnotation(saved, 0);
    EXPECT_EQ(square.value("/Subtype").toString(), "/Square");
    // The rectangle [100 100 200 150] moved by (10, 20).
    EXPECT_EQ(numbers(square.value("/Rect")), (QList<double>{110, 120, 210, 170}));
    EXPECT_EQ(square.value("/F").toInt(), 2) << "still hidden";
    const QJsonObject style = square.value("/BS").toObject();
    EXPECT_EQ(style.value("/W").toDouble(), 4) << "the width kept";
    EXPECT_EQ(style.value("/S").toString(), "/D");
    // The dash pattern goes with the width and style: replacing /BS as a whole would lose it.
    EXPECT_EQ(numbers(style.value("/D")), (QList<double>{3, 2}));
    const QList<double> colour = numbers(square.value("/C"));
    ASSERT_EQ(colour.size(), 3);
    EXPECT_EQ(colour[0], 0);
    // The channel 128 is stored as a fraction of 1, about 0.502, hence the tolerance.
    EXPECT_NEAR(colour[1], 128 / 255.0, 0.01);
    EXPECT_EQ(colour[2], 0);

    const QJsonObject highlight = savedAnnotation(saved, 1);
    EXPECT_EQ(numbers(highlight.value("/Rect")), (QList<double>{50, 500, 250, 520}));
    // The quadrilateral moves by the same (-50, -100) as the rectangle: its first corner goes from
    // (100, 620) to (50, 520). Readers draw a highlight from these points, so moving the rectangle
    // alone would show no move.
    EXPECT_EQ(numbers(highlight.value("/QuadPoints")), (QList<double>{50, 520, 250, 520, 50, 500, 250, 500}));
    EXPECT_EQ(highlight.value("/F").toInt(), 4);

    const QJsonObject text = savedAnnotation(saved, 2);
    EXPECT_EQ(text.value("/Contents").toString(), "u:new words");
    // A new text leaves the font, size and colour string alone.
    EXPECT_EQ(text.value("/DA").toString(), "u:/Helv 12 Tf 0 0 1 rg");
    EXPECT_EQ(text.value("/F").toInt(), 4);

    const QJsonObject circle = savedAnnotation(saved, 3);
    // Fill was among the chosen parts with fill = false, which removes the entry and does not just
    // leave it as it was.
    EXPECT_FALSE(circle.contains("/IC")) << "no fill";
    EXPECT_EQ(circle.value("/BS").toObject().value("/W").toDouble(), 6);
    EXPECT_EQ(circle.value("/BS").toObject().value("/S").toString(), "/S");
    EXPECT_EQ(numbers(circle.value("/C")), (QList<double>{0, 0, 1})) << "the colour not chosen stays";
}

TEST(Recreation, SetContentsChangesTheDocumentInMemoryOnly)
{
    OpenDoc d(PdfBuilder::pagesOfSize(1, 612, 792));
    // The bytes on disk before any edit, to compare with after it.
    const QByteArray file = testfiles::read(d.path);
    ASSERT_TRUE(d.manager.addTextBox(0, "old", QRectF(10, 10, 100, 20)));
    ASSERT_TRUE(d.manager.setContents(0, 0, "new"));
    EXPECT_EQ(d.manager.listPageAnnots(0)[0].contents, "new");
    // setContents() does not write the file.
    EXPECT_EQ(testfiles::read(d.path), file);
    // The three failures differ in what is missing, and lastError() names it: the annotation on an
    // existing page, the page, or the document of a manager that was never bound.
    EXPECT_FALSE(d.manager.setContents(0, 3, "x"));
    EXPECT_EQ(d.manager.lastError(), "Annotation not found");
    EXPECT_FALSE(d.manager.setContents(2, 0, "x"));
    EXPECT_EQ(d.manager.lastError(), "Cannot load page");
    AnnotationManager none;
    EXPECT_FALSE(none.setContents(0, 0, "x"));
    EXPECT_EQ(none.lastError(), "No document");
}

// A 50 % fill over black: the black shows through, here and in another reader, and the
// alpha survives a move, a restyle and Save.
TEST(FillOpacity, AHalfFillOverBlackIsABlendHereAndInPoppler)
{
    // Black under the left half of the rectangle drawn below (page points 100..300 x 100..250).
    PdfBuilder b;
    b.addPage(612, 792);
    // The builder measures y from the bottom: 542 to 692 is 100 to 250 from the top, the same band
    // the shapes below take. Their left half lies on black, their right half on white paper.
    b.addRect(0, QRectF(100, 542, 100, 150), Qt::black);
    LayerDoc d(b.bytes());
    AnnotStyle style;
    style.color = QColor(255, 0, 0);
    style.fillColor = QColor(255, 0, 0, 128);
    style.lineWidth = 4;
    for (AnnotTool tool : {AnnotTool::Rectangle, AnnotTool::Ellipse}) {
        SCOPED_TRACE(int(tool));
        ASSERT_TRUE(d.layer.addAnnotation(0, tool, style, {}, 100, 100, 300, 250));
        const int index = d.manager.listPageAnnots(0).size() - 1;
        const QString uid = d.manager.listPageAnnots(0)[index].uid;
        // Both points are left of x = 200 and so have black under the fill; (250, 175) is the
        // matching point over white.
        const QPointF overBlack = tool == AnnotTool::Rectangle ? QPointF(150, 175) : QPointF(160, 175);

        // Checks the render, the style read back and the overlay data against one stroke and fill
        // colour. An ASSERT that fails in here leaves only the lambda; the test goes on with its
        // next step.
        const auto expectBlend = [&](const char* when, int r, int g, int b2) {
            SCOPED_TRACE(when);
            const QImage page = renderWithAnnotations(d);
            ASSERT_FALSE(page.isNull());
            const QColor black = colourAt(page, overBlack), white = colourAt(page, QPointF(250, 175));
            // At half strength the fill keeps half its value over black and is averaged with 255
            // over white. Red gives about (127, 0, 0) on the left and (255, 127, 127) on the
            // right.
            EXPECT_TRUE(near(black, r / 2, g / 2, b2 / 2)) << qPrintable(black.name());
            EXPECT_TRUE(near(white, (255 + r) / 2, (255 + g) / 2, (255 + b2) / 2)) << qPrintable(white.name());
            // The point lies within the 4 point border and over black, so a border that had taken
            // on the fill's alpha would read at half strength.
            if (tool == AnnotTool::Rectangle)
                EXPECT_TRUE(near(colourAt(page, QPointF(101.5, 175)), r, g, b2)) << "the border stays opaque";
            QString type;
            QColor colour;
            float width = 0, size = 0;
            bool fill = false;
            int alpha = 0;
            // Looked up again each time, so the check holds wherever the edit left the annotation.
            const int now = d.manager.findAnnotByUid(0, uid);
            ASSERT_TRUE(d.manager.readStyle(0, now, &type, &colour, &width, &size, &fill, &alpha));
            EXPECT_TRUE(fill);
            EXPECT_EQ(alpha, 128);
            EXPECT_EQ(colour, QColor(r, g, b2));
            bool capable = false;
            const QList<AnnotVisual> visuals = d.manager.loadPageVisuals(0, &capable);
            // The shape of the previous tool has been deleted by then, so only the current one may
            // be listed.
            ASSERT_EQ(visuals.size(), 1);
            EXPECT_EQ(visuals[0].fillColor, QColor(r, g, b2, 128)) << "the overlay draws it translucent too";
        };
        expectBlend("created", 255, 0, 0);
        // A move by nothing still goes through the edit, while the sample points stay right.
        ASSERT_TRUE(moveBy(d.manager, 0, index, 0, 0));
        expectBlend("moved", 255, 0, 0);
        ASSERT_TRUE(d.manager.restyleAnnotation(0, d.manager.findAnnotByUid(0, uid), QColor(0, 0, 255), true, 4, 128));
        expectBlend("restyled", 0, 0, 255);

        ASSERT_TRUE(d.manager.save()) << d.manager.lastError().toStdString();
        QString report;
        EXPECT_TRUE(pdforacle::qpdfCheck(d.path, &report)) << report.toStdString();
        // The file is drawn by poppler, so a mistake shared by this program's writing and drawing
        // code would still show.
        const QImage poppler = pdforacle::renderPage(d.path, 0);
        ASSERT_FALSE(poppler.isNull());
        // The restyled shape is blue: half of it over black is (0, 0, 128), and over white (128,
        // 128, 255).
        EXPECT_TRUE(near(colourAt(poppler, overBlack), 0, 0, 128)) << qPrintable(colourAt(poppler, overBlack).name());
        EXPECT_TRUE(near(colourAt(poppler, QPointF(250, 175)), 128, 128, 255));
        // PDF applies /CA to all the annotation draws: the saved one keeps the border's
        // full strength there, and the fill's alpha only in its appearance.
        const QJsonObject objects = pdforacle::qpdfObjects(d.path);
        // Takes a reference or an inline dictionary. In qpdf's JSON a stream object has its
        // dictionary under "stream" and "dict", any other object under "value"; the appearance is
        // a stream, its resources need not be.
        const auto resolve = [&objects](const QJsonValue& v) {
            const QJsonObject o = objects.value("obj:" + v.toString()).toObject();
            return v.isString() ? (o.contains("stream") ? o["stream"].toObject()["dict"].toObject()
                                                         : o["value"].toObject())
                                : v.toObject();
        };
        int shapes = 0;
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            // Cuts "obj:" off the key, because resolve() puts it in front again.
            const QJsonObject annot = resolve(it.key().mid(4));
            if (annot["/Subtype"].toString() != (tool == AnnotTool::Rectangle ? "/Square" : "/Circle"))
                continue;
            ++shapes;
            // A missing /CA means 1, so the default passed here accepts a file that leaves the
            // entry out.
            EXPECT_EQ(annot.value("/CA").toDouble(1), 1.0);
            const QJsonObject normal = resolve(annot["/AP"].toObject()["/N"]);
            // Every level from the appearance down to the graphics state may be a reference, so
            // each is resolved in turn.
            const QJsonObject state = resolve(resolve(resolve(normal["/Resources"])["/ExtGState"])["/GS"]);
            EXPECT_NEAR(state["/ca"].toDouble(), 128 / 255.0, 0.01) << "the fill's own alpha";
        }
        // Without this count, a file in which no shape was found would pass the loop unchecked.
        EXPECT_EQ(shapes, 1);
        // The next tool draws at the same place and needs the page without this shape.
        ASSERT_TRUE(d.manager.deleteAnnotation(0, d.manager.findAnnotByUid(0, uid)));
    }
}

// Moved and restyled markup keeps the kind the user made, whatever PDFium's subtype for it.
TEST(Recreation, MovesAndRestylesKeepTheKind)
{
    PdfBuilder b;
    b.addPage(612, 792);
    LayerDoc d(b.bytes());
    for (AnnotTool tool : {AnnotTool::Line, AnnotTool::Arrow, AnnotTool::Cloud, AnnotTool::Freehand,
                           AnnotTool::Rectangle, AnnotTool::Ellipse}) {
        // The name listed for an annotation must equal that of the tool it was drawn with, also
        // where several tools share a PDFium subtype, as ink does for arrows and freehand lines.
        const QString name = AnnotKeys::toolName(tool);
        SCOPED_TRACE(name.toStdString());
        // The same call serves all six tools: it passes both a list of points and a pair of
        // corners.
        ASSERT_TRUE(d.layer.addAnnotation(0, tool, AnnotStyle(), {{100, 100}, {150, 160}}, 100, 100, 200, 180));
        const QString uid = d.manager.listPageAnnots(0).last().uid;
        ASSERT_TRUE(moveBy(d.manager, 0, d.manager.findAnnotByUid(0, uid), 10, 10));
        // last() is still the annotation under test, because edits keep its place and it was the
        // last one added.
        EXPECT_EQ(d.manager.listPageAnnots(0).last().type, name) << "after a move";
        ASSERT_TRUE(d.manager.restyleAnnotation(0, d.manager.findAnnotByUid(0, uid), Qt::blue, false, 3, 255));
        EXPECT_EQ(d.manager.listPageAnnots(0).last().type, name) << "after a restyle";
    }
}

// The signature draft box shows where PDFium draws the annotations (a page with a form
// field), where it was placed and, after a move, only where it went.
TEST(SignatureDraft, PdfiumDrawsTheBoxWhereItIsAndNowhereElse)
{
    // The form field is annotation 0, so the draft box added next gets index 1.
    OpenDoc d(rawDocument({RawPage{0, {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /Rect [400 20 500 40] >>"}, {}}}));
    // The rectangle is in user space: its top edge at 492 + 100 = 592 is 200 points below the top
    // of the page, which is why the box is expected at (100, 200).
    ASSERT_TRUE(d.manager.addTextBox(0, QStringLiteral("[ Signature ]\nMove to position,\nthen Finalize"),
                                     QRectF(100, 492, 200, 100)));
    const auto boxAt = [](const QImage& page, QPointF topLeft) {
        // The pale fill inside, the blue frame on the left edge (page points, y down).
        const QColor fill = colourAt(page, topLeft + QPointF(150, 90));
        // Half a point inside the left edge and half-way down the 100 point high box.
        const QColor frame = colourAt(page, topLeft + QPointF(0.5, 50));
        return near(fill, 220, 235, 255) && fill != QColor(Qt::white) && frame.blue() > 180 && frame.red() < 120;
    };
    QImage page = renderWithAnnotations(d);
    EXPECT_TRUE(boxAt(page, QPointF(100, 200)));
    // Kept among the test artifacts to be looked at; no check depends on it.
    page.save(QDir(testfiles::artifactsDir()).filePath(QStringLiteral("signature_draft_placed.png")));

    int index = -1;
    d.manager.findSignatureDraft(0, &index);
    ASSERT_GE(index, 0);
    // In user space y grows upwards, so -150 moves the box down the page: (100, 200) from the top
    // becomes (250, 350).
    ASSERT_TRUE(moveBy(d.manager, 0, index, 150, -150));
    page = renderWithAnnotations(d);
    EXPECT_TRUE(boxAt(page, QPointF(250, 350)));
    // The old fill point is (250, 290), above the moved box that starts at 350, so a copy left at
    // the old place would be noticed.
    EXPECT_FALSE(boxAt(page, QPointF(100, 200)));
    d.manager.findSignatureDraft(0, &index);
    EXPECT_EQ(index, 1) << "still the draft after the move, where it was in the list";
}

}  // namespace

// A new width for an annotation whose border style (/BS) holds the old one is drawn at the
// new width, in the window and by another reader of the saved file, also after a later
// restyle of its colour alone; a dashed border stays dashed.
TEST(Recreation, ANewBorderWidthIsDrawnWhereABorderStyleHeldTheOldOne)
{
    // The square, circle and ink annotation start with a width of 1 and the last square with a
    // dashed 3. All hold it in /BS, so an edit that wrote the width elsewhere would leave readers
    // drawing the old one.
    OpenDoc d(rawDocument(
        {RawPage{0,
                 {"<< /Type /Annot /Subtype /Square /Rect [100 100 300 300] /C [1 0 0] /BS << /W 1 /S /S >> >>",
                  "<< /Type /Annot /Subtype /Circle /Rect [350 100 550 300] /C [0 0 1] /IC [0 1 0] "
                  "/BS << /W 1 >> >>",
                  "<< /Type /Annot /Subtype /Ink /Rect [100 400 300 600] /C [0 1 0] "
                  "/InkList [[110 410 290 590 290 410]] /BS << /W 1 >> >>",
                  "<< /Type /Annot /Subtype /Square /Rect [350 400 550 600] /C [0 0 0] "
                  "/BS << /W 3 /S /D /D [6 2] >> >>"},
                 {}}}));
    // The window has drawn the page before the user changes anything; the properties
    // dialog shows the colour and width the border has.
    ASSERT_FALSE(renderWithAnnotations(d).isNull());
    QString type;
    QColor colour;
    float width = 0, size = 0;
    ASSERT_TRUE(d.manager.readStyle(0, 1, &type, &colour, &width, &size, nullptr, nullptr));
    EXPECT_EQ(colour, QColor(0, 0, 255));
    // The 3 comes from /W of the border style; these annotations have no /Border array.
    ASSERT_TRUE(d.manager.readStyle(0, 3, &type, &colour, &width, &size, nullptr, nullptr));
    EXPECT_EQ(width, 3.0f);
    const auto widthOnly = AnnotationManager::BorderWidth;
    // Black is passed but not chosen, so it must not reach the annotation; the red expected below
    // depends on that.
    ASSERT_TRUE(d.manager.restyleAnnotation(0, 0, Qt::black, false, 12, 0, widthOnly));
    // A second edit with a width of 0 that is not chosen: redrawing the square for its colour has
    // to take the 12 from the annotation, not from the argument.
    ASSERT_TRUE(d.manager.restyleAnnotation(0, 0, QColor(255, 0, 0), false, 0, 0, AnnotationManager::StrokeColour));
    ASSERT_TRUE(d.manager.restyleAnnotation(0, 1, Qt::black, false, 12, 0, widthOnly));
    ASSERT_TRUE(d.manager.restyleAnnotation(0, 2, Qt::black, false, 12, 0, widthOnly));
    ASSERT_TRUE(d.manager.restyleAnnotation(0, 3, Qt::black, false, 6, 0, widthOnly));
    {
        // Handles of this block are closed before the page is rendered and saved below.
        PdfiumLocker lock;
        pdfium::ScopedPage page(FPDF_LoadPage(d.handle(), 0));
        pdfium::ScopedAnnotation dashed(FPDFPage_GetAnnot(page.get(), 3));
        // The dash array in the form a content stream uses, with phase 0, after the width went
        // from 3 to 6.
        EXPECT_EQ(ShapeAppearance::readDash(dashed.get()), QStringLiteral("[6 2] 0 d"));
    }

    // Points 9 pt inside each border's outer edge (x, y from the page's top): inside a
    // 12 pt border, outside a 1 pt one.
    struct Probe {
        const char* what;
        QPointF at;
        int r, g, b;
    };
    // The two border points are at 100 + 9 and 350 + 9, half-way up the shapes. The ink point is 3
    // points left of the stroke's upright part at x = 290: a 12 point line reaches 6 points to
    // each side, a 1 point line only half a point. The last point makes sure that a wide border
    // has not become a fill.
    const Probe probes[] = {
        {"square's border", {109, 592}, 255, 0, 0},  {"circle's border", {359, 592}, 0, 0, 255},
        {"circle's fill", {450, 592}, 0, 255, 0},    {"ink stroke", {287, 292}, 0, 255, 0},
        {"inside the square", {200, 592}, 255, 255, 255},
    };
    const QString saved = d.dir.filePath(QStringLiteral("saved.pdf"));
    // Drawn from the document in memory before it is saved; the second image comes from the saved
    // file.
    const QImage shown = renderWithAnnotations(d);
    d.manager.setDocument(d.handle(), saved);
    ASSERT_TRUE(d.manager.save());
    ASSERT_TRUE(pdforacle::qpdfCheck(saved));
    const QImage other = pdforacle::renderPage(saved, 0, 72);
    ASSERT_FALSE(shown.isNull());
    ASSERT_FALSE(other.isNull());
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.what);
        EXPECT_TRUE(near(colourAt(shown, p.at), p.r, p.g, p.b)) << "in the window: " << qPrintable(colourAt(shown, p.at).name());
        EXPECT_TRUE(near(colourAt(other, p.at), p.r, p.g, p.b)) << "poppler: " << qPrintable(colourAt(other, p.at).name());
    }
    // Black was passed with each of the width edits, so a leak of it into /C would show here.
    EXPECT_EQ(numbers(savedAnnotation(saved, 1).value("/C")), (QList<double>{0, 0, 1})) << "a new width, not colour";
    EXPECT_EQ(numbers(savedAnnotation(saved, 2).value("/C")), (QList<double>{0, 1, 0}));
    EXPECT_EQ(savedAnnotation(saved, 0).value("/BS").toObject().value("/W").toDouble(), 12);
    EXPECT_EQ(savedAnnotation(saved, 3).value("/BS").toObject().value("/W").toDouble(), 6);
    EXPECT_EQ(savedAnnotation(saved, 3).value("/BS").toObject().value("/S").toString(), "/D");
}

// Two squares share one border style object: a new width for one of them is its own, in
// the saved file (read back with qpdf) and as poppler draws it; the other keeps its width
// and its style.
TEST(Recreation, ANewBorderWidthLeavesABorderStyleSharedWithOthersAlone)
{
    RawPdf raw;
    const int catalog = raw.addCatalogWithPages({QSizeF(612, 792)});
    // One border style object, written into both squares as a reference such as "7 0 R".
    const QByteArray shared = QByteArray::number(raw.add("<< /Type /Border /W 1 /S /S >>")) + " 0 R";
    const int red =
        raw.add("<< /Type /Annot /Subtype /Square /Rect [100 100 300 300] /C [1 0 0] /BS " + shared + " >>");
    const int blue =
        raw.add("<< /Type /Annot /Subtype /Square /Rect [350 100 550 300] /C [0 0 1] /BS " + shared + " >>");
    const int pageObject = raw.pageObjects()[0];
    // Replaces the page made above by one that lists the two squares, in the order red, blue. The
    // contents object is the one numbered just before the page.
    raw.set(pageObject, "<< /Type /Page /Parent " + QByteArray::number(raw.pagesObject()) +
                            " 0 R /MediaBox [0 0 612 792] /Contents " + QByteArray::number(pageObject - 1) +
                            " 0 R /Annots [" + QByteArray::number(red) + " 0 R " + QByteArray::number(blue) +
                            " 0 R] >>");
    OpenDoc d(raw.build(catalog));
    // Changing the shared object itself would widen the blue border too; the red square needs a
    // style of its own.
    ASSERT_TRUE(d.manager.restyleAnnotation(0, 0, Qt::black, false, 12, 0, AnnotationManager::BorderWidth));
    const QString saved = d.dir.filePath(QStringLiteral("saved.pdf"));
    d.manager.setDocument(d.handle(), saved);
    ASSERT_TRUE(d.manager.save());
    ASSERT_TRUE(pdforacle::qpdfCheck(saved));

    const QJsonObject objects = pdforacle::qpdfObjects(saved);
    // The saved file may hold /BS inline or as a reference, and after the edit the two squares
    // need not agree, so both forms are read.
    const auto style = [&objects](const QJsonObject& annot) {
        const QJsonValue bs = annot.value("/BS");
        if (bs.isString())
            return objects.value(QStringLiteral("obj:") + bs.toString()).toObject().value("value").toObject();
        return bs.toObject();
    };
    EXPECT_EQ(style(savedAnnotation(saved, 0)).value("/W").toDouble(), 12);
    const QJsonObject other = style(savedAnnotation(saved, 1));
    // The old width is still there for the square that was not edited.
    EXPECT_EQ(other.value("/W").toDouble(), 1) << "the other square's border is not restyled";
    EXPECT_EQ(other.value("/S").toString(), "/S");

    // 9 pt inside each square's left edge: inside a 12 pt border, outside a 1 pt one.
    const QImage drawn = pdforacle::renderPage(saved, 0, 72);
    ASSERT_FALSE(drawn.isNull());
    EXPECT_TRUE(near(colourAt(drawn, {109, 592}), 255, 0, 0)) << qPrintable(colourAt(drawn, {109, 592}).name());
    // White paper: the blue square has no fill, and its 1 point border at x = 350 ends well before
    // 359.
    EXPECT_TRUE(near(colourAt(drawn, {359, 592}), 255, 255, 255)) << qPrintable(colourAt(drawn, {359, 592}).name());
}

namespace {

// Boxes in points from the page's top left, as poppler and mutool report them.
struct ReaderBox {
    // Stays empty for elements that give their box in a bbox attribute.
    QString text;
    QRectF box;
};

// Runs a program that prints XML and collects the boxes of the elements with the given name, in
// document order.
QList<ReaderBox> readerBoxes(const QString& program, const QStringList& arguments, const QString& element)
{
    QProcess run;
    run.start(program, arguments);
    // A program that cannot be started, takes over 30 seconds or exits with an error is recorded
    // as a test failure. The empty list lets the caller go on, so its later checks fail as well.
    if (!run.waitForFinished(30000) || run.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed";
        return {};
    }
    QList<ReaderBox> boxes;
    QXmlStreamReader xml(run.readAllStandardOutput());
    // Malformed XML also ends the loop, with the boxes read up to that point.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != element)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        ReaderBox found;
        // Two notations: mutool writes bbox="x0 y0 x1 y1" on a line, pdftotext four separate
        // attributes on a word.
        if (a.hasAttribute("bbox")) {
            const QStringList n = a.value("bbox").toString().split(' ');
            found.box = QRectF(QPointF(n.value(0).toDouble(), n.value(1).toDouble()),
                               QPointF(n.value(2).toDouble(), n.value(3).toDouble()));
        } else {
            found.box = QRectF(QPointF(a.value("xMin").toDouble(), a.value("yMin").toDouble()),
                               QPointF(a.value("xMax").toDouble(), a.value("yMax").toDouble()));
            // Reads on to the end tag, so the attributes are taken first.
            found.text = xml.readElementText();
        }
        boxes << found;
    }
    return boxes;
}

}  // namespace

// Another program's text box given a new text, then saved: poppler and mutool, which draw
// it from its default appearance, show every word inside the box, in its own font and
// size. A box the text fits keeps its width; a narrower one widens to the text; one at the
// page's edge keeps to the page and grows downwards for the lines the words take.
TEST(Recreation, ANewTextShowsWholeInTheTextBoxsOwnFontAndSize)
{
    struct Case {
        const char* name;
        QByteArray rect;       // user space
        QString text;
        bool sameWidth;
        int lines;   // 0: more than one
    };
    // The boxes are 200, 60 and 80 points wide. The last one starts at 480 on a page 612 wide, so
    // it can grow to 132 at most and has to break its sentence into lines.
    const Case cases[] = {
        {"room enough", "100 600 300 620", QStringLiteral("brand new text"), true, 1},
        {"narrower than the text", "100 600 160 620", QStringLiteral("brand new text"), false, 1},
        {"at the page's edge", "480 600 560 620",
         QStringLiteral("a sentence long enough to need more than one line at the edge"), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own document in its own temporary folder, so the equal file names do
        // not clash.
        OpenDoc d(rawDocument({RawPage{0,
                                       {"<< /Type /Annot /Subtype /FreeText /Rect [" + c.rect +
                                        "] /DA (/Helv 12 Tf 0 0 1 rg) /Contents (old words) >>"},
                                       {}}}));
        ASSERT_TRUE(d.manager.retextAnnotation(0, 0, c.text));
        const QString saved = d.dir.filePath(QStringLiteral("saved.pdf"));
        d.manager.setDocument(d.handle(), saved);
        ASSERT_TRUE(d.manager.save());
        ASSERT_TRUE(pdforacle::qpdfCheck(saved));

        const QList<double> r = numbers(savedAnnotation(saved, 0).value("/Rect"));
        ASSERT_EQ(r.size(), 4);
        // Turned into a box with y from the top, as the readers report it: [100 600 300 620]
        // becomes 172 to 192.
        const QRectF box(QPointF(r[0], 792 - r[3]), QPointF(r[2], 792 - r[1]));
        const QStringList given = QString::fromLatin1(c.rect).split(' ');
        const double oldWidth = given[2].toDouble() - given[0].toDouble();
        // Top left is the fixed corner. The box may grow to the right and downwards, so only the
        // right and bottom edges can differ from the old rectangle.
        EXPECT_EQ(r[0], given[0].toDouble()) << "the left edge stays";
        EXPECT_EQ(r[3], 620) << "the top edge stays";
        if (c.sameWidth) {
            EXPECT_NEAR(box.width(), oldWidth, 0.01);
        } else {
            // Both remaining cases have to widen, the one at the page's edge as well, before lines
            // are broken.
            EXPECT_GT(box.width(), oldWidth);
        }
        EXPECT_LE(r[2], 612) << "within the page";

        // Glyph boxes reach a little past the lines: a point of slack.
        const QRectF inside = box.adjusted(-1, -1, 1, 1);
        const QList<ReaderBox> words = readerBoxes(
            QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), saved, QStringLiteral("-")}, QStringLiteral("word"));
        QStringList said;
        QSet<double> lineTops;
        for (const ReaderBox& w : words) {
            said << w.text;
            // Words of one line share their top, and rounding absorbs small differences, so the
            // number of distinct tops is the number of lines.
            lineTops.insert(std::round(w.box.top()));
            EXPECT_TRUE(inside.contains(w.box)) << "poppler: " << w.text.toStdString() << " outside the box";
        }
        // Joined in the order poppler reports them, the words must give the whole text: none
        // missing, cut or doubled.
        EXPECT_EQ(said.join(' '), c.text);
        if (c.lines > 0) {
            EXPECT_EQ(lineTops.size(), c.lines);
        } else {
            EXPECT_GT(lineTops.size(), 1);
        }
        const QList<ReaderBox> lines =
            readerBoxes(QStringLiteral("mutool"),
                        {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("stext"),
                         QStringLiteral("-o"), QStringLiteral("-"), saved},
                        QStringLiteral("line"));
        // The two readers must break the text into the same number of lines.
        EXPECT_EQ(lines.size(), lineTops.size());
        // A line's box takes in more than the glyphs themselves, so the slack is 2 points here.
        for (const ReaderBox& line : lines)
            EXPECT_TRUE(box.adjusted(-2, -2, 2, 2).contains(line.box))
                << "mutool: a line at " << line.box.top() << ".." << line.box.bottom() << " outside the box";
    }
}
