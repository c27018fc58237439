// Merging files and Extract All over generated files, each output checked with
// pdftotext, pdfinfo and qpdf --check.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <sys/file.h>
#include <unistd.h>

#include "EditorTestSupport.h"
#include "PageSources.h"
#include "FormPdf.h"
#include "PdfBuilder.h"
#include "PdfEditor.h"
#include "PdfiumLibrary.h"
#include "RawPdf.h"
#include "TestFiles.h"

using namespace editortest;

namespace {

QList<int> percents(const QSignalSpy& spy)
{
    QList<int> values;
    for (const QList<QVariant>& args : spy)
        values.append(args.at(0).toInt());
    return values;
}

// pageCount pages labelled "<label> N", with viewer preferences in the catalog.
QByteArray documentWithPreferences(int pageCount, const QByteArray& label, const QByteArray& preferences)
{
    RawPdf raw;
    QVector<QByteArray> contents;
    for (int i = 0; i < pageCount; ++i)
        contents.append("BT /F1 24 Tf 72 720 Td (" + label + " " + QByteArray::number(i + 1) + ") Tj ET");
    const int catalog = raw.addCatalogWithPages(QVector<QSizeF>(pageCount, QSizeF(612, 792)),
                                                "/ViewerPreferences << " + preferences + " >>", contents);
    return raw.build(catalog);
}

int pageCountOf(const QString& path)
{
    PdfiumLocker lock;
    QString error;
    LoadedDocument doc = PdfEditor::loadDocument(path, &error);
    EXPECT_TRUE(doc) << error.toStdString();
    return doc ? FPDF_GetPageCount(doc.document()) : -1;
}

void expectPages(const QString& path, const QStringList& texts)
{
    ASSERT_EQ(pageInfos(path).size(), texts.size()) << path.toStdString();
    for (int k = 0; k < texts.size(); ++k)
        EXPECT_EQ(pageText(path, k + 1), texts[k]) << path.toStdString() << " page " << k + 1;
    EXPECT_TRUE(qpdfCheckPasses(path)) << path.toStdString();
}

}  // namespace

TEST(MergeFiles, JoinsInOrderWithOneFlatOutline)
{
    QTemporaryDir dir;
    // A title on the first page of each of the first two files, a nested one in the second,
    // none in the third: the third file's page and the pages without titles get "Page N".
    const QString a = writeFile(dir, "a.pdf", outlinedDocument(2, {{"A start", 0, {}, {}}}, {}, "Alpha"));
    const QString b = writeFile(dir, "b.pdf",
                                outlinedDocument(3, {{"B start", 0, {{"B nested", 1, {}, {}}}, {}}}, {}, "Beta"));
    const QString c = writeFile(dir, "c.pdf", outlinedDocument(1, {}, {}, "Gamma"));
    const QString out = dir.filePath("merged.pdf");

    PdfEditor editor;
    QSignalSpy progress(&editor, &PdfEditor::progress);
    QString error;
    ASSERT_TRUE(editor.mergeFiles({a, b, c}, out, &error)) << error.toStdString();
    EXPECT_EQ(percents(progress), (QList<int>{33, 66, 100}));
    expectPages(out, {"Alpha 1", "Alpha 2", "Beta 1", "Beta 2", "Beta 3", "Gamma 1"});
    EXPECT_EQ(describe(outlineOf(out)), QStringLiteral("A start@0,Page 2@1,B start@2,B nested@3,Page 5@4,Page 6@5"));
    EXPECT_EQ(folderEntries(dir.path()), (QStringList{"a.pdf", "b.pdf", "c.pdf", "merged.pdf"}));
}

