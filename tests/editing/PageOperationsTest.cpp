// Page operations over generated files, each output checked with independent tools:
// pdftotext for the page order, pdfinfo for count, sizes and rotation, qpdf --check.
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <functional>
#include <memory>

#include "EditorTestSupport.h"
#include "PdfEditor.h"
#include "PdfiumLibrary.h"
#include "RawPdf.h"
#include "TaskPool.h"
#include "TestFiles.h"

using namespace editortest;

namespace {

// Deliberately not a PDF. If an operation fails, these bytes must still be at the output path; if
// it succeeds but never replaced the file, the page checks on the output cannot pass.
const QByteArray kEarlier = "an earlier file at the output path";

// The inputs every row reads, made once per test.
struct Inputs
{
    // Declared first because the constructor writes the files below into it. They are deleted with
    // it, so an Inputs object must outlive the calls that read its paths.
    QTemporaryDir dir;
    QString ten, five, six, three, targetFour, sourceTwo, empty, missing;

    // Each rotation list follows page order and may be shorter than the page count. Outline pages
    // are 0-based, while the page texts are numbered from 1, so an item with page 2 points to the
    // page reading "Page 3".
    Inputs()
    {
        ten = writeFile(dir, "ten.pdf", outlinedDocument(10));
        // Page 3 is turned by 90 degrees; B points to page 3 and its child C to page 5.
        five = writeFile(dir, "five.pdf",
                         outlinedDocument(5, {{"A", 0, {}, {}}, {"B", 2, {{"C", 4, {}, {}}}, {}}}, {0, 0, 90}));
        // Parent points to index 3 and its child to index 1, so a selection can take the child's
        // page without the parent's. The parent must then stay as an item without a page to hold
        // the child, while Other, which has neither a kept page nor a child, goes.
        six = writeFile(dir, "six.pdf",
                        outlinedDocument(6, {{"Other", 0, {}, {}}, {"Parent", 3, {{"Child", 1, {}, {}}}, {}}}));
        // A title, a generic title that must be renumbered, and a title on the last page.
        three = writeFile(dir, "three.pdf",
                          outlinedDocument(3, {{"Intro", 0, {}, {}}, {"Page 3", 2, {}, {}}}));
        // The lower-case "page 3" shows that generic titles are recognised whatever their case.
        // With two pages inserted before it, the item moves from index 2 to 4 and comes out as
        // "Page 5".
        targetFour = writeFile(dir, "four.pdf",
                               outlinedDocument(4, {{"Intro", 0, {}, {}}, {"page 3", 2, {}, {}}, {"End", 3, {}, {}}}));
        // The first item points to the last page and the second to the first, with a child on the
        // last page again. Inserting only page index 1 therefore keeps Chosen and Sub on the new
        // page and leaves Src title without one.
        sourceTwo = writeFile(dir, "src.pdf",
                              outlinedDocument(2, {{"Chosen", 1, {}, {}}, {"Src title", 0, {{"Sub", 1, {}, {}}}, {}}},
                                               {}, "Src"));
        empty = writeFile(dir, "empty.pdf", outlinedDocument(0));
        // Only the path is made and no file is written there, so opening it has to fail.
        missing = dir.filePath("missing.pdf");
    }
};

using Operation = std::function<bool(PdfEditor&, const Inputs&, const QString& out, QString* error)>;

// Members after the name and the operation have defaults, so a failure row can stop at its error
// text. A success row has to pass an empty error first to reach the page texts.
struct Row
{
    const char* name;
    Operation run;
    QString error = {};            // empty: the operation succeeds
    QStringList pageTexts = {};    // of the output, in order
    QList<int> rotations = {};     // per output page; empty: all 0
    // A null pointer skips the outline check. A pointer to an empty text does not: it demands that
    // the output has no outline items.
    const char* outline = nullptr;   // describe() of the output's outline, when checked
};

// Runs only for rows that should succeed. The fatal assertion on the page count leaves this
// helper, not the test, so the row loop still goes on to the next row.
void checkOutput(const Row& row, const QString& out)
{
    const QList<PageInfo> pages = pageInfos(out);
    // The count comes first because the loop below indexes the expected texts by output page.
    ASSERT_EQ(pages.size(), row.pageTexts.size()) << row.name;
    for (int k = 0; k < pages.size(); ++k) {
        EXPECT_EQ(pageText(out, k + 1), row.pageTexts[k]) << row.name << " page " << k + 1;
        // The size is the same for turned pages too: a page with rotation 90 must still be
        // reported as 612 x 792, not 792 x 612. The turn is checked separately on the next line.
        EXPECT_EQ(pages[k].size, QSizeF(612, 792)) << row.name << " page " << k + 1;
        // The default of 0 lets a row leave out its rotations or stop after the last turned page.
        EXPECT_EQ(pages[k].rotation, row.rotations.value(k, 0)) << row.name << " page " << k + 1;
    }
    EXPECT_TRUE(qpdfCheckPasses(out)) << row.name;
    if (row.outline) {
        EXPECT_EQ(describe(outlineOf(out)), QString::fromUtf8(row.outline)) << row.name;
    }
}

// Takes the 1-based numbers printed on the pages, unlike the 0-based indices given to the
// operations: pagesOf("Page", {3, 1}) gives "Page 3", "Page 1", which matches a call with {2, 0}.
QStringList pagesOf(const char* label, std::initializer_list<int> numbers)
{
    QStringList texts;
    for (int n : numbers)
        texts.append(QStringLiteral("%1 %2").arg(label).arg(n));
    return texts;
}

TEST(PageOperations, OutputsAndFailuresOverGeneratedFiles)
{
    // Has to exist before the table, since some expected errors are built from in.missing while
    // the rows are initialised.
    const Inputs in;
    // Outline numbers are 0-based output pages, with -1 for an item that leads nowhere. Deleting 1
    // and 3 from five pages keeps indices 0, 2 and 4, which become 0, 1 and 2, so B@2 turns into
    // B@1 and C@4 into C@2. Two differences are fixed here: extraction drops a childless item
    // whose page is left out, while reordering keeps it at -1; and for a repeated page, extraction
    // leads to the last copy (2, 0, 2 gives B@2), while reordering leads to the first (0, 0, 1
    // gives Intro@0).
    const Row rows[] = {
        // extractPageRange
        {"range clamped to the document",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.extractPageRange(i.ten, -3, 1000, o, err); },
         {}, pagesOf("Page", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), {}, ""},
        {"range backwards",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.extractPageRange(i.ten, 5, 2, o, err); },
         "Invalid page range"},
        {"range of a file without pages",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.extractPageRange(i.empty, 0, 0, o, err); },
         "Invalid page range"},
        {"range of the rotated page, without outline",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.extractPageRange(i.five, 2, 2, o, err); },
         {}, pagesOf("Page", {3}), {90}, ""},
        // extractSelectedPages
        {"selection empty",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.extractSelectedPages(i.missing, {}, o, err); },
         "No pages selected"},
        {"selection beyond the end",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.extractSelectedPages(i.six, {6, 40}, o, err); },
         "No valid page indices"},
        {"selection 4, 1 keeps the child under its page-less parent",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.extractSelectedPages(i.six, {4, -1, 1}, o, err); },
         {}, pagesOf("Page", {5, 2}), {}, "Parent@-1[Child@1]"},
        {"selection with the rotated page twice",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.extractSelectedPages(i.five, {2, 0, 2}, o, err); },
         {}, pagesOf("Page", {3, 1, 3}), {90, 0, 90}, "A@1,B@2"},
        // deletePages
        {"delete 1 and 3",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.deletePages(i.five, {1, 3}, o, err); },
         {}, pagesOf("Page", {1, 3, 5}), {0, 90, 0}, "A@0,B@1[C@2]"},
        {"delete an index beyond the end",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.deletePages(i.five, {9}, o, err); },
         {}, pagesOf("Page", {1, 2, 3, 4, 5}), {0, 0, 90, 0, 0}, "A@0,B@2[C@4]"},
        {"delete from a missing file",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.deletePages(i.missing, {0}, o, err); },
         "Cannot open file: " + in.missing},
        // reorderPages
        {"reorder 2, 0",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.reorderPages(i.three, {2, 0}, o, err); },
         {}, pagesOf("Page", {3, 1}), {}, "Intro@1,Page 3@0"},
        {"reorder with a repeat",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.reorderPages(i.three, {0, 0, 1}, o, err); },
         {}, pagesOf("Page", {1, 1, 2}), {}, "Intro@0,Page 3@-1"},
        {"reorder keeps the rotation and the outline",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.reorderPages(i.five, {2, 7, 0}, o, err); },
         {}, pagesOf("Page", {3, 1}), {90, 0}, "A@1,B@0[C@-1]"},
        {"reorder with only invalid indices",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.reorderPages(i.three, {3, -1}, o, err); },
         "No valid page indices in newOrder"},
        // insertPageFrom
        {"insert a page beyond the end appends",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.insertPageFrom(i.three, 99, i.sourceTwo, 1, o, err); },
         {}, QStringList{"Page 1", "Page 2", "Page 3", "Src 2"}, {}, "Intro@0,Page 3@2,Chosen@3,Src title@-1[Sub@3]"},
        {"insert a page in the middle renumbers generic titles",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.insertPageFrom(i.three, 1, i.sourceTwo, 1, o, err); },
         {}, QStringList{"Page 1", "Src 2", "Page 2", "Page 3"}, {}, "Intro@0,Page 4@3,Chosen@1,Src title@-1[Sub@1]"},
        {"insert the rotated page first",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.insertPageFrom(i.sourceTwo, -5, i.five, 2, o, err); },
         {}, QStringList{"Page 3", "Src 1", "Src 2"}, {90, 0, 0}, "Chosen@2,Src title@1[Sub@2],B@0"},
        {"insert a source page out of range",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.insertPageFrom(i.three, 0, i.sourceTwo, 2, o, err); },
         "Source page index out of range"},
        {"insert a page with source and target missing",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) {
             // The target is missing under a different name from the source, so the expected error
             // proves which of the two is reported: the source.
             return e.insertPageFrom(i.dir.filePath("no-target.pdf"), 0, i.missing, 0, o, err); },
         "Cannot open file: " + in.missing},
        // insertDocumentAt
        {"insert a document first",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.insertDocumentAt(i.targetFour, -1, i.sourceTwo, o, err); },
         {}, QStringList{"Src 1", "Src 2", "Page 1", "Page 2", "Page 3", "Page 4"}, {},
         "Intro@2,Page 5@4,End@5,Chosen@1,Src title@0[Sub@1]"},
        {"insert a document at 2",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.insertDocumentAt(i.targetFour, 2, i.sourceTwo, o, err); },
         {}, QStringList{"Page 1", "Page 2", "Src 1", "Src 2", "Page 3", "Page 4"}, {},
         "Intro@0,Page 5@4,End@5,Chosen@3,Src title@2[Sub@3]"},
        {"insert a document into the rotated one",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.insertDocumentAt(i.five, 1, i.sourceTwo, o, err); },
         {}, QStringList{"Page 1", "Src 1", "Src 2", "Page 2", "Page 3", "Page 4", "Page 5"}, {0, 0, 0, 0, 90, 0, 0},
         "A@0,B@4[C@6],Chosen@2,Src title@1[Sub@2]"},
        {"insert a document without pages",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) { return e.insertDocumentAt(i.three, 0, i.empty, o, err); },
         "Source PDF has no pages"},
        {"insert a document with source and target missing",
         [](PdfEditor& e, const Inputs& i, const QString& o, QString* err) {
             // As with a single page, two different missing names show that the source is reported
             // before the target.
             return e.insertDocumentAt(i.dir.filePath("no-target.pdf"), 0, i.missing, o, err); },
         "Cannot open file: " + in.missing},
    };

    // The whole table runs even when a row fails, because the loop itself uses only non-fatal
    // checks. The row name in each message tells which row it was.
    for (const Row& row : rows) {
        // Every output goes to a folder that already holds a file at the output path.
        QTemporaryDir outDir;
        const QString out = outDir.filePath("out.pdf");
        testfiles::write(out, kEarlier);
        // A new editor per row, so that lastError() cannot hold the text of an earlier row.
        PdfEditor editor;
        // A marker no operation would produce. After a success it must still be there, which shows
        // that the error text is written only on failure.
        QString error = "untouched";
        const bool ok = row.run(editor, in, out, &error);
        // Checked for success and failure alike: the output folder may hold nothing besides the
        // output, so a temporary file left behind fails the row.
        EXPECT_EQ(folderEntries(outDir.path()), QStringList{"out.pdf"}) << row.name;
        if (!row.error.isEmpty()) {
            EXPECT_FALSE(ok) << row.name;
            EXPECT_EQ(error, row.error) << row.name;
            // The caller's text and the editor's own record must agree when the call is made on
            // the test's thread. The pool thread test below covers the case where they must not.
            EXPECT_EQ(editor.lastError(), row.error) << row.name;
            EXPECT_EQ(testfiles::read(out), kEarlier) << row.name;
            continue;
        }
        EXPECT_TRUE(ok) << row.name << ": " << error.toStdString();
        EXPECT_EQ(error, "untouched") << row.name;
        checkOutput(row, out);
    }
}

