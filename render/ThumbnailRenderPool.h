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

    QList<ThumbnailWorker*> m_workers;   // children of the pool
    TileCacheFile m_cache;
    bool m_open = false;
    int m_pageCount = 0;
    QString m_path;
};