// A merged file that cannot take its update (here the disk takes only a few bytes more
// than PDFium's file: no room for the file written again after it) gets its outline with
// the whole file written again by qpdf; where that does not fit either, the merge
// succeeds without bookmarks and says so.
TEST(MergeFiles, AnOutlineThatCannotBeAppendedIsWrittenWholeOrReportedLost)
{
    QTemporaryDir dir;
    // Long titles of no pattern make the rewritten file larger than PDFium's.
    QList<RawItem> longTitles;
    for (int page = 0; page < 10; ++page) {
        QByteArray noise;
        for (int k = 0; k < 4000; ++k)
            noise += char('A' + QRandomGenerator::global()->bounded(26));
        longTitles.append({noise, page, {}, {}});
    }
    const struct {
        const char* name;
        QList<RawItem> items;
        bool kept;
    } cases[] = {
        {"rewritten whole", {}, true},
        {"lost", longTitles, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString a = writeFile(dir, "a.pdf", outlinedDocument(12, c.items, {}, "Alpha"));
        const QString b = writeFile(dir, "b.pdf", outlinedDocument(12, {}, {}, "Beta"));
        const QString probe = dir.filePath("probe.pdf"), out = dir.filePath("merged.pdf");
        PdfEditor editor;
        QString error, notice;
        ASSERT_TRUE(editor.mergeFiles({a, b}, probe, &error, &notice)) << error.toStdString();
        EXPECT_TRUE(notice.isEmpty()) << notice.toStdString();
        const QList<OutlineNode> outline = outlineOf(probe);
        const qsizetype firstEnd = pdfiumMergeSize({a, b});
        ASSERT_GT(firstEnd, 0);
        bool merged = false;
        {
            const FileSizeLimit limit(static_cast<unsigned long>(firstEnd) + 16);
            merged = editor.mergeFiles({a, b}, out, &error, &notice);
        }
        ASSERT_TRUE(merged) << error.toStdString();
        EXPECT_TRUE(qpdfCheckPasses(out));
        EXPECT_EQ(pageInfos(out).size(), 24);
        if (c.kept) {
            EXPECT_TRUE(notice.isEmpty()) << notice.toStdString();
            EXPECT_EQ(describe(outlineOf(out)), describe(outline));
            EXPECT_LE(testfiles::read(out).size(), firstEnd + 16);
        } else {
            EXPECT_TRUE(notice.startsWith("The bookmarks could not be kept: ")) << notice.toStdString();
            EXPECT_TRUE(outlineOf(out).isEmpty());
        }
    }
}

TEST(MergeFiles, KeepsGenericTitlesOfAnInputAndTheFirstInputsPreferences)
{
    QTemporaryDir dir;
    const QString first = writeFile(dir, "first.pdf", documentWithPreferences(3, "First", "/HideToolbar true"));
    const QString generic = writeFile(dir, "generic.pdf",
                                      outlinedDocument(2, {{"Page 1", 0, {}, {}}, {"Page 2", 1, {}, {}}}, {}, "Generic"));
    const QString last = writeFile(dir, "last.pdf", documentWithPreferences(1, "Last", "/FitWindow true"));
    const QString out = dir.filePath("merged.pdf");

    PdfEditor editor;
    QString error;
    ASSERT_TRUE(editor.mergeFiles({first, generic, last}, out, &error)) << error.toStdString();
    expectPages(out, {"First 1", "First 2", "First 3", "Generic 1", "Generic 2", "Last 1"});
    // The titles the second file carried still show its own numbers, on pages 4 and 5.
    EXPECT_EQ(describe(outlineOf(out)), QStringLiteral("Page 1@0,Page 2@1,Page 3@2,Page 1@3,Page 2@4,Page 6@5"));

    QPDF pdf;
    pdf.processFile(out.toUtf8().constData());
    QPDFObjectHandle preferences = pdf.getRoot().getKey("/ViewerPreferences");
    ASSERT_TRUE(preferences.isDictionary());
    EXPECT_TRUE(preferences.getKey("/HideToolbar").isBool() && preferences.getKey("/HideToolbar").getBoolValue());
    EXPECT_FALSE(preferences.hasKey("/FitWindow"));
}

TEST(MergeFiles, FailuresWriteNothingAndNameTheirCause)
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.pdf", outlinedDocument(2, {}, {}, "Alpha"));
    const QString missing = dir.filePath("missing.pdf");
    const QString out = dir.filePath("merged.pdf");
    const QString outInMissingFolder = dir.filePath("no/such/folder/merged.pdf");
    struct Case
    {
        const char* name;
        QStringList inputs;
        QString output;
        QString error;
    };
    const Case cases[] = {
        {"missing second input", {a, missing}, out, "Cannot open file: " + missing},
        {"output folder missing", {a, a}, outInMissingFolder, "Cannot write: " + outInMissingFolder},
    };
    for (const Case& c : cases) {
        PdfEditor editor;
        QSignalSpy progress(&editor, &PdfEditor::progress);
        QString error;
        EXPECT_FALSE(editor.mergeFiles(c.inputs, c.output, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(editor.lastError(), c.error) << c.name;
        EXPECT_FALSE(QFile::exists(c.output)) << c.name;
        EXPECT_EQ(folderEntries(dir.path()), QStringList{"a.pdf"}) << c.name;
    }
}

// The merge writes its output first under the output's name plus ".mergetmp". Whatever
// already lies under that name (a leftover of an earlier run, a symbolic link, another
// name of someone's file) is replaced, never followed or cut short; a temporary another
// merge holds while it writes is left to it, and this merge writes under another name.
TEST(MergeFiles, WhatLiesUnderTheTemporaryNameIsReplacedNeverWrittenThrough)
{
    const QByteArray notes = "notes kept by the user\n";
    const auto hardLink = [](const QString& target, const QString& at) {
        return ::link(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
    };
    const struct {
        const char* name;
        std::function<bool(const QString& target, const QString& at)> plant;
        bool heldByAnotherMerge;
    } cases[] = {
        {"a leftover",
         [](const QString&, const QString& at) {
             QFile f(at);
             return f.open(QIODevice::WriteOnly) && f.write("half a PDF") == 10;
         },
         false},
        {"a hard link", hardLink, false},
        {"a symbolic link", [](const QString& target, const QString& at) { return QFile::link(target, at); }, false},
        {"another merge's, held while it writes", hardLink, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString a = writeFile(dir, "a.pdf", outlinedDocument(2, {{"A start", 0, {}, {}}}, {}, "Alpha"));
        const QString kept = writeFile(dir, "notes.txt", notes);
        const QString out = dir.filePath("merged.pdf");
        ASSERT_TRUE(c.plant(kept, out + ".mergetmp"));
        QFile other(out + ".mergetmp");
        if (c.heldByAnotherMerge) {
            ASSERT_TRUE(other.open(QIODevice::ReadOnly));
            ASSERT_EQ(::flock(other.handle(), LOCK_EX | LOCK_NB), 0);
        }
        PdfEditor editor;
        QString error;
        ASSERT_TRUE(editor.mergeFiles({a, a}, out, &error)) << error.toStdString();
        expectPages(out, {"Alpha 1", "Alpha 2", "Alpha 1", "Alpha 2"});
        QFile read(kept);
        ASSERT_TRUE(read.open(QIODevice::ReadOnly));
        EXPECT_EQ(read.readAll(), notes);
        const QStringList left = c.heldByAnotherMerge
                                     ? QStringList{"a.pdf", "merged.pdf", "merged.pdf.mergetmp", "notes.txt"}
                                     : QStringList{"a.pdf", "merged.pdf", "notes.txt"};
        EXPECT_EQ(folderEntries(dir.path()), left);
    }
}

TEST(MergeFiles, EmptyListSavesADocumentWithoutPages)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("empty.pdf");
    PdfEditor editor;
    QSignalSpy progress(&editor, &PdfEditor::progress);
    QString error;
    ASSERT_TRUE(editor.mergeFiles({}, out, &error)) << error.toStdString();
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_EQ(pageCountOf(out), 0);
    EXPECT_TRUE(qpdfCheckPasses(out));
}

TEST(MergeFiles, AnInputWithoutPagesAddsNothing)
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.pdf", outlinedDocument(1, {}, {}, "Alpha"));
    const QString none = writeFile(dir, "none.pdf", outlinedDocument(0));
    const QString out = dir.filePath("merged.pdf");
    PdfEditor editor;
    QString error;
    ASSERT_TRUE(editor.mergeFiles({none, a, none}, out, &error)) << error.toStdString();
    expectPages(out, {"Alpha 1"});
}

TEST(ExtractAll, NamesFilesUniquelyRegardlessOfCase)
{
    QTemporaryDir input, folder;
    const QString in = writeFile(input, "four.pdf", outlinedDocument(4));
    // Files already in the folder are replaced, and never make a name of the run unique.
    testfiles::write(folder.filePath("Intro.pdf"), "not a PDF");

    PdfEditor editor;
    QSignalSpy progress(&editor, &PdfEditor::progress);
    QString error;
    EXPECT_EQ(editor.extractAllPages(in, {"Intro", "", "intro", "  Intro \t"}, folder.path(), &error), 4)
        << error.toStdString();
    EXPECT_EQ(percents(progress), (QList<int>{25, 50, 75, 100}));
    EXPECT_EQ(folderEntries(folder.path()),
              (QStringList{"Intro (3).pdf", "Intro.pdf", "intro (2).pdf", "page_2.pdf"}));
    const QStringList order = {"Intro.pdf", "page_2.pdf", "intro (2).pdf", "Intro (3).pdf"};
    for (int i = 0; i < order.size(); ++i) {
        const QString file = folder.filePath(order[i]);
        expectPages(file, {QStringLiteral("Page %1").arg(i + 1)});
        EXPECT_TRUE(outlineOf(file).isEmpty()) << order[i].toStdString();
    }
}

TEST(ExtractAll, NameTable)
{
    struct Case
    {
        const char* name;
        int pages;
        QStringList names;
        int result;
        QStringList files;   // in page order
    };
    const Case cases[] = {
        {"no names", 3, {}, 3, {"page_1.pdf", "page_2.pdf", "page_3.pdf"}},
        {"a given name equal to a generic one", 2, {"page_2"}, 2, {"page_2.pdf", "page_2 (2).pdf"}},
        {"a name with separators stays in the folder", 1, {"../up/escape"}, 1, {".._up_escape.pdf"}},
        {"no pages", 0, {"unused"}, 0, {}},
    };
    for (const Case& c : cases) {
        QTemporaryDir input, folder;
        const QString in = writeFile(input, "in.pdf", outlinedDocument(c.pages));
        PdfEditor editor;
        QSignalSpy progress(&editor, &PdfEditor::progress);
        QString error;
        EXPECT_EQ(editor.extractAllPages(in, c.names, folder.path(), &error), c.result) << c.name;
        EXPECT_EQ(progress.size(), c.files.size()) << c.name;
        QStringList sorted = c.files;
        sorted.sort();
        EXPECT_EQ(folderEntries(folder.path()), sorted) << c.name;
        EXPECT_EQ(folderEntries(input.path()), QStringList{"in.pdf"}) << c.name;
        for (int i = 0; i < c.files.size(); ++i)
            expectPages(folder.filePath(c.files[i]), {QStringLiteral("Page %1").arg(i + 1)});
    }
}

TEST(ExtractAll, FailuresReturnMinusOne)
{
    QTemporaryDir dir;
    const QString in = writeFile(dir, "in.pdf", outlinedDocument(2));
    const QString missingFolder = dir.filePath("missing");
    const QString missingInput = dir.filePath("nothing.pdf");
    struct Case
    {
        const char* name;
        QString input;
        QString error;
    };
    const Case cases[] = {
        {"folder missing", in, "Cannot write: " + missingFolder + "/Intro.pdf"},
        {"input missing", missingInput, "Cannot open file: " + missingInput},
    };
    for (const Case& c : cases) {
        PdfEditor editor;
        QSignalSpy progress(&editor, &PdfEditor::progress);
        QString error;
        EXPECT_EQ(editor.extractAllPages(c.input, {"Intro"}, missingFolder, &error), -1) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_TRUE(progress.isEmpty()) << c.name;
        EXPECT_EQ(folderEntries(dir.path()), QStringList{"in.pdf"}) << c.name;
    }
}

TEST(ExtractAll, AWriteFailingPartWayLeavesNoPartialFileUnderAFinalName)
{
    // Two small pages and a third whose file outgrows the size limit: its write fails in
    // the middle of the file.
    PdfBuilder builder;
    builder.addPages(3, 612, 792);
    builder.addText(0, 72, 720, QStringLiteral("Small one"), 24);
    builder.addText(1, 72, 720, QStringLiteral("Small two"), 24);
    QImage noise(200, 200, QImage::Format_RGB32);
    QRandomGenerator rng(11);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, rng.generate() | 0xff000000u);
    builder.addImage(2, noise, QRectF(72, 72, 400, 400));

    QTemporaryDir input, folder;
    const QString in = writeFile(input, "in.pdf", builder.bytes());
    const QByteArray earlier = "an earlier file the user keeps";
    testfiles::write(folder.filePath("page_1.pdf"), earlier);
    testfiles::write(folder.filePath("page_3.pdf"), earlier);

    PdfEditor editor;
    QSignalSpy progress(&editor, &PdfEditor::progress);
    QString error;
    int written = 0;
    {
        const FileSizeLimit limit(32 * 1024);
        written = editor.extractAllPages(in, {}, folder.path(), &error);
    }
    EXPECT_EQ(written, -1);
    EXPECT_EQ(error, "Failed to save PDF");
    EXPECT_EQ(percents(progress), (QList<int>{33, 66}));
    // The pages before the failure are whole files; the failed page's name still holds
    // what it held; no temporary file is left.
    EXPECT_EQ(folderEntries(folder.path()), (QStringList{"page_1.pdf", "page_2.pdf", "page_3.pdf"}));
    expectPages(folder.filePath("page_1.pdf"), {"Small one"});
    expectPages(folder.filePath("page_2.pdf"), {"Small two"});
    EXPECT_EQ(testfiles::read(folder.filePath("page_3.pdf")), earlier);
}

TEST(ExtractAll, LetsOtherPdfiumWorkInBetweenPages)
{
    QTemporaryDir input, folder;
    const QString in = writeFile(input, "in.pdf", outlinedDocument(4));
    PdfEditor editor;
    std::atomic<int> pagesWritten{0};
    // Runs on the extracting thread with the PDFium mutex held: after the first page it
    // waits until this thread is blocked on the mutex.
    QObject::connect(
        &editor, &PdfEditor::progress, &editor,
        [&](int) {
            if (++pagesWritten == 1)
                while (pdfiumWaiting() == 0)
                    std::this_thread::yield();
        },
        Qt::DirectConnection);
    int result = 0;
    std::thread extracting([&] { result = editor.extractAllPages(in, {}, folder.path(), nullptr); });
    while (pagesWritten.load() == 0)
        std::this_thread::yield();
    int writtenWhenLocked = 0;
    {
        PdfiumLocker lock;
        writtenWhenLocked = pagesWritten.load();
    }
    extracting.join();
    EXPECT_EQ(result, 4);
    EXPECT_LT(writtenWhenLocked, 4);
    EXPECT_EQ(folderEntries(folder.path()),
              (QStringList{"page_1.pdf", "page_2.pdf", "page_3.pdf", "page_4.pdf"}));
}

namespace {

// The form fields of a file as qpdf reads them: "full name=value@page" in qpdf's order,
// with the page 1-based; a field qpdf cannot find among the form's fields is not listed.
QStringList formFieldsOf(const QString& path)
{
    const ToolRun run = runTool(QStringLiteral("qpdf"), {"--json", "--json-key=acroform", path});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    const QJsonObject form = QJsonDocument::fromJson(run.output.toUtf8()).object().value("acroform").toObject();
    QStringList fields;
    for (const QJsonValue& field : form.value("fields").toArray()) {
        const QJsonObject f = field.toObject();
        const QString value = f.value("value").isString() ? f.value("value").toString().remove(QRegularExpression("^u:"))
                                                          : QStringLiteral("-");
        fields << QStringLiteral("%1=%2@%3").arg(f.value("fullname").toString(), value)
                      .arg(f.value("pageposfrom1").toInt());
    }
    return fields;
}

}  // namespace

// Page files made by importing pages keep the pages' fields working: every widget is a
// field of the file's form, under its parent field, with its value, and the form keeps
// asking readers to draw its fields anew.
TEST(ExtractedPages, KeepTheirFormFieldsInEveryFileMadeFromThem)
{
    QTemporaryDir dir;
    const QString form = writeFile(dir, "form.pdf", formpdf::twoPageForm());
    const QString plain = writeFile(dir, "plain.pdf", outlinedDocument(1));
    PdfEditor editor;
    QString error;

    ASSERT_EQ(editor.extractAllPages(form, {"one", "two"}, dir.filePath("pages"), &error), -1);   // no folder yet
    ASSERT_TRUE(QDir(dir.path()).mkdir("pages"));
    ASSERT_EQ(editor.extractAllPages(form, {"one", "two"}, dir.filePath("pages"), &error), 2) << error.toStdString();
    const QString reordered = dir.filePath("reordered.pdf");
    ASSERT_TRUE(editor.reorderPages(form, {1, 0}, reordered, &error)) << error.toStdString();
    const QString selected = dir.filePath("selected.pdf");
    ASSERT_TRUE(editor.extractSelectedPages(form, {1}, selected, &error)) << error.toStdString();
    const QString inserted = dir.filePath("inserted.pdf");
    ASSERT_TRUE(editor.insertDocumentAt(plain, 1, form, inserted, &error)) << error.toStdString();
    const QString merged = dir.filePath("merged.pdf");
    ASSERT_TRUE(editor.mergeFiles({form, plain, form}, merged, &error)) << error.toStdString();

    const struct {
        QString path;
        QStringList fields;
    } files[] = {
        {dir.filePath("pages/one.pdf"), {"person.name=Jane@1", "signature=-@1"}},
        {dir.filePath("pages/two.pdf"), {"city=Hanoi@1"}},
        {reordered, {"city=Hanoi@1", "person.name=Jane@2", "signature=-@2"}},
        {selected, {"city=Hanoi@1"}},
        {inserted, {"person.name=Jane@2", "signature=-@2", "city=Hanoi@3"}},
        // The second copy's names are taken: qpdf gives its fields names of their own.
        {merged, {"person.name=Jane@1", "signature=-@1", "city=Hanoi@2"}},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.path.toStdString());
        EXPECT_TRUE(qpdfCheckPasses(file.path));
        const QStringList fields = formFieldsOf(file.path);
        EXPECT_EQ(fields.mid(0, file.fields.size()), file.fields);
        QPDF pdf;
        pdf.processFile(file.path.toUtf8().constData());
        QPDFObjectHandle acroForm = pdf.getRoot().getKey("/AcroForm");
        EXPECT_TRUE(acroForm.getKey("/NeedAppearances").isBool() && acroForm.getKey("/NeedAppearances").getBoolValue());
        // The text fields keep the appearance streams that draw them.
        for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages())
            for (QPDFAnnotationObjectHelper widget : page.getAnnotations("/Widget")) {
                if (QPDFFormFieldObjectHelper(widget.getObjectHandle()).getFieldType() == "/Tx") {
                    EXPECT_TRUE(widget.getAppearanceDictionary().getKey("/N").isStream())
                        << QPDFFormFieldObjectHelper(widget.getObjectHandle()).getFullyQualifiedName();
                }
            }
    }
    EXPECT_EQ(formFieldsOf(merged).size(), 6);
}

