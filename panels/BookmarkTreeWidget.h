#pragma once

#include <QTreeWidget>

#include <functional>

// A tree that lets only whole top-level rows be dragged, refuses every drop that would
// make a row the child of another, and calls `reordered` once a drop has finished.
class BookmarkTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    using QTreeWidget::QTreeWidget;

    // Run 0 ms after each accepted drop; may be empty.
    std::function<void()> reordered;

protected:
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    // True when a drop at pos would land on a child row or onto a top-level row.
    bool refusesDropAt(const QPoint& pos) const;
};
