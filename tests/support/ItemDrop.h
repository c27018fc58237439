#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

#include <memory>

// Drags the given rows of the view's model onto a point of its viewport, as a drag
// would: enter, move and drop, each with the MIME data the view's model makes for
// those rows. Returns whether the drop was accepted.
inline bool dropRowsOnViewport(QAbstractItemView* view, const QList<int>& rows, QPoint pos)
{
    QModelIndexList indexes;
    for (int row : rows)
        indexes.append(view->model()->index(row, 0));
    std::unique_ptr<QMimeData> mime(view->model()->mimeData(indexes));
    QWidget* target = view->viewport();
    QDragEnterEvent enter(pos, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(pos, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(pos), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}
