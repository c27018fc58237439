// Mouse, wheel and key input of the single-page view, its tool state and its timers.
#include "PdfGpuView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "MarkupToolId.h"
#include "ZoomLimits.h"

namespace {

constexpr double kMinZoom = zoomlimits::kMin;
constexpr double kMaxZoom = zoomlimits::kMax;
// One physical wheel notch may arrive as many small events: flip one page per notch.
constexpr qint64 kFlipThrottleMs = 220;
// Above this many pixels on the zoomed page's long side the texture is not sharp enough
// and the visible part is rendered again at the zoom.
constexpr double kRegionThresholdPx = 4080;

// Rounds to the nearest pixel instead of cutting off the fraction: 10.6 gives 11, where a plain
// int conversion would give 10.
QPoint roundedGlobal(const QPointF& p)
{
    return {int(std::lround(p.x())), int(std::lround(p.y()))};
}

}  // namespace

AnnotTool PdfGpuView::annotToolFor(int toolId)
{
    // Indexed by tool - 3 for the tools 3 (Arrow) to 9 (Highlight).
    static constexpr AnnotTool table[] = {
        AnnotTool::Arrow, AnnotTool::Rectangle, AnnotTool::Ellipse, AnnotTool::Cloud,
        AnnotTool::Line, AnnotTool::Line, AnnotTool::Highlight,
    };
    // Tool 6 reads table[3], Cloud. An id outside the range falls back to Line, so the table is
    // not read past its ends.
    if (toolId >= 3 && toolId <= 9)
        return table[toolId - 3];
    return AnnotTool::Line;
}

// A signature pick still armed is given up first, and its signal goes out while m_tool still holds
// the old tool. The selection is dropped by its flag alone; the rectangle keeps its value, which
// drawing and hit testing ignore while the flag is false.
void PdfGpuView::setTool(int toolId)
{
    if (m_signaturePick) {
        m_signaturePick = false;
        m_signatureDrag = false;
        unsetCursor();
        emit signaturePickAbandoned();
    }
    m_tool = toolId;
    m_hasSelectedAnnot = false;
    restoreToolCursor();
    update();
}

// Arms the pick only; the rectangle starts with the next left press, which mousePressEvent gives
// to the pick before it looks at the tool. m_tool is left as it is.
void PdfGpuView::beginSignaturePick()
{
    m_signaturePick = true;
    m_signatureDrag = false;
    setCursor(Qt::CrossCursor);
    update();
}

// Emits no signal. m_signaturePick stays set, so after a dropped signature drag the user can still
// draw the rectangle, and the cursor stays a cross for it.
void PdfGpuView::cancelGesture()
{
    if (!gestureUnderWay())
        return;
    m_shapeDrag = false;
    m_freehand = false;
    m_freehandPoints.clear();
    m_textSelecting = false;
    m_moving = false;
    m_panning = false;
    m_signatureDrag = false;
    if (m_signaturePick)
        setCursor(Qt::CrossCursor);
    else
        restoreToolCursor();
    update();
}

void PdfGpuView::restoreToolCursor()
{
    setCursor(m_tool != int(MarkupToolId::Select) ? Qt::CrossCursor : Qt::ArrowCursor);
}

bool PdfGpuView::flipAllowed() const
{
    // The first flip passes because no time is recorded yet. After a flip at 1000 ms, one at 1220
    // is refused and one at 1221 allowed.
    return !m_flipValid || m_clock() - m_lastFlipMs > kFlipThrottleMs;
}

// wheelEvent calls this before it emits scrolledToPage, so the throttle already runs while the
// slots do their work.
void PdfGpuView::recordFlip()
{
    m_flipValid = true;
    m_lastFlipMs = m_clock();
}

