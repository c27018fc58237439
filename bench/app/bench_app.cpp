// The main window as a user drives it, on generated documents: time from openFile to the
// first partial and the first full page (1 and 1000 pages), page-flip latency for a
// memory-cache hit, a disk-cache hit and a miss of the same pages of text and an image,
// each to the page's hand-over and to the frame that shows it (with the longest page
// change on the GUI thread for a disk hit), renders started during a burst of 50
// PageDown presses 50 ms apart, the time to close a 1000-page tab while its thumbnails
// are queued, resident memory and threads over 100 tabs opened and closed one after the
// other, memory with 40 manuals kept open in tabs and after closing them, the time to show
// one of them again, and the longest stall of the GUI thread while a generated 100 MB
// document is saved, with the memory the process keeps after that save; memory with 40 real
// manuals open, when the machine has the TeX Live documentation. "bench_app save [pages]"
// runs only the save; "adopt [pages]" only the longest GUI-thread gap while a page reorder
// of a generated 100 MB document of 6000 pages is adopted, and over the 5 s after it with a
// rectangle drawn right at the swap and another tab hovered during a third one's reopening,
// "adopt --file PATH" the same on a document made by other tools; "tabs", "cycles", "real" and "memory" only memory rows;
// "flips" only the page flips.
// Each flip and tab change prints where its time went after the hand-over (to the paint
// pass, the upload in it, the rest of the pass, to the swapped frame) with the machine's
// load; VELMORA_BENCH_TRACE=1 prints every line logged meanwhile, with its time, and the
// same during a reorder's adoption, with every GUI-thread gap of 20 ms or more.
// The one-time set-up of the first window is timed apart, and the 1-page file is opened
// both as the first file of the process and in a process already warmed by others.
//
//   xvfb-run -a -s "-screen 0 1600x1200x24" bench_app
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>
#include <memory>

#include "AnnotationManager.h"
#include "BenchSupport.h"
#include "HeapTrim.h"
#include "MainWindow.h"
#include "MarkupToolId.h"
#include "PdfBuilder.h"
#include "RawPdf.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfRenderer.h"
#include "PdfiumLibrary.h"
#include "ProcessStats.h"
#include "TaskPool.h"
#include "ThumbnailRenderPool.h"
#include "ThumbnailPanel.h"
#include "OpenGlDefaults.h"

namespace {

QStringList* logLines = nullptr;

// While an open is timed: its clock, and when the window first handed the view a look at
// the page ahead of the renderer's images (-1 until it did).
QElapsedTimer* openClock = nullptr;
double firstLookMs = -1;

// While a page flip is timed: its clock, the page, and when the window handed the view
// that page's image (-1 until it did).
QElapsedTimer* flipClock = nullptr;
QString flipHandOverLine;
double flipHandOverMs = -1;
// The view's last frame begun and ended after the hand-over (its paint pass, the upload in
// it), from the view's frame log; the frame that is swapped next is the one shown.
double flipPaintStartMs = -1;
double flipPaintEndMs = -1;
double flipUploadMs = 0;

void captureLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (flipClock && flipHandOverMs < 0 && message.startsWith(flipHandOverLine))
        flipHandOverMs = flipClock->nsecsElapsed() / 1e6;
    if (flipClock && flipHandOverMs >= 0 && message.startsWith(QLatin1String("[frame] paint start")))
        flipPaintStartMs = flipClock->nsecsElapsed() / 1e6;
    if (flipClock && flipHandOverMs >= 0 && message.startsWith(QLatin1String("[frame] paint end"))) {
        flipPaintEndMs = flipClock->nsecsElapsed() / 1e6;
        flipUploadMs = message.section(QLatin1String("upload ms="), 1).section(QLatin1Char(' '), 0, 0).toDouble();
    }
    // VELMORA_BENCH_TRACE set: every line logged while a flip or a tab change is timed goes
    // to standard error with its time, to see what the time went to.
    static const bool trace = qEnvironmentVariableIsSet("VELMORA_BENCH_TRACE");
    if (flipClock && trace)
        std::fprintf(stderr, "%8.2f %s\n", flipClock->nsecsElapsed() / 1e6, qPrintable(message));
    if (message.startsWith(QLatin1String("[frame]")))
        return;
    if (openClock && firstLookMs < 0 && message.startsWith(QLatin1String("[perf] placeholder feed first look")))
        firstLookMs = openClock->nsecsElapsed() / 1e6;
    if (logLines && (message.startsWith(QLatin1String("[Main]")) || message.startsWith(QLatin1String("[perf] cache lookup"))
                     || message.startsWith(QLatin1String("[perf] disk read"))
                     || message.startsWith(QLatin1String("[perf] page levels"))
                     || message.startsWith(QLatin1String("[perf] texUpload"))
                     || message.startsWith(QLatin1String("[perf] initializeGL"))))
        logLines->append(message);
}

// The longest "ms=T" time of the captured lines that start with the prefix.
double longestMs(QLatin1String prefix)
{
    double longest = 0;
    for (const QString& line : *logLines) {
        const qsizetype at = line.indexOf(QLatin1String(" ms="));
        if (line.startsWith(prefix) && at > 0)
            // Figures padded to a width ("ms= 62") are read past their blanks.
            longest = std::max(longest, line.mid(at + 4).trimmed().section(QLatin1Char(' '), 0, 0).toDouble());
    }
    return longest;
}

int countLines(const QString& fragment)
{
    int n = 0;
    for (const QString& line : *logLines)
        n += line.contains(fragment) ? 1 : 0;
    return n;
}

// What the program still holds on the heap, in KiB: blocks handed out and not freed. Set
// beside the resident figure, it tells memory kept per tab from pages the allocator keeps
// (freed blocks of the worker threads' arenas between live ones cannot go back).
// On jemalloc (the program's allocator outside the sanitizer build) glibc's figures are
// those of an allocator nobody uses: jemalloc's own statistics are read instead.
size_t jemallocStat(const char* name)
{
    using Mallctl = int (*)(const char*, void*, size_t*, void*, size_t);
    const auto control = reinterpret_cast<Mallctl>(dlsym(RTLD_DEFAULT, "mallctl"));
    uint64_t epoch = 1;
    size_t epochSize = sizeof epoch;
    size_t value = 0;
    size_t size = sizeof value;
    if (!control || control("epoch", &epoch, &epochSize, &epoch, epochSize) != 0 ||
        control(name, &value, &size, nullptr, 0) != 0)
        return 0;
    return value;
}

qint64 heapInUseKiB()
{
    if (heaptrim::allocator() == heaptrim::Allocator::Jemalloc)
        return static_cast<qint64>(jemallocStat("stats.allocated") / 1024);
    const struct mallinfo2 info = mallinfo2();
    return static_cast<qint64>((info.uordblks + info.hblkhd) / 1024);
}

// What the allocator keeps freed, in KiB: the most malloc_trim (glibc) or a purge of
// every arena (jemalloc: its unused pages not yet given back) could give back.
qint64 heapFreeKiB()
{
    if (heaptrim::allocator() == heaptrim::Allocator::Jemalloc) {
        // 4096: every arena at once.
        const size_t pages = jemallocStat("stats.arenas.4096.pdirty") + jemallocStat("stats.arenas.4096.pmuzzy");
        return static_cast<qint64>(pages * size_t(getpagesize()) / 1024);
    }
    const struct mallinfo2 info = mallinfo2();
    return static_cast<qint64>(info.fordblks / 1024);
}

