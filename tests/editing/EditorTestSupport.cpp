/*
 * Builds small PDF files object by object and looks at finished files through qpdf, poppler's
 * tools and PDFium, so that tests need not trust the editor's own view of its output. Fixtures
 * reserve object numbers first and fill them in later, because outline items, pages and the
 * catalogue refer to each other. The command-line checks all go through runTool, while outlineOf
 * and pdfiumMergeSize take the PDFium mutex themselves. Most failures are recorded as test
 * failures or returned as a fallback value, so callers still get a result to compare.
 */
#include "EditorTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <csignal>
#include <map>
#include <set>
#include <vector>
#include <sys/resource.h>

#include "PdfEditor.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "RawPdf.h"
#include "TestFiles.h"

namespace editortest {

// The path is good only while dir lives, since the temporary folder is removed with it.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    testfiles::write(path, bytes);
    return path;
}

namespace {

// Writes one level of siblings and calls itself for their children. Returns the number of the
// first item and stores that of the last in *last, both 0 for an empty list.
int addItems(RawPdf& raw, const QList<RawItem>& items, int parent, const QVector<int>& pages,
             int* last)
{
    QVector<int> numbers;
    // The whole level is numbered before any item is written, because each names the sibling after
    // it: with numbers 5, 6 and 7, the middle item gets /Prev 5 and /Next 7.
    for (int i = 0; i < items.size(); ++i)
        numbers.append(raw.reserve());
    for (int i = 0; i < items.size(); ++i) {
        const RawItem& item = items[i];
        QByteArray body = "<< /Title " + RawPdf::literal(item.title) + " /Parent " +
                          QByteArray::number(parent) + " 0 R";
        // An index past the last page gives object number 0, a reference that leads nowhere,
        // rather than a failure.
        if (item.page >= 0)
            body += " /Dest [" + QByteArray::number(pages.value(item.page)) + " 0 R /XYZ null null null]";
        if (i > 0)
            body += " /Prev " + QByteArray::number(numbers[i - 1]) + " 0 R";
        if (i + 1 < items.size())
            body += " /Next " + QByteArray::number(numbers[i + 1]) + " 0 R";
        if (!item.children.isEmpty()) {
            int childLast = 0;
            const int childFirst = addItems(raw, item.children, numbers[i], pages, &childLast);
            body += " /First " + QByteArray::number(childFirst) + " 0 R /Last " +
                    QByteArray::number(childLast) + " 0 R /Count " + QByteArray::number(item.children.size());
        }
        body += " " + item.extra + " >>";
        raw.set(numbers[i], body);
    }
    *last = numbers.isEmpty() ? 0 : numbers.back();
    return numbers.isEmpty() ? 0 : numbers.front();
}

}  // namespace

QByteArray outlinedDocument(int pageCount, const QList<RawItem>& items, const QList<int>& rotations,
                            const QByteArray& label)
{
    RawPdf raw;
    // Reserved before the catalogue, which has to name it, but filled last, when the page numbers
    // its destinations need are known.
    const int outlines = items.isEmpty() ? 0 : raw.reserve();
    QVector<QSizeF> sizes(pageCount, QSizeF(612, 792));
    QVector<QByteArray> contents;
    for (int i = 0; i < pageCount; ++i)
        contents.append("BT /F1 24 Tf 72 720 Td (" + label + " " + QByteArray::number(i + 1) + ") Tj ET");
    const QByteArray extra = outlines ? "/Outlines " + QByteArray::number(outlines) + " 0 R" : QByteArray();
    const int catalog = raw.addCatalogWithPages(sizes, extra, contents);
    // A short list leaves the remaining pages unrotated, and entries past the last page are
    // ignored.
    for (int i = 0; i < rotations.size() && i < pageCount; ++i) {
        if (rotations[i] == 0)
            continue;
        // Rewrite the page with /Rotate: RawPdf has no option for it.
        const int page = raw.pageObjects()[i];
        // This replaces the whole object, so size, contents and font are repeated. The contents
        // are taken to be the object just before the page: page object 5 names stream 4.
        QByteArray body = "<< /Type /Page /Parent " + QByteArray::number(raw.pagesObject()) +
                          " 0 R /MediaBox [0 0 612 792] /Rotate " + QByteArray::number(rotations[i]) +
                          " /Contents " + QByteArray::number(page - 1) +
                          " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
                          "/BaseFont /Helvetica >> >> >> >>";
        raw.set(page, body);
    }
    if (outlines) {
        int last = 0;
        const int first = addItems(raw, items, outlines, raw.pageObjects(), &last);
        raw.set(outlines, "<< /Type /Outlines /First " + QByteArray::number(first) + " 0 R /Last " +
                              QByteArray::number(last) + " 0 R /Count " + QByteArray::number(items.size()) + " >>");
    }
    return raw.build(catalog);
}

