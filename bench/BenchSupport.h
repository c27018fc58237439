#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <vector>

// Timing and peer-tool helpers the benchmark programs share.
namespace bench {

// The middle of the samples (the upper one of the two middles for an even count); the
// samples must not be empty.
double median(std::vector<double> samples);

// Milliseconds since the timer was started, to the nanosecond.
double elapsedMs(const QElapsedTimer& timer);

// Runs work and returns how long it took in milliseconds. A failed run sets *ok to false;
// a later success never sets it back.
double timed(const std::function<bool()>& work, bool* ok);

// Runs the event loop until done() holds, looking every millisecond, and returns whether
// it holds (false after timeoutMs). Unlike QTest::qWaitFor it never sleeps, so work posted
// to the GUI thread runs when it arrives, as in the program's own event loop.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 60000);

// Runs the event loop for ms milliseconds without sleeping in between.
void spinFor(int ms);

// Runs a peer program to its end, waiting up to timeoutMs: true when it exited normally
// with code 0. *output (when given) gets what it wrote, standard error merged into
// standard output. A failure is reported on stderr with the program, its arguments and
// that output.
bool runTool(const QString& program, const QStringList& args, QByteArray* output = nullptr,
             int timeoutMs = 600000);

// What one run of a program cost, as the system counted it for that process alone.
struct ProcessCost
{
    bool ok = false;      // exited normally with code 0
    double cpuMs = 0;     // user and system time
    long peakKiB = 0;     // its largest resident set
};

// Runs a program to its end, its output thrown away, and reads its cost from the system's
// account of that one process (bench_process_cost starts it), so that each run of a row
// gets its own peak memory. A failure is reported on stderr with the program and its
// arguments.
ProcessCost runMeasured(const QString& program, const QStringList& args);

// For its lifetime, HOME and the XDG folders (data, config, cache, state, runtime) of the
// process, and of every program it starts, are folders of a new temporary folder, which
// is removed with what the run left there (the application's data, shader caches). Made
// first in main(), before the application object and OpenGL read them.
class ScratchHome
{
public:
    ScratchHome();
    ~ScratchHome();
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

private:
    QTemporaryDir m_folder;
};

}  // namespace bench
