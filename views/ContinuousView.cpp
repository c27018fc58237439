// The continuous view's strip layout, zoom, binding and its page images: what is asked of
// the renderer, when, and what is kept.
#include "ContinuousView.h"

#include <QDebug>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

#include "PdfDocument.h"
#include "PdfRenderer.h"

namespace {

constexpr double kSameZoom = 1e-9;

// Read once, at the first accepted image of the process.
bool dumpEnabled()
{
    static const bool enabled = qEnvironmentVariableIsSet("VELMORA_DUMP");
    return enabled;
}

QTimer* makeTimer(QObject* parent, const char* name, int ms)
{
    auto* timer = new QTimer(parent);
    timer->setObjectName(QString::fromLatin1(name));
    timer->setSingleShot(true);
    timer->setInterval(ms);
    return timer;
}

}  // namespace

ContinuousView::ContinuousView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);

    m_requestTimer = makeTimer(this, "requestTimer", kRequestDelayMs);
    m_pageTimer = makeTimer(this, "pageTimer", kPageReportDelayMs);
    m_sharpTimer = makeTimer(this, "sharpTimer", kSharpDelayMs);
    m_settleTimer = makeTimer(this, "settleTimer", kSettleDelayMs);
    connect(m_requestTimer, &QTimer::timeout, this, &ContinuousView::reportZoom);
    connect(m_pageTimer, &QTimer::timeout, this, &ContinuousView::reportPage);
    connect(m_settleTimer, &QTimer::timeout, this, &ContinuousView::onSettleTimeout);
    connect(m_sharpTimer, &QTimer::timeout, this, &ContinuousView::requestSharpRegion);
}

ContinuousView::~ContinuousView()
{
    disconnectRenderer();
}

// ---- geometry

namespace {

// A page box from a broken file may be any size: a page is held to a pixel extent far
// above any real paper at the largest zoom, so that converting it to int is defined and
// a page's top plus its height never leaves the int range (see relayout()).
constexpr int kMaxPagePx = 1 << 22;

int pagePixels(double points, double zoom)
{
    const double px = points * zoom;
    return px >= kMaxPagePx ? kMaxPagePx : std::max(1, int(px));   // NaN and below 1: 1
}

}  // namespace

int ContinuousView::pageWidthPx(int i) const
{
    if (i < 0 || i >= m_pageCount)
        return 0;
    return pagePixels(m_pageSizes[i].width(), m_zoom);
}

int ContinuousView::pageHeightPx(int i) const
{
    if (i < 0 || i >= m_pageCount)
        return 0;
    return pagePixels(m_pageSizes[i].height(), m_zoom);
}

int ContinuousView::pageTop(int i) const
{
    if (i < 0 || i >= m_pageCount)
        return 0;
    return m_pageTops.value(i);
}

int ContinuousView::pageLeft(int i) const
{
    return m_contentWidth / 2 - pageWidthPx(i) / 2;
}

void ContinuousView::relayout()
{
    m_pageTops.resize(m_pageCount);
    if (m_pageCount == 0) {
        m_contentWidth = 0;
        m_contentHeight = 0;
    } else {
        // Summed in 64 bits and held below the int range by room for one more page: the
        // scroll bars are int, a long document of huge pages at high zoom must not wrap
        // around, and a page's top plus its height must still be an int.
        constexpr qint64 kMax = std::numeric_limits<int>::max() - 2 * qint64(kMaxPagePx);
        int widest = 0;
        qint64 top = 0;
        for (int i = 0; i < m_pageCount; ++i) {
            widest = std::max(widest, pageWidthPx(i));
            m_pageTops[i] = int(std::min(top, kMax));
            top += qint64(pageHeightPx(i)) + kPageGap;
        }
        m_contentWidth = int(std::min(qint64(widest) + kSideMargin, kMax));
        m_contentHeight = int(std::min(top - kPageGap, kMax));
    }
    updateScrollBars();
}

void ContinuousView::updateScrollBars()
{
    const QSize vp = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, m_contentWidth - vp.width()));
    horizontalScrollBar()->setPageStep(vp.width());
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - vp.height()));
    verticalScrollBar()->setPageStep(vp.height());
    verticalScrollBar()->setSingleStep(40);
}

