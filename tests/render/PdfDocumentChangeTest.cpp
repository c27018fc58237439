// The open file changing under a document: a read that failed while the file was short
// stays recorded after the file is restored with its old time stamp, and a change of size
// or time stamp alone is seen too.
#include <QFile>
#include <QDir>
#include <QTemporaryDir>
#include <QVector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "TestFiles.h"

namespace {

timespec modifiedTime(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim;
}

void setModifiedTime(const QString& path, timespec when)
{
    const timespec times[2] = {when, when};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

}  // namespace

TEST(PdfDocumentChange, AFailedReadStaysRecordedAfterTheFileIsRestored)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.pdf");
    const QByteArray bytes = PdfBuilder::textDocument(30, QStringLiteral("some text"));
    testfiles::write(path, bytes);
    const timespec stamp = modifiedTime(path);

    PdfDocument document;
    ASSERT_TRUE(document.open(path));
    EXPECT_FALSE(document.changedOnDisk());

    // Cut to a tenth: loading the last page reads past the end.
    ASSERT_TRUE(QFile::resize(path, bytes.size() / 10));
    EXPECT_TRUE(document.changedOnDisk());
    {
        PdfiumLocker lock;
        pdfium::ScopedPage page(FPDF_LoadPage(document.handle(), document.pageCount() - 1));
    }

    testfiles::write(path, bytes);
    setModifiedTime(path, stamp);
    EXPECT_TRUE(document.changedOnDisk());

    // A new open starts clean.
    ASSERT_TRUE(document.open(path));
    EXPECT_FALSE(document.changedOnDisk());
}

TEST(PdfDocumentChange, ARewriteOfTheSameSizeIsSeenByItsTimeStamp)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.pdf");
    const QByteArray bytes = PdfBuilder::textDocument(2);
    testfiles::write(path, bytes);
    setModifiedTime(path, timespec{1'000'000, 0});

    PdfDocument document;
    ASSERT_TRUE(document.open(path));
    testfiles::write(path, bytes);   // same bytes, new time stamp
    EXPECT_TRUE(document.changedOnDisk());
}

namespace {

// The text of a 0-based page as the document reads it now.
QString pageText(PdfDocument& document, int index)
{
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(document.handle(), index));
    if (!page)
        return {};
    pdfium::ScopedTextPage text(FPDFText_LoadPage(page.get()));
    const int count = text ? FPDFText_CountChars(text.get()) : 0;
    QVector<unsigned short> buffer(count + 1);
    FPDFText_GetText(text.get(), 0, count, buffer.data());
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.constData()), count);
}

}  // namespace

// A document that keeps its own copy of its file reads on, whole, from the copy after a
// program rewrote the file in place (pages it had not read yet included): it does not
// count as changed on disk, while the file it was opened from does. A file already
// changed gets no copy; every page the document reads then comes from the changed file.
TEST(PdfDocumentChange, AnOwnCopyOutlivesARewriteInPlace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.pdf");
    testfiles::write(path, PdfBuilder::textDocument(40, QStringLiteral("first")));
    PdfDocument document;
    ASSERT_TRUE(document.open(path));
    ASSERT_TRUE(pageText(document, 0).contains(QStringLiteral("first")));
    ASSERT_TRUE(document.keepOwnCopy());
    EXPECT_TRUE(document.keepOwnCopy()) << "once is enough";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.pdf"}) << "the copy has no name";

    {
        QFile file(path);   // cat other.pdf > a.pdf
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(PdfBuilder::textDocument(2, QStringLiteral("other")));
    }
    EXPECT_FALSE(document.changedOnDisk());
    EXPECT_TRUE(document.fileChangedSinceOpen());
    EXPECT_FALSE(document.fileUnchanged());
    EXPECT_TRUE(pageText(document, 39).contains(QStringLiteral("first"))) << pageText(document, 39).toStdString();
    EXPECT_FALSE(document.readFailed());

    // Opened again, the document reads the file; changed first, it gets no copy.
    ASSERT_TRUE(document.open(path));
    testfiles::write(path, PdfBuilder::textDocument(3, QStringLiteral("third")));
    EXPECT_FALSE(document.keepOwnCopy());
    EXPECT_TRUE(document.changedOnDisk());
}
