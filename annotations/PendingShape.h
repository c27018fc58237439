#pragma once

#include <QColor>
#include <QList>
#include <QPointF>

// A markup just committed on a page whose annotations the overlay cannot draw. The
// single-page view keeps drawing it while the page re-renders with the annotation in
// the bitmap, until the shown page changes. Positions are page points (top-down).
struct PendingShape
{
    // An AnnotTool value.
    int tool = 0;
    QColor color;
    // Stroke width in points.
    float width = 2.0f;
    // No fill when its alpha is 0.
    QColor fillColor;
    // Drag start and end.
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
    // Freehand stroke.
    QList<QPointF> points;

    friend bool operator==(const PendingShape& a, const PendingShape& b)
    {
        return a.tool == b.tool && a.color == b.color && a.width == b.width && a.fillColor == b.fillColor &&
               a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.points == b.points;
    }
};
