#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>
#include <sys/resource.h>

#include "AnnotKeys.h"
#include "AnnotationManager.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfiumHandles.h"
#include "PdfOracle.h"
#include "PdfiumLibrary.h"
#include "QtPrinters.h"
#include "TestFiles.h"

namespace {

QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    testfiles::write(path, bytes);
    return path;
}

// Adds a small rectangle carrying the note mark of noteId to the page.
void addMarkedRect(PdfBuilder& b, int page, quint32 noteId)
{
    PdfiumLocker lock;
    FPDF_PAGEOBJECT rect = FPDFPageObj_CreateNewRect(20, 20, 40, 40);
    FPDFPageObj_SetFillColor(rect, 255, 220, 0, 255);
    FPDFPath_SetDrawMode(rect, FPDF_FILLMODE_WINDING, 0);
    EXPECT_TRUE(AnnotationManager::addNoteMark(b.document(), rect, noteId));
    FPDFPage_InsertObject(b.page(page), rect);
}

// The note ids of the page's objects that carry a note mark, in object order.
QList<quint32> markedNoteIds(FPDF_DOCUMENT doc, int pageIndex)
{
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
    QList<quint32> ids;
    if (!page)
        return ids;
    for (int i = 0; i < FPDFPage_CountObjects(page.get()); ++i) {
        if (const quint32 id = AnnotationManager::noteMarkId(FPDFPage_GetObject(page.get(), i)))
            ids.append(id);
    }
    return ids;
}

QString keyOf(FPDF_DOCUMENT doc, int pageIndex, int annotIndex, const char* key)
{
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
    pdfium::ScopedAnnotation annot(page ? FPDFPage_GetAnnot(page.get(), annotIndex) : nullptr);
    return annot ? AnnotationManager::annotString(annot.get(), key) : QString();
}

TEST(AnnotationSave, PrivateKeysAndNoteMarksSurviveSaveAndReload)
{
    QTemporaryDir dir;
    PdfBuilder b;
    b.addPage(612, 792);
    b.addAnnotation(0, FPDF_ANNOT_TEXT, QRectF(20, 20, 40, 40),
                    {{"Contents", "note"}, {"VLID", "7"}, {"VLUID", "8_1700000000123"}});
    b.addAnnotation(0, FPDF_ANNOT_SQUARE, QRectF(100, 100, 50, 50),
                    {{"VLTOOL", "Rectangle"}, {"VLC", "12,34,56"}, {"VLUID", "9_1700000000124"}},
                    QColor(12, 34, 56));
    b.addAnnotation(0, FPDF_ANNOT_FREETEXT, QRectF(200, 200, 100, 30),
                    {{"VLSD", "1"}, {"DA", "/Helv 9 Tf 0 0 1 rg"}});
    addMarkedRect(b, 0, 7);
    const QString source = writeTemp(dir, "source.pdf", b.bytes());

    PdfDocument doc;
    ASSERT_TRUE(doc.open(source));
    AnnotationManager manager;
    const QString target = dir.filePath("saved.pdf");
    manager.setDocument(doc.handle(), target);
    manager.regeneratePage(0);
    ASSERT_TRUE(manager.save()) << manager.lastError().toStdString();

    PdfDocument saved;
    ASSERT_TRUE(saved.open(target));
    AnnotationManager reader;
    reader.setDocument(saved.handle(), target);
    const QList<AnnotInfo> list = reader.listPageAnnots(0);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].uid, "8_1700000000123");
    EXPECT_EQ(list[1].type, "Rectangle");
    EXPECT_EQ(list[1].uid, "9_1700000000124");
    EXPECT_TRUE(list[2].signatureDraft);
    EXPECT_EQ(keyOf(saved.handle(), 0, 0, AnnotKeys::kNoteId), "7");
    EXPECT_EQ(keyOf(saved.handle(), 0, 1, AnnotKeys::kColor), "12,34,56");
    EXPECT_EQ(keyOf(saved.handle(), 0, 1, AnnotKeys::kTool), "Rectangle");
    EXPECT_EQ(keyOf(saved.handle(), 0, 2, AnnotKeys::kSignatureDraft), "1");
    EXPECT_EQ(markedNoteIds(saved.handle(), 0), QList<quint32>({7}));
}

