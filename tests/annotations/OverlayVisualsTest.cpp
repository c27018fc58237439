// The overlay records of a page: which annotations the views draw, with what geometry
// and colours, and whether the page may be rendered without its annotations.
#include <gtest/gtest.h>

#include "AnnotTestDoc.h"
#include "AnnotationManager.h"
#include "LogCapture.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "PdfiumStrings.h"
#include "QtPrinters.h"
#include "RenderTaskSupport.h"

using namespace annottest;

namespace {

// The numbers are chosen so that a mix-up shows: /C is blue, /IC yellow, and the third /Border
// number gives a width of 3. The rectangle is 100 wide and 50 high, so a quarter turn visibly
// swaps its sides. The /VLUID text comes back as the record's uid.
const QByteArray kSquare = "<< /Type /Annot /Subtype /Square /Rect [100 100 200 150] /C [0 0 1] "
                           "/IC [1 1 0] /Border [0 0 3] /VLUID (7_100) >>";

// One page per row of the capability table, all with one rotation.
QList<RawPage> capabilityPages(int rotate)
{
    // The position in this list is the page index. The capability table is matched to it row by
    // row, and the tests below also pick out pages 1, 6, 7 and 8 by number, so inserting a page in
    // the middle shifts all of them.
    const QList<QList<QByteArray>> annots = {
        {},
        {"<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] >>", kSquare},
        {"<< /Type /Annot /Subtype /Popup /Rect [10 10 50 50] >>"},
        {"<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] /F 2 >>"},
        {"<< /Type /Annot /Subtype /Underline /Rect [10 10 50 50] /QuadPoints [10 50 50 50 10 10 50 10] >>"},
        {"<< /Type /Annot /Subtype /Text /Rect [100 592 140 632] /F 2 /VLID (3) /Contents (data) >>"},
        {"<< /Type /Annot /Subtype /Text /Rect [100 100 120 120] /Contents (hello) /VLUID (1_1) >>",
         "<< /Type /Annot /Subtype /FreeText /Rect [100 200 300 230] /Contents (a box) "
         "/DA (/Helv 9 Tf 0 0 1 rg) /VLUID (2_1) >>"},
        {"<< /Type /Annot /Subtype /Polygon /Rect [100 100 200 200] /Vertices [100 100 200 100 150 200] "
         "/VLUID (3_1) >>",
         "<< /Type /Annot /Subtype /Line /Rect [95 45 205 105] /L [100 100 200 50] /VLUID (4_1) >>"},
        // Another program's square and note, given appearances of their own in the test,
        // another program's square without one, and ours with one.
        {kSquare, "<< /Type /Annot /Subtype /Square /Rect [300 300 400 400] /C [1 0 0] >>",
         "<< /Type /Annot /Subtype /Text /Rect [100 100 120 120] /Contents (hello) >>",
         "<< /Type /Annot /Subtype /Square /Rect [300 300 400 400] /C [1 0 0] >>",
         "<< /Type /Annot /Subtype /Square /Rect [300 300 400 400] /C [1 0 0] /VLUID (5_1) >>"},
    };
    QList<RawPage> pages;
    for (const QList<QByteArray>& a : annots)
        pages.append(RawPage{rotate, a, {}});
    return pages;
}

// Gives the listed annotations of the page an appearance of their own (a dashed border),
// as another program writes it.
void giveAppearances(FPDF_DOCUMENT doc, int pageIndex, const QList<int>& annots)
{
    // Declared first and so destroyed last: the page and annotation handles are closed while the
    // lock is still held.
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
    // A fatal assertion returns from the function it stands in, which is why this helper returns
    // void. It ends the helper, not the test that called it.
    ASSERT_TRUE(page);
    for (int i : annots) {
        pdfium::ScopedAnnotation annot(FPDFPage_GetAnnot(page.get(), i));
        // The stream strokes a red square of 98 points from (301, 301), one point inside the
        // rectangle [300 300 400 400]. The note gets the same stream although its rectangle lies
        // elsewhere, which does no harm as the table test looks at records and log lines, not at
        // pixels.
        ASSERT_TRUE(FPDFAnnot_SetAP(annot.get(), FPDF_ANNOT_APPEARANCEMODE_NORMAL,
                                    pdfium::wide(QStringLiteral("1 0 0 RG [3 3] 0 d 301 301 98 98 re S"))));
    }
}

// Keeps the order of the records, so comparing the result checks their order and number as well as
// their kinds.
QList<int> subtypesOf(const QList<AnnotVisual>& visuals)
{
    QList<int> out;
    for (const AnnotVisual& v : visuals)
        out.append(v.subtype);
    return out;
}

// Records and capability are separate answers. A visible link makes page 1 incapable, yet its
// square is still returned; a popup or a hidden annotation gives no record and leaves the page
// capable.
TEST(OverlayVisuals, CapabilityTableOnBothRotations)
{
    struct Row {
        const char* what;
        QList<int> subtypes;
        bool capable;
        int annotLines;   // "[annot] page=" lines, each naming a subtype the views cannot draw
    };
    // The rows follow the page order of capabilityPages. In the last one all five annotations give
    // a record, but just two cost the page its capability: 1 and 2, which have an appearance and
    // no /VLUID. Annotation 3 has no appearance and 4 has a /VLUID, so neither is logged.
    const Row rows[] = {
        {"empty page", {}, true, 0},
        {"link and square", {FPDF_ANNOT_SQUARE}, false, 1},
        {"popup only", {}, true, 0},
        {"hidden link only", {}, true, 0},
        {"underline", {}, false, 1},
        {"a note's hidden data annotation", {}, true, 0},
        {"visible text and free text", {FPDF_ANNOT_TEXT, FPDF_ANNOT_FREETEXT}, true, 0},
        {"polygon and line", {FPDF_ANNOT_POLYGON, FPDF_ANNOT_LINE}, true, 0},
        {"another program's appearances beside ours",
         {FPDF_ANNOT_SQUARE, FPDF_ANNOT_SQUARE, FPDF_ANNOT_TEXT, FPDF_ANNOT_SQUARE, FPDF_ANNOT_SQUARE}, false, 2},
    };
    for (int rotate : {0, 90}) {
        OpenDoc d(rawDocument(capabilityPages(rotate)));
        // Both the page and the annotation numbers count from zero. This must come before the
        // loop, since the records of page 8 depend on the appearances being there.
        giveAppearances(d.handle(), 8, {1, 2, 4});
        for (int page = 0; page < int(std::size(rows)); ++page) {
            const Row& row = rows[page];
            // A new capture for each page, so the line counts below belong to this one call.
            LogCapture log;
            // Starts as the opposite of the expected answer, so a call that leaves the flag
            // unwritten fails the check.
            bool capable = !row.capable;
            const QList<AnnotVisual> visuals = d.manager.loadPageVisuals(page, &capable);
            SCOPED_TRACE(std::string(row.what) + " rotate " + std::to_string(rotate));
            EXPECT_EQ(subtypesOf(visuals), row.subtypes);
            EXPECT_EQ(capable, row.capable);
            for (const AnnotVisual& v : visuals) {
                EXPECT_EQ(v.pageIndex, page);
                EXPECT_TRUE(v.drawnByView) << "the views draw every record, notes and text boxes included";
            }
            const QStringList annotLines = log.lines().filter("[annot] page=");
            EXPECT_EQ(annotLines.size(), row.annotLines);
            // Subtype 2 is PDFium's number for a link. The expected text has a space after "page="
            // and "subtype=", while the [perf] line further down has none.
            if (page == 1) {
                EXPECT_EQ(annotLines.value(0), "[annot] page= 1 overlayCapable=0 reason=subtype= 2");
            }
            // The lines come in the order of the annotations: first the square (subtype 5), then
            // the note (subtype 1). The word "appearance" tells this reason from that of a subtype
            // the views cannot draw.
            if (page == 8) {
                EXPECT_EQ(annotLines.value(0), "[annot] page= 8 overlayCapable=0 reason=appearance subtype= 5");
                EXPECT_EQ(annotLines.value(1), "[annot] page= 8 overlayCapable=0 reason=appearance subtype= 1");
            }
            const QStringList perf = log.lines().filter("[perf] loadPageVisuals");
            // Exactly one timing line per call. It is compared by its start because the
            // milliseconds at its end vary from run to run.
            ASSERT_EQ(perf.size(), 1);
            EXPECT_TRUE(perf[0].startsWith(QStringLiteral("[perf] loadPageVisuals page=%1 count=%2 capable=%3 ms=")
                                               .arg(page)
                                               .arg(row.subtypes.size())
                                               .arg(row.capable ? 1 : 0)))
                << perf[0].toStdString();
        }
    }
}

TEST(OverlayVisuals, GeometryColoursAndTextOnBothRotations)
{
    struct Expected {
        int rotate;
        QRectF square;
        QList<QPointF> polygon;
        QRectF line;   // start as top-left, end minus start as size
    };
    // On the upright page, 792 points high, y is flipped: the square's top edge at 150 becomes 792
    // - 150 = 642. On the turned page x and y change places, so [100 100 200 150] becomes 50 wide
    // and 100 high. The line from (100, 100) to (200, 50) then runs from (100, 100) to (50, 200);
    // its width of -50 keeps the direction, so the rectangle must not be normalized.
    const Expected cases[] = {
        {0, QRectF(100, 642, 100, 50), {{100, 692}, {200, 692}, {150, 592}}, QRectF(100, 692, 100, 50)},
        {90, QRectF(100, 100, 50, 100), {{100, 100}, {100, 200}, {200, 150}}, QRectF(100, 100, -50, 100)},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.rotate);
        OpenDoc d(rawDocument(capabilityPages(e.rotate)));

        // The capability flag is optional, so null is passed where it does not matter. The link on
        // this page gives no record, which makes the square number 0.
        const QList<AnnotVisual> square = d.manager.loadPageVisuals(1, nullptr);
        ASSERT_EQ(square.size(), 1);
        EXPECT_EQ(square[0].rect, e.square);
        EXPECT_EQ(square[0].uid, "7_100");
        EXPECT_EQ(square[0].color, QColor(0, 0, 255));
        EXPECT_EQ(square[0].fillColor, QColor(255, 255, 0));
        EXPECT_EQ(square[0].width, 3.0f);

        const QList<AnnotVisual> notes = d.manager.loadPageVisuals(6, nullptr);
        ASSERT_EQ(notes.size(), 2);
        EXPECT_EQ(notes[0].contents, "hello");
        EXPECT_EQ(notes[1].contents, "a box");
        // The size and the colour both come from the /DA string, "/Helv 9 Tf 0 0 1 rg"; this text
        // box has no /C of its own.
        EXPECT_EQ(notes[1].fontSize, 9.0f);
        EXPECT_EQ(notes[1].color, QColor(0, 0, 255));
        EXPECT_EQ(notes[1].fillColor, QColor(Qt::transparent));

        const QList<AnnotVisual> shapes = d.manager.loadPageVisuals(7, nullptr);
        ASSERT_EQ(shapes.size(), 2);
        // A polygon's corners travel in inkPaths as a single path of three points. The first
        // corner is not repeated at the end.
        ASSERT_EQ(shapes[0].inkPaths.size(), 1);
        EXPECT_EQ(shapes[0].inkPaths[0], e.polygon);
        EXPECT_EQ(shapes[1].rect, e.line);
        EXPECT_EQ(shapes[1].width, 2.0f) << "no border: the default width";
    }
}

