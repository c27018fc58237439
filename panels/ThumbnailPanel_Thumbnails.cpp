#include "ThumbnailPanel.h"

#include <QAbstractItemModel>
#include <QDataStream>
#include <QDebug>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QIcon>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <utility>

#include "BookmarkTreeWidget.h"
#include "PdfDocument.h"
#include "ThumbnailRenderPool.h"

namespace {
constexpr int kFirstPagesAtOnce = 4;     // asked for at the highest priority
constexpr int kPrefetchBatch = 20;       // pages per prefetch batch
constexpr int kBatchSpacingMs = 100;
constexpr int kOpenRetryMs = 200;
}  // namespace

void ThumbnailPanel::fillThumbnailList()
{
    const int n = document->pageCount();
    for (int i = 0; i < n; ++i) {
        auto* item = new QListWidgetItem(QString::number(i + 1));
        // The icon view refuses a drag of its own rows over a row that takes no drops:
        // the rows are where the pages go.
        item->setFlags(item->flags() | Qt::ItemIsDropEnabled);
        item->setSizeHint(QSize(125, 170));
        item->setData(Qt::UserRole, i);
        thumbnailList->addItem(item);
    }
    flushPendingThumbnails();
    startPrefetch(n);
}

void ThumbnailPanel::requestFromPool(int pageIndex, int priority)
{
    if (thumbnailPool)
        thumbnailPool->requestThumbnail(pageIndex, priority);
}

void ThumbnailPanel::prefetchFromPool(int first, int last)
{
    if (thumbnailPool)
        thumbnailPool->prefetch(first, last);
}

void ThumbnailPanel::startPrefetch(int pageCount)
{
    if (!thumbnailPool) {
        qDebug() << "[perf] thumb pool not available — thumbnails will be empty";
        return;
    }
    if (thumbnailPool->isOpen()) {
        runInitialRequests(pageCount, false);
        return;
    }
    qDebug() << "[perf] thumb pool not yet open, will retry in 200ms";
    QTimer::singleShot(kOpenRetryMs, this, [this, pageCount] { retryPrefetch(pageCount); });
}

void ThumbnailPanel::runInitialRequests(int n, bool delayed)
{
    if (delayed)
        qDebug() << "[perf] thumb prefetch (delayed) n=" << n << "poolOpen=1";
    else
        qDebug() << "[perf] thumb prefetch called n=" << n << "poolOpen=1";
    for (int i = 0; i < std::min(n, kFirstPagesAtOnce); ++i)
        requestFromPool(i, 0);
    const int first = std::min(n, kPrefetchBatch);
    prefetchFromPool(0, first - 1);
    qDebug() << "[perf] thumb prefetch batch 0-" << first - 1 << "(deferred rest=" << n - first << ")";
    // All batches are scheduled now, 100 ms apart; each asks the pool bound when it fires.
    for (int b = kPrefetchBatch; b < n; b += kPrefetchBatch) {
        const int end = std::min(n, b + kPrefetchBatch);
        QTimer::singleShot((b / kPrefetchBatch) * kBatchSpacingMs, this,
                           [this, b, end] { runPrefetchBatch(b, end); });
    }
}

void ThumbnailPanel::retryPrefetch(int pageCount)
{
    if (!thumbnailPool || !document)
        return;
    if (thumbnailPool->isOpen())
        runInitialRequests(pageCount, true);
    else
        qDebug() << "[perf] thumb pool FAILED to open after retry — thumbnails will be empty";
}

void ThumbnailPanel::runPrefetchBatch(int first, int end)
{
    if (!thumbnailPool || !thumbnailPool->isOpen())
        return;
    prefetchFromPool(first, end - 1);
    qDebug() << "[perf] thumb prefetch batch" << first << "-" << end - 1;
}

