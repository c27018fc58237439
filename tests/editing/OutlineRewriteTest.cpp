// Outline trees written and reordered with qpdf, read back with qpdf's own API and with
// the editor's reader, and checked with `qpdf --check`.
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "../render/LogCapture.h"
#include "EditorTestSupport.h"
#include "PdfBuilder.h"
#include "PdfEditor.h"
#include "PdfiumLibrary.h"
#include "RawPdf.h"
#include "TaskPool.h"
#include "TestFiles.h"

using namespace editortest;

namespace {

OutlineNode node(const QString& title, int page, const QList<OutlineNode>& children = {})
{
    return OutlineNode{title, page, children};
}

QString titleOf(QPDFObjectHandle item)
{
    return QString::fromStdString(item.getKey("/Title").getUTF8Value());
}

// Titles of the top-level chain, checking every link on the way.
QStringList topLevel(QPDF& pdf)
{
    QPDFObjectHandle outlines = pdf.getRoot().getKey("/Outlines");
    QStringList titles;
    QPDFObjectHandle previous;
    for (QPDFObjectHandle item = outlines.getKey("/First"); item.isDictionary(); item = item.getKey("/Next")) {
        EXPECT_EQ(item.getKey("/Parent").getObjGen(), outlines.getObjGen());
        if (previous.isInitialized()) {
            EXPECT_EQ(item.getKey("/Prev").getObjGen(), previous.getObjGen());
        } else {
            EXPECT_FALSE(item.hasKey("/Prev"));
        }
        titles.append(titleOf(item));
        previous = item;
        if (titles.size() > 100)
            break;
    }
    if (previous.isInitialized()) {
        EXPECT_EQ(outlines.getKey("/Last").getObjGen(), previous.getObjGen());
    }
    return titles;
}

// The outline written into the file at path, as the editor's saves do it.
void rewrite(const QString& path, const QList<OutlineNode>& outline)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    PdfEditor::writeOutlineTree(file, outline);
}

TEST(OutlineRewrite, WritesTheTreeWithCountsDestinationsAndTitles)
{
    QTemporaryDir dir;
    const QByteArray original = outlinedDocument(3, {{"Old", 0, {{"Old child", 1, {}, {}}}, {}}});
    const QString path = writeFile(dir, "out.pdf", original);
    // One top-level node with two children, one of which has a child.
    const QList<OutlineNode> tree = {
        node("Top", 0, {node("Child", -1, {node(QString(), 1)}), node("Beyond", 3)}),
    };
    LogCapture log;
    rewrite(path, tree);
    EXPECT_FALSE(log.contains("[PdfEditor]"));
    // The file written again once with the outline's objects and the new catalogue: one
    // revision, each object in it once.
    const QByteArray written = testfiles::read(path);
    EXPECT_EQ(written.count("startxref"), 1);
    EXPECT_EQ(objectsDefinedTwice(written), QStringList());
    EXPECT_TRUE(qpdfCheckPasses(path));

    QPDF pdf;
    pdf.processFile(path.toUtf8().constData());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    QPDFObjectHandle outlines = pdf.getRoot().getKey("/Outlines");
    EXPECT_EQ(outlines.getKey("/Type").getName(), "/Outlines");
    EXPECT_EQ(outlines.getKey("/Count").getIntValue(), 4);
    EXPECT_EQ(topLevel(pdf), QStringList{"Top"});
    QPDFObjectHandle top = outlines.getKey("/First");
    EXPECT_EQ(top.getKey("/Count").getIntValue(), 3);
    QPDFObjectHandle dest = top.getKey("/Dest");
    ASSERT_TRUE(dest.isArray());
    EXPECT_EQ(dest.getArrayNItems(), 5);
    EXPECT_EQ(dest.getArrayItem(0).getObjGen(), pages[0].getObjectHandle().getObjGen());
    EXPECT_EQ(dest.getArrayItem(1).getName(), "/XYZ");
    EXPECT_TRUE(dest.getArrayItem(2).isNull() && dest.getArrayItem(3).isNull() && dest.getArrayItem(4).isNull());

    QPDFObjectHandle child = top.getKey("/First");
    QPDFObjectHandle beyond = top.getKey("/Last");
    EXPECT_EQ(titleOf(child), "Child");
    EXPECT_FALSE(child.hasKey("/Dest"));
    EXPECT_EQ(child.getKey("/Count").getIntValue(), 1);
    EXPECT_EQ(child.getKey("/Next").getObjGen(), beyond.getObjGen());
    EXPECT_EQ(beyond.getKey("/Prev").getObjGen(), child.getObjGen());
    EXPECT_EQ(beyond.getKey("/Parent").getObjGen(), top.getObjGen());
    EXPECT_EQ(titleOf(beyond), "Beyond");
    EXPECT_FALSE(beyond.hasKey("/Dest"));
    EXPECT_FALSE(beyond.hasKey("/Count"));
    QPDFObjectHandle untitled = child.getKey("/First");
    EXPECT_TRUE(untitled.getKey("/Title").isString());
    EXPECT_EQ(titleOf(untitled), "");

    // The old items are gone, PDFium reads the new tree and the pages are still there.
    EXPECT_EQ(describe(outlineOf(path)), "Top@0[Child@-1[@1],Beyond@-1]");
    EXPECT_EQ(pageText(path, 3), "Page 3");
}

