#include "TaskPool.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

// Qt's raster painting cuts a large fill into parts that it runs on Qt's global pool and
// waits for. With every thread of the application's task pool running a long task (here,
// waiting to be released), painting must still go on: the tasks are not on that pool.
// The bound below only ends the test should the painting be stuck; it takes milliseconds.
TEST(TaskPool, PaintingGoesOnWhileEveryTaskThreadIsBusy)
{
    QThreadPool* pool = TaskPool::instance();
    ASSERT_GE(pool->maxThreadCount(), 4);
    const int threads = pool->maxThreadCount();
    QSemaphore started, release;
    for (int i = 0; i < threads; ++i)
        pool->start([&] {
            started.release();
            release.acquire();
        });
    started.acquire(threads);

    std::promise<void> painted;
    std::future<void> done = painted.get_future();
    std::thread painter([&] {
        QImage image(2000, 2000, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        p.fillRect(image.rect(), QColor(10, 20, 30, 128));
        p.end();
        painted.set_value();
    });
    const bool finished = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    release.release(threads);
    painter.join();
    pool->waitForDone();
    EXPECT_TRUE(finished) << "painting waited for the application's tasks";
}
