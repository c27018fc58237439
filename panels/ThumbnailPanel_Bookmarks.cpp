/*
 * Loads the PDF outline into the bookmark tree and turns clicks, menu requests and drags on its
 * rows into page signals. buildBookmarks starts walkOutline on the task pool; its flat list of
 * titles, pages and depths comes back through a QFutureWatcher to fillBookmarkTree, which rebuilds
 * the nesting. The two sides share bookmarkGeneration: a newer build raises it, which stops an
 * older walk and discards its result. Rows carry their target page under Qt::UserRole, and
 * top-level rows also carry their original position under Qt::UserRole + 1, which the reorder
 * signal reads back.
 */
#include "ThumbnailPanel.h"

#include <QFutureWatcher>
#include <QMenu>
#include <QSet>
#include <QStackedWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>
#include <vector>

#include "BookmarkTreeWidget.h"
#include "PdfDocument.h"
#include "PdfiumLibrary.h"
#include "PdfiumStrings.h"
#include "TaskPool.h"

namespace {

// Deeper outline levels are not shown; the page editor's outline model stops there too.
constexpr int kMaxOutlineDepth = 64;

QString readBookmarkTitle(FPDF_BOOKMARK bookmark)   // PDFium mutex held
{
    // FPDFBookmark_GetTitle writes UTF-16LE and counts its buffer in bytes, not in characters, so
    // size is passed on unscaled.
    return pdfium::readUtf16(
        [bookmark](char* buffer, unsigned long size) { return FPDFBookmark_GetTitle(bookmark, buffer, size); });
}

// Resolves a bookmark to a zero-based page index: a direct destination wins, then the destination
// of a go-to action. Other actions, such as opening a web address, lead to no page here and give
// -1, which the click and menu handlers treat as nothing to open.
int bookmarkPage(FPDF_DOCUMENT doc, FPDF_BOOKMARK bookmark)   // PDFium mutex held
{
    if (FPDF_DEST dest = FPDFBookmark_GetDest(doc, bookmark))
        return FPDFDest_GetDestPageIndex(doc, dest);
    FPDF_ACTION action = FPDFBookmark_GetAction(bookmark);
    if (!action)
        return -1;
    if (FPDFAction_GetType(action) == PDFACTION_GOTO) {
        if (FPDF_DEST dest = FPDFAction_GetDest(doc, action))
            return FPDFDest_GetDestPageIndex(doc, dest);
    }
    return -1;
}

}  // namespace

void ThumbnailPanel::buildBookmarks()
{
    bookmarkTree->clear();
    if (!document || !document->handle() || !documentToken)
        return;
    // Raising the generation makes a walk still running for an earlier build stop at its next
    // check, and makes fillBookmarkTree drop its result.
    const int g = ++bookmarkGeneration;
    auto* watcher = new QFutureWatcher<QList<BmEntry>>(this);
    // Connected before setFuture, so a walk that ends at once cannot finish before anyone listens.
    connect(watcher, &QFutureWatcher<QList<BmEntry>>::finished, this,
            [this, watcher, g] { fillBookmarkTree(watcher, g); });
    watcher->setFuture(QtConcurrent::run(TaskPool::instance(), &ThumbnailPanel::walkOutline, documentToken, this, g));
}

