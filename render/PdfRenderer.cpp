/*
 * Serves page images to the single-page and continuous views: a request is answered from memory,
 * by a disk read or by a render task on a pool, and results come back to the renderer's own thread
 * as signals. Generation counters shared with the tasks mark cancelled or superseded work; page
 * epochs, taken at the request and checked on arrival, drop images made before an edit or a
 * document change. Accepted full-quality images enter a byte-budgeted memory cache and, while the
 * file on disk is still the one opened, the tile cache. Tasks hold the document by plain pointer,
 * so it may close only after releaseDocument() and waitForRenders(); setDocument() cancels and
 * waits by itself.
 */
#include "PdfRenderer.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

#include "DiskReadTask.h"
#include "PageLevelStore.h"
#include "PageRenderTask.h"
#include "PdfDocument.h"
#include "PageAreaRenderTask.h"
#include "ProgressiveRenderTask.h"
#include "QuarnelGate.h"
#include "RegionRenderTask.h"
#include "RenderTaskSupport.h"
#include "TaskPool.h"
#include "TileCacheFile.h"
#include "quarnel.h"

using rendertask::threadTag;

namespace {
const char* boolText(bool b) { return b ? "true" : "false"; }

// How long after an area render its page is copied for the next one: after the frame that
// shows the edit, and well before anyone draws the next shape.
constexpr int kSpareDelayMs = 150;
}  // namespace

// The generation and in-flight counters are shared pointers because tasks on other threads read
// them too: a task keeps its counter alive by its own reference.
PdfRenderer::PdfRenderer(QObject* parent)
    : QObject(parent),
      m_regionGeneration(std::make_shared<QAtomicInt>(0)),
      m_lowResGeneration(std::make_shared<QAtomicInt>(0)),
      m_engineGate(std::make_shared<QuarnelGate>()),
      m_progressiveGeneration(std::make_shared<QAtomicInt>(0)),
      m_continuousGeneration(std::make_shared<QAtomicInt>(0)),
      m_continuousInFlight(std::make_shared<QAtomicInt>(0))
{
    const int ideal = QThread::idealThreadCount();
    // Half the cores, but at least two threads: 8 cores give 4 and 6 give 3, while 5 or fewer give
    // 2.
    m_lowResPool.setMaxThreadCount(ideal > 5 ? ideal / 2 : 2);
    m_lowResPool.setExpiryTimeout(-1);
    // These four threads are shared by single-page, continuous, area and region renders; the
    // priority given at start() decides which waiting task goes first.
    m_fullPool.setMaxThreadCount(4);
    m_fullPool.setExpiryTimeout(-1);
    m_diskReadPool.setMaxThreadCount(kDiskReadThreads);
    m_diskReadPool.setExpiryTimeout(-1);
    // Paired with releaseCopyBlockKeeping() in the destructor, once per renderer, so the block
    // stays for as long as some renderer holds it.
    rendertask::holdCopyBlockKeeping();
}

PdfRenderer::~PdfRenderer()
{
    // A low-res task carries the generation it was requested with, so any other value marks it
    // stale; the size of the jump has no meaning.
    m_lowResGeneration->fetchAndAddOrdered(999);
    // Tasks hold this renderer and its document by plain pointer, so the pools must drain before
    // any member goes. The document has to outlive this wait.
    m_lowResPool.waitForDone();
    m_fullPool.waitForDone();
    m_diskReadPool.waitForDone();
    // The last renderer gone, nothing copies partial images until a document is opened
    // again: the block kept for that copy, as large as a page image, is given back.
    rendertask::releaseCopyBlockKeeping();
    // Levels made for a page of this tab that its view never took.
    PageLevelStore::clear();
    if (renderCallCount.loadAcquire() > 0)
        qDebug() << "[Renderer] total FPDF_RenderPageBitmap calls:" << renderCallCount.loadAcquire();
    // Released after the pools have drained, when no render task can still be working with it.
    m_engineDocument.reset();
}

bool PdfRenderer::hasOpenDocument() const
{
    // After releaseDocument() this is false although the handle may still be open, so new requests
    // are refused in the time before the document is closed.
    return m_document && !m_released.loadAcquire() && m_document->handle();
}

FPDF_PAGE PdfRenderer::loadPage(int pageIndex) const
{
    // The page count is not checked here; PDFium returns null for an index past the end. The
    // PDFium mutex is not taken either, so the caller holds it, and closes the page it gets with
    // FPDF_ClosePage.
    if (!hasOpenDocument() || pageIndex < 0)
        return nullptr;
    return FPDF_LoadPage(m_document->handle(), pageIndex);
}

void PdfRenderer::drawFormFields(FPDF_BITMAP bitmap, FPDF_PAGE page, int startX, int startY, int sizeX,
                                 int sizeY) const
{
    if (hasOpenDocument())
        rendertask::drawFormFields(m_document->handle(), bitmap, page, startX, startY, sizeX, sizeY);
}

void PdfRenderer::setTileCache(std::shared_ptr<TileCacheFile> cache)
{
    m_tileCache = std::move(cache);
    // Pages noted as unreadable failed in the previous cache and say nothing about this one. Reads
    // and writes already started go on with their own reference to the old cache.
    m_diskUnreadable.clear();
}