// The page added last may be the file's highest-numbered object: the outline reaches it
// as any other page.
TEST(OutlineRewrite, ReachesAPageThatIsTheFilesLastObject)
{
    RawPdf raw;
    const int catalog = raw.reserve();
    const int pages = raw.reserve();
    const QByteArray page = "<< /Type /Page /Parent " + QByteArray::number(pages) + " 0 R /MediaBox [0 0 200 200] >>";
    const int first = raw.add(page);
    const int last = raw.add(page);
    raw.set(pages, "<< /Type /Pages /Kids [" + QByteArray::number(first) + " 0 R " + QByteArray::number(last) +
                       " 0 R] /Count 2 >>");
    raw.set(catalog, "<< /Type /Catalog /Pages " + QByteArray::number(pages) + " 0 R >>");
    QTemporaryDir dir;
    const QString path = writeFile(dir, "last.pdf", raw.build(catalog));

    rewrite(path, {node("First", 0), node("Last", 1)});
    EXPECT_TRUE(qpdfCheckPasses(path));
    EXPECT_EQ(describe(outlineOf(path)), "First@0,Last@1");
}

// The update names pages by the objects the page-tree walk found: pages it tells by their
// bytes, pages it has qpdf parse ("/Kids" in a string, a nested /Kids) and inner nodes;
// a header that runs straight into its dictionary is still seen.
TEST(OutlineRewrite, ReachesEveryPageOfANestedTreeHoweverItsPagesAreWritten)
{
    RawPdf raw;
    const int catalog = raw.reserve();
    const int root = raw.reserve();
    const int inner = raw.reserve();
    const QByteArray parent = " /Parent " + QByteArray::number(root) + " 0 R /MediaBox [0 0 200 200]";
    const int a = raw.add("<< /Type /Page" + parent + " >>");
    const int b = raw.add("<< /Type /Page /Parent " + QByteArray::number(inner) + " 0 R /MediaBox [0 0 200 200] >>");
    const int c = raw.add("<< /Type /Page /Parent " + QByteArray::number(inner) +
                          " 0 R /MediaBox [0 0 200 200] /Note (a /Kids [1 0 R] in a string) >>");
    const int d = raw.add("<< /Type /Page" + parent + " /PieceInfo << /Kids [] >> >>");
    const int e = raw.add("<< /Type /Page" + parent + " >>");
    const auto ref = [](int number) { return QByteArray::number(number) + " 0 R "; };
    raw.set(inner, "<< /Type /Pages /Parent " + ref(root) + "/Kids [" + ref(b) + ref(c) + "] /Count 2 >>");
    raw.set(root, "<< /Type /Pages /Kids [" + ref(inner) + ref(a) + ref(d) + ref(e) + "] /Count 5 >>");
    raw.set(catalog, "<< /Type /Catalog /Pages " + ref(root) + ">>");
    QByteArray bytes = raw.build(catalog);
    // The last page's header runs straight into its dictionary; the line break moves into
    // it, so that every offset stays as it was.
    const QByteArray header = "\n" + QByteArray::number(e) + " 0 obj\n<<";
    ASSERT_TRUE(bytes.contains(header));
    bytes.replace(header, "\n" + QByteArray::number(e) + " 0 obj<<\n");
    QTemporaryDir dir;
    const QString path = writeFile(dir, "nested.pdf", bytes);

    rewrite(path, {node("B", 0), node("C", 1), node("A", 2), node("D", 3), node("E", 4)});
    EXPECT_TRUE(qpdfCheckPasses(path));
    EXPECT_EQ(describe(outlineOf(path)), "B@0,C@1,A@2,D@3,E@4");
}

