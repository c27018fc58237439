/*
 * Binds documents and render pools to the thumbnail panel and checks its rows, signals, log lines
 * and image requests. Tests of the request policy use RecordingPanel, which notes the calls
 * instead of passing them to the pool, while others let real pools render or hand images straight
 * to the panel with deliver(). The panel puts off much of its work to timers and queued events, so
 * a test has to run the event loop before it checks the outcome. Documents and pools belong to the
 * test, which clears or rebinds the panel before it destroys a pool that is still bound.
 */
#include <QAbstractItemModel>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>

#include "ItemDrop.h"
#include "LogCapture.h"
#include "PanelTestSupport.h"
#include "PdfBuilder.h"
#include "QtPrinters.h"
#include "TaskPool.h"
#include "TempDirScope.h"
#include "ThumbnailRenderPool.h"
#include "ThumbnailWorker.h"

namespace {

// An upper bound and not a delay, since each wait ends as soon as its condition holds.
constexpr int kWaitMs = 30000;
using Call = RecordingPanel::Call;

QListWidget* thumbnails(ThumbnailPanel& panel)
{
    return panel.findChild<QListWidget*>(QStringLiteral("thumbnailList"));
}

// Matches the caption exactly and returns null when no tab has it.
QPushButton* tabButton(ThumbnailPanel& panel, const QString& text)
{
    for (QPushButton* b : panel.findChildren<QPushButton*>(QStringLiteral("sidebarTab")))
        if (b->text() == text)
            return b;
    return nullptr;
}

// The highlight is recognised by its exact colour, alpha included. A row without a background
// yields a default brush, whose colour does not match. The row must exist.
bool hasHighlight(QListWidget* list, int row)
{
    return list->item(row)->data(Qt::BackgroundRole).value<QBrush>().color() == QColor(37, 99, 235, 90);
}

// Goes through the meta-object, so the slot is found by its name and argument types, and a
// mismatch fails the assertion. The direct connection means that the panel has dealt with the
// image when this returns.
void deliver(ThumbnailPanel& panel, int page, const QImage& image)
{
    ASSERT_TRUE(QMetaObject::invokeMethod(&panel, "onPageReady", Qt::DirectConnection, Q_ARG(int, page),
                                          Q_ARG(QImage, image)));
}

QImage solid(int width, int height, QColor color = Qt::blue)
{
    // A new QImage has uninitialised pixels, so it is filled before use.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Waits for a timer started now, so every panel timer of at most `ms` has fired.
void runTimersUpTo(int ms)
{
    // With a delay of 0 this still turns the event loop, which is enough for work the panel has
    // put off with a zero timer.
    bool fired = false;
    QTimer::singleShot(ms, [&] { fired = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired; }, kWaitMs));
}

struct ThumbnailPanelTest : ::testing::Test {
    TempDirScope tmp;   // the pools' disk caches
    // Opens the pool before handing it out, so binding it takes the direct path and not the retry
    // for a pool that is still closed.
    std::unique_ptr<ThumbnailRenderPool> openPool(const QString& path)
    {
        auto pool = std::make_unique<ThumbnailRenderPool>();
        EXPECT_TRUE(pool->open(path));
        return pool;
    }
};

TEST_F(ThumbnailPanelTest, ShellHasFiveTabsOverTheirPagesAndComesUpUnbound)
{
    ThumbnailPanel panel;
    QSignalSpy comments(&panel, &ThumbnailPanel::requestComments);
    auto* stack = panel.findChild<QStackedWidget*>();
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->count(), 5);
    const QStringList texts{"Thumbnails", "Bookmarks", "Comments", "Properties", "Search"};
    for (const QString& text : texts) {
        QPushButton* b = tabButton(panel, text);
        ASSERT_NE(b, nullptr) << text.toStdString();
        EXPECT_TRUE(b->isCheckable());
        EXPECT_EQ(b->height(), 26);
        // Only the thumbnails tab starts out checked.
        EXPECT_EQ(b->isChecked(), text == "Thumbnails");
    }
    EXPECT_EQ(stack->currentWidget(), thumbnails(panel));

    tabButton(panel, "Comments")->click();
    EXPECT_EQ(stack->currentIndex(), 2);
    // A click on the tab that is already in front asks for the comments again, so two clicks give
    // two signals.
    tabButton(panel, "Comments")->click();
    EXPECT_EQ(comments.size(), 2);
    tabButton(panel, "Bookmarks")->click();
    EXPECT_EQ(stack->currentIndex(), 1);
    EXPECT_TRUE(tabButton(panel, "Bookmarks")->isChecked());
    EXPECT_FALSE(tabButton(panel, "Comments")->isChecked());

