#pragma once

#include <QImage>
#include <QObject>
#include <QRunnable>

#include <memory>

#include "RenderTaskSupport.h"

class TileCacheFile;

// Reads and decodes one page image of the disk cache on a renderer pool thread, so that
// the GUI thread never waits for the file or the decoder. Reports exactly one finished()
// when it runs; a null image means the read failed, the blob was damaged, or the request
// went stale (its generation moved) before or during the read. A task removed from the
// pool's queue unrun reports nothing: the generation its requester captured has moved.
// The outstanding count is lowered when the task goes, run or not, after its report.
class DiskReadTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    // forPageView: the image goes to the single-page view, whose levels are made here too
    // (PageLevelStore), before the report.
    DiskReadTask(std::shared_ptr<TileCacheFile> cache, int pageIndex, quint8 slot, GenerationCounter generation,
                 int expected, std::shared_ptr<QAtomicInt> outstanding, bool forPageView = false);
    ~DiskReadTask() override;

    void run() override;   // pool thread

signals:
    void finished(int pageIndex, QImage image);

private:
    std::shared_ptr<TileCacheFile> m_cache;
    int m_pageIndex;
    quint8 m_slot;
    GenerationCounter m_generation;
    int m_expected;
    std::shared_ptr<QAtomicInt> m_outstanding;
    bool m_forPageView;
};
