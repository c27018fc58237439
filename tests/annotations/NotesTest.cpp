// Sticky notes, inline notes and the signature draft box: what they put on the page and
// into the annotation, and how they move and change.
#include <QFileInfo>
#include <QMap>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "AnnotKeys.h"
#include "AnnotPageState.h"
#include "AnnotTestDoc.h"
#include "FontSubset.h"
#include "GlyphCells.h"
#include "LogCapture.h"
#include "PageMapping.h"
#include "PdfBuilder.h"
#include "PdfOracle.h"
#include "PdfiumStrings.h"
#include "QtPrinters.h"
#include "RawPdf.h"
#include "RenderTaskSupport.h"

using namespace annottest;

namespace {

// Gives the coordinate mapping for a 612 x 792 page shown at the given rotation. PageMapping takes
// the size as displayed, so quarter turns swap the two: 90 gives 792 x 612. The rotation goes in
// as a count of quarter turns, 270 becoming 3. A test that uses this helper must keep its pages at
// 612 x 792.
PageMapping displayed(int rotate)
{
    const bool quarter = rotate == 90 || rotate == 270;
    return PageMapping(quarter ? 792 : 612, quarter ? 612 : 792, rotate / 90);
}

// User-space bounds of the note's filled square (its first object), in page points.
QRectF iconOnScreen(FPDF_DOCUMENT doc, quint32 id, int rotate, int* objectCount = nullptr)
{
    // The lock is declared before the page, so at return the page is closed first, while PDFium is
    // still locked.
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, 0));
    const QList<FPDF_PAGEOBJECT> objects = noteObjects(page.get(), id);
    // Written before the early return, so a caller that counts the objects of a removed note gets
    // 0.
    if (objectCount)
        *objectCount = int(objects.size());
    if (objects.isEmpty())
        return {};
    float l = 0, b = 0, r = 0, t = 0;
    // PDFium gives left, bottom, right and top with y growing upward. The corners (l, b) and (r,
    // t) therefore make a rectangle of positive height in user space, and toPage turns it into
    // displayed coordinates, where y grows downward.
    FPDFPageObj_GetBounds(objects[0], &l, &b, &r, &t);
    return displayed(rotate).toPage(QRectF(QPointF(l, b), QPointF(r, t)));
}

// The values are copied out of the annotation, so a test can compare them after the page is closed
// and after the note has been replaced. An annotation that cannot be opened leaves the defaults:
// subtype 0 and empty strings.
struct NoteKeys {
    int subtype = 0;
    int flags = 0;
    QString id, uid, contents, author, da, ap;
    FS_RECTF rect{};
};

// Reads one annotation of the first page by its index. The page is loaded anew on each call, so
// the result shows the document's current annotations. A move or an edit puts the note at the end
// of the list, so a caller with several annotations has to work out the new index first.
NoteKeys readNote(FPDF_DOCUMENT doc, int index)
{
    NoteKeys k;
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, 0));
    pdfium::ScopedAnnotation a(FPDFPage_GetAnnot(page.get(), index));
    if (!a)
        return k;
    k.subtype = FPDFAnnot_GetSubtype(a.get());
    k.flags = FPDFAnnot_GetFlags(a.get());
    k.id = AnnotationManager::annotString(a.get(), AnnotKeys::kNoteId);
    k.uid = AnnotationManager::annotString(a.get(), AnnotKeys::kUid);
    k.contents = AnnotationManager::annotString(a.get(), "Contents");
    k.author = AnnotationManager::annotString(a.get(), "T");
    k.da = AnnotationManager::annotString(a.get(), "DA");
    // FPDFAnnot_GetAP writes UTF-16 code units and counts in bytes. readUtf16 supplies the buffer
    // as char, hence the cast.
    k.ap = pdfium::readUtf16([&](char* buffer, unsigned long size) {
        return FPDFAnnot_GetAP(a.get(), FPDF_ANNOT_APPEARANCEMODE_NORMAL, reinterpret_cast<FPDF_WCHAR*>(buffer), size);
    });
    FPDFAnnot_GetRect(a.get(), &k.rect);
    return k;
}