// The 3 pixel margin is added after the mapping to widget pixels, so it does not grow with the
// zoom. Drawing and the press test share this box: the frame the user sees is the area that starts
// a move.
QRectF PdfGpuView::selectedAnnotWidgetBox() const
{
    const QRectF box = QRectF(pageToWidget(m_selectedAnnotRect.topLeft()),
                              pageToWidget(m_selectedAnnotRect.bottomRight()))
                           .normalized();
    return box.adjusted(-3, -3, 3, 3);
}

// With Ctrl the wheel zooms about the cursor. Without it, a page that fits the view's height flips
// at once, and a taller one scrolls until it is pushed past a limit, then flips.
void PdfGpuView::wheelEvent(QWheelEvent* event)
{
    const int d = event->angleDelta().y();
    const QPointF pos = event->position();

    if (event->modifiers() & Qt::ControlModifier) {
        // The step is added, not multiplied: a usual notch of 120 units changes the zoom by 0.1,
        // from 1.0 to 1.1.
        const double newZoom = std::clamp(m_zoom + d / 1200.0, kMinZoom, kMaxZoom);
        // At either zoom limit the clamp gives the old value back; leaving here keeps the sharp
        // region and the timers untouched.
        if (std::abs(newZoom - m_zoom) < 1e-6)
            return;
        // The page point under the cursor has to be read before m_zoom changes. The pan then takes
        // up the distance that point moved, so it stays under the cursor.
        const QPointF q = widgetToPage(pos);
        m_zoom = newZoom;
        m_pan += pos - pageToWidget(q);
        dropRegionImage();
        // Starting a running timer starts its wait again, so events in quick succession put the
        // new region off until they stop. The same holds for the settle timer below.
        m_regionTimer->start();
        update();
        m_zoomSettleTimer->start();
        return;
    }

    const double viewH = height();
    const double pageH = m_pageHeightPt * m_zoom;
    const double step = d * 0.6;
    // One pixel of slack counts a page fitted to the height as fitting despite rounding. Wheel up
    // asks for the previous page. The index is sent without a range check: from page 0 it is -1.
    if (pageH <= viewH + 1) {
        if (!flipAllowed() || step == 0)
            return;
        recordFlip();
        emit scrolledToPage(step > 0 ? m_pageIndex - 1 : m_pageIndex + 1);
        return;
    }

    m_pan.ry() += step;
    // Half the hidden height plus 5% of the view, but at least 12% of the view. With a view of 800
    // and a page of 1200 the limit is 240; with a page of 820 it is 96 instead of 50.
    const double limit = std::max((pageH - viewH) * 0.5 + 0.05 * viewH, 0.12 * viewH);
    if (m_pan.y() > limit && flipAllowed()) {
        recordFlip();
        // The pan is reset before the signal because a slot may give the new page its own pan,
        // which a later reset would overwrite. The entry edge is set only around the emit, so a
        // page change from elsewhere does not inherit it.
        m_pan.setY(0);
        m_nextEntry = PageEntry::Bottom;
        emit scrolledToPage(m_pageIndex - 1);
        m_nextEntry = PageEntry::Centre;
    } else if (m_pan.y() < -limit && flipAllowed()) {
        recordFlip();
        m_pan.setY(0);
        m_nextEntry = PageEntry::Top;
        emit scrolledToPage(m_pageIndex + 1);
        m_nextEntry = PageEntry::Centre;
    }
    update();
}

