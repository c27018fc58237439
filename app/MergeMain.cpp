// The headless merge's program: "velmora --merge OUTPUT INPUT...", on Qt Core, PDFium and
// qpdf alone. Any other command line goes to the window's program unchanged (the line as
// given decides; Qt's own options make no merge line).
#include <QCoreApplication>

#include "CommandLine.h"
#include "HeapTrim.h"
#include "Logging.h"
#include "MergeMode.h"
#include "ProcessStart.h"
#include "SiblingProgram.h"

int main(int argc, char* argv[])
{
    QStringList given;
    for (int i = 0; i < argc; ++i)
        given << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = CommandLine::parse(given);
    if (line.mode != CommandLine::Mode::Merge)
        return siblingprogram::replaceProcessWith(siblingprogram::kWindow, argv);

    // Before any thread starts, as in the window's program.
    (void)heaptrim::setUpAllocator();
    ignoreFileSizeSignal();
    openLog(qgetenv("VELMORA_LOG"));
    qInstallMessageHandler(messageHandler);
    QCoreApplication app(argc, argv);
    setApplicationIdentity(app);
    return runMergeMode(line.outputPath, line.inputPaths);
}
