// Sticky notes, inline notes and the signature draft box: what they put on the page and
// into the annotation, and how they move and change.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "AnnotKeys.h"
#include "AnnotPageState.h"
#include "AnnotTestDoc.h"
#include "LogCapture.h"
#include "PageMapping.h"
#include "PdfBuilder.h"
#include "PdfOracle.h"
#include "PdfiumStrings.h"
#include "QtPrinters.h"

using namespace annottest;

namespace {

PageMapping displayed(int rotate)
{
    const bool quarter = rotate == 90 || rotate == 270;
    return PageMapping(quarter ? 792 : 612, quarter ? 612 : 792, rotate / 90);
}

// User-space bounds of the note's filled square (its first object), in page points.
QRectF iconOnScreen(FPDF_DOCUMENT doc, quint32 id, int rotate, int* objectCount = nullptr)
{
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, 0));
    const QList<FPDF_PAGEOBJECT> objects = noteObjects(page.get(), id);
    if (objectCount)
        *objectCount = int(objects.size());
    if (objects.isEmpty())
        return {};
    float l = 0, b = 0, r = 0, t = 0;
    FPDFPageObj_GetBounds(objects[0], &l, &b, &r, &t);
    return displayed(rotate).toPage(QRectF(QPointF(l, b), QPointF(r, t)));
}

struct NoteKeys {
    int subtype = 0;
    int flags = 0;
    QString id, uid, contents, author, da, ap;
    FS_RECTF rect{};
};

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
    k.ap = pdfium::readUtf16([&](char* buffer, unsigned long size) {
        return FPDFAnnot_GetAP(a.get(), FPDF_ANNOT_APPEARANCEMODE_NORMAL, reinterpret_cast<FPDF_WCHAR*>(buffer), size);
    });
    FPDFAnnot_GetRect(a.get(), &k.rect);
    return k;
}

TEST(StickyNote, PlacedUprightAtThePointAndMovedBackOnEveryRotation)
{
    struct Case {
        int rotate;
        QRectF user;   // the icon's square in user space
    };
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
        EXPECT_TRUE(note.flags & FPDF_ANNOT_FLAG_HIDDEN);
        const quint32 id = note.id.toUInt();
        ASSERT_GE(id, 1u);
        EXPECT_TRUE(note.uid.startsWith(QString::number(id + 1) + "_")) << note.uid.toStdString();
        EXPECT_EQ(note.uid, d.manager.lastUid());
        EXPECT_EQ(note.contents, "hello");
        EXPECT_EQ(note.author, "me");
        EXPECT_EQ(QRectF(QPointF(note.rect.left, note.rect.top), QPointF(note.rect.right, note.rect.bottom)), c.user);

        int objects = 0;
        const QRectF icon = iconOnScreen(d.handle(), id, c.rotate, &objects);
        EXPECT_EQ(objects, 5);
        EXPECT_EQ(displayed(c.rotate).toPdf(icon), c.user);
        ASSERT_EQ(added.count(), 1);
        const AnnotInfo info = added[0][1].value<AnnotInfo>();
        EXPECT_EQ(info.type, "Note");
        EXPECT_EQ(info.rect, QRectF(100, 200, 40, 40));
        EXPECT_EQ(info.annotIndex, -1);

        // Ten points right, then back: the icon returns exactly, the uid stays.
        ASSERT_TRUE(d.manager.moveNote(0, 0, 10, 0));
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
        int left = -1;
        iconOnScreen(d.handle(), id, c.rotate, &left);
        EXPECT_EQ(left, 0) << "the first icon's objects are gone";
        EXPECT_EQ(d.manager.listPageAnnots(0).size(), 1);
    }
}