bool ContinuousView::isPageVisible(int i) const
{
    if (i < 0 || i >= m_pageCount)
        return false;
    const int v = verticalScrollBar()->value();
    const int h = viewport()->height();
    return v < pageTop(i) + pageHeightPx(i) && pageTop(i) < v + h;
}

int ContinuousView::primaryPage() const
{
    if (m_pageCount == 0)
        return 0;
    const int y = verticalScrollBar()->value() + viewport()->height() / 2;
    int lo = 0;
    int hi = m_pageCount - 1;
    int mid = 0;
    while (lo <= hi) {
        mid = (lo + hi) / 2;
        const int top = pageTop(mid);
        if (top <= y && y < top + pageHeightPx(mid))
            return mid;
        if (y >= top + pageHeightPx(mid))
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    // The probe fell into a gap: the last page examined.
    return std::clamp(mid, 0, m_pageCount - 1);
}

std::pair<int, int> ContinuousView::visibleRun() const
{
    // Pages are stacked downwards, so the visible ones are one run starting at the first
    // page whose bottom lies below the viewport's top.
    const int v = verticalScrollBar()->value();
    int lo = 0;
    int hi = m_pageCount;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (pageTop(mid) + pageHeightPx(mid) <= v)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (!isPageVisible(lo))
        return {-1, -1};
    int last = lo;
    while (isPageVisible(last + 1))
        ++last;
    return {lo, last};
}

double ContinuousView::fullQualityScale(int page) const
{
    const QSizeF size = m_pageSizes.value(page, QSizeF(-1, -1));
    const double longSide = std::max(size.width(), size.height());
    return longSide < 1 ? double(PdfRenderer::kFullQualityLongSide) : PdfRenderer::kFullQualityLongSide / longSide;
}

QList<int> ContinuousView::imagePages() const
{
    QList<int> pages = m_images.keys();
    std::sort(pages.begin(), pages.end());
    return pages;
}

void ContinuousView::scrollToPage(int page)
{
    if (m_pageCount == 0)
        return;
    verticalScrollBar()->setValue(pageTop(std::clamp(page, 0, m_pageCount - 1)));
}

void ContinuousView::revealRect(int page, const QRectF& rectPt)
{
    if (page < 0 || page >= m_pageCount)
        return;
    const QSizeF sizePt = m_pageSizes.value(page);
    if (!(sizePt.width() > 0) || !(sizePt.height() > 0))
        return;
    // Mapped as the search highlights are drawn.
    const double sx = pageWidthPx(page) / sizePt.width();
    const double sy = pageHeightPx(page) / sizePt.height();
    const QRectF r = rectPt.normalized();
    const QRectF box(pageLeft(page) + r.x() * sx, pageTop(page) + r.y() * sy, r.width() * sx, r.height() * sy);
    const int hv = horizontalScrollBar()->value();
    const int vv = verticalScrollBar()->value();
    const int w = viewport()->width();
    const int h = viewport()->height();
    if (box.left() < hv || box.right() > hv + w)
        horizontalScrollBar()->setValue(int(std::lround(box.center().x() - w / 2.0)));
    if (box.top() < vv || box.bottom() > vv + h)
        verticalScrollBar()->setValue(int(std::lround(box.center().y() - h / 2.0)));
}

// ---- zoom

void ContinuousView::setZoom(double z)
{
    if (z > kMaxZoom)
        z = kMaxZoom;
    else if (!(z >= kMinZoom))   // also a value that is not a number
        z = kMinZoom;
    if (std::abs(z - m_zoom) < kSameZoom)
        return;
    // The content point at the viewport's centre stays there.
    zoomAbout(z, QPointF(viewport()->width() / 2, viewport()->height() / 2));
    applyZoomChange();
    m_inFlight.clear();
    viewport()->update();
    m_requestTimer->start();
    m_sharpTimer->start();
}

ContinuousView::ZoomAnchor ContinuousView::anchorAt(QPointF viewportPos) const
{
    ZoomAnchor anchor;
    if (m_pageCount == 0 || !(m_zoom > 0))
        return anchor;
    const double x = horizontalScrollBar()->value() + viewportPos.x();
    const double y = verticalScrollBar()->value() + viewportPos.y();
    // The last page whose top is not below the point (the first page for a point above
    // the strip).
    int lo = 0;
    int hi = m_pageCount - 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (pageTop(mid) <= y)
            lo = mid;
        else
            hi = mid - 1;
    }
    anchor.page = lo;
    anchor.xPt = (x - pageLeft(lo)) / m_zoom;
    const double intoPage = y - pageTop(lo);
    if (intoPage < pageHeightPx(lo))
        anchor.yPt = intoPage / m_zoom;
    else
        anchor.belowPagePx = int(std::lround(intoPage - pageHeightPx(lo)));
    return anchor;
}

