#include "PdfiumMutexHolder.h"

#include "PdfiumLibrary.h"

PdfiumMutexHolder::PdfiumMutexHolder(int boundMs)
{
    m_thread.reset(QThread::create([this, boundMs] {
        PdfiumLocker lock;
        m_taken.release();
        if (!m_gate.tryAcquire(1, boundMs))
            m_timedOut = true;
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