double PdfRenderer::continuousScale(int page) const
{
    // The scale makes the longer side kFullQualityLongSide pixels whatever the paper size: a page
    // of 612 by 792 points gets kFullQualityLongSide / 792, and its shorter side comes out at
    // about 0.77 of that length. With no document, or a size below one point, the side is taken as
    // one point, which also avoids dividing by zero or a negative.
    const QSizeF size = m_document ? m_document->pageSize(page) : QSizeF(-1, -1);
    const double longSide = std::max(size.width(), size.height());
    return longSide < 1 ? double(kFullQualityLongSide) : kFullQualityLongSide / longSide;
}

// Touches only the cache's in-memory index: no file access on the GUI thread.
bool PdfRenderer::diskHolds(int page) const
{
    // An edited page is refused, since the cache holds pages as the file has them, and so is one
    // whose read failed before; without that second test a damaged entry would be read again on
    // each request instead of rendered.
    return m_tileCache && !m_memoryOnlyPages.contains(page) && !m_diskUnreadable.contains(page)
           && m_tileCache->isOpen() && m_tileCache->has(page, diskSlotFor(page));
}

// The single-page view's disk read takes the place of its progressive render: it is the
// outstanding request (newest wins, cancels make it stale) and is answered by pageReady.
void PdfRenderer::startPageDiskRead(int page)
{
    // The page alone is not enough: a read whose generation has moved on will be dropped when it
    // arrives, so the page needs a new one.
    if (m_progressiveInFlight.loadAcquire() && m_diskReadPage == page
        && m_diskReadGeneration == m_progressiveGeneration->loadAcquire())
        return;   // already on its way
    // Claimed before the task is made, because claiming may move the generation and the read must
    // carry the new value.
    const int gen = claimInFlight(page);
    const quint64 epoch = pageEpoch(page);
    m_diskReadPage = page;
    m_diskReadGeneration = gen;
    auto* task = new DiskReadTask(m_tileCache, page, diskSlotFor(page), m_progressiveGeneration, gen,
                                  m_diskReadsOutstanding, true);
    connect(task, &DiskReadTask::finished, this,
            [this, gen, epoch](int p, const QImage& image) { onPageDiskRead(p, image, gen, epoch); });
    m_diskReadPool.start(task, 10);
}

void PdfRenderer::onPageDiskRead(int page, const QImage& image, int generation, quint64 epoch)
{
    // Checked before the in-flight flag is cleared: with another generation the flag may already
    // belong to a newer request.
    if (m_progressiveGeneration->loadAcquire() != generation) {
        qDebug() << "[perf] drop page=" << page << "reason=diskReadStale";
        return;
    }
    m_progressiveInFlight.storeRelease(0);
    if (isStaleEpoch(page, epoch)) {
        qDebug() << "[perf] drop page=" << page << "reason=epochStale";
        return;
    }
    if (image.isNull()) {
        // Damaged or unreadable: render the page instead, now and from now on.
        m_diskUnreadable.insert(page);
        qDebug() << "[perf] disk read failed page=" << page << "currentPage=" << m_currentPage;
        // With the page now marked unreadable, requestPage() passes over the disk and starts a
        // render. A page the user has left is not rendered; it is asked for again when needed.
        if (page == m_currentPage)
            requestPage(page, m_lastScale);
        return;
    }
    qDebug() << "[perf] cache hit page=" << page << "source=disk thread=" << threadTag();
    insertIntoCache(page, image);
    emit pageReady(page, image);
}

void PdfRenderer::startContinuousDiskRead(int page, double renderedScale)
{
    const int gen = m_continuousGeneration->loadAcquire();
    // Maps a page to the generation of its running read. An entry of an older generation does not
    // count, as its result will be dropped. Disk reads take no continuous render slot.
    const auto running = m_continuousDiskReads.constFind(page);
    if (running != m_continuousDiskReads.constEnd() && running.value() == gen)
        return;   // already on its way
    m_continuousDiskReads.insert(page, gen);
    const quint64 epoch = pageEpoch(page);
    auto* task = new DiskReadTask(m_tileCache, page, diskSlotFor(page), m_continuousGeneration, gen, m_diskReadsOutstanding);
    connect(task, &DiskReadTask::finished, this, [this, renderedScale, gen, epoch](int p, const QImage& image) {
        onContinuousDiskRead(p, image, renderedScale, gen, epoch);
    });
    m_diskReadPool.start(task, 5);
}

void PdfRenderer::onContinuousDiskRead(int page, const QImage& image, double renderedScale, int generation,
                                       quint64 epoch)
{
    // The default differs from generation, so a missing entry never matches. For generation 7 a
    // missing entry gives 6, and an entry of 8, set by a newer read of the page, stays in place.
    if (m_continuousDiskReads.value(page, generation - 1) == generation)
        m_continuousDiskReads.remove(page);
    if (m_continuousGeneration->loadAcquire() != generation) {
        qDebug() << "[perf] cont drop page=" << page << "reason=diskReadStale";
        return;
    }
    if (isStaleEpoch(page, epoch)) {
        qDebug() << "[perf] cont drop page=" << page << "reason=epochStale";
        return;
    }
    if (image.isNull()) {
        // The view was told the page is coming: render it, now or when a slot frees.
        m_diskUnreadable.insert(page);
        qDebug() << "[perf] cont disk read failed page=" << page;
        // A refusal here means that all render slots are taken. The page is then kept with its
        // generation, and startContinuousFallbacks() tries again when a render finishes.
        if (!requestPageForContinuous(page, renderedScale))
            m_continuousFallbacks.insert(page, generation);
        return;
    }
    qDebug() << "[perf] cont cache hit disk page=" << page << "renderedScale=" << renderedScale;
    insertIntoCache(page, image);
    emit continuousPageReady(page, image, renderedScale);
}

