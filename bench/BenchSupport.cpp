/*
 * Times work inside the process and measures other programs from outside, for the benchmarks.
 * Waiting rests on one polling event loop, which the fixed-length wait reuses with a clock as its
 * condition. A measured run goes through the plain tool runner, which starts a helper whose
 * one-line report is then parsed. The scratch home changes the process environment, which programs
 * started later inherit.
 */
#include "BenchSupport.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace bench {

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    // Four samples 4, 1, 3, 2 sort to 1, 2, 3, 4, and index 4 / 2 = 2 gives 3.
    return samples[samples.size() / 2];
}

double elapsedMs(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// The caller must set *ok before the first call, as it is read here. work() stands left of the &&,
// so it runs and is timed even after an earlier failure.
double timed(const std::function<bool()>& work, bool* ok)
{
    QElapsedTimer clock;
    clock.start();
    *ok = work() && *ok;
    return elapsedMs(clock);
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // With the loop as its context, a timeout still pending when done() ends the wait is dropped
    // with the loop.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    // Asked again because the timeout may have ended the loop, so done() must bear repeated calls.
    return done();
}

void spinFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    (void)spinUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

bool runTool(const QString& program, const QStringList& args, QByteArray* output, int timeoutMs)
{
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(program, args);
    // A program that cannot start or outlasts timeoutMs fails at the first test.
    const bool ok = proc.waitForFinished(timeoutMs) && proc.exitStatus() == QProcess::NormalExit &&
                    proc.exitCode() == 0;
    const QByteArray text = proc.readAll();
    if (output)
        *output = text;
    if (!ok)
        std::fprintf(stderr, "%s %s failed: %s\n", qPrintable(program), qPrintable(args.join(' ')),
                     text.constData());
    return ok;
}

ProcessCost runMeasured(const QString& program, const QStringList& args)
{
    ProcessCost cost;
    QByteArray report;
    if (!runTool(QStringLiteral(BENCH_PROCESS_COST), QStringList{program} + args, &report))
        return cost;
    // A report "1 12.5 20480" reads as success, 12.5 ms and 20480 KiB; any other number of fields
    // leaves ok false.
    const QList<QByteArray> fields = report.trimmed().split(' ');
    if (fields.size() != 3)
        return cost;
    cost.ok = fields[0] == "1";
    cost.cpuMs = fields[1].toDouble();
    cost.peakKiB = fields[2].toLong();
    if (!cost.ok)
        std::fprintf(stderr, "%s %s failed\n", qPrintable(program), qPrintable(args.join(' ')));
    return cost;
}

ScratchHome::ScratchHome() : m_folder(QDir::tempPath() + QStringLiteral("/velmora-bench-home.XXXXXX"))
{
    if (!m_folder.isValid()) {
        std::fprintf(stderr, "no scratch home folder: %s\n", qPrintable(m_folder.errorString()));
        return;
    }
    const QDir home(m_folder.path());
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {
        {"HOME", "."},
        {"XDG_DATA_HOME", ".local/share"},
        {"XDG_CONFIG_HOME", ".config"},
        {"XDG_CACHE_HOME", ".cache"},
        {"XDG_STATE_HOME", ".local/state"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto& f : folders) {
        // For HOME the folder "." gives a path ending in "/.", which cleanPath cuts back to the
        // temporary folder itself.
        const QString path = home.absoluteFilePath(QString::fromLatin1(f.folder));
        home.mkpath(path);
        qputenv(f.variable, QFile::encodeName(QDir::cleanPath(path)));
    }
    // Qt refuses a runtime folder that others may enter.
    QFile::setPermissions(home.absoluteFilePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The folder goes with the object; the variables keep naming it, so the object lives
// until the end of main().
ScratchHome::~ScratchHome() = default;

}  // namespace bench
