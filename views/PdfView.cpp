/*
 * Paints a grey page with a centred invitation and turns mouse input into a pan offset and a zoom
 * factor. Dragging and the plain wheel add to the same pan. Ctrl with the wheel changes the zoom,
 * which zoom() returns at once, while zoomChanged follows through a timer.
 */
#include "PdfView.h"
#include "ZoomLimits.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

PdfView::PdfView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_MouseTracking);
    // Qt does not clear the background with this set, so paintEvent has to fill the whole rect
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_zoomTimer = new QTimer(this);
    m_zoomTimer->setSingleShot(true);
    m_zoomTimer->setInterval(150);
    connect(m_zoomTimer, &QTimer::timeout, this, &PdfView::onZoomSettled);
}

PdfView::~PdfView() = default;

void PdfView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The window's theme does not reach the welcome page: it stays grey in both themes.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), QColor(80, 80, 80));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (m_page.isNull() && !m_loading) {
        QFont font = painter.font();
        font.setPointSize(13);
        painter.setFont(font);
        painter.setPen(QColor(200, 200, 200));
        painter.drawText(rect(), Qt::AlignCenter,
                         QStringLiteral("Velmora PDF\n\nOpen a PDF to get started\nFile → Open   or   drag & drop"));
    }
}

void PdfView::resizeEvent(QResizeEvent*)
{
    update();
}

void PdfView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton) {
        m_panning = true;
        m_lastPanPos = event->position();
        setCursor(Qt::ClosedHandCursor);
    }
}

void PdfView::mouseMoveEvent(QMouseEvent* event)
{
    // Mouse tracking delivers moves with no button held; only a drag begun by a press may pan.
    if (!m_panning)
        return;
    m_pan += event->position() - m_lastPanPos;
    m_lastPanPos = event->position();
}

void PdfView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_panning && (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton)) {
        m_panning = false;
        setCursor(Qt::ArrowCursor);
    }
}

void PdfView::wheelEvent(QWheelEvent* event)
{
    const int d = event->angleDelta().y();
    if (event->modifiers() & Qt::ControlModifier) {
        // Steps add rather than multiply: a delta of 120 takes 1.0 to 1.1, and the clamp stops at
        // the range's ends.
        m_zoom = std::clamp(m_zoom + d / 1200.0, zoomlimits::kMin, zoomlimits::kMax);
        // Starting a running timer restarts it, so a burst of steps emits one zoomChanged, 150 ms
        // after the last.
        m_zoomTimer->start();
        return;
    }
    // Without a page there is nothing to scroll to: the steps only move the pan.
    m_pan.ry() += d * 0.6;
}

void PdfView::onZoomSettled()
{
    emit zoomChanged(m_zoom);
}
