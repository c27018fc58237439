// Opening and saving files: the primitives every page operation rests on.
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <vector>

#include "EditorTestSupport.h"
#include "FileSync.h"
#include "PdfBuilder.h"
#include "PdfEditor.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "PdfOracle.h"
#include "TestFiles.h"
#include "XrefGapFiller.h"

using namespace editortest;

namespace {

// Encrypts with a non-empty user password, so the copy cannot be opened without one. A failed qpdf
// run is only recorded as a test failure: the path comes back even when no file stands there.
QString encryptedCopy(const QTemporaryDir& dir, const QString& plain, const QString& name)
{
    const QString out = dir.filePath(name);
    const ToolRun run = runTool(QStringLiteral("qpdf"),
                                {"--encrypt", "user-secret", "owner-secret", "256", "--", plain, out});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    return out;
}

// Each kind of failure must leave an empty LoadedDocument and its own message. The second half
// checks the handle itself: moving it, closing it twice, and which failures reach PDFium.
TEST(PdfEditorFiles, LoadFailuresNameTheirCause)
{
    QTemporaryDir dir;
    const QString plain = writeFile(dir, "plain.pdf", PdfBuilder::textDocument(2));
    const QString locked = encryptedCopy(dir, plain, "locked.pdf");
    const QString text = writeFile(dir, "notes.txt", "just some text, not a PDF\n");
    const QString missing = dir.filePath("missing.pdf");

    struct Case { QString path; QString expected; };
    const Case cases[] = {
        {missing, "Cannot open file: " + missing},
        // The folder stays out of the password message.
        {locked, QStringLiteral("File có mật khẩu, chưa hỗ trợ: locked.pdf")},
        {text, "Failed to load PDF: " + text + " (error 3)"},
    };
    // Declared before every LoadedDocument here, so it is destroyed after them and they close with
    // the mutex still held.
    PdfiumLocker lock;
    for (const Case& c : cases) {
        // A fresh string for each case, so that a message left by the case before cannot pass for
        // this one.
        QString error;
        LoadedDocument doc = PdfEditor::loadDocument(c.path, &error);
        EXPECT_FALSE(doc) << c.path.toStdString();
        EXPECT_EQ(doc.document(), nullptr);
        EXPECT_EQ(error, c.expected);
    }

    // A missing file never reaches PDFium: its last error stays the text file's.
    QString error;
    LoadedDocument notPdf = PdfEditor::loadDocument(text, &error);
    // Pins the starting value for the check after the next load. FPDF_ERR_FORMAT is the 3 in the
    // text file's expected message above.
    ASSERT_EQ(FPDF_GetLastError(), static_cast<unsigned long>(FPDF_ERR_FORMAT));
    LoadedDocument none = PdfEditor::loadDocument(missing, &error);
    EXPECT_EQ(FPDF_GetLastError(), static_cast<unsigned long>(FPDF_ERR_FORMAT));

    LoadedDocument good = PdfEditor::loadDocument(plain, &error);
    ASSERT_TRUE(good);
    EXPECT_EQ(FPDF_GetPageCount(good.document()), 2);
    // The handle is read after the move on purpose: the source must be empty, or both would close
    // the same document.
    LoadedDocument moved = std::move(good);
    EXPECT_FALSE(good);
    moved.close();
    moved.close();   // a second close does nothing
    EXPECT_FALSE(moved);
}

TEST(PdfEditorFiles, LoadedFilesStayOpenExactlyWhileTheirDocument)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "ten.pdf", PdfBuilder::textDocument(10));
    // Counted after the fixture is written, so the load is what changes the number from here on.
    const int before = testfiles::openDescriptorCount();
    PdfiumLocker lock;
    {
        QString error;
        LoadedDocument doc = PdfEditor::loadDocument(path, &error);
        ASSERT_TRUE(doc);
        // One descriptor more, not zero: the file has to stay open as long as PDFium may still ask
        // for bytes of it.
        EXPECT_EQ(testfiles::openDescriptorCount(), before + 1);
        // PDFium reads lazily: pages load through the callback after the load returned.
        pdfium::ScopedPage page(FPDF_LoadPage(doc.document(), 9));
        // Index 9 is the last of the ten pages. The page is declared after the document and so
        // closes first, as PDFium requires.
        EXPECT_TRUE(page);
    }
    EXPECT_EQ(testfiles::openDescriptorCount(), before);
}

