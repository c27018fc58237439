// An appended revision, read back by qpdf and poppler: the earlier bytes kept, the new
// section in the style of the file's last one.
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "IncrementalUpdate.h"
#include "RewrittenObjects.h"
#include "PdfBuilder.h"
#include "SignPdf.h"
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

    // Nor where qpdf warned reading the file: object 1's table entry points two bytes off.
    QByteArray misplaced = testfiles::read(plain);
    const qsizetype entry = misplaced.indexOf('\n', misplaced.lastIndexOf("\nxref\n") + 6) + 1 + 20;
    misplaced.replace(entry, 10, QByteArray::number(misplaced.mid(entry, 10).toLongLong() + 2).rightJustified(10, '0'));
    QPDF misplacedPdf;
    misplacedPdf.setSuppressWarnings(true);
    misplacedPdf.processMemoryFile("misplaced", misplaced.constData(), size_t(misplaced.size()));
    const incrementalupdate::Revision damaged = incrementalupdate::build(misplaced, misplacedPdf, {QPDFObjGen(1, 0)});
    EXPECT_EQ(damaged.outcome, incrementalupdate::Outcome::Damaged);
    EXPECT_FALSE(damaged.detail.isEmpty());
}

namespace {

QByteArray tableEntry(qint64 offset)
{
    return QByteArray::number(offset).rightJustified(10, '0') + " 00000 n\r\n";
}

// base with one more revision in hybrid form: a table that lists an object stream and a
// cross-reference stream, the stream, named by the trailer's /XRefStm, listing the object
// inside the object stream: a document information dictionary titled "Hybrid".
QByteArray withHybridSection(const QByteArray& base)
{
    QPDF pdf;
    pdf.processMemoryFile("base", base.constData(), size_t(base.size()));
    const int info = int(pdf.getTrailer().getKey("/Size").getIntValue());
    const int objects = info + 1, xrefStream = info + 2;
    const qsizetype start = base.lastIndexOf("startxref") + 9;
    const QByteArray previous = base.mid(start).trimmed().split('\n').first().trimmed();

    QByteArray out = base.endsWith('\n') ? base : base + '\n';
    const QByteArray header = QByteArray::number(info) + " 0 ";
    const QByteArray inside = "<< /Title (Hybrid) >>";
    const qint64 objectsAt = out.size();
    out += QByteArray::number(objects) + " 0 obj\n<< /Type /ObjStm /N 1 /First " + QByteArray::number(header.size()) +
           " /Length " + QByteArray::number(header.size() + inside.size()) + " >>\nstream\n" + header + inside +
           "\nendstream\nendobj\n";
    const qint64 xrefStreamAt = out.size();
    // Type 2: in object stream `objects`, at index 0.
    const QByteArray entries{"\x02", 1};
    out += QByteArray::number(xrefStream) + " 0 obj\n<< /Type /XRef /Size " + QByteArray::number(xrefStream + 1) +
           " /Index [" + QByteArray::number(info) + " 1] /W [1 2 1] /Length 4 >>\nstream\n" + entries +
           char(objects >> 8) + char(objects & 0xff) + '\0' + "\nendstream\nendobj\n";
    const qint64 tableAt = out.size();
    out += "xref\n" + QByteArray::number(objects) + " 2\n" + tableEntry(objectsAt) + tableEntry(xrefStreamAt) +
           "trailer\n<< /Size " +
           QByteArray::number(xrefStream + 1) + " /Root " +
           QByteArray::fromStdString(pdf.getTrailer().getKey("/Root").unparse()) + " /Info " +
           QByteArray::number(info) + " 0 R /Prev " + previous + " /XRefStm " + QByteArray::number(xrefStreamAt) +
           " >>\nstartxref\n" + QByteArray::number(tableAt) + "\n%%EOF\n";
    return out;
}

}  // namespace