// The machine's load over the last minute, five and fifteen, printed beside timed figures:
// other work on the machine moves them.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 2);
}

constexpr int kFlipPages = 5;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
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

DocTab* waitOpen(MainWindow& window, const QString& path)
{
    logLines->clear();
    window.openFile(path);
    DocTab* tab = window.documentTabs().last();
    (void)QTest::qWaitFor([&] { return tab->document->handle() != nullptr; }, 60000);
    return tab;
}

// Opens the file and waits until its first page is shown, its thumbnails are on the way
// and the view is at rest: the page just opened reaches its texture in the view's next
// frames, and that upload belongs to the open, not to what is timed after it.
DocTab* openAtRest(MainWindow& window, const QString& path)
{
    DocTab* tab = waitOpen(window, path);
    (void)QTest::qWaitFor([&] { return countLines(QStringLiteral("[Main] pageReady idx= 0 ")) > 0; }, 60000);
    (void)QTest::qWaitFor([&] { return tab->thumbnails != nullptr; }, 60000);
    (void)bench::spinUntil([&] { return tab->view->hasImage() && !tab->view->uploadPending(); });
    return tab;
}

// A page flip, timed from the page change: to the window handing the view the page's
// image (from memory at once, else the renderer's hand-over of its disk read or render),
// and to the first frame the view shows with it (swapped: what the user sees).
struct FlipTimes {
    double handedMs = -1;
    double shownMs = -1;
    double callMs = 0;   // the GUI thread's time in the page change itself
    // Of the time from the hand-over to the screen: until the frame that shows the page
    // begins its paint pass, the upload within it, the rest of the pass, and from the
    // pass's end to the swapped frame (the window composed around the view).
    double toPaintMs = -1;
    double uploadMs = -1;
    double restOfPassMs = -1;
    double toSwapMs = -1;
};

// Where the marks of the frame that showed the page are, from the last hand-over.
void splitShown(FlipTimes& times)
{
    if (flipPaintStartMs < 0 || flipPaintEndMs < 0 || times.handedMs < 0)
        return;
    times.toPaintMs = flipPaintStartMs - times.handedMs;
    times.uploadMs = flipUploadMs;
    times.restOfPassMs = flipPaintEndMs - flipPaintStartMs - flipUploadMs;
    times.toSwapMs = times.shownMs - flipPaintEndMs;
}

// The medians of the parts of the time from the hand-over to the screen, and the load.
void printParts(const QList<FlipTimes>& flips)
{
    QList<double> toPaint, upload, rest, toSwap;
    for (const FlipTimes& t : flips) {
        if (t.toPaintMs < 0)
            continue;
        toPaint << t.toPaintMs;
        upload << t.uploadMs;
        rest << t.restOfPassMs;
        toSwap << t.toSwapMs;
    }
    if (toPaint.isEmpty())
        return;
    std::printf("    after the hand-over: %.1f ms to the paint pass, %.1f ms upload in it, %.1f ms rest of the "
                "pass, %.1f ms to the swapped frame (medians; load %s)\n",
                median(toPaint), median(upload), median(rest), median(toSwap), qPrintable(loadAverage()));
}

void startMarks(QElapsedTimer* clock, const QString& handOverLine)
{
    flipClock = clock;
    flipHandOverLine = handOverLine;
    flipHandOverMs = -1;
    flipPaintStartMs = -1;
    flipPaintEndMs = -1;
    flipUploadMs = 0;
}

FlipTimes flip(MainWindow& window, DocTab* tab, int page, bool skipSettle)
{
    // Each flip starts from a window at rest, the page before it shown and its texture
    // done, as for a reader who looks at each page: its work is not charged to the next.
    (void)QTest::qWaitFor([&] { return !tab->view->uploadPending(); }, 60000);
    QTest::qWait(50);
    logLines->clear();
    FlipTimes times;
    QElapsedTimer timer;
    startMarks(&timer, QStringLiteral("[GpuView] setPage idx= %1 ").arg(page));
    QObject context;   // ends the connection with this function
    PdfGpuView* view = tab->view;
    QObject::connect(view, &QOpenGLWidget::frameSwapped, &context, [&] {
        if (times.shownMs < 0 && flipHandOverMs >= 0 && view->currentPage() == page && view->hasImage()
            && !view->isLoading() && !view->uploadPending()) {
            times.shownMs = timer.nsecsElapsed() / 1e6;
            times.handedMs = flipHandOverMs;
            splitShown(times);
        }
    });
    timer.start();
    window.onPageChanged(page);
    times.callMs = timer.nsecsElapsed() / 1e6;
    if (skipSettle && countLines(QStringLiteral("cache miss")) > 0)
        window.onSettleTimeout();
    (void)bench::spinUntil([&] { return times.shownMs >= 0; });
    times.handedMs = flipHandOverMs;
    flipClock = nullptr;
    return times;
}

// Pages with real content to flip through: a heading, a column of text and a photograph-
// like image on each, as in a manual.
QByteArray flipDocument(int pages)
{
    PdfBuilder builder;
    QImage photo(900, 600, QImage::Format_RGB32);
    for (int i = 0; i < pages; ++i) {
        const int page = builder.addPage(612, 792);
        builder.addText(page, 72, 740, QStringLiteral("Chapter %1: Installing the unit").arg(i + 1), 18);
        for (int line = 0; line < 22; ++line)
            builder.addText(page, 72, 712 - line * 14,
                            QStringLiteral("Step %1.%2: fasten the bracket with the two M4 screws and check the "
                                           "gap against the gauge before tightening.")
                                .arg(i + 1)
                                .arg(line + 1),
                            10);
        for (int y = 0; y < photo.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x)
                row[x] = qRgb((x * 255 / photo.width() + i * 40) & 255, (y * 255 / photo.height()) & 255,
                              ((x ^ y) + QRandomGenerator::global()->bounded(24)) & 255);
        }
        builder.addImage(page, photo, QRectF(72, 72, 468, 312));
    }
    return builder.bytes();
}

