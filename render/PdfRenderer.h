#pragma once

#include <QAtomicInt>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QRectF>
#include <QSet>
#include <QThreadPool>

#include <memory>

#include "PdfiumApi.h"
#include "RenderTaskSupport.h"

class PdfDocument;
class QuarnelGate;
class TileCacheFile;

// The page-image service of one document tab. Answers from a memory cache of
// full-quality images, from the document's disk cache, or by starting render tasks on
// two pools of its own; every image is reported by a signal on the GUI thread.
//
// Lives on the GUI thread and is touched only there, except the generation counters and
// the continuous slot count (atomics shared with the tasks) and loadPage(), which tasks
// call on pool threads with the PDFium mutex held.
class PdfRenderer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFullQualityLongSide = 4000;
    static constexpr double kLowResThreshold = 0.25;
    // Long side in pixels of a low-resolution page image; a page displayed larger than
    // this is rendered at full quality whatever the zoom, so it is never drawn blurred.
    static constexpr int kLowResLongSide = 400;
    static constexpr qint64 kMemoryBudget = 314572800;   // 300 MiB
    static constexpr int kPagesKept = 5;
    static constexpr int kMaxContinuousInFlight = 2;
    static constexpr quint8 kDiskSlot = 1;
    // Full-quality pages rendered without their annotations (the views draw them). Each
    // setting of annotationsInBitmap has its own disk slot, so a page whose setting
    // changes is never shown from an image made under the other one.
    static constexpr quint8 kDiskSlotWithoutAnnots = 2;
    // Re-requests of a current page whose render keeps failing. The count starts again
    // when another page is asked for, when the page renders, and when pending work is
    // cancelled, cleared or invalidated.
    static constexpr int kSafetyNetRetries = 2;
    // Disk writes running at once; further pages wait, with their images, for one to end.
    static constexpr int kMaxDiskWrites = 2;
    // Bytes of images waiting for a disk write; past it the oldest waiting page is not
    // written. Two full-quality pages: renders rarely outpace the writes by more.
    static constexpr qint64 kDiskBacklogBudget = 128ll * 1024 * 1024;
    // Threads reading and decoding disk-cache images.
    static constexpr int kDiskReadThreads = 2;

    explicit PdfRenderer(QObject* parent = nullptr);
    ~PdfRenderer() override;

    void setDocument(PdfDocument* document);
    // Lets go of the document without waiting for the renders running on it: none starts
    // any more, and what they make is dropped. waitForRenders() tells when the last has
    // ended; the document is closed or reopened only after that. setDocument() binds one
    // again.
    void releaseDocument();
    // Waits for every render task of this renderer to end; any thread.
    void waitForRenders();
    // Some render task of this renderer runs right now (queued ones go with cancelPending()).
    bool rendersRunning() const;
    void setTileCache(std::shared_ptr<TileCacheFile> cache);
    void setCurrentPage(int page);
    void setEngineDocument(EngineDocument engine) { m_engineDocument = std::move(engine); }

    void requestPage(int pageIndex, double scale);
    // True when the page was answered from the memory cache or its render started; false
    // when it was refused (no open document, or kMaxContinuousInFlight renders running).
    // A refused page is asked for again by the view once continuousSlotFreed() arrives.
    bool requestPageForContinuous(int pageIndex, double scale);
    // True when the page is in the memory cache (pageReady is emitted before the return)
    // or listed by the disk cache: then it is read and decoded on a pool thread and
    // arrives through pageReady later, unless a newer request or a cancel made the read
    // stale. A disk image that cannot be read is rendered instead.
    bool requestFromCache(int pageIndex);
    // As requestFromCache(), answering through continuousPageReady.
    bool requestFromCacheForContinuous(int pageIndex, double scale);
    QImage cachedImage(int pageIndex) const { return m_memoryCache.value(pageIndex); }
    // A document is bound and open: requests are answered.
    bool hasOpenDocument() const;

    // Pool threads, PDFium mutex held; the caller closes the page.
    FPDF_PAGE loadPage(int pageIndex) const;
    // Pool threads, PDFium mutex held: draws the form layer of a page from loadPage() over
    // a render of it (rendertask::drawFormFields).
    void drawFormFields(FPDF_BITMAP bitmap, FPDF_PAGE page, int startX, int startY, int sizeX, int sizeY) const;

    void cancelPending();
    void clearCache();
    void invalidatePage(int pageIndex);
    // The page's content changed inside areaPt only (page points, origin at the top-left
    // corner; an annotation just added). Does what invalidatePage() does; then, when the
    // page's full-quality image was in memory, renders just that area again into a copy
    // of it, else the whole page, as requestPage() would. The new image arrives through
    // pageReady and is cached like a whole render.
    void rerenderArea(int pageIndex, double scale, const QRectF& areaPt);
    // Forgets the page's memory image and drops every render of it in flight, keeping its
    // disk images (one per setting): for a change of the page's annotationsInBitmap entry,
    // after which the page is rendered again under the new setting.
    void dropPageImages(int pageIndex);

    // For a tab that is not shown: the memory cache keeps the image of keepPage only (none
    // for -1), and the spare copy goes. Renders and disk reads under way are left alone.
    void trimMemory(int keepPage);

    bool isHeavyPage(int pageIndex) const;

    // Adds a full-quality image to the memory cache (an existing entry is kept) and evicts
    // the pages farthest from the current page while over budget.
    void insertIntoCache(int pageIndex, const QImage& image);

    // State for the views and for tests.
    int currentPage() const { return m_currentPage; }
    qint64 memoryCacheBytes() const { return m_memoryCacheBytes; }
    QList<int> cachedPages() const { return m_memoryCache.keys(); }
    bool progressiveInFlight() const { return m_progressiveInFlight.loadAcquire() != 0; }
    // The page's full-quality render or disk read for requestPage() is on its way.
    bool pageInFlight(int pageIndex) const
    {
        return progressiveInFlight() && m_inFlightPage.loadAcquire() == pageIndex;
    }
    int continuousInFlight() const { return m_continuousInFlight->loadAcquire(); }
    bool diskWritePending(int pageIndex) const
    {
        return m_pendingDiskWrites.contains(pageIndex) || m_diskWriteBacklog.contains(pageIndex);
    }
    // The spare copy for the next area render of the page is made (prepareSpare()).
    bool spareReady(int pageIndex) const { return m_spare.page == pageIndex && !m_spare.image.isNull(); }
    // A disk read is queued or running (its report, if any, is posted once this is false).
    bool diskReadPending() const { return m_diskReadsOutstanding->loadAcquire() > 0; }
    std::shared_ptr<QuarnelGate> engineGate() const { return m_engineGate; }
    EngineDocument engineDocument() const { return m_engineDocument; }

    // Per page: true when PDFium draws the page's annotations into the bitmap; a page
    // without an entry counts as true.
    QHash<int, bool> annotationsInBitmap;