// Four pages "D1" .. "D4" with a nested outline (One on page 1 with One.a and One.b on
// pages 2 and 3, then Two on page 4, shown closed) and a full document information
// dictionary.
QByteArray describedDocument()
{
    // Objects that refer to each other need their numbers before their contents are known, so they
    // are reserved first and set later. The outline root comes before the catalog because the
    // catalog names it.
    RawPdf raw;
    const int outlines = raw.reserve();
    QVector<QByteArray> contents;
    for (int i = 0; i < 4; ++i)
        contents.append("BT /F1 24 Tf 72 720 Td (D" + QByteArray::number(i + 1) + ") Tj ET");
    const int catalog = raw.addCatalogWithPages(QVector<QSizeF>(4, QSizeF(612, 792)),
                                                "/Outlines " + QByteArray::number(outlines) + " 0 R", contents);
    // Page object numbers exist only once the catalog and its pages have been added, so the
    // destinations can be built only from here on.
    const QVector<int> pages = raw.pageObjects();
    const auto ref = [](int object) { return QByteArray::number(object) + " 0 R"; };
    const int one = raw.reserve();
    const int oneA = raw.reserve();
    const int oneB = raw.reserve();
    const int two = raw.reserve();
    const auto dest = [&](int page) { return " /Dest [" + ref(pages[page]) + " /XYZ 0 792 0]"; };
    // The positive /Count shows the item open with its two children visible. Two has -1 below:
    // closed, with one child hidden.
    raw.set(one, "<< /Title (One) /Parent " + ref(outlines) + dest(0) + " /Next " + ref(two) + " /First " + ref(oneA) +
                     " /Last " + ref(oneB) + " /Count 2 >>");
    raw.set(oneA, "<< /Title (One.a) /Parent " + ref(one) + dest(1) + " /Next " + ref(oneB) + " >>");
    raw.set(oneB, "<< /Title (One.b) /Parent " + ref(one) + dest(2) + " /Prev " + ref(oneA) + " >>");
    // Needs no reserved number: it has no siblings, and Two, the one object that refers to it, is
    // set afterwards.
    const int twoChild = raw.add("<< /Title (Two.a) /Parent " + ref(two) + dest(3) + " >>");
    raw.set(two, "<< /Title (Two) /Parent " + ref(outlines) + dest(3) + " /Prev " + ref(one) + " /First " +
                     ref(twoChild) + " /Last " + ref(twoChild) + " /Count -1 >>");
    // The count of 4 covers what is visible: One, One.a, One.b and Two. Two.a is left out because
    // its parent is closed.
    raw.set(outlines, "<< /Type /Outlines /First " + ref(one) + " /Last " + ref(two) + " /Count 4 >>");
    // Eight entries, one for each key that documentInformation() looks for. The test relies on
    // that number to know that none was missed.
    const int info = raw.add("<< /Title (A described file) /Author (Ann Author) /Subject (Subjects) /Keywords (k1 k2) "
                             "/Creator (A writer) /Producer (A producer) /CreationDate (D:20200102030405Z) "
                             "/ModDate (D:20210102030405Z) >>");
    return raw.build(catalog, "/Info " + ref(info));
}

