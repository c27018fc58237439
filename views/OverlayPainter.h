#pragma once

#include <QColor>
#include <QString>
#include <QPen>
#include <QPointF>
#include <QRect>
#include <QRectF>

#include "AnnotVisual.h"

class QPainter;

// What both page views draw the same way over their page images: the annotation
// visuals, the overlay colours and the welcome text. GUI thread only.
class OverlayPainter
{
public:
    // Overlay colours shared by the single-page and the continuous view.
    static inline const QColor kHitFill{255, 220, 0, 90};
    static inline const QColor kCurrentHitFill{255, 140, 0, 220};
    static inline const QColor kCurrentHitOutline{200, 80, 0, 240};
    static inline const QColor kSelectionFill{0, 120, 255, 50};
    static inline const QColor kSelectionOutline{0, 100, 220, 200};
    static inline const QColor kHighlightMarkupFill{255, 255, 0, 90};
    static inline const QColor kNoteFill{245, 158, 11, 220};
    static inline const QColor kNoteOutline{180, 100, 0, 200};
    static inline const QColor kWelcomeText{200, 200, 200};
    static inline const QColor kShadow{0, 0, 0, 80};

    // Solid, square caps, bevel joins.
    static QPen pen(const QColor& color, double width);
    static QPen dashedPen(const QColor& color, double width);

    // Draws one annotation visual of a page whose top-left corner is at origin (device
    // pixels) at zoom pixels per point. The caller checks the record's overlay flag and
    // its page; the painter's state is restored on return.
    static void drawVisual(QPainter& painter, const AnnotVisual& visual, const QPointF& origin, double zoom);

    // The text shown while a view has no document, centred in area.
    static void drawWelcome(QPainter& painter, const QRect& area);
    // In place of a page that cannot be drawn because the document's file changed on disk
    // under it: says so, and how to see the page, on a dark box centred in area.
    static void drawFileChangedNotice(QPainter& painter, const QRectF& area, int pointSize);
    static const QString kFileChangedNotice;
};
