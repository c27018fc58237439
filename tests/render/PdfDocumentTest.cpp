/*
 * Runs PdfDocument against real files in temporary directories: opening and refusing them, page
 * sizes, passwords, swapping in a file opened apart, and a file cut short while open. Tests write
 * their PDFs through writeTemp(), open them and compare the document's state with what was
 * written. Several also compare the process's open descriptors with a baseline taken before the
 * first open, which shows whether files get closed. Direct PDFium calls are made under
 * PdfiumLocker. The log test collects messages through a global pointer that is set only while it
 * needs them.
 */
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "FormPdf.h"
#include "PdfBuilder.h"
#include "QtPrinters.h"
#include "PdfDocument.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "PdfiumMutexHolder.h"
#include "TileCacheFile.h"
#include "RawPdf.h"
#include "TestFiles.h"

namespace {

// Gives back the full path, so that a test can write a file and open it in one expression.
QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    testfiles::write(path, bytes);
    return path;
}

TEST(PdfDocument, OpensAndReadsCountAndSizes)
{
    QTemporaryDir dir;
    PdfBuilder b;
    b.addPage(612, 792);
    b.addPage(842, 595);
    b.addPage(300, 400, 90);   // sizes are as displayed: rotation applied
    const QString path = writeTemp(dir, "three.pdf", b.bytes());

    PdfDocument doc;
    ASSERT_TRUE(doc.open(path));
    EXPECT_NE(doc.handle(), nullptr);
    EXPECT_EQ(doc.path(), path);
    EXPECT_EQ(doc.pageCount(), 3);
    EXPECT_EQ(doc.pageSize(0), QSizeF(612, 792));
    EXPECT_EQ(doc.pageSize(1), QSizeF(842, 595));
    // Built as 300 x 400 with a rotation of 90, so width and height come back exchanged.
    EXPECT_EQ(doc.pageSize(2), QSizeF(400, 300));

    doc.close();
    EXPECT_EQ(doc.handle(), nullptr);
    EXPECT_EQ(doc.pageCount(), 0);
    EXPECT_TRUE(doc.path().isEmpty());
    doc.close();   // harmless twice
}

TEST(PdfDocument, SecondOpenClosesTheFirstWithoutLeakingDescriptors)
{
    QTemporaryDir dir;
    const QString a = writeTemp(dir, "a.pdf", PdfBuilder::pagesOfSize(2, 612, 792));
    const QString b = writeTemp(dir, "b.pdf", PdfBuilder::pagesOfSize(5, 200, 200));
    // Taken after both files are written and before any document exists, so each later difference
    // comes from the documents.
    const int before = testfiles::openDescriptorCount();
    {
        PdfDocument doc;
        ASSERT_TRUE(doc.open(a));
        EXPECT_EQ(testfiles::openDescriptorCount(), before + 1);
        ASSERT_TRUE(doc.open(b));
        EXPECT_EQ(doc.pageCount(), 5);
        EXPECT_EQ(doc.path(), b);
        // Still one more than the baseline: a first file left open would make it two.
        EXPECT_EQ(testfiles::openDescriptorCount(), before + 1);
    }
    EXPECT_EQ(testfiles::openDescriptorCount(), before);
}

TEST(PdfDocument, OpenSerialChangesWithEveryReopenEvenOfTheSameFile)
{
    QTemporaryDir dir;
    const QString a = writeTemp(dir, "a.pdf", PdfBuilder::pagesOfSize(2, 612, 792));
    PdfDocument doc;
    PdfDocument other;
    // Zero means that nothing has been opened yet, so a real serial has to differ from it.
    EXPECT_EQ(doc.openSerial(), 0u);
    ASSERT_TRUE(doc.open(a));
    const quint64 first = doc.openSerial();
    EXPECT_NE(first, 0u);
    // Both documents have the same file open here, so the serial cannot be derived from the path
    // or the contents alone.
    ASSERT_TRUE(other.open(a));
    EXPECT_NE(other.openSerial(), first) << "unique across documents";
    doc.close();
    ASSERT_TRUE(doc.open(a));
    EXPECT_NE(doc.openSerial(), first) << "the same file reopened";
    const quint64 second = doc.openSerial();
    EXPECT_FALSE(doc.open(dir.filePath("missing.pdf")));
    EXPECT_EQ(doc.openSerial(), second) << "a failed open makes no new serial";
}

