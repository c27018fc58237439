#pragma once

#include <QByteArray>
#include <QFile>

// Memory figures of this process from /proc/self/status, in KiB ("VmRSS:", "VmHWM:");
// -1 when unreadable.
inline long rssKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    return -1;
}