    // Switching from code has to update the button as well as the page, and must not ask for
    // comments.
    panel.showSearchTab();
    EXPECT_EQ(stack->currentIndex(), 4);
    EXPECT_TRUE(tabButton(panel, "Search")->isChecked());
    EXPECT_EQ(comments.size(), 2);

    // The page-text tree is on no page and never takes the focus.
    QWidget* contentTree = panel.findChild<QWidget*>(QStringLiteral("contentTree"));
    ASSERT_NE(contentTree, nullptr);
    EXPECT_EQ(stack->indexOf(contentTree), -1);
    EXPECT_TRUE(contentTree->isHidden());
    EXPECT_EQ(contentTree->focusPolicy(), Qt::NoFocus);
    // An unbound panel answers with a null image.
    EXPECT_TRUE(panel.thumbnailImage(0).isNull());
}

TEST_F(ThumbnailPanelTest, SameBindingWithoutForceChangesNothingAndForceRebuilds)
{
    OpenedDocument doc(PdfBuilder::pagesOfSize(10, 200, 300));
    auto pool = openPool(doc.path);
    RecordingPanel panel;
    QListWidget* list = thumbnails(panel);

    panel.setDocument(&doc.document, &doc.renderer, pool.get(), false);
    ASSERT_EQ(list->count(), 10);
    EXPECT_EQ(list->item(9)->text(), QStringLiteral("10"));
    EXPECT_EQ(list->item(4)->data(Qt::UserRole).toInt(), 4);
    // The size hint is fixed before any image arrives.
    EXPECT_EQ(list->item(4)->sizeHint(), QSize(125, 170));
    EXPECT_FALSE(panel.requests().isEmpty());
    panel.setCurrentPage(3);
    EXPECT_TRUE(hasHighlight(list, 3));
    // The item's address serves as its identity: a rebuild would create new items, so the same
    // pointer shows that the list was left alone.
    QListWidgetItem* before = list->item(0);
    panel.calls.clear();

    panel.setDocument(&doc.document, &doc.renderer, pool.get(), false);
    EXPECT_EQ(list->item(0), before);
    EXPECT_TRUE(hasHighlight(list, 3));
    EXPECT_TRUE(panel.calls.isEmpty());

    panel.setDocument(&doc.document, &doc.renderer, pool.get(), true);
    ASSERT_EQ(list->count(), 10);
    // A forced rebuild also forgets the current page, although the document is the same.
    EXPECT_FALSE(hasHighlight(list, 3));
    // The recorded calls start with the first four pages at priority 0, so even an unchanged
    // document is asked for again.
    EXPECT_EQ(panel.requests().mid(0, 4),
              (QList<Call>{{false, 0, 0}, {false, 1, 0}, {false, 2, 0}, {false, 3, 0}}));

    // An empty list is rebuilt even without force.
    list->clear();
    panel.setDocument(&doc.document, &doc.renderer, pool.get(), false);
    EXPECT_EQ(list->count(), 10);
}

TEST_F(ThumbnailPanelTest, CurrentPageHighlightMovesAndMinusOneRemovesIt)
{
    OpenedDocument doc(PdfBuilder::pagesOfSize(5, 200, 300));
    ThumbnailPanel panel;
    QListWidget* list = thumbnails(panel);
    panel.setDocument(&doc.document, &doc.renderer, nullptr, false);
    panel.setCurrentPage(1);
    panel.setCurrentPage(4);
    // Moving on has to clear the old row, or two pages would look current.
    EXPECT_FALSE(hasHighlight(list, 1));
    EXPECT_TRUE(hasHighlight(list, 4));
    panel.setCurrentPage(-1);
    EXPECT_FALSE(hasHighlight(list, 4));
    panel.setCurrentPage(99);   // out of range: only stored
    for (int row = 0; row < 5; ++row)
        EXPECT_FALSE(hasHighlight(list, row));
}