namespace {

// The form's calculation order as the full names of its entries, each entry checked to be
// one of the form's own fields (not a copy left outside the field tree); and /SigFlags,
// -1 when absent.
struct CalculationForm {
    QStringList order;
    long long sigFlags = -1;
    // What the updates that carry the fields must leave as it was: the outline's /Count
    // (-1 without one) and the pages' content.
    long long outlineItems = -1;
    int pagesWithoutContent = 0;
};

CalculationForm calculationFormOf(const QString& path)
{
    QPDF pdf;
    pdf.processFile(path.toUtf8().constData());
    QPDFAcroFormDocumentHelper form(pdf);
    std::set<QPDFObjGen> fields;
    for (QPDFFormFieldObjectHelper field : form.getFormFields())
        fields.insert(field.getObjectHandle().getObjGen());
    CalculationForm result;
    QPDFObjectHandle acroForm = pdf.getRoot().getKey("/AcroForm");
    QPDFObjectHandle co = acroForm.getKey("/CO");
    for (int k = 0; co.isArray() && k < co.getArrayNItems(); ++k) {
        QPDFObjectHandle entry = co.getArrayItem(k);
        EXPECT_TRUE(entry.isIndirect() && fields.count(entry.getObjGen())) << "entry " << k << " is no field of the form";
        result.order << QString::fromStdString(QPDFFormFieldObjectHelper(entry).getFullyQualifiedName());
    }
    if (acroForm.getKey("/SigFlags").isInteger())
        result.sigFlags = acroForm.getKey("/SigFlags").getIntValue();
    QPDFObjectHandle outlines = pdf.getRoot().getKey("/Outlines");
    if (outlines.isDictionary() && outlines.getKey("/Count").isInteger())
        result.outlineItems = outlines.getKey("/Count").getIntValue();
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages())
        if (!page.getObjectHandle().getKey("/Contents").isStream())
            ++result.pagesWithoutContent;
    return result;
}

}  // namespace

