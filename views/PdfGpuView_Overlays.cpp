// The overlays the single-page view paints over the page texture: search hits, the
// selected annotation, pending shapes, annotation visuals and the gesture rubber bands.
#include "PdfGpuView.h"
#include "OverlayPainter.h"

#include <QDebug>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <utility>

namespace {

QPen overlayPen(const QColor& color, double width) { return OverlayPainter::pen(color, width); }
QPen dashedPen(const QColor& color, double width) { return OverlayPainter::dashedPen(color, width); }

// A cloud border: scallops along the rectangle's edges, bulging outwards, going round
// bottom (left to right), right (upwards), top (right to left), left (downwards).
QPainterPath cloudPath(const QRectF& r)
{
    // The direction of travel matters: the outward side below is derived from it, so going round
    // the other way would turn the scallops inwards.
    const std::pair<QPointF, QPointF> edges[] = {
        {r.bottomLeft(), r.bottomRight()},
        {r.bottomRight(), r.topRight()},
        {r.topRight(), r.topLeft()},
        {r.topLeft(), r.bottomLeft()},
    };
    QPainterPath path;
    bool first = true;
    for (const auto& [a, b] : edges) {
        const QPointF chord = b - a;
        const double length = std::hypot(chord.x(), chord.y());
        // An edge shorter than a pixel is skipped, which also keeps the division below away from a
        // zero length.
        if (length < 1)
            continue;
        const QPointF dir = chord / length;
        // Going round this way on screen (y down), the outside is the direction of travel
        // turned a quarter clockwise.
        const QPointF outward(-dir.y(), dir.x());
        // A whole number of scallops is stretched to fill the edge: 100 pixels take 6 of about
        // 16.7 each, and 10 pixels take one.
        const int n = std::max(1, int(length / 16));
        const double scallop = length / n;
        for (int i = 0; i < n; ++i) {
            const QPointF start = a + dir * (scallop * i);
            for (int j = 0; j <= 6; ++j) {
                const double t = j / 6.0;
                // Half a sine wave, 8 pixels high at its middle (j = 3). It is zero at both ends,
                // so neighbouring scallops meet on the edge.
                const QPointF p = start + dir * (scallop * t) + outward * (8 * std::sin(M_PI * t));
                // Only the very first point starts the path; every later one is joined to it,
                // across corners too, so the border is a single outline that can be closed.
                if (first) {
                    path.moveTo(p);
                    first = false;
                } else {
                    path.lineTo(p);
                }
            }
        }
    }
    path.closeSubpath();
    return path;
}

// The last (shown page, list length) pair the skipped-overlay log line was written for,
// for the whole process, so that it is logged once per change and not at every paint.
std::pair<int, qsizetype> g_lastSkipLogged{-1, -1};

}  // namespace

void PdfGpuView::setSelectedAnnotRect(const QRectF& pageRect)
{
    m_selectedAnnotRect = pageRect;
    m_hasSelectedAnnot = true;
    update();
}

void PdfGpuView::clearSelectedAnnot()
{
    m_hasSelectedAnnot = false;
    update();
}

void PdfGpuView::setSearchHighlights(const QList<QRectF>& rects)
{
    setSearchHighlights(rects, -1);
}

// List and index are replaced together, as the index counts positions in this list. An index that
// matches no position, such as -1, leaves every hit in the plain colour.
void PdfGpuView::setSearchHighlights(const QList<QRectF>& rects, int currentIndex)
{
    m_searchRects = rects;
    m_currentHit = currentIndex;
    update();
}

void PdfGpuView::clearSearchHighlights()
{
    m_searchRects.clear();
    m_currentHit = -1;
    update();
}

// The list may hold visuals of other pages; drawAnnotVisuals picks out those of the shown page at
// each paint.
void PdfGpuView::setOverlayVisuals(const QList<AnnotVisual>& visuals)
{
    m_overlayVisuals = visuals;
    update();
}

void PdfGpuView::clearOverlayVisuals()
{
    m_overlayVisuals.clear();
    update();
}

