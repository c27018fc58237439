// Main of every Qt test program: one QApplication and one PDFium library reference for
// the whole run, so that tests never initialise or destroy the library between them.
#include <QApplication>
#include <QSurfaceFormat>

#include <gtest/gtest.h>

#include "PdfiumLibrary.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QSurfaceFormat::setDefaultFormat(format);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    QApplication app(argc, argv);
    PdfiumLibraryScope pdfium;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