TEST(OutlineRewrite, KeepsUnicodeTitles)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "out.pdf", outlinedDocument(1));
    const QString title = QStringLiteral("Mục lục — 目次 (and \\ brackets)");
    rewrite(path, {node(title, 0)});
    EXPECT_EQ(outlineOf(path).value(0).title, title);
}

TEST(OutlineRewrite, EmptyListOrNoPagesLeaveTheFileQuietly)
{
    const struct {
        const char* name;
        QByteArray original;
        QList<OutlineNode> outline;
    } cases[] = {
        {"empty list", outlinedDocument(2, {{"Kept", 1, {}, {}}}), {}},
        {"no pages", outlinedDocument(0), {node("A", 0)}},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString path = writeFile(dir, "out.pdf", c.original);
        LogCapture log;
        rewrite(path, c.outline);
        EXPECT_EQ(testfiles::read(path), c.original) << c.name;
        EXPECT_TRUE(log.lines().isEmpty()) << c.name << log.lines().join('\n').toStdString();
        EXPECT_EQ(folderEntries(dir.path()), QStringList{"out.pdf"}) << c.name;
    }
}

// The table entry of object 1 moved by two bytes: qpdf warns and rebuilds the table.
QByteArray withMisplacedObject(QByteArray pdf)
{
    const qsizetype table = pdf.lastIndexOf("\nxref\n") + 6;
    const qsizetype entry = pdf.indexOf('\n', table) + 1 + 20;   // after "0 N", object 0's entry
    const qlonglong offset = pdf.mid(entry, 10).toLongLong();
    pdf.replace(entry, 10, QByteArray::number(offset + 2).rightJustified(10, '0'));
    return pdf;
}

