#include "LingeringPools.h"

#include <QList>
#include <QMutex>
#include <QThreadPool>

namespace {

QMutex& poolsMutex()
{
    static QMutex mutex;
    return mutex;
}

// Guarded by poolsMutex(); the pools are never deleted.
QList<QThreadPool*>& pools()
{
    static QList<QThreadPool*>* made = new QList<QThreadPool*>;
    return *made;
}

} // namespace

QThreadPool* LingeringPools::make(int maxThreadCount)
{
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(maxThreadCount);
    QMutexLocker lock(&poolsMutex());
    pools().append(pool);
    return pool;
}

void LingeringPools::joinAll()
{
    QList<QThreadPool*> all;
    {
        QMutexLocker lock(&poolsMutex());
        all = pools();
    }
    // waitForDone() returns once the queue is empty and no task runs, and then joins the
    // pool's threads.
    for (QThreadPool* pool : all)
        pool->waitForDone();
}
