#pragma once

#include <QElapsedTimer>
#include <QMutex>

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

// Holds the PDFium mutex for a scope. Code that must know how long it held the lock (the
// long-lock log of render tasks) asks heldMs().
class PdfiumLocker
{
public:
    PdfiumLocker() : m_locker(pdfiumMutex()) { m_held.start(); }
    qint64 heldMs() const { return m_held.elapsed(); }
    void unlock() { m_locker.unlock(); }
    void relock() { m_locker.relock(); m_held.restart(); }

private:
    QMutexLocker<QMutex> m_locker;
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