void PdfGpuView::addPendingShape(const PendingShape& shape)
{
    m_pendingShapes.append(shape);
    update();
}

// Takes out the first equal shape only, so of two equal ones the other stays. Nothing is repainted
// when none is found.
void PdfGpuView::removePendingShape(const PendingShape& shape)
{
    if (m_pendingShapes.removeOne(shape))
        update();
}

void PdfGpuView::drawSearchHighlights(QPainter& painter) const
{
    if (m_searchRects.isEmpty())
        return;
    painter.save();
    const QPointF o = pageOrigin();
    for (qsizetype i = 0; i < m_searchRects.size(); ++i) {
        const QRectF r = m_searchRects[i].normalized();
        // The test is in page points, so the same slivers are left out at every zoom. They still
        // count in i, which keeps m_currentHit on the right rectangle.
        if (r.width() < 0.5 || r.height() < 0.5)
            continue;
        // Zoom first, then the page's origin: x 100 at zoom 1.5 with the origin at 20 lands at
        // 170.
        const QRectF w(m_zoom * r.x() + o.x(), m_zoom * r.y() + o.y(), m_zoom * r.width(),
                       m_zoom * r.height());
        if (i == m_currentHit) {
            painter.setBrush(OverlayPainter::kCurrentHitFill);
            painter.setPen(overlayPen(OverlayPainter::kCurrentHitOutline, 2));
        } else {
            painter.setBrush(OverlayPainter::kHitFill);
            painter.setPen(overlayPen(QColor(255, 150, 0, 160), 1));
        }
        painter.drawRect(w);
    }
    painter.restore();
}

void PdfGpuView::drawSelectedAnnot(QPainter& painter) const
{
    if (!m_hasSelectedAnnot)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(dashedPen(QColor(0, 120, 215), 1.5));
    painter.drawRect(selectedAnnotWidgetBox());
    painter.restore();
}

// Shapes are stored in page points and mapped at each paint, so they follow zoom and pan. They are
// painted in the order they were added, later ones on top.
void PdfGpuView::drawPendingShapes(QPainter& painter) const
{
    if (m_pendingShapes.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const PendingShape& shape : m_pendingShapes) {
        const QPointF p1 = pageToWidget(QPointF(shape.x1, shape.y1));
        const QPointF p2 = pageToWidget(QPointF(shape.x2, shape.y2));
        // The line grows with the zoom but stays at least a pixel wide: 0.5 at zoom 1.5 would be
        // 0.75 and is drawn as 1.
        painter.setPen(overlayPen(shape.color, std::max(shape.width * m_zoom, 1.0)));
        painter.setBrush(shape.fillColor.alpha() >= 1 ? QBrush(shape.fillColor) : QBrush(Qt::NoBrush));
        // Box shapes use the normalized rectangle, whichever corner the drag began at; line and
        // arrow use p1 and p2, which keep the direction.
        const QRectF r = QRectF(p1, p2).normalized();
        switch (AnnotTool(shape.tool)) {
        case AnnotTool::Highlight:
            // A highlight has a fixed translucent yellow; the shape's own colours and pen play no
            // part.
            painter.fillRect(r, QColor(255, 255, 0, 110));
            break;
        case AnnotTool::Arrow: {
            // The head is two strokes of 14 widget pixels going back from the tip, 0.45 radians to
            // either side of the shaft. For an arrow pointing right they end about 12.6 to the
            // left and 6.1 above and below. Their length does not change with the zoom.
            const double a = std::atan2(p2.y() - p1.y(), p2.x() - p1.x());
            painter.drawLine(p1, p2);
            painter.drawLine(p2, p2 - 14 * QPointF(std::cos(a - 0.45), std::sin(a - 0.45)));
            painter.drawLine(p2, p2 - 14 * QPointF(std::cos(a + 0.45), std::sin(a + 0.45)));
            break;
        }
        case AnnotTool::Rectangle:
            painter.drawRect(r);
            break;
        case AnnotTool::Ellipse:
            painter.drawEllipse(r);
            break;
        case AnnotTool::Line:
            painter.drawLine(p1, p2);
            break;
        case AnnotTool::Freehand:
            if (shape.points.size() >= 2) {
                QPolygonF line;
                for (const QPointF& p : shape.points)
                    line << pageToWidget(p);
                painter.setBrush(Qt::NoBrush);
                painter.drawPolyline(line);
            }
            break;
        case AnnotTool::Cloud:
            // The brush is cleared because drawPath would also fill the closed outline. The path
            // is built in widget pixels, so the scallops keep their size at any zoom.
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(cloudPath(r));
            break;
        default:
            break;
        }
    }
    painter.restore();
}

