/*
 * Lists the pages with the start of their text, and lets the user open, copy and reorder them.
 * buildContentTree hands the work to extractPageTexts on the task pool, which reads a short piece
 * of each page and lets pageTextLabel clean it; fillContentTree then makes one row per result. A
 * build raises contentGeneration, so an older extraction stops and its rows are never shown. Rows
 * keep their page index under Qt::UserRole, which clicks and the reorder signal rely on.
 */
#include "ThumbnailPanel.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <vector>

#include "BookmarkTreeWidget.h"
#include "PdfDocument.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "TaskPool.h"

namespace {

constexpr int kCharsRead = 120;        // per page, to keep each hold of the lock short
constexpr int kLabelLength = 100;
constexpr int kMaxDroppedPercent = 40;

// Judges single UTF-16 units. Both halves of a surrogate pair fall outside the ranges, so a
// character such as an emoji counts as two dropped units.
bool shownUnit(char16_t u)
{
    return (u >= 0x20 && u <= 0x7E) || (u >= 0xA0 && u <= 0x24F) || (u >= 0x1E00 && u <= 0x1EFF)
        || (u >= 0x2000 && u <= 0x206F) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xAC00 && u <= 0xD7A3)
        || (u >= 0x3000 && u <= 0x303F) || u == 0x09 || u == 0x0A || u == 0x0D;
}

}  // namespace

// Returns an empty string when the text is not fit to show, and the caller then puts its own
// label. The percentage is a whole-number division: of 120 units, 49 dropped give 40 and the text
// is kept, while 50 dropped give 41 and it is refused.
QString ThumbnailPanel::pageTextLabel(const QString& raw)
{
    // Also keeps the percentage below from dividing by zero.
    if (raw.isEmpty())
        return {};
    QString kept;
    kept.reserve(raw.size());
    qsizetype dropped = 0;
    for (QChar c : raw) {
        if (shownUnit(c.unicode()))
            kept.append(c);
        else
            ++dropped;
    }
    // Text mostly outside these scripts is a font without a usable encoding: its
    // characters would show as nonsense.
    if (dropped * 100 / raw.size() > kMaxDroppedPercent)
        return {};
    // Turns line breaks and tabs into single spaces so the label fits on one row. Text made only
    // of white space ends up empty.
    return kept.simplified();
}

void ThumbnailPanel::buildContentTree()
{
    contentTree->clear();
    if (!document || !document->handle() || !documentToken)
        return;
    // The page count is read here, on the panel's thread, and passed to the task as a plain
    // number.
    const int n = document->pageCount();
    const int g = ++contentGeneration;
    auto* watcher = new QFutureWatcher<PageTexts>(this);
    connect(watcher, &QFutureWatcher<PageTexts>::finished, this,
            [this, watcher, g] { fillContentTree(watcher, g); });
    watcher->setFuture(QtConcurrent::run(TaskPool::instance(), &ThumbnailPanel::extractPageTexts, documentToken, n, g, this));
}

// Pool thread. One hold of the PDFium mutex per page.
ThumbnailPanel::PageTexts ThumbnailPanel::extractPageTexts(Token token, int pageCount, int generation,
                                                           const ThumbnailPanel* panel)
{
    PageTexts texts;
    for (int i = 0; i < pageCount; ++i) {
        QString label;
        {
            // Both locks are released at the end of this block, so other PDFium work gets a turn
            // between pages. They are taken in the same order as in the bookmark and property
            // tasks.
            PdfiumLocker lock;
            const QMutexLocker section(&token->inUse);
            // The panel is alive while the token is open: its destructor closes it under
            // this mutex.
            if (!token->open || panel->contentGeneration.load() != generation)
                break;
            pdfium::ScopedPage page(FPDF_LoadPage(token->handle, i));
            pdfium::ScopedTextPage text(page ? FPDFText_LoadPage(page.get()) : nullptr);
            if (text) {
                const int count = FPDFText_CountChars(text.get());
                if (count > 0) {
                    const int wanted = count > kCharsRead - 1 ? kCharsRead : count;
                    // FPDFText_GetText also writes a terminating zero, hence the extra unit. The
                    // zero fill guarantees that fromUtf16, which reads up to the first zero, stops
                    // inside the buffer.
                    std::vector<unsigned short> buffer(static_cast<std::size_t>(wanted) + 1, 0);
                    FPDFText_GetText(text.get(), 0, wanted, buffer.data());
                    const QString raw = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.data()));
                    label = pageTextLabel(raw).left(kLabelLength);
                }
            }
            // The text page depends on its page and is closed first. Both must be closed before
            // the block ends, while the PDFium mutex is still held.
            text.reset();
            page.reset();
        }
        // A page that fails to load, has no text or has refused text still gets a row with this
        // label, so the tree keeps one row per page and a reorder covers them all.
        if (label.isEmpty())
            label = QStringLiteral("(font encoding not supported)");
        texts.append({i, label});
    }
    return texts;
}

void ThumbnailPanel::fillContentTree(QFutureWatcher<PageTexts>* watcher, int generation)
{
    watcher->deleteLater();
    if (contentGeneration.load() != generation)
        return;
    contentTree->clear();
    // Like the bookmark rows, no row takes drops onto itself, so a dropped row never
    // becomes another's child and drops out of the page order.
    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    const PageTexts texts = watcher->result();
    for (const auto& [page, label] : texts) {
        auto* item = new QTreeWidgetItem(contentTree, {QStringLiteral("p.%1  %2").arg(page + 1).arg(label)});
        // The page's index in the document, which stays with the row when it is dragged; the "p."
        // number in the text is one higher.
        item->setData(0, Qt::UserRole, page);
        item->setFlags(flags);
    }
}

void ThumbnailPanel::onContentClicked(QTreeWidgetItem* item, int)
{
    if (!item)
        return;
    const int page = item->data(0, Qt::UserRole).toInt();
    qDebug() << "[Content] itemClicked page=" << page;
    if (page >= 0)
        emit pageClicked(page);
}

void ThumbnailPanel::copyContentSelection()
{
    const QList<QTreeWidgetItem*> selected = contentTree->selectedItems();
    if (selected.isEmpty())
        return;
    QStringList lines;
    for (const QTreeWidgetItem* item : selected)
        lines.append(item->text(0));
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')), QClipboard::Clipboard);
}

// Position i of the list holds the page now shown at row i: moving the first of three pages to the
// end gives 1, 2, 0.
void ThumbnailPanel::emitContentReordered()
{
    QList<int> order;
    for (int i = 0; i < contentTree->topLevelItemCount(); ++i)
        order.append(contentTree->topLevelItem(i)->data(0, Qt::UserRole).toInt());
    emit pagesReordered(order);
}