// The order of the tests is the priority: signature pick, missing page, context menu, tool,
// selection, pan. A press that starts a drag only sets its flag and start position; mouseMoveEvent
// and mouseReleaseEvent act on that flag.
void PdfGpuView::mousePressEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    const Qt::MouseButton button = event->button();

    const auto startPan = [&] {
        m_panning = true;
        m_lastPanPos = pos;
        setCursor(Qt::ClosedHandCursor);
    };
    // A left press that neither a tool nor the selection took: Ctrl selects text, else pan.
    const auto selectOrPan = [&] {
        if (event->modifiers() & Qt::ControlModifier) {
            m_textSelecting = true;
            m_selStart = m_selEnd = pos;
            setCursor(Qt::IBeamCursor);
            update();
        } else {
            startPan();
        }
    };

    if (m_signaturePick && button == Qt::LeftButton) {
        m_signatureDrag = true;
        m_sigStart = m_sigEnd = pos;
        update();
        return;
    }
    // A page gone in a page operation takes no markup or pick until the page that
    // replaces it is given: anything drawn on it would land on another page.
    if (!m_hasImage || m_pageIndex < 0) {
        if (button == Qt::LeftButton)
            selectOrPan();
        else if (button == Qt::MiddleButton)
            startPan();
        return;
    }
    if (button == Qt::RightButton) {
        emit annotationContextRequested(m_pageIndex, widgetToPage(pos),
                                        roundedGlobal(event->globalPosition()));
        return;
    }
    if (button == Qt::LeftButton && m_tool != int(MarkupToolId::Select)) {
        switch (m_tool) {
        case int(MarkupToolId::Note):
            emit noteRequested(m_pageIndex, widgetToPage(pos));
            return;
        case int(MarkupToolId::Line):
        case int(MarkupToolId::Arrow):
        case int(MarkupToolId::Rect):
        case int(MarkupToolId::Ellipse):
        case int(MarkupToolId::Cloud):
        case int(MarkupToolId::Text):
        case int(MarkupToolId::Highlight):
            m_shapeDrag = true;
            m_dragStart = m_dragEnd = pos;
            return;
        case int(MarkupToolId::Freehand):
            m_freehand = true;
            m_freehandPoints.clear();
            // Freehand points are turned into page points at once, unlike the other drags, which
            // keep widget positions until the release. m_lastFreehandPos stays in widget pixels
            // for the spacing test.
            m_freehandPoints.append(widgetToPage(pos));
            m_lastFreehandPos = pos;
            return;
        default:
            selectOrPan();
            return;
        }
    }
    if (button == Qt::LeftButton) {
        // The starting rectangle is kept so that each mouse move works from it and the total
        // distance, and no rounding adds up.
        if (m_hasSelectedAnnot && selectedAnnotWidgetBox().contains(pos)) {
            m_moving = true;
            m_movePressPos = pos;
            m_moveStartRect = m_selectedAnnotRect;
            return;
        }
        // The same press asks for a pick and starts a pan or a text selection, since it is not yet
        // known whether the mouse will be dragged.
        emit annotationPickRequested(m_pageIndex, widgetToPage(pos));
        selectOrPan();
        return;
    }
    if (button == Qt::MiddleButton)
        startPan();
}

void PdfGpuView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (m_signatureDrag) {
        m_sigEnd = pos;
    } else if (m_moving) {
        // Widget distance divided by the zoom gives page points: 30 pixels at zoom 1.5 move the
        // rectangle by 20.
        m_selectedAnnotRect.moveTopLeft(m_moveStartRect.topLeft() + (pos - m_movePressPos) / m_zoom);
    } else if (m_shapeDrag) {
        m_dragEnd = pos;
        // Shift turns the line to the nearest multiple of 45 degrees and keeps its length: 100
        // pixels at 50 degrees end about 70.7 right and 70.7 down. A drag of no length has no
        // direction and is left alone.
        if ((event->modifiers() & Qt::ShiftModifier)
            && (m_tool == int(MarkupToolId::Line) || m_tool == int(MarkupToolId::Arrow))) {
            const QPointF v = pos - m_dragStart;
            const double length = std::hypot(v.x(), v.y());
            if (length > 0) {
                const double quarter = M_PI / 4;
                const double angle = std::round(std::atan2(v.y(), v.x()) / quarter) * quarter;
                m_dragEnd = m_dragStart + QPointF(length * std::cos(angle), length * std::sin(angle));
            }
        }
    } else if (m_freehand) {
        // Thins the stroke: a point is kept once the horizontal and vertical distances from the
        // last one add up to more than 2 pixels. A step of (1, 1) is dropped, (2, 1) kept.
        if (m_freehandPoints.isEmpty()
            || std::abs(pos.x() - m_lastFreehandPos.x()) + std::abs(pos.y() - m_lastFreehandPos.y()) > 2) {
            m_freehandPoints.append(widgetToPage(pos));
            m_lastFreehandPos = pos;
        }
    } else if (m_textSelecting) {
        m_selEnd = pos;
    } else if (m_panning) {
        m_pan += pos - m_lastPanPos;
        m_lastPanPos = pos;
    } else {
        return;
    }
    update();
}