void PdfRenderer::startContinuousFallbacks()
{
    const int gen = m_continuousGeneration->loadAcquire();
    for (auto it = m_continuousFallbacks.begin(); it != m_continuousFallbacks.end();) {
        // A cancel has happened since this page was noted, so the view no longer waits for it.
        if (it.value() != gen) {
            it = m_continuousFallbacks.erase(it);
            continue;
        }
        // The 0 has no effect: requestPageForContinuous() works out the scale from the page size.
        // At the first refusal the remaining pages stay noted for the next free slot.
        if (!requestPageForContinuous(it.key(), 0))
            return;   // the slots are taken again
        it = m_continuousFallbacks.erase(it);
    }
}

void PdfRenderer::resetSafetyNet()
{
    // -1 matches no page, so the next request or failure starts a fresh count.
    m_safetyNetPage = -1;
    m_safetyNetCount = 0;
}

void PdfRenderer::requestPage(int pageIndex, double scale)
{
    if (!hasOpenDocument())
        return;
    // Asking for another page ends the retry count. Asking again for the page being retried does
    // not, so a view that repeats its request cannot extend the retries without end.
    if (!m_inSafetyNet && pageIndex != m_safetyNetPage)
        resetSafetyNet();
    // The gate is shared with the render tasks. Once it reports the engine off, the engine
    // document is dropped and tasks made from here on get a null one.
    if (m_engineDocument && m_engineGate && m_engineGate->engineOff()) {
        qDebug() << "[Renderer] QuarnelPDF disabled for this document — freeing QuarnelDoc, using PDFium only";
        m_engineDocument.reset();
    }

    // Full quality tries memory, then disk, then a render. A memory hit emits pageReady before
    // this call returns, so the caller must be ready for the signal by then.
    if (wantsFullQuality(pageIndex, scale)) {
        const auto hit = m_memoryCache.constFind(pageIndex);
        if (hit != m_memoryCache.constEnd()) {
            qDebug() << "[perf] cache hit page=" << pageIndex << "thread=" << threadTag();
            emit pageReady(pageIndex, hit.value());
            return;
        }
        if (diskHolds(pageIndex)) {
            // The disk read is not given a scale; if it fails, onPageDiskRead() renders the page
            // at this one.
            m_lastScale = scale;
            startPageDiskRead(pageIndex);
            return;
        }

        const int gen = claimPageRender(pageIndex, scale);
        // Taken now and compared on arrival: an edit made while the render runs changes the epoch,
        // and the finished image is then recognised as old.
        const quint64 epoch = pageEpoch(pageIndex);
        auto* task = new ProgressiveRenderTask(this, m_document, m_progressiveGeneration, m_engineDocument,
                                               RenderRequest{pageIndex, scale, annotationsFor(pageIndex), true, gen},
                                               m_engineGate);
        connect(task, &ProgressiveRenderTask::finished, this,
                [this, gen, epoch](int page, const QImage& image) { onPageFinished(page, image, true, gen, epoch); });
        connect(task, &ProgressiveRenderTask::pageObjectCount, this, &PdfRenderer::onPageObjectCount);
        connect(task, &ProgressiveRenderTask::pagePartial, this,
                [this, epoch](int page, double s, const QImage& image) { relayPartial(page, s, image, epoch); });
        // Priority 10 puts the page being viewed ahead of waiting continuous and region renders,
        // which start at 5.
        m_fullPool.start(task, 10);
        return;
    }

    // The generation is read but not moved, so low-res renders of many pages can run side by side.
    // Their images go straight to pageReady and are neither cached nor stored.
    const int gen = m_lowResGeneration->loadAcquire();
    const quint64 epoch = pageEpoch(pageIndex);
    auto* task = new PageRenderTask(this, m_document, m_lowResGeneration, m_engineDocument,
                                    RenderRequest{pageIndex, scale, annotationsFor(pageIndex), false, gen},
                                    m_engineGate);
    connect(task, &PageRenderTask::finished, this,
            [this, gen, epoch](int page, const QImage& image) { onPageFinished(page, image, false, gen, epoch); });
    connect(task, &PageRenderTask::pageObjectCount, this, &PdfRenderer::onPageObjectCount);
    m_lowResPool.start(task, 0);
}

// Needs a document, which callers check first. The second test catches large pages at a small
// scale: 5000 points at 0.2 is still 1000 pixels long. The negated comparison sends a scale that
// is not a number to full quality.
bool PdfRenderer::wantsFullQuality(int page, double scale) const
{
    const QSizeF size = m_document->pageSize(page);
    return !(scale <= kLowResThreshold) || scale * std::max(size.width(), size.height()) > kLowResLongSide;
}

bool PdfRenderer::renderTrusted()
{
    // With no file open there is nothing to distrust. Callers reject stale epochs before asking,
    // which also spares them the stat calls made below.
    if (!m_document || !m_document->handle())
        return true;
    if (!m_sourceChangeTold && m_document->fileChangedSinceOpen()) {
        // Set before the signal, so that a slot leading back here does not announce it again;
        // setDocument() clears it for the next file.
        m_sourceChangeTold = true;
        qDebug() << "[render] the document's file changed on disk:" << m_document->path();
        emit sourceChanged();
    }
    // A different question from the one above: a path that names another file is worth telling the
    // user, but images are refused when the bytes PDFium reads are no longer whole.
    return !m_document->changedOnDisk();
}