// Places a note at the displayed point (100, 200) for each page rotation, then moves it 10 points
// right and back. Positions are compared both in user space and as displayed, because the same
// displayed step runs along a different user axis when the page is turned.
TEST(StickyNote, PlacedUprightAtThePointAndMovedBackOnEveryRotation)
{
    struct Case {
        int rotate;
        QRectF user;   // the icon's square in user space
    };
    // Each square starts at the user-space point that shows at (100, 200) and grows by 40 along
    // both user axes. Unrotated this is (100, 792 - 200 = 592). At 90 the axes swap to (200, 100).
    // At 180 it is (612 - 100 = 512, 200), and at 270 (612 - 200 = 412, 792 - 100 = 692).
    const Case cases[] = {
        {0, QRectF(100, 592, 40, 40)},
        {90, QRectF(200, 100, 40, 40)},
        {180, QRectF(512, 200, 40, 40)},
        {270, QRectF(412, 692, 40, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotate);
        OpenDoc d(PdfBuilder::pagesOfSize(1, 612, 792, c.rotate));
        QSignalSpy added(&d.manager, &AnnotationManager::annotationAdded);
        ASSERT_TRUE(d.manager.addStickyNote(0, "hello", "me", 100, 200));

        const NoteKeys note = readNote(d.handle(), 0);
        EXPECT_EQ(note.subtype, FPDF_ANNOT_TEXT);
        // The icon is drawn by objects in the page content. The Hidden flag keeps a viewer from
        // drawing the annotation on top of them.
        EXPECT_TRUE(note.flags & FPDF_ANNOT_FLAG_HIDDEN);
        const quint32 id = note.id.toUInt();
        ASSERT_GE(id, 1u);
        // The uid begins with the number after the note's id: a note with id 1 has a uid that
        // starts with "2_".
        EXPECT_TRUE(note.uid.startsWith(QString::number(id + 1) + "_")) << note.uid.toStdString();
        EXPECT_EQ(note.uid, d.manager.lastUid());
        EXPECT_EQ(note.contents, "hello");
        EXPECT_EQ(note.author, "me");
        // This rectangle holds its smaller y in top and its larger one in bottom: 592 and 632 on
        // the unrotated page. Building it from (left, top) to (right, bottom) thus gives a
        // positive height. The text box further down stores them the other way round.
        EXPECT_EQ(QRectF(QPointF(note.rect.left, note.rect.top), QPointF(note.rect.right, note.rect.bottom)), c.user);

        int objects = 0;
        const QRectF icon = iconOnScreen(d.handle(), id, c.rotate, &objects);
        EXPECT_EQ(objects, 5);
        // Mapping the displayed square back must give the user-space square. This ties the drawn
        // icon to the same place as the annotation's rectangle.
        EXPECT_EQ(displayed(c.rotate).toPdf(icon), c.user);
        ASSERT_EQ(added.count(), 1);
        const AnnotInfo info = added[0][1].value<AnnotInfo>();
        EXPECT_EQ(info.type, "Note");
        // The signal gives the point in displayed coordinates as it was passed in, so the expected
        // value is the same for all four rotations.
        EXPECT_EQ(info.rect, QRectF(100, 200, 40, 40));
        EXPECT_EQ(info.annotIndex, -1);

        // Ten points right, then back: the icon returns exactly, the uid stays.
        ASSERT_TRUE(d.manager.moveNote(0, 0, 10, 0));
        // A move re-creates the note with a new id and new page objects, so the id has to be read
        // again before the icon is looked up. The uid is what identifies the note across the move.
        const NoteKeys moved = readNote(d.handle(), 0);
        EXPECT_EQ(moved.uid, note.uid);
        EXPECT_EQ(d.manager.lastUid(), note.uid);
        EXPECT_EQ(moved.author, "me");
        EXPECT_EQ(iconOnScreen(d.handle(), moved.id.toUInt(), c.rotate), icon.translated(10, 0));
        ASSERT_TRUE(d.manager.moveNote(0, 0, -10, 0));
        const NoteKeys back = readNote(d.handle(), 0);
        EXPECT_EQ(back.uid, note.uid);
        EXPECT_EQ(iconOnScreen(d.handle(), back.id.toUInt(), c.rotate, &objects), icon);
        EXPECT_EQ(objects, 5);
        // Starts at -1, so the 0 expected below can come only from the lookup. The lookup uses the
        // id from before the first move. Had either move left the old objects behind, they would
        // be counted here.
        int left = -1;
        iconOnScreen(d.handle(), id, c.rotate, &left);
        EXPECT_EQ(left, 0) << "the first icon's objects are gone";
        EXPECT_EQ(d.manager.listPageAnnots(0).size(), 1);
    }
}

// Compares the appearance stream byte for byte, so a change in number format, operator order or
// line breaks fails the test. It also fixes the log lines written on the way.
TEST(InlineNote, AppearanceBytesFittedSizeAndLog)
{
    struct Case {
        int rotate;
        QString text;
        QColor color;
        float size;
        QString ap;
    };
    // The text starts 4 points in, and its baseline lies the font size plus 2 above the bottom: 11
    // + 2 = 13. Parentheses delimit a PDF string, so those in the text are written with a
    // backslash.
    const QString body = "BT\n/Helv 11.0 Tf\n1.000 0.000 0.000 rg\n4.0 13.0 Td\n(a\\(b\\)) Tj\nET\nQ";
    // The box is 200 x 30 as displayed and 30 x 200 in user space on the quarter turns. The
    // matrices carry the text start (4, 13) into that frame: to (13, 196) at 90, (196, 17) at 180
    // and (17, 4) at 270. In the last case the backslash is doubled and é, code 233, becomes octal
    // 351. Size 9 puts the baseline at 11.
    const Case cases[] = {
        {0, "a(b)", Qt::red, 11, "q\n" + body},
        {90, "a(b)", Qt::red, 11, "q\n0 -1 1 0 0 200.00 cm\n" + body},
        {180, "a(b)", Qt::red, 11, "q\n-1 0 0 -1 200.00 30.00 cm\n" + body},
        {270, "a(b)", Qt::red, 11, "q\n0 1 -1 0 30.00 0 cm\n" + body},
        // 30 characters in 200 points at 11 fit; in 100 they shrink to max(6, 92 / 18).
        {0, QString::fromUtf8("x\\y\u00e9"), QColor(0, 0, 255), 9,
         "q\nBT\n/Helv 9.0 Tf\n0.000 0.000 1.000 rg\n4.0 11.0 Td\n(x\\\\y\\351) Tj\nET\nQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotate);
        OpenDoc d(PdfBuilder::pagesOfSize(1, 612, 792, c.rotate));
        // Must exist before the note is added, since it has to catch the lines written during that
        // call.
        LogCapture log;
        ASSERT_TRUE(d.manager.addInlineNote(0, c.text, "", false, c.size, QRectF(100, 100, 200, 30), c.color));
        const NoteKeys note = readNote(d.handle(), 0);
        EXPECT_EQ(note.ap, c.ap);
        EXPECT_EQ(note.subtype, FPDF_ANNOT_FREETEXT);
        EXPECT_TRUE(note.flags & FPDF_ANNOT_FLAG_HIDDEN);
        EXPECT_TRUE(note.author.isEmpty()) << "an empty author writes no T";
        // These are beginnings of log lines, cut off before the values that differ from case to
        // case. The count in the last one is 1 because each case opens a new document.
        for (const char* line : {"[inote] enter page= 0 rot=", "[inote] rectU x[", "[inote] font loaded= true",
                                 "[inote] textObj created= true", "[inote] transform a=",
                                 "[inote] text page object inserted", "[inote] annot created rect=",
                                 "[inote] apContent=", "[inote] SetAP returned= true apLenAfter=",
                                 "[inote] done annotCount= 1"})
            EXPECT_TRUE(log.contains(line)) << line;
    }

    OpenDoc d(PdfBuilder::pagesOfSize(1, 612, 792));
    const QString thirty = "abcdefghijklmnopqrstuvwxyz0123";
    ASSERT_TRUE(d.manager.addInlineNote(0, thirty, "", false, 11, QRectF(100, 100, 100, 20), Qt::red));
    const NoteKeys fitted = readNote(d.handle(), 0);
    // Only the appearance is shrunk to 6, which puts its baseline at 6 + 2 = 8. The DA and the
    // text object on the page keep the 11 that was asked for. A later move reads the size back
    // from the DA, so the fitted size must not be written there.
    EXPECT_TRUE(fitted.ap.contains("/Helv 6.0 Tf\n")) << fitted.ap.toStdString();
    EXPECT_TRUE(fitted.ap.contains("4.0 8.0 Td\n"));
    EXPECT_EQ(fitted.da, "/Helv 11.0 Tf 1.000 0.000 0.000 rg");
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(d.handle(), 0));
    const QList<FPDF_PAGEOBJECT> objects = noteObjects(page.get(), fitted.id.toUInt());
    ASSERT_EQ(objects.size(), 1);
    float size = 0;
    ASSERT_TRUE(FPDFTextObj_GetFontSize(objects[0], &size));
    EXPECT_EQ(size, 11.0f);
}

// The box the window asks for allows 5.5 points a letter; wide letters run past it.
TEST(InlineNote, TheFrameReachesPastTheWholeText)
{
    for (const int rotate : {0, 90}) {
        for (const QString& text : {QString("WWWWWWWWWW"), QString::fromUtf8("日本語のテキスト")}) {
            SCOPED_TRACE(rotate);
            SCOPED_TRACE(text.toStdString());
            OpenDoc d(PdfBuilder::pagesOfSize(1, 612, 792, rotate));
            // Ten letters ask for 6 + 55 = 61 points and the eight Japanese characters for 6 + 44
            // = 50. Both boxes start at 100, so their right edges are at 161 and 150. The 24 is a
            // lower bound that matters only for very short texts.
            const QRectF asked(100, 100, std::max(6 + 5.5 * text.size(), 24.0), 18);
            ASSERT_TRUE(d.manager.addInlineNote(0, text, "", false, 11, asked, Qt::black));
            const QList<AnnotInfo> listed = d.manager.listPageAnnots(0);
            ASSERT_EQ(listed.size(), 1);
            QRectF shown;
            const quint32 id = readNote(d.handle(), 0).id.toUInt();
            {
                // The inner scope closes the page and releases the lock before the checks and
                // before the next document is opened.
                PdfiumLocker lock;
                pdfium::ScopedPage page(FPDF_LoadPage(d.handle(), 0));
                const QList<FPDF_PAGEOBJECT> objects = noteObjects(page.get(), id);
                ASSERT_EQ(objects.size(), 1);
                float l = 0, b = 0, r = 0, t = 0;
                ASSERT_TRUE(FPDFPageObj_GetBounds(objects[0], &l, &b, &r, &t));
                // Normalized so that left and right are the smaller and the larger x, whichever
                // corners the mapping gives back on a turned page.
                shown = displayed(rotate).toPage(QRectF(QPointF(l, b), QPointF(r, t))).normalized();
            }
            // Guards the test itself. If the text fitted into the asked box, the checks below
            // would hold without any growth.
            EXPECT_GT(shown.right(), asked.right()) << "the case needs text wider than the box asked for";
            EXPECT_EQ(listed[0].rect.topLeft(), asked.topLeft());
            // The frame must end at least 3.9 points past the last glyph, while its top-left
            // corner stays where it was asked for.
            EXPECT_GE(listed[0].rect.right(), shown.right() + 3.9);
            EXPECT_LE(listed[0].rect.left(), shown.left());
        }
    }
}

// Follows two text boxes through moves and an edit. Each operation re-creates its annotation at
// the end of the list, so the indices change from step to step: the foreign box begins at 0 and
// the added note at 1.
TEST(InlineNote, EditAndMoveKeepTheUidAndFollowTheDefaultAppearance)
{
    PdfBuilder b;
    b.addPage(612, 792);
    // A text box not written by the notes: its DA is of another form.
    b.addAnnotation(0, FPDF_ANNOT_FREETEXT, QRectF(300, 300, 100, 20),
                    {{"DA", "/Cour 9 Tf 0 0 1 rg"}, {"Contents", "plain"}, {"VLUID", "9_9"}});
    OpenDoc d(b.bytes());
    ASSERT_TRUE(d.manager.addInlineNote(0, "hello", "tester", false, 9, QRectF(100, 100, 200, 30), Qt::blue));
    const NoteKeys before = readNote(d.handle(), 1);
    EXPECT_EQ(before.da, "/Helv 9.0 Tf 0.000 0.000 1.000 rg");

    // Moved 10 right and 5 up: the note's own DA gives its size and colour back.
    ASSERT_TRUE(d.manager.moveNote(0, 1, 10, 5));
    // The displacement counts y upward, while the listed rectangle counts it downward from the
    // page's top. So (10, 5) takes (100, 100) to (110, 95).
    QList<AnnotInfo> list = d.manager.listPageAnnots(0);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].rect, QRectF(110, 95, 200, 30));
    EXPECT_EQ(list[1].uid, before.uid);
    EXPECT_EQ(list[1].author, "tester");
    EXPECT_EQ(readNote(d.handle(), 1).da, "/Helv 9.0 Tf 0.000 0.000 1.000 rg");

    // The foreign box comes back black at 11.
    ASSERT_TRUE(d.manager.moveNote(0, 0, 0, 0));
    // Even a move by nothing re-creates the box. It goes from index 0 to index 1, and the note
    // written before it drops to 0. The uid that came with the file is kept.
    EXPECT_EQ(readNote(d.handle(), 1).da, "/Helv 11.0 Tf 0.000 0.000 0.000 rg");
    EXPECT_EQ(readNote(d.handle(), 1).uid, "9_9");

    // Now at index 0: a new colour and size, top-left kept, sized to the text.
    ASSERT_TRUE(d.manager.editInlineNote(0, 0, Qt::red, 20));
    list = d.manager.listPageAnnots(0);
    ASSERT_EQ(list.size(), 2);
    // The width is five letters at 20 x 0.55 plus 8, which is 63. The height is 20 x 1.5 + 4 = 34.
    // The old size of 200 x 30 plays no part.
    EXPECT_EQ(list[1].rect, QRectF(110, 95, 5 * 20 * 0.55 + 8, 20 * 1.5 + 4));
    EXPECT_EQ(list[1].uid, before.uid);
    EXPECT_EQ(list[1].contents, "hello");
    EXPECT_EQ(readNote(d.handle(), 1).da, "/Helv 20.0 Tf 1.000 0.000 0.000 rg");

    // Neither applies to other annotations.
    ASSERT_TRUE(d.manager.addStickyNote(0, "n", "", 50, 50));
    // The sticky note was added last and so has index 2. Index 7 does not exist on this page,
    // which the next two calls must report with false.
    EXPECT_FALSE(d.manager.editInlineNote(0, 2, Qt::red, 12)) << "a sticky note is no text box";
    EXPECT_FALSE(d.manager.editInlineNote(0, 7, Qt::red, 12));
    EXPECT_FALSE(d.manager.moveNote(0, 7, 1, 1));
}

