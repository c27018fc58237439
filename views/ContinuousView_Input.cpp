// The continuous view's mouse and wheel input: Ctrl+wheel zoom about the cursor, panning
// by dragging, and the Ctrl+drag selection of a page region.
#include "ContinuousView.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

QPoint rounded(const QPointF& p)
{
    return {int(std::lround(p.x())), int(std::lround(p.y()))};
}

// A selection lower than this many points grows to about this height about its middle,
// so that a click or a flat drag still catches a line of text.
constexpr double kMinSelectionPt = 18;

}  // namespace

void ContinuousView::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    event->accept();
    double z = m_zoom + event->angleDelta().y() / 1200.0;
    if (z > kMaxZoom)
        z = kMaxZoom;
    else if (!(z >= kMinZoom))
        z = kMinZoom;
    if (std::abs(z - m_zoom) < 1e-9)
        return;
    // The content point under the cursor stays under it.
    zoomAbout(z, event->position());
    // Unlike setZoom, neighbour requests in flight stay counted: their images still come.
    applyZoomChange();
    viewport()->update();
    m_requestTimer->start();
    m_sharpTimer->start();
}

void ContinuousView::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = rounded(event->position());
    if ((event->modifiers() & Qt::ControlModifier) && event->button() == Qt::LeftButton) {
        m_selecting = true;
        m_selStart = m_selEnd = pos;
        viewport()->setCursor(Qt::IBeamCursor);
        viewport()->update();
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton) {
        m_panning = true;
        m_lastPanPos = pos;
        viewport()->setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void ContinuousView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = rounded(event->position());
    if (m_selecting) {
        m_selEnd = pos;
        viewport()->update();
        event->accept();
        return;
    }
    if (m_panning) {
        // The content follows the pointer.
        verticalScrollBar()->setValue(verticalScrollBar()->value() + m_lastPanPos.y() - pos.y());
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + m_lastPanPos.x() - pos.x());
        m_lastPanPos = pos;
        event->accept();
        return;
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void ContinuousView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_selecting && event->button() == Qt::LeftButton) {
        m_selecting = false;
        viewport()->setCursor(Qt::ArrowCursor);
        reportTextRegion(rounded(event->globalPosition()));
        viewport()->update();
        event->accept();
        return;
    }
    if (m_panning && (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton)) {
        m_panning = false;
        viewport()->setCursor(Qt::ArrowCursor);
        event->accept();
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void ContinuousView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void ContinuousView::reportTextRegion(const QPoint& globalPos)
{
    const int hv = horizontalScrollBar()->value();
    const int vv = verticalScrollBar()->value();
    const int left = hv + std::min(m_selStart.x(), m_selEnd.x());
    const int right = hv + std::max(m_selStart.x(), m_selEnd.x());
    int top = vv + std::min(m_selStart.y(), m_selEnd.y());
    int bottom = vv + std::max(m_selStart.y(), m_selEnd.y());

    const int m = int(kMinSelectionPt * m_zoom);
    if (bottom - top < m) {
        const int c = (top + bottom) / 2;
        top = c - m / 2;
        bottom = c + m / 2;
    }

    int page = -1;
    for (int i = 0; i < m_pageCount; ++i) {
        if (pageTop(i) <= top && top < pageTop(i) + pageHeightPx(i)) {
            page = i;
            break;
        }
    }
    if (page < 0 || !(m_zoom > 0))
        return;   // the selection starts in a gap or outside the strip

    const double x0 = (left - pageLeft(page)) / m_zoom;
    const double x1 = (right - pageLeft(page)) / m_zoom;
    const double y0 = (top - pageTop(page)) / m_zoom;
    const double y1 = (bottom - pageTop(page)) / m_zoom;
    const double heightPt = m_pageSizes.value(page).height();
    // PDF orientation: y is the lower edge's height above the page's bottom edge.
    emit textRegionSelected(page, QRectF(x0, heightPt - y1, x1 - x0, y1 - y0), globalPos);
}