// A file whose last section is a cross-reference stream takes the update like any other;
// one that cannot take it (qpdf warns reading it, it is encrypted) gets the outline with
// the whole file written again; one that qpdf cannot read at all is left as it was, and
// both failures are logged.
TEST(OutlineRewrite, FilesThatCannotTakeAnUpdateGetTheOutlineWrittenWhole)
{
    QTemporaryDir dir;
    const QString plain = writeFile(dir, "plain.pdf", outlinedDocument(2));
    const QString streams = dir.filePath("streams.pdf"), encrypted = dir.filePath("encrypted.pdf");
    ASSERT_EQ(runTool("qpdf", {"--object-streams=generate", plain, streams}).exitCode, 0);
    ASSERT_EQ(runTool("qpdf", {"--encrypt", "", "owner", "256", "--", plain, encrypted}).exitCode, 0);
    const struct {
        const char* name;
        QString path;
        bool appended;                         // as an update after the file's bytes
        PdfEditor::OutlineRewrite rewritten;   // else: the whole file written again
    } cases[] = {
        {"last section a stream", streams, true, {}},
        {"qpdf warns", writeFile(dir, "warns.pdf", withMisplacedObject(testfiles::read(plain))), false,
         PdfEditor::OutlineRewrite::Written},
        {"encrypted", encrypted, false, PdfEditor::OutlineRewrite::Written},
        {"no PDF", writeFile(dir, "garbage.pdf", "this is no PDF at all"), false,
         PdfEditor::OutlineRewrite::NotWritten},
    };
    const QList<OutlineNode> outline = {node("A", 0, {node("B", 1)})};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray original = testfiles::read(c.path);
        LogCapture log;
        QFile file(c.path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QString why;
        const bool appended = PdfEditor::writeOutlineTree(file, outline, &why);
        EXPECT_EQ(appended, c.appended) << why.toStdString();
        if (appended != c.appended)
            continue;
        if (c.appended) {
            file.close();
            EXPECT_TRUE(testfiles::read(c.path).startsWith(original));
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
        } else {
            EXPECT_FALSE(why.isEmpty());
            EXPECT_EQ(log.count("[PdfEditor] Outline post-pass failed: "), 1) << log.lines().join('\n').toStdString();
            EXPECT_EQ(testfiles::read(c.path), original) << "the update is cut back";
            EXPECT_EQ(PdfEditor::rewriteOutlineTree(file, outline, &why), c.rewritten);
            file.close();
        }
        if (c.appended || c.rewritten == PdfEditor::OutlineRewrite::Written) {
            EXPECT_EQ(describe(outlineOf(c.path)), "A@0[B@1]");
            EXPECT_TRUE(qpdfCheckPasses(c.path));
            EXPECT_EQ(pageText(c.path, 2), "Page 2");
        } else {
            EXPECT_EQ(log.count("[PdfEditor] Outline rewrite failed: "), 1) << log.lines().join('\n').toStdString();
            EXPECT_EQ(testfiles::read(c.path), original);
        }
    }
}

TEST(OutlineRewrite, FailedWriteCutsTheFileBack)
{
    QTemporaryDir dir;
    const QByteArray original = PdfBuilder::textDocument(30, QString(300, 'x'));
    const QString path = writeFile(dir, "big.pdf", original);
    LogCapture log;
    {
        // Room for a part of the update only.
        const FileSizeLimit limit(static_cast<unsigned long>(original.size()) + 100);
        QList<OutlineNode> outline;
        for (int page = 0; page < 30; ++page)
            outline.append(node(QStringLiteral("Title %1").arg(page), page));
        rewrite(path, outline);
    }
    EXPECT_EQ(log.count("[PdfEditor] Outline post-pass failed: "), 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(testfiles::read(path), original);
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"big.pdf"});
}

// Five top-level items "0" .. "4" (or fewer), each of the first two with a child.
QByteArray fiveItems(int count)
{
    QList<RawItem> items;
    for (int i = 0; i < count; ++i) {
        RawItem item{QByteArray::number(i), i % 3, {}, {}};
        if (i < 2)
            item.children = {{"child of " + QByteArray::number(i), 2, {}, {}}};
        items.append(item);
    }
    return outlinedDocument(3, items);
}

