#include "ThumbnailWorker.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "RenderTaskSupport.h"
#include "TileCacheFile.h"

namespace {

// Heap order for std::push_heap/pop_heap: the smallest priority value comes out first.
bool laterThan(const ThumbnailRequest& a, const ThumbnailRequest& b)
{
    return a.priority > b.priority;
}

// An embedded page thumbnail in whatever layout PDFium decoded it to, as an ARGB32 image.
// PDFium mutex held.
QImage imageFromBitmap(FPDF_BITMAP bitmap)
{
    const int w = FPDFBitmap_GetWidth(bitmap);
    const int h = FPDFBitmap_GetHeight(bitmap);
    const int stride = FPDFBitmap_GetStride(bitmap);
    const auto* bits = static_cast<const uchar*>(FPDFBitmap_GetBuffer(bitmap));
    if (!bits || w <= 0 || h <= 0 || stride <= 0)
        return {};
    QImage::Format format = QImage::Format_Invalid;
    switch (FPDFBitmap_GetFormat(bitmap)) {
    case FPDFBitmap_Gray: format = QImage::Format_Grayscale8; break;
    case FPDFBitmap_BGR: format = QImage::Format_BGR888; break;
    case FPDFBitmap_BGRx: format = QImage::Format_RGB32; break;
    case FPDFBitmap_BGRA: format = QImage::Format_ARGB32; break;
    case FPDFBitmap_BGRA_Premul: format = QImage::Format_ARGB32_Premultiplied; break;
    default: return {};
    }
    QImage image = QImage(bits, w, h, stride, format).copy();
    if (format == QImage::Format_RGB32) {
        // The padding byte is undefined; Qt expects it opaque.
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] |= 0xff000000u;
        }
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

ThumbnailWorker::ThumbnailWorker(FPDF_DOCUMENT document, TileCacheFile* cache, QObject* parent)
    : QThread(parent), m_document(document), m_cache(cache)
{
}

ThumbnailWorker::~ThumbnailWorker()
{
    // The pool waits for the thread before deleting; a worker that never ran still owns
    // its document.
    if (m_document) {
        PdfiumLocker lock;
        FPDF_CloseDocument(m_document);
        m_document = nullptr;
    }
}

void ThumbnailWorker::pushLocked(const ThumbnailRequest& request)
{
    m_pendingPages.insert(request.pageIndex);
    m_queue.push_back(request);
    std::push_heap(m_queue.begin(), m_queue.end(), laterThan);
}

void ThumbnailWorker::enqueue(int page, int priority)
{
    QMutexLocker guard(&m_queueMutex);
    if (m_stop || m_pendingPages.contains(page))
        return;
    pushLocked({page, priority});
    m_wake.wakeOne();
}

void ThumbnailWorker::stop()
{
    QMutexLocker guard(&m_queueMutex);
    m_stop = true;
    m_queue.clear();
    m_pendingPages.clear();
    m_backOffUntil = 0;
    m_wake.wakeAll();
}

int ThumbnailWorker::queuedCount() const
{
    QMutexLocker guard(&m_queueMutex);
    return static_cast<int>(m_queue.size());
}

bool ThumbnailWorker::stopRequested() const
{
    QMutexLocker guard(&m_queueMutex);
    return m_stop;
}

bool ThumbnailWorker::takeRequest(ThumbnailRequest* out)
{
    QMutexLocker guard(&m_queueMutex);
    for (;;) {
        if (m_stop)
            return false;
        if (m_queue.empty()) {
            m_wake.wait(&m_queueMutex);
            continue;
        }
        // After a prefetch gave way to a busy PDFium mutex, wait out the back-off on the
        // condition (the queue mutex is free meanwhile, and stop() cuts the wait short).
        // Thumbnails wanted now do not wait for it.
        const qint64 now = QDeadlineTimer::current().deadline();
        if (m_backOffUntil > now && m_queue.front().priority >= 2) {
            m_wake.wait(&m_queueMutex, QDeadlineTimer(m_backOffUntil - now));
            continue;
        }
        std::pop_heap(m_queue.begin(), m_queue.end(), laterThan);
        *out = m_queue.back();
        m_queue.pop_back();
        m_pendingPages.remove(out->pageIndex);
        return true;
    }
}

void ThumbnailWorker::run()
{
    ThumbnailRequest request;
    while (takeRequest(&request))
        handle(request);
    if (m_document) {
        PdfiumLocker lock;
        FPDF_CloseDocument(m_document);
        m_document = nullptr;
    }
}

void ThumbnailWorker::handle(const ThumbnailRequest& request)
{
    const int page = request.pageIndex;
    if (!m_document || page < 0)
        return;
    if (m_cache && m_cache->isOpen()) {
        const QImage cached = m_cache->load(page, kDiskSlot);
        if (!cached.isNull()) {
            qDebug() << "[perf] thumb cache hit page=" << page;
            emitThumbnail(page, cached);
            return;
        }
    }

    QElapsedTimer timer;
    timer.start();
    if (request.priority >= 2) {
        if (!pdfiumMutex()->tryLock(kPrefetchLockTryMs)) {
            QMutexLocker guard(&m_queueMutex);
            if (!m_stop && !m_pendingPages.contains(page)) {
                pushLocked(request);
                m_backOffUntil = QDeadlineTimer::current().deadline() + kBackOffMs;
            }
            return;
        }
        pdfiumMutex()->unlock();
    }

    PdfiumLocker lock;
    FPDF_PAGE pdfPage = FPDF_LoadPage(m_document, page);
    if (!pdfPage)
        return;
    QImage embedded;
    if (pdfium::ScopedBitmap thumb{FPDFPage_GetThumbnailAsBitmap(pdfPage)})
        embedded = imageFromBitmap(thumb.get());
    if (embedded.isNull()) {
        // No embedded thumbnail, or one PDFium cannot hand over as pixels: render instead.
        lock.unlock();
        renderPage(page, pdfPage, timer);
        return;
    }
    FPDF_ClosePage(pdfPage);
    // The PNG encoding and the disk write run with the PDFium mutex free.
    lock.unlock();
    qDebug() << "[perf] thumb done page=" << page << "engine=embedded ms=" << timer.elapsed();
    if (m_cache && m_cache->isOpen())
        m_cache->store(page, kDiskSlot, embedded);
    emitThumbnail(page, embedded);
}

// Entered without the PDFium mutex, with the page loaded; closes the page.
void ThumbnailWorker::renderPage(int page, FPDF_PAGE pdfPage, const QElapsedTimer& timer)
{
    PdfiumLocker lock;
    const double widthPt = FPDF_GetPageWidth(pdfPage);
    const double heightPt = FPDF_GetPageHeight(pdfPage);
    // The largest page PDF allows gets its thumbnail at kScale; a box beyond that, from a
    // broken file, is drawn smaller rather than as an image nobody can allocate.
    const double scale = std::min(kScale, kMaxSide / std::max({widthPt, heightPt, 1.0}));
    const int w = std::max(1, static_cast<int>(std::trunc(widthPt * scale)));
    const int h = std::max(1, static_cast<int>(std::trunc(heightPt * scale)));
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::white);
    FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, image.bits(),
                                             static_cast<int>(image.bytesPerLine()));
    if (!bitmap) {
        FPDF_ClosePage(pdfPage);
        return;
    }
    rendertask::TimedPause pause(50);
    pause.clock.start();
    constexpr int kFlags = FPDF_RENDER_NO_SMOOTHPATH | FPDF_RENDER_NO_SMOOTHIMAGE
                           | FPDF_RENDER_NO_SMOOTHTEXT | FPDF_RENDER_LIMITEDIMAGECACHE;
    int status = FPDF_RenderPageBitmap_Start(bitmap, pdfPage, 0, 0, w, h, 0, kFlags, &pause);
    // Widgets (filled fields, signature stamps) go over the finished page within the hold
    // that finished it; annotations stay out of thumbnails, pop-ups with them.
    const auto drawFormLayer = [&] {
        if (status == FPDF_RENDER_DONE)
            rendertask::drawFormFields(m_document, bitmap, pdfPage, 0, 0, w, h, FPDF_RENDER_LIMITEDIMAGECACHE);
    };
    drawFormLayer();
    lock.unlock();

    bool abandoned = false;
    while (status == FPDF_RENDER_TOBECONTINUED) {
        if (stopRequested()) {
            abandoned = true;
            break;
        }
        lock.relock();
        pause.clock.restart();
        status = FPDF_RenderPage_Continue(pdfPage, &pause);
        drawFormLayer();
        lock.unlock();
    }

    lock.relock();
    if (status == FPDF_RENDER_TOBECONTINUED || status == FPDF_RENDER_DONE)
        FPDF_RenderPage_Close(pdfPage);
    FPDFBitmap_Destroy(bitmap);
    FPDF_ClosePage(pdfPage);
    lock.unlock();

    if (abandoned)
        return;
    if (status == FPDF_RENDER_DONE && !image.isNull()) {
        qDebug() << "[perf] thumb done page=" << page << "ms=" << timer.elapsed();
        if (m_cache && m_cache->isOpen())
            m_cache->store(page, kDiskSlot, image);
        emitThumbnail(page, image);
    } else if (status == FPDF_RENDER_FAILED) {
        qDebug() << "[perf] thumb FAILED page=" << page;
    }
}

void ThumbnailWorker::emitThumbnail(int page, const QImage& image)
{
    qDebug() << "[perf] thumb WORKER emit page=" << page << "worker=" << static_cast<const void*>(this)
             << "thread=" << rendertask::threadTag();
    emit thumbnailReady(page, image);
}
