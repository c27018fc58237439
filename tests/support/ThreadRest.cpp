#include "ThreadRest.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <sched.h>

QHash<int, QByteArray> ThreadRest::threadNames()
{
    QHash<int, QByteArray> names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            names.insert(tid.toInt(), comm.readAll().trimmed());
    }
    return names;
}

bool ThreadRest::awaitPoolThreadsGone()
{
    // A thread's exit takes microseconds once it runs; the bound only keeps a parked pool
    // thread from holding the program for more than a few seconds.
    constexpr int kMaxRounds = 100000;
    for (int round = 0; round < kMaxRounds; ++round) {
        const QHash<int, QByteArray> names = threadNames();
        if (std::none_of(names.cbegin(), names.cend(),
                         [](const QByteArray& name) { return name == "Thread (pooled)"; }))
            return true;
        sched_yield();
    }
    return false;
}