TEST(InlineNote, AppearanceBytesFittedSizeAndLog)
{
    struct Case {
        int rotate;
        QString text;
        QColor color;
        float size;
        QString ap;
    };
    const QString body = "BT\n/Helv 11.0 Tf\n1.000 0.000 0.000 rg\n4.0 13.0 Td\n(a\\(b\\)) Tj\nET\nQ";
    const Case cases[] = {
        {0, "a(b)", Qt::red, 11, "q\n" + body},
        {90, "a(b)", Qt::red, 11, "q\n0 -1 1 0 0 200.00 cm\n" + body},
        {180, "a(b)", Qt::red, 11, "q\n-1 0 0 -1 200.00 30.00 cm\n" + body},
        {270, "a(b)", Qt::red, 11, "q\n0 1 -1 0 30.00 0 cm\n" + body},
        // 30 characters in 200 points at 11 fit; in 100 they shrink to max(6, 92 / 18).
        {0, QString::fromUtf8("x\\y\u00e9"), QColor(0, 0, 255), 9,
         "q\nBT\n/Helv 9.0 Tf\n0.000 0.000 1.000 rg\n4.0 11.0 Td\n(x\\\\y?) Tj\nET\nQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotate);
        OpenDoc d(PdfBuilder::pagesOfSize(1, 612, 792, c.rotate));
        LogCapture log;
        ASSERT_TRUE(d.manager.addInlineNote(0, c.text, "", false, c.size, QRectF(100, 100, 200, 30), c.color));
        const NoteKeys note = readNote(d.handle(), 0);
        EXPECT_EQ(note.ap, c.ap);
        EXPECT_EQ(note.subtype, FPDF_ANNOT_FREETEXT);
        EXPECT_TRUE(note.flags & FPDF_ANNOT_FLAG_HIDDEN);
        EXPECT_TRUE(note.author.isEmpty()) << "an empty author writes no T";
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
    QList<AnnotInfo> list = d.manager.listPageAnnots(0);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].rect, QRectF(110, 95, 200, 30));
    EXPECT_EQ(list[1].uid, before.uid);
    EXPECT_EQ(list[1].author, "tester");
    EXPECT_EQ(readNote(d.handle(), 1).da, "/Helv 9.0 Tf 0.000 0.000 1.000 rg");

    // The foreign box comes back black at 11.
    ASSERT_TRUE(d.manager.moveNote(0, 0, 0, 0));
    EXPECT_EQ(readNote(d.handle(), 1).da, "/Helv 11.0 Tf 0.000 0.000 0.000 rg");
    EXPECT_EQ(readNote(d.handle(), 1).uid, "9_9");

    // Now at index 0: a new colour and size, top-left kept, sized to the text.
    ASSERT_TRUE(d.manager.editInlineNote(0, 0, Qt::red, 20));
    list = d.manager.listPageAnnots(0);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].rect, QRectF(110, 95, 5 * 20 * 0.55 + 8, 20 * 1.5 + 4));
    EXPECT_EQ(list[1].uid, before.uid);
    EXPECT_EQ(list[1].contents, "hello");
    EXPECT_EQ(readNote(d.handle(), 1).da, "/Helv 20.0 Tf 1.000 0.000 0.000 rg");

    // Neither applies to other annotations.
    ASSERT_TRUE(d.manager.addStickyNote(0, "n", "", 50, 50));
    EXPECT_FALSE(d.manager.editInlineNote(0, 2, Qt::red, 12)) << "a sticky note is no text box";
    EXPECT_FALSE(d.manager.editInlineNote(0, 7, Qt::red, 12));
    EXPECT_FALSE(d.manager.moveNote(0, 7, 1, 1));
}

TEST(NoteObjects, RemovalByIdAndDeletion)
{
    RawPage raw{0, {"<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /F 2 /VLID (0) >>"},
                "BT /F1 12 Tf 72 720 Td (Hi) Tj ET"};
    OpenDoc d(rawDocument({raw}));
    const QString before = pageState(d.handle(), 0);
    EXPECT_EQ(d.manager.removeNoteObjects(0, 99), 0);
    EXPECT_EQ(d.manager.removeNoteObjects(0, 0), 0);
    EXPECT_EQ(d.manager.removeNoteObjects(7, 1), 0);
    EXPECT_EQ(pageState(d.handle(), 0), before);

    // A note with VLID 0 has no page objects: the text object stays.
    ASSERT_TRUE(d.manager.deleteAnnotation(0, 0));
    EXPECT_TRUE(d.manager.listPageAnnots(0).isEmpty());
    EXPECT_TRUE(pageState(d.handle(), 0).contains("object 0 type=1")) << "the text stays";
    EXPECT_FALSE(d.manager.deleteAnnotation(0, 0));

    // Eight objects marked with one note's id: a deletion takes the first six.
    PdfBuilder b;
    b.addPage(612, 792);
    for (int i = 0; i < 8; ++i)
        b.addRect(0, QRectF(10 + 20 * i, 10, 10, 10), Qt::black);
    {
        PdfiumLocker lock;
        for (int i = 0; i < 8; ++i)
            AnnotationManager::addNoteMark(b.document(), FPDFPage_GetObject(b.page(0), i), 5);
    }
    b.addAnnotation(0, FPDF_ANNOT_TEXT, QRectF(0, 0, 9, 9), {{"VLID", "5"}});
    OpenDoc many(b.bytes());
    ASSERT_TRUE(many.manager.deleteAnnotation(0, 0));
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(many.handle(), 0));
    const QList<FPDF_PAGEOBJECT> left = noteObjects(page.get(), 5);
    ASSERT_EQ(left.size(), 2);
    float l = 0, bottom = 0, r = 0, t = 0;
    FPDFPageObj_GetBounds(left[0], &l, &bottom, &r, &t);
    EXPECT_NEAR(l, 130, 1) << "the last two stay";
}

