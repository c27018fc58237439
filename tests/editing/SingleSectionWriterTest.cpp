// A file of one revision written again with an update's objects in place, read back by
// qpdf and poppler: each object once, the untouched ones byte for byte as they were.
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "IncrementalUpdate.h"
#include "ObjectIndex.h"
#include "RawPdf.h"
#include "SingleSectionWriter.h"
#include "TestFiles.h"

namespace {

QByteArray pageWithContents(int pages, int contents, const QByteArray& extra = {})
{
    return "<< /Type /Page /Parent " + QByteArray::number(pages) + " 0 R /MediaBox [0 0 612 792] /Contents " +
           QByteArray::number(contents) + " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
           "/BaseFont /Helvetica >> >> >>" + extra + " >>";
}

// Three pages "Page 1" .. "Page 3" and a document information dictionary titled "Old".
struct RevisionFixture {
    QByteArray bytes;
    QVector<int> pages;
    QVector<int> contents;
    int pagesNode = 0;
    int info = 0;
    int catalog = 0;
};

RevisionFixture threePageFixture()
{
    RevisionFixture f;
    RawPdf raw;
    QVector<QByteArray> texts;
    for (int i = 0; i < 3; ++i)
        texts.append("BT /F1 24 Tf 72 720 Td (Page " + QByteArray::number(i + 1) + ") Tj ET");
    f.catalog = raw.addCatalogWithPages(QVector<QSizeF>(3, QSizeF(612, 792)), {}, texts);
    f.pages = raw.pageObjects();
    f.pagesNode = raw.pagesObject();
    for (int i = 0; i < 3; ++i) {
        f.contents.append(f.pages[i] - 1);
        raw.set(f.pages[i], pageWithContents(f.pagesNode, f.contents[i]));
    }
    f.info = raw.add("<< /Title (Old) >>");
    f.bytes = raw.build(f.catalog, "/Info " + QByteArray::number(f.info) + " 0 R");
    return f;
}

// The object's bytes in the file, from "n 0 obj" to "endobj".
QByteArray definitionOf(const QByteArray& pdf, int number)
{
    const QByteArray opening = "\n" + QByteArray::number(number) + " 0 obj";
    const qsizetype start = pdf.indexOf(opening);
    if (start < 0)
        return {};
    return pdf.mid(start + 1, pdf.indexOf("endobj", start) + 6 - start - 1);
}

}  // namespace

