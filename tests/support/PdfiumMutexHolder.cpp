#include "PdfiumMutexHolder.h"

#include <QElapsedTimer>

#include <pthread.h>
#include <time.h>

#include "PdfiumLibrary.h"

namespace {

// The CPU time the thread has used so far, in nanoseconds; -1 when it cannot be read.
qint64 threadCpuNs(clockid_t clock)
{
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        return -1;
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

PdfiumMutexHolder::PdfiumMutexHolder(int boundMs)
{
    // The test's thread, which acts while the mutex is held: it is taken for blocked only
    // when it has used no CPU time at all over the bound, so a slow, loaded machine never
    // looks like a thread waiting somewhere.
    clockid_t testThread{};
    const bool watched = pthread_getcpuclockid(pthread_self(), &testThread) == 0;
    m_thread.reset(QThread::create([this, boundMs, testThread, watched] {
        PdfiumLocker lock;
        m_taken.release();
        // Looked at every few milliseconds: a GUI thread blocked on the mutex gets it at
        // once, so the test goes on to fail instead of hanging.
        constexpr int kLookMs = 2;
        QElapsedTimer still;
        still.start();
        qint64 lastCpu = watched ? threadCpuNs(testThread) : -1;
        while (!m_gate.tryAcquire(1, kLookMs)) {
            if (pdfiumGuiThreadWaiting()) {
                m_guiWaited = true;
                m_timedOut = true;
                return;
            }
            const qint64 cpu = watched ? threadCpuNs(testThread) : -1;
            if (cpu != lastCpu) {
                lastCpu = cpu;
                still.restart();
            } else if (still.elapsed() >= boundMs) {
                m_timedOut = true;
                return;
            }
        }
    }));
    m_thread->start();
    m_taken.acquire();
}

PdfiumMutexHolder::~PdfiumMutexHolder()
{
    release();
}

void PdfiumMutexHolder::release()
{
    if (!m_thread)
        return;
    m_gate.release();
    m_thread->wait();
    m_thread.reset();
}
