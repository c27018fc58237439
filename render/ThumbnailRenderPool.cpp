#include "ThumbnailRenderPool.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include "FileIdentity.h"
#include "PdfiumLibrary.h"
#include "ThumbnailWorker.h"

ThumbnailRenderPool::ThumbnailRenderPool(QObject* parent) : QObject(parent)
{
    acquirePdfium();
}

ThumbnailRenderPool::~ThumbnailRenderPool()
{
    close();
    releasePdfium();
}

bool ThumbnailRenderPool::open(const QString& path)
{
    if (m_open)
        close();
    m_path = path;
    const QByteArray localPath = QFile::encodeName(path);
    // Fingerprint and size from one descriptor; PDFium opens the path on its own below,
    // so thumbnails are stored only while the path still names that same, unchanged file.
    FileIdentity identity;
    quint64 fp = 0;
    if (const int fd = ::open(localPath.constData(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        identity = FileIdentity::ofDescriptor(fd);
        if (identity.valid())
            fp = TileCacheFile::fingerprint(fd, identity.size);
        ::close(fd);
    }

    int pages = 0;
    {
        PdfiumLocker lock;
        if (FPDF_DOCUMENT probe = FPDF_LoadDocument(localPath.constData(), nullptr)) {
            pages = FPDF_GetPageCount(probe);
            FPDF_CloseDocument(probe);
        }
    }
    if (pages > 0 && identity.valid() && m_cache.open(path, fp, identity.size, pages))
        m_cache.setStoreGuard([path, identity] { return FileIdentity::ofPath(path) == identity; });

    PdfiumLocker lock;
    FPDF_DOCUMENT document = FPDF_LoadDocument(localPath.constData(), nullptr);
    if (!document) {
        qDebug() << "[perf] thumb pool FAILED to open — FPDF_LoadDocument failed";
        lock.unlock();
        close();
        return false;
    }
    m_pageCount = FPDF_GetPageCount(document);
    auto* worker = new ThumbnailWorker(document, &m_cache, this);
    const auto connection = connect(worker, &ThumbnailWorker::thumbnailReady, this, &ThumbnailRenderPool::relay);
    if (connection)
        qDebug() << "[perf] thumb POOL relay connected worker=" << static_cast<const void*>(worker)
                 << "pool=" << static_cast<const void*>(this);
    else
        qDebug() << "[perf] thumb POOL RELAY CONNECT FAILED worker=" << static_cast<const void*>(worker);
    worker->start();
    m_workers.append(worker);
    m_open = true;
    return true;
}

void ThumbnailRenderPool::close()
{
    for (ThumbnailWorker* worker : std::as_const(m_workers))
        worker->stop();
    for (ThumbnailWorker* worker : std::as_const(m_workers)) {
        worker->wait();
        delete worker;
    }
    m_workers.clear();
    m_cache.close();
    m_open = false;
    m_pageCount = 0;
    m_path.clear();
}

void ThumbnailRenderPool::retire()
{
    if (m_retired)
        return;
    m_retired = true;
    m_open = false;
    // Freed with the application at the latest, should its event loop end first.
    if (!parent() && QCoreApplication::instance() && QCoreApplication::instance()->thread() == thread())
        setParent(QCoreApplication::instance());
    // The cache file goes now: its source may be removed at once (a replaced working
    // copy). Its lock is never held while waiting for the PDFium mutex, and the worker
    // stores nothing in a closed cache.
    m_cache.close();
    // Images already queued for the relay or for receivers of the workers are dropped.
    disconnect(this, &ThumbnailRenderPool::thumbnailReady, nullptr, nullptr);
    for (ThumbnailWorker* worker : std::as_const(m_workers)) {
        disconnect(worker, &ThumbnailWorker::thumbnailReady, nullptr, nullptr);
        connect(worker, &QThread::finished, this, [this, worker] { workerEnded(worker); });
        worker->stop();
    }
    // A worker that ended before its connection was made reports here; one that ends
    // meanwhile reports twice, which workerEnded() allows for.
    for (ThumbnailWorker* worker : std::as_const(m_workers))
        if (worker->isFinished())
            workerEnded(worker);
    if (m_workers.isEmpty())
        deleteLater();
}

void ThumbnailRenderPool::workerEnded(ThumbnailWorker* worker)
{
    if (m_endedWorkers.contains(worker))
        return;
    m_endedWorkers.append(worker);
    if (m_endedWorkers.size() == m_workers.size())
        deleteLater();   // the destructor's wait only sees the threads return
}

void ThumbnailRenderPool::requestThumbnail(int page, int priority)
{
    if (!m_open) {
        qDebug() << "[perf] thumb requestThumbnail skipped page=" << page << "pool not open";
        return;
    }
    if (page < 0 || page >= m_pageCount) {
        qDebug() << "[perf] thumb requestThumbnail OOB page=" << page << "count=" << m_pageCount;
        return;
    }
    if (!m_workers.isEmpty())
        m_workers.first()->enqueue(page, priority);
}

void ThumbnailRenderPool::prefetch(int first, int last)
{
    if (!m_open) {
        qDebug() << "[perf] thumb prefetch SKIPPED — pool not open";
        return;
    }
    const int end = std::min(last, m_pageCount - 1);
    qDebug() << "[perf] thumb prefetch start total=" << (end - first + 1) << "range=" << first << "-" << end;
    for (int p = first; p <= end; ++p)
        requestThumbnail(p, 2);
}

void ThumbnailRenderPool::relay(int pageIndex, const QImage& image)
{
    qDebug() << "[perf] thumb POOL relay page=" << pageIndex;
    emit thumbnailReady(pageIndex, image);
}
