// What markup costs on pages holding 10, 100 and 1000 ink and square annotations (half
// each): reading the page's overlay records (loadPageVisuals), a shape commit in the window
// until the view has shown the repainted frame on the fast path, and a shape commit until the new page
// image has arrived on the slow path (the same page plus one link, which the overlay does
// not draw), and until the view has shown that image. Beside them, the peer: PDFium rendering that page with its annotations at the
// view's scale and at the renderer's full-quality scale. Medians of several runs.
//
//   xvfb-run -a -s "-screen 0 1600x1200x24" bench_markup
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "AnnotationManager.h"
#include "BenchSupport.h"
#include "MainWindow.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfRenderer.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "RenderTaskSupport.h"
#include "TestFiles.h"
#include "OpenGlDefaults.h"

namespace {

constexpr int kRuns = 7;
constexpr int kGestureMs = 300;
constexpr double kPageW = 612, kPageH = 792;

double msOf(const std::function<void()>& step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    return timer.nsecsElapsed() / 1e6;
}

// A Letter page with count annotations, alternately a three-point ink stroke and a square,
// spread over a grid; plus a link when withLink.
QByteArray markedPage(int count, bool withLink)
{
    PdfBuilder b;
    b.addPage(kPageW, kPageH);
    b.addText(0, 72, 740, QStringLiteral("Markup benchmark page"));
    {
        PdfiumLocker lock;
        FPDF_PAGE page = b.page(0);
        for (int i = 0; i < count; ++i) {
            const float x = 40 + float(i % 40) * 13.0f;
            const float y = 60 + float(i / 40 % 50) * 13.0f;
            const bool ink = i % 2 == 0;
            pdfium::ScopedAnnotation annot(FPDFPage_CreateAnnot(page, ink ? FPDF_ANNOT_INK : FPDF_ANNOT_SQUARE));
            FS_RECTF rect{x, y + 12, x + 12, y};
            FPDFAnnot_SetRect(annot.get(), &rect);
            FPDFAnnot_SetColor(annot.get(), FPDFANNOT_COLORTYPE_Color, ink ? 0 : 255, 0, ink ? 255 : 0, 255);
            FPDFAnnot_SetBorder(annot.get(), 0, 0, 1.5f);
            if (ink) {
                const FS_POINTF stroke[] = {{x, y}, {x + 6, y + 11}, {x + 12, y + 2}};
                FPDFAnnot_AddInkStroke(annot.get(), stroke, 3);
            }
        }
    }
    if (withLink)
        b.addAnnotation(0, FPDF_ANNOT_LINK, QRectF(72, 730, 200, 20));
    return b.bytes();
}

std::unique_ptr<MainWindow> makeWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->setWindowTitle(QStringLiteral("Velmora"));
    window->resize(1280, 800);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    return window;
}

// Opens the file and waits for its first page image; the tab, or null.
DocTab* openShown(MainWindow& window, const QString& path)
{
    window.openFile(path);
    DocTab* tab = window.documentTabs().last();
    if (!QTest::qWaitFor([&] { return tab->document->handle() && tab->view->hasImage() && !tab->view->isLoading(); },
                         60000))
        return nullptr;
    return tab;
}

// PDFium's own drawing of the page with its annotations, at a scale.
double peerRenderMs(const QString& path, double scale)
{
    PdfDocument document;
    if (!document.open(path, QString()))
        return -1;
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        times.push_back(msOf([&] {
            PdfiumLocker lock;
            pdfium::ScopedPage page(FPDF_LoadPage(document.handle(), 0));
            const int w = int(kPageW * scale), h = int(kPageH * scale);
            QImage image = rendertask::whiteTarget(w, h);
            pdfium::ScopedBitmap bitmap(rendertask::wrapImage(image));
            FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, w, h, 0, rendertask::renderFlags(true));
        }));
    }
    return bench::median(times);
}

double loadVisualsMs(const QString& path, int* records, bool* capable)
{
    PdfDocument document;
    if (!document.open(path, QString()))
        return -1;
    AnnotationManager manager;
    manager.setDocument(document.handle(), path);
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run)
        times.push_back(msOf([&] { *records = int(manager.loadPageVisuals(0, capable).size()); }));
    return bench::median(times);
}

// A shape commit as the view sends it, fast path: until the view has drawn and shown the
// frame with the new overlay.
double fastCommitMs(DocTab* tab, double* viewScale, double* handlerMs)
{
    *viewScale = tab->zoom;
    std::vector<double> times, handler;
    // The first commit also pays for the view's first overlay frame: one run unmeasured.
    for (int run = 0; run <= kRuns; ++run) {
        QElapsedTimer timer;
        double shownMs = -1;
        const auto connection = QObject::connect(tab->view, &QOpenGLWidget::frameSwapped, tab->view, [&] {
            if (shownMs < 0)
                shownMs = timer.nsecsElapsed() / 1e6;
        });
        timer.start();
        const QPointF start(300 + run * 3, 300), end(360 + run * 3, 340);
        emit tab->view->shapeCommitRequested(0, AnnotTool::Rectangle, start, end);
        const double returned = timer.nsecsElapsed() / 1e6;
        (void)bench::spinUntil([&] { return shownMs >= 0; });
        if (run > 0) {
            times.push_back(shownMs);
            handler.push_back(returned);
        }
        QObject::disconnect(connection);
    }
    *handlerMs = bench::median(handler);
    return bench::median(times);
}

