#pragma once

#include <QList>
#include <QString>

// One outline (bookmark) item as the page editor carries it from file to file. A
// default node (null title, no page, no children) also stands for an item the reader
// did not read: one beyond the depth limit or one met a second time.
struct OutlineNode
{
    QString title;                  // null when the item has none
    int pageIndex = -1;             // 0-based, in the numbering of the file being built
    QList<OutlineNode> children;    // sub-items in document order
};
