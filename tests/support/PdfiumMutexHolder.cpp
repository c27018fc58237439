#include "PdfiumMutexHolder.h"

#include <QElapsedTimer>

#include "PdfiumLibrary.h"

PdfiumMutexHolder::PdfiumMutexHolder(int boundMs)
{
    m_thread.reset(QThread::create([this, boundMs] {
        PdfiumLocker lock;
        m_taken.release();
        // Looked at every few milliseconds: a GUI thread blocked on the mutex gets it at
        // once, so the test goes on to fail instead of hanging.
        constexpr int kLookMs = 2;
        QElapsedTimer held;
        held.start();
        while (!m_gate.tryAcquire(1, kLookMs)) {
            if (pdfiumGuiThreadWaiting()) {
                m_guiWaited = true;
                m_timedOut = true;
                return;
            }
            if (held.elapsed() >= boundMs) {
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