// Notes are tied to their page objects by an id. This checks that an id that matches nothing
// leaves the page alone, and how many objects one deletion removes.
TEST(NoteObjects, RemovalByIdAndDeletion)
{
    // The VLID of 0 is what matters here: the annotation looks like a note but owns no objects in
    // the page content.
    RawPage raw{0, {"<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /F 2 /VLID (0) >>"},
                "BT /F1 12 Tf 72 720 Td (Hi) Tj ET"};
    OpenDoc d(rawDocument({raw}));
    const QString before = pageState(d.handle(), 0);
    EXPECT_EQ(d.manager.removeNoteObjects(0, 99), 0);
    // Page objects that belong to no note also report the id 0. Taking 0 as an id to remove would
    // delete ordinary page content, so the call must remove nothing. The page index 7 in the next
    // call does not exist and gives 0 as well.
    EXPECT_EQ(d.manager.removeNoteObjects(0, 0), 0);
    EXPECT_EQ(d.manager.removeNoteObjects(7, 1), 0);
    EXPECT_EQ(pageState(d.handle(), 0), before);

    // A note with VLID 0 has no page objects: the text object stays.
    ASSERT_TRUE(d.manager.deleteAnnotation(0, 0));
    EXPECT_TRUE(d.manager.listPageAnnots(0).isEmpty());
    EXPECT_TRUE(pageState(d.handle(), 0).contains("object 0 type=1")) << "the text stays";
    // The only annotation is already gone, so index 0 is now out of range.
    EXPECT_FALSE(d.manager.deleteAnnotation(0, 0));

    // Eight objects marked with one note's id: a deletion takes the first six.
    PdfBuilder b;
    b.addPage(612, 792);
    for (int i = 0; i < 8; ++i)
        b.addRect(0, QRectF(10 + 20 * i, 10, 10, 10), Qt::black);
    {
        // The rectangles are the page's only objects, so object i is the rectangle drawn at x = 10
        // + 20 * i. The mark with id 5 ties them to the annotation added below, whose VLID is "5".
        PdfiumLocker lock;
        for (int i = 0; i < 8; ++i)
            AnnotationManager::addNoteMark(b.document(), FPDFPage_GetObject(b.page(0), i), 5);
    }
    b.addAnnotation(0, FPDF_ANNOT_TEXT, QRectF(0, 0, 9, 9), {{"VLID", "5"}});
    OpenDoc many(b.bytes());
    // A sticky note has five objects and an inline note one, so both stay under the limit of six.
    ASSERT_TRUE(many.manager.deleteAnnotation(0, 0));
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(many.handle(), 0));
    const QList<FPDF_PAGEOBJECT> left = noteObjects(page.get(), 5);
    ASSERT_EQ(left.size(), 2);
    float l = 0, bottom = 0, r = 0, t = 0;
    FPDFPageObj_GetBounds(left[0], &l, &bottom, &r, &t);
    // Six removed objects leave i = 6 and i = 7. The first of them starts at 10 + 20 * 6 = 130,
    // which shows that the deletion went through the objects from the front.
    EXPECT_NEAR(l, 130, 1) << "the last two stay";
}

