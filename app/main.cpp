/*
 * Reads the command line, then runs a merge, the annotation self-test, the render probe or the
 * main window with its event loop. The mode is known before the QApplication exists, because Qt
 * picks its platform plugin from the environment while that object is built. Each headless mode
 * ends the process with its runner's status, the window with that of the event loop.
 */
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "AnnotSelftest.h"
#include "CommandLine.h"
#include "Logging.h"
#include "MainWindow.h"
#include "MergeMode.h"
#include "RenderProbe.h"
#include "Startup.h"
#include "OpenGlDefaults.h"

int main(int argc, char* argv[])
{
    openLog(qgetenv("VELMORA_LOG"));
    qInstallMessageHandler(messageHandler);
    // Qt takes this policy only before the application object exists. PassThrough keeps a
    // fractional scale such as 1.5 instead of rounding it to 2.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine cl = CommandLine::parse(arguments);

    // One non-empty variable is enough; a DISPLAY set to the empty string counts as no display.
    const bool haveDisplay = !qEnvironmentVariableIsEmpty("DISPLAY") ||
                             !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                             !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!haveDisplay) {
        if (cl.mode == CommandLine::Mode::Normal) {
            std::fprintf(stderr, "velmora: no display found; start it under a virtual one, e.g. xvfb-run -a velmora\n");
            return 1;
        }
        // The headless modes never show a window: they need no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    useOpenGlDefaults();

    QApplication app(argc, argv);
    setApplicationIdentity(app);

    if (cl.mode == CommandLine::Mode::Merge)
        return runMergeMode(cl.outputPath, cl.inputPaths);

    prepareInterface(app);

    if (cl.mode == CommandLine::Mode::AnnotSelftest) {
        return runAnnotSelftest(cl.outputPath, stdout);
    }
    if (cl.mode == CommandLine::Mode::RenderProbe)
        return runRenderProbe(cl.probeFile, cl.probePage, stdout, stderr);

    auto* window = new MainWindow;
    window->setWindowTitle(QStringLiteral("Velmora"));
    window->resize(1280, 800);
    window->show();
    if (!cl.documentPath.isEmpty())
        window->openFile(cl.documentPath);
    const int result = app.exec();
    // The window closes its tabs before the application object goes.
    delete window;
    return result;
}