// The outline as qpdf reads it: "title@page" (1-based, "-" for none) per item, children in
// brackets, "~" after an item shown closed.
QString outlineRead(const QString& path)
{
    const ToolRun run = runTool(QStringLiteral("qpdf"), {"--json", "--json-key=outlines", path});
    // A std::function rather than a plain lambda, because it calls itself for the children and so
    // has to be named inside its own body.
    const std::function<QString(const QJsonArray&)> describeItems = [&](const QJsonArray& items) {
        QStringList parts;
        for (const QJsonValue& value : items) {
            const QJsonObject item = value.toObject();
            // Holds a number only when the item leads to a page of the file; any other value is
            // shown as "-".
            const QJsonValue page = item.value("destpageposfrom1");
            QString part = item.value("title").toString() + "@" + (page.isDouble() ? QString::number(page.toInt()) : "-");
            // An item without this key counts as open, so "~" appears only where qpdf states that
            // it is closed.
            if (!item.value("open").toBool(true))
                part += "~";
            const QJsonArray kids = item.value("kids").toArray();
            if (!kids.isEmpty())
                part += "[" + describeItems(kids) + "]";
            parts << part;
        }
        return parts.join(',');
    };
    // Output that is not JSON parses to an empty document and gives an empty text here. The check
    // of the input's outline would then fail instead of comparing nothing with nothing.
    return describeItems(QJsonDocument::fromJson(run.output.toUtf8()).object().value("outlines").toArray());
}

