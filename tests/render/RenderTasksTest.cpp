/*
 * Runs the render tasks on the test's own thread and inspects the images their signals carry. The
 * fixture shares one document, one renderer and one generation counter; a test opens a PDF first,
 * then builds a task, attaches its spies and calls run(), so the results are there when run()
 * returns. A request whose generation differs from the counter is expected to end in a null image.
 * Separate tests cover the page preview, the copies handed out as partial images, and a task that
 * leaves a pool's queue before it runs.
 */
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "FormPdf.h"
#include "PageAreaRenderTask.h"
#include "PagePreview.h"
#include "PageRenderTask.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfRenderer.h"
#include "PdfiumLibrary.h"
#include "ProgressiveRenderTask.h"
#include "QtPrinters.h"
#include "RawPdf.h"
#include "RegionRenderTask.h"
#include "LogCapture.h"
#include "TempDirScope.h"
#include "TestFiles.h"

namespace {

// The counter starts at 0, which is why requests with a last field of 0 are current until a test
// moves it. The run helpers need open() to have succeeded, since tasks hold plain pointers to the
// renderer and document.
struct TaskFixture : ::testing::Test {
    TempDirScope tmp;
    PdfDocument document;
    PdfRenderer renderer;
    GenerationCounter counter = std::make_shared<QAtomicInt>(0);