// A shape commit on the slow path, until the renderer has delivered the new page image and
// until the view has shown it (what the user waits for: the image's upload and the frame
// included). A run starts once the view has shown the previous image and a gesture's time
// has passed (no one draws two shapes within a third of a second), so that no run pays for
// the background work of the one before.
struct SlowCommit {
    double arrived = -1;
    double shown = -1;
};

SlowCommit slowCommitMs(DocTab* tab)
{
    std::vector<double> arrivedTimes, shownTimes;
    for (int run = 0; run < kRuns; ++run) {
        (void)bench::spinUntil([&] { return !tab->view->uploadPending(); });
        bench::spinFor(kGestureMs);
        QElapsedTimer timer;
        double arrivedMs = -1, shownMs = -1;
        const auto ready = QObject::connect(tab->renderer, &PdfRenderer::pageReady, tab->renderer,
                                            [&](int page, const QImage& image) {
                                                if (page == 0 && !image.isNull() && arrivedMs < 0)
                                                    arrivedMs = timer.nsecsElapsed() / 1e6;
                                            });
        // The window hands the image to the view before this handler runs, so the next
        // frame after it carries the new image.
        const auto swapped = QObject::connect(tab->view, &QOpenGLWidget::frameSwapped, tab->view, [&] {
            if (arrivedMs >= 0 && shownMs < 0)
                shownMs = timer.nsecsElapsed() / 1e6;
        });
        timer.start();
        const QPointF start(300 + run * 3, 300), end(360 + run * 3, 340);
        emit tab->view->shapeCommitRequested(0, AnnotTool::Rectangle, start, end);
        (void)bench::spinUntil([&] { return shownMs >= 0; });
        shownTimes.push_back(shownMs);
        arrivedTimes.push_back(arrivedMs);
        QObject::disconnect(ready);
        QObject::disconnect(swapped);
    }
    return {bench::median(arrivedTimes), bench::median(shownTimes)};
}

}  // namespace

int main(int argc, char** argv)
{
    const bench::ScratchHome home;
    useOpenGlDefaults();
    QApplication app(argc, argv);
    PdfiumLibraryScope pdfium;
    static const bool verbose = qEnvironmentVariableIsSet("BENCH_VERBOSE");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (verbose && m.startsWith(QLatin1String("[perf] markup")))
            std::fprintf(stderr, "%s\n", qPrintable(m));
    });
    QTemporaryDir dir;
    // The page caches of the documents opened stay in the scratch folder, removed at the end.
    qputenv("TMPDIR", dir.path().toLocal8Bit());

    std::printf("%-6s %10s %8s %13s %12s %12s %12s %11s %11s %10s %10s %11s %11s\n", "annots", "visuals",
                "records", "fast handler", "fast frame", "slow image", "slow shown", "peer@view", "peer@full",
                "hdl/peer", "frame/peer", "image/full", "shown/full");
    for (const int count : {10, 100, 1000}) {
        const QString plain = QDir(dir.path()).filePath(QStringLiteral("plain%1.pdf").arg(count));
        const QString linked = QDir(dir.path()).filePath(QStringLiteral("linked%1.pdf").arg(count));
        testfiles::write(plain, markedPage(count, false));
        testfiles::write(linked, markedPage(count, true));

        int records = 0;
        bool capable = false;
        const double visuals = loadVisualsMs(plain, &records, &capable);

        auto window = makeWindow();
        DocTab* fastTab = openShown(*window, plain);
        double viewScale = 1.0, fastHandler = -1;
        const double fast = fastTab && window->isOverlayCapable(fastTab, 0)
                                ? fastCommitMs(fastTab, &viewScale, &fastHandler)
                                : -1;
        DocTab* slowTab = openShown(*window, linked);
        const SlowCommit slow =
            slowTab && !window->isOverlayCapable(slowTab, 0) ? slowCommitMs(slowTab) : SlowCommit{};
        window.reset();

        const double peerView = peerRenderMs(plain, viewScale);
        const double peerFull = peerRenderMs(plain, PdfRenderer::kFullQualityLongSide / kPageH);
        std::printf("%-6d %8.2fms %8d %11.2fms %10.2fms %10.2fms %10.2fms %9.2fms %9.2fms %10.2f %10.2f %11.2f "
                    "%11.2f\n",
                    count, visuals, records, fastHandler, fast, slow.arrived, slow.shown, peerView, peerFull,
                    fastHandler / peerView, fast / peerView, slow.arrived / peerFull, slow.shown / peerFull);
        std::fflush(stdout);
    }
    std::printf("fast handler: the commit handler (annotation call, overlay records, repaint) until it returns;\n"
                "fast frame: until the view's frame is shown; slow image: until the new page image arrives;\n"
                "slow shown: until the view has shown it, one window frame later;\n"
                "goal: the slow commit at most 1.5 x peer@full, image/full (the commit until its image "
                "arrives) and, stricter, shown/full (until the frame that shows it, which under software "
                "OpenGL adds one or two window frames)\n"
                "peer@view: PDFium with annotations at the view's scale; peer@full: at the renderer's full-quality "
                "scale\n");
    return 0;
}