void PdfRenderer::relayPartial(int page, double scale, const QImage& image, quint64 epoch)
{
    // Partial images are shown and not cached, so the checks here are just those that keep old or
    // damaged content off the screen.
    if (!isStaleEpoch(page, epoch) && renderTrusted())
        emit pagePartial(page, scale, image);
}

void PdfRenderer::onPageFinished(int page, const QImage& image, bool fullQuality, int generation, quint64 epoch)
{
    // Only the render that still owns the generation may clear the flag. If page 3 was started
    // with 5 and page 4 then moved it to 6, the late result of page 3 must leave page 4 marked as
    // in flight.
    if (fullQuality && m_progressiveGeneration->loadAcquire() == generation)
        m_progressiveInFlight.storeRelease(0);
    const bool hasCache = m_memoryCache.contains(page);

    if (!image.isNull() && isStaleEpoch(page, epoch)) {
        // Rendered from the page as it was before an edit; whoever changed it asks again.
        qDebug() << "[perf] drop page=" << page << "reason=epochStale";
        return;
    }

    if (image.isNull()) {
        qDebug() << "[perf] drop page=" << page << "reason=nullResult" << "currentPage=" << m_currentPage
                 << "hasCache=" << boolText(hasCache);
        // An empty result matters only when the page is on screen, has no cached image and no
        // other request is on its way: nothing else would then fill the view.
        if (fullQuality && page == m_currentPage && !hasCache && !m_progressiveInFlight.loadAcquire()) {
            if (m_safetyNetPage != page)
                resetSafetyNet();
            // After kSafetyNetRetries new requests the next empty result ends here, so a page that
            // cannot be rendered does not loop for ever.
            if (m_safetyNetCount >= kSafetyNetRetries) {
                qDebug() << "[perf] SAFETY NET: giving up page=" << page << "after" << m_safetyNetCount
                         << "retries";
                return;
            }
            // Count and page are recorded before the request, and m_inSafetyNet tells
            // requestPage() that this is a retry, so it leaves the count alone.
            ++m_safetyNetCount;
            m_safetyNetPage = page;
            qDebug() << "[perf] SAFETY NET: re-request page=" << page << "scale=" << m_lastScale;
            m_inSafetyNet = true;
            requestPage(page, m_lastScale);
            m_inSafetyNet = false;
        }
        return;
    }
    if (!renderTrusted()) {
        qDebug() << "[perf] drop page=" << page << "reason=fileChanged";
        return;
    }
    // A full-quality image is kept only for the page setCurrentPage() named last, so the view must
    // set the page before its result arrives. Low-res images pass for any page.
    if (fullQuality && page != m_currentPage) {
        qDebug() << "[perf] drop page=" << page << "reason=notCurrent" << "currentPage=" << m_currentPage
                 << "hasCache=" << boolText(hasCache);
        return;
    }
    if (fullQuality) {
        // A good image ends the retries, so a later failure of this page gets the full number
        // again.
        if (page == m_safetyNetPage)
            resetSafetyNet();
        insertIntoCache(page, image);
        storeToDisk(page, image);
    }
    emit pageReady(page, image);
}

// The scale argument is unused: the render and the scale reported to the view both come from
// continuousScale(). False means that nothing was started; the view can ask again on
// continuousSlotFreed. The disk is not tried here, which is requestFromCacheForContinuous()'s
// part.
bool PdfRenderer::requestPageForContinuous(int pageIndex, double)
{
    if (!hasOpenDocument()) {
        qDebug() << "[perf] cont SKIP page=" << pageIndex << "reason=noDoc";
        return false;
    }
    const double s = continuousScale(pageIndex);
    const auto hit = m_memoryCache.constFind(pageIndex);
    if (hit != m_memoryCache.constEnd()) {
        qDebug() << "[perf] cont cache hit mem page=" << pageIndex << "renderedScale=" << s;
        emit continuousPageReady(pageIndex, hit.value(), s);
        return true;
    }
    const int inFlight = m_continuousInFlight->loadAcquire();
    if (inFlight > kMaxContinuousInFlight - 1) {
        qDebug() << "[perf] cont SKIP page=" << pageIndex << "reason=maxConcurrent(" << inFlight << "/"
                 << kMaxContinuousInFlight << ")";
        return false;
    }
    // The slot is taken here and given back once: by onContinuousFinished() when the task reports,
    // or through the discard counter when the task is deleted without having run.
    m_continuousInFlight->fetchAndAddOrdered(1);
    const int gen = m_continuousGeneration->loadAcquire();
    const quint64 epoch = pageEpoch(pageIndex);
    auto* task = new ProgressiveRenderTask(this, m_document, m_continuousGeneration, m_engineDocument,
                                           RenderRequest{pageIndex, s, annotationsFor(pageIndex), true, gen},
                                           m_engineGate);
    task->setDiscardCounter(m_continuousInFlight);
    connect(task, &ProgressiveRenderTask::finished, this, [this, s, gen, epoch](int page, const QImage& image) {
        onContinuousFinished(page, image, s, gen, epoch);
    });
    connect(task, &ProgressiveRenderTask::pagePartial, this,
            [this, epoch](int page, double scale, const QImage& image) { relayPartial(page, scale, image, epoch); });
    qDebug() << "[perf] cont render start page=" << pageIndex;
    m_fullPool.start(task, 5);
    return true;
}

