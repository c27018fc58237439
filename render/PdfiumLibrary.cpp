#include "PdfiumLibrary.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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
// The broker waits for the mutex in the GUI thread's place (requestPdfiumTurn), and this
// thread is the broker.
std::atomic<int> g_turnWaiting{0};
thread_local bool t_broker = false;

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
    // The GUI thread's turn goes first: a thread that takes the mutex again as soon as it
    // has let it go (a render between its slices, the thumbnails) would otherwise keep it
    // from the broker for seconds. Those threads step back until the broker has it.
    if (!t_broker) {
        while (g_turnWaiting.load() > 0)
            QThread::usleep(200);
    }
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

namespace {

// A turn offered to the receiver's thread: the broker holds the mutex for it from the offer
// on. That thread may be busy, even waiting for another thread that waits for the mutex (a
// renderer's renders, when a renderer goes): an offer not taken up soon is withdrawn, the
// mutex let go, and the call, when it comes, asks again.
struct Grant {
    enum State { Offered, Taken, Withdrawn };
    std::function<void()> granted;
    QPointer<QObject> receiver;   // read on the receiver's thread only
    std::atomic<int> state{Offered};
    QSemaphore taken;
    QSemaphore done;
};

// How long an offer waits to be taken up: a frame being painted, or a busy moment of the
// event loop.
constexpr int kOfferMs = 50;

struct GrantCall {
    std::shared_ptr<Grant> grant;
    // On the application's (the receiver's) thread.
    void operator()() const
    {
        int offered = Grant::Offered;
        QObject* receiver = grant->receiver.data();
        if (!receiver) {
            // Gone meanwhile: the broker goes on at once.
            if (grant->state.compare_exchange_strong(offered, Grant::Withdrawn))
                grant->taken.release();
            return;
        }
        if (!grant->state.compare_exchange_strong(offered, Grant::Taken)) {
            // Withdrawn before it came: asked for again, in the order of the asking.
            requestPdfiumTurn(receiver, std::move(grant->granted));
            return;
        }
        grant->taken.release();
        ++t_turnDepth;
        grant->granted();
        --t_turnDepth;
        grant->done.release();
    }
};

struct TurnRequest {
    QPointer<QObject> receiver;
    std::function<void()> granted;
};

// The broker's state: never destroyed, its thread detached, so that a process ending with
// it waiting needs nothing of either.
struct Broker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<TurnRequest> requests;
    bool started = false;
};

Broker& broker()
{
    static Broker* const made = new Broker;
    return *made;
}

void brokerLoop()
{
    t_broker = true;
    Broker& b = broker();
    for (;;) {
        TurnRequest request;
        {
            std::unique_lock<std::mutex> lock(b.mutex);
            b.wake.wait(lock, [&] { return !b.requests.empty(); });
            request = std::move(b.requests.front());
            b.requests.pop_front();
        }
        ++g_turnWaiting;
        lockPdfium();
        --g_turnWaiting;
        auto grant = std::make_shared<Grant>();
        grant->granted = std::move(request.granted);
        grant->receiver = std::move(request.receiver);
        // Offered through the application object, which outlives the receivers: the call
        // finds out on their thread whether the receiver is still there. A call never made
        // (the application gone) is an offer not taken up.
        QCoreApplication* app = QCoreApplication::instance();
        if (app)
            QMetaObject::invokeMethod(app, GrantCall{grant}, Qt::QueuedConnection);
        if (!grant->taken.tryAcquire(1, kOfferMs)) {
            int offered = Grant::Offered;
            if (grant->state.compare_exchange_strong(offered, Grant::Withdrawn)) {
                g_pdfiumMutex.unlock();
                continue;
            }
            grant->taken.acquire();
        }
        if (grant->state.load() == Grant::Taken)
            grant->done.acquire();
        g_pdfiumMutex.unlock();
    }
}

}  // namespace

void requestPdfiumTurn(QObject* receiver, std::function<void()> granted)
{
    Broker& b = broker();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (!b.started) {
        b.started = true;
        std::thread(brokerLoop).detach();
    }
    b.requests.push_back({QPointer<QObject>(receiver), std::move(granted)});
    b.wake.notify_one();
}
