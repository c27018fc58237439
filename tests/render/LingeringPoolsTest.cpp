#include "LingeringPools.h"
#include "ThreadRest.h"

#include <QFileInfo>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

namespace {

bool threadAlive(pid_t tid)
{
    return QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(tid));
}

// joinAll() and awaitPoolThreadsGone() let a program end with no thread of these pools
// left: queued work done, idle threads (which would otherwise end on their own later)
// joined and through their exit, and the pool still usable afterwards.
TEST(LingeringPools, JoinAllFinishesQueuedWorkAndJoinsIdleThreads)
{
    QThreadPool* pool = LingeringPools::make(1);
    pool->setExpiryTimeout(-1);   // idle threads never end on their own

    std::atomic<pid_t> firstTid{0};
    QSemaphore firstRan, release;
    pool->start([&] {
        firstTid = gettid();
        firstRan.release();
        release.acquire();
    });
    std::atomic<bool> queuedRan{false};
    pool->start([&] { queuedRan = true; });   // waits behind the first: one thread only

    firstRan.acquire();
    ASSERT_TRUE(threadAlive(firstTid));
    release.release();
    LingeringPools::joinAll();
    EXPECT_TRUE(queuedRan);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(ThreadRest::awaitPoolThreadsGone());
    EXPECT_FALSE(threadAlive(firstTid));

    std::atomic<pid_t> laterTid{0};
    QSemaphore laterRan;
    pool->start([&] {
        laterTid = gettid();
        laterRan.release();
    });
    laterRan.acquire();
    ASSERT_TRUE(threadAlive(laterTid));
    LingeringPools::joinAll();
    EXPECT_TRUE(ThreadRest::awaitPoolThreadsGone());
    EXPECT_FALSE(threadAlive(laterTid));
}

} // namespace
