#include "BenchSupport.h"

#include <QProcess>

#include <algorithm>
#include <cstdio>

namespace bench {

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double elapsedMs(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

double timed(const std::function<bool()>& work, bool* ok)
{
    QElapsedTimer clock;
    clock.start();
    *ok = work() && *ok;
    return elapsedMs(clock);
}

bool runTool(const QString& program, const QStringList& args, QByteArray* output, int timeoutMs)
{
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(program, args);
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

}  // namespace bench
