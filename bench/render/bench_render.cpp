// Prints the rendering pipeline's timings on generated documents: first partial and full
// image, progressive render overhead against one plain render, cache hit latencies, peak
// memory while paging, how long closing a thumbnail pool with a full queue takes, and
// one page answered by rendering, from memory and from the disk cache, with the cost of
// its disk-cache blob. With --png the blob is set beside PNG at the level the cache used
// before its blobs (quality 1, zlib's slowest: about a minute for the image page, so it
// is left out of a plain run).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "ProcessStats.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfRenderer.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "ProgressiveRenderTask.h"
#include "TaskPool.h"
#include "ThumbnailRenderPool.h"
#include "ThumbnailWorker.h"
#include "TileCacheBlob.h"
#include "TileCacheFile.h"

namespace {

double ms(qint64 ns) { return ns / 1e6; }

// Runs the event loop until done() holds or 120 s passed.
void spin(const std::function<bool()>& done)
{
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

QByteArray textHeavyPage()
{
    PdfBuilder b;
    b.addPage(612, 792);
    for (int line = 0; line < 70; ++line)
        b.addText(0, 36, 770 - line * 10.8,
                  QStringLiteral("Line %1: the quick brown fox jumps over the lazy dog, again and again, "
                                 "while the renderer slices its work into fifty milliseconds.").arg(line),
                  8);
    return b.bytes();
}

QByteArray imageHeavyPage()
{
    PdfBuilder b;
    b.addPage(612, 792);
    QRandomGenerator rng(7);
    for (int i = 0; i < 4; ++i) {
        QImage image(1200, 1200, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = qRgb((x * 3 + i * 40) & 0xff, (y * 5) & 0xff, rng.bounded(256));
        }
        b.addImage(0, image, QRectF(36 + (i % 2) * 280, 60 + (i / 2) * 360, 260, 340));
    }
    return b.bytes();
}

struct PageTimes {
    double firstPartialMs = 0, fullMs = 0, progressiveMs = 0, plainMs = 0;
};

PageTimes measurePage(const QString& path)
{
    PageTimes t;
    PdfDocument doc;
    if (!doc.open(path))
        return t;
    {
        PdfRenderer renderer;
        renderer.setDocument(&doc);
        QElapsedTimer clock;
        bool done = false;
        QObject::connect(&renderer, &PdfRenderer::pagePartial, [&](int, double, const QImage&) {
            if (t.firstPartialMs == 0)
                t.firstPartialMs = ms(clock.nsecsElapsed());
        });
        QObject::connect(&renderer, &PdfRenderer::pageReady, [&](int, const QImage&) {
            t.fullMs = ms(clock.nsecsElapsed());
            done = true;
        });
        clock.start();
        renderer.requestPage(0, 1.0);
        spin([&] { return done; });
        renderer.cancelPending();
    }

    // The same full-quality render, progressive task against one plain call, each on a
    // freshly opened document so that neither profits from images the other decoded;
    // best of 3. From the second round on, a partial image copied mid-render reuses the
    // memory an earlier render's partial released, as on every page flip after the first.
    t.progressiveMs = t.plainMs = 1e18;
    auto counter = std::make_shared<QAtomicInt>(0);
    for (int round = 0; round < 3; ++round) {
        {
            PdfDocument fresh;
            fresh.open(path);
            PdfRenderer renderer;
            renderer.setDocument(&fresh);
            ProgressiveRenderTask task(&renderer, &fresh, counter, {}, RenderRequest{0, 1.0, true, true, 0}, nullptr);
            task.setAutoDelete(false);
            QElapsedTimer clock;
            clock.start();
            task.run();
            t.progressiveMs = std::min(t.progressiveMs, ms(clock.nsecsElapsed()));
        }
        PdfDocument fresh;
        fresh.open(path);
        QElapsedTimer clock;
        clock.start();
        {
            PdfiumLocker lock;
            pdfium::ScopedPage page(FPDF_LoadPage(fresh.handle(), 0));
            const auto size = rendertask::wholePageSize(FPDF_GetPageWidth(page.get()),
                                                        FPDF_GetPageHeight(page.get()), true, 1.0);
            QImage image = rendertask::whiteTarget(size.width, size.height);
            pdfium::ScopedBitmap bitmap(rendertask::wrapImage(image));
            FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, size.width, size.height, 0,
                                  FPDF_RENDER_LIMITEDIMAGECACHE | FPDF_ANNOT);
        }
        t.plainMs = std::min(t.plainMs, ms(clock.nsecsElapsed()));
    }
    return t;
}

struct DiskCacheTimes {
    double renderFlipMs = 0, memoryFlipMs = 0, diskFlipMs = 0, longestCallMs = 0;
    qsizetype blobBytes = 0, pngBytes = 0;
    double blobEncodeMs = 0, blobDecodeMs = 0, pngEncodeMs = 0, pngDecodeMs = 0;
};

// One page through the three ways a flip is answered: rendered, from memory, and from the
// disk cache in a later run (a renderer with an empty memory cache). Each is the time from
// the request to pageReady, median of five; the longest call is the most the GUI thread
// spent inside one requestFromCache or requestPage. Then one full-quality image encoded
// and decoded as a disk-cache blob (best of three), and with png as PNG at quality 1
// (once).
DiskCacheTimes measureDiskCache(const QString& path, bool png)
{
    DiskCacheTimes t;
    PdfDocument doc;
    if (!doc.open(path))
        return t;
    const auto median = [](QList<double> v) {
        std::sort(v.begin(), v.end());
        return v.at(v.size() / 2);
    };
    const auto openCache = [&] {
        auto cache = std::make_shared<TileCacheFile>();
        cache->open(path, TileCacheFile::fingerprint(path), QFileInfo(path).size(), doc.pageCount());
        return cache;
    };
    QFile::remove(openCache()->cachePath());
    QList<double> rendered, memory, disk;
    QImage image;
    for (int round = 0; round < 5; ++round) {
        PdfRenderer renderer;
        renderer.setDocument(&doc);
        renderer.setTileCache(openCache());
        QElapsedTimer clock;
        bool ready = false;
        QObject::connect(&renderer, &PdfRenderer::pageReady, [&](int, const QImage& img) {
            image = img;
            ready = true;
        });
        const auto timed = [&](const std::function<void()>& call) {
            ready = false;
            clock.start();
            call();
            t.longestCallMs = std::max(t.longestCallMs, ms(clock.nsecsElapsed()));
            spin([&] { return ready; });
            return ms(clock.nsecsElapsed());
        };
        if (round == 0) {
            // The first render stores the page; later rounds find it on disk.
            rendered.append(timed([&] { renderer.requestPage(0, 1.0); }));
            spin([&] { return !renderer.diskWritePending(0); });
        } else {
            disk.append(timed([&] { renderer.requestFromCache(0); }));
        }
        memory.append(timed([&] { renderer.requestFromCache(0); }));
        renderer.cancelPending();
    }
    for (int round = 0; round < 4; ++round) {
        // Renders of the same page without the disk cache, for the flip that renders.
        PdfDocument fresh;
        fresh.open(path);
        PdfRenderer renderer;
        renderer.setDocument(&fresh);
        bool ready = false;
        QObject::connect(&renderer, &PdfRenderer::pageReady, [&](int, const QImage&) { ready = true; });
        QElapsedTimer clock;
        clock.start();
        renderer.requestPage(0, 1.0);
        spin([&] { return ready; });
        rendered.append(ms(clock.nsecsElapsed()));
    }
    t.renderFlipMs = median(rendered);
    t.memoryFlipMs = median(memory);
    t.diskFlipMs = median(disk);

    t.blobEncodeMs = t.blobDecodeMs = t.pngEncodeMs = t.pngDecodeMs = 1e18;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        const QByteArray blob = tilecacheblob::encode(image);
        t.blobEncodeMs = std::min(t.blobEncodeMs, ms(clock.nsecsElapsed()));
        clock.restart();
        const QImage back = tilecacheblob::decode(blob);
        t.blobDecodeMs = std::min(t.blobDecodeMs, ms(clock.nsecsElapsed()));
        t.blobBytes = blob.size();
        if (back != image)
            std::printf("blob round trip differs\n");
        if (round > 0 || !png)
            continue;   // PNG takes seconds on a full page: once is enough to compare
        QByteArray png;
        clock.restart();
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG", 1);
        }
        t.pngEncodeMs = std::min(t.pngEncodeMs, ms(clock.nsecsElapsed()));
        clock.restart();
        (void)QImage::fromData(png, "PNG");
        t.pngDecodeMs = std::min(t.pngDecodeMs, ms(clock.nsecsElapsed()));
        t.pngBytes = png.size();
    }
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    PdfiumLibraryScope pdfium;
    QTemporaryDir dir;
    qputenv("TMPDIR", dir.path().toLocal8Bit());   // cache files stay in the scratch folder

    const QString text = dir.filePath("text.pdf"), images = dir.filePath("images.pdf"),
                  longDoc = dir.filePath("long.pdf");
    auto save = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    if (!save(text, textHeavyPage()) || !save(images, imageHeavyPage())
        || !save(longDoc, PdfBuilder::textDocument(500, QStringLiteral("A line of body text on every page."))))
        return 1;

    std::printf("%-34s %12s %12s\n", "measure", "text page", "image page");
    const PageTimes tt = measurePage(text), it = measurePage(images);
    std::printf("%-34s %12.1f %12.1f\n", "first partial (ms)", tt.firstPartialMs, it.firstPartialMs);
    std::printf("%-34s %12.1f %12.1f\n", "full-quality image (ms)", tt.fullMs, it.fullMs);
    std::printf("%-34s %12.1f %12.1f\n", "progressive render (ms)", tt.progressiveMs, it.progressiveMs);
    std::printf("%-34s %12.1f %12.1f\n", "plain FPDF_RenderPageBitmap (ms)", tt.plainMs, it.plainMs);
    std::printf("%-34s %12.3f %12.3f   (target <= 1.25 text, 1.10 image)\n", "overhead ratio",
                tt.progressiveMs / tt.plainMs, it.progressiveMs / it.plainMs);

    const bool png = app.arguments().contains(QStringLiteral("--png"));
    const DiskCacheTimes dt = measureDiskCache(text, png), di = measureDiskCache(images, png);
    std::printf("\n%-34s %12s %12s\n", "disk cache, same page", "text page", "image page");
    std::printf("%-34s %12.2f %12.2f\n", "flip from memory (ms)", dt.memoryFlipMs, di.memoryFlipMs);
    std::printf("%-34s %12.1f %12.1f\n", "flip that renders (ms)", dt.renderFlipMs, di.renderFlipMs);
    std::printf("%-34s %12.1f %12.1f\n", "flip from the disk cache (ms)", dt.diskFlipMs, di.diskFlipMs);
    std::printf("%-34s %12.2f %12.2f   (target <= 0.5)\n", "disk flip / rendering flip", dt.diskFlipMs / dt.renderFlipMs,
                di.diskFlipMs / di.renderFlipMs);
    std::printf("%-34s %12.2f %12.2f   (target <= 4)\n", "longest GUI-thread cache call (ms)", dt.longestCallMs,
                di.longestCallMs);
    std::printf("%-34s %12.1f %12.1f\n", "blob encode (ms)", dt.blobEncodeMs, di.blobEncodeMs);
    std::printf("%-34s %12.1f %12.1f\n", "blob decode (ms)", dt.blobDecodeMs, di.blobDecodeMs);
    std::printf("%-34s %12lld %12lld\n", "blob bytes", qlonglong(dt.blobBytes), qlonglong(di.blobBytes));
    if (png) {
        std::printf("%-34s %12.1f %12.1f\n", "PNG (quality 1) encode (ms)", dt.pngEncodeMs, di.pngEncodeMs);
        std::printf("%-34s %12.1f %12.1f\n", "PNG decode (ms)", dt.pngDecodeMs, di.pngDecodeMs);
        std::printf("%-34s %12lld %12lld\n", "PNG bytes", qlonglong(dt.pngBytes), qlonglong(di.pngBytes));
        std::printf("%-34s %12.2f %12.2f   (target <= 1.5)\n", "blob bytes / PNG bytes",
                    double(dt.blobBytes) / dt.pngBytes, double(di.blobBytes) / di.pngBytes);
    } else {
        std::printf("(the blob beside PNG at the old cache's level: run with --png, about a minute more)\n");
    }

    // Cache hits and paging through the 500-page document.
    const long baselineKiB = rssKiB("VmRSS:");
    PdfDocument doc;
    doc.open(longDoc);
    auto cache = std::make_shared<TileCacheFile>();
    cache->open(longDoc, TileCacheFile::fingerprint(longDoc), QFileInfo(longDoc).size(), doc.pageCount());
    double memoryHitUs = 0, diskHitUs = 0;
    {
        PdfRenderer renderer;
        renderer.setDocument(&doc);
        renderer.setTileCache(cache);
        int readyPage = -1;
        QObject::connect(&renderer, &PdfRenderer::pageReady, [&](int page, const QImage&) { readyPage = page; });
        for (int page = 0; page < 100; ++page) {
            renderer.setCurrentPage(page);
            renderer.requestPage(page, 1.0);
            spin([&] { return readyPage == page; });
        }
        spin([&] { return !renderer.diskWritePending(99); });
        QElapsedTimer clock;
        clock.start();
        renderer.requestPage(99, 1.0);
        memoryHitUs = clock.nsecsElapsed() / 1e3;
        TaskPool::instance()->waitForDone();

        PdfRenderer second;
        second.setDocument(&doc);
        second.setTileCache(cache);
        clock.restart();
        bool diskReady = false;
        QObject::connect(&second, &PdfRenderer::pageReady, [&](int, const QImage&) { diskReady = true; });
        second.requestFromCache(99);
        spin([&] { return diskReady; });
        diskHitUs = clock.nsecsElapsed() / 1e3;
        renderer.cancelPending();
    }
    const long peakKiB = rssKiB("VmHWM:");
    std::printf("\n%-34s %12.1f\n", "memory-cache hit (us)", memoryHitUs);
    std::printf("%-34s %12.1f\n", "disk-cache hit to pageReady (us)", diskHitUs);
    std::printf("%-34s %12.1f   (target <= 300 + baseline %.1f)\n", "peak RSS paging 100 pages (MiB)",
                peakKiB / 1024.0, baselineKiB / 1024.0);

    // Closing a pool with 500 thumbnails queued.
    ThumbnailRenderPool pool;
    pool.open(longDoc);
    {
        PdfiumLocker busy;   // keeps the prefetches queued
        pool.prefetch(0, 499);
    }
    QElapsedTimer clock;
    clock.start();
    pool.close();
    std::printf("%-34s %12.1f\n", "close() with 500 queued (ms)", ms(clock.nsecsElapsed()));
    return 0;
}
