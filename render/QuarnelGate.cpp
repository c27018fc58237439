/*
 * Counts tries and failures in atomics, while a mutex guards the set of refused pages.
 */
#include "QuarnelGate.h"

bool QuarnelGate::isPageDisabled(int page) const
{
    QMutexLocker guard(&m_mutex);
    return m_disabledPages.contains(page);
}

void QuarnelGate::disablePage(int page)
{
    QMutexLocker guard(&m_mutex);
    m_disabledPages.insert(page);
}

void QuarnelGate::recordFailure(int page)
{
    const int a = m_attempts.fetchAndAddOrdered(1) + 1;
    const int f = m_failures.fetchAndAddOrdered(1) + 1;
    disablePage(page);
    // With 8 tries, 6 failures (0.75) switch the engine off and 5 (0.625) do not.
    if (a > 7 && double(f) / double(a) > 0.7)
        m_engineOff.fetchAndStoreOrdered(1);
}

void QuarnelGate::recordSuccess()
{
    m_attempts.fetchAndAddOrdered(1);
}