void PdfRenderer::onContinuousFinished(int page, const QImage& image, double renderedScale, int generation,
                                       quint64 epoch)
{
    // Given back before anything else and for every outcome, so that the fallbacks and the views
    // answering the signal below find the slot free.
    m_continuousInFlight->fetchAndSubOrdered(1);
    if (image.isNull()) {
        qDebug() << "[perf] cont drop page=" << page << "reason=nullResult";
    } else if (m_continuousGeneration->loadAcquire() != generation) {
        qDebug() << "[perf] cont drop page=" << page << "reason=genStale";
    } else if (isStaleEpoch(page, epoch)) {
        qDebug() << "[perf] cont drop page=" << page << "reason=epochStale";
    } else if (!renderTrusted()) {
        qDebug() << "[perf] cont drop page=" << page << "reason=fileChanged";
    } else {
        insertIntoCache(page, image);
        storeToDisk(page, image);
        qDebug() << "[perf] cont render done page=" << page;
        emit continuousPageReady(page, image, renderedScale);
    }
    // Fallback pages get the slot before the signal goes out: the view was already told that they
    // are coming and will not ask for them again.
    startContinuousFallbacks();
    emit continuousSlotFreed();
}

void PdfRenderer::insertIntoCache(int pageIndex, const QImage& image)
{
    // The first image of a page stays. To replace one, the old entry must be dropped first, as
    // dropPageImages() does; this also keeps the byte count from adding a page twice.
    if (image.isNull() || m_memoryCache.contains(pageIndex))
        return;
    m_memoryCache.insert(pageIndex, image);
    m_memoryCacheBytes += image.sizeInBytes();
    evictCache();
}

qint64 PdfRenderer::budgetedBytes() const
{
    // An absent spare counts as 0, since a null image has no bytes.
    return m_memoryCacheBytes + m_spare.image.sizeInBytes() + qint64(rendertask::keptCopyBlockBytes());
}

void PdfRenderer::evictCache()
{
    // The page copies kept beside the cache (the spare copy of the page being marked up,
    // the block kept for the next partial image) are as large as a page image each and
    // count within the budget. The block goes first: it costs only its remaking.
    if (budgetedBytes() <= kMemoryBudget)
        return;
    rendertask::releaseKeptCopyBlock();
    if (budgetedBytes() <= kMemoryBudget)
        return;
    QList<QPair<int, int>> byDistance;   // (distance, page)
    // Distance is counted in pages from the current one. With page 10 current and pages 4, 9, 10
    // and 13 cached, the distances are 6, 1, 0 and 3, and pages go in the order 4, 13, 9, 10.
    for (auto it = m_memoryCache.cbegin(); it != m_memoryCache.cend(); ++it)
        byDistance.append({std::abs(it.key() - m_currentPage), it.key()});
    std::sort(byDistance.begin(), byDistance.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [distance, page] : byDistance) {
        // The last kPagesKept pages stay even when they exceed the budget, so very large pages can
        // hold the total above it.
        if (budgetedBytes() <= kMemoryBudget || m_memoryCache.size() <= kPagesKept)
            break;
        m_memoryCacheBytes -= m_memoryCache.take(page).sizeInBytes();
    }
}

bool PdfRenderer::diskStoresAllowed()
{
    if (m_diskStoresStopped)
        return false;
    // The cache is keyed by the file as opened. Once a read failed (a page may have come
    // out blank) or the file on disk is no longer that file, nothing rendered from now on
    // is known to be a page of it.
    if (m_document && m_document->handle() && !m_document->fileUnchanged()) {
        // Stays set until setDocument(), even if the file later looks unchanged again. Waiting
        // images are dropped too, as they could no longer be written under this file's key.
        m_diskStoresStopped = true;
        m_diskWriteBacklog.clear();
        m_diskWriteBacklogImages.clear();
        m_diskWriteBacklogBytes = 0;
        qDebug() << "[cache] disk stores stopped: the file changed on disk or a read failed";
        return false;
    }
    return true;
}

void PdfRenderer::storeToDisk(int page, const QImage& image)
{
    // diskStoresAllowed() comes last because it makes stat calls; the cheaper tests before it
    // settle many cases.
    if (!m_tileCache || !m_tileCache->isOpen() || m_pendingDiskWrites.contains(page)
        || m_memoryOnlyPages.contains(page) || !diskStoresAllowed())
        return;
    // A page whose write is running, or all writes taken: the page waits with its image
    // (shared with the memory cache while that holds it), within a byte budget of its own.
    if (m_pendingDiskWrites.size() >= kMaxDiskWrites) {
        // A page waits at most once: its older image leaves the list and the byte count before the
        // newer one is added at the end.
        if (m_diskWriteBacklog.removeAll(page) > 0)
            m_diskWriteBacklogBytes -= m_diskWriteBacklogImages.take(page).sizeInBytes();
        m_diskWriteBacklog.append(page);
        m_diskWriteBacklogImages.insert(page, image);
        m_diskWriteBacklogBytes += image.sizeInBytes();
        // The oldest go first, but one image stays even if it alone exceeds the budget. A dropped
        // page loses just its disk copy and can be rendered again.
        while (m_diskWriteBacklogBytes > kDiskBacklogBudget && m_diskWriteBacklog.size() > 1) {
            const int oldest = m_diskWriteBacklog.takeFirst();
            m_diskWriteBacklogBytes -= m_diskWriteBacklogImages.take(oldest).sizeInBytes();
            qDebug() << "[perf] disk write dropped page=" << oldest << "reason=backlogFull";
        }
        return;
    }
    m_diskUnreadable.remove(page);
    m_pendingDiskWrites.insert(page);
    // One counter per page, made at its first write and kept, so that invalidatePage() can reach a
    // write that is already running. The task shares ownership of it.
    auto& generation = m_diskWriteGenerations[page];
    if (!generation)
        generation = std::make_shared<QAtomicInt>(0);
    const int expected = generation->loadAcquire();
    // The image was made under the page's present setting: a render of the other one is
    // stale by its epoch and never gets here.
    const quint8 slot = diskSlotFor(page);

    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, page] {
        // The page leaves the pending set first; otherwise the backlog would find no free place
        // for its next write.
        m_pendingDiskWrites.remove(page);
        watcher->deleteLater();
        startBackloggedDiskWrite();
    });
    // Global pool thread: works on its own references only.
    watcher->setFuture(QtConcurrent::run(TaskPool::instance(),
                                         [cache = m_tileCache, image, page, slot, generation, expected] {
        // The cache asks this before the image counts as stored: a write started at 0 is dropped
        // once invalidatePage() has moved the counter to 1.
        cache->store(page, slot, image,
                     [&generation, expected] { return generation->loadAcquire() == expected; });
    }));
}

