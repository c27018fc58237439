// Links between pages after the page operations: every output is read by poppler without
// a warning and passes qpdf --check, and each link leads (read with qpdf --json) to the
// page that shows the text its target showed in the source, with the view it had there.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include "EditorTestSupport.h"
#include "PdfEditor.h"
#include "RawPdf.h"

using namespace editortest;

namespace {

// Five pages "<label> 1" .. "<label> 5":
//   page 1: a /Dest [page 3 /XYZ 72 700 0] and a GoTo action (its own object) to [page 4 /Fit]
//   page 2: a /Dest naming (chap) in /Names /Dests, which leads to [page 1 /FitH 500]
//   page 4: a GoTo action written inside the link, to [page 2 /XYZ null null null]
//   pages 3 and 5: no links
QByteArray linkedDocument(const QByteArray& label)
{
    RawPdf raw;
    const int names = raw.reserve();
    QVector<QByteArray> contents;
    for (int i = 0; i < 5; ++i)
        contents.append("BT /F1 24 Tf 72 720 Td (" + label + " " + QByteArray::number(i + 1) + ") Tj ET");
    const int catalog = raw.addCatalogWithPages(QVector<QSizeF>(5, QSizeF(612, 792)),
                                                "/Names " + QByteArray::number(names) + " 0 R", contents);
    const QVector<int> pages = raw.pageObjects();
    const auto ref = [](int object) { return QByteArray::number(object) + " 0 R"; };
    raw.set(names, "<< /Dests << /Names [(chap) [" + ref(pages[0]) + " /FitH 500]] >> >>");
    const auto link = [&](const QByteArray& rect, const QByteArray& target) {
        return raw.add("<< /Type /Annot /Subtype /Link /Rect [" + rect + "] /Border [0 0 1] " + target + " >>");
    };
    const int action = raw.add("<< /Type /Action /S /GoTo /D [" + ref(pages[3]) + " /Fit] >>");
    const QByteArray annots[5] = {
        ref(link("72 600 200 620", "/Dest [" + ref(pages[2]) + " /XYZ 72 700 0]")) + " " +
            ref(link("72 560 200 580", "/A " + ref(action))),
        ref(link("72 600 200 620", "/Dest (chap)")),
        {},
        ref(link("72 600 200 620", "/A << /S /GoTo /D [" + ref(pages[1]) + " /XYZ null null null] >>")),
        {},
    };
    for (int i = 0; i < 5; ++i) {
        raw.set(pages[i], "<< /Type /Page /Parent " + ref(raw.pagesObject()) + " /MediaBox [0 0 612 792] /Contents " +
                              ref(pages[i] - 1) +
                              " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>" +
                              (annots[i].isEmpty() ? QByteArray() : " /Annots [" + annots[i] + "]") + " >>");
    }
    return raw.build(catalog);
}

QString viewText(const QJsonArray& dest)
{
    QStringList parts;
    for (qsizetype k = 1; k < dest.size(); ++k) {
        const QJsonValue item = dest[k];
        parts.append(item.isNull() ? QStringLiteral("null")
                     : item.isString() ? item.toString()
                                       : QString::number(item.toDouble()));
    }
    return parts.join(' ');
}

// Per page its text and ":", and for each link on it, its target page's text and view
// ("A3 /XYZ 72 700 0"), "(name)" for a named destination, or "-" for a link that leads
// nowhere; texts without blanks, pages joined by "|".
QString linksOf(const QString& path)
{
    const ToolRun json = runTool(QStringLiteral("qpdf"), {"--json=2", "--json-key=pages", "--json-key=qpdf", path});
    const QJsonObject root = QJsonDocument::fromJson(json.output.toUtf8()).object();
    const QJsonArray pages = root["pages"].toArray();
    const QJsonObject objects = root["qpdf"].toArray().at(1).toObject();
    const auto resolve = [&objects](QJsonValue value) {
        if (value.isString() && value.toString().endsWith(" R"))
            value = objects["obj:" + value.toString()].toObject()["value"];
        return value;
    };
    QMap<QString, int> pageNumber;
    for (qsizetype i = 0; i < pages.size(); ++i)
        pageNumber.insert(pages[i].toObject()["object"].toString(), int(i) + 1);
    QStringList described;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QString object = pages[i].toObject()["object"].toString();
        QStringList links;
        const QJsonArray annots = resolve(resolve(object).toObject()["/Annots"]).toArray();
        for (const QJsonValue& entry : annots) {
            const QJsonObject link = resolve(entry).toObject();
            if (link["/Subtype"].toString() != "/Link")
                continue;
            QJsonValue dest = link["/Dest"];
            if (dest.isUndefined()) {
                const QJsonObject action = resolve(link["/A"]).toObject();
                dest = action["/S"].toString() == "/GoTo" ? resolve(action["/D"]) : QJsonValue();
            }
            dest = resolve(dest);
            if (dest.isString() && !dest.toString().startsWith('/')) {
                // qpdf's JSON marks a text string "u:".
                links.append("(" + dest.toString().remove(QRegularExpression("^u:")) + ")");
                continue;
            }
            const QJsonArray array = dest.toArray();
            const int target = array.isEmpty() ? 0 : pageNumber.value(array[0].toString());
            links.append(target > 0 ? pageText(path, target).remove(' ') + " " + viewText(array) : QStringLiteral("-"));
        }
        described.append(pageText(path, int(i) + 1).remove(' ') + ":" + links.join(','));
    }
    return described.join('|');
}

