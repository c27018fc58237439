// The continuous view's paint pass: pages with their images and the sharp region, search
// highlights, annotation markups, the selection rectangle and the welcome text.
#include "ContinuousView.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QPainter>
#include <QScrollBar>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <utility>

#include "OverlayPainter.h"
#include "TaskPool.h"

namespace {
const QColor kBackgroundDark(30, 30, 30);
const QColor kBackgroundLight(50, 50, 50);
// Laid over the white page fill when a page has no image yet, in dark mode only; in light mode
// such a page stays white.
const QColor kBlankPageDark(45, 45, 45);
// Slower passes than one frame at 60 Hz are logged.
constexpr qint64 kSlowPaintMs = 16;
}  // namespace

void ContinuousView::setDarkMode(bool dark)
{
    m_dark = dark;
    viewport()->update();
}

// The rects are in page points with y running down from the page's top edge, since
// drawSearchHighlights scales and shifts them without flipping. Only one page has highlights at a
// time, so each call replaces the last page's. current is an index into rects; one that matches no
// rect, such as -1, leaves every hit in the plain style.
void ContinuousView::setSearchHighlights(int page, QList<QRectF> rects, int current)
{
    m_highlightPage = page;
    m_highlightRects = std::move(rects);
    m_currentHighlight = current;
    qDebug().noquote() << QStringLiteral("[find] paint highlights page=%1 n=%2").arg(page).arg(m_highlightRects.size());
    viewport()->update();
}

void ContinuousView::clearSearchHighlights()
{
    m_highlightPage = -1;
    m_highlightRects.clear();
    m_currentHighlight = -1;
    viewport()->update();
}

// Replaces the page's whole list. The page number is not checked here; drawMarkups skips numbers
// outside the document.
void ContinuousView::setPageMarkups(int page, QList<AnnotVisual> visuals)
{
    m_pageMarkups[page] = std::move(visuals);
    viewport()->update();
}

// Paints from back to front, so later layers cover earlier ones: background, pages, search hits,
// markups, selection. With no pages there is only the welcome text.
void ContinuousView::paintEvent(QPaintEvent*)
{
    QElapsedTimer timer;
    timer.start();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.fillRect(viewport()->rect(), m_dark ? kBackgroundDark : kBackgroundLight);
    if (m_pageCount == 0) {
        OverlayPainter::drawWelcome(painter, viewport()->rect());
        return;
    }
    drawPages(painter);
    drawSearchHighlights(painter);
    drawMarkups(painter);
    drawSelection(painter);
    // Must follow drawPages, which only notes in m_copiesWanted the reduced copies it would like.
    // The reducing itself runs on the pool, so the time measured below covers no more than
    // starting it.
    startReductions();

    const qint64 ms = timer.elapsed();
    if (ms > kSlowPaintMs)
        qDebug() << "[perf] cont paint ms=" << ms;
}