// The document information poppler reads from the file, the lines that name it.
QStringList documentInformation(const QString& path)
{
    // Lines keep the order in which pdfinfo prints them, and simplified() shrinks the column
    // padding to one space. Two files can thus be compared as plain lists, with dates formatted
    // alike since the same tool prints both.
    QStringList lines;
    for (const QString& line : runTool(QStringLiteral("pdfinfo"), {path}).output.split('\n'))
        for (const char* key : {"Title:", "Subject:", "Keywords:", "Author:", "Creator:", "Producer:", "CreationDate:", "ModDate:"})
            if (line.startsWith(QLatin1String(key)))
                lines << line.simplified();
    return lines;
}

// Pages moved, deleted or added within a document keep what the document has: its
// outline, nested and opened as it was, each item on its page's new place (an item on a
// page left out leads nowhere), and its document information.
TEST(PageOperations, PagesChangedInPlaceKeepTheOutlineAndTheDocumentInformation)
{
    QTemporaryDir dir;
    const QString described = writeFile(dir, "described.pdf", describedDocument());
    const QString plain = writeFile(dir, "plain.pdf", outlinedDocument(2));
    const QStringList information = documentInformation(described);
    // Guards the comparison at the end of the loop: if pdfinfo gave nothing, two empty lists would
    // be equal and the test would prove nothing.
    ASSERT_EQ(information.size(), 8);
    // The starting point for the rows below, and proof that the generated outline is read as
    // nested and half closed as intended.
    ASSERT_EQ(outlineRead(described), "One@1[One.a@2,One.b@3],Two@4~[Two.a@4]");
    struct Row {
        const char* name;
        std::function<bool(PdfEditor&, const QString& out, QString* error)> run;
        QStringList pages;
        QString outline;
    };
    // Indices passed in are 0-based, pages in the outline text 1-based. For the order 3, 1, 0, 2,
    // old page 0 lands third, so One@1 becomes One@3, while old page 3 lands first, so Two@4
    // becomes Two@1. Nesting and the "~" must not change in any row.
    const QList<Row> rows = {
        {"reorder", [&](PdfEditor& e, const QString& out, QString* err) { return e.reorderPages(described, {3, 1, 0, 2}, out, err); },
         {"D4", "D2", "D1", "D3"}, "One@3[One.a@2,One.b@4],Two@1~[Two.a@1]"},
        {"reorder leaving a page out", [&](PdfEditor& e, const QString& out, QString* err) {
             // Index 1 is left out, so One.a loses its page but stays in its place as "@-".
             return e.reorderPages(described, {2, 0, 3}, out, err); },
         {"D3", "D1", "D4"}, "One@2[One.a@-,One.b@1],Two@3~[Two.a@3]"},
        {"delete", [&](PdfEditor& e, const QString& out, QString* err) { return e.deletePages(described, {0}, out, err); },
         {"D2", "D3", "D4"}, "One@-[One.a@1,One.b@2],Two@3~[Two.a@3]"},
        {"insert a file", [&](PdfEditor& e, const QString& out, QString* err) {
             // Two pages go in after the first: One stays on page 1 and the other items move on by
             // two, One.a from 2 to 4 and Two from 4 to 6.
             return e.insertDocumentAt(described, 1, plain, out, err); },
         {"D1", "Page 1", "Page 2", "D2", "D3", "D4"}, "One@1[One.a@4,One.b@5],Two@6~[Two.a@6]"},
        {"send a page to it", [&](PdfEditor& e, const QString& out, QString* err) {
             // Index 4 equals the page count, so the page is appended and no existing item moves.
             return e.insertPageFrom(described, 4, plain, 1, out, err); },
         {"D1", "D2", "D3", "D4", "Page 2"}, "One@1[One.a@2,One.b@3],Two@4~[Two.a@4]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PdfEditor editor;
        // The same path is used for every row, so from the second row on the operation replaces
        // the previous output. The fatal check on the call keeps a failed row from having the
        // earlier row's file examined.
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        QString error;
        ASSERT_TRUE(row.run(editor, out, &error)) << error.toStdString();
        EXPECT_TRUE(qpdfCheckPasses(out));
        ASSERT_EQ(pageInfos(out).size(), row.pages.size());
        for (int k = 0; k < row.pages.size(); ++k)
            EXPECT_EQ(pageText(out, k + 1), row.pages[k]);
        EXPECT_EQ(outlineRead(out), row.outline);
        // The dates and the producer are compared too, so an operation that stamped its own values
        // into the file would fail here.
        EXPECT_EQ(documentInformation(out), information);
    }
}

// Six pages "T1" .. "T6" under two inner nodes that give them everything they draw with:
// the first three 400 x 300 turned by 90 degrees, with a font and an image; the last three
// 500 x 600 cut to 450 x 550, with another font. The pages themselves hold only their
// contents.
QByteArray inheritingDocument()
{
    RawPdf raw;
    const auto ref = [](int object) { return QByteArray::number(object) + " 0 R"; };
    const int helvetica = raw.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const int courier = raw.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    // The explicit length is needed because the data contains zero bytes, at which a plain string
    // constructor would stop. Two by two samples of 8 bits make exactly 4 bytes.
    const int image = raw.addStream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                                    "/BitsPerComponent 8",
                                    QByteArray("\x00\xff\xff\x00", 4));
    // The nodes and their kids refer to each other, so the three node numbers are reserved before
    // the pages and the nodes are filled in once their kids are known.
    const int root = raw.reserve();
    const int first = raw.reserve();
    const int second = raw.reserve();
    QByteArray firstKids, secondKids;
    // Both nodes call their font /F1 but mean different fonts, and only the first node has an
    // image. A page that ends up under the other node without its own resources would therefore
    // draw with the wrong font, or miss /Im1.
    for (int n = 1; n <= 6; ++n) {
        QByteArray content = "BT /F1 20 Tf 30 100 Td (T" + QByteArray::number(n) + ") Tj ET";
        if (n <= 3)
            content += " q 40 0 0 40 200 100 cm /Im1 Do Q";
        const int contents = raw.addStream({}, content);
        // Size, rotation, crop and resources are left out on purpose: a page moved away from its
        // parent loses them unless the operation copies them to it.
        const int page = raw.add("<< /Type /Page /Parent " + ref(n <= 3 ? first : second) + " /Contents " +
                                 ref(contents) + " >>");
        (n <= 3 ? firstKids : secondKids) += ref(page) + ' ';
    }
    raw.set(first, "<< /Type /Pages /Parent " + ref(root) + " /Kids [" + firstKids + "] /Count 3 /MediaBox [0 0 400 300] "
                   "/Rotate 90 /Resources << /Font << /F1 " + ref(helvetica) + " >> /XObject << /Im1 " + ref(image) +
                   " >> >> >>");
    // The crop box is smaller than the media box, so losing only the crop would change the visible
    // size from 450 x 550 to 500 x 600.
    raw.set(second, "<< /Type /Pages /Parent " + ref(root) + " /Kids [" + secondKids + "] /Count 3 "
                    "/MediaBox [0 0 500 600] /CropBox [0 0 450 550] /Resources << /Font << /F1 " + ref(courier) +
                    " >> >> >>");
    raw.set(root, "<< /Type /Pages /Kids [" + ref(first) + ' ' + ref(second) + "] /Count 6 >>");
    const int catalog = raw.add("<< /Type /Catalog /Pages " + ref(root) + " >>");
    return raw.build(catalog);
}