TEST(AnnotationSave, OverTheFileTheOpenDocumentReads)
{
    QTemporaryDir dir;
    PdfBuilder b;
    b.addPages(3, 612, 792);
    b.addAnnotation(2, FPDF_ANNOT_SQUARE, QRectF(0, 0, 9, 9), {{"Contents", "kept"}});
    const QString path = writeTemp(dir, "doc.pdf", b.bytes());

    PdfDocument doc;
    ASSERT_TRUE(doc.open(path));
    AnnotationManager manager;
    manager.setDocument(doc.handle(), path);
    ASSERT_TRUE(manager.save()) << manager.lastError().toStdString();
    // The open document still reads its own bytes: the file it reads was replaced, not
    // rewritten.
    EXPECT_EQ(manager.listPageAnnots(2).value(0).contents, "kept");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"doc.pdf"}));

    PdfDocument reopened;
    ASSERT_TRUE(reopened.open(path));
    EXPECT_EQ(reopened.pageCount(), 3);
}

// A document whose object numbers have gaps is saved with a table that lists every number
// (PDFium lists only those in use, in thousands of subsections, which poppler refuses in a
// large file); every reader takes the saved file without a word.
TEST(AnnotationSave, TheSavedFilesTableListsEveryObjectNumber)
{
    QTemporaryDir dir;
    const QString path = writeTemp(dir, "gaps.pdf", pdforacle::documentWithNumberGaps(6000, 7));
    PdfDocument doc;
    ASSERT_TRUE(doc.open(path));
    AnnotationManager manager;
    manager.setDocument(doc.handle(), path);
    ASSERT_TRUE(manager.save()) << manager.lastError().toStdString();
    const QList<QPair<qint64, qint64>> subsections = pdforacle::lastTableSubsections(testfiles::read(path));
    ASSERT_EQ(subsections.size(), 1);
    EXPECT_EQ(subsections[0].first, 0);
    EXPECT_EQ(pdforacle::readerComplaints(path), QStringList());
}

// A write made from its request alone: the manager pointed elsewhere afterwards does not
// change where it goes, and the bytes PDFium hands over are told as they come.
TEST(AnnotationSave, AWriteRequestKeepsItsTargetAndTellsTheBytesWritten)
{
    QTemporaryDir dir;
    PdfBuilder b;
    b.addPages(3, 612, 792);
    for (int p = 0; p < 3; ++p)
        b.addText(p, 72, 700, QString(300, QLatin1Char('x')));
    const QString source = writeTemp(dir, "source.pdf", b.bytes());
    PdfDocument doc;
    ASSERT_TRUE(doc.open(source));
    AnnotationManager manager;
    const QString target = dir.filePath("target.pdf");
    manager.setDocument(doc.handle(), target);
    DocumentWrite write = manager.documentWrite(target);
    QList<qint64> told;
    write.progress = [&told](qint64 bytes) { told.append(bytes); };
    manager.setDocument(nullptr, dir.filePath("elsewhere.pdf"));

    QString error;
    ASSERT_TRUE(AnnotationManager::writeDocument(write, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("elsewhere.pdf")));
    ASSERT_FALSE(told.isEmpty());
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_EQ(told.last(), QFileInfo(target).size());
    PdfDocument written;
    ASSERT_TRUE(written.open(target));
    EXPECT_EQ(written.pageCount(), 3);
}

TEST(AnnotationSave, FailuresLeaveTheTargetUntouched)
{
    QTemporaryDir dir;
    const QByteArray old = "old contents";
    const QString target = writeTemp(dir, "target.pdf", old);

    // Without a document.
    AnnotationManager none;
    none.setDocument(nullptr, target);
    EXPECT_FALSE(none.save());
    EXPECT_EQ(none.lastError(), "FPDF_SaveAsCopy failed");
    EXPECT_EQ(testfiles::read(target), old);

    PdfBuilder b;
    b.addPages(4, 612, 792);
    for (int p = 0; p < 4; ++p)
        b.addText(p, 72, 700, QString(200, QLatin1Char('x')));
    const QString source = writeTemp(dir, "source.pdf", b.bytes());
    PdfDocument doc;
    ASSERT_TRUE(doc.open(source));
    AnnotationManager manager;

    // A folder that does not exist.
    const QString missing = dir.filePath("no/such/folder/out.pdf");
    manager.setDocument(doc.handle(), missing);
    EXPECT_FALSE(manager.save());
    EXPECT_EQ(manager.lastError(), "Cannot open file for writing: " + missing);

    // A write that stops short: a file size limit makes the writes fail part way.
    manager.setDocument(doc.handle(), target);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = manager.save();
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved);
    const QString tooLarge = "Cannot write " + target + ": File too large";   // the system's reason
    EXPECT_EQ(manager.lastError(), tooLarge);
    EXPECT_EQ(testfiles::read(target), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"source.pdf", "target.pdf"}))
        << "the temporary file is removed";

    // The error text stays after a later success.
    ASSERT_TRUE(manager.save());
    EXPECT_EQ(manager.lastError(), tooLarge);
    EXPECT_NE(testfiles::read(target), old);
}

