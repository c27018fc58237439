// Links between pages after the page operations: every output is read by poppler without
// a warning and passes qpdf --check, and each link leads (read with qpdf --json) to the
// page that shows the text its target showed in the source, with the view it had there.
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include "CraftedSources.h"
#include "EditorTestSupport.h"
#include "PdfEditor.h"
#include "RawPdf.h"
#include "TestFiles.h"

using namespace editortest;

namespace {

// Five pages "<label> 1" .. "<label> 5":
//   page 1: a /Dest [page 3 /XYZ 72 700 0] and a GoTo action (its own object) to [page 4 /Fit]
//   page 2: a /Dest naming (chap) in /Names /Dests, which leads to [page 1 /FitH 500]
//   page 4: a GoTo action written inside the link, to [page 2 /XYZ null null null]
//   pages 3 and 5: no links
// How a source's objects are written beside the plain file linkedDocument makes.
enum class Shape {
    Plain,
    // Page 1 lists, before its links, a square with a number written 3e2 (in a key of
    // its writer's own, which poppler does not check as it checks /Rect) and a text note
    // whose /Popup names object 2147483648: readers take both.
    OddNumbers,
    // The page tree lists page 2 twice: readers (PDFium, poppler) show six pages.
    PageListedTwice,
    // The page tree's /Kids starts with a page dictionary written inside it ("A0").
    DirectPage,
    // An inner node of the page tree lists the root again.
    KidsLoop,
};

QByteArray linkedDocument(const QByteArray& label, Shape shape = Shape::Plain)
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
    QByteArray odd;
    if (shape == Shape::OddNumbers)
        odd = ref(raw.add("<< /Type /Annot /Subtype /Square /Rect [72 300 200 320] /C [1 0 0] "
                          "/WriterScale 3e2 >>")) +
              " " +
              ref(raw.add("<< /Type /Annot /Subtype /Text /Rect [300 600 320 620] /Contents (note) "
                          "/Popup 2147483648 0 R >>")) +
              " ";
    for (int i = 0; i < 5; ++i) {
        raw.set(pages[i], "<< /Type /Page /Parent " + ref(raw.pagesObject()) + " /MediaBox [0 0 612 792] /Contents " +
                              ref(pages[i] - 1) +
                              " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>" +
                              (annots[i].isEmpty() ? QByteArray()
                                                   : " /Annots [" + (i == 0 ? odd : QByteArray()) + annots[i] + "]") +
                              " >>");
    }
    QByteArray kids;
    for (int page : pages)
        kids += ref(page) + " ";
    const QByteArray font = " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
    switch (shape) {
    case Shape::Plain:
    case Shape::OddNumbers:
        break;
    case Shape::PageListedTwice:
        raw.set(raw.pagesObject(), "<< /Type /Pages /Kids [" + ref(pages[0]) + " " + ref(pages[1]) + " " +
                                       ref(pages[1]) + " " + ref(pages[2]) + " " + ref(pages[3]) + " " +
                                       ref(pages[4]) + "] /Count 6 >>");
        break;
    case Shape::DirectPage: {
        const int content = raw.addStream({}, "BT /F1 24 Tf 72 720 Td (" + label + " 0) Tj ET");
        raw.set(raw.pagesObject(), "<< /Type /Pages /Kids [<< /Type /Page /Parent " + ref(raw.pagesObject()) +
                                       " /MediaBox [0 0 612 792] /Contents " + ref(content) + font + " >> " + kids +
                                       "] /Count 6 >>");
        break;
    }
    case Shape::KidsLoop: {
        const int inner = raw.add("<< /Type /Pages /Parent " + ref(raw.pagesObject()) + " /Kids [" +
                                  ref(raw.pagesObject()) + "] /Count 4 >>");
        raw.set(raw.pagesObject(), "<< /Type /Pages /Kids [" + ref(pages[0]) + " " + ref(inner) + "] /Count 5 >>");
        break;
    }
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
// ("A3 /XYZ 72 700 0"), "(name)" for a named destination, "-" for a link that leads
// nowhere, or "?" for one that leads to a page the file does not hold; texts without
// blanks, pages joined by "|".
QString linksOf(const QString& path)
{
    const ToolRun json = runTool(QStringLiteral("qpdf"), {"--json=2", "--json-key=pages", "--json-key=qpdf", path});
    // Without the warnings qpdf writes amid it (a page listed twice in the tree).
    QString text = json.output;
    text.remove(QRegularExpression("WARNING: [^\n]*\n|qpdf: [^\n]*\n"));
    const QJsonObject root = QJsonDocument::fromJson(text.toUtf8()).object();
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
            links.append(target > 0         ? pageText(path, target).remove(' ') + " " + viewText(array)
                         : array.isEmpty() ? QStringLiteral("-")
                                           : QStringLiteral("?"));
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

using PageOperation = std::function<bool(PdfEditor&, const QString& out, QString* error)>;

// Runs the operation into a file of dir and checks what every output must be: written,
// read by poppler without a warning, passing qpdf --check, every object of it reached
// from its trailer (a link's action given up is taken out with it) and written once, in
// one revision (the links PDFium wrote are not left beside the mended ones). The path.
QString writtenBy(const QTemporaryDir& dir, const PageOperation& run)
{
    PdfEditor editor;
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    QString error;
    EXPECT_TRUE(run(editor, out, &error)) << error.toStdString();
    EXPECT_EQ(warningsOf(out), QString());
    EXPECT_TRUE(qpdfCheckPasses(out));
    EXPECT_EQ(unreachedObjects(out), QStringList());
    const QByteArray written = testfiles::read(out);
    EXPECT_EQ(objectsDefinedTwice(written), QStringList());
    EXPECT_EQ(written.count("startxref"), 1);
    return out;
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

    struct Row {
        const char* name;
        PageOperation run;
        QStringList links;
    };
    const QList<Row> rows = {
        {"reorder backwards", [&](PdfEditor& e, const QString& out, QString* err) { return e.reorderPages(a, {4, 3, 2, 1, 0}, out, err); },
         {"A5:", kA4, "A3:", kA2Named, kA1}},
        {"reorder leaving out the targets of page 1", [&](PdfEditor& e, const QString& out, QString* err) { return e.reorderPages(a, {1, 0}, out, err); },
         {kA2Named, "A1:-,-"}},
        {"delete the target of a link", [&](PdfEditor& e, const QString& out, QString* err) { return e.deletePages(a, {2}, out, err); },
         {"A1:-,A4 /Fit", kA2Named, kA4, "A5:"}},
        {"delete a page no link leads to", [&](PdfEditor& e, const QString& out, QString* err) { return e.deletePages(a, {4}, out, err); },
         {kA1, kA2Named, "A3:", kA4}},
        {"extract selected pages", [&](PdfEditor& e, const QString& out, QString* err) { return e.extractSelectedPages(a, {3, 0, 1}, out, err); },
         {"A4:A2 /XYZ null null null", "A1:-,A4 /Fit", kA2}},
        {"merge two files", [&](PdfEditor& e, const QString& out, QString* err) { return e.mergeFiles({a, b}, out, err); },
         {kA1, kA2, "A3:", kA4, "A5:", kB1, kB2, "B3:", kB4, "B5:"}},
        {"insert a file", [&](PdfEditor& e, const QString& out, QString* err) { return e.insertDocumentAt(a, 2, b, out, err); },
         {kA1, kA2Named, kB1, kB2, "B3:", kB4, "B5:", "A3:", kA4, "A5:"}},
        {"send a page whose targets stay behind", [&](PdfEditor& e, const QString& out, QString* err) { return e.insertPageFrom(a, 5, b, 0, out, err); },
         {kA1, kA2Named, "A3:", kA4, "A5:", "B1:-,-"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(linksOf(writtenBy(dir, row.run)), row.links.join('|'));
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
    // Each file holds its objects once: the links given up are not left beside their
    // mended copies.
    for (int k = 1; k <= 5; ++k) {
        const QByteArray written = testfiles::read(QDir(folder).filePath(QStringLiteral("page_%1.pdf").arg(k)));
        EXPECT_EQ(objectsDefinedTwice(written), QStringList()) << k;
        EXPECT_EQ(written.count("startxref"), 1) << k;
    }
}

// Four pages "N1" .. "N4" whose links on page 1 name their destinations, as TeX's
// manuals do: through a name tree whose first leaf holds its keys out of order and a key
// its /Limits do not span (readers take both), a second leaf whose destination is a
// dictionary with /D, and the older /Dests dictionary, by a name object; and one
// destination written as an object of its own.
QByteArray namedDocument()
{
    RawPdf raw;
    const int names = raw.reserve();
    QVector<QByteArray> contents;
    for (int i = 0; i < 4; ++i)
        contents.append("BT /F1 24 Tf 72 720 Td (N" + QByteArray::number(i + 1) + ") Tj ET");
    const int dests = raw.reserve();
    const int catalog = raw.addCatalogWithPages(QVector<QSizeF>(4, QSizeF(612, 792)),
                                                "/Names " + QByteArray::number(names) + " 0 R /Dests " +
                                                    QByteArray::number(dests) + " 0 R",
                                                contents);
    const QVector<int> pages = raw.pageObjects();
    const auto ref = [](int object) { return QByteArray::number(object) + " 0 R"; };
    const int leafOne = raw.add("<< /Limits [(a1) (a3)] /Names [(a3) [" + ref(pages[2]) + " /Fit] (a1) [" +
                                ref(pages[1]) + " /Fit] (z9) [" + ref(pages[3]) + " /FitH 10]] >>");
    const int viaDictionary = raw.add("<< /D [" + ref(pages[0]) + " /XYZ 0 792 0] >>");
    const int leafTwo = raw.add("<< /Limits [(b1) (b2)] /Names [(b2) " + ref(viaDictionary) + " (b1) [" +
                                ref(pages[2]) + " /FitV 5]] >>");
    raw.set(names, "<< /Dests << /Kids [" + ref(leafOne) + " " + ref(leafTwo) + "] >> >>");
    raw.set(dests, "<< /old [" + ref(pages[1]) + " /FitB] >>");
    // A destination that is an object of its own. (One leading to a later page PDFium's
    // import copies into an object that nothing names: the file as PDFium writes it
    // would hold an object reached from nothing.)
    const int ownArray = raw.add("[" + ref(pages[0]) + " /FitR 1 2 3 4]");
    QByteArray links;
    int y = 700;
    for (const QByteArray& target : {QByteArray("(a1)"), QByteArray("(a3)"), QByteArray("(z9)"), QByteArray("(b2)"),
                                     QByteArray("(b1)"), QByteArray("/old"), QByteArray("(missing)"), ref(ownArray)}) {
        links += ref(raw.add("<< /Type /Annot /Subtype /Link /Rect [72 " + QByteArray::number(y) + " 200 " +
                             QByteArray::number(y + 20) + "] /A << /S /GoTo /D " + target + " >> >>")) + " ";
        y -= 40;
    }
    for (int i = 0; i < 4; ++i) {
        raw.set(pages[i], "<< /Type /Page /Parent " + ref(raw.pagesObject()) + " /MediaBox [0 0 612 792] /Contents " +
                              ref(pages[i] - 1) +
                              " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>" +
                              (i == 0 ? " /Annots [" + links + "]" : QByteArray()) + " >>");
    }
    return raw.build(catalog);
}

// A named destination is found wherever its leaf holds it, in whatever order the leaf's
// keys stand, and however it is named; a name the file does not define leads nowhere.
TEST(LinkDestinations, NamedDestinationsAreReadFromEveryLeafWhateverItsOrder)
{
    QTemporaryDir dir;
    const QString named = writeFile(dir, "named.pdf", namedDocument());
    const QString page1 = "N1:N2 /Fit,N3 /Fit,N4 /FitH 10,N1 /XYZ 0 792 0,N3 /FitV 5,N2 /FitB,-,N1 /FitR 1 2 3 4";
    const QList<QPair<const char*, PageOperation>> operations = {
        {"merge", [&](PdfEditor& e, const QString& out, QString* err) { return e.mergeFiles({named}, out, err); }},
        {"extract", [&](PdfEditor& e, const QString& out, QString* err) {
             return e.extractSelectedPages(named, {0, 1, 2, 3}, out, err); }},
    };
    for (const auto& [name, run] : operations) {
        SCOPED_TRACE(name);
        EXPECT_EQ(linksOf(writtenBy(dir, run)), QStringList({page1, "N2:", "N3:", "N4:"}).join('|'));
    }
}

// The form fields of a file as qpdf reads them: "full name=value@page", with the page
// 1-based.
QStringList fieldsOf(const QString& path)
{
    const ToolRun run = runTool(QStringLiteral("qpdf"), {"--json", "--json-key=acroform", path});
    const QJsonObject form = QJsonDocument::fromJson(run.output.toUtf8()).object().value("acroform").toObject();
    QStringList fields;
    for (const QJsonValue& field : form.value("fields").toArray()) {
        const QJsonObject f = field.toObject();
        fields << QStringLiteral("%1=%2@%3")
                      .arg(f.value("fullname").toString(), f.value("value").toString().remove(QRegularExpression("^u:")))
                      .arg(f.value("pageposfrom1").toInt());
    }
    return fields;
}

// Three pages "F1" .. "F3"; page 1 lists, in a list of its own, a text field "name" =
// "Ann" drawn by its appearance stream, a link to page 3 and a link to page 2 by name;
// page 2 links back to page 1.
QByteArray linksAndFieldsDocument()
{
    RawPdf raw;
    const int names = raw.reserve();
    const int form = raw.reserve();
    QVector<QByteArray> contents;
    for (int i = 0; i < 3; ++i)
        contents.append("BT /F1 24 Tf 72 720 Td (F" + QByteArray::number(i + 1) + ") Tj ET");
    const int catalog = raw.addCatalogWithPages(QVector<QSizeF>(3, QSizeF(612, 792)),
                                                "/Names " + QByteArray::number(names) + " 0 R /AcroForm " +
                                                    QByteArray::number(form) + " 0 R",
                                                contents);
    const QVector<int> pages = raw.pageObjects();
    const auto ref = [](int object) { return QByteArray::number(object) + " 0 R"; };
    raw.set(names, "<< /Dests << /Names [(second) [" + ref(pages[1]) + " /Fit]] >> >>");
    const int look = raw.addStream("/Type /XObject /Subtype /Form /BBox [0 0 200 20]", "0 0 1 rg 0 0 200 20 re f");
    const int field = raw.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ann) /F 4 /Rect [72 500 272 520] /P " +
                              ref(pages[0]) + " /AP << /N " + ref(look) + " >> >>");
    raw.set(form, "<< /Fields [" + ref(field) + "] /DA (/Helv 0 Tf 0 g) >>");
    const int toThird = raw.add("<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] /Dest [" + ref(pages[2]) +
                                " /XYZ 72 700 0] >>");
    const int toSecond = raw.add("<< /Type /Annot /Subtype /Link /Rect [72 560 200 580] /A << /S /GoTo /D (second) >> >>");
    const int list = raw.add("[" + ref(field) + " " + ref(toThird) + " " + ref(toSecond) + "]");
    const int back = raw.add("<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] /Dest [" + ref(pages[0]) + " /Fit] >>");
    for (int i = 0; i < 3; ++i) {
        const QByteArray annots = i == 0 ? " /Annots " + ref(list) : i == 1 ? " /Annots [" + ref(back) + "]" : QByteArray();
        raw.set(pages[i], "<< /Type /Page /Parent " + ref(raw.pagesObject()) + " /MediaBox [0 0 612 792] /Contents " +
                              ref(pages[i] - 1) +
                              " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>" +
                              annots + " >>");
    }
    return raw.build(catalog);
}

// A page that holds links and form fields keeps both, each in its final form: the links
// lead where they led and the field is a field of the output's form, whatever the
// operation (one pass gives a page its links and its fields, and no object is written
// twice).
TEST(LinkDestinations, LinksAndFieldsOfOnePageBothCarried)
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.pdf", linksAndFieldsDocument());
    const QString plain = writeFile(dir, "plain.pdf", linkedDocument("P"));
    const QString f1 = "F1:F3 /XYZ 72 700 0,F2 /Fit";
    const QString f2 = "F2:F1 /Fit";
    struct Row {
        const char* name;
        PageOperation run;
        QStringList links;
        QStringList fields;
    };
    const QList<Row> rows = {
        {"merge with itself", [&](PdfEditor& e, const QString& out, QString* err) { return e.mergeFiles({a, a}, out, err); },
         {f1, f2, "F3:", f1, f2, "F3:"}, {"name=Ann@1", "name+1=Ann@4"}},
        {"reorder", [&](PdfEditor& e, const QString& out, QString* err) { return e.reorderPages(a, {2, 0, 1}, out, err); },
         {"F3:", "F1:F3 /XYZ 72 700 0,(second)", f2}, {"name=Ann@2"}},
        {"extract", [&](PdfEditor& e, const QString& out, QString* err) { return e.extractSelectedPages(a, {2, 0}, out, err); },
         {"F3:", "F1:F3 /XYZ 72 700 0,-"}, {"name=Ann@2"}},
        {"insert into another file", [&](PdfEditor& e, const QString& out, QString* err) {
             return e.insertDocumentAt(plain, 1, a, out, err); },
         {"P1:P3 /XYZ 72 700 0,P4 /Fit", f1, f2, "F3:", "P2:(chap)", "P3:", "P4:P2 /XYZ null null null", "P5:"},
         {"name=Ann@2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString out = writtenBy(dir, row.run);
        EXPECT_EQ(linksOf(out), row.links.join('|'));
        EXPECT_EQ(fieldsOf(out), row.fields);
    }
}

// A source is read for its links however it is written: objects in object streams found
// through a cross-reference stream with a predictor (as TeX and qpdf write them), a
// cross-reference table, or a file whose table lies (qpdf mends it as it reads, as PDFium
// does).
TEST(LinkDestinations, SourcesAreReadHoweverTheirObjectsAreStored)
{
    QTemporaryDir dir;
    const QString plain = writeFile(dir, "plain.pdf", linkedDocument("A"));
    const QString streams = dir.filePath("streams.pdf");
    ASSERT_EQ(runTool("qpdf", {"--object-streams=generate", "--compress-streams=y", plain, streams}).exitCode, 0);
    ASSERT_TRUE(testfiles::read(streams).contains("/ObjStm"));
    QByteArray lying = testfiles::read(plain);
    // Every offset of the table off by three bytes.
    lying.insert(lying.indexOf("1 0 obj"), "   ");
    const QString damaged = writeFile(dir, "damaged.pdf", lying);
    for (const QString& source : {plain, streams, damaged}) {
        SCOPED_TRACE(source.toStdString());
        EXPECT_EQ(linksOf(writtenBy(dir, [&](PdfEditor& e, const QString& out, QString* err) {
                      return e.reorderPages(source, {3, 1, 0}, out, err);
                  })),
                  QStringList({kA4, kA2Named, "A1:-,A4 /Fit"}).join('|'));
        EXPECT_EQ(linksOf(writtenBy(dir, [&](PdfEditor& e, const QString& out, QString* err) {
                      return e.extractSelectedPages(source, {3, 1, 0}, out, err);
                  })),
                  QStringList({"A4:A2 /XYZ null null null", kA2, "A1:-,A4 /Fit"}).join('|'));
    }
}

// A source's links lead where they led whatever in it the program's own reader cannot
// follow, or follows otherwise than PDFium (which numbers the pages it imports): an odd
// number in one annotation costs no other link of its page, a page tree that lists a page
// twice or holds a page written inside it leads no link a page off, and a file PDFium
// repairs but neither that reader nor qpdf can read keeps its links, named ones too
// (no name is left that the output does not define). The merge says nothing then; it
// tells the user only what it could not keep.
TEST(LinkDestinations, LinksLeadWherePdfiumReadThemWhateverTheReaderMakesOfTheSource)
{
    QTemporaryDir dir;
    const QString b = writeFile(dir, "b.pdf", linkedDocument("B"));
    const QString plain = writeFile(dir, "plain.pdf", linkedDocument("A"));
    const QString streams = dir.filePath("streams.pdf");
    ASSERT_EQ(runTool("qpdf", {"--object-streams=generate", "--compress-streams=y", plain, streams}).exitCode, 0);
    // The cross-reference stream's offset 7 bytes off.
    const QString shifted = writeFile(dir, "shifted.pdf", CraftedSources::startxrefOff(testfiles::read(streams), 7));
    ASSERT_NE(runTool("qpdf", {"--check", shifted}).exitCode, 0);

    const QString a0 = "A0:";
    // Read through PDFium, which takes a zoom of 0 for none (both keep the viewer's).
    const QString a1 = "A1:A3 /XYZ 72 700 null,A4 /Fit";
    const QString b5 = kB1 + "|" + kB2 + "|B3:|" + kB4 + "|B5:";
    struct Row {
        const char* name;
        QString path;
        QStringList links;
    };
    const QList<Row> rows = {
        {"odd numbers", writeFile(dir, "odd.pdf", linkedDocument("A", Shape::OddNumbers)),
         {kA1, kA2, "A3:", kA4, "A5:"}},
        {"a page listed twice", writeFile(dir, "twice.pdf", linkedDocument("A", Shape::PageListedTwice)),
         {kA1, kA2, kA2, "A3:", kA4, "A5:"}},
        {"a page written inside /Kids", writeFile(dir, "direct.pdf", linkedDocument("A", Shape::DirectPage)),
         {a0, a1, kA2, "A3:", kA4, "A5:"}},
        {"a cross-reference stream PDFium finds again", shifted, {a1, kA2, "A3:", kA4, "A5:"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PdfEditor editor;
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        QString error;
        QString notice;
        ASSERT_TRUE(editor.mergeFiles({row.path, b}, out, &error, &notice)) << error.toStdString();
        EXPECT_EQ(notice, QString());
        EXPECT_EQ(warningsOf(out), QString());
        EXPECT_TRUE(qpdfCheckPasses(out));
        EXPECT_EQ(linksOf(out), row.links.join('|') + "|" + b5);
        // Inserted before another file's pages, which keeps its own named destination.
        ASSERT_TRUE(editor.insertDocumentAt(b, 0, row.path, out, &error)) << error.toStdString();
        EXPECT_EQ(warningsOf(out), QString());
        EXPECT_TRUE(qpdfCheckPasses(out));
        EXPECT_EQ(linksOf(out), row.links.join('|') + "|" + kB1 + "|B2:(chap)|B3:|" + kB4 + "|B5:");
        // Taken out whole, as a range, a selection and a part of a split; and the last
        // page moved to the front in place, where every link stays as it is written (a
        // name the file defines, the zoom it gives).
        QStringList inPlace = QStringList{row.links.last()} + row.links.mid(0, row.links.size() - 1);
        inPlace.replaceInStrings(kA2, kA2Named).replaceInStrings(a1, kA1);
        const QString folder = dir.filePath(QStringLiteral("parts"));
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        const int pages = int(row.links.size());
        QList<int> all;
        for (int p = 0; p < pages; ++p)
            all.append(p);
        const struct {
            const char* name;
            std::function<bool(QString*)> run;
            QString written;
            QStringList links;
        } operations[] = {
            {"range", [&](QString* e) { return editor.extractPageRange(row.path, 0, pages - 1, out, e); }, out,
             row.links},
            {"selection", [&](QString* e) { return editor.extractSelectedPages(row.path, all, out, e); }, out,
             row.links},
            {"split", [&](QString* e) { return editor.splitDocument(row.path, pages, folder, e); },
             QDir(folder).filePath(QFileInfo(row.path).completeBaseName() + "_part1.pdf"), row.links},
            {"reorder", [&](QString* e) { return editor.reorderPages(row.path, QList<int>{pages - 1} + all.mid(0, pages - 1), out, e); },
             out, inPlace},
        };
        for (const auto& operation : operations) {
            SCOPED_TRACE(operation.name);
            ASSERT_TRUE(operation.run(&error)) << error.toStdString();
            EXPECT_EQ(warningsOf(operation.written), QString());
            EXPECT_EQ(linksOf(operation.written), operation.links.join('|'));
        }
    }
}

// A file written from pages whose update cannot be written (here the disk takes only a
// few bytes more than PDFium's file) is saved as PDFium wrote it: the merge, an insert
// and an extract say which files' links could not be kept, and a file without links is
// not named. (A delete or a reorder, which changes the file in place, fails instead.)
TEST(LinkDestinations, OperationsTellWhichFilesLinksCouldNotBeKept)
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.pdf", linkedDocument("A"));
    const QString plain = writeFile(dir, "plain.pdf", outlinedDocument(3));
    const struct {
        const char* name;
        std::function<bool(PdfEditor&, const QString&, QString*, QString*)> run;
    } operations[] = {
        {"merge", [&](PdfEditor& e, const QString& out, QString* err, QString* notice) {
             return e.mergeFiles({a, plain}, out, err, notice);
         }},
        {"insert", [&](PdfEditor& e, const QString& out, QString* err, QString* notice) {
             return e.insertDocumentAt(plain, 1, a, out, err, notice);
         }},
        {"extract", [&](PdfEditor& e, const QString& out, QString* err, QString* notice) {
             return e.extractSelectedPages(a, {3, 0, 1}, out, err, notice);
         }},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.name);
        const QString probe = dir.filePath("probe.pdf"), out = dir.filePath("out.pdf");
        PdfEditor editor;
        QString error, notice = QStringLiteral("left from before");
        ASSERT_TRUE(operation.run(editor, probe, &error, &notice)) << error.toStdString();
        EXPECT_EQ(notice, QString());
        const QByteArray probed = testfiles::read(probe);
        const qsizetype firstEnd = probed.indexOf("%%EOF") + 7;
        bool done = false;
        {
            const FileSizeLimit limit(static_cast<unsigned long>(firstEnd) + 16);
            done = operation.run(editor, out, &error, &notice);
        }
        ASSERT_TRUE(done) << error.toStdString();
        EXPECT_EQ(notice.section('\n', 0, 0), QStringLiteral("The links of these files could not be kept: a.pdf"))
            << notice.toStdString();
    }
}

// Pages taken out of a file whose page tree the program's reader numbers otherwise than
// PDFium (a page listed twice) take the links to them along: none is left leading to a
// page the file no longer holds, and the others lead where they led.
TEST(LinkDestinations, DeletingFromATreeThatListsAPageTwiceLeavesNoLinkToTheDeletedPage)
{
    QTemporaryDir dir;
    const QString twice = writeFile(dir, "twice.pdf", linkedDocument("A", Shape::PageListedTwice));
    // Pages A1 A2 A2 A3 A4 A5: A3 goes. (The output keeps the tree that lists A2 twice,
    // which qpdf warns about as it does about the source.)
    PdfEditor editor;
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    QString error;
    ASSERT_TRUE(editor.deletePages(twice, {3}, out, &error)) << error.toStdString();
    EXPECT_EQ(warningsOf(out), QString());
    EXPECT_EQ(linksOf(out), QStringList({"A1:-,A4 /Fit", kA2Named, kA2Named, kA4, "A5:"}).join('|'));
}

// A source whose pages cannot be read as the file lists them is refused, and nothing is
// written: a page tree that leads back to its root (PDFium's import repeats the first
// page there), an object stream whose /N counts fewer objects than it holds (PDFium
// cannot import the pages in it), a root whose /Count is short of its pages.
TEST(LinkDestinations, SourceWhosePagesCannotBeReadAsListedIsRefused)
{
    QTemporaryDir dir;
    const QString b = writeFile(dir, "b.pdf", linkedDocument("B"));
    const QString plain = writeFile(dir, "plain.pdf", linkedDocument("A"));
    const QString streams = dir.filePath("streams.pdf");
    ASSERT_EQ(runTool("qpdf", {"--object-streams=generate", "--compress-streams=y", plain, streams}).exitCode, 0);
    QByteArray bytes = testfiles::read(streams);
    const QRegularExpressionMatch count = QRegularExpression("/Type /ObjStm [^>]*/N (\\d+)").match(bytes);
    ASSERT_TRUE(count.hasMatch());
    // Three objects (the first: none of the pages), written as wide, so that no offset moves.
    bytes.replace(count.capturedStart(1), count.capturedLength(1),
                  QByteArray::number(3).rightJustified(count.capturedLength(1), '0'));
    // The root's /Count says 3 of its 5 pages (PDFium believes it).
    QByteArray counted = testfiles::read(plain);
    counted.replace("/Count 5", "/Count 3");
    for (const QString& source : {writeFile(dir, "loop.pdf", linkedDocument("A", Shape::KidsLoop)),
                                  writeFile(dir, "short.pdf", bytes), writeFile(dir, "counted.pdf", counted)}) {
        SCOPED_TRACE(source.toStdString());
        PdfEditor editor;
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        QString error;
        EXPECT_FALSE(editor.mergeFiles({b, source}, out, &error));
        EXPECT_EQ(error, QStringLiteral("Failed to import pages from: ") + QFileInfo(source).fileName());
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

}  // namespace