void ContinuousView::restoreAnchor(const ZoomAnchor& anchor, QPointF viewportPos)
{
    if (anchor.page < 0 || anchor.page >= m_pageCount)
        return;
    const double x = pageLeft(anchor.page) + anchor.xPt * m_zoom;
    const double y = anchor.belowPagePx >= 0
                         ? double(pageTop(anchor.page)) + pageHeightPx(anchor.page) + anchor.belowPagePx
                         : pageTop(anchor.page) + anchor.yPt * m_zoom;
    // Rounded rather than cut: the point then stays within half a pixel.
    horizontalScrollBar()->setValue(int(std::max(0L, std::lround(x - viewportPos.x()))));
    verticalScrollBar()->setValue(int(std::max(0L, std::lround(y - viewportPos.y()))));
}

void ContinuousView::zoomAbout(double z, QPointF viewportPos)
{
    const ZoomAnchor anchor = anchorAt(viewportPos);
    m_zoom = z;
    relayout();
    restoreAnchor(anchor, viewportPos);
}

void ContinuousView::applyZoomChange()
{
    // Images stay and are drawn scaled; only their scales are forgotten, so that the
    // primary page is probed again at the new zoom.
    dropSharpRegion();
    m_trackedPrimary = -1;
    m_trackedZoom = -1.0;
    m_settleTimer->stop();
    m_renderedScales.clear();
}

void ContinuousView::reportZoom()
{
    emit zoomChanged(m_zoom);
    requestVisiblePages();
}

void ContinuousView::reportPage()
{
    const int p = primaryPage();
    if (p != m_lastReportedPage) {
        m_lastReportedPage = p;
        emit pageChanged(p);
    }
}

// ---- binding

void ContinuousView::connectRenderer()
{
    PdfRenderer* renderer = m_renderer.data();
    m_pageReadyConnection =
        connect(renderer, &PdfRenderer::continuousPageReady, this, &ContinuousView::onContinuousPageReady);
    m_regionReadyConnection = connect(renderer, &PdfRenderer::regionReady, this, &ContinuousView::onRegionReady);
    m_regionNeededConnection = connect(this, &ContinuousView::regionNeeded, renderer, &PdfRenderer::requestRegion);
    m_slotFreedConnection = connect(renderer, &PdfRenderer::continuousSlotFreed, this, &ContinuousView::retryRefused);
}

void ContinuousView::disconnectRenderer()
{
    disconnect(m_pageReadyConnection);
    disconnect(m_regionReadyConnection);
    disconnect(m_regionNeededConnection);
    disconnect(m_slotFreedConnection);
}

void ContinuousView::dropSharpRegion()
{
    m_sharpPage = -1;
    m_sharpImage = QPixmap();
}

void ContinuousView::dropPageImages()
{
    m_images.clear();
    m_reduced.clear();
    m_reducing.clear();
    m_renderedScales.clear();
    m_inFlight.clear();
    m_refused.clear();
    m_pageMarkups.clear();
}

void ContinuousView::readPageSizes()
{
    m_pageSizes = QList<QSizeF>(m_pageCount, QSizeF(-1, -1));
    for (int i = 0; i < m_pageCount; ++i)
        m_pageSizes[i] = m_doc->pageSize(i);
}

void ContinuousView::clearDocument()
{
    setDocument(nullptr, nullptr);
}