// Annotations that carry an appearance stream: PDFium no longer reports their C. The
// colour comes from the private key this program writes, else (another program's
// annotation) from what the appearance draws, and so does a border style's width, which
// PDFium never reports.
TEST(OverlayVisuals, StrokeColourAndWidthFallBackToThePrivateKeyThenToTheAppearance)
{
    // All three inks say blue in /C and are drawn in blue below, so a green result can come from
    // nothing but the /VLC key.
    const QByteArray ink = "/Type /Annot /Subtype /Ink /Rect [100 100 200 200] /C [0 0 1] "
                           "/InkList [[100 100 200 200]] ";
    OpenDoc d(rawDocument(
        {RawPage{0,
                 {"<< " + ink + "/VLC (0,128,0) >>", "<< " + ink + "/VLC (255,0) >>", "<< " + ink + " >>",
                  "<< /Type /Annot /Subtype /Square /Rect [300 300 400 400] /C [0 0 1] /BS << /W 12 >> >>",
                  "<< /Type /Annot /Subtype /Highlight /Rect [100 600 300 620] /C [1 1 0] "
                  "/QuadPoints [100 620 300 620 100 600 300 600] >>"},
                 {}}}));
    // One stream for each annotation, in the same order. The fourth is a 12 point stroke set 6
    // points inside its rectangle (306 to 394), so its outer edge meets 300 and 400. The highlight
    // sets its colour with rg, the fill operator, where the others use RG.
    const QString appearances[] = {
        "0 0 1 RG 100 100 m 200 200 l S", "0 0 1 RG 100 100 m 200 200 l S", "0 0 1 RG 100 100 m 200 200 l S",
        "0 0 1 RG 12 w 306 306 88 88 re S", "1 1 0 rg 100 600 200 20 re f"};
    {
        // The block closes the page and gives up the lock before the manager loads the same page.
        PdfiumLocker lock;
        pdfium::ScopedPage page(FPDF_LoadPage(d.handle(), 0));
        for (int i = 0; i < 5; ++i) {
            pdfium::ScopedAnnotation annot(FPDFPage_GetAnnot(page.get(), i));
            ASSERT_TRUE(FPDFAnnot_SetAP(annot.get(), FPDF_ANNOT_APPEARANCEMODE_NORMAL, pdfium::wide(appearances[i])));
            unsigned r, g, b, a;
            // The premise of the test: once an appearance is set, PDFium refuses to give the
            // colour, so the colours checked below must have another source.
            ASSERT_FALSE(FPDFAnnot_GetColor(annot.get(), FPDFANNOT_COLORTYPE_Color, &r, &g, &b, &a));
        }
    }
    const QList<AnnotVisual> visuals = d.manager.loadPageVisuals(0, nullptr);
    ASSERT_EQ(visuals.size(), 5);
    // The key wins over the appearance, which draws in blue.
    EXPECT_EQ(visuals[0].color, QColor(0, 128, 0));
    EXPECT_EQ(visuals[1].color, QColor(0, 0, 255)) << "a key of two parts is ignored";
    EXPECT_EQ(visuals[2].color, QColor(0, 0, 255));
    EXPECT_EQ(visuals[0].inkPaths, (QList<QList<QPointF>>{{{100, 692}, {200, 592}}}));
    EXPECT_EQ(visuals[3].color, QColor(0, 0, 255)) << "another program's square";
    EXPECT_EQ(visuals[3].width, 12.0f) << "its border style's width";
    EXPECT_EQ(visuals[4].color, QColor(255, 255, 0)) << "another program's highlight";
}

