#include "PdfiumLibrary.h"

#include "PdfiumApi.h"

namespace {
QMutex g_pdfiumMutex;
QMutex g_pdfiumInitMutex;      // guards g_pdfiumRefCount only
int g_pdfiumRefCount = 0;      // current holders of the library
}

QMutex* pdfiumMutex()
{
    return &g_pdfiumMutex;
}

void acquirePdfium()
{
    QMutexLocker lock(&g_pdfiumInitMutex);
    if (g_pdfiumRefCount++ == 0) {
        FPDF_LIBRARY_CONFIG config{};   // members past the fourth stay zero
        config.version = 2;
        config.m_pUserFontPaths = nullptr;
        config.m_pIsolate = nullptr;
        config.m_v8EmbedderSlot = 0;
        FPDF_InitLibraryWithConfig(&config);
    }
}

void releasePdfium()
{
    QMutexLocker lock(&g_pdfiumInitMutex);
    if (--g_pdfiumRefCount == 0)
        FPDF_DestroyLibrary();
}

int pdfiumReferenceCount()
{
    QMutexLocker lock(&g_pdfiumInitMutex);
    return g_pdfiumRefCount;
}
