#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include "TileCacheFile.h"

class ThumbnailWorker;

// The thumbnails of one document, made by one worker thread from a second PDFium
// document of the same file, independently of the page renderer. Opened on a pool thread
// by the opening code, then used from the GUI thread.
class ThumbnailRenderPool : public QObject
{
    Q_OBJECT
public:
    explicit ThumbnailRenderPool(QObject* parent = nullptr);
    ~ThumbnailRenderPool() override;

    bool open(const QString& path);   // pool thread
    // Stops the worker (queued requests are dropped, a render in progress ends at its next
    // slice boundary) and waits for it.
    void close();
    // Ends the pool without waiting for it: requests stop at once, nothing more is
    // reported, and the pool deletes itself from its own thread's event loop once its
    // worker has ended (the worker closes its PDFium document as it ends, which may wait
    // for the PDFium mutex). On the thread the pool belongs to; the pool is not to be
    // used afterwards.
    void retire();
    bool isOpen() const { return m_open; }
    QList<ThumbnailWorker*> workers() const { return m_workers; }
    int pageCount() const { return m_pageCount; }
    QString path() const { return m_path; }
    const TileCacheFile& cache() const { return m_cache; }

    void requestThumbnail(int page, int priority);
    void prefetch(int first, int last);

signals:
    void thumbnailReady(int pageIndex, QImage image);

private:
    void relay(int pageIndex, const QImage& image);
    void workerEnded(ThumbnailWorker* worker);

    QList<ThumbnailWorker*> m_workers;   // children of the pool
    TileCacheFile m_cache;
    bool m_open = false;
    int m_pageCount = 0;
    QString m_path;
    bool m_retired = false;
    QList<ThumbnailWorker*> m_endedWorkers;   // of a retired pool
};
