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
// The application's main (GUI) thread is never to wait for the mutex: these tell when it
// does. The number of times it took the mutex through lockPdfium() since the process
// started, and whether it is blocked there right now. Any thread.
quint64 pdfiumGuiThreadLocks();
bool pdfiumGuiThreadWaiting();

// This thread holds a PdfiumTurn.
bool pdfiumTurnHeld();

// Holds the PDFium mutex for a scope. Code that must know how long it held the lock (the
// long-lock log of render tasks) asks heldMs().
//
// On a thread that holds a PdfiumTurn a locker shares the turn's hold instead of locking
// again: it owns the mutex at once, and unlock(), relock() and letOthersIn() leave the
// turn's hold as it is.
class PdfiumLocker
{
public:
    PdfiumLocker()
    {
        m_shared = pdfiumTurnHeld();
        relock();
    }
    // Takes the mutex only when it is free right now; owns() tells whether it was.
    explicit PdfiumLocker(std::try_to_lock_t)
    {
        m_shared = pdfiumTurnHeld();
        if (m_shared || pdfiumMutex()->tryLock()) {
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
            if (!m_shared)
                pdfiumMutex()->unlock();
        }
    }
    void relock()
    {
        if (!m_locked) {
            if (!m_shared)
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
    bool m_shared = false;   // the hold is a PdfiumTurn's of this thread
    QElapsedTimer m_held;
};

// The GUI thread's way to the PDFium mutex: taken only when it is free right now, never
// waited for. Until the turn's scope ends, every PdfiumLocker on the same thread (the
// annotation model's operations take one each) shares its hold, so that an edit and the
// reads that show it run in one turn without a wait between them. A turn made on a
// thread that holds one already shares that one too. Without the mutex (owns() false)
// the caller uses what it read before, queues its change or says why it cannot act.
//
// Nothing in a turn's scope may wait for another thread that takes the mutex (a render,
// a pool task) or run an event loop (a dialog, a menu): the other thread would wait for
// this one for as long.
class PdfiumTurn
{
public:
    PdfiumTurn();
    ~PdfiumTurn();
    PdfiumTurn(const PdfiumTurn&) = delete;
    PdfiumTurn& operator=(const PdfiumTurn&) = delete;

    bool owns() const { return m_owns; }
    explicit operator bool() const { return m_owns; }

private:
    bool m_owns = false;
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
