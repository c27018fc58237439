// Scrolls the continuous view through a generated 500-page document and prints, per
// scenario: paint time per frame, renders started, and the page images the view keeps
// against its bound (the visible pages plus four on either side).
//
//   fling:  one frame every step of 120 pixels, as fast as frames can be made: the
//           settle delay must keep every page flown past from being rendered;
//   read:   20 pages, pausing 450 ms on each so that it settles and renders;
//   zoomed: the same reading at the render scale (one image pixel per screen pixel).
//
// Then a zoom-out row on a generated 694-page manual: the strip starts at the render
// scale, as the Continuous mode does, and three Ctrl+wheel gestures of 16 notches each
// (one every 16 ms) take it down to a few pages across; a timer firing every millisecond
// on the GUI thread measures how long the thread was held, per gesture, against the
// target of no gap over 100 ms ("bench_continuous zoomout" runs this row alone).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <numeric>
#include <vector>

#include "BenchSupport.h"
#include "ContinuousView.h"
#include "ProcessStats.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfRenderer.h"
#include "PdfiumLibrary.h"

namespace {

constexpr int kPages = 500;

// Counts the renderer's "render start" lines; everything else of the log is dropped.
int g_rendersStarted = 0;
void countRenders(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.startsWith(QLatin1String("[perf] cont render start")))
        ++g_rendersStarted;
}

struct Stats {
    std::vector<double> paintMs;
    int frames = 0;
    qint64 peakKeptBytes = 0;
    int peakKept = 0;
    int worstOverBound = -100;   // kept images minus (visible pages + 8), worst frame
    int peakVisible = 0;
};

void sample(ContinuousView& view, Stats& stats)
{
    QElapsedTimer t;
    t.start();
    view.viewport()->repaint();
    stats.paintMs.push_back(t.nsecsElapsed() / 1e6);
    ++stats.frames;

    qint64 bytes = 0;
    const QList<int> kept = view.imagePages();
    for (const int p : kept) {
        // The image the strip holds, not a pixmap made of it: a conversion per page and
        // frame would cost more than the frames measured.
        bytes += view.heldImage(p).sizeInBytes();
    }
    int visible = 0;
    for (int p = 0; p < view.pageCount(); ++p)
        visible += view.isPageVisible(p) ? 1 : 0;
    stats.peakKeptBytes = std::max(stats.peakKeptBytes, bytes);
    stats.peakKept = std::max(stats.peakKept, int(kept.size()));
    stats.peakVisible = std::max(stats.peakVisible, visible);
    stats.worstOverBound = std::max(stats.worstOverBound, int(kept.size()) - (visible + 8));
}

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (t.elapsed() < ms);
}

void report(const char* name, Stats stats, int renders, double seconds)
{
    std::sort(stats.paintMs.begin(), stats.paintMs.end());
    const auto pct = [&](double q) { return stats.paintMs[size_t(q * (stats.paintMs.size() - 1))]; };
    const double mean = std::accumulate(stats.paintMs.begin(), stats.paintMs.end(), 0.0) / stats.paintMs.size();
    std::printf("%-8s %7d %8.2f %8.2f %8.2f %8d %8d %9.1f %8d %8s %7.1f\n", name, stats.frames, mean, pct(0.5),
                pct(0.99), renders, stats.peakKept, stats.peakKeptBytes / 1048576.0, stats.peakVisible,
                stats.worstOverBound <= 0 ? "yes" : "NO", seconds);
}

// One Ctrl+wheel notch towards zooming out, at the viewport's centre.
void zoomOutNotch(ContinuousView& view)
{
    const QPointF at(view.viewport()->width() / 2.0, view.viewport()->height() / 2.0);
    QWheelEvent event(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.viewport(), &event);
}