void PdfRenderer::dropBackloggedDiskWrite(int page)
{
    // The bytes are subtracted only if the page was in fact waiting, which makes a second call
    // harmless.
    if (m_diskWriteBacklog.removeAll(page) > 0)
        m_diskWriteBacklogBytes -= m_diskWriteBacklogImages.take(page).sizeInBytes();
}

void PdfRenderer::startBackloggedDiskWrite()
{
    // Newest first: those pages are nearest to where the user is. A page whose own write
    // is still running stays waiting.
    for (int i = m_diskWriteBacklog.size() - 1; i >= 0 && m_pendingDiskWrites.size() < kMaxDiskWrites; --i) {
        const int page = m_diskWriteBacklog.at(i);
        if (m_pendingDiskWrites.contains(page))
            continue;
        // Copied out first, because dropping the page from the backlog also removes its image
        // there. The copy shares the pixels.
        const QImage image = m_diskWriteBacklogImages.value(page);
        dropBackloggedDiskWrite(page);
        storeToDisk(page, image);
    }
}

void PdfRenderer::requestRegion(int pageIndex, double scale, QRect regionPx)
{
    if (!hasOpenDocument())
        return;
    // Moved before the task is made, as the task gets the counter and no number. Each request thus
    // replaces the previous region, whatever page that was for.
    m_regionGeneration->fetchAndAddOrdered(1);
    const quint64 epoch = pageEpoch(pageIndex);
    auto* task = new RegionRenderTask(this, m_document, pageIndex, scale, regionPx, m_regionGeneration,
                                      annotationsFor(pageIndex));
    connect(task, &RegionRenderTask::finished, this,
            [this, epoch](int page, double s, QRect region, const QImage& img) {
                if (img.isNull())
                    return;
                if (isStaleEpoch(page, epoch)) {
                    qDebug() << "[perf] region drop page=" << page << "reason=epochStale";
                    return;
                }
                if (!renderTrusted())
                    return;
                emit regionReady(page, s, region, img);
            });
    m_fullPool.start(task, 5);
}

// True means the page was sent already or is being read from disk. No render starts here, though a
// disk read that fails leads to one for the current page.
bool PdfRenderer::requestFromCache(int pageIndex)
{
    if (!hasOpenDocument())
        return false;
    const auto hit = m_memoryCache.constFind(pageIndex);
    if (hit != m_memoryCache.constEnd()) {
        qDebug() << "[perf] cache-only hit mem page=" << pageIndex;
        emit pageReady(pageIndex, hit.value());
        return true;
    }
    if (!diskHolds(pageIndex))
        return false;
    qDebug() << "[perf] cache-only hit disk page=" << pageIndex << "(reading)";
    startPageDiskRead(pageIndex);
    return true;
}

// Like requestFromCache(), but for the continuous view: it works out its own scale, ignoring the
// argument, and needs no render slot.
bool PdfRenderer::requestFromCacheForContinuous(int pageIndex, double)
{
    if (!hasOpenDocument())
        return false;
    const double s = continuousScale(pageIndex);
    const auto hit = m_memoryCache.constFind(pageIndex);
    if (hit != m_memoryCache.constEnd()) {
        qDebug() << "[perf] cache-only-for-cont hit mem page=" << pageIndex << "renderedScale=" << s;
        emit continuousPageReady(pageIndex, hit.value(), s);
        return true;
    }
    if (!diskHolds(pageIndex))
        return false;
    qDebug() << "[perf] cache-only-for-cont hit disk page=" << pageIndex << "renderedScale=" << s << "(reading)";
    startContinuousDiskRead(pageIndex, s);
    return true;
}

// For a page whose content was edited. Besides dropping its images it bars the page from the disk
// cache, which is keyed by the file and must not serve or receive the edited page.
void PdfRenderer::invalidatePage(int pageIndex)
{
    dropPageImages(pageIndex);

    // Bump before the cache entries are emptied under the cache lock, so that a write
    // already running either lands first (and is emptied) or sees the move and drops.
    if (const auto gen = m_diskWriteGenerations.value(pageIndex))
        gen->fetchAndAddOrdered(1);
    // The page stays barred until setDocument() empties this set, so later renders of it live in
    // memory alone.
    m_memoryOnlyPages.insert(pageIndex);
    dropBackloggedDiskWrite(pageIndex);
    m_continuousDiskReads.remove(pageIndex);
    if (m_tileCache)
        m_tileCache->invalidatePage(pageIndex);
}

