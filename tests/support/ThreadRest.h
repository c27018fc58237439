#pragma once

#include <QByteArray>
#include <QHash>

// Brings the threads of a test program to rest before it inspects the whole process.
class ThreadRest
{
public:
    // Names of the threads the process has now, by thread id.
    static QHash<int, QByteArray> threadNames();

    // Qt's pool threads are detached: a pool's waitForDone() ends once their run is over,
    // while each thread still runs its exit (thread-local destructors, the sanitizer's
    // bookkeeping, the C library's stack release) for a while. Waits, yielding, until the
    // kernel lists no pool thread any more; false if one is still there after a bounded
    // number of rounds (a pool the program cannot reach keeps its idle threads parked).
    static bool awaitPoolThreadsGone();
};
