#pragma once

#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <memory>

// Holds the PDFium mutex on a thread of its own, as a long page operation does, until
// release() or destruction. A code path that waits for the mutex on the test's thread
// would hang the test; the holder gives up once the test's thread (the one that made it)
// has used no CPU time for a long bound (it waits somewhere), or at once when the GUI
// thread is seen waiting for the mutex, and timedOut() (guiWaited()) then fails it.
class PdfiumMutexHolder
{
public:
    explicit PdfiumMutexHolder(int boundMs = 30000);
    ~PdfiumMutexHolder();
    PdfiumMutexHolder(const PdfiumMutexHolder&) = delete;
    PdfiumMutexHolder& operator=(const PdfiumMutexHolder&) = delete;

    // Lets the mutex go and waits for the holder's thread to end.
    void release();
    // The holder let go on its own, so whatever waited for the mutex got it.
    bool timedOut() const { return m_timedOut.load(); }
    // The holder let go because the GUI thread waited for the mutex.
    bool guiWaited() const { return m_guiWaited.load(); }

private:
    QSemaphore m_taken;
    QSemaphore m_gate;
    std::atomic<bool> m_timedOut{false};
    std::atomic<bool> m_guiWaited{false};
    std::unique_ptr<QThread> m_thread;
};
