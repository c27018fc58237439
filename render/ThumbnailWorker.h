#pragma once

#include <QImage>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QWaitCondition>

#include <vector>

#include "PdfiumApi.h"

class TileCacheFile;

// One queued thumbnail: smaller priority is more urgent (0 and 1 are wanted now, 2 is
// prefetch).
struct ThumbnailRequest {
    int pageIndex = 0;
    int priority = 0;
};

// The thread that makes one document's thumbnails from its own PDFium document: from the
// disk cache, from a thumbnail embedded in the page, or by a progressive render at 0.15
// pixels per point in 50 ms slices, with the page's form widgets drawn over it.
class ThumbnailWorker : public QThread
{
    Q_OBJECT
public:
    static constexpr double kScale = 0.15;
    static constexpr double kMaxSide = 14400 * kScale;   // pixels; PDF's largest page side
    static constexpr quint8 kDiskSlot = 0;
    static constexpr int kPrefetchLockTryMs = 5;
    static constexpr int kBackOffMs = 20;

    // Takes over the document; cache may be closed and is not owned.
    ThumbnailWorker(FPDF_DOCUMENT document, TileCacheFile* cache, QObject* parent = nullptr);
    ~ThumbnailWorker() override;

    void enqueue(int page, int priority);
    // Asks the thread to end after the request in hand; queued requests are dropped.
    void stop();
    int queuedCount() const;

signals:
    void thumbnailReady(int pageIndex, QImage image);   // emitted on the worker thread

protected:
    void run() override;

private:
    bool takeRequest(ThumbnailRequest* out);   // false when the thread is to end
    bool stopRequested() const;
    void pushLocked(const ThumbnailRequest& request);   // queue mutex held
    void handle(const ThumbnailRequest& request);
    void renderPage(int page, FPDF_PAGE pdfPage, const class QElapsedTimer& timer);
    void emitThumbnail(int page, const QImage& image);

    FPDF_DOCUMENT m_document;   // worker thread only; closed when the thread ends
    TileCacheFile* m_cache;
    std::vector<ThumbnailRequest> m_queue;   // min-heap on priority
    QSet<int> m_pendingPages;
    mutable QMutex m_queueMutex;   // guards m_queue, m_pendingPages, m_stop, m_backOffUntil
    QWaitCondition m_wake;
    bool m_stop = false;
    qint64 m_backOffUntil = 0;   // monotonic ms before which queued work waits
};