// Handles one gesture per release, and clears its flag before emitting, so a slot that asks
// gestureUnderWay() no longer sees it.
void PdfGpuView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    const Qt::MouseButton button = event->button();

    if (m_signaturePick && m_signatureDrag && button == Qt::LeftButton) {
        m_signaturePick = false;
        m_signatureDrag = false;
        unsetCursor();
        if (std::abs(m_sigEnd.x() - m_sigStart.x()) >= 8 && std::abs(m_sigEnd.y() - m_sigStart.y()) >= 8) {
            const QPointF p1 = widgetToPage(m_sigStart);
            const QPointF p2 = widgetToPage(m_sigEnd);
            const double x = std::max(std::min(p1.x(), p2.x()), 0.0);
            // The emitted rectangle measures y upwards from the bottom of the page. On a page 800
            // high, a drag from 100 to 150 below the top gives y 650 and height 50.
            const double y = std::max(m_pageHeightPt - std::max(p1.y(), p2.y()), 0.0);
            const double w = std::min(std::abs(p2.x() - p1.x()), m_pageWidthPt);
            const double h = std::min(std::abs(p2.y() - p1.y()), m_pageHeightPt);
            emit signatureRectPicked(m_pageIndex, QRectF(x, y, w, h));
        } else {
            emit signaturePickAbandoned();
        }
        update();
        return;
    }
    if (m_moving) {
        m_moving = false;
        const double dx = (pos.x() - m_movePressPos.x()) / m_zoom;
        // The sign is turned because the signal counts dy upwards: 30 pixels down at zoom 1.5 is
        // -20. A shift of at most one point on both axes counts as a click and asks for no move.
        const double dy = -(pos.y() - m_movePressPos.y()) / m_zoom;
        if (std::abs(dx) > 1 || std::abs(dy) > 1)
            emit annotationMoveRequested(m_pageIndex, dx, dy);
        return;
    }
    if (m_shapeDrag) {
        m_shapeDrag = false;
        // Releasing another button ends the drag without creating a shape.
        if (button == Qt::LeftButton) {
            const QPointF s = widgetToPage(m_dragStart);
            const QPointF e = widgetToPage(m_dragEnd);
            const bool longEnough = std::abs(e.x() - s.x()) + std::abs(e.y() - s.y()) > 5;
            if (m_tool == int(MarkupToolId::Text)) {
                // A click with the text tool still makes a box, 160 by 40 points from the press
                // position; the other tools need a drag. They get the ends in drawing order, so an
                // arrow keeps its direction.
                const QRectF box = longEnough ? QRectF(s, e).normalized() : QRectF(s.x(), s.y(), 160, 40);
                emit textBoxRequested(m_pageIndex, box);
            } else if (longEnough) {
                emit shapeCommitRequested(m_pageIndex, annotToolFor(m_tool), s, e);
            }
        }
        restoreToolCursor();
        update();
        return;
    }
    if (m_freehand) {
        m_freehand = false;
        if (m_freehandPoints.size() > 1)
            emit freehandCommitRequested(m_pageIndex, m_freehandPoints);
        m_freehandPoints.clear();
        restoreToolCursor();
        update();
        return;
    }
    if (m_textSelecting && button == Qt::LeftButton) {
        m_textSelecting = false;
        restoreToolCursor();
        double left = std::min(m_selStart.x(), m_selEnd.x());
        double right = std::max(m_selStart.x(), m_selEnd.x());
        double top = std::min(m_selStart.y(), m_selEnd.y());
        double bottom = std::max(m_selStart.y(), m_selEnd.y());
        // A drag along one line of text is thinner than the line: take a line's height.
        const double minHeight = 18 * m_zoom;
        // The least height is 18 page points. At zoom 2 that is 36 pixels, so a drag from y 100 to
        // 104 is widened about its middle, 102, to 84 through 120.
        if (bottom - top < minHeight) {
            const double middle = (top + bottom) / 2;
            top = middle - minHeight / 2;
            bottom = middle + minHeight / 2;
        }
        update();
        if (m_hasImage && m_pageWidthPt > 0 && m_pageHeightPt > 0 && right - left > 2) {
            const QPointF tl = widgetToPage(QPointF(left, top));
            const QPointF br = widgetToPage(QPointF(right, bottom));
            // As with the signature, y counts from the page's bottom: on a page 800 high, a band
            // from 100 to 118 gives y 682 and height 18.
            emit textRegionSelected(m_pageIndex,
                                    QRectF(tl.x(), m_pageHeightPt - br.y(), br.x() - tl.x(), br.y() - tl.y()),
                                    roundedGlobal(event->globalPosition()));
        }
        return;
    }

    m_panning = false;
    // A partial image stashed for the page still shown is passed on only after m_panning is false.
    // The local copies keep the arguments intact whatever showPartial() does to the stash members.
    if (!m_stashedPartial.isNull() && m_stashedPage == m_pageIndex) {
        qDebug().noquote() << "[perf] flush pending partial after pan page=" << m_pageIndex;
        const QImage image = m_stashedPartial;
        const int page = m_stashedPage;
        const double scale = m_stashedScale;
        showPartial(page, image, scale);
        m_stashedPartial = QImage();
        m_stashedPage = -1;
        m_stashedScale = 0;
    }
    restoreToolCursor();
    update();
}

