#pragma once

#include <QRectF>
#include <QString>

#include <functional>

#include "AnnotVisual.h"
#include "PendingShape.h"

struct DocTab;

// A change of a tab made while pool work (another tab's page operation, an extraction)
// held the PDFium mutex: shown at once and written into the document, after the changes
// queued before it, once the mutex is free. The GUI thread never waits for the mutex
// meanwhile.
struct QueuedEdit {
    int pageIndex = 0;
    // The page's identity when the change was made: a change whose page has gone is not
    // written elsewhere.
    quint64 pageId = 0;
    // What stands in for the change until it is written: a shape the single-page view
    // draws, or an overlay record (notes and text boxes).
    bool hasShape = false;
    PendingShape shape;
    bool hasVisual = false;
    AnnotVisual visual;
    // The unique id of an annotation the change deletes or moves: its overlay record as
    // last read is not drawn meanwhile (a move draws visual in its place).
    QString hiddenUid;
    // For an annotation without one, its rectangle (page points) stands for it.
    QRectF hiddenRect;
    // The change deletes or re-creates the annotation at this index of the page's list as
    // last read (-1: none), moving those after it: an annotation without a unique id there,
    // named by its index, cannot be found again behind it.
    int shiftsFrom = -1;
    // A move in place of an annotation without a unique id: its index, which the move
    // keeps, and its rectangle (page points) once the move is written. A later change of
    // it, queued from the page's list as read before this one, looks for it there.
    int movesIndex = -1;
    QRectF movedRect;
    // Writes the change into the tab's document and shows the page as it now is.
    std::function<void(DocTab*)> write;
};