// What poppler says while it draws the file (a font or an image a page names but cannot
// reach), empty when it draws every page without a word.
QString drawingComplaints(const QString& path)
{
    // The drawn images are of no interest and vanish with this folder on return; only the messages
    // are kept. At 9 dots per inch a 612-point page is about 77 pixels wide, which keeps the
    // drawing cheap.
    QTemporaryDir dir;
    const ToolRun run = runTool(QStringLiteral("pdftoppm"), {"-r", "9", "-png", path, dir.filePath("page")});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    return run.output.trimmed();
}

// A page keeps what it takes from the inner nodes above it (size, crop, rotation, fonts,
// images) through every operation that moves, drops, adds or copies pages.
TEST(PageOperations, PagesKeepWhatTheyInheritThroughEveryOperation)
{
    QTemporaryDir dir;
    const QString tree = writeFile(dir, "tree.pdf", inheritingDocument());
    const QString plain = writeFile(dir, "plain.pdf", outlinedDocument(2));
    // The input has to draw without a message first, otherwise a complaint about an output could
    // stem from the generated file and not from the operation.
    ASSERT_TRUE(drawingComplaints(tree).isEmpty()) << drawingComplaints(tree).toStdString();
    struct Row {
        const char* name;
        std::function<bool(PdfEditor&, const QString& out, QString* error)> run;
        QStringList pages;   // "T<n>" for the tree's pages, "Page <n>" for the plain file's
    };
    // Indices are 0-based and the labels 1-based, so the order 5, 0, 4, 1, 3, 2 gives T6, T1, T5,
    // T2, T4, T3. Pages of the tree appear both as the target's own and as pages brought into
    // another file, since either way can lose inherited values.
    const QList<Row> rows = {
        {"reorder: the first page dragged below the third",
         [&](PdfEditor& e, const QString& o, QString* err) { return e.reorderPages(tree, {1, 2, 0, 3, 4, 5}, o, err); },
         {"T2", "T3", "T1", "T4", "T5", "T6"}},
        {"reorder across the two nodes",
         [&](PdfEditor& e, const QString& o, QString* err) { return e.reorderPages(tree, {5, 0, 4, 1, 3, 2}, o, err); },
         {"T6", "T1", "T5", "T2", "T4", "T3"}},
        {"reorder with a repeat, leaving pages out",
         [&](PdfEditor& e, const QString& o, QString* err) { return e.reorderPages(tree, {3, 0, 0}, o, err); },
         {"T4", "T1", "T1"}},
        {"delete one page",
         [&](PdfEditor& e, const QString& o, QString* err) { return e.deletePages(tree, {1}, o, err); },
         {"T1", "T3", "T4", "T5", "T6"}},
        {"delete every page of the first node",
         [&](PdfEditor& e, const QString& o, QString* err) { return e.deletePages(tree, {0, 1, 2}, o, err); },
         {"T4", "T5", "T6"}},
        {"send a page of the tree to another file",
         [&](PdfEditor& e, const QString& o, QString* err) { return e.insertPageFrom(plain, 1, tree, 4, o, err); },
         {"Page 1", "T5", "Page 2"}},
        {"send a page into the tree",
         [&](PdfEditor& e, const QString& o, QString* err) { return e.insertPageFrom(tree, 2, plain, 0, o, err); },
         {"T1", "T2", "Page 1", "T3", "T4", "T5", "T6"}},
        {"insert another file into the tree",
         [&](PdfEditor& e, const QString& o, QString* err) { return e.insertDocumentAt(tree, 4, plain, o, err); },
         {"T1", "T2", "T3", "T4", "Page 1", "Page 2", "T5", "T6"}},
        {"insert the tree into another file",
         [&](PdfEditor& e, const QString& o, QString* err) { return e.insertDocumentAt(plain, 1, tree, o, err); },
         {"Page 1", "T1", "T2", "T3", "T4", "T5", "T6", "Page 2"}},
        {"extract a selection",
         [&](PdfEditor& e, const QString& o, QString* err) { return e.extractSelectedPages(tree, {4, 0}, o, err); },
         {"T5", "T1"}},
        {"extract a range",
         [&](PdfEditor& e, const QString& o, QString* err) { return e.extractPageRange(tree, 2, 3, o, err); },
         {"T3", "T4"}},
        {"merge",
         [&](PdfEditor& e, const QString& o, QString* err) { return e.mergeFiles({plain, tree}, o, err); },
         {"Page 1", "Page 2", "T1", "T2", "T3", "T4", "T5", "T6"}},
    };
    // Expected sizes and rotations are read from the input with the same tool as the outputs, so
    // the check asks for no change and does not depend on how pdfinfo reports a cropped or turned
    // page.
    const QList<PageInfo> before = pageInfos(tree);
    ASSERT_EQ(before.size(), 6);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PdfEditor editor;
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        QString error;
        ASSERT_TRUE(row.run(editor, out, &error)) << error.toStdString();
        EXPECT_TRUE(qpdfCheckPasses(out));
        // Catches lost fonts and images, which the size, rotation and structure checks do not look
        // at.
        EXPECT_EQ(drawingComplaints(out), QString());
        const QList<PageInfo> pages = pageInfos(out);
        ASSERT_EQ(pages.size(), row.pages.size());
        for (int k = 0; k < row.pages.size(); ++k) {
            SCOPED_TRACE(k + 1);
            EXPECT_EQ(pageText(out, k + 1), row.pages[k]);
            // The label tells where the page came from: "T5" gives 5 and so before[4], while "Page
            // 2" gives 0 and stands for a plain 612 x 792 page without rotation.
            const int n = row.pages[k].startsWith('T') ? row.pages[k].mid(1).toInt() : 0;
            const PageInfo expected = n > 0 ? before[n - 1] : PageInfo{QSizeF(612, 792), 0};
            EXPECT_EQ(pages[k].size, expected.size);
            EXPECT_EQ(pages[k].rotation, expected.rotation);
        }
    }
}

