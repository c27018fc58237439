// Prints what a page costs the single-page view: the first upload of a full-quality
// page image (texture storage allocated), a replacement of the same size (storage
// reused), a replacement that changes one rectangle (only it is sent), and paint passes
// with growing numbers of annotation visuals. Each time includes one framebuffer
// read-back, which is the same in every row.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdio>
#include <functional>

#include "PdfGpuView.h"
#include "BenchSupport.h"
#include "OpenGlDefaults.h"

namespace {

QImage pageImage(const QColor& color)
{
    // A Letter page rendered at 4000 pixels on its long side.
    QImage image(3091, 4000, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

QList<AnnotVisual> visuals(int page, int count)
{
    QList<AnnotVisual> list;
    for (int i = 0; i < count; ++i) {
        AnnotVisual v;
        v.pageIndex = page;
        v.subtype = i % 2 ? 5 : 15;
        v.rect = QRectF(20 + i % 50 * 10, 20 + i / 50 * 10, 40, 30);
        v.inkPaths = {{{20.0 + i % 50 * 10, 20.0}, {60.0 + i % 50 * 10, 50.0}, {80.0, 90.0}}};
        list << v;
    }
    return list;
}

double msOf(const std::function<void()>& step, int runs)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < runs; ++i)
        step();
    return timer.nsecsElapsed() / 1e6 / runs;
}

}  // namespace

int main(int argc, char** argv)
{
    const bench::ScratchHome home;
    useOpenGlDefaults();
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    PdfGpuView view;
    view.resize(1280, 800);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        std::fprintf(stderr, "no exposed window\n");
        return 1;
    }
    view.setZoom(0.19);
    const int runs = 10;
    int page = 0;
    const QImage white = pageImage(Qt::white);
    const QImage yellow = pageImage(Qt::yellow);

    // One pixel narrower every other run, so that each page's texture storage is made anew.
    const QImage narrower = white.copy(0, 0, white.width() - 1, white.height());

    std::printf("%-44s %10s\n", "step", "ms");
    bool flip = false;
    std::printf("%-44s %10.2f\n", "first upload 3091x4000 + paint", msOf([&] {
        flip = !flip;
        view.setPage(++page, flip ? narrower : white, 612, 792);
        view.grabFramebuffer();
    }, runs));
    std::printf("%-44s %10.2f\n", "same-size replacement + paint", msOf([&] {
        flip = !flip;
        view.setPage(page, flip ? yellow : white, 612, 792);
        view.grabFramebuffer();
    }, runs));
    // A markup's worth of change: the page with one 300 x 200 pixel rectangle drawn again.
    QImage marked = white.copy();
    marked.fill(Qt::white);
    for (int y = 1500; y < 1700; ++y)
        for (int x = 1200; x < 1500; ++x)
            marked.setPixel(x, y, qRgb(0, 0, 255));
    std::printf("%-44s %10.2f\n", "changed rectangle + paint", msOf([&] {
        flip = !flip;
        view.setPage(page, flip ? marked : white, 612, 792);
        view.grabFramebuffer();
    }, runs));
    for (const int n : {0, 100, 1000}) {
        view.setOverlayVisuals(visuals(page, n));
        char label[64];
        std::snprintf(label, sizeof label, "paint with %d visuals", n);
        std::printf("%-44s %10.2f\n", label, msOf([&] { view.grabFramebuffer(); }, runs));
    }
    return 0;
}