void PdfRenderer::rerenderArea(int pageIndex, double scale, const QRectF& areaPt)
{
    // Base and spare must be taken before invalidatePage(), which drops both. The local copy keeps
    // the old pixels alive for the area render.
    const QImage base = m_memoryCache.value(pageIndex);
    QImage target = takeSpare(pageIndex, base);
    invalidatePage(pageIndex);
    // Without a full-quality image to build on, or with an empty area, the whole page is rendered
    // instead.
    if (base.isNull() || !hasOpenDocument() || areaPt.isEmpty() || !wantsFullQuality(pageIndex, scale)) {
        requestPage(pageIndex, scale);
        return;
    }
    // The area render is the page's render in flight, as a whole one would be.
    const int gen = claimPageRender(pageIndex, scale);
    const quint64 epoch = pageEpoch(pageIndex);
    qDebug() << "[perf] area render start page=" << pageIndex << "area=" << areaPt << "spare=" << !target.isNull();
    auto* task = new PageAreaRenderTask(this, m_progressiveGeneration,
                                        RenderRequest{pageIndex, scale, annotationsFor(pageIndex), true, gen}, base,
                                        std::move(target), areaPt);
    connect(task, &PageAreaRenderTask::finished, this, [this, gen, epoch](int page, const QImage& image) {
        onPageFinished(page, image, true, gen, epoch);
        // Equal keys mean that onPageFinished() accepted this very image into the cache. A dropped
        // result gets no spare.
        if (!image.isNull() && m_memoryCache.value(page).cacheKey() == image.cacheKey())
            prepareSpare(page);
    });
    m_fullPool.start(task, 10);
}

int PdfRenderer::claimPageRender(int pageIndex, double scale)
{
    m_lastScale = scale;
    return claimInFlight(pageIndex);
}

// Moves the generation only when something is in flight. With a render running at 7 the new one
// gets 8 and the old result no longer matches; with nothing running it stays 7.
int PdfRenderer::claimInFlight(int pageIndex)
{
    if (m_progressiveInFlight.loadAcquire()) {
        qDebug() << "[perf] drop page=" << m_inFlightPage.loadAcquire()
                 << "reason=newest-wins replacing with page=" << pageIndex;
        m_progressiveGeneration->fetchAndAddOrdered(1);
    }
    m_progressiveInFlight.storeRelease(1);
    m_inFlightPage.storeRelease(pageIndex);
    return m_progressiveGeneration->loadAcquire();
}

void PdfRenderer::setCurrentPage(int page)
{
    // The spare exists for repeated edits of the page on screen; on another page it would only
    // take up cache budget.
    if (page != m_currentPage)
        dropSpare();
    m_currentPage = page;
}

void PdfRenderer::prepareSpare(int page)
{
    // Also moves the serial captured below, so that of several quick edits only the last timer
    // leads to a copy.
    dropSpare();
    // Copied once the window has drawn the edit: fifty megabytes copied into fresh memory
    // while it draws slowed that frame down by about as much as the area render took.
    QTimer::singleShot(kSpareDelayMs, this, [this, page, serial = m_spareSerial] { copySpare(page, serial); });
}

void PdfRenderer::copySpare(int page, quint64 serial)
{
    // Another edit, a page change or a cleared cache during the delay has made this copy
    // pointless.
    if (serial != m_spareSerial || page != m_currentPage)
        return;
    const QImage image = m_memoryCache.value(page);
    if (image.isNull() || image.format() != QImage::Format_ARGB32)
        return;
    auto* watcher = new QFutureWatcher<QImage>(this);
    // The key names the image the copy was made from; takeSpare() compares it later to make sure
    // both still show the same content.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, page, serial, key = image.cacheKey()] {
        watcher->deleteLater();
        // Asked again, since the copy ran on another thread and the page or its image may have
        // changed meanwhile.
        if (serial == m_spareSerial && page == m_currentPage) {
            m_spare = SpareImage{page, key, watcher->result()};
            evictCache();
        }
    });
    // copy() makes pixels of its own, so drawing into the spare later neither touches the cached
    // image nor forces another full copy.
    watcher->setFuture(QtConcurrent::run(TaskPool::instance(), [image] { return image.copy(); }));
}

QImage PdfRenderer::takeSpare(int page, const QImage& base)
{
    QImage spare;
    // A spare is handed out only if it was copied from exactly this base; one made from an earlier
    // image would bring back content from before an edit.
    if (m_spare.page == page && !base.isNull() && m_spare.baseKey == base.cacheKey())
        spare = std::move(m_spare.image);
    dropSpare();
    return spare;
}

void PdfRenderer::dropSpare()
{
    // Voids a waiting timer and a running copy as well, as both carry the serial they started
    // with.
    ++m_spareSerial;
    m_spare = SpareImage{};
}