TEST(PdfDocument, RefusesBadFilesAndStaysClosed)
{
    QTemporaryDir dir;
    struct Case { const char* name; QByteArray bytes; };
    // Three ways to fail: no bytes at all, bytes that are no PDF, and the first 20 bytes of a
    // valid one, which lack its pages and cross-reference table.
    const Case cases[] = {
        {"empty.pdf", QByteArray()},
        {"text.pdf", "this is not a PDF file at all\n"},
        {"truncated.pdf", PdfBuilder::pagesOfSize(1, 612, 792).left(20)},
    };
    const int before = testfiles::openDescriptorCount();
    for (const Case& c : cases) {
        PdfDocument doc;
        EXPECT_FALSE(doc.open(writeTemp(dir, c.name, c.bytes))) << c.name;
        EXPECT_EQ(doc.handle(), nullptr);
        EXPECT_EQ(doc.pageCount(), 0);
        EXPECT_TRUE(doc.path().isEmpty());
        // Counted while doc still exists: the failed open itself has to close the file, not the
        // destructor.
        EXPECT_EQ(testfiles::openDescriptorCount(), before) << c.name;
    }
    PdfDocument doc;
    EXPECT_FALSE(doc.open(dir.filePath("does-not-exist.pdf")));
    // A failed open leaves the object usable.
    EXPECT_TRUE(doc.open(writeTemp(dir, "good.pdf", PdfBuilder::pagesOfSize(1, 100, 100))));
}

TEST(PdfDocument, EncryptedFiles)
{
    const QString qpdf = QStandardPaths::findExecutable("qpdf");
    // A listed test dependency: missing, it fails rather than hiding the cases.
    ASSERT_FALSE(qpdf.isEmpty()) << "qpdf not installed";
    QTemporaryDir dir;
    const QString plain = writeTemp(dir, "plain.pdf", PdfBuilder::pagesOfSize(1, 612, 792));
    // qpdf takes the user password, the owner password and the key length, then the files after
    // the double dash. Only exit code 0 counts as success, so a run that ends with warnings fails
    // the test too.
    auto encrypt = [&](const QString& user, const QString& out) {
        QProcess p;
        p.start(qpdf, {"--encrypt", user, "owner-secret", "256", "--", plain, out});
        p.waitForFinished();
        return p.exitCode() == 0;
    };
    const QString ownerOnly = dir.filePath("owner-only.pdf");
    const QString locked = dir.filePath("locked.pdf");
    ASSERT_TRUE(encrypt("", ownerOnly));
    ASSERT_TRUE(encrypt("user-secret", locked));

    PdfDocument doc;
    EXPECT_TRUE(doc.open(ownerOnly));          // empty user password opens
    EXPECT_EQ(doc.pageCount(), 1);
    EXPECT_FALSE(doc.open(locked));            // empty password is refused
    // The owner-only file was open with one page until now: a refused open also closes what was
    // open before.
    EXPECT_EQ(doc.pageCount(), 0);
    EXPECT_FALSE(doc.open(locked, "wrong"));
    EXPECT_TRUE(doc.open(locked, "user-secret"));
    EXPECT_EQ(doc.pageSize(0), QSizeF(612, 792));
}

// A Qt message handler is a plain function and cannot capture a local list, so the target is kept
// here. While it is null, messages are dropped.
QStringList* g_captured = nullptr;
void captureMessages(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    if (g_captured)
        g_captured->append(msg);
}

