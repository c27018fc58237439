/*
 * Saves each page of the open PDF as its own file, in a folder beside the user's file, named from
 * the page number, the document's name and the page's outline title. The names are worked out
 * first, since the outline needs the PDFium mutex and the tab. The extraction then runs as an
 * editor task on copies of the source path, names and folder, so it doesn't depend on the tab. Its
 * outcome comes back to a handler that shows the error, or the page count and the folder.
 */
#include "MainWindow.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent>

#include "EditOutcome.h"
#include "PdfDocument.h"
#include "PdfEditor.h"
#include "PdfiumLibrary.h"
#include "SafeFileOps.h"
#include "WindowDialogs.h"

namespace {

// A longer name part is cut here (UTF-16 units).
constexpr int kNamePartUnits = 80;
// Linux file systems take file names of at most this many bytes.
constexpr int kFileNameBytes = 255;
// Deeper outlines are damaged or hostile; the outline reader stops at the same depth.
constexpr int kOutlineDepthLimit = 64;

// The text cut to at most maxUnits UTF-16 units, never between the halves of a pair.
QString cutUnits(const QString& text, qsizetype maxUnits)
{
    if (text.size() <= maxUnits)
        return text;
    qsizetype end = maxUnits;
    // A cut at 80 with a high surrogate in unit 79 keeps 79 units, so the whole character goes.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

// The text cut to at most maxBytes bytes of UTF-8, on a character boundary, then trimmed.
QString cutUtf8(const QString& text, qsizetype maxBytes)
{
    if (maxBytes <= 0)
        return QString();
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype size = text.mid(end, units).toUtf8().size();
        // A character that doesn't fit is dropped whole: "abcé" cut to 4 bytes gives "abc", as "é"
        // would make 5.
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        end += units;
    }
    return text.left(end).trimmed();
}

qsizetype utf8Size(const QString& text)
{
    return text.toUtf8().size();
}

}  // namespace

QString MainWindow::cleanNamePart(const QString& text)
{
    // Each of these characters becomes a space and simplified() merges the runs: "A/B: C" gives "A
    // B C". The result may be empty.
    static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|\\r\\n\\t]"));
    QString cleaned = QString(text).replace(unsafe, QStringLiteral(" ")).simplified();
    if (cleaned.size() > kNamePartUnits)
        cleaned = cutUnits(cleaned, kNamePartUnits).trimmed();
    return cleaned;
}

QList<QString> MainWindow::extractAllFileNames(const QString& baseName, int pageCount,
                                               const QHash<int, QString>& titles)
{
    // Numbers are zero-padded to the width of the page count, so that files sort in page order.
    // With 120 pages the width is 3, page 7 is "007", and the budget is 255 - 4 - 6 = 245 bytes.
    const int width = int(QString::number(pageCount).size());
    // Room for ".pdf" and for the " (k)" the editor adds to a repeated name.
    const qsizetype budget = kFileNameBytes - 4 - (3 + width);
    QList<QString> names;
    names.reserve(pageCount);
    for (int i = 0; i < pageCount; ++i) {
        const QString number = QStringLiteral("%1").arg(i + 1, width, 10, QLatin1Char('0'));
        QString base = baseName;
        QString title = cleanNamePart(titles.value(i));
        const QString separator = QStringLiteral(" - ");
        // Captures by reference: each call measures base and title as they are by then, including
        // after a cut.
        const auto size = [&] {
            qsizetype bytes = utf8Size(number) + utf8Size(separator) + utf8Size(base);
            if (!title.isEmpty())
                bytes += utf8Size(separator) + utf8Size(title);
            return bytes;
        };
        if (size() > budget && !title.isEmpty()) {
            // The title gets what the other parts leave: with a budget of 245 and 39 bytes of
            // number, separators and base, 206. With nothing left it becomes empty and its
            // separator goes too.
            title = cutUtf8(title, budget - (size() - utf8Size(title)));
        }
        // Reached when number and base alone are too long: 80 units of 3 bytes each plus "007 - "
        // make 246 bytes against 245.
        if (size() > budget) {
            title.clear();
            base = cutUtf8(base, budget - (size() - utf8Size(base)));
        }
        // All parts are passed to one arg() call: a "%1" inside a title or base name is kept as
        // text, not filled in.
        names.append(title.isEmpty() ? QStringLiteral("%1 - %2").arg(number, base)
                                     : QStringLiteral("%1 - %2 - %3").arg(number, base, title));
    }
    return names;
}