// A document of about 2.5 MB a page (100 MB for the 40 pages the bench saves unless told
// otherwise): pages each showing an image of noise, which no filter makes smaller.
QString writeLargeDocument(const QString& folder, int pages)
{
    PdfBuilder builder;
    QImage noise(1024, 820, QImage::Format_RGB32);
    for (int i = 0; i < pages; ++i) {
        auto* pixels = reinterpret_cast<quint32*>(noise.bits());
        QRandomGenerator::global()->fillRange(pixels, noise.sizeInBytes() / 4);
        builder.addImage(builder.addPage(612, 792), noise, QRectF(36, 36, 540, 432));
    }
    const QString path = QDir(folder).filePath(QStringLiteral("large.pdf"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(builder.bytes());
    return path;
}

// Save of a large document: the longest time the GUI thread did not get to run its
// event loop, from the start of the save until it returned (the reopening included),
// as seen by a timer that wants to fire every millisecond; and the resident memory before
// the save and once it has ended. A text box on the first page makes the save gather the
// whole file in memory for its tidy, as saves of documents with text boxes do.
// "bench_app save N" saves a document of N pages instead of 40.
void saveStall(const QString& folder, int pages = 40)
{
    const QString path = writeLargeDocument(folder, pages);
    const double megabytes = QFileInfo(path).size() / 1e6;
    auto window = makeWindow();
    DocTab* tab = openAtRest(*window, path);
    bench::spinFor(100);
    tab->annotations->addTextBox(0, QStringLiteral("A note on a large document"), QRectF(72, 700, 200, 20));
    tab->modified = true;
    TaskPool::instance()->waitForDone();
    QTest::qWait(200);
    const long before = rssKiB("VmRSS:");
    std::printf("  peak before the save: %ld KiB\n", rssKiB("VmHWM:"));

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    ticker.start();
    clock.start();
    window->onSaveFile();
    const qint64 total = clock.elapsed();
    longest = std::max(longest, total - lastTick);
    ticker.stop();
    std::printf("save of a %.0f MB document: %lld ms in all, longest GUI-thread stall %lld ms (target <= 100)%s\n",
                megabytes, static_cast<long long>(total), static_cast<long long>(longest),
                tab->modified ? "  [the save failed]" : "");
    TaskPool::instance()->waitForDone();
    QTest::qWait(200);
    std::printf("  resident: %ld KiB before the save, %ld KiB after it (peak %ld KiB; kept freed by the allocator: "
                "%lld KiB)\n",
                before, rssKiB("VmRSS:"), rssKiB("VmHWM:"), static_cast<long long>(heapFreeKiB()));
}

// A large document of many pages: 40 pages of about 2.5 MB of image noise each (as in
// writeLargeDocument) among textPages pages of text, as a scanned report bound with a
// long manual: 100 MB, and a page tree, page sizes and thumbnails of thousands of pages.
QString writeLargeManyPageDocument(const QString& folder, int textPages)
{
    // Written object by object: PDFium's page creation slows down with every page added.
    RawPdf pdf;
    const int pagesObject = pdf.reserve();
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const QByteArray textResources = "/Resources << /Font << /F1 " + QByteArray::number(font) + " 0 R >> >>";
    const int imagePages = 40;
    const int every = std::max(1, textPages / imagePages);
    QByteArray noise(1024 * 820 * 3, Qt::Uninitialized);
    QByteArray kids;
    int count = 0;
    int images = 0;
    const auto addPage = [&](const QByteArray& resources, const QByteArray& content) {
        const int contents = pdf.addStream({}, content);
        kids += QByteArray::number(pdf.add("<< /Type /Page /Parent " + QByteArray::number(pagesObject) +
                                           " 0 R /MediaBox [0 0 612 792] " + resources + " /Contents " +
                                           QByteArray::number(contents) + " 0 R >>")) +
                " 0 R ";
        ++count;
    };
    for (int i = 0; i < textPages || images < imagePages; ++i) {
        if (images < imagePages && i % every == 0) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
            const int image = pdf.addStream(
                "/Type /XObject /Subtype /Image /Width 1024 /Height 820 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                noise);
            addPage("/Resources << /XObject << /Im1 " + QByteArray::number(image) + " 0 R >> >>",
                    "q 540 0 0 432 36 324 cm /Im1 Do Q");
            ++images;
        }
        if (i < textPages) {
            QByteArray content = "BT /F1 14 Tf 72 720 Td (Page " + QByteArray::number(i + 1) + " of the manual) Tj ET";
            for (int line = 0; line < 8; ++line)
                content += "\nBT /F1 10 Tf 72 " + QByteArray::number(690 - line * 14) + " Td (Step " +
                           QByteArray::number(i + 1) + "." + QByteArray::number(line + 1) +
                           ": fasten the bracket and check the gap.) Tj ET";
            addPage(textResources, content);
        }
    }
    pdf.set(pagesObject, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>");
    const int catalog = pdf.add("<< /Type /Catalog /Pages " + QByteArray::number(pagesObject) + " 0 R >>");
    const QString path = QDir(folder).filePath(QStringLiteral("large-manual.pdf"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(pdf.build(catalog));
    return path;
}

// The page order of a reorder the benchmarks ask for: the first and the last page
// swapped.
QList<int> endsSwapped(int pages)
{
    QList<int> order;
    for (int page = 0; page < pages; ++page)
        order.append(page);
    std::swap(order.first(), order.last());
    return order;
}

// A traced run's line for a long GUI-thread gap: the lines logged about it say what it
// went to.
void traceGap(qint64 now, qint64 gap, qint64 lastTick)
{
    if (gap >= 20)
        std::fprintf(stderr, "%8.2f [bench] GUI-thread gap %lld ms since %lld\n", now * 1.0,
                     static_cast<long long>(gap), static_cast<long long>(lastTick));
}

// A page reorder of a large document (the first and last pages swapped): the longest time
// the GUI thread did not get to run its event loop while the reordered file is adopted,
// from the moment the reorder's task has ended until the tab shows the new file (opened,
// its thumbnails and disk cache included), and over the whole operation from the drop
// on, with the thumbnails of the side panel being made meanwhile. A timer that wants to
// fire every millisecond sees the gaps. The document at path is opened where it is and
// never written: the reorder's result goes to the temporary folder. Nothing of it is in
// a cache of the program beforehand, as each process has a scratch home and temporary
// folder of its own, where the window keeps its page and tile caches.
void adoptionStall(const QString& path)
{
    const double megabytes = QFileInfo(path).size() / 1e6;
    auto window = makeWindow();
    DocTab* tab = openAtRest(*window, path);
    TaskPool::instance()->waitForDone();
    bench::spinFor(200);

    const bool trace = qEnvironmentVariableIsSet("VELMORA_BENCH_TRACE");
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longest = 0;
    qint64 longestAdopting = 0;
    qint64 taskEnded = -1;
    const QString before = tab->document->path();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const qint64 gap = now - lastTick;
        longest = std::max(longest, gap);
        // The task's result is taken up in the handler that gives the cursor back.
        if (taskEnded < 0 && !QGuiApplication::overrideCursor())
            taskEnded = lastTick;
        if (taskEnded >= 0)
            longestAdopting = std::max(longestAdopting, gap);
        if (trace)
            traceGap(now, gap, lastTick);
        lastTick = now;
    });
    const int pages = tab->document->pageCount();
    const QList<int> order = endsSwapped(pages);
    ticker.start();
    clock.start();
    // Traced, the lines logged meanwhile show what a long gap went to.
    if (trace)
        flipClock = &clock;
    window->onPagesReordered(order);
    const bool adopted = QTest::qWaitFor(
        [&] { return tab->editsInFlight == 0 && !tab->reloading && tab->document->path() != before; }, 300000);
    const qint64 swapped = clock.elapsed();
    longest = std::max(longest, swapped - lastTick);
    if (taskEnded >= 0)
        longestAdopting = std::max(longestAdopting, swapped - lastTick);
    ticker.stop();
    flipClock = nullptr;
    std::printf("page reorder of a %.0f MB document of %d pages (%s): task %lld ms, adoption %lld ms; longest "
                "GUI-thread gap during the adoption %lld ms (target <= 100), over the whole operation %lld ms%s\n",
                megabytes, pages, qPrintable(QFileInfo(path).fileName()), static_cast<long long>(taskEnded),
                static_cast<long long>(swapped - taskEnded),
                static_cast<long long>(longestAdopting), static_cast<long long>(longest),
                adopted ? "" : "  [the result was not adopted]");
    TaskPool::instance()->waitForDone();
}

// A mouse event on the widget at pos (widget pixels), through the application's filters.
void sendMouseTo(QWidget* widget, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// After a page reorder of a large document has been adopted: a rectangle drawn on it right
// at the swap, then another tab hovered and clicked while a third large document reopens on
// the pool (its opening holds the PDFium mutex while it reads the file's page sizes). The
// longest time the GUI thread did not get to its event loop, over the 5 s from the swap,
// with the thumbnails and renders of all three tabs going on.
void afterAdoptionStall(const QString& path, const QString& folder)
{
    const double megabytes = QFileInfo(path).size() / 1e6;
    const QString third = QDir(folder).filePath(QStringLiteral("large-manual-2.pdf"));
    QFile::remove(third);
    QFile::copy(path, third);
    const QString small = QDir(folder).filePath(QStringLiteral("marked.pdf"));
    {
        PdfBuilder b;
        b.addPage(612, 792);
        b.addText(0, 72, 720, QStringLiteral("A page with markup"));
        b.addAnnotation(0, 5 /* Square */, QRectF(100, 300, 200, 150), {}, Qt::red);
        QFile file(small);
        file.open(QIODevice::WriteOnly);
        file.write(b.bytes());
    }
    auto window = makeWindow();
    DocTab* marked = openAtRest(*window, small);
    DocTab* reopened = openAtRest(*window, third);
    DocTab* tab = openAtRest(*window, path);
    TaskPool::instance()->waitForDone();
    bench::spinFor(200);

    const bool trace = qEnvironmentVariableIsSet("VELMORA_BENCH_TRACE");
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 swappedAt = -1;
    qint64 longestAfter = 0;
    qint64 longestDrawing = 0;
    qint64 longestHovering = 0;
    enum class Step { Before, Drawing, Hovering, Rest } step = Step::Before;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const qint64 gap = now - lastTick;
        if (swappedAt >= 0)
            longestAfter = std::max(longestAfter, gap);
        if (step == Step::Drawing)
            longestDrawing = std::max(longestDrawing, gap);
        if (step == Step::Hovering)
            longestHovering = std::max(longestHovering, gap);
        if (trace)
            traceGap(now, gap, lastTick);
        lastTick = now;
    });
    const int pages = tab->document->pageCount();
    const QList<int> order = endsSwapped(pages);
    const QString before = tab->document->path();
    ticker.start();
    clock.start();
    if (trace)
        flipClock = &clock;
    window->onPagesReordered(order);
    const bool adopted = QTest::qWaitFor([&] { return tab->document->path() != before; }, 300000);
    swappedAt = clock.elapsed();

    // A rectangle on the page shown, drawn right at the swap.
    step = Step::Drawing;
    emit window->sidePanelWidget()->annotToolSelected(int(MarkupToolId::Rect));
    const QPointF from(tab->view->width() * 0.3, tab->view->height() * 0.3);
    const QPointF to(tab->view->width() * 0.6, tab->view->height() * 0.5);
    sendMouseTo(tab->view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 8; ++i)
        sendMouseTo(tab->view, QEvent::MouseMove, from + (to - from) * i / 8.0, Qt::NoButton, Qt::LeftButton);
    sendMouseTo(tab->view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    emit window->sidePanelWidget()->annotToolSelected(int(MarkupToolId::Select));
    QTest::qWait(300);

    // The third tab reopens its large file on the pool; the small one is shown, hovered
    // and its square clicked, picked and moved meanwhile.
    step = Step::Hovering;
    window->reloadInBackground(reopened, reopened->document->path(), [](DocTab*, bool) {});
    window->tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(marked->view));
    const QPointF square = marked->view->pageToWidget(QPointF(200, 792 - 375));
    for (int i = 0; i < 40 && reopened->reloading; ++i) {
        sendMouseTo(marked->view, QEvent::MouseMove, square + QPointF(i % 7, i % 5), Qt::NoButton, Qt::NoButton);
        if (i % 10 == 0) {
            sendMouseTo(marked->view, QEvent::MouseButtonPress, square, Qt::LeftButton, Qt::LeftButton);
            sendMouseTo(marked->view, QEvent::MouseMove, square + QPointF(6, 4), Qt::NoButton, Qt::LeftButton);
            sendMouseTo(marked->view, QEvent::MouseButtonRelease, square + QPointF(6, 4), Qt::LeftButton,
                        Qt::NoButton);
        }
        QTest::qWait(25);
    }
    const bool reopenedDuring = reopened->reloading;
    step = Step::Rest;
    (void)QTest::qWaitFor([&] { return clock.elapsed() >= swappedAt + 5000; }, 10000);
    longestAfter = std::max(longestAfter, clock.elapsed() - lastTick);
    ticker.stop();
    flipClock = nullptr;
    std::printf("after a page reorder of a %.0f MB document of %d pages: longest GUI-thread gap in the 5 s after "
                "the swap %lld ms (target <= 100); drawing a rectangle right at the swap %lld ms; hovering and "
                "clicking another tab during a third tab's reopening %lld ms%s%s\n",
                megabytes, pages, static_cast<long long>(longestAfter), static_cast<long long>(longestDrawing),
                static_cast<long long>(longestHovering), adopted ? "" : "  [the result was not adopted]",
                reopenedDuring ? "" : "  [the reopening ended before the hovering did]");
    (void)QTest::qWaitFor([&] { return !reopened->reloading; }, 60000);
    TaskPool::instance()->waitForDone();
}

// What `mutool draw` takes for page 1 of a file as a whole process (start, open, render,
// write a colour PNM file): the median of five runs at 72 dpi and at 4000 pixels on the
// long side.
struct PeerFigures {
    double at72Dpi = -1;
    double at4000Px = -1;
};

PeerFigures mutoolFigures(const QString& path, const QString& scratch)
{
    PeerFigures figures;
    const QString mutool = QStandardPaths::findExecutable(QStringLiteral("mutool"));
    if (mutool.isEmpty())
        return figures;
    const QString out = QDir(scratch).filePath(QStringLiteral("mutool.pnm"));
    const auto medianOf = [&](const QStringList& size) {
        bool ok = true;
        std::vector<double> runs;
        for (int i = 0; i < 5; ++i)
            runs.push_back(bench::timed(
                [&] {
                    // In colour, as the program shows the page: without -c mutool draws
                    // grey into PNM, which costs it far less.
                    return bench::runTool(mutool, QStringList{QStringLiteral("draw"), QStringLiteral("-q")} + size
                                                      + QStringList{QStringLiteral("-c"), QStringLiteral("rgb"),
                                                                    QStringLiteral("-F"), QStringLiteral("pnm"),
                                                                    QStringLiteral("-o"), out, path,
                                                                    QStringLiteral("1")});
                },
                &ok));
        return ok ? bench::median(runs) : -1.0;
    };
    figures.at72Dpi = medianOf({QStringLiteral("-r"), QStringLiteral("72")});
    figures.at4000Px = medianOf({QStringLiteral("-w"), QStringLiteral("4000"), QStringLiteral("-h"), QStringLiteral("4000")});
    return figures;
}

// Opens the file in the window and times, from the call of openFile, the first image of
// page 0 handed to the view (the first look the window shows while the page renders, a
// partial image or the page itself) and the full-quality page handed over, each also to
// the first frame the view shows with it (its texture uploaded: what the user sees). The
// hand-overs are taken when they happen, the frames when the view reports them shown.
void openTimes(MainWindow& window, const QString& path, const char* label, const PeerFigures& peer)
{
    logLines->clear();
    QElapsedTimer timer;
    timer.start();
    openClock = &timer;
    firstLookMs = -1;
    window.openFile(path);
    DocTab* tab = window.documentTabs().last();
    double firstMs = -1, fullMs = -1, firstShownMs = -1, fullShownMs = -1;
    QObject context;   // ends the connections with this function
    const auto seen = [&](int page, const QImage& image, bool full) {
        if (page != 0 || image.isNull())
            return;
        const double ms = timer.nsecsElapsed() / 1e6;
        if (firstMs < 0)
            firstMs = ms;
        if (full && fullMs < 0)
            fullMs = ms;
    };
    QObject::connect(tab->renderer, &PdfRenderer::pagePartial, &context,
                     [&](int page, double, const QImage& image) { seen(page, image, false); });
    QObject::connect(tab->renderer, &PdfRenderer::pageReady, &context, [&](int page, const QImage& image) {
        seen(page, image, std::max(image.width(), image.height()) >= 3999);
    });
    // The window hands an image to the view before the frame that uploads it, on this
    // thread: a frame shown after a hand-over with nothing left to upload shows it (the
    // first look is drawn as the view's placeholder, the renderer's images as its page).
    QObject::connect(tab->view, &QOpenGLWidget::frameSwapped, &context, [&] {
        if (tab->view->uploadPending())
            return;
        const double ms = timer.nsecsElapsed() / 1e6;
        if (firstShownMs < 0 && (firstMs >= 0 || firstLookMs >= 0))
            firstShownMs = ms;
        if (fullShownMs < 0 && fullMs >= 0 && tab->view->hasImage())
            fullShownMs = ms;
    });
    (void)bench::spinUntil([&] { return fullShownMs >= 0; });
    openClock = nullptr;
    const bool lookFirst = firstLookMs >= 0 && (firstMs < 0 || firstLookMs < firstMs);
    if (lookFirst)
        firstMs = firstLookMs;
    std::printf("open %-30s first image handed %7.1f ms (%s), shown %7.1f ms; full page handed %7.1f ms, shown %7.1f ms\n",
                label, firstMs, lookFirst ? "first look" : "renderer", firstShownMs, fullMs, fullShownMs);
    if (peer.at72Dpi > 0 && peer.at4000Px > 0)
        std::printf("     mutool draw, whole process:   72 dpi  %7.1f ms,  4000 px  %7.1f ms   ->  first image shown %.2f x "
                    "(goal <= 2; handed %.2f x), full page shown %.2f x (goal <= 1.5; handed %.2f x)\n",
                    peer.at72Dpi, peer.at4000Px, firstShownMs / peer.at72Dpi, firstMs / peer.at72Dpi,
                    fullShownMs / peer.at4000Px, fullMs / peer.at4000Px);
}

// The first window of the process pays for what is set up once (the window's widgets, and
// in its first tab the OpenGL context, shaders and fonts): its creation is timed apart.
// The 1-page file is opened first in the process, then, once everything is warm, as a
// second tab beside the 1000-page file (a user opening another file) and as the first tab
// of a new window. Each of these opens a file of its own, with text of its own, that no
// earlier row opened: no memory or disk cache an earlier open filled serves it, as none
// serves mutool, which is timed on the same files in the same run, before the window work.
void openFigures(const QString& one, const QString& oneWarm, const QString& oneNewWindow, const QString& many,
                 const QString& scratch)
{
    const PeerFigures peerOne = mutoolFigures(one, scratch);
    const PeerFigures peerWarm = mutoolFigures(oneWarm, scratch);
    const PeerFigures peerNewWindow = mutoolFigures(oneNewWindow, scratch);
    const PeerFigures peerMany = mutoolFigures(many, scratch);
    if (peerOne.at72Dpi < 0)
        std::printf("mutool not found or failed: no peer figures\n");
    {
        QElapsedTimer timer;
        timer.start();
        auto window = makeWindow();
        std::printf("first window set-up (create, show, expose): %8.1f ms\n", timer.nsecsElapsed() / 1e6);
        openTimes(*window, one, "1 page, first file:", peerOne);
    }
    {
        auto window = makeWindow();
        openTimes(*window, many, "1000 pages:", peerMany);
        // The second file opens once the window is at rest.
        TaskPool::instance()->waitForDone();
        QTest::qWait(200);
        openTimes(*window, oneWarm, "1 page, second tab:", peerWarm);
    }
    // The warm open starts from a process at rest, not behind the work the closed window
    // left queued.
    TaskPool::instance()->waitForDone();
    {
        auto window = makeWindow();
        openTimes(*window, oneNewWindow, "1 page, new window, warm:", peerNewWindow);
    }
}

// A manual of the kind people keep open side by side: letter pages of text with a
// photograph on its first page, distinct in content from every other one.
QByteArray manual(int number)
{
    PdfBuilder builder;
    QImage photo(600, 400, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb((x * 255 / 600 + number * 7) % 256, (y * 255 / 400) % 256, (x + y + number) % 256));
    for (int i = 0; i < 40; ++i) {
        const int page = builder.addPage(612, 792);
        builder.addText(page, 72, 720, QStringLiteral("Manual %1, chapter %2").arg(number).arg(i + 1), 24);
        for (int line = 0; line < 30; ++line)
            builder.addText(page, 72, 680 - line * 18,
                            QStringLiteral("Step %1: turn the dial to position %2 and wait for the lamp.").arg(line + 1).arg(number), 11);
        if (i == 0)
            builder.addImage(page, photo, QRectF(72, 60, 468, 312));
    }
    return builder.bytes();
}

// Writes the manual of the given number to the folder under the given name.
QString writeManual(const QString& folder, const QString& name, int number)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(manual(number));
    return path;
}

// One tab opened and closed 100 times in a window that starts empty: resident memory as
// the program has it (trimmed only by the program itself, after each closed tab), with
// the heap in use, what the allocator keeps freed and the threads beside it, after every
// 20 cycles. Each cycle opens a manual no cycle opened before, so that each renders its
// first page and makes its thumbnails anew rather than reading them from a disk cache.
// The growth since the empty window is what a reader who opens and closes documents all
// day keeps; after the first cycle it also holds what is set up once (fonts, shaders).
void tabCycleFigures(const QString& folder)
{
    constexpr int kCycles = 100;
    QStringList paths;
    for (int i = 0; i < kCycles; ++i)
        paths << writeManual(folder, QStringLiteral("cycle-%1.pdf").arg(i), 1000 + i);
    auto window = makeWindow();
    const auto settle = [] {
        TaskPool::instance()->waitForDone();
        QTest::qWait(200);
    };
    struct Reading {
        qint64 rss, heap, free, threads;
    };
    const auto read = [] { return Reading{rssKiB("VmRSS:"), heapInUseKiB(), heapFreeKiB(), rssKiB("Threads:")}; };
    const auto print = [](const char* label, const Reading& now, const Reading& start) {
        std::printf("  %-22s resident %7.1f MB (%+6.1f MB), heap in use %6.1f MB, kept freed %6.1f MB, threads %lld\n",
                    label, now.rss / 1024.0, (now.rss - start.rss) / 1024.0, now.heap / 1024.0, now.free / 1024.0,
                    static_cast<long long>(now.threads));
    };
    settle();
    const Reading start = read();
    std::printf("one tab opened and closed %d times, in a window that starts empty (change since then):\n", kCycles);
    print("empty window:", start, start);
    for (int i = 0; i < kCycles; ++i) {
        DocTab* tab = waitOpen(*window, paths.at(i));
        (void)QTest::qWaitFor([&] { return countLines(QStringLiteral("[Main] pageReady idx= 0 ")) > 0; }, 60000);
        (void)QTest::qWaitFor([&] { return tab->view->hasImage() && !tab->view->uploadPending(); }, 60000);
        (void)QTest::qWaitFor([&] { return tab->thumbnails != nullptr; }, 60000);
        window->onTabClose(window->tabWidget()->indexOf(static_cast<QWidget*>(tab->view)));
        if (i == 0 || (i + 1) % 20 == 0) {
            settle();
            print(qPrintable(QStringLiteral("after %1 %2:").arg(i + 1).arg(i == 0 ? QStringLiteral("cycle") : QStringLiteral("cycles"))),
                  read(), start);
        }
    }
    settle();
    const Reading end = read();
    const double grown = (end.rss - start.rss) / 1024.0;
    std::printf("  %d cycles grew resident memory by %.1f MB (goal < 50 MB): %s\n", kCycles, grown,
                grown < 50 ? "met" : "NOT MET");
}

// Tabs kept open: resident memory and heap with 10, 20, 30 and 40 manuals open at once,
// each opened after the one before showed its first page, and after closing them all;
// then the time to show again a tab left long before, until its page is painted.
void openTabsMemory(const QString& folder)
{
    constexpr int kTabs = 40;
    QStringList paths;
    for (int i = 0; i < kTabs; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("manual-%1.pdf").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(manual(i));
        paths << path;
    }
    auto window = makeWindow();
    const auto settle = [] {
        TaskPool::instance()->waitForDone();
        QTest::qWait(200);
    };
    settle();
    const qint64 startRss = rssKiB("VmRSS:");
    std::printf("manuals kept open in tabs (40 letter pages each), MB resident (heap in use):\n");
    std::printf("   0 tabs: %7.0f (%7.0f)\n", startRss / 1024.0, heapInUseKiB() / 1024.0);
    QList<DocTab*> opened;
    for (int i = 0; i < kTabs; ++i) {
        DocTab* tab = waitOpen(*window, paths.at(i));
        (void)QTest::qWaitFor([&] { return countLines(QStringLiteral("[Main] pageReady idx= 0 ")) > 0; }, 60000);
        (void)QTest::qWaitFor([&] { return tab->view->hasImage() && !tab->view->uploadPending(); }, 60000);
        (void)QTest::qWaitFor([&] { return tab->thumbnails != nullptr; }, 60000);
        opened << tab;
        if ((i + 1) % 10 == 0) {
            settle();
            std::printf("  %2d tabs: %7.0f (%7.0f)  %+.1f MB per tab since 0\n", i + 1, rssKiB("VmRSS:") / 1024.0,
                        heapInUseKiB() / 1024.0, (rssKiB("VmRSS:") - startRss) / 1024.0 / (i + 1));
        }
    }
    const qint64 peak = rssKiB("VmRSS:");
    std::printf("  40 tabs: %.0f MB, %s the goal of 1.5 GB resident\n", peak / 1024.0, peak <= 1536 * 1024 ? "within" : "OVER");

    // A tab shown again: from the tab change to the first frame that shows its page, and
    // to the first frame at all (its stand-in, for a tab whose page is read again).
    double firstFrameMs = -1;
    FlipTimes lastReturn;
    const auto showAgain = [&](DocTab* tab) {
        PdfGpuView* view = tab->view;
        double paintedMs = -1;
        firstFrameMs = -1;
        lastReturn = FlipTimes();
        QElapsedTimer timer;
        startMarks(&timer, QStringLiteral("[GpuView] setPage idx= %1 ").arg(tab->currentPage));
        const auto painted = QObject::connect(view, &QOpenGLWidget::frameSwapped, view, [&] {
            if (firstFrameMs < 0)
                firstFrameMs = timer.nsecsElapsed() / 1e6;
            if (paintedMs < 0 && view->hasImage() && !view->isLoading() && !view->uploadPending()) {
                paintedMs = timer.nsecsElapsed() / 1e6;
                lastReturn.shownMs = paintedMs;
                lastReturn.handedMs = flipHandOverMs;
                splitShown(lastReturn);
            }
        });
        timer.start();
        window->tabWidget()->setCurrentWidget(view);
        (void)QTest::qWaitFor([&] { return paintedMs >= 0; }, 60000);
        QObject::disconnect(painted);
        flipClock = nullptr;
        return paintedMs;
    };
    // Tabs left long ago (their views made anew, their pages read from the disk cache).
    QList<double> returns, firstFrames, diskReads, uploads, contexts, handOvers;
    QList<FlipTimes> longAgo;
    for (int i : {0, 10, 20}) {
        logLines->clear();
        returns << showAgain(opened.at(i));
        longAgo << lastReturn;
        handOvers << lastReturn.handedMs;
        firstFrames << firstFrameMs;
        diskReads << longestMs(QLatin1String("[perf] disk read"));
        uploads << longestMs(QLatin1String("[perf] texUpload"));
        contexts << longestMs(QLatin1String("[perf] initializeGL"));
    }
    std::printf("a tab left long before shown again: %6.1f ms until its page is painted, %6.1f ms until its "
                "stand-in is (median of 3; OpenGL set-up of its view %.1f ms, disk read %.1f ms, texture upload %.1f ms)\n",
                median(returns), median(firstFrames), median(contexts), median(diskReads), median(uploads));
    std::printf("  goal: painted within 300 ms on an idle machine: %s; the page handed to its view at %.1f ms\n",
                median(returns) <= 300 ? "met" : "NOT MET", median(handOvers));
    printParts(longAgo);
    // Flipping between two tabs: each return is to the tab shown just before.
    QList<double> flips;
    for (int i : {10, 20, 10, 20, 10})
        flips << showAgain(opened.at(i));
    std::printf("the tab shown just before shown again: %6.1f ms until its page is painted (median of 5)\n",
                median(flips));

    while (!window->documentTabs().isEmpty())
        window->onTabClose(window->tabWidget()->indexOf(static_cast<QWidget*>(window->documentTabs().last()->view)));
    settle();
    const qint64 closedRss = rssKiB("VmRSS:");
    std::printf("  all closed: %7.0f (%7.0f)  %+.0f MB since 0 tabs (goal: within 100 MB): %s\n", closedRss / 1024.0,
                heapInUseKiB() / 1024.0, (closedRss - startRss) / 1024.0,
                closedRss - startRss <= 100 * 1024 ? "met" : "NOT MET");
}

// Real manuals nobody here wrote, when the machine has them (the TeX Live documentation
// of Debian's texlive-*-doc packages): 40 of the larger ones, spread over the packages,
// kept open in tabs, each opened after the one before showed its first page, then all
// closed; resident memory beside the goals.
void realManualsMemory()
{
    constexpr int kTabs = 40;
    const QString root = QStringLiteral("/usr/share/doc/texlive-doc");
    QStringList found;
    QDirIterator it(root, {QStringLiteral("*.pdf")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).size() > 300 * 1024)
            found << path;
    }
    if (found.size() < kTabs) {
        std::printf("real manuals: fewer than %d found under %s (texlive-latex-extra-doc): row skipped\n", kTabs,
                    qPrintable(root));
        return;
    }
    std::sort(found.begin(), found.end());
    QStringList paths;
    qint64 bytes = 0;
    for (int i = 0; i < kTabs; ++i) {
        paths << found.at(i * found.size() / kTabs);
        bytes += QFileInfo(paths.last()).size();
    }
    auto window = makeWindow();
    const auto settle = [] {
        TaskPool::instance()->waitForDone();
        QTest::qWait(200);
    };
    settle();
    const qint64 startRss = rssKiB("VmRSS:");
    const qint64 startHeap = heapInUseKiB();
    int pages = 0;
    for (const QString& path : paths) {
        logLines->clear();
        window->openFile(path);
        DocTab* tab = window->documentTabs().last();
        const auto open = [&] { return window->documentTabs().contains(tab); };
        (void)QTest::qWaitFor([&] { return !open() || tab->document->handle() != nullptr; }, 60000);
        (void)QTest::qWaitFor([&] { return !open() || countLines(QStringLiteral("[Main] pageReady idx= 0 ")) > 0; }, 60000);
        (void)QTest::qWaitFor([&] { return !open() || (tab->view->hasImage() && !tab->view->uploadPending()); }, 60000);
        (void)QTest::qWaitFor([&] { return !open() || tab->thumbnails != nullptr; }, 60000);
        if (open())
            pages += tab->document->pageCount();
    }
    settle();
    const qint64 peak = rssKiB("VmRSS:");
    std::printf("real manuals kept open in tabs (%lld of %s, %d pages, %.0f MB of files), MB resident (heap in use):\n",
                static_cast<long long>(window->documentTabs().size()), qPrintable(root), pages, bytes / 1e6);
    std::printf("   0 tabs: %7.0f (%7.0f)\n", startRss / 1024.0, startHeap / 1024.0);
    std::printf("  40 tabs: %7.0f (%7.0f)  %s the goal of 1.5 GB resident\n", peak / 1024.0, heapInUseKiB() / 1024.0,
                peak <= 1536 * 1024 ? "within" : "OVER");
    while (!window->documentTabs().isEmpty())
        window->onTabClose(window->tabWidget()->indexOf(static_cast<QWidget*>(window->documentTabs().last()->view)));
    settle();
    const qint64 closedRss = rssKiB("VmRSS:");
    std::printf("  all closed: %7.0f (%7.0f)  %+.0f MB since 0 tabs (goal: within 100 MB): %s\n", closedRss / 1024.0,
                heapInUseKiB() / 1024.0, (closedRss - startRss) / 1024.0,
                closedRss - startRss <= 100 * 1024 ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv)
{
    // As the program sets up its allocator at start-up, before any thread.
    (void)heaptrim::setUpAllocator();
    const bench::ScratchHome home;
    useOpenGlDefaults();
    QApplication app(argc, argv);
    PdfiumLibraryScope pdfium;
    QStringList lines;
    logLines = &lines;
    qInstallMessageHandler(captureLog);
    // The view's frame marks: where a flip's time goes after the hand-over.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.frames.debug=true"));

    QTemporaryDir dir;
    // The page caches of the documents opened stay in the scratch folder, removed at the end.
    qputenv("TMPDIR", dir.path().toLocal8Bit());
    if (argc > 1 && QByteArray(argv[1]) == "adopt") {
        // "adopt --file PATH" measures a document made elsewhere, by other tools; without it
        // the generated one, of 6000 pages of text or as many as asked.
        if (argc > 2 && QByteArray(argv[2]) == "--file") {
            const QString path = argc > 3 ? QFile::decodeName(argv[3]) : QString();
            if (path.isEmpty() || !QFileInfo(path).isFile()) {
                std::fprintf(stderr, "bench_app adopt --file: no such file: %s\n", qPrintable(path));
                return 2;
            }
            adoptionStall(QFileInfo(path).absoluteFilePath());
            afterAdoptionStall(QFileInfo(path).absoluteFilePath(), dir.path());
        } else {
            const QString large = writeLargeManyPageDocument(
                dir.path(), argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 6000);
            adoptionStall(large);
            afterAdoptionStall(large, dir.path());
        }
        qInstallMessageHandler(nullptr);
        logLines = nullptr;
        return 0;
    }
    if (argc > 1 && QByteArray(argv[1]) == "save") {
        saveStall(dir.path(), argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 40);
        qInstallMessageHandler(nullptr);
        logLines = nullptr;
        return 0;
    }
    const QString one = dir.filePath(QStringLiteral("one.pdf"));
    const QString oneWarm = dir.filePath(QStringLiteral("one-warm.pdf"));
    const QString oneNewWindow = dir.filePath(QStringLiteral("one-new-window.pdf"));
    const QString many = dir.filePath(QStringLiteral("many.pdf"));
    {
        QFile f1(one);
        f1.open(QIODevice::WriteOnly);
        f1.write(PdfBuilder::textDocument(1, QStringLiteral("A page opened first in the process.")));
        f1.close();
        QFile f1Warm(oneWarm);
        f1Warm.open(QIODevice::WriteOnly);
        f1Warm.write(PdfBuilder::textDocument(1, QStringLiteral("A page opened once the process is warm.")));
        f1Warm.close();
        QFile f1NewWindow(oneNewWindow);
        f1NewWindow.open(QIODevice::WriteOnly);
        f1NewWindow.write(PdfBuilder::textDocument(1, QStringLiteral("A page opened in a new window of a warm process.")));
        f1NewWindow.close();
        QFile f2(many);
        f2.open(QIODevice::WriteOnly);
        f2.write(PdfBuilder::textDocument(1000));
    }
    std::printf("bench_app: generated documents of 1 and 1000 pages\n");
    // "tabs" runs only the figures of tabs kept open, "cycles" only those of one tab opened
    // and closed again and again, "real" only those of real manuals kept open, "memory" all
    // three.
    const bool tabsOnly = app.arguments().contains(QStringLiteral("tabs"));
    const bool cyclesOnly = app.arguments().contains(QStringLiteral("cycles"));
    const bool realOnly = app.arguments().contains(QStringLiteral("real"));
    const bool memoryOnly = app.arguments().contains(QStringLiteral("memory"));
    if (tabsOnly || cyclesOnly || realOnly || memoryOnly) {
        if (cyclesOnly || memoryOnly)
            tabCycleFigures(dir.path());
        if (tabsOnly || memoryOnly)
            openTabsMemory(dir.path());
        if (realOnly || memoryOnly)
            realManualsMemory();
        qInstallMessageHandler(nullptr);
        logLines = nullptr;
        return 0;
    }

    // "flips" runs only the page flips.
    const bool flipsOnly = app.arguments().contains(QStringLiteral("flips"));
    if (!flipsOnly)
        openFigures(one, oneWarm, oneNewWindow, many, dir.path());

    double missMs = 0;
    const QString flipFile = dir.filePath(QStringLiteral("flip.pdf"));
    {
        QFile f(flipFile);
        f.open(QIODevice::WriteOnly);
        f.write(flipDocument(kFlipPages + 1));
    }
    const auto handedAndShown = [](const QList<FlipTimes>& flips, double* handed, double* shown) {
        QList<double> h, v;
        for (const FlipTimes& t : flips) {
            h << t.handedMs;
            v << t.shownMs;
        }
        *handed = median(h);
        *shown = median(v);
    };
    {
        auto window = makeWindow();
        DocTab* tab = waitOpen(*window, flipFile);
        (void)QTest::qWaitFor([&] { return countLines(QStringLiteral("[Main] pageReady idx= 0 ")) > 0; }, 60000);
        (void)QTest::qWaitFor([&] { return tab->thumbnails != nullptr; }, 60000);   // disk cache open
        // Pages 1 to 5 rendered, then each flipped to again from memory.
        QList<FlipTimes> misses, memories;
        for (int page = 1; page <= kFlipPages; ++page)
            misses.append(flip(*window, tab, page, true));
        for (int page = 1; page <= kFlipPages; ++page) {
            (void)flip(*window, tab, 0, false);
            memories.append(flip(*window, tab, page, false));
        }
        double handed = 0, shown = 0;
        handedAndShown(misses, &handed, &shown);
        missMs = handed;
        std::printf("page flip (pages of text and an image, medians of pages 1-%d), from the key:\n", kFlipPages);
        std::printf("  miss (without the 400 ms settle): renderer hands over %8.1f ms, on screen %8.1f ms  "
                    "(%.2f x, goal <= 1.5)\n",
                    handed, shown, shown / handed);
        printParts(misses);
        handedAndShown(memories, &handed, &shown);
        std::printf("  memory-cache hit:                 handed to the view %6.1f ms, on screen %8.1f ms\n", handed,
                    shown);
        TaskPool::instance()->waitForDone();   // disk writes of the rendered pages
    }
    {
        // A new window has an empty memory cache; the disk cache of the file survives.
        auto window = makeWindow();
        DocTab* tab = waitOpen(*window, flipFile);
        (void)QTest::qWaitFor([&] { return countLines(QStringLiteral("[Main] pageReady idx= 0 ")) > 0; }, 60000);
        (void)QTest::qWaitFor([&] { return tab->thumbnails != nullptr; }, 60000);
        // The same pages from the disk cache; the longest page change on the GUI thread.
        QList<FlipTimes> disks;
        QList<double> reads, uploads, levels;
        double longestCall = 0, longestLookup = 0;
        for (int page = 1; page <= kFlipPages; ++page) {
            disks.append(flip(*window, tab, page, false));
            longestCall = std::max(longestCall, disks.last().callMs);
            longestLookup = std::max(longestLookup, longestMs(QLatin1String("[perf] cache lookup")));
            reads.append(longestMs(QLatin1String("[perf] disk read")));
            levels.append(longestMs(QLatin1String("[perf] page levels")));
            uploads.append(longestMs(QLatin1String("[perf] texUpload")));
        }
        double handed = 0, shown = 0;
        handedAndShown(disks, &handed, &shown);
        std::printf("  disk-cache hit:   renderer hands over %8.1f ms, on screen %8.1f ms  (%.2f x, goal <= 1.5; "
                    "on screen %.2f x the miss's hand-over, target <= 0.5)\n",
                    handed, shown, shown / handed, shown / missMs);
        printParts(disks);
        // What the flip waits for besides the read is the window's own frame (side panel,
        // status bar) on the GUI thread, which the finished read is delivered behind.
        std::printf("    of which the read and decode on a pool thread %.2f ms, its levels made there %.2f ms, the "
                    "texture upload in the frame %.2f ms (medians)\n",
                    median(reads), median(levels), median(uploads));
        std::printf("longest GUI-thread cache call on a disk-cache hit: %6.2f ms (target <= 4)\n", longestLookup);
        std::printf("longest GUI-thread page change on a disk-cache hit: %6.2f ms (all of it: overlay, side panel, "
                    "status and the cache call)\n",
                    longestCall);
    }
    if (flipsOnly) {
        qInstallMessageHandler(nullptr);
        logLines = nullptr;
        return 0;
    }
    {
        auto window = makeWindow();
        DocTab* tab = waitOpen(*window, many);
        (void)QTest::qWaitFor([&] { return countLines(QStringLiteral("[Main] pageReady idx= 0 ")) > 0; }, 60000);
        (void)QTest::qWaitFor([&] { return tab->thumbnails != nullptr; }, 60000);
        logLines->clear();
        for (int i = 0; i < 50; ++i) {
            window->onPageDownShortcut();
            QTest::qWait(50);
        }
        QTest::qWait(500);
        const int forced = countLines(QStringLiteral("[Main] settle FORCED"));
        const int settled = countLines(QStringLiteral("[Main] settle timeout"));
        std::printf("50 PageDown presses 50 ms apart: %d renders started (%d forced, %d after the settle)\n",
                    forced + settled, forced, settled);

        if (tab->thumbnails)
            tab->thumbnails->prefetch(0, 999);
        QElapsedTimer timer;
        timer.start();
        window->onTabClose(window->tabWidget()->indexOf(static_cast<QWidget*>(tab->view)));
        const double closeGui = timer.nsecsElapsed() / 1e6;
        TaskPool::instance()->waitForDone();
        std::printf("close a 1000-page tab with queued thumbnails: %8.1f ms on the GUI thread, %8.1f ms until its "
                    "document is closed\n",
                    closeGui, timer.nsecsElapsed() / 1e6);
    }

    tabCycleFigures(dir.path());
    openTabsMemory(dir.path());
    realManualsMemory();
    saveStall(dir.path());
    const QString large = writeLargeManyPageDocument(dir.path(), 6000);
    adoptionStall(large);
    afterAdoptionStall(large, dir.path());

    qInstallMessageHandler(nullptr);
    logLines = nullptr;
    return 0;
}
