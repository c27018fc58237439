// Main of every Qt test program: one QApplication and one PDFium library reference for
// the whole run, so that tests never initialise or destroy the library between them.
#include <QApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include "LingeringPools.h"
#include "PdfiumLibrary.h"
#include "OpenGlDefaults.h"
#include "ThreadRest.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VELMORA_LEAK_CHECK_AT_REST 1
#endif

namespace {

// Lets what the tests started come to rest while the program is still whole: every task
// of the global pool and of the process-lifetime pools finished, their threads joined and
// through their exit, deletions the tests asked for done. The leak check stops every
// thread and reads its stack and thread-local data; its tracer has been seen to crash
// after every test had passed, while threads were still ending around it (run from exit(),
// the teardown of Qt and the OpenGL driver; run here, idle pool threads ending on their
// own or still on their way out after waitForDone()). Afterwards no thread of ours starts
// or ends during the check: what remains are threads parked for the whole run, the
// OpenGL driver's, the X event reader, the D-Bus connection.
void bringToRest()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    LingeringPools::joinAll();
    QThreadPool::globalInstance()->waitForDone();
    if (!ThreadRest::awaitPoolThreadsGone())
        qWarning("Pool threads still running before the leak check");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    useOpenGlDefaults();

    // Mesa unloads its driver when the display closes, before the leak check at exit
    // runs; the driver's own allocations then show up without a module to match the
    // suppression list against. Keeping the driver loaded lets them be recognised.
    if (qgetenv("QT_QPA_PLATFORM") == "xcb")
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);

    QApplication app(argc, argv);
    PdfiumLibraryScope pdfium;
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    bringToRest();
#ifdef VELMORA_LEAK_CHECK_AT_REST
    // Leaks of the tests and of the program's code are reported here, with everything the
    // program still holds reachable; a leak ends the program with the sanitizer's exit
    // code, and the check at exit is skipped.
    __lsan_do_leak_check();
#endif
    return result;
}
