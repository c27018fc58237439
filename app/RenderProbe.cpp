/*
 * Measures how the render time of one page changes with the bitmap size. The page is loaded once
 * and its handle reused for every level, so the load time is reported apart from the render times.
 * Levels run until one exceeds the limit, and the times collected then decide the COST line. Every
 * failure returns before the first report line is written to out.
 */
#include "RenderProbe.h"

#include <QElapsedTimer>
#include <QImage>
#include <QSize>

#include <algorithm>

#include "PdfDocument.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"

namespace {
// Kept ascending: the loop stops at the first level that times out and so skips the larger ones.
constexpr int kProbeLevels[] = {200, 400, 800, 1600, 3000, 4000};
// Compared with ">", so 59999 ms still counts and 60000 ms is a timeout. The test follows the
// render and does not interrupt it.
constexpr qint64 kLevelLimitMs = 59999;   // a level above this counts as timed out
constexpr int kProbeFlags = FPDF_ANNOT | FPDF_RENDER_LIMITEDIMAGECACHE;

// Renders the loaded page once into a white ARGB image of the given size; returns the
// milliseconds it took.
qint64 timeRender(FPDF_PAGE page, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QElapsedTimer timer;
    // Starts before the lock, so a wait for the mutex counts in the result; allocating and filling
    // the image do not.
    timer.start();
    {
        PdfiumLocker lock;
        pdfium::ScopedBitmap bitmap(FPDFBitmap_CreateEx(image.width(), image.height(), FPDFBitmap_BGRA,
                                                        image.bits(), static_cast<int>(image.bytesPerLine())));
        if (bitmap)
            FPDF_RenderPageBitmap(bitmap.get(), page, 0, 0, image.width(), image.height(), 0, kProbeFlags);
    }
    return timer.elapsed();
}
}  // namespace

QSize probeBitmapSize(double pageWidth, double pageHeight, int longSide)
{
    const bool landscape = pageWidth >= pageHeight;
    const double longPts = landscape ? pageWidth : pageHeight;
    const double shortPts = landscape ? pageHeight : pageWidth;
    // A 612 x 792 page at level 800 gives 612 / 792 * 800 = 618.18, so the bitmap is 618 x 800.
    // The minimum of 1 keeps a very narrow page from getting an empty bitmap.
    const int other = std::max(1, static_cast<int>(shortPts / longPts * longSide));
    return landscape ? QSize(longSide, other) : QSize(other, longSide);
}

QString classifyProbe(const QVector<ProbeResult>& results)
{
    QVector<qint64> times;
    for (const ProbeResult& r : results)
        if (!r.timedOut)
            times.append(r.ms);
    // A ratio needs two finished levels.
    if (times.size() < 2)
        return QStringLiteral("COST=CONTENT-BOUND (only 1 level before timeout)");
    // A render under a millisecond is timed as 0; raising it to 1 avoids a division by zero.
    const qint64 least = std::max<qint64>(1, *std::min_element(times.begin(), times.end()));
    const qint64 greatest = *std::max_element(times.begin(), times.end());
    // Times of 40 and 70 ms give 1.75 and count as content-bound; 40 and 80 ms give exactly 2.0
    // and count as resolution-bound.
    if (static_cast<double>(greatest) / static_cast<double>(least) < 2.0)
        return QStringLiteral("COST=CONTENT-BOUND (ha do phan giai KHONG giup)");
    return QStringLiteral("COST=RESOLUTION-BOUND (ha do phan giai CO giup)");
}

int runRenderProbe(const QString& file, const QString& pageArgument, FILE* out, FILE* err)
{
    bool ok = false;
    const int pageNumber = pageArgument.toInt(&ok, 10);
    // Text that is not a number, or one too large for an int, clears ok and ends in the same
    // message as 0.
    if (!ok || pageNumber < 1) {
        std::fprintf(err, "RENDER_PROBE_FAIL page number must be >= 1\n");
        return 1;
    }

    PdfiumLibraryScope library;
    PdfDocument doc;
    if (!doc.open(file)) {
        std::fprintf(err, "RENDER_PROBE_FAIL cannot open %s\n", file.toUtf8().constData());
        return 1;
    }

    // Declared after the document, so the page is closed before it on every return.
    pdfium::ScopedPage page;
    qint64 loadMs = 0;
    {
        PdfiumLocker lock;
        QElapsedTimer timer;
        // Started with the mutex already held, so the load time contains no waiting.
        timer.start();
        page.reset(FPDF_LoadPage(doc.handle(), pageNumber - 1));
        loadMs = timer.elapsed();
    }
    if (!page) {
        std::fprintf(err, "RENDER_PROBE_FAIL cannot load page %d\n", pageNumber);
        return 1;
    }

    double width = 0, height = 0;
    {
        PdfiumLocker lock;
        width = FPDF_GetPageWidth(page.get());
        height = FPDF_GetPageHeight(page.get());
    }
    std::fprintf(out, "=== RENDER PROBE ===\n");
    std::fprintf(out, "File: %s\n", file.toUtf8().constData());
    std::fprintf(out, "Page: %d\n", pageNumber);
    std::fprintf(out, "Page size (pts): %.1f x %.1f\n", width, height);
    std::fprintf(out, "LoadPage time: %lld ms\n", static_cast<long long>(loadMs));
    std::fprintf(out, "Probe flags: FPDF_ANNOT | FPDF_RENDER_LIMITEDIMAGECACHE\n");

    QVector<ProbeResult> results;
    for (int level : kProbeLevels) {
        ProbeResult r;
        r.size = level;
        const QSize size = probeBitmapSize(width, height, level);
        r.width = size.width();
        r.height = size.height();
        r.ms = timeRender(page.get(), size);
        r.timedOut = r.ms > kLevelLimitMs;
        // Four bytes per pixel: 618 x 800 gives 1.9 MB. Converting the width first keeps the
        // product out of int arithmetic.
        const double mb = double(r.width) * r.height * 4 / 1048576.0;
        std::fprintf(out, "  %dpx: %dx%d bitmap=%.1f MB render=%lld ms%s\n", level, r.width, r.height, mb,
                     static_cast<long long>(r.ms), r.timedOut ? " TIMEOUT (>=60s, skipping larger)" : "");
        // A timed-out level is stored too; classifyProbe leaves it out of the comparison.
        results.append(r);
        if (r.timedOut)
            break;
    }

    // Runs even after a timeout, and its time is only printed, not classified.
    const qint64 secondMs = timeRender(page.get(), probeBitmapSize(width, height, 800));
    std::fprintf(out, "Second render at 800px: %lld ms (reusing same FPDF_PAGE)\n",
                 static_cast<long long>(secondMs));
    std::fprintf(out, "%s\n", classifyProbe(results).toUtf8().constData());
    std::fprintf(out, "RENDER_PROBE_OK\n");
    std::fflush(out);

    {
        PdfiumLocker lock;
        // Closes the page under the mutex, leaving its destructor nothing to do.
        page.reset();
    }
    return 0;
}