// Files made from pages of a form keep the form's calculation order for the fields that
// came along, pointing at their new objects, and never claim that signatures cover their
// bytes: /SigFlags says only that signature fields exist, and only when one came along.
// The pages and the catalogue the fields are added to keep what they had (content, the
// merge's outline).
TEST(ExtractedPages, KeepTheCalculationOrderAndDropTheAppendOnlyClaim)
{
    QTemporaryDir dir;
    const QString form = writeFile(dir, "form.pdf", formpdf::twoPageForm(true));
    const QString again = writeFile(dir, "again.pdf", formpdf::twoPageForm(true));
    const QString plain = writeFile(dir, "plain.pdf", outlinedDocument(1));
    ASSERT_TRUE(QDir(dir.path()).mkdir("pages"));
    PdfEditor editor;
    QString error;
    ASSERT_EQ(editor.extractAllPages(form, {"one", "two"}, dir.filePath("pages"), &error), 2) << error.toStdString();
    const QString reordered = dir.filePath("reordered.pdf");
    ASSERT_TRUE(editor.reorderPages(form, {1, 0}, reordered, &error)) << error.toStdString();
    const QString selected = dir.filePath("selected.pdf");
    ASSERT_TRUE(editor.extractSelectedPages(form, {1}, selected, &error)) << error.toStdString();
    const QString range = dir.filePath("range.pdf");
    ASSERT_TRUE(editor.extractPageRange(form, 0, 0, range, &error)) << error.toStdString();
    const QString inserted = dir.filePath("inserted.pdf");
    ASSERT_TRUE(editor.insertDocumentAt(plain, 1, form, inserted, &error)) << error.toStdString();
    const QString merged = dir.filePath("merged.pdf");
    ASSERT_TRUE(editor.mergeFiles({form, plain, again}, merged, &error)) << error.toStdString();

    const struct {
        QString path;
        QStringList order;   // the first entries, by full name
        int entries;
        long long sigFlags;
    } files[] = {
        {dir.filePath("pages/one.pdf"), {"person.name"}, 1, 1},
        {dir.filePath("pages/two.pdf"), {"city"}, 1, -1},
        {reordered, {"city", "person.name"}, 2, 1},
        {selected, {"city"}, 1, -1},
        {range, {"person.name"}, 1, 1},
        {inserted, {"city", "person.name"}, 2, 1},
        // The second form's fields follow the first's, under the names qpdf gave them.
        {merged, {"city", "person.name"}, 4, 1},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.path.toStdString());
        EXPECT_TRUE(qpdfCheckPasses(file.path));
        const CalculationForm found = calculationFormOf(file.path);
        EXPECT_EQ(found.outlineItems, file.path == merged ? 5 : file.path == inserted ? 3 : -1);
        EXPECT_EQ(found.pagesWithoutContent, 0);
        EXPECT_EQ(found.order.size(), file.entries);
        EXPECT_EQ(found.order.mid(0, file.order.size()), file.order);
        EXPECT_EQ(found.sigFlags, file.sigFlags);
    }
}

