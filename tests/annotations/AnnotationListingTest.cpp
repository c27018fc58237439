/*
 * Checks what AnnotationManager reports about the annotations of a saved PDF: their rectangles,
 * text, colours, indices and lookups. Tests build the document as bytes, with PdfBuilder for
 * ordinary annotations or RawPdf where the exact dictionary text matters, and hand them to
 * ListingDoc, which writes a temporary file, opens it and binds a manager. Rectangles go in as
 * user space, with y growing upwards, and are expected back as displayed page coordinates, with y
 * growing downwards and the page's rotation applied. Annotation indices are positions in the
 * page's /Annots array, so the order in which a test adds annotations decides the numbers it
 * expects.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AnnotKeys.h"
#include "AnnotationManager.h"
#include "PageMapping.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "PdfiumStrings.h"
#include "QtPrinters.h"
#include "RawPdf.h"
#include "TestFiles.h"

namespace {

using Strings = QVector<QPair<QByteArray, QString>>;

// An open document written from bytes, with a manager bound to it.
struct ListingDoc {
    // Member order matters: destruction runs in reverse, so the manager goes first, then the
    // document, and the directory holding the open file goes last.
    QTemporaryDir dir;
    PdfDocument doc;
    AnnotationManager manager;

    explicit ListingDoc(const QByteArray& bytes)
    {
        const QString path = dir.filePath("doc.pdf");
        testfiles::write(path, bytes);
        // A constructor cannot use ASSERT_TRUE, which returns from the function, so a failed open
        // is recorded and the lines after it still run.
        EXPECT_TRUE(doc.open(path));
        manager.setDocument(doc.handle(), path);
    }
};

TEST(AnnotationListing, RectanglesFollowEveryRotation)
{
    // A 612 x 792 page in each rotation with a 10 x 10 square at user space (100, 700).
    PdfBuilder b;
    for (int rotate : {0, 90, 180, 270}) {
        // The page index equals the position of the rotation in the loop, which lets p index both
        // expectation tables below.
        const int p = b.addPage(612, 792, rotate);
        b.addAnnotation(p, FPDF_ANNOT_SQUARE, QRectF(100, 700, 10, 10));
    }
    ListingDoc d(b.bytes());
    // Each displayed rectangle spans the mapped corners (100, 700) and (110, 710). Unrotated, y
    // runs from 792 - 710 = 82 to 792 - 700 = 92, so the top edge is 82. At 270, x runs from 792 -
    // 710 = 82 and y from 612 - 110 = 502. W and H are the displayed size, so they swap at 90 and
    // 270.
    const QRectF expected[] = {
        QRectF(100, 82, 10, 10),   // (px, H - py), H = 792
        QRectF(700, 100, 10, 10),  // (py, px)
        QRectF(502, 700, 10, 10),  // (W - px, py), W = 612
        QRectF(82, 502, 10, 10),   // (W - py, H - px), W = 792, H = 612
    };
    // The single point (100, 700) in each rotation. It is the square's lower left corner in user
    // space, so it lands on a different corner of the displayed square each time: bottom left at
    // (100, 92) unrotated, top left at (700, 100) for 90.
    const QPointF corner[] = {{100, 92}, {700, 100}, {512, 700}, {92, 512}};
    for (int p = 0; p < 4; ++p) {
        const QList<AnnotInfo> list = d.manager.listPageAnnots(p);
        // Stops the test before list[0] is read from an empty list.
        ASSERT_EQ(list.size(), 1) << p;
        EXPECT_EQ(list[0].rect, expected[p]) << p;
        EXPECT_EQ(list[0].pageIndex, p);

        // The mapping the listing used, read from the loaded page, both ways.
        PdfiumLocker lock;
        // Declared after the lock so that it is destroyed before it, while the lock is still held.
        pdfium::ScopedPage page(FPDF_LoadPage(d.doc.handle(), p));
        const PageMapping m = PageMapping::forPage(page.get());
        EXPECT_EQ(m.toPage(QPointF(100, 700)), corner[p]) << p;
        EXPECT_EQ(m.toPdf(corner[p]), QPointF(100, 700)) << p;
    }
}

TEST(AnnotationListing, PageBoxAwayFromTheOriginAndCornersInAnyOrder)
{
    // The page box starts at (50, 50); the annotation is the displayed (100, 82) square
    // of the unrotated page above, and its /Rect lists the corners the wrong way round.
    RawPdf raw;
    const int catalog = raw.addCatalogWithPages({QSizeF(612, 792)});
    // Subtracting the box origin gives x = 150 - 50 = 100 and a top edge of 760 - 50 = 710, so y =
    // 792 - 710 = 82. The corners must be sorted first, or the width and height would come out
    // negative.
    const int annot = raw.add("<< /Type /Annot /Subtype /Square /Rect [160 760 150 750] >>");
    raw.set(raw.pageObjects()[0], "<< /Type /Page /Parent " + QByteArray::number(raw.pagesObject()) +
                                      " 0 R /MediaBox [50 50 662 842] /Annots [" +
                                      QByteArray::number(annot) + " 0 R] >>");
    ListingDoc d(raw.build(catalog));
    const QList<AnnotInfo> list = d.manager.listPageAnnots(0);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].rect, QRectF(100, 82, 10, 10));
}

TEST(AnnotationListing, RecordFields)
{
    PdfBuilder b;
    b.addPage(612, 792);
    // 0: a sticky note lists in note yellow whatever its colour entry says.
    b.addAnnotation(0, FPDF_ANNOT_TEXT, QRectF(10, 10, 20, 20),
                    {{"Contents", "Hello, world"}, {"T", "Ana"}, {"VLUID", "3_1700000000000"}},
                    Qt::red);
    // 1: a text box takes its default appearance's colour over C.
    b.addAnnotation(0, FPDF_ANNOT_FREETEXT, QRectF(50, 50, 100, 20),
                    {{"DA", "/Helv 9 Tf 0 0 1 rg"}, {"Contents", "box"}}, Qt::red);
    // 2: a default appearance with a size and no colour gives an invalid colour.
    b.addAnnotation(0, FPDF_ANNOT_FREETEXT, QRectF(50, 100, 100, 20), {{"DA", "/Helv 9 Tf"}}, Qt::red);
    // 3: the tool name overrides the subtype's name; the colour comes from C.
    b.addAnnotation(0, FPDF_ANNOT_INK, QRectF(200, 200, 50, 50), {{"VLTOOL", "Arrow"}},
                    QColor(10, 20, 30));
    // 4: an empty tool name does not.
    b.addAnnotation(0, FPDF_ANNOT_SQUARE, QRectF(300, 300, 50, 50), {{"VLTOOL", ""}, {"VLSD", "1"}});
    // 5: without C PDFium reports a highlight's default yellow.
    b.addAnnotation(0, FPDF_ANNOT_HIGHLIGHT, QRectF(300, 400, 50, 10));
    // 6: an annotation with an appearance stream lists in black, whatever its VLC.
    {
        // The braces end the lock's scope before the bytes are taken and the manager is called.
        PdfiumLocker lock;
        FPDF_ANNOTATION a = FPDFPage_CreateAnnot(b.page(0), FPDF_ANNOT_CIRCLE);
        // FS_RECTF lists left, top, right, bottom, so top is 500 and bottom 450.
        const FS_RECTF r{400, 500, 450, 450};
        FPDFAnnot_SetRect(a, &r);
        // The colour has to be set before the appearance stream, because PDFium refuses colour
        // changes once an annotation has one.
        FPDFAnnot_SetColor(a, FPDFANNOT_COLORTYPE_Color, 0, 255, 0, 255);
        FPDFAnnot_SetStringValue(a, "VLC", pdfium::wide("0,255,0"));
        FPDFAnnot_SetAP(a, FPDF_ANNOT_APPEARANCEMODE_NORMAL, pdfium::wide("0 1 0 RG 400 450 50 50 re S"));
        FPDFPage_CloseAnnot(a);
    }
    ListingDoc d(b.bytes());
    const QList<AnnotInfo> list = d.manager.listPageAnnots(0);
    ASSERT_EQ(list.size(), 7);
    for (int i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].annotIndex, i);
        EXPECT_EQ(list[i].pageIndex, 0);
    }

    EXPECT_EQ(list[0].type, "Note");
    EXPECT_EQ(list[0].contents, "Hello, world");
    EXPECT_EQ(list[0].author, "Ana");
    EXPECT_EQ(list[0].uid, "3_1700000000000");
    EXPECT_EQ(list[0].color, QColor(255, 220, 0));
    // The top edge in user space is 10 + 20 = 30, hence 792 - 30 = 762.
    EXPECT_EQ(list[0].rect, QRectF(10, 762, 20, 20));

    EXPECT_EQ(list[1].type, "FreeText");
    EXPECT_EQ(list[1].color, QColor(0, 0, 255));
    EXPECT_EQ(list[1].contents, "box");
    EXPECT_TRUE(list[1].author.isEmpty());
    EXPECT_TRUE(list[1].uid.isEmpty());

    EXPECT_FALSE(list[2].color.isValid());

    EXPECT_EQ(list[3].type, "Arrow");
    EXPECT_EQ(list[3].color, QColor(10, 20, 30));
    EXPECT_FALSE(list[3].signatureDraft);

    EXPECT_EQ(list[4].type, "Rectangle");
    EXPECT_TRUE(list[4].signatureDraft);
    // No colour was given here either, so the yellow expected at index 5 belongs to highlights and
    // is not a general default.
    EXPECT_EQ(list[4].color, QColor(0, 0, 0));

    EXPECT_EQ(list[5].type, "Highlight");
    EXPECT_EQ(list[5].color, QColor(255, 255, 0));

    EXPECT_EQ(list[6].type, "Ellipse");
    EXPECT_EQ(list[6].color, QColor(0, 0, 0));
}

TEST(AnnotationListing, AnEntryWithoutHandleLeavesAGapInTheIndices)
{
    RawPdf raw;
    const int catalog = raw.addCatalogWithPages({QSizeF(612, 792)});
    // The middle entry of /Annots is the number 42, which is no dictionary and yields no
    // annotation handle. It is left out of the list but still uses up index 1, so the text note
    // keeps index 2. An annotIndex is therefore not a position in the returned list.
    raw.set(raw.pageObjects()[0],
            "<< /Type /Page /Parent " + QByteArray::number(raw.pagesObject()) +
                " 0 R /MediaBox [0 0 612 792] /Annots ["
                "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >> 42 "
                "<< /Type /Annot /Subtype /Text /Rect [20 20 30 30] /Contents (second) >>] >>");
    ListingDoc d(raw.build(catalog));
    const QList<AnnotInfo> list = d.manager.listPageAnnots(0);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].annotIndex, 0);
    EXPECT_EQ(list[1].annotIndex, 2);
    EXPECT_EQ(list[1].contents, "second");
}

// A value with a NUL inside reads up to the NUL, in UTF-16 and in PDFDocEncoding alike.
TEST(AnnotationListing, StringValuesEndAtTheirFirstNul)
{
    RawPdf raw;
    const int catalog = raw.addCatalogWithPages({QSizeF(612, 792)});
    // /Contents is UTF-16 for a, b, NUL, c, d, and /VLUID is a NUL followed by 123. In /T the
    // doubled backslash leaves \000 in the file, which PDF reads as an octal escape for the NUL
    // byte.
    raw.set(raw.pageObjects()[0],
            "<< /Type /Page /Parent " + QByteArray::number(raw.pagesObject()) +
                " 0 R /MediaBox [0 0 612 792] /Annots ["
                "<< /Type /Annot /Subtype /Text /Rect [20 20 30 30] /Contents <FEFF00610062000000630064>"
                " /T (Ana\\000hidden) /VLUID <FEFF0000003100320033> >>] >>");
    ListingDoc d(raw.build(catalog));
    const QList<AnnotInfo> list = d.manager.listPageAnnots(0);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].contents, QStringLiteral("ab"));
    EXPECT_EQ(list[0].author, QStringLiteral("Ana"));
    EXPECT_EQ(list[0].uid, QString()) << "a value that starts with NUL reads as empty";
}

TEST(AnnotationListing, WholeDocumentInPageOrder)
{
    PdfBuilder b;
    b.addPages(3, 612, 792);
    // The last page is filled first, so the expected order a, b, c can only come from page order
    // and not from the order of creation.
    b.addAnnotation(2, FPDF_ANNOT_SQUARE, QRectF(0, 0, 5, 5), {{"Contents", "c"}});
    b.addAnnotation(0, FPDF_ANNOT_SQUARE, QRectF(0, 0, 5, 5), {{"Contents", "a"}});
    b.addAnnotation(0, FPDF_ANNOT_SQUARE, QRectF(0, 0, 5, 5), {{"Contents", "b"}});
    ListingDoc d(b.bytes());

    const QList<AnnotInfo> all = d.manager.listAllAnnots(3);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].contents, "a");
    EXPECT_EQ(all[1].contents, "b");
    EXPECT_EQ(all[2].contents, "c");
    EXPECT_EQ(all[2].pageIndex, 2);
    EXPECT_EQ(all[2].annotIndex, 0);
    EXPECT_TRUE(d.manager.listAllAnnots(0).isEmpty());
    // The argument is a number of pages counted from the first: 2 covers pages 0 and 1 and so
    // misses the annotation on page 2.
    EXPECT_EQ(d.manager.listAllAnnots(2).size(), 2);
}

TEST(AnnotationListing, NothingWithoutDocumentOrPage)
{
    AnnotationManager none;
    EXPECT_TRUE(none.listPageAnnots(0).isEmpty());
    EXPECT_EQ(none.findAnnotByUid(0, "1_1"), -1);
    // Starts at a value that is neither a result nor -1, so the check shows that the call wrote to
    // it.
    int index = 7;
    EXPECT_EQ(none.findSignatureDraft(0, &index), QRectF(0, 0, 0, 0));
    EXPECT_EQ(index, -1);
    none.regeneratePage(0);   // no document: nothing to do

    PdfBuilder b;
    b.addPage(612, 792);
    b.addAnnotation(0, FPDF_ANNOT_SQUARE, QRectF(0, 0, 5, 5), {{"VLUID", "1_1"}});
    ListingDoc d(b.bytes());
    // Page 1 is one past the end of this single-page document.
    EXPECT_TRUE(d.manager.listPageAnnots(1).isEmpty());
    EXPECT_TRUE(d.manager.listPageAnnots(-1).isEmpty());
    EXPECT_EQ(d.manager.findAnnotByUid(5, "1_1"), -1);
    // Nothing is compared here; the call only has to return for a page that does not exist.
    d.manager.regeneratePage(5);
}

TEST(AnnotationListing, FindByUid)
{
    PdfBuilder b;
    b.addPage(612, 792);
    // Has no VLUID, so the empty search below would find index 0 if a missing uid counted as a
    // match.
    b.addAnnotation(0, FPDF_ANNOT_SQUARE, QRectF(0, 0, 5, 5));
    b.addAnnotation(0, FPDF_ANNOT_SQUARE, QRectF(0, 0, 5, 5), {{"VLUID", "2_100"}});
    b.addAnnotation(0, FPDF_ANNOT_SQUARE, QRectF(0, 0, 5, 5), {{"VLUID", "3_100"}});
    b.addAnnotation(0, FPDF_ANNOT_SQUARE, QRectF(0, 0, 5, 5), {{"VLUID", "2_100"}});
    ListingDoc d(b.bytes());
    EXPECT_EQ(d.manager.findAnnotByUid(0, "3_100"), 2);
    EXPECT_EQ(d.manager.findAnnotByUid(0, "2_100"), 1);   // shared: the lower index
    EXPECT_EQ(d.manager.findAnnotByUid(0, "2_10"), -1);    // exact match only
    EXPECT_EQ(d.manager.findAnnotByUid(0, ""), -1);
}

TEST(AnnotationListing, FindSignatureDraft)
{
    PdfBuilder b;
    // Both pages are rotated by 90, so the draft's (100, 700, 200, 50) is displayed at (700, 100)
    // with width and height swapped to 50 by 200.
    b.addPages(2, 612, 792, 90);
    b.addAnnotation(0, FPDF_ANNOT_SQUARE, QRectF(0, 0, 5, 5));
    b.addAnnotation(0, FPDF_ANNOT_FREETEXT, QRectF(100, 700, 200, 50), {{"VLSD", "1"}});
    b.addAnnotation(0, FPDF_ANNOT_FREETEXT, QRectF(10, 10, 20, 20), {{"VLSD", "1"}});
    b.addAnnotation(1, FPDF_ANNOT_SQUARE, QRectF(0, 0, 5, 5));
    ListingDoc d(b.bytes());

    int index = -5;
    // Two annotations on this page carry VLSD; the one with the lower index is returned.
    EXPECT_EQ(d.manager.findSignatureDraft(0, &index), QRectF(700, 100, 50, 200));
    EXPECT_EQ(index, 1);

    // index still holds 1 from the call above, so reading -1 proves that a search without a result
    // resets it.
    const QRectF none = d.manager.findSignatureDraft(1, &index);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(none.x(), 0);
    EXPECT_EQ(none.y(), 0);
    EXPECT_EQ(none.width(), 0);
    EXPECT_EQ(none.height(), 0);
}

}  // namespace