// A file that does not load fails the test and gives an empty outline.
QList<OutlineNode> outlineOf(const QString& path)
{
    PdfiumLocker lock;
    QString error;
    LoadedDocument doc = PdfEditor::loadDocument(path, &error);
    EXPECT_TRUE(doc) << error.toStdString();
    if (!doc)
        return {};
    QList<OutlineNode> outline = PdfEditor::readOutline(doc.document(), 0);
    doc.close();
    return outline;
}

QString describe(const QList<OutlineNode>& outline)
{
    QStringList parts;
    for (const OutlineNode& node : outline) {
        // An empty title leaves nothing before the @, so it stays distinct from a null one.
        QString part = (node.title.isNull() ? QStringLiteral("~") : node.title) + "@" +
                       QString::number(node.pageIndex);
        if (!node.children.isEmpty())
            part += "[" + describe(node.children) + "]";
        parts.append(part);
    }
    return parts.join(',');
}

// The exit code stays -1 when the program is missing, does not finish in 60 seconds or crashes, so
// a check for 0 covers these too.
ToolRun runTool(const QString& program, const QStringList& args)
{
    ToolRun run;
    const QString exe = QStandardPaths::findExecutable(program);
    // Listed test dependencies (deps/apt-packages.txt): missing, they fail the test.
    EXPECT_FALSE(exe.isEmpty()) << program.toStdString() << " not installed";
    if (exe.isEmpty())
        return run;
    QProcess p;
    // Warnings on the error channel end up in the output, where text comparisons see them.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, args);
    if (!p.waitForFinished(60000))
        return run;
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.output = QString::fromUtf8(p.readAll());
    return run;
}

// Walks everything the trailer leads to, with a list of pending objects instead of recursion so
// that deep nesting cannot exhaust the stack, then compares the result with the cross-reference
// table.
QStringList unreachedObjects(const QString& path)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(QFile::encodeName(path).constData());
    std::set<int> reached;
    std::vector<QPDFObjectHandle> pending{pdf.getTrailer()};
    while (!pending.empty()) {
        QPDFObjectHandle object = pending.back();
        pending.pop_back();
        // Expands each numbered object once. Without this, loops such as a page's /Parent and its
        // parent's /Kids would never end.
        if (object.isIndirect() && !reached.insert(object.getObjectID()).second)
            continue;
        // References out of a stream sit in its dictionary; its data is not searched.
        if (object.isStream())
            object = object.getDict();
        if (object.isArray()) {
            for (const QPDFObjectHandle& item : object.aitems())
                pending.push_back(item);
        } else if (object.isDictionary()) {
            for (const auto& [key, item] : object.ditems())
                pending.push_back(item);
        }
    }
    QStringList unreached;
    // Type 0 is a free entry. Objects that read as null are left out as well.
    for (const auto& [id, entry] : pdf.getXRefTable())
        if (entry.getType() != 0 && !reached.count(id.getObj()) && !pdf.getObject(id).isNull())
            unreached << QString::number(id.getObj());
    return unreached;
}

QStringList objectsDefinedTwice(const QByteArray& pdf)
{
    // The number must follow a line end or open the file, and a generation must come between it
    // and obj, so endobj does not match.
    static const QRegularExpression definition(
        QStringLiteral("(?:^|[\\r\\n])(\\d+)[ \\t\\r\\n]+\\d+[ \\t\\r\\n]+obj\\b"));
    std::map<int, int> definitions;
    // Latin-1 turns every byte into one character, so binary stream data cannot upset the
    // conversion.
    const QString text = QString::fromLatin1(pdf);
    for (auto match = definition.globalMatch(text); match.hasNext();)
        ++definitions[match.next().captured(1).toInt()];
    QStringList twice;
    for (const auto& [number, count] : definitions)
        if (count > 1)
            twice << QString::number(number);
    return twice;
}

