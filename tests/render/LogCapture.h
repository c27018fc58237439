#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

// Collects the log lines written while it exists (from any thread) instead of printing
// them, so tests can wait for and count the lines the code under test writes.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    int count(const QString& fragment) const;
    bool contains(const QString& fragment) const { return count(fragment) > 0; }
    // Processes events until a line containing fragment was logged or timeoutMs passed.
    bool waitFor(const QString& fragment, int timeoutMs = 20000) const;

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message);
    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};
