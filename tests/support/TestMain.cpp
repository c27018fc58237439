// Main of every Qt test program: one QApplication and one PDFium library reference for
// the whole run, so that tests never initialise or destroy the library between them.
#include <QApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include "PdfiumLibrary.h"
#include "OpenGlDefaults.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VELMORA_LEAK_CHECK_AT_REST 1
#endif

namespace {

// Lets what the tests started come to rest while the program is still whole: every task
// of the global pool finished and its threads joined, deletions the tests asked for done.
// The leak check then runs with no thread half-way through its exit; run from exit()
// instead, it races with the threads that the teardown of Qt, the OpenGL driver and the
// thread libraries stops, and its tracer has been seen to crash there after every test
// had passed.
void bringToRest()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThreadPool::globalInstance()->waitForDone();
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