// The size of the file PDFium writes for a merge of the inputs, before the program gives
// it anything: their pages imported into a new document and saved, as mergeFiles does.
qsizetype pdfiumMergeSize(const QStringList& inputs)
{
    PdfiumLocker lock;
    pdfium::ScopedDocument output(FPDF_CreateNewDocument());
    int pages = 0;
    for (const QString& path : inputs) {
        QString error;
        LoadedDocument input = PdfEditor::loadDocument(path, &error);
        // A null index list imports all pages, and pages is where they go: inputs of 2 and 3 pages
        // land at 0 and 2.
        if (!input || !FPDF_ImportPagesByIndex(output.get(), input.document(), nullptr, 0, pages))
            return -1;
        // True for the first input, whose viewer preferences the output takes.
        if (pages == 0)
            FPDF_CopyViewerPreferences(output.get(), input.document());
        pages += FPDF_GetPageCount(input.document());
    }
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    return PdfEditor::writeDocument(output.get(), buffer) ? buffer.size() : -1;
}

// qpdf exits with 3 for mere warnings, so a file it can read but complains about fails too.
bool qpdfCheckPasses(const QString& path)
{
    const ToolRun run = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    return run.exitCode == 0;
}

QString pageText(const QString& path, int k)
{
    const ToolRun run = runTool(QStringLiteral("pdftotext"),
                                {"-f", QString::number(k), "-l", QString::number(k), path, "-"});
    // Trimming also removes the form feed pdftotext puts after a page.
    return run.output.trimmed();
}

// Runs pdfinfo twice, because the lines for single pages appear only when a range is given, and
// the range needs the count.
QList<PageInfo> pageInfos(const QString& path)
{
    const ToolRun summary = runTool(QStringLiteral("pdfinfo"), {path});
    const QRegularExpression pagesLine(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption);
    // Without a match the text is empty and converts to 0, which gives the empty list below.
    const int count = pagesLine.match(summary.output).captured(1).toInt();
    if (count < 1)
        return {};
    const ToolRun run = runTool(QStringLiteral("pdfinfo"), {"-f", "1", "-l", QString::number(count), path});
    QList<PageInfo> pages(count);
    const QRegularExpression sizeLine(QStringLiteral("^Page\\s+(\\d+) size:\\s+([\\d.]+) x ([\\d.]+)"),
                                      QRegularExpression::MultilineOption);
    const QRegularExpression rotLine(QStringLiteral("^Page\\s+(\\d+) rot:\\s+(\\d+)"),
                                     QRegularExpression::MultilineOption);
    for (auto it = sizeLine.globalMatch(run.output); it.hasNext();) {
        const auto m = it.next();
        const int k = m.captured(1).toInt();
        // Keeps an odd line from writing outside the list. A line for page 3 fills entry 2, and a
        // page without a line keeps its defaults.
        if (k >= 1 && k <= count)
            pages[k - 1].size = QSizeF(m.captured(2).toDouble(), m.captured(3).toDouble());
    }
    for (auto it = rotLine.globalMatch(run.output); it.hasNext();) {
        const auto m = it.next();
        const int k = m.captured(1).toInt();
        if (k >= 1 && k <= count)
            pages[k - 1].rotation = m.captured(2).toInt();
    }
    return pages;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes)
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    m_oldLimit = limit.rlim_cur;
    // Without this the process would be killed instead of seeing the write fail.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Lowers the soft limit and keeps the hard one, so that the destructor may raise it again.
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

// The limit goes back before the signal handler does: the other way round, a write in between
// could still kill the process.
FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = m_oldLimit;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_oldHandler);
}

QStringList folderEntries(const QString& folder)
{
    // Hidden entries, folders and special files are included so that anything an operation leaves
    // behind is seen, and sorting by name gives lists that can be compared directly.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

}  // namespace editortest