// Page 2 turned, the information dictionary taken out and a new one added: the file
// written again reads as that everywhere, holds one revision with each object once, and
// keeps the bytes of every object the update leaves alone.
TEST(SingleSectionWriter, WritesChangedObjectsInPlaceNewOnesAfterAndFreedOnesNowhere)
{
    const RevisionFixture f = threePageFixture();
    const ObjectIndex index(f.bytes);
    const int newInfo = index.size();
    const std::vector<incrementalupdate::WrittenObject> objects = {
        {newInfo, 0, "<< /Title (Rewritten) >>"},
        {f.pages[1], 0, pageWithContents(f.pagesNode, f.contents[1], " /Rotate 90")},
        {f.info, 0, {}, true},
    };
    const auto writer = SingleSectionWriter::of(f.bytes, index, objects);
    ASSERT_TRUE(writer.has_value());

    QByteArray out;
    int pieces = 0;
    const SingleSectionWriter::Output collect{
        [&](QByteArrayView piece) {
            out += piece;
            ++pieces;
            return true;
        },
        [&](qint64 offset, qint64 length) {
            out += f.bytes.mid(offset, length);
            ++pieces;
            return true;
        },
    };
    ASSERT_TRUE(writer->write(objects, "/Root " + QByteArray::number(f.catalog) + " 0 R /Info " +
                                           QByteArray::number(newInfo) + " 0 R",
                              newInfo + 1, collect));

    QTemporaryDir dir;
    const QString path = editortest::writeFile(dir, "rewritten.pdf", out);
    EXPECT_TRUE(editortest::qpdfCheckPasses(path));
    const editortest::ToolRun check = editortest::runTool("qpdf", {"--check", path});
    EXPECT_FALSE(check.output.contains("WARNING")) << check.output.toStdString();
    const QString shown = editortest::runTool("pdfinfo", {"-f", "1", "-l", "3", path}).output;
    EXPECT_FALSE(shown.contains("Syntax")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QRegularExpression("Title: +Rewritten"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QRegularExpression("Page +2 rot: +90\\b"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QRegularExpression("Page +3 rot: +0\\b"))) << shown.toStdString();
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(editortest::pageText(path, k), "Page " + QString::number(k));

    EXPECT_EQ(editortest::objectsDefinedTwice(out), QStringList());
    EXPECT_EQ(out.count("startxref"), 1);
    EXPECT_EQ(definitionOf(out, f.info), QByteArray()) << "the freed object is not written";
    for (int number : {f.catalog, f.pagesNode, f.pages[0], f.pages[2], f.contents[0], f.contents[1]})
        EXPECT_EQ(definitionOf(out, number), definitionOf(f.bytes, number)) << number;
    // In place: the turned page between the objects that were around it.
    EXPECT_LT(out.indexOf(definitionOf(f.bytes, f.contents[1])), out.indexOf(definitionOf(out, f.pages[1])));
    EXPECT_LT(out.indexOf(definitionOf(out, f.pages[1])), out.indexOf(definitionOf(f.bytes, f.contents[2])));
    EXPECT_GT(out.indexOf(definitionOf(out, newInfo)), out.indexOf(definitionOf(f.bytes, f.pages[2])));

    // A piece the output cannot take ends the writing there.
    int taken = 0;
    const SingleSectionWriter::Output refusing{
        [&](QByteArrayView) { return ++taken < pieces / 2; },
        [&](qint64, qint64) { return ++taken < pieces / 2; },
    };
    EXPECT_FALSE(writer->write(objects, "/Root " + QByteArray::number(f.catalog) + " 0 R", newInfo + 1, refusing));
    EXPECT_EQ(taken, pieces / 2);
}

// Files that are not one revision laid out object after object take no such writing:
// those where an object the update replaces is not where the table places it, and those
// whose objects lie in several sections or in object streams.
TEST(SingleSectionWriter, RefusesFilesItCannotWriteAgainObjectForObject)
{
    const RevisionFixture f = threePageFixture();
    const qsizetype table = f.bytes.lastIndexOf("\nxref\n") + 1;
    // The table entry of object n (its ten-digit offset).
    const auto entryAt = [&](int number) { return f.bytes.indexOf('\n', table + 5) + 1 + 20 * number; };
    const auto withEntry = [&](int number, qint64 offset) {
        QByteArray bytes = f.bytes;
        bytes.replace(entryAt(number), 10, QByteArray::number(offset).rightJustified(10, '0'));
        return bytes;
    };
    const qint64 firstOffset = f.bytes.mid(entryAt(1), 10).toLongLong();
    const QByteArray appended =
        f.bytes + incrementalupdate::section(f.bytes.size(), true, table, false,
                                             {{f.info, 0, "<< /Title (New) >>"}},
                                             "/Root " + QByteArray::number(f.catalog) + " 0 R", f.info + 1);

    QTemporaryDir dir;
    const QString plain = editortest::writeFile(dir, "plain.pdf", f.bytes);
    const QString streams = dir.filePath("streams.pdf");
    ASSERT_EQ(editortest::runTool("qpdf", {"--object-streams=generate", plain, streams}).exitCode, 0);

    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"an entry two bytes off", withEntry(1, firstOffset + 2)},
        {"two entries at one place", withEntry(2, firstOffset)},
        {"an update appended", appended},
        {"objects in object streams", testfiles::read(streams)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ObjectIndex index(c.bytes);
        EXPECT_FALSE(SingleSectionWriter::of(c.bytes, index, {{1, 0, "<< /Type /Catalog >>"}}).has_value());
    }
}