TEST_F(ThumbnailPanelTest, RequestPolicyAsksFirstPagesThenPrefetchesInBatches)
{
    struct Case {
        int pages;
        QList<Call> immediate;
        QList<Call> batches;
        QString batchLog;
    };
    // A call reads {false, page, priority} for a single page and {true, first, last} for a
    // prefetch range with both ends included. Up to four pages are asked for at once, then a range
    // of at most 20, and the rest follows on timers. With 45 pages that gives 0 to 19 immediately,
    // 25 left over, then 20 to 39 and 40 to 44. With no pages the range is the empty 0 to -1.
    const QList<Case> cases{
        {0, {{true, 0, -1}}, {}, "[perf] thumb prefetch batch 0- -1 (deferred rest= 0 )"},
        {3, {{false, 0, 0}, {false, 1, 0}, {false, 2, 0}, {true, 0, 2}}, {}, "batch 0- 2 (deferred rest= 0 )"},
        {20,
         {{false, 0, 0}, {false, 1, 0}, {false, 2, 0}, {false, 3, 0}, {true, 0, 19}},
         {},
         "batch 0- 19 (deferred rest= 0 )"},
        {21,
         {{false, 0, 0}, {false, 1, 0}, {false, 2, 0}, {false, 3, 0}, {true, 0, 19}},
         {{true, 20, 20}},
         "batch 0- 19 (deferred rest= 1 )"},
        {45,
         {{false, 0, 0}, {false, 1, 0}, {false, 2, 0}, {false, 3, 0}, {true, 0, 19}},
         {{true, 20, 39}, {true, 40, 44}},
         "batch 0- 19 (deferred rest= 25 )"},
    };
    // Any open pool will do: the recording panel does not pass the calls on.
    OpenedDocument poolDoc(PdfBuilder::pagesOfSize(1, 100, 100), "pool.pdf");
    auto pool = openPool(poolDoc.path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pages);
        // A document of no pages cannot be opened; an unopened one binds the same way.
        std::unique_ptr<OpenedDocument> doc;
        PdfDocument empty;
        PdfDocument* document = &empty;
        PdfRenderer renderer;
        if (c.pages > 0) {
            doc = std::make_unique<OpenedDocument>(PdfBuilder::pagesOfSize(c.pages, 100, 100));
            document = &doc->document;
        }
        // Starts before the panel is bound, because the batch line is logged during setDocument().
        LogCapture log;
        RecordingPanel panel;
        panel.setDocument(document, &renderer, pool.get(), false);
        EXPECT_EQ(panel.calls, c.immediate);
        EXPECT_TRUE(log.contains(c.batchLog)) << log.lines().join('\n').toStdString();
        // Forgets the immediate calls, so what is recorded from here on comes from the timers.
        panel.calls.clear();
        runTimersUpTo(350);
        // Compares the prefetch ranges alone, so single-page requests made in the meantime do not
        // matter.
        EXPECT_EQ(panel.prefetches(), c.batches);
    }
}

TEST_F(ThumbnailPanelTest, PoolOpeningLateIsServedByTheRetryAndOneNeverOpenIsGivenUp)
{
    OpenedDocument doc(PdfBuilder::pagesOfSize(5, 100, 100));
    {
        LogCapture log;
        ThumbnailRenderPool pool;
        RecordingPanel panel;
        panel.setDocument(&doc.document, &doc.renderer, &pool, false);
        EXPECT_TRUE(log.contains("[perf] thumb pool not yet open, will retry in 200ms"));
        EXPECT_TRUE(panel.calls.isEmpty());
        // The event loop has not run since the binding, so the retry timer cannot have fired
        // before the pool opens.
        ASSERT_TRUE(pool.open(doc.path));
        ASSERT_TRUE(log.waitFor("[perf] thumb prefetch (delayed) n= 5 poolOpen=1", kWaitMs));
        // value(0) gives a default call when nothing was recorded, so the comparison fails cleanly
        // instead of reading past the end.
        EXPECT_EQ(panel.prefetches().value(0), (Call{true, 0, 4}));
    }
    {
        LogCapture log;
        ThumbnailRenderPool pool;
        RecordingPanel panel;
        // This pool stays closed, so the retry finds nothing to use and the panel stops without
        // having requested a page.
        panel.setDocument(&doc.document, &doc.renderer, &pool, false);
        ASSERT_TRUE(log.waitFor("[perf] thumb pool FAILED to open after retry — thumbnails will be empty", kWaitMs));
        EXPECT_TRUE(panel.calls.isEmpty());
    }
    LogCapture log;
    ThumbnailPanel panel;
    // With no pool at all there is nothing to retry, so the message comes at once, and once only.
    panel.setDocument(&doc.document, &doc.renderer, nullptr, false);
    EXPECT_EQ(log.count("[perf] thumb pool not available — thumbnails will be empty"), 1);
}