void PdfGpuView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_signaturePick) {
        m_signaturePick = false;
        m_signatureDrag = false;
        unsetCursor();
        update();
        emit signaturePickAbandoned();
        return;
    }
    QOpenGLWidget::keyPressEvent(event);
}

void PdfGpuView::onZoomSettled()
{
    // Reports the zoom as it is when the slot runs, not the steps in between.
    emit zoomChanged(m_zoom);
}

void PdfGpuView::onRegionTimer()
{
    if (!m_hasImage || m_pageWidthPt <= 0 || m_pageHeightPt <= 0)
        return;
    const double pw = m_pageWidthPt * m_zoom;
    const double ph = m_pageHeightPt * m_zoom;
    // A page 842 points high is 3368 pixels at zoom 4 and needs no region; at zoom 5 it is 4210
    // and does.
    if (std::max(pw, ph) <= kRegionThresholdPx) {
        dropRegionImage();
        update();
        return;
    }
    const QPointF o = pageOrigin();
    const double x0 = std::max(o.x(), 0.0);
    const double x1 = std::min(double(width()), o.x() + pw);
    const double y0 = std::max(o.y(), 0.0);
    const double y1 = std::min(double(height()), o.y() + ph);
    if (x0 >= x1 || y0 >= y1)
        return;
    // Widget positions become pixels of the zoomed page by taking off its origin. With the origin
    // at (-500, 40), a view of 1000 by 800 and a page reaching past its right and bottom edges,
    // the request is (500, 0), 1000 by 760.
    const QRect visible(std::max(int(x0 - o.x()), 0), std::max(int(y0 - o.y()), 0),
                        std::min(int(pw), int(x1 - x0)), std::min(int(ph), int(y1 - y0)));
    emit tilesNeeded(m_pageIndex, m_zoom, visible);
}