// PDFium writes an appearance into an annotation that has none when it first draws its
// page with annotations: that one shows what the record holds, and the page stays the
// views' to draw, before and after such a render.
TEST(OverlayVisuals, AnAppearancePdfiumMadeUpLeavesThePageToTheViews)
{
    OpenDoc d(rawDocument({RawPage{0, {"<< /Type /Annot /Subtype /Square /Rect [300 300 400 400] /C [1 0 0] "
                                       "/CA 0.5 >>"}, {}}}));
    // Starts as false here and again before the second load, so each call has to set it to true
    // itself.
    bool capable = false;
    ASSERT_EQ(d.manager.loadPageVisuals(0, &capable).size(), 1);
    EXPECT_TRUE(capable);
    {
        PdfiumLocker lock;
        pdfium::ScopedPage page(FPDF_LoadPage(d.handle(), 0));
        // One pixel for each point of the page. The image is declared before the bitmap that wraps
        // it, so it is destroyed after it.
        QImage image = rendertask::whiteTarget(612, 792);
        pdfium::ScopedBitmap bitmap(rendertask::wrapImage(image));
        FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, 612, 792, 0, rendertask::renderFlags(true));
        pdfium::ScopedAnnotation annot(FPDFPage_GetAnnot(page.get(), 0));
        // Without this check the second load could pass simply because the render had added
        // nothing.
        ASSERT_TRUE(FPDFAnnot_HasKey(annot.get(), "AP")) << "PDFium made one up";
    }
    capable = false;
    ASSERT_EQ(d.manager.loadPageVisuals(0, &capable).size(), 1);
    EXPECT_TRUE(capable);
}

TEST(OverlayVisuals, NoDocumentOrMissingPageGivesNothingAndNoLog)
{
    AnnotationManager empty;
    // One capture covers all three failing calls, so a timing line from any of them would be found
    // at the end.
    LogCapture log;
    bool capable = true;
    EXPECT_TRUE(empty.loadPageVisuals(0, &capable).isEmpty());
    EXPECT_FALSE(capable);

    // The page does hold a square, so the empty lists below are due to the page numbers 5 and -1,
    // not to an empty page.
    OpenDoc d(rawDocument({RawPage{0, {kSquare}, {}}}));
    capable = true;
    EXPECT_TRUE(d.manager.loadPageVisuals(5, &capable).isEmpty());
    EXPECT_FALSE(capable);
    EXPECT_TRUE(d.manager.loadPageVisuals(-1, nullptr).isEmpty());
    EXPECT_TRUE(log.lines().filter("loadPageVisuals").isEmpty());
}

}  // namespace