TEST_F(ThumbnailPanelTest, EarlyImagesAreDroppedByARebindAndOversizedOnesRefused)
{
    OpenedDocument three(PdfBuilder::pagesOfSize(3, 612, 792), "three.pdf");
    OpenedDocument ten(PdfBuilder::pagesOfSize(10, 612, 792), "ten.pdf");
    LogCapture log;
    ThumbnailPanel panel;
    panel.setDocument(&three.document, &three.renderer, nullptr, false);

    // The list has three rows, so an image for page 5 has no row to go to yet.
    deliver(panel, 5, solid(91, 118));
    EXPECT_TRUE(log.contains("[perf] thumb DROPPED-EARLY page= 5 reason=listNotReady listCount= 3 hasDoc= true"));
    deliver(panel, -2, solid(91, 118));   // only logged
    EXPECT_TRUE(panel.thumbnailImage(5).isNull());

    // Parked while another document was bound: never painted on this one's row.
    panel.setDocument(&ten.document, &ten.renderer, nullptr, false);
    // The new document does have a row 5, so a parked image that survived the binding would show
    // up here.
    EXPECT_TRUE(panel.thumbnailImage(5).isNull());
    EXPECT_FALSE(log.contains("pending thumb(s) still waiting"));
    deliver(panel, 5, solid(91, 118));
    EXPECT_EQ(panel.thumbnailImage(5).size(), QSize(91, 118));
    // Only the delivered page has an image. Its neighbour and the indexes just outside the list,
    // -1 and 10, all give null.
    EXPECT_TRUE(panel.thumbnailImage(4).isNull());
    EXPECT_TRUE(panel.thumbnailImage(-1).isNull());
    EXPECT_TRUE(panel.thumbnailImage(10).isNull());

    // Wider than half the page in points: a page render, not a thumbnail.
    deliver(panel, 2, solid(307, 400));
    EXPECT_TRUE(log.contains("[perf] thumb REJECTED page= 2 imgW= 307 pageW= 612"));
    EXPECT_TRUE(panel.thumbnailImage(2).isNull());
    // The limit is inclusive: half of 612 is 306, so 306 pixels are accepted where 307 were
    // refused.
    deliver(panel, 2, solid(306, 400));
    EXPECT_EQ(panel.thumbnailImage(2).size(), QSize(306, 400));

    // Cleared, the panel drops what it had parked.
    deliver(panel, 12, solid(91, 118));
    // Page 12 lies beyond the ten rows, so it was parked. The next document has twenty rows and
    // would show it if clear() had kept it.
    panel.clear();
    OpenedDocument twenty(PdfBuilder::pagesOfSize(20, 612, 792), "twenty.pdf");
    panel.setDocument(&twenty.document, &twenty.renderer, nullptr, false);
    EXPECT_TRUE(panel.thumbnailImage(12).isNull());
}

TEST_F(ThumbnailPanelTest, ImagesOfAnEarlierPoolNeverReachTheNewDocumentsRows)
{
    // A's thumbnails are 30 pixels wide, B's 90, so a row shows whose they are.
    OpenedDocument a(PdfBuilder::pagesOfSize(6, 200, 200), "a.pdf");
    OpenedDocument b(PdfBuilder::pagesOfSize(6, 600, 800), "b.pdf");
    auto poolA = openPool(a.path);
    auto poolB = openPool(b.path);
    QSemaphore madeByA;
    // The direct connection releases the semaphore on the worker's thread, so the test can count
    // images while its own event loop stands still.
    QObject::connect(poolA->workers().first(), &ThumbnailWorker::thumbnailReady, poolA.get(),
                     [&madeByA](int, const QImage&) { madeByA.release(); }, Qt::DirectConnection);

    ThumbnailPanel panel;
    panel.setDocument(&a.document, &a.renderer, poolA.get(), false);
    // A's images are now queued for the panel, from the worker and through the pool.
    ASSERT_TRUE(madeByA.tryAcquire(4, kWaitMs));
    // The semaphore blocked this thread without processing events, so the old images are still in
    // the queue when the binding changes. That is the moment the test is about.
    panel.setDocument(&b.document, &b.renderer, poolB.get(), false);

    // All six rows must be filled before the widths mean anything, since a null image has width 0.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (int i = 0; i < 6; ++i)
            if (panel.thumbnailImage(i).isNull())
                return false;
        return true;
    }, kWaitMs));
    // Closing the old pool and processing events gives any late image of its own a last chance to
    // arrive before the rows are compared.
    poolA->close();
    QCoreApplication::processEvents();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(panel.thumbnailImage(i).width(), 90) << "row " << i;
}

