#pragma once

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QPointF>
#include <QRectF>
#include <QString>

// One annotation as a page view draws it on top of a page image rendered without
// annotations. Produced by the annotation model, passed by value in lists.
// Positions are page points: origin at the top-left corner of the page as displayed,
// y downwards.
struct AnnotVisual
{
    // The views draw a record only on the page it names.
    int pageIndex = 0;
    // The annotation's unique id (the "VLUID" key), empty when it has none.
    QString uid;
    // PDF annotation subtype number: 1 Text, 3 FreeText, 4 Line, 5 Square, 6 Circle,
    // 7 Polygon, 9 Highlight and 15 Ink are drawn; other values are not.
    int subtype = 0;
    // The normalised annotation rectangle; for a Line (4) the start point as top-left
    // and end minus start as size, not normalised.
    QRectF rect;
    QColor color = Qt::red;
    QColor fillColor = Qt::transparent;
    // Border width in points.
    float width = 2.0f;
    // Ink (15): every stroke; Polygon (7): its vertices in the first entry.
    QList<QList<QPointF>> inkPaths;
    // Highlight (9): one rectangle per highlighted stretch.
    QList<QRectF> quads;
    // Text (1) and FreeText (3): the annotation's Contents.
    QString contents;
    // FreeText: font size in points.
    float fontSize = 11.0f;
    // The views draw exactly the records that have this set.
    bool drawnByView = true;
};
Q_DECLARE_METATYPE(AnnotVisual)