namespace {

// Two pages showing one text field "shared" = "Same", a widget on each page under the
// one field, and a pop-up on page 2 that belongs to a text note there.
QByteArray oneFieldOnTwoPages()
{
    RawPdf pdf;
    const auto ref = [](int number) { return QByteArray::number(number) + " 0 R"; };
    const int pages = pdf.reserve();
    const int first = pdf.reserve();
    const int second = pdf.reserve();
    const int field = pdf.reserve();
    const int note = pdf.reserve();
    const int content = pdf.addStream({}, "");
    // Each widget's action leads to the other page.
    const auto widget = [&](int page, int other) {
        return pdf.add("<< /Type /Annot /Subtype /Widget /Parent " + ref(field) + " /F 4 /Rect [50 300 250 330] /P "
                       + ref(page) + " /A << /S /GoTo /D [" + ref(other) + " /Fit] >> >>");
    };
    const int onFirst = widget(first, second);
    const int onSecond = widget(second, first);
    pdf.set(field, "<< /FT /Tx /T (shared) /V (Same) /DA (/Helv 12 Tf 0 g) /Kids [" + ref(onFirst) + " " +
                       ref(onSecond) + "] >>");
    const int popup = pdf.add("<< /Type /Annot /Subtype /Popup /Parent " + ref(note) + " /Rect [200 200 300 260] >>");
    pdf.set(note, "<< /Type /Annot /Subtype /Text /Contents (A note) /Rect [20 20 40 40] /Popup " + ref(popup) + " >>");
    const QByteArray page = "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 400 400] /Contents " + ref(content);
    pdf.set(first, page + " /Annots [" + ref(onFirst) + "] >>");
    pdf.set(second, page + " /Annots [" + ref(note) + " " + ref(onSecond) + " " + ref(popup) + "] >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + ref(first) + " " + ref(second) + "] /Count 2 >>");
    const int catalog = pdf.add("<< /Type /Catalog /Pages " + ref(pages) + " /AcroForm << /Fields [" + ref(field) +
                                "] /NeedAppearances true >> >>");
    return pdf.build(catalog);
}

}  // namespace