TEST_F(ThumbnailPanelTest, ClosingTheLastTabThenOpeningAnotherNeverTouchesTheDestroyedPool)
{
    // 45 pages leave two prefetch batches on timers after the first, so there is pending work when
    // the panel is cleared.
    OpenedDocument a(PdfBuilder::pagesOfSize(45, 200, 200), "a.pdf");
    OpenedDocument b(PdfBuilder::pagesOfSize(45, 300, 300), "b.pdf");
    auto poolA = openPool(a.path);
    ThumbnailPanel panel;
    panel.setDocument(&a.document, &a.renderer, poolA.get(), false);
    // Last tab closed: the panel is cleared and the tab's pool goes with it, while A's
    // prefetch batches and queued images are still pending.
    panel.clear();
    // The panel has to be cleared first, because it was given only a plain pointer to this pool.
    poolA.reset();
    EXPECT_TRUE(panel.thumbnailImage(0).isNull());

    auto poolB = openPool(b.path);
    LogCapture log;
    panel.setDocument(&b.document, &b.renderer, poolB.get(), false);
    // Long enough for batch timers left from the first document to fire as well, now that another
    // pool is bound.
    runTimersUpTo(350);
    // Row 44 belongs to the last deferred batch, so its image shows that prefetching ran to the
    // end for the new document.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.thumbnailImage(44).isNull(); }, kWaitMs));
    // Width tells the documents apart: a page 300 wide gives 45 pixels, while the first document's
    // 200 would give 30.
    EXPECT_EQ(panel.thumbnailImage(0).width(), 45);

    // And with no pool bound at all when the batches fire.
    panel.clear();
    poolB.reset();
    // There is nothing to compare here: the timers simply have to run out without using the
    // destroyed pool.
    runTimersUpTo(350);
}