void ContinuousView::followPages(const QList<int>& oldToNew)
{
    m_followPage = -1;
    if (m_pageCount == 0 || oldToNew.size() != m_pageCount)
        return;
    const int top = verticalScrollBar()->value();
    // The page at the top of the viewport: its place in it is what the reader keeps.
    int page = primaryPage();
    while (page > 0 && pageTop(page) > top)
        --page;
    int offset = std::max(top - pageTop(page), 0);
    int mapped = oldToNew.value(page, -1);
    for (int next = page + 1; mapped < 0 && next < oldToNew.size(); ++next) {
        mapped = oldToNew[next];
        offset = 0;
    }
    for (int prev = page - 1; mapped < 0 && prev >= 0; --prev) {
        mapped = oldToNew[prev];
        offset = 0;
    }
    m_followPage = mapped;
    m_followOffset = offset;
}

void ContinuousView::setDocument(PdfDocument* doc, PdfRenderer* renderer)
{
    m_selecting = false;
    m_selStart = m_selEnd = QPoint();
    if (m_renderer)
        disconnectRenderer();

    const bool sameObjects = doc && renderer && doc == m_doc && renderer == m_renderer && m_pageCount > 0
                             && doc->handle() && doc->pageCount() > 0;
    if (sameObjects && doc->openSerial() == m_docSerial && m_pageCount == doc->pageCount()) {
        // The same tab again (mode switch, tab re-selected): everything shown stays.
        m_inFlight.clear();
        connectRenderer();
        dropSharpRegion();
        // A centre page whose render was cancelled while the view was away would
        // otherwise stay blank until the user scrolls to another page.
        if (m_trackedPrimary >= 0 && !m_images.contains(m_trackedPrimary)) {
            m_trackedPrimary = -1;
            m_trackedZoom = -1.0;
        }
        requestVisiblePages();
        viewport()->update();
        return;
    }
    if (sameObjects) {
        // The tab's file was reopened (a save, a page operation, which may also change the
        // page count): its pages may have changed in content and size, so nothing of the
        // old file stays but the zoom and the scroll position.
        qDebug() << "[perf] cont rebind after reload — dropping page images pages=" << doc->pageCount();
        m_fileChanged = false;
        dropSharpRegion();
        dropPageImages();
        m_trackedPrimary = -1;
        m_trackedZoom = -1.0;
        m_settleTimer->stop();
        m_docSerial = doc->openSerial();
        m_pageCount = doc->pageCount();
        readPageSizes();
        connectRenderer();
        relayout();
        if (m_followPage >= 0 && m_pageCount > 0) {
            const int page = std::min(m_followPage, m_pageCount - 1);
            verticalScrollBar()->setValue(pageTop(page) + std::min(m_followOffset, pageHeightPx(page)));
            m_lastReportedPage = -1;
        }
        m_followPage = -1;
        requestVisiblePages();
        viewport()->update();
        return;
    }

    dropSharpRegion();
    m_fileChanged = false;
    m_followPage = -1;
    m_doc = doc;
    m_renderer = renderer;
    dropPageImages();
    m_trackedPrimary = -1;
    m_trackedZoom = -1.0;
    m_lastReportedPage = -1;

    if (doc && doc->handle()) {
        m_docSerial = doc->openSerial();
        m_pageCount = doc->pageCount();
        readPageSizes();
        if (m_renderer)
            connectRenderer();
        relayout();
        horizontalScrollBar()->setValue(0);
        verticalScrollBar()->setValue(0);
        requestVisiblePages();
    } else {
        m_docSerial = 0;
        m_pageCount = 0;
        m_pageSizes.clear();
        relayout();
    }
    viewport()->update();
}

void ContinuousView::setFileChanged(bool changed)
{
    if (changed == m_fileChanged)
        return;
    m_fileChanged = changed;
    viewport()->update();
}

void ContinuousView::invalidatePage(int page)
{
    m_images.remove(page);
    m_reduced.remove(page);
    m_renderedScales.remove(page);
    m_inFlight.remove(page);
    m_pageMarkups.remove(page);
    qDebug() << "[markup] invalidatePage page=" << page;
}