// Although const, this fills m_copiesWanted and adds to and prunes m_reduced, both mutable.
// Everything is placed in content pixels first and moved into the viewport by the scroll values.
void ContinuousView::drawPages(QPainter& painter) const
{
    const int hv = horizontalScrollBar()->value();
    const int vv = verticalScrollBar()->value();
    const int viewW = viewport()->width();
    const int viewH = viewport()->height();
    // Only the visible run is looked at: a long document costs a binary search, not a
    // walk over every page.
    const auto [first, last] = visibleRun();
    if (first < 0)
        return;
    for (int i = first; i <= last; ++i) {
        const int left = pageLeft(i);
        const int top = pageTop(i);
        const int w = pageWidthPx(i);
        const int h = pageHeightPx(i);
        // Pages scrolled out sideways are dropped here too. The far edges are exclusive: a page at
        // top 1000 with height 800 ends at row 1799, so at a scroll value of 1800 it is skipped.
        if (vv >= top + h || top >= vv + viewH || hv >= left + w || left >= hv + viewW)
            continue;
        const QRect page(left - hv, top - vv, w, h);
        // Drawn before the page, which then covers all of it but a 4 pixel strip at the right and
        // bottom.
        painter.fillRect(page.translated(4, 4), OverlayPainter::kShadow);
        painter.fillRect(page, Qt::white);
        const auto image = m_images.constFind(i);
        if (image != m_images.constEnd()) {
            // Whatever zoom it was rendered for, the whole image fills the page.
            const ReducedPageImage& reduced = m_reduced[i];
            // This pass does not wait for the copy: it draws with what toDraw can offer now, and
            // the job's landing asks for another paint.
            if (reduced.needsCopy(*image, page.size()))
                m_copiesWanted.append({i, page.size()});
            painter.drawImage(page, reduced.toDraw(*image, page.size()));
            // The sharp region is placed in pixels of the zoom it was made for and is not
            // stretched with the page, so at any other zoom it would land in the wrong place.
            // Until a matching one exists the page image alone shows.
            if (i == m_sharpPage && std::abs(m_sharpZoom - m_zoom) < 1e-9 && !m_sharpImage.isNull())
                painter.drawPixmap(page.topLeft() + m_sharpRect.topLeft(), m_sharpImage);
        } else {
            if (m_dark)
                painter.fillRect(page, kBlankPageDark);
            // The point size follows the page's width within limits: 300 pixels give 10, less than
            // 240 give 7, and 480 or more give 16.
            if (m_fileChanged)
                OverlayPainter::drawFileChangedNotice(painter, page, std::clamp(w / 30, 7, 16));
        }
    }
    // Forgets the reduced copies of pages whose image is gone, on screen or not. erase returns the
    // next entry, so the loop must not step again after it.
    for (auto it = m_reduced.begin(); it != m_reduced.end();)
        it = m_images.contains(it.key()) ? std::next(it) : m_reduced.erase(it);
}

// Starts at most one job per page: m_reducing holds the page with the key of the image being
// reduced. A wish that meets a running job is dropped, not queued; a later paint notes it again if
// the copy is still needed. Taking the list by exchange leaves it empty for the next paint.
void ContinuousView::startReductions()
{
    const QList<std::pair<int, QSize>> wanted = std::exchange(m_copiesWanted, {});
    for (const auto& [page, target] : wanted) {
        const auto image = m_images.constFind(page);
        if (image == m_images.cend() || m_reducing.contains(page))
            continue;
        const ReducedPageImage::Job job = m_reduced[page].jobFor(*image, target);
        m_reducing.insert(page, job.sourceKey);
        // What the landing needs of the job; the pixels stay with the pool thread.
        ReducedPageImage::Job landed = job;
        landed.from = QImage();
        auto* watcher = new QFutureWatcher<QImage>(this);
        // Connected before setFuture, so that even a job that ends at once is noticed. With this
        // as the context object the landing runs on the view's thread, and not at all once the
        // view is destroyed.
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, page, job = std::move(landed)] {
            watcher->deleteLater();
            // Removed only while the entry still names this job's image, so an entry made since
            // for another image stays.
            if (m_reducing.value(page) == job.sourceKey)
                m_reducing.remove(page);
            // The page's image may have been dropped while the job ran; the result then goes
            // unused.
            const auto image = m_images.constFind(page);
            if (image == m_images.cend())
                return;
            ReducedPageImage& reduced = m_reduced[page];
            const int before = reduced.levelHeld(*image);
            reduced.adopt(*image, job, watcher->result());
            // A result that leaves the held level as it was brings no repaint, and neither does
            // one for a page off screen.
            if (reduced.levelHeld(*image) != before && isPageVisible(page))
                viewport()->update();
        });
        // Pool thread: works on its own references to the pixels only.
        watcher->setFuture(QtConcurrent::run(TaskPool::instance(), &ReducedPageImage::reduce, job.from, job.halvings));
    }
}