// Pool thread. Reads the whole outline in one hold of the PDFium mutex, in pre-order,
// with an explicit stack: a malformed outline may nest thousands of levels or link back
// to an item already read, so items seen before are skipped and levels below the depth
// cap are not entered.
QList<ThumbnailPanel::BmEntry> ThumbnailPanel::walkOutline(Token token, const ThumbnailPanel* panel,
                                                           int generation)
{
    QList<BmEntry> entries;
    // The PDFium mutex is taken first and the token's mutex second, as in the other pool tasks of
    // this panel. Taking them in the opposite order in one place could deadlock two threads.
    PdfiumLocker lock;
    const QMutexLocker section(&token->inUse);
    // While the token is open the panel is alive (its destructor closes the token under
    // this mutex), so its generation may be read.
    auto current = [&] { return token->open && panel->bookmarkGeneration.load() == generation; };
    if (!current())
        return entries;
    FPDF_DOCUMENT doc = token->handle;
    QSet<FPDF_BOOKMARK> visited;
    std::vector<std::pair<FPDF_BOOKMARK, int>> pending;
    if (FPDF_BOOKMARK first = FPDFBookmark_GetFirstChild(doc, nullptr))
        pending.emplace_back(first, 0);
    while (!pending.empty()) {
        // Checked before each item, so a long outline does not hold the mutex once its result is
        // unwanted. The list is then incomplete, which does no harm after a generation change
        // because fillBookmarkTree discards it.
        if (!current())
            break;
        const auto [item, depth] = pending.back();
        pending.pop_back();
        // The checks made when pushing are not enough: an item can wait on the stack as a sibling
        // and be reached again inside the child's subtree before it is popped.
        if (visited.contains(item))
            continue;
        visited.insert(item);

        BmEntry entry;
        entry.depth = depth;
        entry.title = readBookmarkTitle(item);
        if (entry.title.isEmpty())
            entry.title = QStringLiteral("(untitled)");
        entry.pageIndex = bookmarkPage(doc, item);
        entries.append(entry);

        // The sibling goes below the child on the stack, so the child's subtree comes first.
        FPDF_BOOKMARK next = FPDFBookmark_GetNextSibling(doc, item);
        if (next && !visited.contains(next))
            pending.emplace_back(next, depth);
        FPDF_BOOKMARK child = FPDFBookmark_GetFirstChild(doc, item);
        // Top-level items have depth 0, so the deepest level entered is 63, which makes 64 levels
        // in all.
        if (child && depth + 1 < kMaxOutlineDepth && !visited.contains(child))
            pending.emplace_back(child, depth + 1);
    }
    return entries;
}

// Runs on the panel's thread when the walk finishes. It relies on the pre-order of the entries: a
// row's parent is the latest earlier entry that is one level higher.
void ThumbnailPanel::fillBookmarkTree(QFutureWatcher<QList<BmEntry>>* watcher, int generation)
{
    // Scheduled ahead of the generation check so that the watcher of an outdated walk is freed
    // too. It is deferred because this call comes from the watcher's own finished signal.
    watcher->deleteLater();
    if (bookmarkGeneration.load() != generation)
        return;
    const QList<BmEntry> entries = watcher->result();
    bookmarkTree->clear();
    if (entries.isEmpty()) {
        // The placeholder gets no page under Qt::UserRole, so the page lookups below skip it.
        auto* placeholder = new QTreeWidgetItem(bookmarkTree, {QStringLiteral("(No bookmarks)")});
        placeholder->setFlags(placeholder->flags() & ~Qt::ItemIsEnabled);
        return;
    }
    // No row takes drops onto itself: the view then places every drop between rows, so
    // a top-level bookmark never becomes another's child.
    const Qt::ItemFlags rowFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // The chain of open ancestors: parents[d] is the latest row at depth d, and its size is the
    // depth that a child of the last one would have.
    QList<QTreeWidgetItem*> parents;
    int topLevel = 0;
    for (const BmEntry& entry : entries) {
        QTreeWidgetItem* item = nullptr;
        if (entry.depth == 0 || parents.isEmpty()) {
            item = new QTreeWidgetItem(bookmarkTree, {entry.title});
            // The position in the document's own order. It stays with the row when the row is
            // dragged.
            item->setData(0, Qt::UserRole + 1, topLevel++);
            item->setFlags(rowFlags | Qt::ItemIsDragEnabled);
            parents = {item};
        } else {
            // Cuts the chain back to the entry's ancestors. For depths 0, 1, 2, 1 the chain holds
            // three rows when the last entry arrives; two are removed, and the entry becomes a
            // child of the depth 0 row.
            while (parents.size() > entry.depth)
                parents.removeLast();
            item = new QTreeWidgetItem(parents.last(), {entry.title});
            item->setFlags(rowFlags);
            parents.append(item);
        }
        item->setData(0, Qt::UserRole, entry.pageIndex);
    }
    bookmarkTree->expandAll();
    if (currentPage >= 0)
        syncBookmarkToPage(currentPage);
}