TEST(OutlineReorder, PutsTopLevelItemsInTheNewOrder)
{
    struct Case { const char* name; int items; QList<int> order; QStringList expected; };
    const Case cases[] = {
        {"2, 0", 4, {2, 0}, {"2", "0", "1", "3"}},
        {"missing position skipped", 4, {5, 1}, {"1", "0", "2", "3"}},
        {"unnamed items follow", 5, {3, 1}, {"3", "1", "0", "2", "4"}},
        {"empty order relinks", 4, {}, {"0", "1", "2", "3"}},
        {"repeats count once", 4, {0, 0, 1}, {"0", "1", "2", "3"}},
        {"repeat of a later item", 4, {3, 1, 3, -1}, {"3", "1", "0", "2"}},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString input = writeFile(dir, "in.pdf", fiveItems(c.items));
        const QString output = dir.filePath("out.pdf");
        PdfEditor editor;
        QString error;
        ASSERT_TRUE(editor.reorderOutlineItems(input, c.order, output, &error)) << c.name << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
        EXPECT_TRUE(qpdfCheckPasses(output)) << c.name;

        QPDF pdf;
        pdf.processFile(output.toUtf8().constData());
        EXPECT_EQ(topLevel(pdf), c.expected) << c.name;
        QPDFObjectHandle outlines = pdf.getRoot().getKey("/Outlines");
        // Top-level items only, although two of them have children.
        EXPECT_EQ(outlines.getKey("/Count").getIntValue(), c.items) << c.name;
        EXPECT_FALSE(outlines.getKey("/Last").hasKey("/Next"));
        // Children keep their parents, titles and pages.
        QStringList readBack;
        for (const OutlineNode& n : outlineOf(output))
            readBack.append(n.title + (n.children.isEmpty() ? QString() : "/" + n.children[0].title));
        for (const QString& title : c.expected) {
            const int i = title.toInt();
            EXPECT_TRUE(readBack.contains(i < 2 ? title + "/child of " + title : title)) << c.name;
        }
        for (QPDFObjectHandle item = outlines.getKey("/First"); item.isDictionary(); item = item.getKey("/Next")) {
            if (item.hasKey("/First")) {
                EXPECT_EQ(item.getKey("/First").getKey("/Parent").getObjGen(), item.getObjGen());
            }
        }
    }
}

TEST(OutlineReorder, FileWithoutOutlineIsWrittenUnchanged)
{
    QTemporaryDir dir;
    const QString input = writeFile(dir, "in.pdf", outlinedDocument(3));
    const QString output = dir.filePath("out.pdf");
    PdfEditor editor;
    QString error;
    ASSERT_TRUE(editor.reorderOutlineItems(input, {1, 0}, output, &error)) << error.toStdString();
    EXPECT_TRUE(qpdfCheckPasses(output));
    EXPECT_TRUE(outlineOf(output).isEmpty());
    EXPECT_EQ(pageText(output, 2), "Page 2");
    QPDF pdf;
    pdf.processFile(output.toUtf8().constData());
    EXPECT_FALSE(pdf.getRoot().hasKey("/Outlines"));
}

TEST(OutlineReorder, CyclicNextChainEndsAtTheFirstRepeat)
{
    QTemporaryDir dir;
    RawPdf raw;
    const int outlines = raw.reserve();
    const int a = raw.reserve(), b = raw.reserve(), c = raw.reserve();
    const int catalog = raw.addCatalogWithPages({QSizeF(200, 200)}, "/Outlines " + QByteArray::number(outlines) + " 0 R");
    auto r = [](int n) { return QByteArray::number(n) + " 0 R"; };
    raw.set(outlines, "<< /Type /Outlines /First " + r(a) + " /Last " + r(c) + " /Count 3 >>");
    raw.set(a, "<< /Title (A) /Parent " + r(outlines) + " /Next " + r(b) + " >>");
    raw.set(b, "<< /Title (B) /Parent " + r(outlines) + " /Prev " + r(a) + " /Next " + r(c) + " >>");
    raw.set(c, "<< /Title (C) /Parent " + r(outlines) + " /Prev " + r(b) + " /Next " + r(a) + " >>");
    const QString input = writeFile(dir, "in.pdf", raw.build(catalog));
    const QString output = dir.filePath("out.pdf");
    PdfEditor editor;
    QString error;
    ASSERT_TRUE(editor.reorderOutlineItems(input, {2}, output, &error)) << error.toStdString();
    QPDF pdf;
    pdf.processFile(output.toUtf8().constData());
    EXPECT_EQ(topLevel(pdf), QStringList({"C", "A", "B"}));
    EXPECT_EQ(pdf.getRoot().getKey("/Outlines").getKey("/Count").getIntValue(), 3);
    EXPECT_TRUE(qpdfCheckPasses(output));
}

