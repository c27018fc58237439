#pragma once

#include <QElapsedTimer>
#include <QMutex>

#include <mutex>

// PDFium is not safe for concurrent use: every sequence of PDFium calls anywhere in the
// program runs under this one process-wide, non-recursive mutex.
QMutex* pdfiumMutex();

// Reference count of the PDFium library: the first holder initialises it, the last one
// destroys it. Calls must pair.
void acquirePdfium();
void releasePdfium();
// Current number of holders; PDFium is initialised exactly while it is above 0. For tests
// and diagnostics: the value may change as soon as it is read.
int pdfiumReferenceCount();

// Takes the PDFium mutex; while blocked the thread counts as waiting for it.
void lockPdfium();
// Threads blocked right now in lockPdfium() (every PdfiumLocker and LongLockTimer).
int pdfiumWaiting();

// Holds the PDFium mutex for a scope. Code that must know how long it held the lock (the
// long-lock log of render tasks) asks heldMs().
class PdfiumLocker
{
public:
    PdfiumLocker() { relock(); }
    // Takes the mutex only when it is free right now; owns() tells whether it was.
    explicit PdfiumLocker(std::try_to_lock_t)
    {
        if (pdfiumMutex()->tryLock()) {
            m_locked = true;
            m_held.start();
        }
    }
    ~PdfiumLocker() { unlock(); }
    PdfiumLocker(const PdfiumLocker&) = delete;
    PdfiumLocker& operator=(const PdfiumLocker&) = delete;

    qint64 heldMs() const { return m_held.elapsed(); }
    bool owns() const { return m_locked; }
    void unlock()
    {
        if (m_locked) {
            m_locked = false;
            pdfiumMutex()->unlock();
        }
    }
    void relock()
    {
        if (!m_locked) {
            lockPdfium();
            m_locked = true;
            m_held.restart();
        }
    }
    // Between two steps of a long walk (a page each) the mutex is let go, and when threads
    // wait for it, held again only once one of them has had its turn: unlocking alone
    // seldom hands it over, as a blocked thread needs time to wake and this one would take
    // it back first. No handle of a page that another thread may change can be kept
    // across the call.
    void letOthersIn();

private:
    bool m_locked = false;
    QElapsedTimer m_held;
};

// Keeps one library reference for the life of the object (tools and test programs).
class PdfiumLibraryScope
{
public:
    PdfiumLibraryScope() { acquirePdfium(); }
    ~PdfiumLibraryScope() { releasePdfium(); }
    PdfiumLibraryScope(const PdfiumLibraryScope&) = delete;
    PdfiumLibraryScope& operator=(const PdfiumLibraryScope&) = delete;
};