void ThumbnailPanel::syncBookmarkToPage(int pageIndex)
{
    if (pageStack->currentIndex() == BookmarksTab || pageIndex < 0 || bookmarkTree->topLevelItemCount() == 0)
        return;
    QTreeWidgetItem* best = nullptr;
    int bestPage = -1;
    for (QTreeWidgetItemIterator it(bookmarkTree); *it; ++it) {
        const QVariant value = (*it)->data(0, Qt::UserRole);
        const int page = value.isValid() ? value.toInt() : -1;
        // Picks the highest page not beyond pageIndex. The strict comparison keeps the first row
        // in tree order among equals: with targets 0, 4, 4, 9 and page 6, the first of the two
        // rows for page 4 is chosen.
        if (page >= 0 && page <= pageIndex && page > bestPage) {
            best = *it;
            bestPage = page;
        }
    }
    if (!best)
        return;
    // The selection is changed by code, not by the user, so the tree's signals are held back. The
    // earlier blocking state is restored afterwards, in case a caller had already blocked them.
    const bool wasBlocked = bookmarkTree->blockSignals(true);
    bookmarkTree->clearSelection();
    best->setSelected(true);
    bookmarkTree->scrollToItem(best, QAbstractItemView::EnsureVisible);
    bookmarkTree->blockSignals(wasBlocked);
}

void ThumbnailPanel::onBookmarkClicked(QTreeWidgetItem* item, int)
{
    // With several rows selected, a click is part of building that selection and must not move the
    // page view.
    if (!item || bookmarkTree->selectedItems().size() > 1)
        return;
    const QVariant page = item->data(0, Qt::UserRole);
    if (page.isValid() && page.toInt() >= 0)
        emit pageClicked(page.toInt());
}

void ThumbnailPanel::showTreeMenu(const QPoint& pos)
{
    const QList<QTreeWidgetItem*> selected = bookmarkTree->selectedItems();
    const QPoint globalPos = bookmarkTree->viewport()->mapToGlobal(pos);
    // With fewer than two rows selected the menu is for the row under the pointer, which need not
    // be the selected one.
    if (selected.size() < 2) {
        QTreeWidgetItem* item = bookmarkTree->itemAt(pos);
        if (!item)
            return;
        const QVariant page = item->data(0, Qt::UserRole);
        if (page.isValid() && page.toInt() >= 0)
            emit pageContextMenu(page.toInt(), globalPos);
        return;
    }
    // Several bookmarks may point to one page, so duplicates are dropped and the rest sorted:
    // targets 7, 2, 7 give pages 2, 7. Rows without a page are left out.
    QList<int> pages;
    for (const QTreeWidgetItem* item : selected) {
        const QVariant value = item->data(0, Qt::UserRole);
        const int page = value.isValid() ? value.toInt() : -1;
        if (page >= 0 && !pages.contains(page))
            pages.append(page);
    }
    std::sort(pages.begin(), pages.end());
    if (!pages.isEmpty())
        showExtractMenu(pages, globalPos);
}

// Position i of the list holds the original index of the bookmark now at i: dragging the last of
// three to the front gives 2, 0, 1. The stored indexes are not renumbered here, so a further drag
// before the tree is rebuilt is still expressed in the original order.
void ThumbnailPanel::emitBookmarksReordered()
{
    QList<int> order;
    for (int i = 0; i < bookmarkTree->topLevelItemCount(); ++i)
        order.append(bookmarkTree->topLevelItem(i)->data(0, Qt::UserRole + 1).toInt());
    emit bookmarksReordered(order);
}
