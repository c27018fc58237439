/*
 * Covers the choice between an engine tried first at small scales and PDFium as the fallback, and
 * the gate that counts the engine's tries. Tests set a shared engine configuration, call a render
 * task's run() directly, then check who drew the image and what the gate recorded. The fixture
 * sets that configuration again before each test, since changes made by one test would carry over.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "PageRenderTask.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfRenderer.h"
#include "ProgressiveRenderTask.h"
#include "QtPrinters.h"
#include "QuarnelGate.h"
#include "TempDirScope.h"
#include "TestEngine.h"
#include "TestFiles.h"
#include "quarnel.h"

namespace {

EngineDocument openEngine()
{
    return EngineDocument(quarnel_open(nullptr, 0), &quarnel_close);
}

TEST(QuarnelGate, SwitchesOffOnlyOnAFailureAfterEightTriesAboveSeventyPercent)
{
    struct Case {
        const char* name;
        QString outcomes;   // 'f' failure, 's' success, in order
        bool off;
    };
    // Five failures in eight tries are 62.5 percent, which leaves the engine on. Seven failures
    // and then a success are 87.5 percent, yet it stays on because the last try succeeded; one
    // more failure makes 8 of 9 and switches it off.
    const QList<Case> table{
        {"seven failures", "fffffff", false},
        {"eighth failure", "ffffffff", true},
        {"five of eight", "sssfffff", false},
        {"success as the eighth try", "fffffffs", false},
        {"then a failure", "fffffffsf", true},
    };
    for (const Case& c : table) {
        QuarnelGate gate;
        int page = 0;
        for (QChar o : c.outcomes) {
            if (o == 'f')
                gate.recordFailure(page++);
            else
                gate.recordSuccess();
        }
        EXPECT_EQ(gate.engineOff(), c.off) << c.name;
        EXPECT_EQ(gate.attempts(), c.outcomes.size()) << c.name;
        // After the loop page is one past the last failed page, so page - 1 must be disabled and
        // page itself must not, even in rows where the whole engine is off.
        EXPECT_TRUE(page == 0 || gate.isPageDisabled(page - 1)) << c.name;
        EXPECT_FALSE(gate.isPageDisabled(page)) << c.name;
    }
    QuarnelGate gate;
    // Disabling a page directly is not a try, so it does not count towards switching the engine
    // off.
    gate.disablePage(4);
    EXPECT_TRUE(gate.isPageDisabled(4));
    EXPECT_EQ(gate.attempts(), 0);
}

struct EngineFixture : ::testing::Test {
    TempDirScope tmp;
    PdfDocument document;
    PdfRenderer renderer;
    GenerationCounter counter = std::make_shared<QAtomicInt>(0);

    void SetUp() override
    {
        const QString path = tmp.filePath("doc.pdf");
        testfiles::write(path, PdfBuilder::textDocument(3));
        ASSERT_TRUE(document.open(path));
        renderer.setDocument(&document);
        TestEngineConfig& c = testEngine();
        c.pageCount = 3;
        c.width = 612;
        c.height = 792;
        c.sizeOk = true;
        c.fill = TestEngineConfig::Fill::Content;
        c.renderCalls = 0;
    }
    // Runs one task to its end on the calling thread and returns the image it handed over. The
    // task lives on this stack, hence no auto-delete. The signal count is an EXPECT because
    // gtest's ASSERT macros need a void function; a missing signal then gives a null image, not an
    // out-of-range access.
    QImage run(const RenderRequest& request, EngineDocument engine, std::shared_ptr<QuarnelGate> gate)
    {
        PageRenderTask task(&renderer, &document, counter, std::move(engine), request, std::move(gate));
        task.setAutoDelete(false);
        QSignalSpy spy(&task, &PageRenderTask::finished);
        task.run();
        EXPECT_EQ(spy.size(), 1);
        return spy.isEmpty() ? QImage() : spy.at(0).at(1).value<QImage>();
    }
    static bool fromEngine(const QImage& image)
    {
        return image.pixel(image.width() / 2, image.height() / 2) == qRgb(0, 255, 0);
    }
};

// Each row sets up the engine, renders page 0 once, and states who drew it and what
// the gate counted.
TEST_F(EngineFixture, GateAndAcceptanceTable)
{
    using Fill = TestEngineConfig::Fill;
    struct Case {
        const char* name;
        double scale;
        Fill fill;
        uint32_t pageCount;
        double width, height;
        bool sizeOk;
        bool withEngine;
        bool engineDrew;
        int engineCalls, attempts, failures;
        bool pageDisabled;
        QSize size;
    };
    // Sizes are cut down to whole pixels: 612 x 792 at 0.16 is 97.92 x 126.72, so 97 x 126. A
    // missing page size counts as a failed try without a render call, an incomplete page costs a
    // call but no try, and an oversized page costs neither; all three disable the page.
    const QList<Case> table{
        {"accepted", 0.16, Fill::Content, 3, 612, 792, true, true, true, 1, 1, 0, false, QSize(97, 126)},
        {"scale above 0.16", 0.17, Fill::Content, 3, 612, 792, true, true, false, 0, 0, 0, false, QSize(104, 134)},
        {"no engine document", 0.1, Fill::Content, 3, 612, 792, true, false, false, 0, 0, 0, false, QSize(61, 79)},
        {"empty engine document", 0.1, Fill::Content, 0, 612, 792, true, true, false, 0, 0, 0, false, QSize(61, 79)},
        {"blank result rejected", 0.1, Fill::Blank, 3, 612, 792, true, true, false, 1, 1, 1, true, QSize(61, 79)},
        {"dark result rejected", 0.1, Fill::Dark, 3, 612, 792, true, true, false, 1, 1, 1, true, QSize(61, 79)},
        {"render failure", 0.1, Fill::Fail, 3, 612, 792, true, true, false, 1, 1, 1, true, QSize(61, 79)},
        {"incomplete page drawn by PDFium", 0.1, Fill::Incomplete, 3, 612, 792, true, true, false, 1, 0, 0, true,
         QSize(61, 79)},
        {"no page size", 0.1, Fill::Content, 3, 612, 792, false, true, false, 0, 1, 1, true, QSize(61, 79)},
        {"oversized page", 0.1, Fill::Content, 3, 9000, 792, true, true, false, 0, 0, 0, true, QSize(61, 79)},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        TestEngineConfig& engine = testEngine();
        engine.fill = c.fill;
        engine.pageCount = c.pageCount;
        engine.width = c.width;
        engine.height = c.height;
        engine.sizeOk = c.sizeOk;
        engine.renderCalls = 0;
        // A gate of its own for each row, or page 0, disabled by one row, would stay closed to the
        // engine in the next.
        auto gate = std::make_shared<QuarnelGate>();
        const QImage image = run(RenderRequest{0, c.scale, true, false, 0},
                                 c.withEngine ? openEngine() : EngineDocument(), gate);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.format(), QImage::Format_ARGB32);
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(fromEngine(image), c.engineDrew);
        EXPECT_EQ(engine.renderCalls.load(), c.engineCalls);
        EXPECT_EQ(gate->attempts(), c.attempts);
        EXPECT_EQ(gate->failures(), c.failures);
        EXPECT_EQ(gate->isPageDisabled(0), c.pageDisabled);
    }
}

TEST_F(EngineFixture, DisabledPagesAndASwitchedOffEngineAreNotTriedAgain)
{
    auto gate = std::make_shared<QuarnelGate>();
    auto engine = openEngine();
    testEngine().fill = TestEngineConfig::Fill::Blank;
    run(RenderRequest{1, 0.1, true, false, 0}, engine, gate);
    testEngine().fill = TestEngineConfig::Fill::Content;
    // The blank result above has disabled page 1. Counting from zero here means the single call
    // expected below belongs to page 2 alone.
    testEngine().renderCalls = 0;
    EXPECT_FALSE(fromEngine(run(RenderRequest{1, 0.1, true, false, 0}, engine, gate)));
    EXPECT_TRUE(fromEngine(run(RenderRequest{2, 0.1, true, false, 0}, engine, gate)));
    EXPECT_EQ(testEngine().renderCalls.load(), 1);

    // The renderer lets go of the engine document once the gate is off.
    LogCapture log;
    // This is the renderer's own gate, not the one used above. Eight failures in eight tries
    // switch it off, and the document set afterwards must be gone as soon as requestPage returns.
    for (int page = 0; page < 8; ++page)
        renderer.engineGate()->recordFailure(page);
    ASSERT_TRUE(renderer.engineGate()->engineOff());
    renderer.setEngineDocument(openEngine());
    renderer.setCurrentPage(0);
    renderer.requestPage(0, 0.1);
    EXPECT_TRUE(log.contains("QuarnelPDF disabled for this document"));
    EXPECT_FALSE(renderer.engineDocument());
    renderer.cancelPending();
}

TEST_F(EngineFixture, ProgressiveTaskTakesTheEngineImageWithoutPartials)
{
    ProgressiveRenderTask task(&renderer, &document, counter, openEngine(), RenderRequest{0, 0.16, true, true, 0},
                               std::make_shared<QuarnelGate>());
    task.setAutoDelete(false);
    QSignalSpy partial(&task, &ProgressiveRenderTask::pagePartial);
    QSignalSpy finished(&task, &ProgressiveRenderTask::finished);
    task.run();
    ASSERT_EQ(finished.size(), 1);
    const QImage image = finished.at(0).at(1).value<QImage>();
    EXPECT_TRUE(fromEngine(image));
    EXPECT_EQ(image.size(), QSize(97, 126));   // the view scale, under the 4000 cap
    EXPECT_TRUE(partial.isEmpty());

    // A stale task never hands over an engine image.
    counter->fetchAndAddOrdered(1);
    // The request still ends in 0 while the counter now reads 1. run() also expects one finished
    // signal, so a stale task reports a null image and does not stay silent.
    EXPECT_TRUE(run(RenderRequest{0, 0.1, true, false, 0}, openEngine(), nullptr).isNull());
}

}  // namespace