TEST(AnnotationSave, NoteIdsStartAboveTheDocumentsAfterReopening)
{
    QTemporaryDir dir;
    PdfBuilder b;
    b.addPages(2, 612, 792);
    b.addAnnotation(0, FPDF_ANNOT_TEXT, QRectF(0, 0, 9, 9), {{"VLID", "3"}});
    b.addAnnotation(1, FPDF_ANNOT_TEXT, QRectF(0, 0, 9, 9), {{"VLID", "7"}});
    b.addAnnotation(1, FPDF_ANNOT_FREETEXT, QRectF(0, 0, 9, 9), {{"VLID", "x12"}});
    // Beyond what a note mark can hold: not ours, and ignored.
    b.addAnnotation(1, FPDF_ANNOT_TEXT, QRectF(0, 0, 9, 9), {{"VLID", "4294967295"}});
    const QString path = writeTemp(dir, "notes.pdf", b.bytes());

    PdfDocument doc;
    ASSERT_TRUE(doc.open(path));
    AnnotationManager manager;
    manager.setDocument(doc.handle(), path);
    EXPECT_EQ(manager.idCounter(), 1u) << "setDocument reads no pages";
    {
        PdfiumLocker lock;
        EXPECT_EQ(manager.takeNoteId(lock), 8u);
        EXPECT_EQ(manager.takeNoteId(lock), 9u);
    }
    EXPECT_TRUE(manager.makeUid().startsWith("10_"));

    // Pointed at a save path with the same document, nothing is read again.
    manager.setDocument(doc.handle(), dir.filePath("out.pdf"));
    {
        PdfiumLocker lock;
        EXPECT_EQ(manager.takeNoteId(lock), 11u);
    }

    // Another document with larger ids raises the counter; smaller ones never lower it.
    PdfBuilder other;
    other.addPage(612, 792);
    other.addAnnotation(0, FPDF_ANNOT_TEXT, QRectF(0, 0, 9, 9), {{"VLID", "40"}});
    PdfDocument otherDoc;
    ASSERT_TRUE(otherDoc.open(writeTemp(dir, "other.pdf", other.bytes())));
    manager.setDocument(otherDoc.handle(), otherDoc.path());
    {
        PdfiumLocker lock;
        EXPECT_EQ(manager.takeNoteId(lock), 41u);
    }
    manager.setDocument(doc.handle(), path);
    {
        PdfiumLocker lock;
        EXPECT_EQ(manager.takeNoteId(lock), 42u);
    }
}

// Reading the note ids of a long document lets go of PDFium between pages: a thread
// waiting for the mutex gets its turn while the first id is being taken.
TEST(AnnotationSave, FirstNoteIdLetsAWaitingThreadInBetweenPages)
{
    QTemporaryDir dir;
    PdfBuilder b;
    b.addPages(300, 200, 200);
    b.addAnnotation(299, FPDF_ANNOT_TEXT, QRectF(0, 0, 9, 9), {{"VLID", "5"}});
    PdfDocument doc;
    ASSERT_TRUE(doc.open(writeTemp(dir, "long.pdf", b.bytes())));
    AnnotationManager manager;
    manager.setDocument(doc.handle(), doc.path());

    PdfiumLocker lock;
    std::atomic<bool> done{false};
    std::atomic<bool> turnInside{false};
    std::thread render([&] {
        PdfiumLocker wait;
        // done is set only under the mutex, so seeing it unset means the turn came
        // before takeNoteId returned.
        turnInside.store(!done.load());
    });
    while (pdfiumWaiting() == 0)
        QThread::yieldCurrentThread();
    EXPECT_EQ(manager.takeNoteId(lock), 6u);
    done.store(true);
    lock.unlock();
    render.join();
    EXPECT_TRUE(turnInside.load());
}

}  // namespace
