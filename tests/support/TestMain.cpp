// Main of every Qt test program: one QApplication and one PDFium library reference for
// the whole run, so that tests never initialise or destroy the library between them.
#include <QApplication>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include "PdfiumLibrary.h"
#include "OpenGlDefaults.h"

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
    return RUN_ALL_TESTS();
}
