/*
 * Routes Qt's process-wide message handler into the one active capture, whose lines are then read
 * and counted under its own mutex.
 */
#include "LogCapture.h"

#include <QTest>

namespace {
LogCapture* g_active = nullptr;
QMutex g_activeMutex;
}  // namespace

LogCapture::LogCapture()
{
    QMutexLocker guard(&g_activeMutex);
    g_active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    // The handler is restored first, then the pointer cleared: a call still running on another
    // thread either finishes its append before that or finds null and drops the line.
    qInstallMessageHandler(m_previous);
    QMutexLocker guard(&g_activeMutex);
    g_active = nullptr;
}

void LogCapture::handler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker guard(&g_activeMutex);
    if (!g_active)
        return;
    QMutexLocker lines(&g_active->m_mutex);
    g_active->m_lines.append(message);
}

QStringList LogCapture::lines() const
{
    QMutexLocker guard(&m_mutex);
    return m_lines;
}

int LogCapture::count(const QString& fragment) const
{
    QMutexLocker guard(&m_mutex);
    int n = 0;
    for (const QString& line : m_lines)
        n += line.contains(fragment) ? 1 : 0;
    return n;
}

bool LogCapture::waitFor(const QString& fragment, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return contains(fragment); }, timeoutMs);
}