// Moving and editing replace a note, so a failure halfway could lose the old one. Each operation
// is made to fail and the page is compared with its state before.
TEST(NotePlacement, AFailedPlacementLeavesThePageAsItWas)
{
    OpenDoc d(PdfBuilder::textDocument(1, "some words"));
    ASSERT_TRUE(d.manager.addStickyNote(0, "old", "a", 100, 100));
    ASSERT_TRUE(d.manager.addInlineNote(0, "old text", "b", false, 11, QRectF(100, 300, 200, 20), Qt::blue));
    // Taken with both notes in place, so it also covers the objects and annotations that the moves
    // and the edit would replace.
    const QString state = pageState(d.handle(), 0);

    QSignalSpy added(&d.manager, &AnnotationManager::annotationAdded);
    // Index 0 is the sticky note and index 1 the inline note. The indices stay valid through the
    // whole loop because no failed operation may reorder the list.
    const std::function<bool()> operations[] = {
        [&] { return d.manager.addStickyNote(0, "new", "", 200, 200); },
        [&] { return d.manager.addInlineNote(0, "new", "", true, 11, QRectF(50, 50, 100, 20), Qt::red); },
        [&] { return d.manager.moveNote(0, 0, 10, 10); },
        [&] { return d.manager.moveNote(0, 1, 10, 10); },
        [&] { return d.manager.editInlineNote(0, 1, Qt::red, 14); },
    };
    for (int i = 0; i < int(std::size(operations)); ++i) {
        SCOPED_TRACE(i);
        // Set again for each operation, so that none of them runs without a failure.
        d.manager.failNextAnnotationCreationForTesting();
        EXPECT_FALSE(operations[i]());
        EXPECT_EQ(d.manager.lastError(), "Cannot create annotation");
        EXPECT_EQ(pageState(d.handle(), 0), state);
    }
    // The spy was made after the two successful notes, so a count of 0 means that no failed
    // operation announced an annotation.
    EXPECT_EQ(added.count(), 0);
    // The document has one page. This failure comes from loading the page and has its own error
    // text.
    EXPECT_FALSE(d.manager.addStickyNote(4, "x", "", 1, 1));
    EXPECT_EQ(d.manager.lastError(), "Cannot load page");
}

// Unlike a note, the signature draft box is a visible annotation with its own appearance. Adding
// it must change the open document and leave the file on disk as it was.
TEST(TextBox, ChangesTheDocumentInMemoryOnly)
{
    OpenDoc d(PdfBuilder::pagesOfSize(1, 612, 792, 90));
    // Read before the box is added, for the byte comparison below.
    const QByteArray file = testfiles::read(d.path);
    // The rectangle is taken in user space even though the page is turned by 90: x runs from 100
    // to 250 and y from 200 to 250, as the check of the stored rectangle shows. The rectangle
    // given to addInlineNote is in displayed coordinates instead.
    ASSERT_TRUE(d.manager.addTextBox(0, "[ Signature ]", QRectF(100, 200, 150, 50)));
    EXPECT_EQ(testfiles::read(d.path), file) << "the file waits for Save";

    const NoteKeys box = readNote(d.handle(), 0);
    EXPECT_EQ(box.subtype, FPDF_ANNOT_FREETEXT);
    // Not hidden, because no page objects stand in for it as they do for a note.
    EXPECT_EQ(box.flags & FPDF_ANNOT_FLAG_HIDDEN, 0);
    EXPECT_EQ(box.da, "/Helv 9 Tf 0 0 1 rg");
    EXPECT_EQ(box.uid, d.manager.lastUid());
    // In order, as PDFium wants it for the box's appearance.
    EXPECT_EQ((std::array<float, 4>{box.rect.left, box.rect.top, box.rect.right, box.rect.bottom}),
              (std::array<float, 4>{100, 250, 250, 200}));
    const QList<AnnotInfo> list = d.manager.listPageAnnots(0);
    ASSERT_EQ(list.size(), 1);
    EXPECT_TRUE(list[0].signatureDraft);
    EXPECT_EQ(list[0].color, QColor(0, 0, 255)) << "listed in its DA's colour";
    // Starts as false, so the check below passes only if loadPageVisuals sets it.
    bool capable = false;
    const QList<AnnotVisual> visuals = d.manager.loadPageVisuals(0, &capable);
    EXPECT_TRUE(capable);
    ASSERT_EQ(visuals.size(), 1);
    EXPECT_TRUE(visuals[0].drawnByView);
    EXPECT_EQ(visuals[0].contents, "[ Signature ]");
    EXPECT_EQ(visuals[0].fontSize, 9.0f);
    {
        PdfiumLocker lock;
        pdfium::ScopedPage page(FPDF_LoadPage(d.handle(), 0));
        pdfium::ScopedAnnotation a(FPDFPage_GetAnnot(page.get(), 0));
        // The colour stays in the file for other readers; PDFium draws the appearance.
        EXPECT_TRUE(FPDFAnnot_HasKey(a.get(), "C"));
        EXPECT_TRUE(FPDFAnnot_HasKey(a.get(), "AP"));
    }
    EXPECT_FALSE(d.manager.addTextBox(3, "x", QRectF(0, 0, 10, 10)));
    EXPECT_EQ(d.manager.lastError(), "Cannot load page");
}

// Saves a sticky and an inline note, then reads the file back in three ways: through a fresh
// manager, through qpdf's check and through poppler's rendering and text extraction.
TEST(NotesRoundTrip, AnotherReaderSeesBothNotes)
{
    OpenDoc d(PdfBuilder::pagesOfSize(1, 612, 792));
    ASSERT_TRUE(d.manager.addStickyNote(0, "hello note", "tester", 400, 450));
    const QString stickyUid = d.manager.lastUid();
    ASSERT_TRUE(d.manager.addInlineNote(0, "floating text", "tester", false, 11, QRectF(360, 520, 200, 30),
                                        QColor(0, 0, 200)));
    const QString inlineUid = d.manager.lastUid();
    ASSERT_TRUE(d.manager.moveNote(0, 0, -300, 100));   // the sticky note to (100, 350)

    const QString saved = d.dir.filePath("notes.pdf");
    // Same open document, new path: the save then writes to this path and not to the file the
    // document was opened from.
    d.manager.setDocument(d.handle(), saved);
    ASSERT_TRUE(d.manager.save()) << d.manager.lastError().toStdString();
    QString report;
    EXPECT_TRUE(pdforacle::qpdfCheck(saved, &report)) << report.toStdString();

    // Opened from the saved bytes with a manager of its own, so nothing can come from the first
    // manager's memory.
    OpenDoc reopened(testfiles::read(saved));
    const QList<AnnotInfo> list = reopened.manager.listPageAnnots(0);
    ASSERT_EQ(list.size(), 2);
    // The inline note comes first although it was added second, because the move re-created the
    // sticky note at the end of the list.
    EXPECT_EQ(list[0].type, "FreeText");
    EXPECT_EQ(list[0].contents, "floating text");
    EXPECT_EQ(list[0].author, "tester");
    EXPECT_EQ(list[0].uid, inlineUid);
    EXPECT_EQ(list[1].type, "Note");
    EXPECT_EQ(list[1].contents, "hello note");
    EXPECT_EQ(list[1].author, "tester");
    EXPECT_EQ(list[1].uid, stickyUid);
    // The given point is the bottom-left corner of the displayed icon on an unrotated page. With
    // the point at (100, 350) and a height of 40, the top is at 310.
    EXPECT_EQ(list[1].rect, QRectF(100, 310, 40, 40));

    const QImage page = pdforacle::renderPage(saved, 0);
    ASSERT_FALSE(page.isNull());
    page.save(testfiles::artifactsDir() + "/notes_roundtrip_poppler.png");
    // One pixel is one point here. (104, 330) lies inside the moved square, which spans 100 to 140
    // by 310 to 350. (404, 430) is the same spot in the square before the move, whose corner was
    // at (400, 410).
    EXPECT_EQ(page.pixelColor(104, 330), QColor(255, 220, 0)) << "the icon's yellow at its new place";
    EXPECT_NE(page.pixelColor(404, 430), QColor(255, 220, 0)) << "and not at the old one";
    // The text can be extracted although the annotation is hidden, because it is drawn in the page
    // content.
    EXPECT_TRUE(pdforacle::extractText(saved, 0).contains("floating text"));
}