// The zoom-out gestures on a long manual; prints one line per gesture.
int zoomOutRow(const QString& dir)
{
    constexpr int kManualPages = 694;
    constexpr int kGestures = 3;
    constexpr int kNotches = 16;
    const QString path = QDir(dir).filePath(QStringLiteral("manual.pdf"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)
            || f.write(PdfBuilder::textDocument(kManualPages, QStringLiteral("Fasten the bracket, check the gap: "
                                                                              "torque 12 Nm, see 4.2."))) <= 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    PdfDocument document;
    if (!document.open(path)) {
        std::fprintf(stderr, "cannot open the generated manual\n");
        return 1;
    }
    PdfRenderer renderer;
    renderer.setDocument(&document);
    ContinuousView view;
    view.resize(1200, 1000);
    view.show();
    view.setZoom(PdfRenderer::kFullQualityLongSide / 792.0);
    view.setDocument(&document, &renderer);
    view.scrollToPage(300);

    // Besides the wall time of each gap, the CPU time the GUI thread spent in it: on a
    // loaded machine a gap can be a wait for a core, not work of the thread.
    const auto threadCpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
    };
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0, longest = 0;
    double lastCpu = 0, mostCpu = 0;
    int over = 0;
    const auto tick = [&] {
        const qint64 now = clock.elapsed();
        const double cpu = threadCpuMs();
        longest = std::max(longest, now - lastTick);
        mostCpu = std::max(mostCpu, cpu - lastCpu);
        over += now - lastTick > 100 ? 1 : 0;
        lastTick = now;
        lastCpu = cpu;
    };
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, tick);
    const auto startGauge = [&] {
        lastTick = clock.elapsed();
        lastCpu = threadCpuMs();
        longest = 0;
        mostCpu = 0;
        over = 0;
        ticker.start();
    };
    const auto stopGauge = [&] {
        tick();
        ticker.stop();
    };

    std::printf("\nzoom-out in the strip, %d-page manual, viewport 1200 x 1000, %d notches of 0.1 per "
                "gesture, one every 16 ms\n\n",
                kManualPages, kNotches);
    std::printf("%-8s %9s %9s %12s %10s %14s %8s\n", "gesture", "zoom from", "zoom to", "longest gap", "gaps>100",
                "most GUI CPU", "kept");
    // The pages in view render at the render scale first, as they do before a gesture.
    pump(3000);
    for (int g = 0; g < kGestures; ++g) {
        const double from = view.zoom();
        startGauge();
        for (int n = 0; n < kNotches; ++n) {
            zoomOutNotch(view);
            pump(16);
        }
        pump(1500);   // what the gesture asked for arrives and is drawn
        stopGauge();
        std::printf("%-8d %9.2f %9.2f %9lld ms %10d %11.1f ms %8lld\n", g + 1, from, view.zoom(),
                    static_cast<long long>(longest), over, mostCpu, static_cast<long long>(view.imagePages().size()));
    }
    view.clearDocument();
    renderer.cancelPending();
    std::printf("target: no GUI-thread gap over 100 ms (most GUI CPU: the most CPU time the thread itself "
                "spent between two ticks)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bench::ScratchHome home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PdfiumLibraryScope pdfium;

    QTemporaryDir dir;
    // "bench_continuous zoomout" runs the zoom-out row alone.
    if (argc > 1 && qstrcmp(argv[1], "zoomout") == 0) {
        qInstallMessageHandler(countRenders);
        return zoomOutRow(dir.path());
    }
    const QString path = dir.filePath(QStringLiteral("long.pdf"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(PdfBuilder::textDocument(kPages)) <= 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    PdfDocument document;
    if (!document.open(path)) {
        std::fprintf(stderr, "cannot open the generated document\n");
        return 1;
    }

    qInstallMessageHandler(countRenders);
    std::printf("continuous view, %d Letter pages, viewport 900 x 1000\n\n", kPages);
    std::printf("%-8s %7s %8s %8s %8s %8s %8s %9s %8s %8s %7s\n", "scenario", "frames", "paint ms", "p50",
                "p99", "renders", "kept", "kept MiB", "visible", "bounded", "s");

    struct Scenario {
        const char* name;
        double zoom;
        std::function<void(ContinuousView&, Stats&)> run;
    };
    const auto fling = [](ContinuousView& view, Stats& stats) {
        QScrollBar* bar = view.verticalScrollBar();
        for (int y = 0; y < bar->maximum(); y += 120) {
            bar->setValue(y);
            QCoreApplication::processEvents();
            sample(view, stats);
        }
        pump(600);   // the last page settles and renders
        sample(view, stats);
    };
    const auto read = [](ContinuousView& view, Stats& stats) {
        for (int page = 100; page < 120; ++page) {
            view.scrollToPage(page);
            for (int i = 0; i < 9; ++i) {   // frames while the page settles and renders
                pump(50);
                sample(view, stats);
            }
        }
        pump(1500);
        sample(view, stats);
    };
    const QList<Scenario> scenarios{
        {"fling", 1.0, fling},
        {"read", 1.0, read},
        {"zoomed", PdfRenderer::kFullQualityLongSide / 792.0, read},
    };
    for (const Scenario& s : scenarios) {
        PdfRenderer renderer;
        renderer.setDocument(&document);
        ContinuousView view;
        view.resize(900, 1000);
        view.show();
        view.setZoom(s.zoom);
        view.setDocument(&document, &renderer);
        QCoreApplication::processEvents();
        g_rendersStarted = 0;
        Stats stats;
        QElapsedTimer wall;
        wall.start();
        s.run(view, stats);
        report(s.name, stats, g_rendersStarted, wall.elapsed() / 1000.0);
        view.clearDocument();
        renderer.cancelPending();
    }
    qInstallMessageHandler(nullptr);
    std::printf("\npeak RSS of the process: %.1f MiB\n", rssKiB("VmHWM:") / 1024.0);
    std::printf("bounded: at every frame the view kept at most the visible pages plus eight images\n");
    qInstallMessageHandler(countRenders);
    const int status = zoomOutRow(dir.path());
    qInstallMessageHandler(nullptr);
    return status;
}