// A field whose widgets lie on several pages stays one field in a file made from those
// pages, with one value, whatever order the pages come in; taken twice, the second
// taking is a field of its own. Pop-ups stay with the notes they belong to, and no page
// comes along twice through a widget's action.
TEST(ExtractedPages, AFieldOnSeveralPagesStaysOneField)
{
    QTemporaryDir dir;
    const QString form = writeFile(dir, "form.pdf", oneFieldOnTwoPages());
    PdfEditor editor;
    QString error;
    const QString reordered = dir.filePath("reordered.pdf");
    ASSERT_TRUE(editor.reorderPages(form, {1, 0}, reordered, &error)) << error.toStdString();
    const QString merged = dir.filePath("merged.pdf");
    ASSERT_TRUE(editor.mergeFiles({form, form}, merged, &error)) << error.toStdString();

    const auto sorted = [](QStringList fields) {
        fields.sort();
        return fields;
    };
    EXPECT_EQ(sorted(formFieldsOf(reordered)), (QStringList{"shared=Same@1", "shared=Same@2"}));
    EXPECT_EQ(sorted(formFieldsOf(merged)),
              (QStringList{"shared+1=Same@3", "shared+1=Same@4", "shared=Same@1", "shared=Same@2"}));
    for (const QString& path : {reordered, merged}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(qpdfCheckPasses(path));
        QPDF pdf;
        pdf.processFile(path.toUtf8().constData());
        // No page came along a second time through what the widgets name.
        size_t pageObjects = 0;
        for (QPDFObjectHandle object : pdf.getAllObjects())
            pageObjects += object.isPageObject() ? 1 : 0;
        EXPECT_EQ(pageObjects, QPDFPageDocumentHelper(pdf).getAllPages().size());
        for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            for (QPDFAnnotationObjectHelper annotation : page.getAnnotations("/Popup")) {
                QPDFObjectHandle parent = annotation.getObjectHandle().getKey("/Parent");
                EXPECT_TRUE(parent.isDictionary() && parent.getKey("/Subtype").isNameAndEquals("/Text"));
                EXPECT_EQ(parent.getKey("/Popup").getObjGen(), annotation.getObjectHandle().getObjGen());
            }
        }
    }
}

// A merge whose inputs carry a form gives PDFium's file its outline and the fields of its
// form pages in one update: the file is read, and an update built, once, and the file
// written again with it holds one revision.
TEST(MergeFiles, OutlineAndFormFieldsComeInOneUpdate)
{
    QTemporaryDir dir;
    const QString form = writeFile(dir, "form.pdf", formpdf::twoPageForm());
    const QString plain = writeFile(dir, "plain.pdf", outlinedDocument(1, {{"Plain", 0, {}, {}}}));
    const QString merged = dir.filePath("merged.pdf");
    PdfEditor editor;
    QString error;
    ASSERT_TRUE(editor.mergeFiles({plain, form}, merged, &error)) << error.toStdString();

    EXPECT_EQ(testfiles::read(merged).count("startxref"), 1);
    EXPECT_EQ(objectsDefinedTwice(testfiles::read(merged)), QStringList());
    EXPECT_TRUE(qpdfCheckPasses(merged));
    EXPECT_EQ(formFieldsOf(merged), (QStringList{"person.name=Jane@2", "signature=-@2", "city=Hanoi@3"}));
    EXPECT_EQ(describe(outlineOf(merged)), QStringLiteral("Plain@0,Page 2@1,Page 3@2"));
}

// A merge gives the pages of its forms their fields writing each carried object once:
// every object of the whole file is reached from its trailer (a second copy of each
// widget and of its appearance, reached from nothing, once made up a third of a merge).
TEST(MergeFiles, AFormMergeHoldsNoObjectReachedFromNothing)
{
    QTemporaryDir dir;
    const QString form = writeFile(dir, "form.pdf", formpdf::twoPageForm(true));
    const QString plain = writeFile(dir, "plain.pdf", outlinedDocument(1, {{"Plain", 0, {}, {}}}));
    // Fields that are their own widgets (as hyperref writes them), drawn by appearance
    // streams, beside an annotation written into the page's list directly; and the same
    // page once more with its annotations in a list of their own.
    const auto ownWidgets = [](bool listApart) {
        RawPdf raw;
        const int pages = raw.reserve();
        const int page = raw.reserve();
        const auto objectRef = [](int number) { return QByteArray::number(number) + " 0 R"; };
        QByteArray widgets;
        for (int k = 0; k < 3; ++k) {
            const int look = raw.addStream("/Type /XObject /Subtype /Form /BBox [0 0 100 20]", "0 0 1 rg 0 0 100 20 re f");
            const int widget = raw.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (field" + QByteArray::number(k) +
                                       ") /V (x) /F 4 /Rect [50 " + QByteArray::number(300 - 40 * k) + " 150 " +
                                       QByteArray::number(320 - 40 * k) + "] /P " + objectRef(page) + " /AP << /N " +
                                       objectRef(look) + " >> >>");
            widgets += objectRef(widget) + " ";
        }
        const QByteArray list = "[" + widgets + "<< /Type /Annot /Subtype /Square /Rect [10 10 30 30] /C [1 0 0] >>]";
        raw.set(page, "<< /Type /Page /Parent " + objectRef(pages) + " /MediaBox [0 0 400 400] /Contents " +
                          objectRef(raw.addStream({}, "")) + " /Annots " +
                          (listApart ? objectRef(raw.add(list)) : list) + " >>");
        raw.set(pages, "<< /Type /Pages /Kids [" + objectRef(page) + "] /Count 1 >>");
        return raw.build(raw.add("<< /Type /Catalog /Pages " + objectRef(pages) + " /AcroForm << /Fields [" + widgets +
                                 "] /DA (/Helv 0 Tf 0 g) >> >>"));
    };
    const QString inList = writeFile(dir, "own-widgets.pdf", ownWidgets(false));
    const QString apart = writeFile(dir, "own-widgets-listed-apart.pdf", ownWidgets(true));
    const QList<QStringList> merges = {{form, form}, {plain, form}, {form, plain, form}, {inList, plain, inList},
                                       {apart, apart}};
    for (const QStringList& inputs : merges) {
        SCOPED_TRACE(inputs.join(' ').toStdString());
        const QString merged = dir.filePath("merged.pdf");
        PdfEditor editor;
        QString error;
        ASSERT_TRUE(editor.mergeFiles(inputs, merged, &error)) << error.toStdString();
        ASSERT_TRUE(qpdfCheckPasses(merged));
        EXPECT_EQ(unreachedObjects(merged), QStringList());
        if (inputs.first() != form && inputs.first() != plain) {
            EXPECT_EQ(formFieldsOf(merged).size(), 6) << formFieldsOf(merged).join(' ').toStdString();
        }
    }
}