void PdfRenderer::dropPageImages(int pageIndex)
{
    if (m_spare.page == pageIndex)
        dropSpare();
    const auto it = m_memoryCache.find(pageIndex);
    if (it != m_memoryCache.end()) {
        // The bytes are subtracted while the entry still exists; after erase() the iterator is no
        // longer valid.
        m_memoryCacheBytes -= it.value().sizeInBytes();
        m_memoryCache.erase(it);
    }
    m_objectCounts.remove(pageIndex);
    // A page image waiting for its disk write was made under the old setting and would
    // land in the new setting's slot.
    dropBackloggedDiskWrite(pageIndex);
    // Continuous and region renders of the page keep running, but what they bring back
    // is of the old content or setting.
    ++m_pageEpochs[pageIndex];
    // These counters are not per page, so renders of other pages become stale too and must be
    // requested again by whoever still needs them.
    m_lowResGeneration->fetchAndAddOrdered(1);
    m_progressiveGeneration->fetchAndAddOrdered(1);
    // The cancelled render no longer matches the generation and cannot clear this flag itself;
    // left set, it would hold back the safety net.
    m_progressiveInFlight.storeRelease(0);
    resetSafetyNet();
}

void PdfRenderer::cancelPending()
{
    m_lowResGeneration->fetchAndAddOrdered(1);
    m_progressiveGeneration->fetchAndAddOrdered(1);
    m_continuousGeneration->fetchAndAddOrdered(1);
    // Unstarted tasks are deleted unrun; continuous ones give back their slot as they go.
    const int continuousBefore = m_continuousInFlight->loadAcquire();
    // Region renders wait in the full pool, so this removes them as well although their own
    // generation is not moved.
    m_lowResPool.clear();
    m_fullPool.clear();
    m_diskReadPool.clear();
    // Reads deleted before they ran never report back, so their entries would otherwise stay
    // behind.
    m_continuousDiskReads.clear();
    m_continuousFallbacks.clear();
    // Queued, so that a view asking again does so after the caller (setDocument among
    // them) has finished replacing what it cancelled.
    if (m_continuousInFlight->loadAcquire() < continuousBefore)
        QMetaObject::invokeMethod(this, &PdfRenderer::continuousSlotFreed, Qt::QueuedConnection);
    m_progressiveInFlight.storeRelease(0);
    resetSafetyNet();
}

// Empties memory and the disk backlog but leaves stored disk pages alone. Tasks stay in their
// pools; results with an old generation are dropped, and continuous slots come back as those tasks
// report.
void PdfRenderer::clearCache()
{
    dropSpare();
    m_lowResGeneration->fetchAndAddOrdered(1);
    m_progressiveGeneration->fetchAndAddOrdered(1);
    m_continuousGeneration->fetchAndAddOrdered(1);
    m_memoryCache.clear();
    m_memoryCacheBytes = 0;
    m_diskWriteBacklog.clear();
    m_diskWriteBacklogImages.clear();
    m_diskWriteBacklogBytes = 0;
    m_continuousDiskReads.clear();
    m_continuousFallbacks.clear();
    m_objectCounts.clear();
    m_progressiveInFlight.storeRelease(0);
    resetSafetyNet();
}

void PdfRenderer::releaseDocument()
{
    // Set before the cancel, so that a view asking again is refused. Renders already running go
    // on: call waitForRenders() before closing the document.
    m_released.storeRelease(1);
    cancelPending();
}

void PdfRenderer::waitForRenders()
{
    // Blocks until running and queued tasks are done. Their results may still be waiting as queued
    // signals, which the generation and epoch checks deal with. Disk writes are not waited for;
    // they work on their own references.
    m_fullPool.waitForDone();
    m_lowResPool.waitForDone();
    m_diskReadPool.waitForDone();
}

bool PdfRenderer::rendersRunning() const
{
    // Counts tasks being run, not those still waiting in a queue, and does not block.
    return m_fullPool.activeThreadCount() + m_lowResPool.activeThreadCount() + m_diskReadPool.activeThreadCount() > 0;
}

void PdfRenderer::setDocument(PdfDocument* document)
{
    // Cancel, then wait, and only then switch: running tasks still use the old document's pointer.
    // The tile cache is not touched here; setTileCache() changes it.
    cancelPending();
    waitForRenders();
    m_released.storeRelease(0);
    m_document = document;
    m_diskUnreadable.clear();
    m_diskStoresStopped = false;
    m_sourceChangeTold = false;
    // Results of the previous file still queued for this thread (a region, say) are of
    // pages that are no longer there.
    ++m_documentEpoch;
    clearCache();
    m_engineDocument.reset();
    m_objectCounts.clear();
    annotationsInBitmap.clear();
    // A new gate, so that an engine switched off for the previous document gets another chance
    // with this one.
    m_engineGate = std::make_shared<QuarnelGate>();
    // A document opened from a file starts with every page as saved.
    m_memoryOnlyPages.clear();
}

// Unlike evictCache() this ignores the budget and the minimum number of pages. If keepPage is not
// cached, the cache ends up empty.
void PdfRenderer::trimMemory(int keepPage)
{
    dropSpare();
    for (auto it = m_memoryCache.begin(); it != m_memoryCache.end();) {
        if (it.key() == keepPage) {
            ++it;
            continue;
        }
        m_memoryCacheBytes -= it.value().sizeInBytes();
        it = m_memoryCache.erase(it);
    }
}

void PdfRenderer::onPageObjectCount(int pageIndex, int count)
{
    m_objectCounts.insert(pageIndex, count);
}

bool PdfRenderer::isHeavyPage(int pageIndex) const
{
    const auto it = m_objectCounts.constFind(pageIndex);
    // A page not counted yet is taken as heavy until a render reports its objects. The limit
    // itself is not heavy: 100000 gives false, 100001 true.
    return it == m_objectCounts.constEnd() || it.value() > 100000;
}
