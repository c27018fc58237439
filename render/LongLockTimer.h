#pragma once

#include <QElapsedTimer>
#include <QMutex>

// Holds the PDFium mutex for a scope and logs holds longer than 500 ms with the name of
// the call site. The hold timer starts once the mutex is acquired, so waiting does not count.
class LongLockTimer
{
public:
    explicit LongLockTimer(const char* label);
    ~LongLockTimer();
    LongLockTimer(const LongLockTimer&) = delete;
    LongLockTimer& operator=(const LongLockTimer&) = delete;

    void release();

private:
    QMutex* m_mutex;
    bool m_locked = false;
    QElapsedTimer m_held;
    const char* m_label;
};