namespace {

// One page of a form whose fields name what a copy must bring along: a field named in
// UTF-16, a widget written inside the page's list (no object of its own), a widget under a
// parent field, and default resources whose font carries its program in a stream.
const char kFontProgram[] = "font program bytes, not to be changed on the way";

QByteArray formOfManyShapes()
{
    RawPdf raw;
    const auto ref = [](int number) { return QByteArray::number(number) + " 0 R"; };
    const int pages = raw.reserve();
    const int page = raw.reserve();
    const int group = raw.reserve();
    const int look = raw.addStream("/Type /XObject /Subtype /Form /BBox [0 0 100 20]", "0 0 1 rg 0 0 100 20 re f");
    const QByteArray common = " /FT /Tx /F 4 /P " + ref(page) + " /AP << /N " + ref(look) + " >>";
    const int named = raw.add("<< /Type /Annot /Subtype /Widget /T " + RawPdf::utf16Hex(QStringLiteral("Größe")) +
                              " /V (1) /Rect [50 300 150 320]" + common + " >>");
    const int member = raw.add("<< /Type /Annot /Subtype /Widget /Parent " + ref(group) +
                               " /T (member) /V (3) /Rect [50 200 150 220]" + common + " >>");
    raw.set(group, "<< /T (group) /Kids [" + ref(member) + "] >>");
    const int program = raw.addStream({}, kFontProgram);
    const int descriptor = raw.add("<< /Type /FontDescriptor /FontName /Shapes /Flags 32 /FontBBox [0 0 1000 1000] "
                                   "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 " +
                                   ref(program) + " >>");
    const int font = raw.add("<< /Type /Font /Subtype /TrueType /BaseFont /Shapes /FirstChar 32 /LastChar 32 "
                             "/Widths [250] /FontDescriptor " + ref(descriptor) + " >>");
    raw.set(page, "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 400 400] /Contents " +
                      ref(raw.addStream({}, "")) + " /Annots [" + ref(named) +
                      " << /Type /Annot /Subtype /Widget /T (inline) /V (2) /Rect [50 250 150 270]" + common + " >> " +
                      ref(member) + "] >>");
    raw.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    return raw.build(raw.add("<< /Type /Catalog /Pages " + ref(pages) + " /AcroForm << /Fields [" + ref(named) + " " +
                             ref(group) + "] /DA (/Shapes 0 Tf 0 g) /DR << /Font << /Shapes " + ref(font) +
                             " >> >> >> >>"));
}

}  // namespace

// A form's fields merged twice keep what they name: the second taking's names get "+1" in
// the name's own encoding, a widget written inside the page's list becomes a field of the
// form, and the default resources' font comes along once, its program as it was.
TEST(MergeFiles, FieldsBringWhatTheyNameOnce)
{
    QTemporaryDir dir;
    const QString form = writeFile(dir, "shapes.pdf", formOfManyShapes());
    const QString merged = dir.filePath("merged.pdf");
    PdfEditor editor;
    QString error;
    ASSERT_TRUE(editor.mergeFiles({form, form}, merged, &error)) << error.toStdString();
    ASSERT_TRUE(qpdfCheckPasses(merged));
    EXPECT_EQ(unreachedObjects(merged), QStringList());
    EXPECT_EQ(objectsDefinedTwice(testfiles::read(merged)), QStringList());
    QStringList fields = formFieldsOf(merged);
    fields.sort();
    EXPECT_EQ(fields, (QStringList{"Größe+1=1@2", "Größe=1@1", "group+1.member=3@2", "group.member=3@1",
                                   "inline+1=2@2", "inline=2@1"}));
    QPDF pdf;
    pdf.processFile(QFile::encodeName(merged).constData());
    int programs = 0;
    for (QPDFObjectHandle object : pdf.getAllObjects())
        if (object.isStream() && object.getDict().getKey("/Length").getIntValue() == qsizetype(sizeof kFontProgram) - 1)
            ++programs;
    EXPECT_EQ(programs, 1);
    QPDFObjectHandle font = pdf.getRoot().getKey("/AcroForm").getKey("/DR").getKey("/Font").getKey("/Shapes");
    ASSERT_TRUE(font.getKey("/FontDescriptor").getKey("/FontFile2").isStream());
    const std::shared_ptr<Buffer> data = font.getKey("/FontDescriptor").getKey("/FontFile2").getStreamData();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize())),
              QByteArray(kFontProgram));
}

namespace {

// pageCount pages "L n", each with linksPerPage links to the pages after it (link k of
// page i leads to page (i + k + 1) mod pageCount): the even ones by a /Dest array, the odd
// ones by a GoTo action that is an object of its own. padding: bytes of no pattern added
// to each page's content (a comment), to make the links a small part of the file.
QByteArray manyLinks(int pageCount, int linksPerPage, int padding = 0)
{
    RawPdf raw;
    QVector<QByteArray> contents;
    for (int i = 0; i < pageCount; ++i) {
        QByteArray noise(padding, Qt::Uninitialized);
        for (char& c : noise)
            c = char('A' + QRandomGenerator::global()->bounded(26));
        contents.append("BT /F1 24 Tf 72 720 Td (L " + QByteArray::number(i + 1) + ") Tj ET" +
                        (padding > 0 ? "\n%" + noise + "\n" : QByteArray()));
    }
    const int catalog = raw.addCatalogWithPages(QVector<QSizeF>(pageCount, QSizeF(612, 792)), {}, contents);
    const QVector<int> pages = raw.pageObjects();
    const auto ref = [](int object) { return QByteArray::number(object) + " 0 R"; };
    for (int i = 0; i < pageCount; ++i) {
        QByteArray annots;
        for (int k = 0; k < linksPerPage; ++k) {
            const QByteArray dest = "[" + ref(pages[(i + k + 1) % pageCount]) + " /XYZ 0 " + QByteArray::number(700 - k) + " 0]";
            const QByteArray target = k % 2 == 0 ? "/Dest " + dest
                                                 : "/A " + ref(raw.add("<< /Type /Action /S /GoTo /D " + dest + " >>"));
            const QByteArray y = QByteArray::number(760 - 15 * k);
            annots += ref(raw.add("<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect [72 " + y + " 200 " +
                                  QByteArray::number(760 - 15 * k + 10) + "] " + target + " >>")) + " ";
        }
        raw.set(pages[i], "<< /Type /Page /Parent " + ref(raw.pagesObject()) + " /MediaBox [0 0 612 792] /Contents " +
                              ref(pages[i] - 1) + " /Annots [" + annots + "] >>");
    }
    return raw.build(catalog);
}

// For each page of the file, the 0-based page each of its links leads to (-1: none), as
// qpdf reads them.
QList<QList<int>> linkTargets(const QString& path)
{
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    std::map<QPDFObjGen, int> index;
    for (size_t i = 0; i < pages.size(); ++i)
        index.emplace(pages[i].getObjectHandle().getObjGen(), int(i));
    QList<QList<int>> targets;
    for (QPDFPageObjectHelper& page : pages) {
        QList<int> links;
        for (QPDFAnnotationObjectHelper& annot : page.getAnnotations("/Link")) {
            QPDFObjectHandle link = annot.getObjectHandle();
            QPDFObjectHandle dest = link.getKey("/Dest");
            if (dest.isNull() && link.getKey("/A").isDictionary())
                dest = link.getKey("/A").getKey("/D");
            const auto found = dest.isArray() && dest.getArrayNItems() > 0
                                   ? index.find(dest.getArrayItem(0).getObjGen())
                                   : index.end();
            links.append(found == index.end() ? -1 : found->second);
        }
        targets.append(links);
    }
    return targets;
}

}  // namespace