// ---- page images

void ContinuousView::requestVisiblePages()
{
    if (!m_renderer || m_pageCount == 0) {
        qDebug() << "[perf] cont SKIP requestVisiblePages reason=noDoc";
        return;
    }
    const int p = primaryPage();
    if (p != m_trackedPrimary || std::abs(m_zoom - m_trackedZoom) >= kSameZoom) {
        qDebug() << "[perf] cont primary=" << p << "zoom=" << m_zoom;
        m_trackedPrimary = p;
        m_trackedZoom = m_zoom;
        m_settleTimer->stop();
        // The renderer's memory cache keeps the pages nearest its current page: while the
        // strip is shown, those about the page being read, which the strip then shares.
        if (isVisible())
            m_renderer->setCurrentPage(p);

        const QSizeF size = m_pageSizes.value(p);
        const double longSide = std::max(size.width(), size.height());
        const double full = fullQualityScale(p);
        const auto scale = m_renderedScales.constFind(p);
        const bool served = m_images.contains(p) && scale != m_renderedScales.constEnd()
                            && (std::abs(*scale - m_zoom) < kSameZoom
                                || (longSide > 0 && std::abs(*scale - full) < kSameZoom));
        if (served) {
            m_inFlight.remove(p);
            prefetchNeighbors();
        } else if (m_renderer->requestFromCacheForContinuous(p, m_zoom)) {
            // A memory hit arrived inside the call: read the maps again. A disk hit is
            // read on a pool thread and arrives through onContinuousPageReady, which stops
            // the settle timer and asks for the neighbours then.
            m_inFlight.remove(p);
            const auto now = m_renderedScales.constFind(p);
            if (now != m_renderedScales.constEnd() && std::abs(*now - m_zoom) >= kSameZoom)
                prefetchNeighbors();
        } else {
            qDebug() << "[perf] cont primary cache miss page=" << p << "— starting 400ms settle";
            m_settleTimer->start();
        }
    }
    pruneImages();
}

void ContinuousView::pruneImages()
{
    if (m_pageCount == 0)
        return;
    const auto [first, last] = visibleRun();
    const int keepFrom = first < 0 ? 0 : std::max(first - kKeepAround, 0);
    const int keepTo = first < 0 ? std::min(3, m_pageCount - 1) : std::min(last + kKeepAround, m_pageCount - 1);
    for (auto it = m_images.begin(); it != m_images.end();) {
        const int page = it.key();
        if (page >= keepFrom && page <= keepTo) {
            ++it;
            continue;
        }
        m_inFlight.remove(page);
        m_renderedScales.remove(page);
        m_reduced.remove(page);
        it = m_images.erase(it);
    }
    keepImagesInBudget();
}

qint64 ContinuousView::ownImageBytes(int page) const
{
    qint64 bytes = 0;
    const auto image = m_images.constFind(page);
    if (image != m_images.constEnd()
        && (!m_renderer || m_renderer->cachedImage(page).cacheKey() != image->cacheKey()))
        bytes += image->sizeInBytes();
    const auto reduced = m_reduced.constFind(page);
    if (reduced != m_reduced.constEnd())
        bytes += reduced->bytes();
    return bytes;
}

qint64 ContinuousView::ownImageBytes() const
{
    qint64 bytes = 0;
    for (auto it = m_images.cbegin(); it != m_images.cend(); ++it)
        bytes += ownImageBytes(it.key());
    return bytes;
}

void ContinuousView::dropImage(int page)
{
    m_images.remove(page);
    m_reduced.remove(page);
    m_renderedScales.remove(page);
    m_inFlight.remove(page);
}