// A reload opens the new file on a pool thread and swaps it in on the GUI thread: the
// swap makes no PDFium call (a page operation may hold the mutex), and the file given
// back is closed wherever it is destroyed, also after its document has gone.
TEST(PdfDocument, AFileOpenedApartTakesThePlaceOfTheOpenOneWithoutThePdfiumMutex)
{
    QTemporaryDir dir;
    const QString a = writeTemp(dir, "a.pdf", PdfBuilder::pagesOfSize(2, 612, 792));
    const QString b = writeTemp(dir, "signed.pdf", formpdf::widgetsPage());
    const QString bad = writeTemp(dir, "bad.pdf", QByteArray("not a pdf at all"));
    const int descriptors = testfiles::openDescriptorCount();

    auto doc = std::make_unique<PdfDocument>();
    ASSERT_TRUE(doc->open(a));
    EXPECT_FALSE(doc->holdsSignature());
    const quint64 serial = doc->openSerial();

    std::unique_ptr<PdfDocument::OpenedFile> opened = PdfDocument::openApart(b);
    ASSERT_TRUE(opened->isOpen());
    EXPECT_EQ(opened->pageCount(), 1);
    EXPECT_EQ(doc->path(), a) << "the document is untouched until the exchange";
    // One descriptor for a.pdf, still held by the document, and one for the file opened apart.
    EXPECT_EQ(testfiles::openDescriptorCount(), descriptors + 2);

    // Declared outside the block below, because the file given back is used after the mutex is let
    // go and even after the document is destroyed.
    std::unique_ptr<PdfDocument::OpenedFile> old;
    {
        PdfiumMutexHolder held;
        old = doc->exchange(opened.get());
        held.release();
        EXPECT_FALSE(held.timedOut()) << "the exchange waited for the PDFium mutex";
    }
    EXPECT_EQ(doc->path(), b);
    EXPECT_EQ(doc->pageCount(), 1);
    EXPECT_EQ(doc->pageSize(0), QSizeF(400, 400));
    EXPECT_TRUE(doc->holdsSignature());
    // The document's fingerprint has to equal the one computed from the new path; one left over
    // from a.pdf would tie the document to the wrong file.
    EXPECT_EQ(doc->fingerprint(), TileCacheFile::fingerprint(b));
    EXPECT_EQ(doc->fileSize(), QFileInfo(b).size());
    EXPECT_NE(doc->openSerial(), serial);
    EXPECT_TRUE(doc->fileUnchanged());
    EXPECT_FALSE(opened->isOpen()) << "its file is the document's now";
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->isOpen());
    EXPECT_EQ(old->path(), a);
    EXPECT_EQ(old->pageCount(), 2);

    // A file that did not open leaves the document as it was.
    std::unique_ptr<PdfDocument::OpenedFile> failed = PdfDocument::openApart(bad);
    EXPECT_FALSE(failed->isOpen());
    EXPECT_EQ(failed->error(), static_cast<unsigned long>(FPDF_ERR_FORMAT));
    // Null tells the caller that nothing was exchanged. The document keeps b.pdf open, yet
    // lastError() now reports why the other file failed.
    EXPECT_EQ(doc->exchange(failed.get()), nullptr);
    EXPECT_FALSE(failed->isOpen());
    EXPECT_EQ(doc->path(), b);
    EXPECT_EQ(doc->lastError(), static_cast<unsigned long>(FPDF_ERR_FORMAT));
    {
        // Matching path and count would not show that the handle still works, so a page is loaded
        // through it.
        PdfiumLocker lock;
        pdfium::ScopedPage page(FPDF_LoadPage(doc->handle(), 0));
        EXPECT_NE(page.get(), nullptr);
    }

    // The old file outlives its document and is closed on another thread.
    doc.reset();
    EXPECT_GT(pdfiumReferenceCount(), 0);
    // The lambda refers to the local variable old, so the thread has to be waited for before this
    // function goes on; the wait also has to come before the delete, as a running QThread must not
    // be destroyed.
    QThread* closer = QThread::create([&old] { old.reset(); });
    closer->start();
    closer->wait();
    delete closer;
    // Back to the baseline: b.pdf was closed with the document, a.pdf by the thread.
    EXPECT_EQ(testfiles::openDescriptorCount(), descriptors);
}

TEST(PdfDocument, PageSizeOutOfRangeLogsAndAnswersMinusOne)
{
    QTemporaryDir dir;
    PdfDocument doc;
    ASSERT_TRUE(doc.open(writeTemp(dir, "two.pdf", PdfBuilder::pagesOfSize(2, 612, 792))));

    QStringList messages;
    // The list is set before the handler is installed and cleared after the previous one is back,
    // so no message in between is lost and the pointer does not outlive the local list.
    g_captured = &messages;
    QtMessageHandler previous = qInstallMessageHandler(captureMessages);
    EXPECT_EQ(doc.pageSize(-1), QSizeF(-1, -1));
    EXPECT_EQ(doc.pageSize(2), QSizeF(-1, -1));
    // A valid index is logged as well, which makes the third message.
    doc.pageSize(1);
    qInstallMessageHandler(previous);
    g_captured = nullptr;

    // An assertion that ends the test, because the lines below index the list. The spaces inside
    // the parentheses come from QDebug, which puts one between the items it prints.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0], "[PdfDoc] pageSize( -1 ) OUT OF RANGE, total= 2");
    EXPECT_EQ(messages[1], "[PdfDoc] pageSize( 2 ) OUT OF RANGE, total= 2");
    EXPECT_EQ(messages[2], "[PdfDoc] pageSize( 1 ) = QSizeF(612, 792)");
}