// A file made from the pages of files full of links holds each object once and one
// revision: the links PDFium wrote are replaced where they stand (an update appended after
// them once left nearly every link of a merged manual in the file twice), nothing is
// reached from nothing, and every link leads where it led in its source.
TEST(PageFiles, AFileFullOfLinksHoldsEachObjectOnce)
{
    constexpr int kPages = 12;
    constexpr int kLinks = 40;
    QTemporaryDir dir;
    const QString source = writeFile(dir, "links.pdf", manyLinks(kPages, kLinks));
    // For each page of an output (sourcePages: the source page it shows), where its links
    // lead: place(at, page), the place in the output of the source page a link on page at
    // leads to.
    const auto expected = [&](const QList<int>& sourcePages, const std::function<int(int, int)>& place) {
        QList<QList<int>> targets;
        for (int at = 0; at < sourcePages.size(); ++at) {
            QList<int> links;
            for (int k = 0; k < kLinks; ++k)
                links.append(place(at, (sourcePages[at] + k + 1) % kPages));
            targets.append(links);
        }
        return targets;
    };
    QList<int> twice, around;
    for (int i = 0; i < 2 * kPages; ++i)
        twice.append(i % kPages);
    for (int i = 0; i < 2 * kPages; ++i)
        around.append(i < 6 ? i : i < 6 + kPages ? i - 6 : i - kPages);
    const struct {
        const char* name;
        std::function<bool(PdfEditor&, const QString&, QString*)> run;
        QList<QList<int>> links;
    } rows[] = {
        {"merged with itself",
         [&](PdfEditor& e, const QString& out, QString* err) { return e.mergeFiles({source, source}, out, err); },
         expected(twice, [](int copy, int page) { return (copy / kPages) * kPages + page; })},
        {"inserted into itself",
         [&](PdfEditor& e, const QString& out, QString* err) { return e.insertDocumentAt(source, 6, source, out, err); },
         expected(around, [](int copy, int page) {
             if (copy >= 6 && copy < 6 + kPages)
                 return 6 + page;
             return page < 6 ? page : page + kPages;
         })},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString out = dir.filePath("out.pdf");
        PdfEditor editor;
        QString error;
        ASSERT_TRUE(row.run(editor, out, &error)) << error.toStdString();
        const QByteArray written = testfiles::read(out);
        EXPECT_EQ(objectsDefinedTwice(written), QStringList());
        EXPECT_EQ(written.count("startxref"), 1);
        EXPECT_TRUE(qpdfCheckPasses(out));
        EXPECT_EQ(unreachedObjects(out), QStringList());
        EXPECT_EQ(linkTargets(out), row.links);
    }
}

// A disk without room for the file written again beside PDFium's (here half as much room
// again as PDFium's file takes) still gets the update, appended after PDFium's bytes:
// every link leads where it led, and nothing is said to have been lost.
TEST(PageFiles, WithoutRoomToWriteTheFileAgainTheUpdateIsAppended)
{
    constexpr int kPages = 12;
    constexpr int kLinks = 40;
    QTemporaryDir dir;
    const QString source = writeFile(dir, "links.pdf", manyLinks(kPages, kLinks, 40000));
    const qsizetype pdfium = pdfiumMergeSize({source, source});
    ASSERT_GT(pdfium, 0);
    const QString out = dir.filePath("out.pdf");
    PdfEditor editor;
    QString error, notice;
    bool merged = false;
    {
        const FileSizeLimit limit(static_cast<unsigned long>(pdfium + pdfium / 2));
        merged = editor.mergeFiles({source, source}, out, &error, &notice);
    }
    ASSERT_TRUE(merged) << error.toStdString();
    EXPECT_TRUE(notice.isEmpty()) << notice.toStdString();
    EXPECT_TRUE(qpdfCheckPasses(out));
    EXPECT_EQ(testfiles::read(out).count("startxref"), 2) << "PDFium's section and the update's";
    QList<QList<int>> links;
    for (int i = 0; i < 2 * kPages; ++i) {
        QList<int> page;
        for (int k = 0; k < kLinks; ++k)
            page.append((i / kPages) * kPages + (i % kPages + k + 1) % kPages);
        links.append(page);
    }
    EXPECT_EQ(linkTargets(out), links);
}

// A merge of many forms reads them ahead on a bounded number of threads (one each made
// hundreds of threads for hundreds of forms); those past the bound are read when needed,
// and every field comes along.
TEST(MergeFiles, ManyFormsAreReadAheadOnABoundedNumberOfThreads)
{
    QTemporaryDir dir;
    QStringList inputs;
    for (int k = 0; k < 12; ++k)
        inputs << writeFile(dir, QStringLiteral("form%1.pdf").arg(k), formpdf::twoPageForm());
    PageSources sources;
    for (const QString& input : inputs) {
        sources.readAhead(input);
        EXPECT_LE(sources.readingAhead(), PageSources::kMaxReadingAhead);
    }
    for (const QString& input : inputs)
        EXPECT_TRUE(sources.hasForm(input));

    const QString merged = dir.filePath("merged.pdf");
    PdfEditor editor;
    QString error;
    ASSERT_TRUE(editor.mergeFiles(inputs, merged, &error)) << error.toStdString();
    EXPECT_TRUE(qpdfCheckPasses(merged));
    EXPECT_EQ(formFieldsOf(merged).size(), 3 * inputs.size());
}
