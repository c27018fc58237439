/*
 * Builds the shared task pool on first use.
 */
#include "TaskPool.h"

#include "LingeringPools.h"

#include <QThread>

#include <algorithm>

QThreadPool* TaskPool::instance()
{
    // Initialised once even under racing first calls; 2 cores give 4.
    static QThreadPool* const pool = LingeringPools::make(std::max(4, QThread::idealThreadCount()));
    return pool;
}
