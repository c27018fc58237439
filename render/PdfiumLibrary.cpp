#include "PdfiumLibrary.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

#include "PdfiumApi.h"

namespace {
QMutex g_pdfiumMutex;
QMutex g_pdfiumInitMutex;      // guards g_pdfiumRefCount only
int g_pdfiumRefCount = 0;      // current holders of the library
std::atomic<int> g_waiting{0};          // threads blocked in lockPdfium()
std::atomic<quint64> g_turns{0};        // times lockPdfium() got the mutex
std::atomic<quint64> g_guiLocks{0};     // times the main thread took it through lockPdfium()
std::atomic<bool> g_guiWaiting{false};  // the main thread is blocked in lockPdfium()
// The turns this thread holds, nested; the mutex is this thread's while above 0.
thread_local int t_turnDepth = 0;

bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
}

QMutex* pdfiumMutex()
{
    return &g_pdfiumMutex;
}

void lockPdfium()
{
    const bool gui = onMainThread();
    g_waiting.fetch_add(1);
    if (gui) {
        g_guiLocks.fetch_add(1);
        g_guiWaiting.store(true);
    }
    g_pdfiumMutex.lock();
    if (gui)
        g_guiWaiting.store(false);
    g_turns.fetch_add(1);
    g_waiting.fetch_sub(1);
}

quint64 pdfiumGuiThreadLocks()
{
    return g_guiLocks.load();
}

bool pdfiumGuiThreadWaiting()
{
    return g_guiWaiting.load();
}

bool pdfiumTurnHeld()
{
    return t_turnDepth > 0;
}

PdfiumTurn::PdfiumTurn()
{
    if (t_turnDepth > 0 || g_pdfiumMutex.tryLock()) {
        ++t_turnDepth;
        m_owns = true;
    }
}

PdfiumTurn::~PdfiumTurn()
{
    if (m_owns && --t_turnDepth == 0)
        g_pdfiumMutex.unlock();
}

int pdfiumWaiting()
{
    return g_waiting.load();
}

void PdfiumLocker::letOthersIn()
{
    if (!m_locked || m_shared)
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
