/*
 * Loads one page image from the disk cache, prepares its levels for the page view when asked, and
 * reports it with one signal. Staleness is tested before the load, before the preparation and
 * before the report, because the generation can move during either slow step.
 */
#include "DiskReadTask.h"

#include "PageLevelStore.h"
#include "TileCacheFile.h"

#include <QDebug>
#include <QElapsedTimer>

DiskReadTask::DiskReadTask(std::shared_ptr<TileCacheFile> cache, int pageIndex, quint8 slot,
                           GenerationCounter generation, int expected, std::shared_ptr<QAtomicInt> outstanding,
                           bool forPageView)
    : m_cache(std::move(cache)), m_pageIndex(pageIndex), m_slot(slot), m_generation(std::move(generation)),
      m_expected(expected), m_outstanding(std::move(outstanding)), m_forPageView(forPageView)
{
    // Counted from construction, so a task still waiting in the queue is already outstanding.
    m_outstanding->fetchAndAddOrdered(1);
}

DiskReadTask::~DiskReadTask()
{
    m_outstanding->fetchAndSubOrdered(1);
}

void DiskReadTask::run()
{
    QImage image;
    QElapsedTimer timer;
    timer.start();
    // A stale request skips the load, and its null image then skips the preparation too.
    if (!rendertask::isStale(m_generation, m_expected))
        image = m_cache->load(m_pageIndex, m_slot);
    qDebug().noquote() << QStringLiteral("[perf] disk read page=%1 ms=%2").arg(m_pageIndex).arg(timer.nsecsElapsed() / 1e6, 0, 'f', 1);
    if (m_forPageView && !image.isNull() && !rendertask::isStale(m_generation, m_expected)) {
        timer.restart();
        PageLevelStore::prepare(image);
        qDebug().noquote() << QStringLiteral("[perf] page levels page=%1 ms=%2")
                                  .arg(m_pageIndex)
                                  .arg(timer.nsecsElapsed() / 1e6, 0, 'f', 1);
    }
    // The signal still goes out for a stale request, but with a null image.
    if (rendertask::isStale(m_generation, m_expected))
        image = QImage();
    emit finished(m_pageIndex, image);
}