TEST(NotePlacement, AFailedPlacementLeavesThePageAsItWas)
{
    OpenDoc d(PdfBuilder::textDocument(1, "some words"));
    ASSERT_TRUE(d.manager.addStickyNote(0, "old", "a", 100, 100));
    ASSERT_TRUE(d.manager.addInlineNote(0, "old text", "b", false, 11, QRectF(100, 300, 200, 20), Qt::blue));
    const QString state = pageState(d.handle(), 0);

    QSignalSpy added(&d.manager, &AnnotationManager::annotationAdded);
    const std::function<bool()> operations[] = {
        [&] { return d.manager.addStickyNote(0, "new", "", 200, 200); },
        [&] { return d.manager.addInlineNote(0, "new", "", true, 11, QRectF(50, 50, 100, 20), Qt::red); },
        [&] { return d.manager.moveNote(0, 0, 10, 10); },
        [&] { return d.manager.moveNote(0, 1, 10, 10); },
        [&] { return d.manager.editInlineNote(0, 1, Qt::red, 14); },
    };
    for (int i = 0; i < int(std::size(operations)); ++i) {
        SCOPED_TRACE(i);
        d.manager.failNextAnnotationCreationForTesting();
        EXPECT_FALSE(operations[i]());
        EXPECT_EQ(d.manager.lastError(), "Cannot create annotation");
        EXPECT_EQ(pageState(d.handle(), 0), state);
    }
    EXPECT_EQ(added.count(), 0);
    EXPECT_FALSE(d.manager.addStickyNote(4, "x", "", 1, 1));
    EXPECT_EQ(d.manager.lastError(), "Cannot load page");
}

TEST(TextBox, ChangesTheDocumentInMemoryOnly)
{
    OpenDoc d(PdfBuilder::pagesOfSize(1, 612, 792, 90));
    const QByteArray file = testfiles::read(d.path);
    ASSERT_TRUE(d.manager.addTextBox(0, "[ Signature ]", QRectF(100, 200, 150, 50)));
    EXPECT_EQ(testfiles::read(d.path), file) << "the file waits for Save";

    const NoteKeys box = readNote(d.handle(), 0);
    EXPECT_EQ(box.subtype, FPDF_ANNOT_FREETEXT);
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
    d.manager.setDocument(d.handle(), saved);
    ASSERT_TRUE(d.manager.save()) << d.manager.lastError().toStdString();
    QString report;
    EXPECT_TRUE(pdforacle::qpdfCheck(saved, &report)) << report.toStdString();

    OpenDoc reopened(testfiles::read(saved));
    const QList<AnnotInfo> list = reopened.manager.listPageAnnots(0);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].type, "FreeText");
    EXPECT_EQ(list[0].contents, "floating text");
    EXPECT_EQ(list[0].author, "tester");
    EXPECT_EQ(list[0].uid, inlineUid);
    EXPECT_EQ(list[1].type, "Note");
    EXPECT_EQ(list[1].contents, "hello note");
    EXPECT_EQ(list[1].author, "tester");
    EXPECT_EQ(list[1].uid, stickyUid);
    EXPECT_EQ(list[1].rect, QRectF(100, 310, 40, 40));

    const QImage page = pdforacle::renderPage(saved, 0);
    ASSERT_FALSE(page.isNull());
    page.save(testfiles::artifactsDir() + "/notes_roundtrip_poppler.png");
    EXPECT_EQ(page.pixelColor(104, 330), QColor(255, 220, 0)) << "the icon's yellow at its new place";
    EXPECT_NE(page.pixelColor(404, 430), QColor(255, 220, 0)) << "and not at the old one";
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
    EXPECT_EQ(reopened.manager.listPageAnnots(0).value(0).contents, vietnamese);

    // Drawn: dark glyph pixels across the box, on the letters' line.
    const QImage page = pdforacle::renderPage(saved, 0);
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

}  // namespace