// Four pages "D1" .. "D4" and one article thread whose beads stand on pages 1, 2 and 4,
// linked in a ring both ways as readers follow them.
QByteArray threadedDocument()
{
    RawPdf raw;
    const auto ref = [](int object) { return QByteArray::number(object) + " 0 R"; };
    // Reserved first because the catalog and the beads name the thread, while the thread itself
    // can be set only when its first bead has a number.
    const int thread = raw.reserve();
    QVector<QByteArray> contents;
    for (int i = 0; i < 4; ++i)
        contents.append("BT /F1 24 Tf 72 720 Td (D" + QByteArray::number(i + 1) + ") Tj ET");
    const int catalog = raw.addCatalogWithPages(QVector<QSizeF>(4, QSizeF(612, 792)),
                                                "/Threads [" + ref(thread) + "]", contents);
    const QVector<int> pages = raw.pageObjects();
    // Page indices with a bead. Index 2 has none, so the test can also delete a page that the
    // thread does not touch.
    const QList<int> on = {0, 1, 3};
    QList<int> beads;
    // All numbers are reserved before any bead is set, since each bead names its neighbours on
    // both sides.
    for (int k = 0; k < on.size(); ++k)
        beads.append(raw.reserve());
    // The remainder closes the ring: after the last bead, k = 2, comes (2 + 1) % 3 = 0. Adding the
    // size before subtracting keeps the index from going negative: before bead 0 comes (0 + 3 - 1)
    // % 3 = 2.
    for (int k = 0; k < on.size(); ++k)
        raw.set(beads[k], "<< /Type /Bead /T " + ref(thread) + " /N " + ref(beads[(k + 1) % on.size()]) + " /V " +
                              ref(beads[(k + on.size() - 1) % on.size()]) + " /P " + ref(pages[on[k]]) +
                              " /R [72 72 540 720] >>");
    raw.set(thread, "<< /Type /Thread /F " + ref(beads[0]) + " /I << /Title (Story) >> >>");
    // Each page lists its beads (/B), as the file format asks: the object is rewritten
    // with the entry added.
    QByteArray file = raw.build(catalog);
    for (int k = 0; k < on.size(); ++k) {
        // Must match the way RawPdf writes the start of a page object, down to the line break. The
        // position is looked up again in each round because the previous insertion has moved the
        // text behind it.
        const QByteArray page = QByteArray::number(pages[on[k]]) + " 0 obj\n<<";
        const qsizetype at = file.indexOf(page);
        file.insert(at + page.size(), " /B [" + ref(beads[k]) + "] ");
    }
    return file;
}