    // Can be called again within a test: the same file is overwritten and the same document object
    // reopened. A failed ASSERT leaves only this helper, not the calling test.
    void open(const QByteArray& bytes)
    {
        const QString path = tmp.filePath("doc.pdf");
        testfiles::write(path, bytes);
        ASSERT_TRUE(document.open(path));
        renderer.setDocument(&document);
    }
    // Returns null both when the task reports a null image and when it does not report exactly
    // once, so tests that care about the difference use their own spy.
    QImage runPage(RenderRequest request)
    {
        PageRenderTask task(&renderer, &document, counter, {}, request, nullptr);
        task.setAutoDelete(false);
        QSignalSpy spy(&task, &PageRenderTask::finished);
        task.run();
        return spy.size() == 1 ? spy.at(0).at(1).value<QImage>() : QImage();
    }
    QImage runProgressive(RenderRequest request, QSignalSpy** partials = nullptr)
    {
        ProgressiveRenderTask task(&renderer, &document, counter, {}, request, nullptr);
        task.setAutoDelete(false);
        QSignalSpy spy(&task, &ProgressiveRenderTask::finished);
        task.run();
        return spy.size() == 1 ? spy.at(0).at(1).value<QImage>() : QImage();
    }
    QImage runRegion(double scale, QRect region, bool annotations = true)
    {
        RegionRenderTask task(&renderer, &document, 0, scale, region, counter, annotations);
        task.setAutoDelete(false);
        QSignalSpy spy(&task, &RegionRenderTask::finished);
        task.run();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return an image. The image is the signal's fourth argument here, not its second.
        EXPECT_EQ(spy.size(), 1);
        return spy.isEmpty() ? QImage() : spy.at(0).at(3).value<QImage>();
    }
};

// The colour checks leave a margin on each channel, so small rendering differences do not fail a
// test.
bool isBlue(QRgb px) { return qBlue(px) > 200 && qRed(px) < 60 && qGreen(px) < 60; }
bool isWhite(QRgb px) { return qRed(px) > 240 && qGreen(px) > 240 && qBlue(px) > 240; }

bool isRed(QRgb px) { return qRed(px) > 200 && qGreen(px) < 60 && qBlue(px) < 60; }

// The pixel at the centre of a rectangle of the 400-point form page (PDF space) in an
// image of the page drawn at scale pixels per point, whose origin is at pixel origin.
QPoint pixelOf(const QRectF& r, double scale, QPoint origin = {})
{
    // PDF y grows upwards and image y downwards, hence 400 - y. A rectangle centred on (200, 150)
    // at scale 0.5 gives pixel (100, 125); subtracting the origin turns that into a position
    // inside a region image.
    return QPoint(int(r.center().x() * scale), int((400 - r.center().y()) * scale)) - origin;
}

// The filled field (blue), the signature stamp (red) and nothing else.
void expectWidgets(const QImage& image, double scale, const char* render, QPoint origin = {})
{
    SCOPED_TRACE(render);
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(isBlue(image.pixel(pixelOf(formpdf::kFilledFieldRect, scale, origin))));
    EXPECT_TRUE(isRed(image.pixel(pixelOf(formpdf::kStampRect, scale, origin))));
    // The blank corner is centred on (20, 20), which is pixel (20, 380) at scale 1. A region image
    // with a shifted origin does not contain it, so only whole-page images are checked.
    if (origin.isNull())
        EXPECT_TRUE(isWhite(image.pixel(pixelOf(QRectF(0, 0, 40, 40), scale))));
}

TEST_F(TaskFixture, FilledFieldsAndSignatureStampsShowInEveryPageRender)
{
    open(formpdf::widgetsPage());
    // Pages whose annotations the overlay draws are rendered without them; widgets are
    // part of the page either way.
    for (const bool annotations : {true, false}) {
        SCOPED_TRACE(annotations ? "annotations in the bitmap" : "annotations left to the overlay");
        const RenderRequest request{0, 1.0, annotations, false, 0};   // 400 x 400
        expectWidgets(runPage(request), 1.0, "low resolution");

        // The single view's and the continuous strip's render, and its last partial image.
        ProgressiveRenderTask task(&renderer, &document, counter, {}, request, nullptr);
        task.setAutoDelete(false);
        QSignalSpy partials(&task, &ProgressiveRenderTask::pagePartial);
        QSignalSpy finished(&task, &ProgressiveRenderTask::finished);
        task.run();
        ASSERT_EQ(finished.size(), 1);
        expectWidgets(finished.at(0).at(1).value<QImage>(), 1.0, "progressive");
        ASSERT_FALSE(partials.isEmpty());
        expectWidgets(partials.last().at(2).value<QImage>(), 1.0, "last partial image");

        // Covers x 150 to 249 and y 100 to 299 of the page; both widget centres must fall inside
        // it, and its top left corner is passed on as the origin.
        const QRect region(150, 100, 100, 200);
        expectWidgets(runRegion(1.0, region, annotations), 1.0, "region", region.topLeft());

        // An edit inside an area draws the area again into the previous image.
        QImage before = rendertask::whiteTarget(400, 400);
        // The previous image is plain white, so any widget colour found afterwards was drawn by
        // this task.
        PageAreaRenderTask area(&renderer, counter, request, before, {}, QRectF(100, 50, 200, 300));
        area.setAutoDelete(false);
        QSignalSpy areaDone(&area, &PageAreaRenderTask::finished);
        area.run();
        ASSERT_EQ(areaDone.size(), 1);
        expectWidgets(areaDone.at(0).at(1).value<QImage>(), 1.0, "area");
    }
}

// A page of the given size whose content is the stream given.
QByteArray onePage(double size, const QByteArray& content)
{
    RawPdf pdf;
    // Page and page tree refer to each other, so the tree's object number is reserved first and
    // its content set once the page's number is known.
    const int pages = pdf.reserve();
    const int stream = pdf.addStream({}, content);
    const int page = pdf.add("<< /Type /Page /Parent " + QByteArray::number(pages) + " 0 R /MediaBox [0 0 "
                             + QByteArray::number(size) + " " + QByteArray::number(size) + "] /Contents "
                             + QByteArray::number(stream) + " 0 R >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + QByteArray::number(page) + " 0 R] /Count 1 >>");
    return pdf.build(pdf.add("<< /Type /Catalog /Pages " + QByteArray::number(pages) + " 0 R >>"));
}

TEST_F(TaskFixture, PagePreviewIsThePageAtItsScaleOrNothingWhenItWouldTakeLonger)
{
    // A blue rectangle from (100, 100) to (300, 200) in PDF points.
    open(onePage(400, "0 0 1 rg 100 100 200 100 re f"));
    const QImage look = renderPagePreview(document, 0, 0.5, 1000);
    ASSERT_EQ(look.size(), QSize(200, 200));
    EXPECT_TRUE(isBlue(look.pixel(100, 125)));   // the rectangle, y turned downwards
    // Pixel y 60 at scale 0.5 is PDF y 400 - 120 = 280, above the rectangle's top edge at 200.
    EXPECT_TRUE(isWhite(look.pixel(100, 60)));
    // Scale 20 would ask for 8000 x 8000 pixels; the preview is held to 2000 a side instead of
    // failing.
    EXPECT_EQ(renderPagePreview(document, 0, 20, 1000).size(), QSize(2000, 2000));
    // Page numbers start at 0, so page 1 of this one-page document does not exist.
    EXPECT_TRUE(renderPagePreview(document, 1, 0.5, 1000).isNull());

    // Annotations are for the page's own render only.
    PdfBuilder annotated;
    annotated.addAnnotation(annotated.addPage(400, 400), FPDF_ANNOT_SQUARE, QRectF(50, 50, 100, 100), {}, Qt::red);
    open(annotated.bytes());
    EXPECT_TRUE(renderPagePreview(document, 0, 0.5, 1000).isNull());

    // A page of many thousand shapes is not finished in no time: no half-drawn look.
    QByteArray shapes = "0 0 1 rg\n";
    // Unit squares fill x 0 to 399 while y climbs by one every 50 shapes, reaching 399. The same
    // page is then tried with no time at all and with a generous limit, so the time limit alone
    // decides the result.
    for (int i = 0; i < 20000; ++i)
        shapes += QByteArray::number(i % 400) + " " + QByteArray::number(i / 50) + " 1 1 re f\n";
    open(onePage(400, shapes));
    EXPECT_TRUE(renderPagePreview(document, 0, 1, 0).isNull());
    EXPECT_FALSE(renderPagePreview(document, 0, 1, 60000).isNull());
}

TEST_F(TaskFixture, RegionSizeLimitAndCropOfTheWholePage)
{
    open(PdfBuilder::textDocument(1, "Region renders must match the whole page pixel for pixel"));
    const double scale = 4000.0 / 792;
    const QImage whole = runPage(RenderRequest{0, scale, true, true, 0});
    // 612 points at this scale come to 3090.9 pixels, so the expected width is cut down, not
    // rounded.
    ASSERT_EQ(whole.size(), QSize(3090, 3999));
    const QRect crop(180, 300, 900, 500);
    const QImage region = runRegion(scale, crop);
    ASSERT_EQ(region.size(), crop.size());
    const QImage expected = whole.copy(crop);
    // maxDiff is the largest difference in any colour channel and decides the test; differing only
    // feeds the failure message. dark counts text pixels, so that two blank images cannot pass as
    // a match.
    int maxDiff = 0, differing = 0, dark = 0;
    for (int y = 0; y < crop.height(); ++y)
        for (int x = 0; x < crop.width(); ++x) {
            const QRgb a = region.pixel(x, y), b = expected.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            maxDiff = std::max(maxDiff, d);
            differing += d > 0;
            dark += qGray(b) < 128;
        }
    // The crop holds text; anti-aliasing at a shifted origin may differ by a unit.
    EXPECT_GT(dark, 1000);
    EXPECT_LE(maxDiff, 2) << differing << " pixels differ";

    // The limit is on the region's own size; beyond the page the white fill remains.
    const QImage largest = runRegion(scale, QRect(0, 0, 4096, 4096));
    ASSERT_EQ(largest.size(), QSize(4096, 4096));
    // The page ends at 3090 x 3999, so this pixel lies outside it in both directions.
    EXPECT_TRUE(isWhite(largest.pixel(4000, 4050)));
    // One pixel more in width than the largest accepted region is refused with a null image.
    EXPECT_TRUE(runRegion(scale, QRect(0, 0, 4097, 4096)).isNull());
}

TEST_F(TaskFixture, StaleTasksReportNullImages)
{
    open(PdfBuilder::textDocument(1));
    const RenderRequest old{0, 1.0, true, false, 0};
    // Moves the current generation to 1, which makes the request above stale; the same request
    // carrying generation 1 still renders.
    counter->fetchAndAddOrdered(1);
    EXPECT_TRUE(runPage(old).isNull());
    EXPECT_TRUE(runProgressive(old).isNull());
    EXPECT_FALSE(runPage(RenderRequest{0, 1.0, true, false, 1}).isNull());

    // Without a counter the task has nothing to compare its generation with, and must still report
    // once, with a null image.
    PageRenderTask orphan(&renderer, &document, nullptr, {}, RenderRequest{0, 1.0, true, false, 0}, nullptr);
    orphan.setAutoDelete(false);
    QSignalSpy spy(&orphan, &PageRenderTask::finished);
    orphan.run();
    ASSERT_EQ(spy.size(), 1);
    EXPECT_TRUE(spy.at(0).at(1).value<QImage>().isNull());
}

TEST_F(TaskFixture, ProgressiveRenderReportsPartialsAndObjectCount)
{
    open(PdfBuilder::textDocument(1));
    ProgressiveRenderTask task(&renderer, &document, counter, {}, RenderRequest{0, 1.0, true, true, 0}, nullptr);
    task.setAutoDelete(false);
    QSignalSpy partial(&task, &ProgressiveRenderTask::pagePartial);
    QSignalSpy finished(&task, &ProgressiveRenderTask::finished);
    QSignalSpy objects(&task, &ProgressiveRenderTask::pageObjectCount);
    task.run();
    ASSERT_EQ(finished.size(), 1);
    const QImage image = finished.at(0).at(1).value<QImage>();
    ASSERT_FALSE(image.isNull());
    ASSERT_GE(partial.size(), 2);
    // The last partial already shows the finished page, so a receiver that only follows partials
    // ends up with the same picture.
    EXPECT_EQ(partial.last().at(2).value<QImage>(), image);
    ASSERT_EQ(objects.size(), 1);
    EXPECT_GT(objects.at(0).at(1).toInt(), 0);

    // A page that cannot be loaded reports once, with a null image.
    ProgressiveRenderTask missing(&renderer, &document, counter, {}, RenderRequest{5, 1.0, true, true, 0}, nullptr);
    missing.setAutoDelete(false);
    QSignalSpy missingDone(&missing, &ProgressiveRenderTask::finished);
    missing.run();
    ASSERT_EQ(missingDone.size(), 1);
    EXPECT_TRUE(missingDone.at(0).at(1).value<QImage>().isNull());
}

TEST_F(TaskFixture, GenerationMovedBetweenSlicesEndsTheRenderAtTheNextCheck)
{
    // A page heavy enough to need more than one 50 ms slice at 4000 pixels.
    PdfBuilder builder;
    builder.addPage(612, 792);
    QImage noise(800, 800, QImage::Format_RGB32);
    // A fixed seed gives the same noise on each run. The unsigned multiplication wraps around by
    // definition, and the shift keeps the upper 24 bits as the colour.
    quint32 seed = 1;
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            line[x] = (seed = seed * 1664525u + 1013904223u) >> 8;
    }
    // Three overlapping copies, each moved by 10 points, multiply the drawing work on the one
    // page.
    for (int i = 0; i < 3; ++i)
        builder.addImage(0, noise, QRectF(20 + i * 10, 20 + i * 10, 570, 750));
    open(builder.bytes());

