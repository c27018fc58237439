#include "CommandLine.h"

#include <QDir>

CommandLine CommandLine::parse(const QStringList& arguments)
{
    CommandLine cl;
    const qsizetype argc = arguments.size();
    if (argc > 3 && arguments[1] == QLatin1String("--merge")) {
        cl.mode = Mode::Merge;
        cl.outputPath = arguments[2];
        cl.inputPaths = arguments.mid(3);
    } else if (argc > 1 && arguments[1] == QLatin1String("--annot-selftest")) {
        cl.mode = Mode::AnnotSelftest;
        cl.outputPath = argc > 2 ? arguments[2] : QDir::tempPath();
    } else if (argc > 3 && arguments[1] == QLatin1String("--render-probe")) {
        cl.mode = Mode::RenderProbe;
        cl.probeFile = arguments[2];
        cl.probePage = arguments[3];
    } else if (argc > 1) {
        cl.documentPath = arguments[1];
    }
    return cl;
}