// A whole file's table lists every number from 0 to /Size: the unused ones between used
// ones become free entries, linked from entry 0 on. An update's table (/Prev), a table that
// has no gap and one that cannot be read stay as they are.
TEST(XrefGapFiller, FillsTheGapsOfAWholeFilesTable)
{
    // An empty filled is the expected answer for a section that needs no change or must not get
    // one.
    struct Case {
        const char* name;
        QByteArray section;
        QByteArray filled;
    };
    // /Size 7 makes a full table run from object 0 to object 6.
    const QByteArray trailer = "trailer\r\n<< /Size 7 /Root 1 0 R >>\r\nstartxref\r\n99\r\n%%EOF\r\n";
    // In the first case 0, 1, 4 and 6 are listed, so 2, 3 and 5 become free and the links run 0,
    // 2, 3, 5 and back to 0. In the second, 2 is free already and keeps generation 1 while its
    // link changes from 0 to 3. Line ends stay as the section has them. The unreadable case
    // announces two entries but holds one.
    const Case cases[] = {
        {"gaps, CR LF",
         "xref\r\n0 2\r\n0000000000 65535 f\r\n0000000015 00000 n\r\n4 1\r\n0000000100 00000 n\r\n"
         "6 1\r\n0000000200 00000 n\r\n" + trailer,
         "xref\r\n0 7\r\n0000000002 65535 f\r\n0000000015 00000 n\r\n0000000003 00000 f\r\n"
         "0000000005 00000 f\r\n0000000100 00000 n\r\n0000000000 00000 f\r\n0000000200 00000 n\r\n" + trailer},
        {"gaps, LF, a freed entry keeps its generation",
         "xref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n0000000000 00001 f \n4 1\n0000000100 00000 n \n"
         "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n99\n%%EOF\n",
         "xref\n0 5\n0000000002 65535 f \n0000000015 00000 n \n0000000003 00001 f \n0000000000 00000 f \n"
         "0000000100 00000 n \ntrailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n99\n%%EOF\n"},
        {"no gap",
         "xref\r\n0 2\r\n0000000000 65535 f\r\n0000000015 00000 n\r\ntrailer\r\n<< /Size 2 >>\r\n", {}},
        {"an update",
         "xref\r\n0 1\r\n0000000000 65535 f\r\n4 1\r\n0000000100 00000 n\r\n"
         "trailer\r\n<< /Size 7 /Prev 9 /Root 1 0 R >>\r\n", {}},
        {"an entry past /Size",
         "xref\r\n0 1\r\n0000000000 65535 f\r\n9 1\r\n0000000100 00000 n\r\n" + trailer, {}},
        {"unreadable", "xref\r\n0 2\r\n0000000000 65535 f\r\ntrailer\r\n<< /Size 7 >>\r\n", {}},
        {"a stream", "12 0 obj << /Type /XRef >> stream", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XrefGapFiller::filled(c.section), c.filled) << c.name;
}

// PDFium writes a whole file with the object numbers its document had and lists only those
// in use: a file whose numbers have gaps got a table of thousands of subsections, which
// poppler refuses in a large file. Saved files list every number, the unused ones free,
// and every reader takes them without a word.
TEST(PdfEditorFiles, SavedFilesListEveryObjectNumberInOneTable)
{
    QTemporaryDir dir;
    const QByteArray source = pdforacle::documentWithNumberGaps(6000, 7);
    // Checks the fixture before the program: without many subsections in the source, a single one
    // in the output would prove nothing.
    ASSERT_GT(pdforacle::lastTableSubsections(source).size(), 1000);
    const QString input = writeFile(dir, "gaps.pdf", source);
    const QString out = dir.filePath("saved.pdf");
    // The second way out: writeDocument to a device must give the same table as saveDocument to a
    // path.
    QBuffer inMemory;
    inMemory.open(QIODevice::WriteOnly);
    {
        PdfiumLocker lock;
        QString error;
        LoadedDocument doc = PdfEditor::loadDocument(input, &error);
        ASSERT_TRUE(doc) << error.toStdString();
        ASSERT_TRUE(PdfEditor::saveDocument(doc.document(), out, &error)) << error.toStdString();
        ASSERT_TRUE(PdfEditor::writeDocument(doc.document(), inMemory));
    }
    const QByteArray saved = testfiles::read(out);
    EXPECT_EQ(pdforacle::lastTableSubsections(inMemory.data()), pdforacle::lastTableSubsections(saved));
    const QList<QPair<qint64, qint64>> subsections = pdforacle::lastTableSubsections(saved);
    // Stops here on any other count, since the lines below read the first subsection.
    ASSERT_EQ(subsections.size(), 1);
    EXPECT_EQ(subsections[0].first, 0);
    // With the run starting at 0, its second value has to agree with the trailer's /Size, or the
    // table would not cover every number.
    EXPECT_TRUE(saved.contains("/Size " + QByteArray::number(subsections[0].second)));
    EXPECT_EQ(pdforacle::readerComplaints(out), QStringList());
    // The last page is read by another program, which has to find its objects through the
    // rewritten table.
    EXPECT_EQ(pageText(out, 6000), "Page 6000");
}

TEST(PdfEditorFiles, SaveWritesACompleteFileOrNothing)
{
    QTemporaryDir dir;
    const QString source = writeFile(dir, "source.pdf", PdfBuilder::textDocument(3));
    PdfiumLocker lock;
    QString error;
    LoadedDocument doc = PdfEditor::loadDocument(source, &error);
    ASSERT_TRUE(doc);

    const QString out = dir.filePath("out.pdf");
    ASSERT_TRUE(PdfEditor::saveDocument(doc.document(), out, &error));
    // The mutex is let go while the outside tools run, as they do not use this process's PDFium,
    // and taken again before the next save.
    lock.unlock();
    EXPECT_TRUE(qpdfCheckPasses(out));
    EXPECT_EQ(pageText(out, 3), "Page 3");
    lock.relock();

    const QString intoMissing = dir.filePath("no-such-folder/out.pdf");
    // Emptied so that the message compared below can only come from this save.
    error.clear();
    EXPECT_FALSE(PdfEditor::saveDocument(doc.document(), intoMissing, &error));
    EXPECT_EQ(error, "Cannot write: " + intoMissing);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("no-such-folder")));
    // The listing includes hidden files and folders, so a temporary file left by either save would
    // show up here.
    EXPECT_EQ(folderEntries(dir.path()), QStringList({"out.pdf", "source.pdf"}));
}