    LogCapture log;
    ProgressiveRenderTask task(&renderer, &document, counter, {}, RenderRequest{0, 1.0, true, true, 0}, nullptr);
    task.setAutoDelete(false);
    QSignalSpy finished(&task, &ProgressiveRenderTask::finished);
    // The first partial arrives between slices, on the rendering thread.
    QObject::connect(&task, &ProgressiveRenderTask::pagePartial, &task,
                     [this](int, double, const QImage&) { counter->fetchAndAddOrdered(1); }, Qt::DirectConnection);
    task.run();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished.at(0).at(1).value<QImage>().isNull());
    EXPECT_TRUE(log.contains("[perf] drop page= 0 reason=genMismatchMid progressive"));
    // A single logged slice shows that the render stopped at that check and did not draw another
    // slice first.
    EXPECT_EQ(log.count("[perf] slice ms="), 1);
}

TEST(PartialCopy, HeldCopiesKeepTheirPixelsAndOnlyReleasedMemoryIsReused)
{
    // Small, padded rows above the size whose memory is reused, and a full-quality page.
    const struct {
        // The middle case has rows of 1501 * 3 = 4503 bytes, padded to 4504, which makes 4504000
        // bytes in all and just exceeds the 4 MiB (4194304) tested below. The first case takes 140
        // bytes and stays far under it.
        int width, height;
        QImage::Format format;
    } cases[] = {{7, 5, QImage::Format_ARGB32},
                 {1501, 1000, QImage::Format_RGB888},
                 {3090, 3999, QImage::Format_ARGB32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        QImage target(c.width, c.height, c.format);
        target.fill(Qt::red);
        // Marks the very last pixel, so a copy that stops short of the end of the image is
        // noticed.
        target.setPixel(c.width - 1, c.height - 1, qRgb(1, 2, 3));
        const QImage red = target.copy();

        QImage first = rendertask::partialCopy(target);
        target.fill(Qt::blue);   // PDFium drawing on after the partial
        const QImage blue = target.copy();
        QImage second = rendertask::partialCopy(target);
        EXPECT_EQ(first, red);
        EXPECT_EQ(second, blue);
        EXPECT_NE(first.constBits(), second.constBits());

        // Only the address is kept, for comparison; it must not be read through once first has let
        // go of its memory.
        const uchar* released = first.constBits();
        first = QImage();
        target.fill(Qt::green);
        QImage third = rendertask::partialCopy(target);
        EXPECT_EQ(third, target);
        EXPECT_EQ(second, blue) << "a copy still held is never written again";
        if (target.sizeInBytes() > (4 << 20)) {
            EXPECT_EQ(third.constBits(), released) << "the released copy's memory takes the next copy";
        }
        third.setPixel(0, 0, qRgb(9, 9, 9));   // a receiver may draw on its copy
        EXPECT_EQ(third.pixel(0, 0), qRgb(9, 9, 9));
        // Drawing on one copy must not show in another that is still held.
        EXPECT_EQ(second, blue);
    }
}

TEST_F(TaskFixture, QueuedTaskTakenOffThePoolGivesBackItsSlot)
{
    open(PdfBuilder::textDocument(1));
    // Both tasks share this counter, and discarding one unrun task takes it from 2 to 1.
    auto freeSlots = std::make_shared<QAtomicInt>(2);
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    // Created on the heap with auto-delete left on, because the pool deletes these tasks, whether
    // they have run or are cleared from the queue.
    auto* running = new ProgressiveRenderTask(&renderer, &document, counter, {}, RenderRequest{0, 0.5, true, false, 0}, nullptr);
    running->setDiscardCounter(freeSlots);
    auto* queued = new ProgressiveRenderTask(&renderer, &document, counter, {}, RenderRequest{0, 0.5, true, false, 0}, nullptr);
    queued->setDiscardCounter(freeSlots);
    {
        // Holding the PDFium lock keeps the first task from finishing. With one thread, the second
        // therefore has to stay in the queue until clear() removes it; otherwise it might already
        // have started.
        PdfiumLocker freeze;
        pool.start(running);
        pool.start(queued);
        pool.clear();   // only the queued one goes
        EXPECT_EQ(freeSlots->loadAcquire(), 1);
    }
    // The lock has to be released before this wait, or the running task could never finish; the
    // inner block ends for that reason.
    pool.waitForDone();
    EXPECT_EQ(freeSlots->loadAcquire(), 1);   // a task that ran reports instead
}

}  // namespace
