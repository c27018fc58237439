#include "PdfiumLibrary.h"

#include <QThread>

#include <atomic>

#include "PdfiumApi.h"

namespace {
QMutex g_pdfiumMutex;
QMutex g_pdfiumInitMutex;      // guards g_pdfiumRefCount only
int g_pdfiumRefCount = 0;      // current holders of the library
std::atomic<int> g_waiting{0};          // threads blocked in lockPdfium()
std::atomic<quint64> g_turns{0};        // times lockPdfium() got the mutex
}

QMutex* pdfiumMutex()
{
    return &g_pdfiumMutex;
}

void lockPdfium()
{
    g_waiting.fetch_add(1);
    g_pdfiumMutex.lock();
    g_turns.fetch_add(1);
    g_waiting.fetch_sub(1);
}

int pdfiumWaiting()
{
    return g_waiting.load();
}

void PdfiumLocker::letOthersIn()
{
    if (!m_locked)
        return;
    const bool othersWait = g_waiting.load() > 0;
    const quint64 turn = g_turns.load();
    unlock();
    QThread::yieldCurrentThread();
    while (othersWait && g_turns.load() == turn && g_waiting.load() > 0)
        QThread::yieldCurrentThread();
    relock();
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