void ContinuousView::keepImagesInBudget()
{
    if (!m_renderer)
        return;
    qint64 total = m_renderer->memoryCacheBytes() + ownImageBytes();
    if (total <= PdfRenderer::kMemoryBudget)
        return;
    const int centre = m_trackedPrimary >= 0 ? m_trackedPrimary : primaryPage();
    QList<int> pages = m_images.keys();
    std::sort(pages.begin(), pages.end(), [centre](int a, int b) {
        return std::abs(a - centre) > std::abs(b - centre) || (std::abs(a - centre) == std::abs(b - centre) && a > b);
    });
    for (const int page : pages) {
        if (total <= PdfRenderer::kMemoryBudget)
            break;
        if (isPageVisible(page))
            continue;
        // An image the renderer's cache shares stays: dropping it here frees nothing.
        const qint64 own = ownImageBytes(page);
        if (own == 0)
            continue;
        dropImage(page);
        total -= own;
        qDebug() << "[perf] cont drop page=" << page << "reason=memoryBudget bytes=" << own;
    }
}

void ContinuousView::onSettleTimeout()
{
    if (m_trackedPrimary < 0 || !m_renderer) {
        qDebug() << "[perf] cont settle SKIP reason=noPrimaryPage";
        return;
    }
    const int page = m_trackedPrimary;
    const QSizeF size = m_pageSizes.value(page);
    const double longSide = std::max(size.width(), size.height());
    const auto scale = m_renderedScales.constFind(page);
    if (scale != m_renderedScales.constEnd() && longSide > 0
        && std::abs(*scale - fullQualityScale(page)) < kSameZoom) {
        qDebug() << "[perf] cont settle SKIP reason=alreadyFullQuality page=" << page;
        prefetchNeighbors();
    } else {
        qDebug() << "[perf] cont settle timeout — rendering primary page=" << page;
        requestRender(page);
    }
    // Pages refused earlier get their turn here too, unless the slots are still taken.
    if (m_renderer->continuousInFlight() < PdfRenderer::kMaxContinuousInFlight)
        retryRefused();
}

void ContinuousView::prefetchNeighbors()
{
    const int t = m_trackedPrimary;
    if (t < 0 || !m_renderer)
        return;
    for (const int b : {t - 1, t + 1}) {
        if (b < 0 || b >= m_pageCount || m_images.contains(b))
            continue;
        if (m_renderer->requestFromCacheForContinuous(b, m_zoom))
            continue;
        if (m_inFlight.contains(b))
            continue;
        qDebug() << "[perf] cont neighbor request page=" << b << "zoom=" << m_zoom;
        requestRender(b);
        m_inFlight.insert(b);
    }
}

void ContinuousView::requestRender(int page)
{
    // What the document would render now is not the page: the renderer drops it.
    if (m_fileChanged)
        return;
    if (m_renderer->requestPageForContinuous(page, m_zoom)) {
        m_refused.remove(page);
        return;
    }
    if (m_renderer->continuousInFlight() >= PdfRenderer::kMaxContinuousInFlight) {
        m_refused.insert(page);
        qDebug() << "[perf] cont refused page=" << page << "— asking again when a render slot frees";
    }
}

bool ContinuousView::isWanted(int page) const
{
    if (page < 0 || page >= m_pageCount || m_images.contains(page))
        return false;
    if (page == m_trackedPrimary || isPageVisible(page))
        return true;
    // A neighbour is wanted once the centre page's image is there.
    return m_trackedPrimary >= 0 && std::abs(page - m_trackedPrimary) == 1 && m_images.contains(m_trackedPrimary);
}

void ContinuousView::retryRefused()
{
    if (!m_renderer || m_refused.isEmpty() || m_fileChanged)
        return;
    QList<int> pages = m_refused.values();
    const int centre = m_trackedPrimary;
    // The centre page first, then the nearest to it.
    std::sort(pages.begin(), pages.end(), [centre](int a, int b) {
        const auto key = [centre](int p) { return std::make_pair(p != centre, std::abs(p - centre)); };
        return key(a) < key(b) || (key(a) == key(b) && a < b);
    });
    for (const int page : pages) {
        if (!m_refused.contains(page))
            continue;   // served meanwhile, by an image that arrived inside a call below
        if (!isWanted(page)) {
            m_refused.remove(page);
            continue;
        }
        qDebug() << "[perf] cont retry refused page=" << page;
        if (!m_renderer->requestPageForContinuous(page, m_zoom))
            return;   // the slots are taken again: wait for the next one to free
        m_refused.remove(page);
    }
}