TEST(PdfEditorFiles, FailedWritesLeaveTheEarlierFileUnchanged)
{
    QTemporaryDir dir;
    // Forty pages of text take far more than the 1024 bytes allowed below, so the write has to
    // break off partway.
    const QString source = writeFile(dir, "source.pdf", PdfBuilder::textDocument(40, QString(400, 'x')));
    const QByteArray earlier = "an earlier file the user keeps";
    const QString out = writeFile(dir, "out.pdf", earlier);

    PdfEditor editor;
    QString saveError;
    QString reorderError;
    // Both start as true, so the checks below hold only if each call really returned false.
    bool saved = true;
    bool reordered = true;
    {
        PdfiumLocker lock;
        LoadedDocument doc = PdfEditor::loadDocument(source, &saveError);
        ASSERT_TRUE(doc);
        // Set after the fixtures are written and the source is loaded, because it applies to every
        // file the process writes. It ends with this block, before the results are examined.
        const FileSizeLimit limit(1024);
        saved = PdfEditor::saveDocument(doc.document(), out, &saveError);
        lock.unlock();
        reordered = editor.reorderOutlineItems(source, {}, out, &reorderError);
        // Taken again because the document closes at the end of this block, just before the lock
        // itself goes.
        lock.relock();
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(saveError, "Failed to save PDF");
    EXPECT_FALSE(reordered);
    EXPECT_TRUE(reorderError.contains("out.pdf")) << reorderError.toStdString();
    // The earlier bytes must survive in full: writing straight into the target would have
    // truncated them before the failure.
    EXPECT_EQ(testfiles::read(out), earlier);
    EXPECT_EQ(folderEntries(dir.path()), QStringList({"out.pdf", "source.pdf"}));
}

}  // namespace

