#include "ReopenedFile.h"

#include <QThread>

#include "ThumbnailRenderPool.h"

ReopenedFile::Thumbnails::~Thumbnails()
{
    // Nobody took it (the tab or the window went first): it goes without a wait, once its
    // worker has ended. Retired on its own (the GUI) thread: the last holder of this
    // record may be a pool thread, when the result of a reload was dropped there.
    if (!pool)
        return;
    if (QThread::currentThread() == pool->thread()) {
        pool->retire();
        return;
    }
    ThumbnailRenderPool* retiring = pool;
    QMetaObject::invokeMethod(retiring, [retiring] { retiring->retire(); }, Qt::QueuedConnection);
}
