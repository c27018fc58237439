/*
 * Takes the PDFium mutex on construction and unlocks it once, by release() or the destructor.
 */
#include "LongLockTimer.h"

#include <QDebug>

#include "PdfiumLibrary.h"

LongLockTimer::LongLockTimer(const char* label) : m_mutex(pdfiumMutex()), m_label(label)
{
    lockPdfium();
    m_locked = true;
    m_held.start();
}

LongLockTimer::~LongLockTimer()
{
    release();
}

void LongLockTimer::release()
{
    // After an early release() the destructor's call ends here, avoiding a second unlock.
    if (!m_locked)
        return;
    const qint64 ms = m_held.elapsed();
    if (ms > 500)
        qDebug() << "[perf] LONG LOCK ms=" << ms << "at" << m_label;
    m_locked = false;
    m_mutex->unlock();
}
