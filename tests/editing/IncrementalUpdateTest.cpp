// An appended revision, read back by qpdf and poppler: the earlier bytes kept, the new
// section in the style of the file's last one.
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "IncrementalUpdate.h"
#include "PdfBuilder.h"
#include "SigningFixtures.h"
#include "TestFiles.h"

using namespace signtest;

TEST(IncrementalUpdate, AppendsARevisionInTheStyleOfTheLastSection)
{
    struct Case {
        const char* name;
        QStringList qpdfOptions;   // how qpdf writes the base file
        QByteArray sectionMark;    // what starts the appended cross-reference section
    };
    const Case cases[] = {
        {"after a table", {"--object-streams=disable"}, "\nxref\n"},
        {"after a stream", {"--object-streams=generate"}, "/Type /XRef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString plain = writeFile(dir, "plain.pdf", PdfBuilder::textDocument(2));
        const QString basePath = dir.filePath("base.pdf");
        ASSERT_EQ(runTool("qpdf", c.qpdfOptions + QStringList{plain, basePath}).exitCode, 0);
        const QByteArray base = testfiles::read(basePath);

        // A changed object (the second page turned) and a new one the trailer names.
        QPDF pdf;
        pdf.processMemoryFile("base", base.constData(), size_t(base.size()));
        QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages()[1].getObjectHandle();
        page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
        QPDFObjectHandle info = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Appended) >>"));
        pdf.getTrailer().replaceKey("/Info", info);
        const incrementalupdate::Revision revision =
            incrementalupdate::build(base, pdf, {page.getObjGen(), info.getObjGen()});
        ASSERT_EQ(revision.outcome, incrementalupdate::Outcome::Built) << revision.detail.toStdString();
        EXPECT_TRUE(revision.bytes.contains(c.sectionMark)) << revision.bytes.toStdString();

        const QString updated = writeFile(dir, "updated.pdf", base + revision.bytes);
        const ToolResult check = runTool("qpdf", {"--check", updated});
        EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
        EXPECT_FALSE(check.output.contains("WARNING")) << check.output.toStdString();
        const QString shown = runTool("pdfinfo", {"-f", "1", "-l", "2", updated}).output;
        EXPECT_TRUE(shown.contains(QRegularExpression("Title: +Appended"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QRegularExpression("Page +1 rot: +0\\b"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QRegularExpression("Page +2 rot: +90\\b"))) << shown.toStdString();
    }

    // Nothing is built where the new objects would need the document's key, or where the
    // earlier revisions cannot be found.
    QTemporaryDir dir;
    const QString plain = writeFile(dir, "plain.pdf", PdfBuilder::textDocument(1));
    const QString locked = dir.filePath("locked.pdf");
    ASSERT_EQ(runTool("qpdf", {"--encrypt", "", "owner", "256", "--", plain, locked}).exitCode, 0);
    const QByteArray encrypted = testfiles::read(locked);
    QPDF encryptedPdf;
    encryptedPdf.processMemoryFile("locked", encrypted.constData(), size_t(encrypted.size()));
    EXPECT_EQ(incrementalupdate::build(encrypted, encryptedPdf, {QPDFObjGen(1, 0)}).outcome,
              incrementalupdate::Outcome::Encrypted);
    QByteArray cut = testfiles::read(plain);
    QPDF cutPdf;
    cutPdf.processMemoryFile("cut", cut.constData(), size_t(cut.size()));
    cut.truncate(cut.lastIndexOf("startxref"));
    EXPECT_EQ(incrementalupdate::build(cut, cutPdf, {QPDFObjGen(1, 0)}).outcome,
              incrementalupdate::Outcome::NoCrossReference);
}