TEST_F(ThumbnailPanelTest, BindingAndClearingManyDocumentsLeavesNoObjectsBehind)
{
    OpenedDocument doc(PdfBuilder::textDocument(3), "a.pdf");
    auto pool = openPool(doc.path);
    ThumbnailPanel panel;
    // With Properties shown, every binding starts the properties build besides the outline walk.
    tabButton(panel, QStringLiteral("Properties"))->click();
    // The three steps depend on their order: tasks end, their queued reports are handled, and the
    // objects this releases are deleted. The last step names the event type because
    // processEvents() alone does not carry out deferred deletions outside a running event loop.
    const auto settle = [] {
        TaskPool::instance()->waitForDone();
        // The builds report through queued events; their watchers go by deferred deletion.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    settle();
    // Counted after settling, so objects the panel creates once and keeps are part of the
    // baseline.
    const qsizetype children = panel.findChildren<QObject*>().size();

    for (int i = 0; i < 30; ++i) {
        panel.setDocument(&doc.document, &doc.renderer, pool.get(), true);
        if (i % 2)
            settle();   // half of the builds finish while bound, half after the clear
        panel.clear();
    }
    settle();
    // An exact match is required, since one object left per binding would add up to 30.
    EXPECT_EQ(panel.findChildren<QObject*>().size(), children);
}

TEST_F(ThumbnailPanelTest, ScrolledListAsksForTheRowsInView)
{
    OpenedDocument doc(PdfBuilder::pagesOfSize(100, 200, 300));
    // One page is enough for the pool, which only has to be open because the recording panel keeps
    // the requests to itself.
    OpenedDocument poolDoc(PdfBuilder::pagesOfSize(1, 100, 100), "pool.pdf");
    auto pool = openPool(poolDoc.path);
    RecordingPanel panel;
    panel.resize(300, 900);
    panel.show();
    // The test relies on row positions, so the panel needs its real layout before anything is
    // measured.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    panel.setDocument(&doc.document, &doc.renderer, pool.get(), false);
    QListWidget* list = thumbnails(panel);
    // Lets the requests that belong to the binding run out, so those recorded next come from the
    // scrolling.
    runTimersUpTo(350);
    panel.calls.clear();

    list->scrollToItem(list->item(50), QAbstractItemView::PositionAtTop);
    // The requests follow the scroll through a timer, so one turn of the event loop is needed.
    runTimersUpTo(0);
    const QList<Call> asked = panel.requests();
    ASSERT_FALSE(asked.isEmpty());
    const QRect view = list->viewport()->rect();
    int firstInView = -1;
    int lastInView = -1;
    // Works out the visible range from the geometry, independently of what the panel believes it
    // to be.
    for (int row = 0; row < list->count(); ++row) {
        if (list->visualItemRect(list->item(row)).intersects(view)) {
            if (firstInView < 0)
                firstInView = row;
            lastInView = row;
        }
    }
    // Row 50 was scrolled to the top. The line above it may still touch the edge of the viewport,
    // which is why 48 is allowed.
    ASSERT_GE(firstInView, 48);
    EXPECT_LE(firstInView, 50);
    EXPECT_EQ(asked.first(), (Call{false, firstInView, 0}));
    QList<int> urgent;
    for (const Call& c : asked) {
        // No row above the view may be requested.
        EXPECT_GE(c.a, firstInView);
        if (c.b == 0)
            urgent.append(c.a);
    }
    // There may be fewer urgent requests than visible rows. The loop therefore checks as many rows
    // as were urgent and requires them to be the first ones in view, without gaps.
    for (int row = firstInView; row <= lastInView && row < firstInView + urgent.size(); ++row)
        EXPECT_TRUE(urgent.contains(row)) << "row " << row;
    EXPECT_TRUE(urgent.contains(50));
    EXPECT_EQ(asked.last().b, 1);   // the margin below the view

    // Rows that already have a picture are not asked for again.
    for (int row = 0; row < list->count(); ++row)
        deliver(panel, row, solid(30, 45));
    panel.calls.clear();
    list->scrollToItem(list->item(70), QAbstractItemView::PositionAtTop);
    EXPECT_TRUE(panel.requests().isEmpty());
}

TEST_F(ThumbnailPanelTest, ModelMoveReportsTheNewPageOrderAfterTheDrop)
{
    OpenedDocument doc(PdfBuilder::pagesOfSize(4, 200, 300));
    ThumbnailPanel panel;
    QSignalSpy reordered(&panel, &ThumbnailPanel::pagesReordered);
    panel.setDocument(&doc.document, &doc.renderer, nullptr, false);
    QListWidget* list = thumbnails(panel);
    // Takes the last row and puts it before row 1, so pages 0, 1, 2, 3 become 0, 3, 1, 2.
    ASSERT_TRUE(list->model()->moveRow(QModelIndex(), 3, QModelIndex(), 1));
    EXPECT_EQ(reordered.size(), 0);   // read once the drop has finished
    ASSERT_TRUE(reordered.wait(kWaitMs));
    EXPECT_EQ(reordered.first().first().value<QList<int>>(), (QList<int>{0, 3, 1, 2}));
    // Captioned by the place it has now, while the document is rewritten.
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("2"));
    // A reorder that does not take place puts the rows back, without reading the document.
    panel.restorePageOrder();
    // After the restore, each row again holds the page with its own number, and the caption counts
    // from 1.
    for (int row = 0; row < list->count(); ++row) {
        EXPECT_EQ(list->item(row)->data(Qt::UserRole).toInt(), row);
        EXPECT_EQ(list->item(row)->text(), QString::number(row + 1));
    }
}

