#include "BookmarkTreeWidget.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QTimer>

void BookmarkTreeWidget::startDrag(Qt::DropActions supportedActions)
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    for (const QTreeWidgetItem* item : selected) {
        if (item->parent())
            return;
    }
    QTreeWidget::startDrag(supportedActions);
}

bool BookmarkTreeWidget::refusesDropAt(const QPoint& pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return false;
    if (index.parent().isValid())
        return true;
    // Only the edges of a top-level row place the drop between rows; its middle half
    // would make the dragged row a child.
    const QRect rect = visualRect(index);
    const int h = rect.height();
    const int y = pos.y() - rect.top();
    return h / 4 < y && y < 3 * h / 4;
}

void BookmarkTreeWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (refusesDropAt(event->position().toPoint())) {
        event->ignore();
        return;
    }
    QTreeWidget::dragMoveEvent(event);
}

void BookmarkTreeWidget::dropEvent(QDropEvent* event)
{
    // Refused here too, not only in dragMoveEvent: the view decides on-item drops from
    // its own margin, which differs from the middle half, so a row could still land
    // inside another and drop out of the top-level order.
    if (refusesDropAt(event->position().toPoint())) {
        event->ignore();
        return;
    }
    QTreeWidget::dropEvent(event);
    if (reordered)
        QTimer::singleShot(0, Qt::PreciseTimer, this, [this] {
            if (reordered)
                reordered();
        });
}