// The tree below the outline as links lead, "A[B,C]" per item; an item reached a second
// time is written "!" and not entered again.
static QString treeOf(QPDFObjectHandle first, std::set<QPDFObjGen>& reached)
{
    QStringList items;
    for (QPDFObjectHandle item = first; item.isDictionary(); item = item.getKey("/Next")) {
        if (!reached.insert(item.getObjGen()).second) {
            items.append("!");
            break;
        }
        QString text = titleOf(item);
        if (item.hasKey("/First"))
            text += "[" + treeOf(item.getKey("/First"), reached) + "]";
        items.append(text);
    }
    return items.join(",");
}

TEST(OutlineReorder, LoopsBelowTheTopLevelAreCutWhereTheReaderEndsThem)
{
    QTemporaryDir dir;
    RawPdf raw;
    const int outlines = raw.reserve();
    const int a = raw.reserve(), a1 = raw.reserve(), a2 = raw.reserve();
    const int b = raw.reserve(), b1 = raw.reserve(), c = raw.reserve();
    const int catalog = raw.addCatalogWithPages({QSizeF(200, 200)}, "/Outlines " + QByteArray::number(outlines) + " 0 R");
    auto r = [](int n) { return QByteArray::number(n) + " 0 R"; };
    raw.set(outlines, "<< /Type /Outlines /First " + r(a) + " /Last " + r(c) + " /Count 3 >>");
    // A1's children lead back to its parent A; A2 leads back to its elder sibling A1.
    raw.set(a, "<< /Title (A) /Parent " + r(outlines) + " /Next " + r(b) + " /First " + r(a1) + " /Last " + r(a2)
                   + " /Count 7 >>");
    raw.set(a1, "<< /Title (A1) /Parent " + r(a) + " /Next " + r(a2) + " /First " + r(a) + " /Last " + r(a)
                    + " /Count 1 >>");
    raw.set(a2, "<< /Title (A2) /Parent " + r(a) + " /Prev " + r(a1) + " /Next " + r(a1) + " >>");
    // Closed B's child leads into another branch, top-level C.
    raw.set(b, "<< /Title (B) /Parent " + r(outlines) + " /Prev " + r(a) + " /Next " + r(c) + " /First " + r(b1)
                   + " /Last " + r(b1) + " /Count -2 >>");
    raw.set(b1, "<< /Title (B1) /Parent " + r(b) + " /First " + r(c) + " /Last " + r(c) + " /Count 1 >>");
    raw.set(c, "<< /Title (C) /Parent " + r(outlines) + " /Prev " + r(b) + " >>");
    const QString input = writeFile(dir, "in.pdf", raw.build(catalog));
    const QString output = dir.filePath("out.pdf");
    PdfEditor editor;
    QString error;
    ASSERT_TRUE(editor.reorderOutlineItems(input, {2, 0}, output, &error)) << error.toStdString();
    EXPECT_TRUE(qpdfCheckPasses(output));

    QPDF pdf;
    pdf.processFile(output.toUtf8().constData());
    QPDFObjectHandle root = pdf.getRoot().getKey("/Outlines");
    std::set<QPDFObjGen> reached;
    EXPECT_EQ(treeOf(root.getKey("/First"), reached), "C,A[A1,A2],B[B1]");
    // An item of the first two levels by its title (a bounded walk: a loop left in the
    // file must not hang the test).
    const auto item = [&](const char* title) {
        int steps = 0;
        for (QPDFObjectHandle top = root.getKey("/First"); top.isDictionary() && ++steps < 50;
             top = top.getKey("/Next")) {
            if (titleOf(top) == title)
                return top;
            for (QPDFObjectHandle kid = top.getKey("/First"); kid.isDictionary() && ++steps < 50;
                 kid = kid.getKey("/Next"))
                if (titleOf(kid) == title)
                    return kid;
        }
        return QPDFObjectHandle::newNull();
    };
    EXPECT_EQ(item("A").getKey("/Count").getIntValue(), 2);
    EXPECT_EQ(item("A").getKey("/Last").getObjGen(), item("A2").getObjGen());
    EXPECT_FALSE(item("A1").hasKey("/First"));
    EXPECT_FALSE(item("A1").hasKey("/Count"));
    EXPECT_EQ(item("B").getKey("/Count").getIntValue(), -1) << "closed stays closed";
    EXPECT_FALSE(item("B1").hasKey("/First"));
    // The editor's own reader sees the same tree.
    EXPECT_EQ(describe(outlineOf(output)), "C@-1,A@-1[A1@-1,A2@-1],B@-1[B1@-1]");
}

