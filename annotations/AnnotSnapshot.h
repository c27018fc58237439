#pragma once

#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QString>

// The essential data of one annotation, copied so that it can be created again after the
// original was deleted (a move, a restyle, a new text). Positions are PDF user space as
// PDFium reports them. Private to the annotation model and the main window.
struct AnnotSnapshot {
    struct Rgba {
        unsigned red = 0, green = 0, blue = 0, alpha = 0;
        bool operator==(const Rgba&) const = default;
    };
    struct Rect {
        float left = 0, top = 0, right = 0, bottom = 0;   // /Rect as reported, not normalised
        bool operator==(const Rect&) const = default;
    };

    bool valid = false;            // the annotation was found and read
    int subtype = 0;               // PDF subtype number
    Rect rect;
    Rgba color{255, 0, 0, 255};    // stroke colour (C)
    bool hasColor = false;         // write C and VLC when creating
    bool hasFill = false;          // write IC when creating
    Rgba fillColor{255, 255, 255, 0};
    float borderWidth = 2.0f;
    bool signatureDraft = false;   // carries VLSD
    QString defaultAppearance;     // DA
    QString contents;
    QString uid;                   // VLUID
    QString tool;                  // VLTOOL: the kind the user made (an Ink is a line, an arrow, ...)
    QList<QList<QPointF>> inkPaths;
    // Highlight quadrilaterals, four points each in the order x1 y1 .. x4 y4: without
    // them PDFium and other readers draw nothing for a highlight.
    QList<QPolygonF> quads;

    // Moves every position by (dx, dy) in user space.
    void translate(float dx, float dy)
    {
        rect.left += dx;
        rect.right += dx;
        rect.top += dy;
        rect.bottom += dy;
        for (QList<QPointF>& path : inkPaths)
            for (QPointF& p : path)
                p += QPointF(dx, dy);
        for (QPolygonF& quad : quads)
            quad.translate(dx, dy);
    }
};