int ThumbnailPanel::firstVisibleRow() const
{
    // Rows are laid out left to right, top to bottom, so their bottoms never decrease:
    // the first row in view is the first whose bottom reaches the viewport.
    int lo = 0;
    int hi = thumbnailList->count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (thumbnailList->visualItemRect(thumbnailList->item(mid)).bottom() < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < thumbnailList->count() ? lo : 0;
}

bool ThumbnailPanel::rowHasThumbnail(int row) const
{
    const QListWidgetItem* item = thumbnailList->item(row);
    return item && !item->data(Qt::DecorationRole).value<QIcon>().isNull();
}

void ThumbnailPanel::requestVisibleThumbnails()
{
    const int count = thumbnailList->count();
    if (count == 0)
        return;
    const int first = firstVisibleRow();
    const QSize icon = thumbnailList->iconSize();
    const int s = thumbnailList->spacing();
    const QSize viewport = thumbnailList->viewport()->size();
    const int cols = std::max(1, viewport.width() / std::max(1, icon.width() + 2 * s + 4));
    const int rows = std::max(1, viewport.height() / std::max(1, icon.height() + 2 * s + 22));
    const int visible = rows * cols;
    const int end = std::min(count, first + (rows + 2) * cols);
    const bool open = thumbnailPool && thumbnailPool->isOpen();
    if (thumbnailPool && !open)
        qDebug() << "[perf] thumb requestVisibleThumbnails but pool is NOT open";
    if (!open)
        return;
    for (int r = first; r < end; ++r) {
        if (!rowHasThumbnail(r))
            requestFromPool(r, r < first + visible ? 0 : 1);
    }
}

void ThumbnailPanel::onPageReady(int pageIndex, const QImage& image)
{
    const QObject* from = sender();
    receiveThumbnail(pageIndex, image, from ? from->metaObject()->className() : "null");
}

void ThumbnailPanel::receiveThumbnail(int pageIndex, const QImage& image, const char* senderName)
{
    const int count = thumbnailList->count();
    qDebug() << "[perf] thumb recv page=" << pageIndex << "imgW=" << image.width() << "listCount=" << count
             << "hasDoc=" << (document ? "true" : "false") << "sender=" << senderName
             << "panel=" << static_cast<const void*>(this);
    if (document && pageIndex >= 0 && pageIndex < count) {
        const double pageWidth = document->pageSize(pageIndex).width();
        // A picture wider than half the page in points is a page render that went to
        // the wrong receiver, not a thumbnail.
        if (pageWidth > 0 && image.width() > pageWidth * 0.5) {
            qDebug() << "[perf] thumb REJECTED page=" << pageIndex << "imgW=" << image.width()
                     << "pageW=" << pageWidth;
            return;
        }
        setRowThumbnail(pageIndex, image);
        return;
    }
    qDebug() << "[perf] thumb DROPPED-EARLY page=" << pageIndex << "reason=listNotReady listCount=" << count
             << "hasDoc=" << (document ? "true" : "false");
    if (pageIndex >= 0)
        pendingThumbnails.insert(pageIndex, {thumbnailBinding, image});
}

void ThumbnailPanel::dropStalePendingThumbnails()
{
    for (auto it = pendingThumbnails.begin(); it != pendingThumbnails.end();)
        it = it.value().binding == thumbnailBinding ? std::next(it) : pendingThumbnails.erase(it);
}

void ThumbnailPanel::setRowThumbnail(int row, const QImage& image)
{
    thumbnailList->item(row)->setData(Qt::DecorationRole, QIcon(QPixmap::fromImage(image)));
}

void ThumbnailPanel::flushPendingThumbnails()
{
    if (pendingThumbnails.isEmpty())
        return;
    const int count = thumbnailList->count();
    dropStalePendingThumbnails();
    for (auto it = pendingThumbnails.begin(); it != pendingThumbnails.end();) {
        if (it.key() >= 0 && it.key() < count) {
            setRowThumbnail(it.key(), it.value().image);
            it = pendingThumbnails.erase(it);
        } else {
            ++it;
        }
    }
    if (!pendingThumbnails.isEmpty())
        qDebug() << "[perf] thumb" << pendingThumbnails.size() << "pending thumb(s) still waiting for list to grow";
}

QImage ThumbnailPanel::thumbnailImage(int pageIndex) const
{
    if (pageIndex < 0 || pageIndex >= thumbnailList->count())
        return {};
    const QIcon icon = thumbnailList->item(pageIndex)->data(Qt::DecorationRole).value<QIcon>();
    if (icon.isNull())
        return {};
    const QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
    if (sizes.isEmpty())
        return {};
    const QPixmap pixmap = icon.pixmap(sizes.first());
    return pixmap.isNull() ? QImage() : pixmap.toImage();
}

void ThumbnailPanel::onThumbnailClicked(QListWidgetItem* item)
{
    // The page the row shows: while a dropped reorder runs, the document still has its
    // old order, and the row's place is not yet the page's.
    bool known = false;
    const int page = item->data(Qt::UserRole).toInt(&known);
    emit pageClicked(known ? page : thumbnailList->row(item));
}

void ThumbnailPanel::emitPagesReordered()
{
    reorderPending = false;
    QList<int> order;
    order.reserve(thumbnailList->count());
    for (int row = 0; row < thumbnailList->count(); ++row) {
        QListWidgetItem* item = thumbnailList->item(row);
        order.append(item->data(Qt::UserRole).toInt());
        // Captioned by the place it has now, while the reorder runs and after.
        item->setText(QString::number(row + 1));
    }
    emit pagesReordered(order);
}

void ThumbnailPanel::restorePageOrder()
{
    // Each row knows its page in the document; a row in place is never taken out.
    for (int page = 0; page < thumbnailList->count(); ++page) {
        for (int row = page; row < thumbnailList->count(); ++row) {
            if (thumbnailList->item(row)->data(Qt::UserRole).toInt() != page)
                continue;
            if (row != page)
                thumbnailList->insertItem(page, thumbnailList->takeItem(row));
            break;
        }
        thumbnailList->item(page)->setText(QString::number(page + 1));
    }
    QList<QTreeWidgetItem*> rows;
    while (contentTree->topLevelItemCount() > 0)
        rows.append(contentTree->takeTopLevelItem(0));
    std::stable_sort(rows.begin(), rows.end(), [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        return a->data(0, Qt::UserRole).toInt() < b->data(0, Qt::UserRole).toInt();
    });
    contentTree->addTopLevelItems(rows);
}

void ThumbnailPanel::showThumbnailMenu(const QPoint& pos)
{
    const QList<QListWidgetItem*> selected = thumbnailList->selectedItems();
    if (selected.size() < 2) {
        if (QListWidgetItem* item = thumbnailList->itemAt(pos))
            emit pageContextMenu(thumbnailList->row(item), thumbnailList->mapToGlobal(pos));
        return;
    }
    QList<int> rows;
    rows.reserve(selected.size());
    for (QListWidgetItem* item : selected)
        rows.append(thumbnailList->row(item));
    std::sort(rows.begin(), rows.end());
    showExtractMenu(rows, thumbnailList->mapToGlobal(pos));
}

void ThumbnailPanel::showExtractMenu(const QList<int>& pages, const QPoint& globalPos)
{
    QMenu menu;
    QAction* extract = menu.addAction(QStringLiteral("Extract %1 Pages to New File…").arg(pages.size()));
    extract->setShortcut(QKeySequence());
    // Queued: the receiver asks for a file name, which it should do after the menu is gone.
    connect(extract, &QAction::triggered, this, [this, pages] {
        QMetaObject::invokeMethod(this, [this, pages] { emit extractPagesRequested(pages); },
                                  Qt::QueuedConnection);
    });
    menu.exec(globalPos);
}

bool ThumbnailPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == thumbnailList->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            // A drop on empty space would move the dragged pages to the end of the document.
            const int target = dropTargetRow(drag->position().toPoint());
            if (target < 0) {
                hideDropMarker();
                drag->ignore();
                return true;
            }
            // The list takes a drag of its rows only from itself; these rows are taken
            // whichever view started the drag (the list leaves the answer alone when it is
            // not the source). The list goes on with its own handling (scrolling near its
            // edges), which takes a drag of its rows over any row.
            if (!droppedOwnRows(drag).isEmpty()) {
                drag->acceptProposedAction();
                showDropMarker(target);
            } else {
                hideDropMarker();
            }
            break;
        }
        case QEvent::DragLeave:
            hideDropMarker();
            break;
        case QEvent::Drop: {
            hideDropMarker();
            auto* drop = static_cast<QDropEvent*>(event);
            if (dropTargetRow(drop->position().toPoint()) < 0) {
                drop->ignore();
                return true;
            }
            return moveDroppedRows(drop);
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QList<int> ThumbnailPanel::droppedOwnRows(const QDropEvent* drop) const
{
    if (drop->source() && drop->source() != thumbnailList)
        return {};
    const QStringList formats = thumbnailList->model()->mimeTypes();
    const QMimeData* mime = drop->mimeData();
    if (!mime || formats.isEmpty() || !mime->hasFormat(formats.first()))
        return {};
    QByteArray encoded = mime->data(formats.first());
    QDataStream stream(&encoded, QIODevice::ReadOnly);
    QList<int> rows;
    while (!stream.atEnd()) {
        int row = -1;
        int column = -1;
        QMap<int, QVariant> values;
        stream >> row >> column >> values;
        if (stream.status() != QDataStream::Ok || row < 0 || row >= thumbnailList->count())
            return {};
        // Rows of another list (the bookmarks, another window) carry other texts or pages.
        const QListWidgetItem* item = thumbnailList->item(row);
        if (values.value(Qt::UserRole) != item->data(Qt::UserRole)
            || values.value(Qt::DisplayRole) != item->data(Qt::DisplayRole))
            return {};
        if (!rows.contains(row))
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool ThumbnailPanel::thumbnailsInOneColumn() const
{
    return thumbnailList->count() < 2
           || thumbnailList->visualItemRect(thumbnailList->item(1)).left()
                  <= thumbnailList->visualItemRect(thumbnailList->item(0)).left();
}

int ThumbnailPanel::dropTargetRow(QPoint pos) const
{
    const QModelIndex onto = thumbnailList->indexAt(pos);
    if (!onto.isValid())
        return -1;
    // Pictures in a line: the left half of one drops before it; one picture a line (a
    // narrow panel): its upper half.
    const QRect rect = thumbnailList->visualRect(onto);
    const bool before = thumbnailsInOneColumn() ? pos.y() < rect.center().y() : pos.x() < rect.center().x();
    return before ? onto.row() : onto.row() + 1;
}

// The icon view's own internal move places the rows freely in the view and leaves the
// model's order alone, so a drop never changed the page order; the dropped rows are
// moved here, as the list view would.
bool ThumbnailPanel::moveDroppedRows(QDropEvent* drop)
{
    const QList<int> rows = droppedOwnRows(drop);
    if (rows.isEmpty())
        return false;
    int target = dropTargetRow(drop->position().toPoint());

    QList<QPersistentModelIndex> moving;
    for (int row : rows)
        moving.append(QPersistentModelIndex(thumbnailList->model()->index(row, 0)));
    for (const QPersistentModelIndex& index : std::as_const(moving)) {
        if (target != index.row() && target != index.row() + 1)
            thumbnailList->model()->moveRow(QModelIndex(), index.row(), QModelIndex(), target);
        target = index.row() + 1;
    }
    // Not a move for the drag's source: it would then remove the dragged rows itself.
    drop->setDropAction(Qt::IgnoreAction);
    drop->accept();
    return true;
}

void ThumbnailPanel::showDropMarker(int targetRow)
{
    const int count = thumbnailList->count();
    if (count == 0)
        return;
    if (!dropMarker) {
        auto* marker = new QFrame(thumbnailList->viewport());
        marker->setObjectName(QStringLiteral("thumbnailDropMarker"));
        marker->setAttribute(Qt::WA_TransparentForMouseEvents);
        marker->setStyleSheet(QStringLiteral("QFrame#thumbnailDropMarker { background:#2563EB; border:none; }"));
        dropMarker = marker;
    }
    // In the gap before the picture the pages go in front of, or after the last one.
    const bool after = targetRow >= count;
    const QRect rect = thumbnailList->visualItemRect(thumbnailList->item(after ? count - 1 : targetRow));
    const int gap = thumbnailList->spacing();
    constexpr int kThickness = 3;
    if (thumbnailsInOneColumn()) {
        const int y = after ? rect.bottom() + gap : rect.top() - gap;
        dropMarker->setGeometry(rect.left(), y - kThickness / 2, rect.width(), kThickness);
    } else {
        const int x = after ? rect.right() + gap : rect.left() - gap;
        dropMarker->setGeometry(x - kThickness / 2, rect.top(), kThickness, rect.height());
    }
    dropMarker->show();
    dropMarker->raise();
}

void ThumbnailPanel::hideDropMarker()
{
    if (dropMarker)
        dropMarker->hide();
}