public slots:
    void requestRegion(int pageIndex, double scale, QRect regionPx);
    void onPageObjectCount(int pageIndex, int count);

signals:
    void pageReady(int pageIndex, QImage image);
    void continuousPageReady(int pageIndex, QImage image, double renderedScale);
    void pagePartial(int pageIndex, double scale, QImage image);
    void regionReady(int pageIndex, double scale, QRect regionPx, QImage img);
    void tileReady(int page, double scale, int col, int row, QImage img);
    // A continuous render slot became free: a continuous render reported (whatever its
    // result, after its image, if any, was emitted) or queued ones were cancelled.
    void continuousSlotFreed();
    // The document's file changed on disk since it was opened (rewritten, replaced or
    // removed, or a read of it failed); told once per document given to setDocument().
    void sourceChanged();

private:
    // Newest wins: makes the full-quality render (or disk read) in flight stale, logging its
    // drop, and records the page's as the one in flight; the generation to work under.
    int claimInFlight(int pageIndex);
    // claimInFlight() for a render at this scale, which becomes the last scale asked for.
    int claimPageRender(int pageIndex, double scale);
    // Whether requestPage() at this scale asks for the page's full-quality image.
    bool wantsFullQuality(int page, double scale) const;
    // Whether an image rendered now shows the page of the file: false once the file
    // was rewritten under the document or a read failed (pages may come out blank).
    // Tells sourceChanged() the first time the file is seen changed.
    bool renderTrusted();
    bool annotationsFor(int page) const { return annotationsInBitmap.value(page, true); }
    quint8 diskSlotFor(int page) const { return annotationsFor(page) ? kDiskSlot : kDiskSlotWithoutAnnots; }
    double continuousScale(int page) const;
    bool diskHolds(int page) const;
    void startPageDiskRead(int page);
    void onPageDiskRead(int page, const QImage& image, int generation, quint64 epoch);
    void startContinuousDiskRead(int page, double renderedScale);
    void onContinuousDiskRead(int page, const QImage& image, double renderedScale, int generation, quint64 epoch);
    void startContinuousFallbacks();
    // The content version of a page: moved for the page by invalidatePage() and for every
    // page by setDocument(). Each render captures it when it is made; a result or a
    // partial image of an older version is dropped, never shown, cached or stored.
    quint64 pageEpoch(int page) const
    {
        return (quint64(m_documentEpoch) << 32) | quint32(m_pageEpochs.value(page));
    }
    bool isStaleEpoch(int page, quint64 epoch) const { return pageEpoch(page) != epoch; }
    void onPageFinished(int page, const QImage& image, bool fullQuality, int generation, quint64 epoch);
    void onContinuousFinished(int page, const QImage& image, double renderedScale, int generation,
                              quint64 epoch);
    void relayPartial(int page, double scale, const QImage& image, quint64 epoch);
    // The cache's bytes and the page copies kept beside it, which the budget covers.
    qint64 budgetedBytes() const;
    void evictCache();
    void storeToDisk(int page, const QImage& image);
    void startBackloggedDiskWrite();
    void dropBackloggedDiskWrite(int page);
    bool diskStoresAllowed();
    void resetSafetyNet();
    // A writable copy of the image of the page being marked up, made in the background
    // shortly after each area render (once the window has drawn the edit) so that the next
    // one draws into it at once instead of first copying fifty megabytes. takeSpare()
    // hands it over when it copies base, else null.
    void prepareSpare(int page);
    void copySpare(int page, quint64 serial);
    QImage takeSpare(int page, const QImage& base);
    void dropSpare();

    PdfDocument* m_document = nullptr;
    // Set by releaseDocument(): render tasks still running read it with the PDFium mutex held.
    QAtomicInt m_released{0};
    // At most one page's spare copy (prepareSpare()), counted within the memory budget;
    // kept only while that page is the current one and its image is the one copied.
    struct SpareImage {
        int page = -1;
        qint64 baseKey = 0;
        QImage image;
    };
    SpareImage m_spare;
    quint64 m_spareSerial = 0;   // moved to drop a copy still being made
    QHash<int, QImage> m_memoryCache;
    GenerationCounter m_regionGeneration;
    GenerationCounter m_lowResGeneration;
    QThreadPool m_lowResPool;
    QThreadPool m_fullPool;
    qint64 m_memoryCacheBytes = 0;
    int m_currentPage = 0;
    std::shared_ptr<TileCacheFile> m_tileCache;
    EngineDocument m_engineDocument;
    std::shared_ptr<QuarnelGate> m_engineGate;
    QSet<int> m_pendingDiskWrites;
    // Pages waiting for a free write with their images, oldest first, and those images'
    // bytes. The images are shared with the memory cache while it holds them.
    QList<int> m_diskWriteBacklog;
    QHash<int, QImage> m_diskWriteBacklogImages;
    qint64 m_diskWriteBacklogBytes = 0;
    QHash<int, int> m_objectCounts;
    GenerationCounter m_progressiveGeneration;
    QAtomicInt m_progressiveInFlight{0};
    QAtomicInt m_inFlightPage{-1};
    double m_lastScale = 1.0;
    GenerationCounter m_continuousGeneration;
    // Shared with queued continuous tasks, which give their slot back when they are
    // deleted without running.
    std::shared_ptr<QAtomicInt> m_continuousInFlight;

    // A write started before an invalidation must not land after it: the store checks,
    // under the cache lock, that the page's write generation has not moved.
    QHash<int, std::shared_ptr<QAtomicInt>> m_diskWriteGenerations;
    // Pages changed in this session: their images are never written to disk, so unsaved
    // edits do not outlive the session in the shared temporary directory.
    QSet<int> m_memoryOnlyPages;
    // GUI thread only, as the epochs they make.
    QHash<int, quint32> m_pageEpochs;
    quint32 m_documentEpoch = 0;
    // Disk reads: the single-page one under way (its page and progressive generation,
    // valid while that generation is current), the continuous ones by page with their
    // continuous generation, pages whose disk image failed to read (rendered from then
    // on), and continuous pages to render once a slot frees after such a failure.
    QThreadPool m_diskReadPool;
    std::shared_ptr<QAtomicInt> m_diskReadsOutstanding = std::make_shared<QAtomicInt>(0);
    int m_diskReadPage = -1;
    int m_diskReadGeneration = -1;
    QHash<int, int> m_continuousDiskReads;
    QSet<int> m_diskUnreadable;
    QHash<int, int> m_continuousFallbacks;
    // Set once the document's file changed on disk or a read of it failed: no page of
    // this document is stored any more. Cleared by setDocument().
    bool m_diskStoresStopped = false;
    bool m_sourceChangeTold = false;
    int m_safetyNetPage = -1;
    int m_safetyNetCount = 0;
    bool m_inSafetyNet = false;
};