// The article threads of the file as qpdf reads them: per thread, the 1-based pages of
// its beads in chain order, each bead's /V leading back to the one before it, or a text
// saying where the chain breaks.
QStringList threadsOf(const QString& path)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(QFile::encodeName(path).constData());
    // Pages are told apart by object number and generation, so a bead's /P can be matched to its
    // place in the page order.
    std::map<QPDFObjGen, int> pageNumber;
    int n = 0;
    for (QPDFObjectHandle page : pdf.getAllPages())
        pageNumber[page.getObjGen()] = ++n;
    QStringList threads;
    QPDFObjectHandle list = pdf.getRoot().getKey("/Threads");
    // A file without threads gives no array here, so the loop is skipped and the list stays empty.
    for (int t = 0; list.isArray() && t < list.getArrayNItems(); ++t) {
        QPDFObjectHandle first = list.getArrayItem(t).getKey("/F");
        QStringList beads;
        QPDFObjectHandle bead = first;
        // The limit of 16 ends the walk on a damaged chain that circles without returning to its
        // first bead. The test's threads have at most three.
        for (int k = 0; k < 16 && bead.isDictionary(); ++k) {
            const auto page = pageNumber.find(bead.getKey("/P").getObjGen());
            // "no page" means that the bead points to something outside the page tree, such as a
            // page that was deleted but is still referred to.
            beads << (page == pageNumber.end() ? QStringLiteral("no page") : QString::number(page->second));
            QPDFObjectHandle next = bead.getKey("/N");
            // The link has to hold both ways: the next bead must exist and its /V must lead back
            // to this one. A thread with a single bead passes when both links lead to itself.
            if (!next.isDictionary() || next.getKey("/V").getObjGen() != bead.getObjGen())
                beads << QStringLiteral("broken");
            bead = next;
            // Back at the first bead, the ring is complete. This is the normal way out.
            if (bead.getObjGen() == first.getObjGen())
                break;
        }
        threads << beads.join(',');
    }
    return threads;
}

// A page deleted takes its beads out of their threads: the chain closes over the gap, a
// thread whose first bead went starts at the next one, a thread left without beads goes,
// and nothing the deleted page or its beads were is left in the file.
TEST(PageOperations, DeletedPagesLeaveNoBeadInAThread)
{
    QTemporaryDir dir;
    const QString threaded = writeFile(dir, "threaded.pdf", threadedDocument());
    ASSERT_EQ(threadsOf(threaded), QStringList{"1,2,4"});
    struct Row {
        QList<int> deleted;
        QStringList threads;
    };
    // Deleted indices are 0-based, thread pages 1-based after the deletion. Without index 1, the
    // beads on old pages 1 and 4 are on new pages 1 and 3. Without index 0, those on old pages 2
    // and 4 also land on 1 and 3. Index 2 has no bead, so only the numbering changes. Without 0, 1
    // and 3 the thread has no bead left and must go.
    const Row rows[] = {
        {{1}, {"1,3"}},
        {{0}, {"1,3"}},
        {{2}, {"1,2,3"}},
        {{0, 1, 3}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::vector<int>(row.deleted.begin(), row.deleted.end())));
        PdfEditor editor;
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        QString error;
        ASSERT_TRUE(editor.deletePages(threaded, row.deleted, out, &error)) << error.toStdString();
        EXPECT_TRUE(qpdfCheckPasses(out));
        EXPECT_EQ(threadsOf(out), row.threads);
        // A closed chain alone is not enough: the deleted page and its beads must not remain as
        // objects that nothing refers to.
        EXPECT_EQ(unreachedObjects(out), QStringList());
    }
}

TEST(PageOperations, RotateTurnsListedPagesAndSkipsOthers)
{
    QTemporaryDir dir;
    // The 270 makes a turn by 90 pass the full circle, and the 0 does the same for a turn by -90.
    const QString input = writeFile(dir, "in.pdf", outlinedDocument(3, {}, {0, 270, 180}));
    PdfEditor editor;
    QString error;
    const QString once = dir.filePath("once.pdf");
    // Indices 7 and -1 are outside the three pages and must be skipped without failing the call.
    ASSERT_TRUE(editor.rotatePages(input, {0, 1, 7, -1}, 90, once, &error)) << error.toStdString();
    const QString back = dir.filePath("back.pdf");
    ASSERT_TRUE(editor.rotatePages(input, {0, 2}, -90, back, &error)) << error.toStdString();
    const QString twice = dir.filePath("twice.pdf");
    // A repeated index is turned once per mention: 180 + 90 + 90 comes to 360, which is stored as
    // 0.
    ASSERT_TRUE(editor.rotatePages(input, {2, 2}, 90, twice, &error)) << error.toStdString();

    struct Case { QString path; QList<int> rotations; };
    // The three outputs are made from the same input, not from one another. For the first, 0
    // becomes 90, 270 wraps to 0 and the unlisted 180 stays; for the second, 0 - 90 wraps to 270
    // and 180 becomes 90.
    for (const Case& c : {Case{once, {90, 0, 180}}, Case{back, {270, 270, 90}}, Case{twice, {0, 270, 0}}}) {
        const QList<PageInfo> pages = pageInfos(c.path);
        ASSERT_EQ(pages.size(), 3);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(pages[k].rotation, c.rotations[k]) << c.path.toStdString() << " page " << k + 1;
            EXPECT_EQ(pageText(c.path, k + 1), QStringLiteral("Page %1").arg(k + 1));
        }
        EXPECT_TRUE(qpdfCheckPasses(c.path));
    }
    EXPECT_FALSE(editor.rotatePages(dir.filePath("missing.pdf"), {0}, 90, dir.filePath("x.pdf"), &error));
    EXPECT_EQ(error, "Cannot open file: " + dir.filePath("missing.pdf"));
}