TEST_F(ThumbnailPanelTest, OneDropOfThreeRowsReportsTheFinalOrderOnce)
{
    OpenedDocument doc(PdfBuilder::pagesOfSize(6, 200, 300));
    ThumbnailPanel panel;
    QSignalSpy reordered(&panel, &ThumbnailPanel::pagesReordered);
    panel.setDocument(&doc.document, &doc.renderer, nullptr, false);
    QListWidget* list = thumbnails(panel);
    for (int row : {0, 2, 4})
        list->item(row)->setSelected(true);

    // What the list does with a drop of its selection before row 5: one move per row.
    QList<QPersistentModelIndex> selected;
    // Persistent indexes follow their rows, while plain ones would point at other pages after the
    // first move.
    for (const QModelIndex& index : list->selectionModel()->selectedIndexes())
        selected.append(index);
    // The selection model promises no order, and the rows have to be moved from top to bottom to
    // keep theirs.
    std::sort(selected.begin(), selected.end());
    int target = 5;
    for (const QPersistentModelIndex& index : std::as_const(selected)) {
        ASSERT_TRUE(list->model()->moveRow(QModelIndex(), index.row(), QModelIndex(), target));
        // The next row goes directly behind the one just moved. Moving page 0 before row 5 gives
        // 1, 2, 3, 4, 0, 5, then page 2 gives 1, 3, 4, 0, 2, 5, and page 4 gives 1, 3, 0, 2, 4, 5.
        // The target stays at 5 throughout, because each row removed above it makes up for the one
        // inserted.
        target = index.row() + 1;
    }

    ASSERT_TRUE(reordered.wait(kWaitMs));
    // One more turn of the event loop gives a second report the chance to appear, so that the
    // count of one is meaningful.
    runTimersUpTo(0);
    ASSERT_EQ(reordered.size(), 1);
    EXPECT_EQ(reordered.first().first().value<QList<int>>(), (QList<int>{1, 3, 0, 2, 4, 5}));

    // The next drop is reported on its own.
    ASSERT_TRUE(list->model()->moveRow(QModelIndex(), 5, QModelIndex(), 0));
    ASSERT_TRUE(reordered.wait(kWaitMs));
    // The numbers are still those of the bound document, which was not rewritten, so the second
    // order builds on the first.
    EXPECT_EQ(reordered.last().first().value<QList<int>>(), (QList<int>{5, 1, 3, 0, 2, 4}));
}

TEST_F(ThumbnailPanelTest, DropOfItsOwnRowsReordersThePagesAroundTheRowUnderThePointer)
{
    OpenedDocument doc(PdfBuilder::pagesOfSize(4, 200, 300));
    ThumbnailPanel panel;
    // At this width two thumbnails share a line, so the left or right half of a picture decides
    // between before and after.
    panel.resize(300, 900);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy reordered(&panel, &ThumbnailPanel::pagesReordered);

    enum Half { Left, Right };
    struct Case { QList<int> dragged; int onto; Half half; QList<int> order; };
    const Case cases[] = {
        {{3}, 1, Left, {0, 3, 1, 2}},
        {{0}, 2, Right, {1, 2, 0, 3}},
        {{0, 2}, 3, Right, {1, 3, 0, 2}},
        {{1}, 1, Left, {0, 1, 2, 3}},    // onto itself: nothing moves
    };
    for (const Case& c : cases) {
        // The forced binding puts the rows back to 0, 1, 2, 3, so no case depends on the one
        // before it.
        panel.setDocument(&doc.document, &doc.renderer, nullptr, true);
        QListWidget* list = thumbnails(panel);
        const QRect rect = list->visualItemRect(list->item(c.onto));
        // A quarter of the width from the centre lies well inside one half, away from both the
        // middle and the edge.
        const QPoint at = rect.center() + QPoint(c.half == Left ? -rect.width() / 4 : rect.width() / 4, 0);
        reordered.clear();
        // The drop counts as handled even when the rows end up where they were.
        EXPECT_TRUE(dropRowsOnViewport(list, c.dragged, at));
        runTimersUpTo(0);
        QList<int> rows;
        for (int row = 0; row < list->count(); ++row)
            rows.append(list->item(row)->data(Qt::UserRole).toInt());
        EXPECT_EQ(rows, c.order) << "onto " << c.onto;
        if (c.order != QList<int>{0, 1, 2, 3}) {
            ASSERT_EQ(reordered.size(), 1) << "onto " << c.onto;
            EXPECT_EQ(reordered.first().first().value<QList<int>>(), c.order);
        }
    }

    // Rows of another view (the bookmarks' items) are not pages of this list.
    panel.setDocument(&doc.document, &doc.renderer, nullptr, true);
    QListWidget* list = thumbnails(panel);
    QListWidget other;
    for (const char* title : {"Intro", "Body"})
        other.addItem(QString::fromLatin1(title));
    // Another list widget produces data of the same format as this one, so the format alone cannot
    // show where the rows come from.
    std::unique_ptr<QMimeData> foreign(other.model()->mimeData({other.model()->index(1, 0)}));
    QDropEvent drop(QPointF(list->visualItemRect(list->item(0)).center()), Qt::MoveAction,
                    foreign.get(), Qt::LeftButton, Qt::NoModifier);
    // Sent to the viewport as a real drop would be, so the panel's event filter gets to see it.
    QApplication::sendEvent(list->viewport(), &drop);
    runTimersUpTo(0);
    EXPECT_EQ(list->item(1)->data(Qt::UserRole).toInt(), 1);
    EXPECT_EQ(reordered.size(), 0);
}

