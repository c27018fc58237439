#pragma once

#include <QAtomicInt>
#include <QMutex>
#include <QSet>

// How the quarnel engine fares on one document: pages it failed on are not tried again,
// and after at least 8 tries of which more than 70 % failed it is switched off for the
// whole document. Shared by the renderer and its tasks on any thread.
class QuarnelGate
{
public:
    bool isPageDisabled(int page) const;
    void disablePage(int page);
    void recordFailure(int page);
    void recordSuccess();

    bool engineOff() const { return m_engineOff.loadAcquire() != 0; }
    int attempts() const { return m_attempts.loadAcquire(); }
    int failures() const { return m_failures.loadAcquire(); }

private:
    QAtomicInt m_attempts{0};
    QAtomicInt m_failures{0};
    QAtomicInt m_engineOff{0};
    mutable QMutex m_mutex;    // guards m_disabledPages
    QSet<int> m_disabledPages;
};