TEST(OutlineReorder, UnreadableInputFailsWithQpdfsMessageAndWritesNothing)
{
    QTemporaryDir dir;
    const QString input = writeFile(dir, "broken.pdf", "not a PDF");
    const QByteArray earlier = "the earlier output";
    const QString kept = writeFile(dir, "kept.pdf", earlier);
    PdfEditor editor;
    for (const QString& output : {dir.filePath("new.pdf"), kept}) {
        QString error;
        EXPECT_FALSE(editor.reorderOutlineItems(input, {1, 0}, output, &error));
        // qpdf names the file it could not read.
        EXPECT_TRUE(error.contains("broken.pdf")) << error.toStdString();
        EXPECT_EQ(editor.lastError(), error);
    }
    EXPECT_EQ(testfiles::read(kept), earlier);
    EXPECT_EQ(folderEntries(dir.path()), QStringList({"broken.pdf", "kept.pdf"}));

    QString error;
    const QString intoMissing = dir.filePath("no-folder/out.pdf");
    EXPECT_FALSE(editor.reorderOutlineItems(writeFile(dir, "good.pdf", fiveItems(2)), {1}, intoMissing, &error));
    EXPECT_EQ(error, "Cannot write: " + intoMissing);
}

TEST(OutlineReorder, PoolThreadCallsReturnTheirOwnErrorsAndLeaveLastError)
{
    QTemporaryDir dir;
    PdfEditor editor;
    QString error;
    ASSERT_FALSE(editor.reorderOutlineItems(dir.filePath("gui.pdf"), {}, dir.filePath("o.pdf"), &error));
    const QString guiError = editor.lastError();
    ASSERT_TRUE(guiError.contains("gui.pdf")) << guiError.toStdString();

    auto failOnPool = [&](const QString& name) {
        return QtConcurrent::run(TaskPool::instance(), [&editor, &dir, name] {
            QString text;
            const bool ok = editor.reorderOutlineItems(dir.filePath(name), {}, dir.filePath(name + ".out"), &text);
            return ok ? QString() : text;
        });
    };
    QFuture<QString> first, second;
    {
        // Both calls wait on the PDFium mutex, then run their qpdf work side by side.
        QMutexLocker hold(pdfiumMutex());
        first = failOnPool("first.pdf");
        second = failOnPool("second.pdf");
    }
    // result() would run a task that has not started on this thread; wait for the pool.
    TaskPool::instance()->waitForDone();
    const QString firstError = first.result();
    const QString secondError = second.result();
    EXPECT_TRUE(firstError.contains("first.pdf") && !firstError.contains("second.pdf")) << firstError.toStdString();
    EXPECT_TRUE(secondError.contains("second.pdf") && !secondError.contains("first.pdf")) << secondError.toStdString();
    EXPECT_EQ(editor.lastError(), guiError);
    EXPECT_EQ(folderEntries(dir.path()), QStringList());
}

}  // namespace