TEST(PdfDocument, UpdatePageSizeKeepsOnlyPositiveSizesInRange)
{
    QTemporaryDir dir;
    PdfDocument doc;
    ASSERT_TRUE(doc.open(writeTemp(dir, "one.pdf", PdfBuilder::pagesOfSize(1, 612, 792))));
    // Each of these four calls breaks one condition: zero width, negative height, index past the
    // end, negative index. The size read afterwards must be the original one.
    doc.updatePageSize(0, 0, 100);
    doc.updatePageSize(0, 100, -1);
    doc.updatePageSize(1, 100, 100);
    doc.updatePageSize(-1, 100, 100);
    EXPECT_EQ(doc.pageSize(0), QSizeF(612, 792));
    doc.updatePageSize(0, 500, 600);
    EXPECT_EQ(doc.pageSize(0), QSizeF(500, 600));
}

TEST(PdfDocument, SurvivesTheFileBeingTruncatedWhileOpen)
{
    QTemporaryDir dir;
    // Pages with content far into the file, so that loading them must read it.
    PdfBuilder b;
    for (int i = 0; i < 40; ++i) {
        const int p = b.addPage(612, 792);
        b.addText(p, 72, 700, QStringLiteral("Page %1 with some text on it").arg(i));
    }
    const QString path = writeTemp(dir, "shrinking.pdf", b.bytes());
    PdfDocument doc;
    ASSERT_TRUE(doc.open(path));
    ASSERT_EQ(doc.pageCount(), 40);

    // Another program rewrites the file in place (as a LaTeX rebuild does).
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Shortens the same file instead of putting a new one in its place, so the descriptor the
        // document holds sees the loss. Only 64 bytes are left of 40 pages.
        ASSERT_TRUE(f.resize(64));
    }
    PdfiumLocker lock;
    // Visits pages 39, 32, 25, 18, 11 and 4, starting with the one added last.
    for (int i = 39; i >= 0; i -= 7) {
        pdfium::ScopedPage page(FPDF_LoadPage(doc.handle(), i));
        if (!page)
            continue;   // a failed read is fine; dying is not
        pdfium::ScopedBitmap bitmap(FPDFBitmap_Create(100, 100, 1));
        // A page that did load is rendered too, since drawing it may need content that has been
        // cut off.
        FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, 100, 100, 0, 0);
    }
    // Getting here without a crash is the result; what the loads returned does not matter.
    SUCCEED();
}

TEST(PdfDocument, HasPageWithoutText)
{
    QTemporaryDir dir;
    PdfBuilder withText;
    withText.addText(withText.addPage(200, 200), 10, 100, "hello");
    PdfDocument doc;
    ASSERT_TRUE(doc.open(writeTemp(dir, "text.pdf", withText.bytes())));
    EXPECT_FALSE(doc.hasPageWithoutText());

    PdfBuilder mixed;
    mixed.addText(mixed.addPage(200, 200), 10, 100, "hello");
    mixed.addPage(200, 200);
    // The same document object is used again, so an answer kept from the first file would be wrong
    // here. The page without text comes second: looking at page 0 alone is not enough.
    ASSERT_TRUE(doc.open(writeTemp(dir, "mixed.pdf", mixed.bytes())));
    EXPECT_TRUE(doc.hasPageWithoutText());
}

TEST(PdfiumLibrary, StaysInitialisedWhileADocumentHoldsAReference)
{
    // The test main holds one reference; two documents add theirs and give them back.
    QTemporaryDir dir;
    const QString path = writeTemp(dir, "one.pdf", PdfBuilder::pagesOfSize(1, 100, 100));
    auto first = std::make_unique<PdfDocument>();
    auto second = std::make_unique<PdfDocument>();
    ASSERT_TRUE(second->open(path));
    // Goes away without having opened anything, while second has its file open. The open that
    // follows works only if PDFium is still initialised.
    first.reset();
    PdfDocument third;
    EXPECT_TRUE(third.open(path));
    EXPECT_EQ(second->pageCount(), 1);
}

TEST(RawPdf, BuildsAFileWithAValidCrossReferenceTable)
{
    QTemporaryDir dir;
    RawPdf raw;
    const int catalog = raw.addCatalogWithPages({QSizeF(100, 200), QSizeF(300, 400)});
    const QString path = writeTemp(dir, "raw.pdf", raw.build(catalog));
    PdfDocument doc;
    ASSERT_TRUE(doc.open(path));
    EXPECT_EQ(doc.pageCount(), 2);
    EXPECT_EQ(doc.pageSize(1), QSizeF(300, 400));
    PdfiumLocker lock;
    // PDFium can rebuild a damaged table and open the file all the same, so the successful open
    // above does not prove that the offsets RawPdf wrote are right.
    EXPECT_TRUE(FPDF_DocumentHasValidCrossReferenceTable(doc.handle()));
}

}  // namespace