namespace {

// Guards the list below, which the observer fills and the test clears and reads.
std::mutex flushedMutex;
std::vector<filesync::Flushed> flushed;

// Appends in the order of the calls, so the position in the list tells which flush came first.
void recordFlush(const filesync::Flushed& what)
{
    std::lock_guard<std::mutex> hold(flushedMutex);
    flushed.push_back(what);
}

}  // namespace

// A crash right after an operation must leave the whole new file under its name: the file
// that ends under the name is flushed before it takes it, and the folder after.
TEST(PdfEditorFiles, OutlinedOutputsAreOnDiskBeforeTheirNameAndTheFolderAfter)
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.pdf", outlinedDocument(2, {{"A", 1, {}, {}}}, {}, "Alpha"));
    const QString b = writeFile(dir, "b.pdf", outlinedDocument(3, {}, {}, "Beta"));
    const QString out = writeFile(dir, "out.pdf", "an earlier output");
    // A private file stays private when a new one takes its name.
    ASSERT_TRUE(QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner));
    // Read back rather than compared with the bits set above, since Qt also reports the current
    // user's rights in the result.
    const QFile::Permissions privateBits = QFile::permissions(out);
    PdfEditor editor;
    // The expected first page shows that the right operation ran: inserting at 0 puts Beta ahead
    // of Alpha, and selecting {2, 0} keeps that order, so the third page of b comes first.
    const struct {
        const char* name;
        std::function<bool(QString*)> run;
        QString firstPage;
    } cases[] = {
        {"merge", [&](QString* e) { return editor.mergeFiles({a, b}, out, e); }, "Alpha 1"},
        {"insert", [&](QString* e) { return editor.insertDocumentAt(a, 0, b, out, e); }, "Beta 1"},
        {"extract selected", [&](QString* e) { return editor.extractSelectedPages(b, {2, 0}, out, e); }, "Beta 3"},
    };
    // Every case replaces the output of the one before, so the permissions have to survive three
    // replacements in a row.
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> hold(flushedMutex);
            flushed.clear();
        }
        filesync::setFlushObserver(&recordFlush);
        QString error;
        const bool done = c.run(&error);
        // Removed before the first assertion, which may leave the test early, so that no later
        // test writes into this list.
        filesync::setFlushObserver(nullptr);
        ASSERT_TRUE(done) << c.name << error.toStdString();
        EXPECT_EQ(pageText(out, 1), c.firstPage) << c.name;
        EXPECT_EQ(QFile::permissions(out), privateBits) << c.name;
        EXPECT_TRUE(qpdfCheckPasses(out)) << c.name;

        // Taken after the operation, these describe the file that now has the name. A rename keeps
        // the inode, so equal device and inode numbers show that this very file was flushed, not a
        // copy of it.
        struct stat file {}, folder {};
        ASSERT_EQ(::stat(QFile::encodeName(out).constData(), &file), 0);
        ASSERT_EQ(::stat(QFile::encodeName(dir.path()).constData(), &folder), 0);
        std::lock_guard<std::mutex> hold(flushedMutex);
        // One flush for the file and one for the folder. The count is asserted because both
        // entries are indexed below.
        ASSERT_EQ(flushed.size(), 2u) << c.name;
        EXPECT_FALSE(flushed[0].folder) << c.name;
        EXPECT_EQ(flushed[0].inode, file.st_ino) << c.name;
        EXPECT_EQ(flushed[0].device, file.st_dev) << c.name;
        EXPECT_TRUE(flushed[1].folder) << c.name;
        EXPECT_EQ(flushed[1].inode, folder.st_ino) << c.name;
        EXPECT_EQ(folderEntries(dir.path()), QStringList({"a.pdf", "b.pdf", "out.pdf"})) << c.name;
    }
}