QString warningsOf(const QString& path)
{
    QString found;
    for (const QString& tool : {QStringLiteral("pdfinfo"), QStringLiteral("pdftotext")}) {
        const QStringList args = tool == "pdfinfo" ? QStringList{path} : QStringList{path, "/dev/null"};
        const ToolRun run = runTool(tool, args);
        if (run.output.contains("Syntax Warning") || run.output.contains("Syntax Error"))
            found += tool + ": " + run.output;
    }
    return found;
}

// The source's links, as linksOf describes them.
const QString kA1 = "A1:A3 /XYZ 72 700 0,A4 /Fit";
const QString kA2 = "A2:A1 /FitH 500";
// A file that keeps the document's named destinations keeps the name.
const QString kA2Named = "A2:(chap)";
const QString kA4 = "A4:A2 /XYZ null null null";
const QString kB1 = "B1:B3 /XYZ 72 700 0,B4 /Fit";
const QString kB2 = "B2:B1 /FitH 500";
const QString kB4 = "B4:B2 /XYZ null null null";

TEST(LinkDestinations, PageOperationsKeepLinksToPagesTheyKeep)
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.pdf", linkedDocument("A"));
    const QString b = writeFile(dir, "b.pdf", linkedDocument("B"));
    ASSERT_EQ(linksOf(a), QStringList({kA1, kA2Named, "A3:", kA4, "A5:"}).join('|'));
    ASSERT_EQ(warningsOf(a), QString());

    using Operation = std::function<bool(PdfEditor&, const QString& out, QString* error)>;
    struct Row {
        const char* name;
        Operation run;
        QStringList links;
    };
    const QList<Row> rows = {
        {"reorder backwards", [&](PdfEditor& e, const QString& out, QString* err) { return e.reorderPages(a, {4, 3, 2, 1, 0}, out, err); },
         {"A5:", kA4, "A3:", kA2, kA1}},
        {"reorder leaving out the targets of page 1", [&](PdfEditor& e, const QString& out, QString* err) { return e.reorderPages(a, {1, 0}, out, err); },
         {kA2, "A1:-,-"}},
        {"delete the target of a link", [&](PdfEditor& e, const QString& out, QString* err) { return e.deletePages(a, {2}, out, err); },
         {"A1:-,A4 /Fit", kA2Named, kA4, "A5:"}},
        {"delete a page no link leads to", [&](PdfEditor& e, const QString& out, QString* err) { return e.deletePages(a, {4}, out, err); },
         {kA1, kA2Named, "A3:", kA4}},
        {"extract selected pages", [&](PdfEditor& e, const QString& out, QString* err) { return e.extractSelectedPages(a, {3, 0, 1}, out, err); },
         {"A4:A2 /XYZ null null null", "A1:-,A4 /Fit", kA2}},
        {"merge two files", [&](PdfEditor& e, const QString& out, QString* err) { return e.mergeFiles({a, b}, out, err); },
         {kA1, kA2, "A3:", kA4, "A5:", kB1, kB2, "B3:", kB4, "B5:"}},
        {"insert a file", [&](PdfEditor& e, const QString& out, QString* err) { return e.insertDocumentAt(a, 2, b, out, err); },
         {kA1, kA2, kB1, kB2, "B3:", kB4, "B5:", "A3:", kA4, "A5:"}},
        {"send a page whose targets stay behind", [&](PdfEditor& e, const QString& out, QString* err) { return e.insertPageFrom(a, 5, b, 0, out, err); },
         {kA1, kA2, "A3:", kA4, "A5:", "B1:-,-"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PdfEditor editor;
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        QString error;
        ASSERT_TRUE(row.run(editor, out, &error)) << error.toStdString();
        EXPECT_EQ(warningsOf(out), QString());
        EXPECT_TRUE(qpdfCheckPasses(out));
        EXPECT_EQ(linksOf(out), row.links.join('|'));
    }
}

// A file merged with itself: each copy's links lead within that copy.
TEST(LinkDestinations, FileMergedWithItselfKeepsEachCopysLinks)
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.pdf", linkedDocument("A"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    PdfEditor editor;
    QString error;
    ASSERT_TRUE(editor.mergeFiles({a, a}, out, &error)) << error.toStdString();
    EXPECT_EQ(warningsOf(out), QString());
    const ToolRun json = runTool(QStringLiteral("qpdf"), {"--json=2", "--json-key=pages", "--json-key=qpdf", out});
    const QJsonObject root = QJsonDocument::fromJson(json.output.toUtf8()).object();
    const QJsonArray pages = root["pages"].toArray();
    const QJsonObject objects = root["qpdf"].toArray().at(1).toObject();
    ASSERT_EQ(pages.size(), 10);
    // Page 9 (the second copy's "A 4") leads to page 7, the second copy's "A 2".
    const QJsonObject page = objects["obj:" + pages[8].toObject()["object"].toString()].toObject()["value"].toObject();
    QJsonValue annots = page["/Annots"];
    if (annots.isString())
        annots = objects["obj:" + annots.toString()].toObject()["value"];
    QJsonValue link = annots.toArray().at(0);
    if (link.isString())
        link = objects["obj:" + link.toString()].toObject()["value"];
    QJsonValue action = link.toObject()["/A"];
    if (action.isString())
        action = objects["obj:" + action.toString()].toObject()["value"];
    EXPECT_EQ(action.toObject()["/D"].toArray().at(0).toString(), pages[6].toObject()["object"].toString());
}

// Extract All: a one-page file keeps no link to a page it does not hold, and no reader warns.
TEST(LinkDestinations, ExtractAllDropsLinksToOtherPages)
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.pdf", linkedDocument("A"));
    const QString folder = dir.filePath(QStringLiteral("pages"));
    ASSERT_TRUE(QDir().mkpath(folder));
    PdfEditor editor;
    QString error;
    ASSERT_EQ(editor.extractAllPages(a, {}, folder, &error), 5) << error.toStdString();
    const QString first = QDir(folder).filePath(QStringLiteral("page_1.pdf"));
    EXPECT_EQ(warningsOf(first), QString());
    EXPECT_TRUE(qpdfCheckPasses(first));
    EXPECT_EQ(linksOf(first), QStringLiteral("A1:-,-"));
}

}  // namespace