// Walks siblings in the loop and children by recursion, a parent before its children. The caller
// must hold the PDFium mutex; titles and seen are shared by all levels.
void MainWindow::collectOutlineNames(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark, QHash<int, QString>& titles,
                                     QSet<FPDF_BOOKMARK>& seen, int depth)
{
    if (depth >= kOutlineDepthLimit)
        return;
    for (; bookmark; bookmark = FPDFBookmark_GetNextSibling(document, bookmark)) {
        // A link back to a bookmark already walked would walk forever.
        if (seen.contains(bookmark))
            return;
        seen.insert(bookmark);

        // The first call only asks for the size in bytes. The two extra zero bytes end the UTF-16
        // text even when there is no title.
        const unsigned long bytes = FPDFBookmark_GetTitle(bookmark, nullptr, 0);
        QByteArray buffer(qsizetype(bytes) + 2, '\0');
        if (bytes > 0)
            FPDFBookmark_GetTitle(bookmark, buffer.data(), bytes);
        const QString title =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.constData())).trimmed();

        FPDF_DEST dest = FPDFBookmark_GetDest(document, bookmark);
        // A bookmark without a destination of its own may still lead to a page through its action.
        if (!dest) {
            FPDF_ACTION action = FPDFBookmark_GetAction(bookmark);
            if (action && FPDFAction_GetType(action) == 1)
                dest = FPDFAction_GetDest(document, action);
        }
        if (dest) {
            const int page = FPDFDest_GetDestPageIndex(document, dest);
            // The first title found for a page wins: when a chapter and its first section both
            // start on page index 4, the chapter names it.
            if (page >= 0 && !title.isEmpty() && !titles.contains(page))
                titles.insert(page, title);
        }
        if (FPDF_BOOKMARK child = FPDFBookmark_GetFirstChild(document, bookmark))
            collectOutlineNames(document, child, titles, seen, depth + 1);
    }
}

void MainWindow::onExtractAll()
{
    DocTab* tab = currentTab();
    if (!isOpen(tab)) {
        dialogs->information(this, QStringLiteral("Extract All"), QStringLiteral("Please open a PDF first."));
        return;
    }
    if (refuseWhileEditing(tab) || refuseChangedFile(tab, QStringLiteral("Extract All")))
        return;
    // Folder and names come from the user's file (the open document may be a working
    // copy in the temporary folder); the pages from what the user sees.
    const QString documentPath = tab->filePath.isEmpty() ? tab->document->path() : tab->filePath;
    const int pageCount = tab->document->pageCount();
    if (pageCount <= 0)
        return;

    QHash<int, QString> titles;
    {
        // The names come from the outline: not read behind another tab's task, which may
        // hold the PDFium mutex for a minute.
        PdfiumLocker lock(std::try_to_lock);
        // A failed try is not yet a refusal: unless a running task makes the tab refuse, the mutex
        // is waited for. The lock ends with this block, before the task is prepared.
        if (!lock.owns()) {
            if (pdfiumWorkRunning() && refuseForTaskElsewhere(tab))
                return;
            lock.relock();
        }
        QSet<FPDF_BOOKMARK> seen;
        FPDF_DOCUMENT handle = tab->document->handle();
        // A null bookmark asks for the first top-level entry; without an outline the walk ends at
        // once and titles stays empty.
        collectOutlineNames(handle, FPDFBookmark_GetFirstChild(handle, nullptr), titles, seen, 0);
    }
    const QFileInfo info(documentPath);
    // Only the last suffix goes: "report.v2.pdf" gives the folder "report.v2 - pages".
    const QString baseName = cleanNamePart(info.completeBaseName());
    const QList<QString> names = extractAllFileNames(baseName, pageCount, titles);
    const QString folder = info.absolutePath() + QLatin1Char('/') + baseName + QStringLiteral(" - pages");
    QDir().mkpath(folder);

    EditorTask task;
    task.label = QStringLiteral("Extracting all pages…");
    task.what = QStringLiteral("Extract All");
    task.serials = {tab->serial};
    task.readsOnly = true;
    task.folders = {folder};
    QString source;
    // Fills source, which the work below copies, so it must come before the lambda is made.
    if (!editorSource(tab, QStringLiteral("Extract All"), &source, &task))
        return;
    // A local copy of the pointer lets the work capture it without capturing the window.
    PdfEditor* const pageEditor = editor;
    task.work = [pageEditor, source, names, folder] { return extractAllTask(pageEditor, source, names, folder); };
    startEditorTask(std::move(task),
                    [this, folder](const EditOutcome& outcome) { onExtractAllFinished(outcome, folder); });
}

EditOutcome MainWindow::extractAllTask(PdfEditor* editor, QString source, QList<QString> names, QString folder)
{
    EditOutcome outcome;
    outcome.count = editor->extractAllPages(source, names, folder, &outcome.error);
    // A negative count means failure, with the reason in error.
    outcome.ok = outcome.count >= 0;
    return outcome;
}

void MainWindow::onExtractAllFinished(const EditOutcome& outcome, const QString& folder)
{
    if (!outcome.ok) {
        dialogs->warning(this, QStringLiteral("Extract All"), outcome.error);
        return;
    }
    // The folder is filled in last, so a "%" in its path is not taken for a place marker.
    dialogs->information(this, QStringLiteral("Extract All"),
                         QStringLiteral("Extracted %1 pages to:\n%2").arg(outcome.count).arg(QDir::toNativeSeparators(folder)));
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