TEST(NotesRoundTrip, TextOutsideWinAnsiReadsBackWhole)
{
    const QString vietnamese = QString::fromUtf8("Tiếng Việt có dấu");
    OpenDoc d(PdfBuilder::pagesOfSize(1, 612, 792));
    ASSERT_TRUE(d.manager.addInlineNote(0, vietnamese, "", false, 14, QRectF(100, 100, 250, 30), Qt::black));
    const QString saved = d.dir.filePath("vi.pdf");
    d.manager.setDocument(d.handle(), saved);
    ASSERT_TRUE(d.manager.save());
    EXPECT_TRUE(pdforacle::qpdfCheck(saved));
    EXPECT_TRUE(pdforacle::extractText(saved, 0).contains(vietnamese))
        << pdforacle::extractText(saved, 0).toStdString();

    OpenDoc reopened(testfiles::read(saved));
    // value(0) gives a default entry for an empty list, so a lost note fails the comparison and
    // does not read out of range.
    EXPECT_EQ(reopened.manager.listPageAnnots(0).value(0).contents, vietnamese);

    // Drawn: dark glyph pixels across the box, on the letters' line.
    const QImage page = pdforacle::renderPage(saved, 0);
    // Counts dark pixels in the 250 x 30 box and remembers the one furthest right. The count shows
    // that glyphs are drawn. The position shows that the text runs more than 100 points from the
    // box's left edge.
    int dark = 0, rightmost = 0;
    for (int y = 100; y < 130; ++y)
        for (int x = 100; x < 350; ++x)
            if (qGray(page.pixel(x, y)) < 100) {
                ++dark;
                rightmost = std::max(rightmost, x);
            }
    EXPECT_GT(dark, 150);
    EXPECT_GT(rightmost, 200) << "the whole text, not a few glyphs";
}

// The saved file's objects as qpdf lists them (only those reachable from the trailer).
struct SavedObjects {
    // Maps "obj:" plus a reference, such as "obj:7 0 R", to an object. In qpdf's JSON a reference
    // is a plain string, which is how the methods below tell it from a dictionary written in
    // place.
    QJsonObject all;

    // A value that may be a reference, as a dictionary (a stream's dictionary for a stream).
    QJsonObject dict(const QJsonValue& value) const
    {
        // A value in place is returned as it is. An unknown reference or a missing value gives an
        // empty object, so chained lookups end in an empty result that the test's checks then
        // catch.
        if (!value.isString())
            return value.toObject();
        const QJsonObject o = all.value("obj:" + value.toString()).toObject();
        return o.contains("stream") ? o["stream"].toObject()["dict"].toObject() : o["value"].toObject();
    }
    QByteArray data(const QString& ref) const
    {
        // qpdf writes stream data as base64 text. An unknown reference gives empty data.
        return QByteArray::fromBase64(
            all.value("obj:" + ref).toObject()["stream"].toObject()["data"].toString().toLatin1());
    }
    // The references of every object whose dictionary has the key and type (any type when
    // empty).
    QStringList refsWith(const QString& key, const QString& type = {}) const
    {
        QStringList out;
        for (auto it = all.begin(); it != all.end(); ++it) {
            // Entries other than objects, such as the trailer, have no "obj:" prefix. The
            // references come out in the order of their key strings, where "obj:10 0 R" sorts
            // before "obj:9 0 R", so the list need not follow the page order.
            if (!it.key().startsWith("obj:"))
                continue;
            const QJsonObject d = dict(it.key().mid(4));
            if (d.contains(key) && (type.isEmpty() || d["/Type"].toString() == type))
                out << it.key().mid(4);
        }
        return out;
    }
    // The embedded program of a composite font.
    QByteArray fontProgram(const QString& type0Ref) const
    {
        // Follows the chain from the composite font to its one descendant, on to that font's
        // descriptor and to the TrueType program in /FontFile2. A missing link gives empty data.
        const QJsonArray descendants = dict(type0Ref)["/DescendantFonts"].toArray();
        const QJsonObject descriptor = dict(dict(descendants.at(0))["/FontDescriptor"]);
        return data(descriptor["/FontFile2"].toString());
    }
};

