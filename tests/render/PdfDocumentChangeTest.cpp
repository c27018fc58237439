// The open file changing under a document: a read that failed while the file was short
// stays recorded after the file is restored with its old time stamp, and a change of size
// or time stamp alone is seen too.
#include <QFile>
#include <QTemporaryDir>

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
