/*
 * Injects faults into the tile cache file and into PDFium's progressive render, and checks that
 * neither a failed write nor an unfinished bitmap passes for a page. The cache test makes the seek
 * to a chosen index entry fail, then compares what the open cache and a freshly opened one return.
 * The render test scripts the status codes a render sees and looks only at whether the reported
 * image is null.
 */
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

#include "FaultInjection.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfRenderer.h"
#include "ProgressiveRenderTask.h"
#include "QtPrinters.h"
#include "TempDirScope.h"
#include "TestFiles.h"
#include "TileCacheFile.h"

namespace {

QImage solid(QColor color)
{
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// Entries follow the header page by page, so entry (1, 1) has index kSlotsPerPage + 1. The faults
// below aim at this position and leave other writes alone.
qint64 entryOffset(int page, int slot)
{
    return TileCacheFile::kHeaderSize + TileCacheFile::kEntrySize * (TileCacheFile::kSlotsPerPage * page + slot);
}

TEST(CacheFileFaults, StoreFailsWhenItsEntryCannotBeWritten)
{
    TempDirScope tmp;
    const QString source = tmp.filePath("report.pdf");
    testfiles::write(source, "%PDF-1.7 not really");
    faults::Scope scope;

    TileCacheFile cache;
    ASSERT_TRUE(cache.open(source, 3, 100, 2));
    ASSERT_TRUE(cache.store(1, 1, solid(Qt::red)));

    // The blob lands at the end of the file; the entry that would point at it does not.
    faults::failSeeksTo(entryOffset(1, 1));
    EXPECT_FALSE(cache.store(1, 1, solid(Qt::blue)));
    EXPECT_EQ(cache.load(1, 1), solid(Qt::red)) << "the slot keeps what its entry on disk points at";
    // Unlike (1, 1), this slot was never stored, so the failed write must leave it empty.
    faults::failSeeksTo(entryOffset(0, 1));
    EXPECT_FALSE(cache.store(0, 1, solid(Qt::blue)));
    EXPECT_FALSE(cache.has(0, 1));
    faults::clear();

    // A second object on the same source and arguments answers from the file, not from the first
    // one's memory.
    TileCacheFile again;
    ASSERT_TRUE(again.open(source, 3, 100, 2));
    EXPECT_EQ(again.load(1, 1), solid(Qt::red));
    EXPECT_FALSE(again.has(0, 1));
}

// Whatever else PDFium answers, only a render it reports as done becomes a page: a
// white bitmap from a render that never ran, failed or ended oddly is no page.
TEST(ProgressiveRenderFaults, OnlyTheDoneStatusMakesAPage)
{
    TempDirScope tmp;
    const QString path = tmp.filePath("doc.pdf");
    testfiles::write(path, PdfBuilder::textDocument(1));
    PdfDocument document;
    ASSERT_TRUE(document.open(path));
    PdfRenderer renderer;
    renderer.setDocument(&document);
    const GenerationCounter counter = std::make_shared<QAtomicInt>(0);
    faults::Scope scope;

    // The statuses are answered in order: the first for the start, the later ones for continued
    // slices.
    struct Case {
        const char* name;
        std::vector<int> statuses;
        bool page;
    };
    const Case cases[] = {
        {"ready, never started", {FPDF_RENDER_READY}, false},
        {"failed at the start", {FPDF_RENDER_FAILED}, false},
        {"failed in a later slice", {FPDF_RENDER_TOBECONTINUED, FPDF_RENDER_TOBECONTINUED, FPDF_RENDER_FAILED}, false},
        {"a status PDFium does not define", {FPDF_RENDER_TOBECONTINUED, 7}, false},
        {"done after two slices", {FPDF_RENDER_TOBECONTINUED, FPDF_RENDER_TOBECONTINUED, FPDF_RENDER_DONE}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        faults::fakeRenderStatuses(c.statuses);
        ProgressiveRenderTask task(&renderer, &document, counter, {}, RenderRequest{0, 1.0, true, false, 0}, nullptr);
        // The task lives on the stack, so nothing may delete it after run().
        task.setAutoDelete(false);
        QSignalSpy finished(&task, &ProgressiveRenderTask::finished);
        task.run();
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(!finished.at(0).at(1).value<QImage>().isNull(), c.page);
    }
}

}  // namespace