// Gives 0 both for a page without an image and for one with no reduced copy on record.
int ContinuousView::reducedLevel(int page) const
{
    const auto image = m_images.constFind(page);
    const auto reduced = m_reduced.constFind(page);
    return image == m_images.cend() || reduced == m_reduced.cend() ? 0 : reduced->levelHeld(*image);
}

void ContinuousView::drawSearchHighlights(QPainter& painter) const
{
    if (m_highlightRects.isEmpty() || m_highlightPage < 0 || m_highlightPage >= m_pageCount)
        return;
    const QSizeF sizePt = m_pageSizes.value(m_highlightPage);
    // Written as negations so that NaN is refused as well; a page missing from m_pageSizes gives
    // an invalid, negative size and also stops here, before the divisions below.
    if (!(sizePt.width() > 0) || !(sizePt.height() > 0))
        return;
    const double x = pageLeft(m_highlightPage) - horizontalScrollBar()->value();
    const double y = pageTop(m_highlightPage) - verticalScrollBar()->value();
    // Scaled by the page's drawn pixel size on each axis, not by m_zoom, so the boxes match the
    // rectangle the image is stretched over: 612 points drawn 918 pixels wide give 1.5.
    const double sx = pageWidthPx(m_highlightPage) / sizePt.width();
    const double sy = pageHeightPx(m_highlightPage) / sizePt.height();
    painter.save();
    for (qsizetype i = 0; i < m_highlightRects.size(); ++i) {
        const QRectF r = m_highlightRects[i].normalized();
        // The limit is in points, so it does not depend on the zoom. Skipped rects still count in
        // i, which keeps m_currentHighlight pointing at the right one.
        if (r.width() < 0.5 || r.height() < 0.5)
            continue;
        const QRectF box(x + r.x() * sx, y + r.y() * sy, r.width() * sx, r.height() * sy);
        if (i == m_currentHighlight) {
            painter.setBrush(OverlayPainter::kCurrentHitFill);
            painter.setPen(OverlayPainter::pen(OverlayPainter::kCurrentHitOutline, 2));
            painter.drawRect(box);
        } else {
            painter.fillRect(box, OverlayPainter::kHitFill);
        }
    }
    painter.restore();
}

void ContinuousView::drawMarkups(QPainter& painter) const
{
    if (m_pageMarkups.isEmpty())
        return;
    painter.setRenderHint(QPainter::Antialiasing, true);
    QList<int> pages = m_pageMarkups.keys();
    // Ascending order settles which markup lies on top where those of two pages overlap: the later
    // page's.
    std::sort(pages.begin(), pages.end());
    const int hv = horizontalScrollBar()->value();
    const int vv = verticalScrollBar()->value();
    for (const int page : pages) {
        if (page < 0 || page >= m_pageCount)
            continue;
        // Drawn whether or not the page is on screen: the painter clips.
        const QPointF origin(pageLeft(page) - hv, pageTop(page) - vv);
        for (const AnnotVisual& visual : *m_pageMarkups.constFind(page)) {
            if (visual.drawnByView)
                OverlayPainter::drawVisual(painter, visual, origin, m_zoom);
        }
    }
}

// Both corners are viewport pixels, so no scroll value is applied. A press without movement draws
// nothing, though its release still calls reportTextRegion.
void ContinuousView::drawSelection(QPainter& painter) const
{
    if (!m_selecting || m_selStart == m_selEnd)
        return;
    const QRectF box(std::min(m_selStart.x(), m_selEnd.x()), std::min(m_selStart.y(), m_selEnd.y()),
                     std::abs(m_selEnd.x() - m_selStart.x()), std::abs(m_selEnd.y() - m_selStart.y()));
    painter.save();
    painter.setBrush(OverlayPainter::kSelectionFill);
    painter.setPen(OverlayPainter::pen(OverlayPainter::kSelectionOutline, 1));
    painter.drawRect(box);
    painter.restore();
}