void PdfGpuView::drawAnnotVisuals(QPainter& painter) const
{
    if (m_overlayVisuals.isEmpty())
        return;
    const bool anyForPage = std::any_of(m_overlayVisuals.cbegin(), m_overlayVisuals.cend(),
                                        [this](const AnnotVisual& v) { return v.pageIndex == m_pageIndex; });
    // This branch only logs; the loop below then finds nothing to draw. first() relies on the
    // empty check at the top.
    if (!anyForPage) {
        const std::pair<int, qsizetype> key{m_pageIndex, m_overlayVisuals.size()};
        if (key != g_lastSkipLogged) {
            g_lastSkipLogged = key;
            qDebug().noquote() << "[annot] overlay skipped — visualsPage=" << m_overlayVisuals.first().pageIndex
                               << "viewPage=" << m_pageIndex << "n=" << m_overlayVisuals.size();
        }
    }

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPointF o = pageOrigin();
    for (const AnnotVisual& v : m_overlayVisuals) {
        // A visual without drawnByView is passed over even on its own page.
        if (v.pageIndex == m_pageIndex && v.drawnByView)
            OverlayPainter::drawVisual(painter, v, o, m_zoom);
    }
    painter.restore();
}

// The drag positions are widget pixels and are drawn as they are; the freehand points are page
// points and must be mapped first.
void PdfGpuView::drawGestureOverlays(QPainter& painter) const
{
    if (m_textSelecting) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setBrush(OverlayPainter::kSelectionFill);
        painter.setPen(overlayPen(OverlayPainter::kSelectionOutline, 1));
        painter.drawRect(QRectF(m_selStart, m_selEnd).normalized());
        painter.restore();
    }
    if (m_shapeDrag) {
        painter.save();
        painter.setPen(dashedPen(Qt::blue, 2));
        painter.setBrush(Qt::NoBrush);
        const QRectF r = QRectF(m_dragStart, m_dragEnd).normalized();
        // These are the tool ids annotToolFor takes: 3 is the arrow, 5 the ellipse. The preview is
        // simpler than the result: an arrow shows no head, and a cloud (6) shows as a plain
        // rectangle.
        switch (m_tool) {
        case 2:
        case 3:
            painter.drawLine(m_dragStart, m_dragEnd);
            break;
        case 4:
        case 6:
        case 7:
        case 9:
            painter.drawRect(r);
            break;
        case 5:
            painter.drawEllipse(r);
            break;
        default:
            break;
        }
        painter.restore();
    }
    if (m_freehand && m_freehandPoints.size() >= 2) {
        painter.save();
        painter.setPen(dashedPen(Qt::blue, 2));
        for (qsizetype i = 1; i < m_freehandPoints.size(); ++i)
            painter.drawLine(pageToWidget(m_freehandPoints[i - 1]), pageToWidget(m_freehandPoints[i]));
        painter.restore();
    }
    if (m_signaturePick && m_signatureDrag) {
        painter.setPen(dashedPen(QColor(0, 90, 200), 1));
        painter.setBrush(QColor(0, 90, 200, 40));
        // Dragging up or to the left gives a negative width or height; the rectangle still spans
        // the same two corners.
        painter.drawRect(QRectF(m_sigStart, QSizeF(m_sigEnd.x() - m_sigStart.x(), m_sigEnd.y() - m_sigStart.y())));
        painter.setBrush(Qt::NoBrush);
    }
}