// The text that hexadecimal glyph codes of a subset stand for.
QString textOfGlyphs(const QByteArray& hex, const FontSubset& font)
{
    // FontSubset maps characters to glyphs, so the table is turned round here.
    QHash<quint16, char32_t> characterOf;
    for (const char32_t c : font.characters())
        characterOf.insert(font.glyph(c), c);
    QString out;
    // A glyph code is two bytes, written as four hexadecimal digits: "00010002" is glyph 1
    // followed by glyph 2. A code the subset does not know becomes a question mark, so a wrong
    // font shows up as wrong text and is not skipped.
    for (qsizetype i = 0; i + 4 <= hex.size(); i += 4) {
        const char32_t c = characterOf.value(quint16(hex.mid(i, 4).toUInt(nullptr, 16)), U'?');
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// Every text box whose appearance shows glyph codes shows its own text with them, in the
// font its appearance names; the number of such text boxes.
int expectAppearancesShowTheirText(const SavedObjects& objects)
{
    int checked = 0;
    // The dot must match line breaks, because the position and colour stand on lines between Tf
    // and Tj. If a stream has several hexadecimal strings, the greedy match takes the last.
    static const QRegularExpression shown("/VLFont [0-9.]+ Tf\\n.*<([0-9A-F]+)> Tj",
                                          QRegularExpression::DotMatchesEverythingOption);
    for (const QString& page : objects.refsWith("/MediaBox", "/Page")) {
        for (const QJsonValue& a : objects.dict(page)["/Annots"].toArray()) {
            const QJsonObject annot = objects.dict(a);
            const QString normal = annot["/AP"].toObject()["/N"].toString();
            const QRegularExpressionMatch m = shown.match(QString::fromLatin1(objects.data(normal)));
            // Appearances without /VLFont are passed over and not counted. The caller has to check
            // the returned number, otherwise a file with no such appearance would pass.
            if (!m.hasMatch())
                continue;
            const QJsonValue font = objects.dict(objects.dict(normal)["/Resources"])["/Font"].toObject()["/VLFont"];
            const FontSubset subset = FontSubset::fromData(objects.fontProgram(font.toString()));
            // qpdf marks text strings in its JSON with "u:", so the same prefix is put before the
            // decoded text.
            EXPECT_EQ("u:" + textOfGlyphs(m.captured(1).toLatin1(), subset), annot["/Contents"].toString());
            ++checked;
        }
    }
    return checked;
}

// Draws a page of the open document, without saving it first. The scale is in pixels per point: 2
// makes a 612 x 792 page 1224 x 1584 pixels.
QImage renderInMemory(FPDF_DOCUMENT doc, int pageIndex, double scale)
{
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
    const int w = int(FPDF_GetPageWidth(page.get()) * scale), h = int(FPDF_GetPageHeight(page.get()) * scale);
    // The bitmap is made over this image, so the image is declared first and outlives it. The
    // drawing then lands in the image that is returned.
    QImage image = rendertask::whiteTarget(w, h);
    pdfium::ScopedBitmap bitmap(rendertask::wrapImage(image));
    FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, w, h, 0, rendertask::renderFlags(false));
    return image;
}

// Three pages sharing one /ExtGState and one /Font dictionary. Each draws, through a form
// XObject that uses the page's resources, a 30 % blue box over a line of text, and the
// form's own text in a font only it names; /Fm1 and /GS9 are named by nothing.
QByteArray sharedResourcesDocument()
{
    RawPdf raw;
    const QVector<QSizeF> sizes(3, QSizeF(400, 300));
    QVector<QByteArray> contents;
    // The form is placed at (50, 120) and is 200 x 100, so it covers the line that starts at (60,
    // 150). Changed transparency would alter how that text looks through the box.
    for (int i = 0; i < 3; ++i)
        contents << "BT /F1 24 Tf 60 150 Td (Under the box " + QByteArray::number(i + 1) +
                        ") Tj ET q 1 0 0 1 50 120 cm /Fm0 Do Q";
    const int catalog = raw.addCatalogWithPages(sizes, {}, contents);
    const int states = raw.add("<< /GS0 << /Type /ExtGState /ca 0.3 /CA 0.3 >> /GS9 << /Type /ExtGState /ca 0.5 >> >>");
    const int fonts = raw.add("<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
                              "/F2 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >>");
    const int form = raw.addStream("/Type /XObject /Subtype /Form /BBox [0 0 200 100]",
                                   "/GS0 gs 0 0 1 rg 0 0 200 100 re f BT /F2 14 Tf 0 0 0 rg 10 80 Td (form) Tj ET");
    const QByteArray resources = "/Resources << /ExtGState " + QByteArray::number(states) + " 0 R /Font " +
                                 QByteArray::number(fonts) + " 0 R /XObject << /Fm0 " + QByteArray::number(form) +
                                 " 0 R /Fm1 " + QByteArray::number(form) + " 0 R >> >>";
    for (int i = 0; i < 3; ++i) {
        // The pages are first made without resources, since the numbers of the shared objects are
        // not known yet, and are then replaced here. The /Contents reference relies on each page's
        // content stream being the object numbered just before the page.
        const int pageObject = raw.pageObjects()[i];
        raw.set(pageObject, "<< /Type /Page /Parent " + QByteArray::number(raw.pagesObject()) +
                                " 0 R /MediaBox [0 0 400 300] /Contents " + QByteArray::number(pageObject - 1) +
                                " 0 R " + resources + " >>");
    }
    return raw.build(catalog);
}

// The names of each resource category of the page's /Resources in qpdf's JSON.
QMap<QString, QStringList> resourceNames(const QJsonObject& all, const QString& pageRef)
{
    // The page's resources and their categories may be written in place or as references, so each
    // level goes through this step.
    const auto resolve = [&all](const QJsonValue& v) {
        return v.isString() ? all.value("obj:" + v.toString()).toObject()["value"].toObject() : v.toObject();
    };
    QMap<QString, QStringList> out;
    const QJsonObject resources = resolve(resolve(pageRef)["/Resources"]);
    // A category that is not a dictionary, such as a /ProcSet array, gets an empty list.
    for (auto it = resources.begin(); it != resources.end(); ++it)
        out[it.key()] = resolve(it.value()).keys();
    return out;
}

TEST(NotesSave, PagesKeepEveryResourceEntryAndLookAsBefore)
{
    OpenDoc d(sharedResourcesDocument());
    QList<QImage> before;
    // Rendered from the file as it was before any note, by the same renderer that draws the saved
    // file later.
    for (int p = 0; p < 3; ++p)
        before << pdforacle::renderPage(d.path, p);
    // Plain text and a sticky note: both make PDFium write the page's content anew.
    const QRectF box(250, 250, 100, 18);
    ASSERT_TRUE(d.manager.addInlineNote(0, "Note", "", false, 11, box, Qt::red));
    // The first page gets one note, the second two and the third none. The third shows whether
    // changes to resources the pages share reach a page that was not touched.
    ASSERT_TRUE(d.manager.addInlineNote(1, "Note", "", false, 11, box, Qt::red));
    ASSERT_TRUE(d.manager.addStickyNote(1, "icon", "", 20, 290));
    const QString saved = d.dir.filePath("saved.pdf");
    d.manager.setDocument(d.handle(), saved);
    ASSERT_TRUE(d.manager.save()) << d.manager.lastError().toStdString();
    QString report;
    EXPECT_TRUE(pdforacle::qpdfCheck(saved, &report)) << report.toStdString();

    const QJsonObject all = pdforacle::qpdfObjects(saved);
    const SavedObjects objects{all};
    // The order may differ from the page order, which does no harm here because the pages must all
    // hold the same names.
    const QStringList pages = objects.refsWith("/MediaBox", "/Page");
    ASSERT_EQ(pages.size(), 3);
    for (const QString& page : pages) {
        const QMap<QString, QStringList> names = resourceNames(all, page);
        // /GS0 and /F2 are used only inside the form, and /GS9 and /Fm1 nowhere. A rewrite that
        // kept just the names found in the page's own content would lose them, and the form would
        // then draw without its transparency or its font.
        for (const char* name : {"/GS0", "/GS9"})
            EXPECT_TRUE(names["/ExtGState"].contains(name)) << page.toStdString() << " " << name;
        for (const char* name : {"/F1", "/F2"})
            EXPECT_TRUE(names["/Font"].contains(name)) << page.toStdString() << " " << name;
        for (const char* name : {"/Fm0", "/Fm1"})
            EXPECT_TRUE(names["/XObject"].contains(name)) << page.toStdString() << " " << name;
    }

    // What poppler draws is what it drew before, outside the notes.
    const QRect notes[3] = {box.toAlignedRect().adjusted(-3, -3, 40, 3),
                            box.toAlignedRect().adjusted(-3, -3, 40, 3).united(QRect(15, 245, 50, 50)), QRect()};
    // The first page leaves out x 247 to 390 and y 247 to 271 around the text box. The second also
    // leaves out the icon, which spans 20 to 60 by 250 to 290. The empty rectangle of the third
    // contains no point, so there each pixel is compared.
    for (int p = 0; p < 3; ++p) {
        const QImage after = pdforacle::renderPage(saved, p);
        after.save(testfiles::artifactsDir() + QStringLiteral("/notes_shared_resources_p%1.png").arg(p + 1));
        // An assertion that stops the test, because the loops below read both images at the same
        // coordinates.
        ASSERT_EQ(after.size(), before[p].size());
        int differing = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (!notes[p].contains(x, y) && after.pixel(x, y) != before[p].pixel(x, y))
                    ++differing;
        EXPECT_EQ(differing, 0) << "page " << p + 1;
    }
}

TEST(TextBoxFont, OneSubsetOfTheGlyphsInUseAcrossCreatesAndEdits)
{
    const QString japanese = QString::fromUtf8("日本語");
    const QString vietnamese = QString::fromUtf8("Tiếng Việt");
    OpenDoc d(PdfBuilder::pagesOfSize(2, 612, 792));
    LogCapture log;
    ASSERT_TRUE(d.manager.addInlineNote(0, japanese, "", false, 14, QRectF(100, 100, 120, 24), Qt::black));
    ASSERT_TRUE(d.manager.addInlineNote(1, vietnamese, "", false, 14, QRectF(100, 200, 150, 24), Qt::black));
    // Each page holds one annotation, so the re-created one is at index 0 again.
    ASSERT_TRUE(d.manager.moveNote(0, 0, 10, -10));
    ASSERT_TRUE(d.manager.editInlineNote(1, 0, Qt::blue, 16));
    // Repeats a character that is already in use, so the text changes but the set of glyphs does
    // not.
    ASSERT_TRUE(d.manager.editNoteText(0, 0, japanese + QString::fromUtf8("本")));
    ASSERT_TRUE(d.manager.addInlineNote(1, QString::fromUtf8("Việt"), "", false, 11, QRectF(300, 300, 80, 20),
                                        Qt::red));
    // Made for the first text box and again when the second needed more glyphs; the
    // moves, edits and the last text box reuse it.
    EXPECT_EQ(log.count("[inote] font subset of"), 2);

    const QString saved = d.dir.filePath("fonts.pdf");
    d.manager.setDocument(d.handle(), saved);
    ASSERT_TRUE(d.manager.save()) << d.manager.lastError().toStdString();
    QString report;
    EXPECT_TRUE(pdforacle::qpdfCheck(saved, &report)) << report.toStdString();

    const SavedObjects objects{pdforacle::qpdfObjects(saved)};
    const QStringList programs = objects.refsWith("/FontFile2", "/FontDescriptor");
    // Only objects reachable from the trailer are listed. A second program here would mean that a
    // text box still refers to an earlier subset.
    ASSERT_EQ(programs.size(), 1) << programs.join(", ").toStdString();
    const QByteArray program = objects.data(objects.dict(programs[0])["/FontFile2"].toString());
    const FontSubset font = FontSubset::fromData(program);
    ASSERT_TRUE(font.isValid());
    const QSet<char32_t> used = FontSubset::charactersOf(japanese + vietnamese);
    const QList<char32_t> held = font.characters();
    // Equality and not mere inclusion: characters that no text box uses must not be carried along
    // either.
    EXPECT_EQ(QSet<char32_t>(held.begin(), held.end()), used);
    // The missing glyph and a few parts of composite accented letters besides.
    EXPECT_LE(font.glyphCount(), used.size() + 8);
    EXPECT_LT(program.size(), 40000);
    EXPECT_LT(QFileInfo(saved).size(), 80000);
    // Named as a subset, which PDF asks of one ("ABCDEF+Name"), in another reader's eyes.
    int embedded = 0;
    for (const QMap<QString, QString>& f : pdforacle::fonts(saved)) {
        // Fonts that are not embedded carry no program and are left out of the subset checks.
        if (f["emb"] != "yes")
            continue;
        ++embedded;
        EXPECT_EQ(f["sub"], "yes") << f["name"].toStdString();
        EXPECT_TRUE(QRegularExpression("^[A-Z]{6}\\+\\S+$").match(f["name"]).hasMatch()) << f["name"].toStdString();
    }
    EXPECT_EQ(embedded, 1);
    EXPECT_TRUE(pdforacle::extractText(saved, 0).contains(japanese + QString::fromUtf8("本")));
    EXPECT_TRUE(pdforacle::extractText(saved, 1).contains(QString::fromUtf8("Việt")));

    // Opened again: a new text box needing another glyph replaces the file's subset.
    OpenDoc reopened(testfiles::read(saved));
    const QString more = QString::fromUtf8("漢字");
    ASSERT_TRUE(reopened.manager.addInlineNote(0, more, "", false, 14, QRectF(100, 400, 60, 24), Qt::black));
    const QString again = reopened.dir.filePath("again.pdf");
    reopened.manager.setDocument(reopened.handle(), again);
    ASSERT_TRUE(reopened.manager.save()) << reopened.manager.lastError().toStdString();
    const SavedObjects second{pdforacle::qpdfObjects(again)};
    const QStringList secondPrograms = second.refsWith("/FontFile2", "/FontDescriptor");
    ASSERT_EQ(secondPrograms.size(), 1);
    const QList<char32_t> grown =
        FontSubset::fromData(second.data(second.dict(secondPrograms[0])["/FontFile2"].toString())).characters();
    // The new subset must hold the characters of the file's subset as well as the two new ones.
    // The new manager never saw the earlier texts being added, so they have to come from the file.
    EXPECT_EQ(QSet<char32_t>(grown.begin(), grown.end()), used + FontSubset::charactersOf(more));
    EXPECT_TRUE(pdforacle::extractText(again, 1).contains(vietnamese)) << "earlier text boxes drawn with it";
    // Four text boxes: the Japanese one on the first page, the two Vietnamese ones on the second,
    // and the one just added. Glyph codes depend on the subset, so the older appearances must fit
    // the font that replaced theirs.
    EXPECT_EQ(expectAppearancesShowTheirText(second), 4) << "and their appearances too";
}

// The embedded fonts the page's note texts are drawn with, as their data.
QList<QByteArray> noteFontsOnPage(FPDF_DOCUMENT doc, int pageIndex)
{
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
    QList<QByteArray> out;
    // A page that cannot be loaded ends the loop at once and gives an empty list.
    for (int i = 0; page && i < FPDFPage_CountObjects(page.get()); ++i) {
        FPDF_PAGEOBJECT object = FPDFPage_GetObject(page.get(), i);
        // A mark id of 0 means that the text belongs to no note, so the page's own text is left
        // out.
        if (FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_TEXT || AnnotationManager::noteMarkId(object) == 0)
            continue;
        FPDF_FONT font = FPDFTextObj_GetFont(object);
        size_t size = 0;
        // The first call passes no buffer and only asks for the size; the second fills a buffer of
        // that size. The font data itself is returned, so two text objects compare equal when
        // their programs have the same bytes.
        if (FPDFFont_GetIsEmbedded(font) != 1 || !FPDFFont_GetFontData(font, nullptr, 0, &size))
            continue;
        QByteArray data(qsizetype(size), '\0');
        FPDFFont_GetFontData(font, reinterpret_cast<unsigned char*>(data.data()), size, &size);
        out << data;
    }
    return out;
}

// A text box that needs a glyph the document's subset lacks gets a subset of its own and
// changes no other page; the save draws every text box with one subset, reading only the
// pages that hold text boxes.
TEST(TextBoxFont, ANewGlyphChangesOnlyItsPageAndTheSaveUnifiesTheTextBoxPages)
{
    // Forty pages with text boxes on just three of them, so that a save that read every page would
    // show in the logged page count.
    OpenDoc d(PdfBuilder::pagesOfSize(40, 300, 300));
    ASSERT_TRUE(d.manager.addInlineNote(3, QString::fromUtf8("日本"), "", false, 14, QRectF(20, 20, 60, 24), Qt::black));
    ASSERT_TRUE(d.manager.addInlineNote(30, QString::fromUtf8("語"), "", false, 14, QRectF(20, 20, 60, 24), Qt::black));
    const QString first = d.dir.filePath("first.pdf");
    d.manager.setDocument(d.handle(), first);
    ASSERT_TRUE(d.manager.save()) << d.manager.lastError().toStdString();

    OpenDoc reopened(testfiles::read(first));
    const QList<QByteArray> before3 = noteFontsOnPage(reopened.handle(), 3);
    const QList<QByteArray> before30 = noteFontsOnPage(reopened.handle(), 30);
    ASSERT_EQ(before3.size(), 1);
    ASSERT_EQ(before30, before3) << "the first save left one subset";
    // The log and the spy start after the first save, so they cover only the new text box and the
    // second save.
    LogCapture log;
    QSignalSpy redrawn(&reopened.manager, &AnnotationManager::pagesRedrawn);
    ASSERT_TRUE(reopened.manager.addInlineNote(10, QString::fromUtf8("漢"), "", false, 14, QRectF(20, 20, 60, 24),
                                               Qt::black));
    // Same bytes as before on both older pages: the new glyph went into a font for page 10 alone,
    // and no redraw was signalled.
    EXPECT_EQ(noteFontsOnPage(reopened.handle(), 3), before3);
    EXPECT_EQ(noteFontsOnPage(reopened.handle(), 30), before30);
    EXPECT_EQ(redrawn.count(), 0);

    const QString second = reopened.dir.filePath("second.pdf");
    reopened.manager.setDocument(reopened.handle(), second);
    ASSERT_TRUE(reopened.manager.save()) << reopened.manager.lastError().toStdString();
    // Three pages hold text boxes. Before the save they use two fonts: the file's subset on pages
    // 3 and 30, and the separate one on page 10.
    EXPECT_TRUE(log.contains("[inote] text box pages read= 3 fonts= 2")) << log.lines().join("\n").toStdString();
    // One signal for the whole save. It names all three pages, because the common subset with the
    // added glyph replaces both earlier fonts.
    ASSERT_EQ(redrawn.count(), 1);
    EXPECT_EQ(redrawn[0][0].value<QList<int>>(), (QList<int>{3, 10, 30}));
    // Taken from page 10 and then expected on all three pages. If that page had no embedded note
    // font, value(0) would be empty data and the comparison would fail.
    const QByteArray unified = noteFontsOnPage(reopened.handle(), 10).value(0);
    for (const int p : {3, 10, 30})
        EXPECT_EQ(noteFontsOnPage(reopened.handle(), p), QList<QByteArray>{unified}) << p;

    const SavedObjects objects{pdforacle::qpdfObjects(second)};
    const QStringList programs = objects.refsWith("/FontFile2", "/FontDescriptor");
    ASSERT_EQ(programs.size(), 1);
    const QList<char32_t> held =
        FontSubset::fromData(objects.data(objects.dict(programs[0])["/FontFile2"].toString())).characters();
    EXPECT_EQ(QSet<char32_t>(held.begin(), held.end()), FontSubset::charactersOf(QString::fromUtf8("日本語漢")));
    EXPECT_TRUE(pdforacle::extractText(second, 3).contains(QString::fromUtf8("日本")));
    EXPECT_TRUE(pdforacle::extractText(second, 30).contains(QString::fromUtf8("語")));
    EXPECT_TRUE(pdforacle::extractText(second, 10).contains(QString::fromUtf8("漢")));
}

// Checks the same three glyphs in PDFium's drawing of the open document, in poppler's drawing of
// the saved file, and in the codes of the annotation's appearance stream.
TEST(TextBoxFont, JapaneseShowsItsGlyphsOnScreenInPopplerAndInTheAppearance)
{
    const QString japanese = QString::fromUtf8("日本語");
    OpenDoc d(PdfBuilder::pagesOfSize(1, 612, 792));
    ASSERT_TRUE(d.manager.addInlineNote(0, japanese, "", false, 20, QRectF(100, 100, 100, 30), Qt::black));
    // The text's baseline lies 2 points above the box's bottom, 4 points in.
    const QImage screen = renderInMemory(d.handle(), 0, 2);
    screen.save(testfiles::artifactsDir() + "/textbox_japanese_pdfium.png");
    expectDistinctGlyphs(screen, 104, 106, 20, 2, 3);

    const QString saved = d.dir.filePath("japanese.pdf");
    d.manager.setDocument(d.handle(), saved);
    ASSERT_TRUE(d.manager.save()) << d.manager.lastError().toStdString();
    // 144 dots per inch are 2 pixels per point, the scale of the PDFium image, so both images can
    // be checked with the same arguments.
    const QImage poppler = pdforacle::renderPage(saved, 0, 144);
    poppler.save(testfiles::artifactsDir() + "/textbox_japanese_poppler.png");
    expectDistinctGlyphs(poppler, 104, 106, 20, 2, 3);

    // The appearance shows the same glyphs with the font the page draws them with.
    const SavedObjects objects{pdforacle::qpdfObjects(saved)};
    const QStringList pages = objects.refsWith("/MediaBox", "/Page");
    ASSERT_EQ(pages.size(), 1);
    const QJsonObject page = objects.dict(pages[0]);
    const QJsonObject annot = objects.dict(page["/Annots"].toArray().at(0));
    ASSERT_EQ(annot["/Subtype"].toString(), "/FreeText");
    const QString normal = annot["/AP"].toObject()["/N"].toString();
    const QByteArray content = objects.data(normal);
    const QRegularExpressionMatch shown =
        QRegularExpression("/VLFont 20\\.0 Tf\\n.*<([0-9A-F]+)> Tj", QRegularExpression::DotMatchesEverythingOption)
            .match(QString::fromLatin1(content));
    ASSERT_TRUE(shown.hasMatch()) << content.toStdString();
    const QJsonValue apFont = objects.dict(objects.dict(normal)["/Resources"])["/Font"].toObject()["/VLFont"];
    // The font must be a reference. Only then does the comparison below show that it is the same
    // object as the page's font and not a copy in the appearance.
    ASSERT_TRUE(apFont.isString()) << "the appearance names its font";
    const QJsonObject pageFonts = objects.dict(page["/Resources"])["/Font"].toObject();
    bool samePageFont = false;
    for (const QJsonValue& f : pageFonts)
        samePageFont = samePageFont || f == apFont;
    EXPECT_TRUE(samePageFont) << "the font the page draws the text box with";
    // The codes are read back through the font program the appearance refers to. A code from
    // another subset would give another character or a question mark.
    EXPECT_EQ(textOfGlyphs(shown.captured(1).toLatin1(), FontSubset::fromData(objects.fontProgram(apFont.toString()))),
              japanese);
}

}  // namespace