void ContinuousView::onContinuousPageReady(int idx, const QImage& image, double renderedScale)
{
    if (image.isNull()) {
        qDebug() << "[perf] cont SKIP continuousPageReady idx=" << idx << "reason=nullImage";
        return;
    }
    if (idx < 0 || idx >= m_pageCount) {
        qDebug() << "[perf] cont SKIP continuousPageReady idx=" << idx << "reason=outOfRange count=" << m_pageCount;
        return;
    }
    m_images.insert(idx, image);
    m_reduced.remove(idx);
    m_renderedScales.insert(idx, renderedScale);
    qDebug() << "[perf] cont ACCEPT continuousPageReady idx=" << idx << "imgW=" << image.width()
             << "renderedScale=" << renderedScale;

    if (dumpEnabled()) {
        const QString name = QStringLiteral("contview_dump_p%1.png").arg(idx);
        image.save(name);
        qDebug().noquote() << "[dump] saved" << ('"' + name + '"') << "w=" << image.width() << "h=" << image.height();
    }

    m_inFlight.remove(idx);
    m_refused.remove(idx);
    if (idx == m_trackedPrimary) {
        m_settleTimer->stop();
        prefetchNeighbors();
    }
    // A render that finishes after the user has scrolled far away must not stay beyond
    // the pages kept around the visible run until the next scroll step.
    pruneImages();
    if (isPageVisible(idx))
        viewport()->update();
}

// ---- the sharp region

void ContinuousView::requestSharpRegion()
{
    if (!m_renderer || m_pageCount == 0 || m_trackedPrimary < 0) {
        qDebug() << "[perf] cont sharp request SKIP reason=noPrimaryPage";
        return;
    }
    const int page = m_trackedPrimary;
    const QSizeF size = m_pageSizes.value(page);
    const double longSidePx = std::max(size.width(), size.height()) * m_zoom;
    if (longSidePx <= kSharpThresholdPx) {
        dropSharpRegion();
        qDebug() << "[perf] cont sharp request SKIP reason=lowZoom longSidePx=" << longSidePx;
        return;
    }
    const int hv = horizontalScrollBar()->value();
    const int vv = verticalScrollBar()->value();
    const int left = pageLeft(page);
    const int top = pageTop(page);
    const int x0 = std::max(hv, left);
    const int y0 = std::max(vv, top);
    const int x1 = std::min(hv + viewport()->width(), left + pageWidthPx(page));
    const int y1 = std::min(vv + viewport()->height(), top + pageHeightPx(page));
    if (x0 >= x1 || y0 >= y1) {
        qDebug() << "[perf] cont sharp request SKIP reason=emptyRegion";
        return;
    }
    const QRect region(x0 - left, y0 - top, x1 - x0, y1 - y0);
    qDebug() << "[perf] cont sharp request page=" << page << "scale=" << m_zoom << "region=" << region;
    emit regionNeeded(page, m_zoom, region);
}

void ContinuousView::onRegionReady(int page, double scale, QRect regionPx, const QImage& image)
{
    if (image.isNull()) {
        qDebug() << "[perf] cont SKIP regionReady page=" << page << "reason=nullImage";
        return;
    }
    const int centre = primaryPage();
    if (page != centre) {
        qDebug() << "[perf] cont SKIP regionReady page=" << page << "reason=notCenterPage center=" << centre;
        return;
    }
    if (std::abs(scale - m_zoom) > kSameZoom) {
        qDebug() << "[perf] cont SKIP regionReady page=" << centre << "reason=zoomMismatch scale=" << scale
                 << "zoom=" << m_zoom;
        return;
    }
    m_sharpPage = page;
    m_sharpZoom = scale;
    m_sharpRect = regionPx;
    m_sharpImage = QPixmap::fromImage(image);
    viewport()->update();
}

// ---- events that drive the passes

void ContinuousView::scrollContentsBy(int, int)
{
    // The whole viewport is drawn again: pages are not blitted by pixel scrolling.
    viewport()->update();
    requestVisiblePages();
    m_pageTimer->start();
    m_sharpTimer->start();
}

void ContinuousView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    requestVisiblePages();
    m_sharpTimer->start();
}