TEST(PageOperations, SplitWritesNumberedPartsWithProgress)
{
    QTemporaryDir dir;
    // The second dot matters: the parts are named after the text before the first dot, "my", and
    // not "my.report".
    const QString input = writeFile(dir, "my.report.pdf", outlinedDocument(5));
    QTemporaryDir outDir;
    PdfEditor editor;
    QSignalSpy progress(&editor, &PdfEditor::progress);
    QString error;
    ASSERT_TRUE(editor.splitDocument(input, 2, outDir.path(), &error)) << error.toStdString();
    QList<int> percents;
    for (const QList<QVariant>& args : progress)
        percents.append(args.at(0).toInt());
    // Progress counts pages done, not parts: 2 of 5 is 40, 4 of 5 is 80, and the short last part
    // completes 100. Counting parts would give 33 and 66.
    EXPECT_EQ(percents, QList<int>({40, 80, 100}));
    EXPECT_EQ(folderEntries(outDir.path()), QStringList({"my_part1.pdf", "my_part2.pdf", "my_part3.pdf"}));
    const QList<QStringList> expected = {{"Page 1", "Page 2"}, {"Page 3", "Page 4"}, {"Page 5"}};
    for (int part = 1; part <= 3; ++part) {
        const QString path = outDir.filePath(QStringLiteral("my_part%1.pdf").arg(part));
        const QStringList& texts = expected[part - 1];
        EXPECT_EQ(pageInfos(path).size(), texts.size());
        for (int k = 0; k < texts.size(); ++k)
            EXPECT_EQ(pageText(path, k + 1), texts[k]);
        EXPECT_TRUE(qpdfCheckPasses(path));
    }

    // A document without pages writes nothing; a chunk size below 1 means 1.
    QTemporaryDir emptyOut;
    EXPECT_TRUE(editor.splitDocument(writeFile(dir, "empty.pdf", outlinedDocument(0)), 3, emptyOut.path(), &error));
    EXPECT_TRUE(folderEntries(emptyOut.path()).isEmpty());
    QTemporaryDir singles;
    EXPECT_TRUE(editor.splitDocument(writeFile(dir, "two.pdf", outlinedDocument(2)), 0, singles.path(), &error));
    EXPECT_EQ(folderEntries(singles.path()), QStringList({"two_part1.pdf", "two_part2.pdf"}));

    // Into a missing folder: the first part's path is named and nothing is written.
    const QString missingFolder = dir.filePath("no-folder");
    // The spy still holds the signals of the successful splits above; without clearing it, the
    // check that a failed split reports no progress could not pass.
    progress.clear();
    EXPECT_FALSE(editor.splitDocument(input, 2, missingFolder, &error));
    EXPECT_EQ(error, "Cannot write: " + missingFolder + "/my_part1.pdf");
    EXPECT_TRUE(progress.isEmpty());
}

TEST(PageOperations, FailedSaveLeavesTheEarlierOutput)
{
    Inputs in;
    QTemporaryDir outDir;
    const QString out = outDir.filePath("out.pdf");
    testfiles::write(out, kEarlier);
    PdfEditor editor;
    QString error;
    // Starts as true, so the later check passes only if the call really returned false.
    bool ok = true;
    {
        // The inner block keeps the limit to this one extraction. The earlier file is written
        // before it and the results are read after it, so neither is affected.
        const FileSizeLimit limit(1024);
        ok = editor.extractSelectedPages(in.ten, {0, 1, 2, 3, 4, 5}, out, &error);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Failed to save PDF");
    EXPECT_EQ(testfiles::read(out), kEarlier);
    // A partly written file must not remain beside the earlier output.
    EXPECT_EQ(folderEntries(outDir.path()), QStringList{"out.pdf"});
}

TEST(PageOperations, EmptySelectionDoesNotWaitForThePdfiumLock)
{
    PdfEditor editor;
    QString error;
    bool ok = true;
    // Needs a thread of its own because the test's thread holds the PDFium lock meanwhile. The
    // paths do not exist, so the expected error also shows that the empty selection is noticed
    // before any file is opened.
    std::unique_ptr<QThread> call(QThread::create([&] {
        ok = editor.extractSelectedPages(QStringLiteral("/nonexistent/in.pdf"), {}, QStringLiteral("/nonexistent/out.pdf"), &error);
    }));
    bool finishedWhileLocked = false;
    {
        PdfiumLocker held;
        call->start();
        // The wait is bounded: a call that needs the lock would block here for 20 seconds and
        // yield false, instead of hanging the test for good.
        finishedWhileLocked = call->wait(QDeadlineTimer(20000));
    }
    // With the lock released, even a blocked call can finish. It has to, before its results are
    // read and before the thread object and the variables it refers to are destroyed.
    call->wait();
    EXPECT_TRUE(finishedWhileLocked);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "No pages selected");
}

TEST(PageOperations, PoolThreadCallsReturnTheirOwnErrorsAndLeaveLastError)
{
    Inputs in;
    QTemporaryDir outDir;
    PdfEditor editor;
    // Sets lastError() from the test's thread, with a text that neither pool call below produces,
    // so that any overwriting would show. It also passes a null error pointer, which the call must
    // accept.
    ASSERT_FALSE(editor.reorderPages(in.three, {9}, outDir.filePath("gui.pdf"), nullptr));
    ASSERT_EQ(editor.lastError(), "No valid page indices in newOrder");

    QFuture<QString> selection, reorder;
    {
        // Both tasks queue on the PDFium lock and then run one after the other.
        PdfiumLocker held;
        // The tasks hold references to the editor, the inputs and the output folder, so the wait
        // below must come before these go out of scope. The error text is local to each task,
        // which keeps the two results apart.
        selection = QtConcurrent::run([&] {
            QString text;
            editor.extractSelectedPages(in.six, {50}, outDir.filePath("a.pdf"), &text);
            return text;
        });
        reorder = QtConcurrent::run([&] {
            QString text;
            editor.reorderPages(in.missing, {0}, outDir.filePath("b.pdf"), &text);
            return text;
        });
    }
    // result() would run a task that has not started on this thread; wait for the pool.
    TaskPool::instance()->waitForDone();
    EXPECT_EQ(selection.result(), "No valid page indices");
    EXPECT_EQ(reorder.result(), "Cannot open file: " + in.missing);
    // Still the text from the first call: errors on pool threads go only to the caller's own
    // string.
    EXPECT_EQ(editor.lastError(), "No valid page indices in newOrder");
    EXPECT_TRUE(folderEntries(outDir.path()).isEmpty());
}

}  // namespace
