#include <QApplication>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "AnnotSelftest.h"
#include "CommandLine.h"
#include "HeapTrim.h"
#include "Logging.h"
#include "MainWindow.h"
#include "MergeMode.h"
#include "RenderProbe.h"
#include "SafeFileOps.h"
#include "Startup.h"
#include "OpenGlDefaults.h"
#include "TaskPool.h"

int main(int argc, char* argv[])
{
    // Before any thread starts: what closed tabs free must be able to go back.
    (void)heaptrim::setUpAllocator();
    ignoreFileSizeSignal();
    openLog(qgetenv("VELMORA_LOG"));
    qInstallMessageHandler(messageHandler);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    // The headless merge needs no display: on a plain application object it neither
    // loads a platform plugin nor connects to a display server (under X that was a
    // third of a merge's time). Qt's own options (-style, -reverse ...) make no merge
    // command line, so the line as given decides; any other goes the long way below.
    QStringList given;
    for (int i = 0; i < argc; ++i)
        given << QString::fromLocal8Bit(argv[i]);
    if (const CommandLine early = CommandLine::parse(given); early.mode == CommandLine::Mode::Merge) {
        QCoreApplication app(argc, argv);
        setApplicationIdentity(app);
        return runMergeMode(early.outputPath, early.inputPaths);
    }

    // Without a display only the headless modes can run; which mode is asked for is known
    // only once the application object has taken out Qt's own options (-reverse, -style
    // ...), so the application starts on the offscreen platform and a normal start is
    // refused after the command line has been read.
    const bool haveDisplay = !qEnvironmentVariableIsEmpty("DISPLAY") ||
                             !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                             !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!haveDisplay)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A display that is named but cannot be opened (no server there) would make Qt abort
    // the process: the offscreen platform is tried after it, and a normal start is then
    // refused with the reason.
    const bool fallbackSet = haveDisplay && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (fallbackSet)
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb;offscreen"
                                                                                   : "wayland;xcb;offscreen");

    useOpenGlDefaults();

    QApplication app(argc, argv);
    setApplicationIdentity(app);
    const bool displayUnreachable = fallbackSet && QGuiApplication::platformName() == QLatin1String("offscreen");
    // Not handed on to the programs this one starts.
    if (fallbackSet)
        qunsetenv("QT_QPA_PLATFORM");

    // QCoreApplication::arguments() converts from the local 8-bit encoding.
    const CommandLine cl = CommandLine::parse(QCoreApplication::arguments());
    if (cl.mode == CommandLine::Mode::Help) {
        std::fputs(CommandLine::usage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (cl.mode == CommandLine::Mode::UsageError) {
        std::fprintf(stderr, "velmora: unknown option or missing arguments: %s\n", cl.badOption.toLocal8Bit().constData());
        std::fputs(CommandLine::usage().toLocal8Bit().constData(), stderr);
        return 2;
    }
    if (!haveDisplay && cl.mode == CommandLine::Mode::Normal) {
        std::fprintf(stderr, "velmora: no display found; start it under a virtual one, e.g. xvfb-run -a velmora\n");
        return 1;
    }
    if (displayUnreachable && cl.mode == CommandLine::Mode::Normal) {
        const QByteArray named = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? qgetenv("DISPLAY")
                                                                                 : qgetenv("WAYLAND_DISPLAY");
        std::fprintf(stderr, "velmora: cannot open the display \"%s\"; is its server running?\n", named.constData());
        return 1;
    }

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
    showFirstWindow(*window);
    // What killed runs left behind, off the GUI thread; files of running instances stay.
    TaskPool::instance()->start([] { safefile::removeLeftovers(); });
    if (!cl.documentPath.isEmpty())
        window->openFile(cl.documentPath);
    const int result = app.exec();
    // Page operations the user discarded while closing run on with PDFium: the process
    // ends now instead of waiting for them (minutes on a large file), once the window has
    // removed what they were writing. The log is written line by line, nothing is lost.
    const bool leaving = window->leavesDiscardedTasks();
    // The window closes its tabs before the application object goes.
    delete window;
    if (leaving) {
        std::fflush(nullptr);
        ::_exit(result);
    }
    // What the closed tabs left on the pool ends, and goes, before the application does.
    MainWindow::finishBackgroundWork();
    return result;
}