// A revision appended to a signed file ending in a table, in a cross-reference stream (the
// signer's own update, made by the same writer) or in a hybrid section: qpdf and poppler
// read every revision, and the signature over the earlier bytes stays valid.
TEST(IncrementalUpdate, SignedFilesOfEveryKindKeepTheirSignatureValid)
{
    QTemporaryDir dir;
    const QString plain = writeFile(dir, "plain.pdf", threePages());
    const QString signedPath = dir.filePath("signed.pdf");
    QString error;
    ASSERT_TRUE(signPdf(plain, signedPath, params(), &error)) << error.toStdString();
    const QByteArray signedBytes = testfiles::read(signedPath);
    // Rewritten with streams by qpdf (the first signature no longer covers it), then signed
    // again: the signer appends its update in the stream's style.
    const QString streams = dir.filePath("streams.pdf"), streamSigned = dir.filePath("stream-signed.pdf");
    ASSERT_EQ(runTool("qpdf", {"--object-streams=generate", signedPath, streams}).exitCode, 0);
    ASSERT_TRUE(signPdf(streams, streamSigned, params(), &error)) << error.toStdString();
    const QByteArray streamBytes = testfiles::read(streamSigned);
    ASSERT_TRUE(streamBytes.mid(testfiles::read(streams).size()).contains("/Type /XRef"));

    struct Case {
        const char* name;
        QByteArray base;
        QByteArray sectionMark;   // what starts the appended cross-reference section
        const char* title;        // the document's title after the revision
    };
    const Case cases[] = {
        {"after a table", signedBytes, "\nxref\n", nullptr},
        {"after a stream", streamBytes, "/Type /XRef", nullptr},
        {"after a hybrid section", withHybridSection(signedBytes), "\nxref\n", "Hybrid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPDF pdf;
        pdf.processMemoryFile("base", c.base.constData(), size_t(c.base.size()));
        QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages()[1].getObjectHandle();
        page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
        const incrementalupdate::Revision revision = incrementalupdate::build(c.base, pdf, {page.getObjGen()});
        ASSERT_EQ(revision.outcome, incrementalupdate::Outcome::Built) << revision.detail.toStdString();
        EXPECT_TRUE(revision.bytes.contains(c.sectionMark)) << revision.bytes.toStdString();
        EXPECT_FALSE(revision.bytes.contains("/XRefStm"));

        const QString updated = writeFile(dir, "updated.pdf", c.base + revision.bytes);
        const ToolResult check = runTool("qpdf", {"--check", updated});
        EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
        EXPECT_FALSE(check.output.contains("WARNING")) << check.output.toStdString();
        const ToolResult sig = runTool("pdfsig", {updated});
        EXPECT_EQ(sig.output.count("Signature is Valid."), 1) << sig.output.toStdString();
        const QString shown = runTool("pdfinfo", {"-f", "1", "-l", "3", updated}).output;
        EXPECT_TRUE(shown.contains(QRegularExpression("Page +2 rot: +90\\b"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QRegularExpression("Page +3 rot: +0\\b"))) << shown.toStdString();
        if (c.title)
            EXPECT_TRUE(shown.contains(QRegularExpression(QStringLiteral("Title: +") + c.title))) << shown.toStdString();
    }
}

// A writer's update that repeats every object of the file (as PDFium's incremental save
// does): of the objects it holds, only those whose value changed and the new ones count.
// A stream stored compressed where the file held it plain is the same stream.
TEST(RewrittenObjects, OnlyChangedAndNewObjectsOfTheUpdateCount)
{
    const QByteArray base = PdfBuilder::textDocument(2);
    QPDF pdf;
    pdf.processMemoryFile("base", base.constData(), size_t(base.size()));
    std::set<QPDFObjGen> all;
    for (QPDFObjectHandle object : pdf.getAllObjects())
        all.insert(object.getObjGen());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    QPDFObjectHandle turned = pages[1].getObjectHandle();
    turned.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    // Page 1's content stored the other way: compressed where the file holds it plain, or
    // plain where it holds it compressed.
    QPDFObjectHandle content = pages[0].getObjectHandle().getKey("/Contents");
    ASSERT_TRUE(content.isStream());
    const std::shared_ptr<Buffer> decoded = content.getStreamData(qpdf_dl_generalized);
    const QByteArray data(reinterpret_cast<const char*>(decoded->getBuffer()), qsizetype(decoded->getSize()));
    if (content.getDict().hasKey("/Filter")) {
        content.replaceStreamData(data.toStdString(), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    } else {
        // qCompress: a four-byte length, then a zlib stream.
        content.replaceStreamData(qCompress(data).mid(4).toStdString(), QPDFObjectHandle::newName("/FlateDecode"),
                                  QPDFObjectHandle::newNull());
    }
    QPDFObjectHandle info = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (New) >>"));
    pdf.getTrailer().replaceKey("/Info", info);
    all.insert(info.getObjGen());
    const incrementalupdate::Revision revision = incrementalupdate::build(base, pdf, all);
    ASSERT_EQ(revision.outcome, incrementalupdate::Outcome::Built) << revision.detail.toStdString();

    const QByteArray written = base + revision.bytes;
    QPDF previous, current;
    previous.processMemoryFile("previous", base.constData(), size_t(base.size()));
    current.processMemoryFile("current", written.constData(), size_t(written.size()));
    EXPECT_EQ(rewrittenobjects::differing(previous, current, base.size()),
              (std::set<QPDFObjGen>{turned.getObjGen(), info.getObjGen()}));
}