TEST_F(ThumbnailPanelTest, DropOutsideEveryThumbnailIsRefused)
{
    OpenedDocument doc(PdfBuilder::pagesOfSize(4, 200, 300));
    RecordingPanel panel;
    panel.resize(300, 900);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    panel.setDocument(&doc.document, &doc.renderer, nullptr, false);
    QListWidget* list = thumbnails(panel);
    std::unique_ptr<QMimeData> mime(list->model()->mimeData({list->model()->index(0, 0)}));
    const QPoint empty(list->viewport()->width() / 2, list->viewport()->height() - 5);
    // Confirms that the point really is empty, since the test would otherwise check the wrong
    // case.
    ASSERT_FALSE(list->indexAt(empty).isValid());
    const QPoint onRow = list->visualItemRect(list->item(2)).center();

    // Outside every row the list never sees the drag: it would move the pages to the end.
    QDragMoveEvent move(empty, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    // Accepted beforehand, so the refusal found below must have been made by the filter.
    move.accept();
    // A result of true means that the filter consumed the event and the list never receives it.
    EXPECT_TRUE(panel.eventFilter(list->viewport(), &move));
    EXPECT_FALSE(move.isAccepted());
    QDropEvent drop(QPointF(empty), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    drop.accept();
    EXPECT_TRUE(panel.eventFilter(list->viewport(), &drop));
    EXPECT_FALSE(drop.isAccepted());

    // Over a row the drop is taken.
    QDropEvent onItem(QPointF(onRow), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(panel.eventFilter(list->viewport(), &onItem));
    // Drop events start out ignored, so this acceptance comes from the filter.
    EXPECT_TRUE(onItem.isAccepted());
}

TEST_F(ThumbnailPanelTest, ContextMenuIsThePageMenuForOneRowAndExtractForSeveral)
{
    OpenedDocument doc(PdfBuilder::pagesOfSize(6, 200, 300));
    ThumbnailPanel panel;
    panel.resize(300, 900);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy pageMenu(&panel, &ThumbnailPanel::pageContextMenu);
    QSignalSpy extract(&panel, &ThumbnailPanel::extractPagesRequested);
    QSignalSpy clicked(&panel, &ThumbnailPanel::pageClicked);
    panel.setDocument(&doc.document, &doc.renderer, nullptr, false);
    QListWidget* list = thumbnails(panel);

    const QPoint onRow2 = list->visualItemRect(list->item(2)).center();
    list->item(2)->setSelected(true);
    emit list->customContextMenuRequested(onRow2);
    ASSERT_EQ(pageMenu.size(), 1);
    EXPECT_EQ(pageMenu.first().at(0).toInt(), 2);
    // The position is given in screen coordinates, ready for opening a menu there.
    EXPECT_EQ(pageMenu.first().at(1).toPoint(), list->mapToGlobal(onRow2));
    // A request over empty space must not open the menu of some other page.
    emit list->customContextMenuRequested(QPoint(list->viewport()->width() / 2, list->viewport()->height() - 5));
    EXPECT_EQ(pageMenu.size(), 1);

    emit list->itemClicked(list->item(4));
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked.first().first().toInt(), 4);

    list->clearSelection();
    // Selected out of order on purpose: the pages have to be reported in document order, as 0, 3,
    // 5.
    for (int row : {5, 0, 3})
        list->item(row)->setSelected(true);
    QString entry;
    // Has to be set up before the request, because the menu is opened and dealt with while the
    // signal below is being emitted.
    whenOpen<QMenu>([&entry](QMenu* menu) {
        ASSERT_EQ(menu->actions().size(), 1);
        entry = menu->actions().first()->text();
        menu->actions().first()->trigger();
        menu->close();
    });
    // Row 2 is not selected this time, yet with several rows selected the menu still applies to
    // the selection.
    emit list->customContextMenuRequested(onRow2);
    EXPECT_EQ(entry, QStringLiteral("Extract 3 Pages to New File…"));
    EXPECT_EQ(pageMenu.size(), 1);
    // The signal may come during the request or later from the event loop, and waiting for one
    // that has already arrived would time out.
    ASSERT_TRUE(extract.size() == 1 || extract.wait(kWaitMs));
    EXPECT_EQ(extract.first().first().value<QList<int>>(), (QList<int>{0, 3, 5}));
}

}  // namespace
