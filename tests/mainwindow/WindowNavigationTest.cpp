#include <QAction>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>

#include "PdfRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "BookmarkTreeWidget.h"
#include "ContinuousView.h"
#include "MarkupToolId.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "QtPrinters.h"
#include "TaskPool.h"
#include "ThumbnailPanel.h"
#include "WindowTestSupport.h"

namespace {

struct Opened {
    WindowFixture f;
    DocTab* tab = nullptr;
    explicit Opened(int pages)
    {
        tab = f.openAndWait(f.writePdf(QStringLiteral("doc.pdf"), PdfBuilder::pagesOfSize(pages, 612, 792)));
    }
};

}  // namespace

TEST(WindowNavigation, PageKeysStopAtTheEndsAndRequestsAreClamped)
{
    Opened o(5);
    ASSERT_NE(o.tab, nullptr);
    MainWindow& w = o.f.window();
    const auto requests = [&] { return o.f.log.count(QStringLiteral("[Main] onPageChanged req=")); };

    int before = requests();
    w.onPageUpShortcut();   // first page: nothing
    w.onHomeShortcut();
    EXPECT_EQ(requests(), before);

    w.onEndShortcut();
    EXPECT_EQ(o.tab->currentPage, 4);
    before = requests();
    w.onPageDownShortcut();   // last page: nothing
    w.onEndShortcut();
    EXPECT_EQ(requests(), before);
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Page 5 / 5"));

    w.onPageUpShortcut();
    EXPECT_EQ(o.tab->currentPage, 3);
    w.onHomeShortcut();
    EXPECT_EQ(o.tab->currentPage, 0);
    w.onPageChanged(10);
    EXPECT_EQ(o.tab->currentPage, 4);
    w.onPageChanged(-3);
    EXPECT_EQ(o.tab->currentPage, 0);

    // Asking for the shown page logs the request and does nothing more.
    o.f.log.clear();
    w.onPageChanged(0);
    EXPECT_EQ(requests(), 1);
    EXPECT_FALSE(o.f.log.contains(QStringLiteral("cache miss")));
}

TEST(WindowNavigation, PageKeysAreLeftToAFocusedListOrTree)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf("outline.pdf", threeBookmarkedPages()));
    ASSERT_NE(tab, nullptr);
    MainWindow& w = f.window();
    for (QPushButton* button : w.sidePanelWidget()->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Bookmarks") && button->objectName() == QStringLiteral("sidebarTab"))
            button->click();
    BookmarkTreeWidget* tree = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (BookmarkTreeWidget* t : w.sidePanelWidget()->findChildren<BookmarkTreeWidget*>())
                if (t->isVisible() && t->topLevelItemCount() == 3)
                    tree = t;
            return tree != nullptr;
        },
        20000));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

    tree->setFocus();
    tree->setCurrentItem(tree->topLevelItem(0));
    QTest::keyClick(tree, Qt::Key_End);
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(2)) << "the tree moves to its last bookmark";
    EXPECT_EQ(tab->currentPage, 0) << "the document stays";
    QTest::keyClick(tree, Qt::Key_Home);
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    QTest::keyClick(tree, Qt::Key_PageDown);
    EXPECT_EQ(tab->currentPage, 0);

    // Elsewhere the keys still turn the pages.
    tab->view->setFocus();
    QTest::keyClick(tab->view, Qt::Key_End);
    EXPECT_EQ(tab->currentPage, 2);
    QTest::keyClick(tab->view, Qt::Key_Home);
    EXPECT_EQ(tab->currentPage, 0);
}

TEST(WindowNavigation, SettleDelayAndForcedRenderFollowTheClock)
{
    // Each step: milliseconds after the previous page change, and what the change does
    // with its cache miss: wait for the settle delay (with the time since the run's first
    // miss) or force a render at once.
    struct Step {
        qint64 after;
        int pendingMs;   // -1: forced
    };
    const QList<QList<Step>> cases = {
        {{0, 0}, {200, 200}, {200, 400}},                                  // 200 ms apart: all wait
        {{0, 0}, {150, 150}, {150, 300}, {150, 450}, {150, -1}, {150, 0}},  // forced at 600, new run
        {{0, 0}, {599, 599}, {1, -1}},                                      // 599 waits, 600 forces
    };
    for (const QList<Step>& steps : cases) {
        Opened o(12);
        ASSERT_NE(o.tab, nullptr);
        MainWindow& w = o.f.window();
        int page = 0;
        for (const Step& s : steps) {
            o.f.now() += s.after;
            o.f.log.clear();
            w.onPageChanged(++page);
            if (s.pendingMs < 0) {
                EXPECT_TRUE(o.f.log.contains(QStringLiteral("[Main] settle FORCED after")))
                    << "page " << page << ": " << o.f.log.lines().join(QLatin1Char('\n')).toStdString();
            } else {
                EXPECT_TRUE(o.f.log.contains(QStringLiteral("[Main] cache miss page= %1 — waiting 400ms settle "
                                                            "(totalPending= %2 ms)")
                                                 .arg(page)
                                                 .arg(s.pendingMs)))
                    << "page " << page << ": " << o.f.log.lines().join(QLatin1Char('\n')).toStdString();
                EXPECT_TRUE(w.settleTimerObject()->isActive());
                EXPECT_EQ(w.settleTimerObject()->interval(), 400);
            }
        }
        // The settle timeout renders the page the user stopped on and ends the run.
        o.f.log.clear();
        w.onSettleTimeout();
        EXPECT_TRUE(o.f.log.contains(QStringLiteral("[Main] settle timeout — starting render for page %1").arg(page)));
        EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Page %1 / 12 — Loading…").arg(page + 1));
        ASSERT_TRUE(o.f.waitForPage(page));
        o.f.log.clear();
        o.f.now() += 50;
        w.onPageChanged(page + 1);
        EXPECT_TRUE(o.f.log.contains(QStringLiteral("(totalPending= 0 ms)")));
    }
}

TEST(WindowNavigation, SettleTimeoutForcesAfterALongRun)
{
    Opened o(4);
    ASSERT_NE(o.tab, nullptr);
    o.f.window().onPageChanged(1);
    o.f.now() += 700;
    o.f.log.clear();
    o.f.window().onSettleTimeout();
    EXPECT_TRUE(o.f.log.contains(QStringLiteral("[Main] settle FORCED after 700 ms of continuous scrolling page= 1")));
}

TEST(WindowNavigation, ACachedPageIsShownAtOnceWithoutSettle)
{
    Opened o(3);
    ASSERT_NE(o.tab, nullptr);
    ASSERT_TRUE(o.f.waitForPage(0));
    o.f.window().onPageChanged(1);
    o.f.window().onSettleTimeout();
    ASSERT_TRUE(o.f.waitForPage(1));
    o.f.log.clear();
    o.f.window().onPageChanged(0);
    EXPECT_TRUE(o.f.log.contains(QStringLiteral("[Main] cache hit page= 0 — immediate, no settle")));
    EXPECT_FALSE(o.f.log.contains(QStringLiteral("cache miss")));
}

TEST(WindowNavigation, AQuickReturnToARenderedPageNeverLeavesItLoading)
{
    Opened o(3);
    ASSERT_NE(o.tab, nullptr);
    ASSERT_TRUE(o.f.waitForPage(0));
    MainWindow& w = o.f.window();
    w.onPageChanged(1);   // a miss: the settle delay starts
    ASSERT_TRUE(w.settleTimerObject()->isActive());
    o.f.now() += 100;
    w.onPageChanged(0);   // back to the page in memory, answered at once
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Page 1 / 3"));
    EXPECT_FALSE(w.settleTimerObject()->isActive());

    // A settle that fires after its page arrived still says nothing of loading.
    w.onSettleTimeout();
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Page 1 / 3"));
    EXPECT_FALSE(o.tab->view->isLoading());
}

// Paging quickly and leaving the tab before the settle delay ends: the delay runs out
// while another tab is shown. Back in the first tab, its page is rendered and shown in
// full, not left as the enlarged thumbnail with "Loading…"; a tab whose page was complete
// renders nothing anew when it is shown again.
TEST(WindowNavigation, ATabLeftBeforeItsPageSettledGetsItsPageWhenShownAgain)
{
    WindowFixture f;
    MainWindow& w = f.window();
    DocTab* first = f.openAndWait(f.writePdf(QStringLiteral("long.pdf"), PdfBuilder::textDocument(30)));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    DocTab* second = f.openAndWait(f.writePdf(QStringLiteral("short.pdf"), PdfBuilder::textDocument(2)));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    w.tabWidget()->setCurrentWidget(first->view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->view->hasImage() && !first->view->isLoading(); }, 20000));

    // End, then PageUp three times 90 ms apart, all misses; the other tab 90 ms later.
    w.onEndShortcut();
    for (int i = 0; i < 3; ++i) {
        f.now() += 90;
        w.onPageUpShortcut();
    }
    ASSERT_EQ(first->currentPage, 26);
    f.now() += 90;
    w.tabWidget()->setCurrentWidget(second->view);
    // The delay would have run out by now.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.settleTimerObject()->isActive(); }, 5000));
    TaskPool::instance()->waitForDone();

    f.log.clear();
    w.tabWidget()->setCurrentWidget(first->view);
    ASSERT_TRUE(f.waitForPage(26));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->view->hasImage() && !first->view->isLoading(); }, 20000));
    EXPECT_EQ(first->view->currentPage(), 26);

    f.log.clear();
    w.tabWidget()->setCurrentWidget(second->view);
    w.tabWidget()->setCurrentWidget(first->view);
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.log.contains(QStringLiteral("[perf] progressive start"))) << f.log.lines().join('\n').toStdString();
}

namespace {
// The tab's page is in its view's texture, not loading, and on screen (the X server's
// picture) in the middle of the view.
bool pageOnScreen(DocTab* tab, const QColor& colour)
{
    return QTest::qWaitFor(
        [&] {
            if (!tab->view->hasImage() || tab->view->isLoading() || tab->view->uploadPending())
                return false;
            const QColor shown = onScreen(tab->view).pixelColor(tab->view->rect().center());
            return std::abs(shown.red() - colour.red()) <= 24 && std::abs(shown.green() - colour.green()) <= 24
                   && std::abs(shown.blue() - colour.blue()) <= 24;
        },
        20000);
}
}  // namespace

// Tabs not shown keep page images within a small total, those shown last first; beyond the
// few shown last their views go with their OpenGL contexts, and a tab shown again gets a
// view made anew with its page back (from memory or the disk cache) where its reader left
// it, on screen, its tool and its view's signals as they were.
TEST(WindowNavigation, TabsNotShownLetGoOfTheirPagesAndGetThemBackWhereTheyWere)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QList<QColor> colours = {QColor(220, 40, 40), QColor(40, 190, 60), QColor(40, 70, 220),
                                   QColor(230, 200, 30), QColor(150, 60, 200)};
    QList<DocTab*> tabs;
    QPointF leftAt;
    QPointer<PdfGpuView> firstView;
    for (int i = 0; i < colours.size(); ++i) {
        f.log.clear();
        DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("page%1.pdf").arg(i), colouredPage(colours[i])));
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(f.waitForPage(0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->renderer->diskWritePending(0); }, 20000));
        ASSERT_TRUE(pageOnScreen(tab, colours[i])) << i;
        if (i == 0) {
            // The first reader zoomed in on the page's top-left corner and took a tool.
            w.onZoomChanged(tab->zoom * 2);
            tab->view->centerOn(QRectF(0, 0, 200, 200));
            leftAt = tab->view->pan();
            w.onAnnotToolSelected(int(MarkupToolId::Rect));
            firstView = tab->view;
        }
        tabs << tab;
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(firstView.isNull()) << "the view shown first is still there";
    // Each full-quality letter page is about 49 MB: the four tabs not shown would hold
    // four of them, and their textures with their levels, and each view its own context.
    qint64 hiddenBytes = 0;
    for (int i = 0; i < 4; ++i)
        hiddenBytes += tabs[i]->renderer->memoryCacheBytes();
    EXPECT_LE(hiddenBytes, MainWindow::kHiddenTabsImageBudget);
    for (int i : {0, 1}) {
        EXPECT_TRUE(tabs[i]->view->pageReleased()) << i;
        EXPECT_FALSE(tabs[i]->view->hasImage()) << i;
        EXPECT_EQ(tabs[i]->view->context(), nullptr) << i << ": its view keeps an OpenGL context";
        EXPECT_EQ(w.tabWidget()->indexOf(tabs[i]->view), i);
    }
    EXPECT_TRUE(tabs[0]->renderer->cachedImage(0).isNull()) << "the tab shown first lets its page go";
    for (int i : {2, 3, 4})
        EXPECT_FALSE(tabs[i]->view->pageReleased()) << i;
    EXPECT_EQ(w.tabWidget()->currentWidget(), tabs[4]->view);
    EXPECT_EQ(w.tabWidget()->tabBar()->currentIndex(), 4);

    f.log.clear();
    w.tabWidget()->setCurrentWidget(tabs[0]->view);
    EXPECT_EQ(w.currentTab(), tabs[0]);
    {
        // The page is asked of the disk before the side panel is bound to the tab: the read
        // runs while the rest of the change does.
        const QStringList lines = f.log.lines();
        const auto firstWith = [&](QLatin1String fragment) {
            for (qsizetype i = 0; i < lines.size(); ++i)
                if (lines[i].contains(fragment))
                    return i;
            return qsizetype(-1);
        };
        const qsizetype read = firstWith(QLatin1String("[perf] cache-only hit disk page= 0"));
        const qsizetype panel = firstWith(QLatin1String("[perf] thumb pool connected"));
        ASSERT_GE(read, 0);
        ASSERT_GE(panel, 0);
        EXPECT_LT(read, panel);
    }
    ASSERT_TRUE(f.waitForPage(0));
    EXPECT_TRUE(f.log.contains(QStringLiteral("[perf] cache hit page= 0 source=disk")));
    EXPECT_FALSE(f.log.contains(QStringLiteral("[perf] progressive start")));
    EXPECT_TRUE(pageOnScreen(tabs[0], colours[0]));
    EXPECT_EQ(tabs[0]->view->pan(), leftAt);
    EXPECT_NEAR(tabs[0]->view->zoom(), tabs[0]->zoom, 1e-9);
    EXPECT_EQ(tabs[0]->view->tool(), int(MarkupToolId::Rect));
    // The new view's gestures reach the tab.
    emit tabs[0]->view->zoomChanged(1.25);
    EXPECT_DOUBLE_EQ(tabs[0]->zoom, 1.25);
    EXPECT_EQ(w.zoomField()->text(), QStringLiteral("125%"));
}

// Flipping back to the tab shown just before shows its page from what its view kept: no
// read from memory or disk, no texture upload, no render.
TEST(WindowNavigation, ATabShownJustBeforeComesBackWithoutReadOrUpload)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QList<QColor> colours = {QColor(220, 40, 40), QColor(40, 70, 220), QColor(40, 190, 60)};
    QList<DocTab*> tabs;
    for (int i = 0; i < colours.size(); ++i) {
        DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("flip%1.pdf").arg(i), colouredPage(colours[i])));
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(f.waitForPage(0));
        ASSERT_TRUE(pageOnScreen(tab, colours[i])) << i;
        tabs << tab;
    }
    for (int i : {1, 2, 1, 0, 1}) {
        f.log.clear();
        w.tabWidget()->setCurrentWidget(tabs[i]->view);
        EXPECT_TRUE(pageOnScreen(tabs[i], colours[i])) << i;
        for (const char* line : {"[perf] cache", "[perf] texUpload", "[perf] progressive start"})
            EXPECT_FALSE(f.log.contains(QLatin1String(line))) << i << ": " << line;
    }
}

TEST(WindowNavigation, StalePagesAreDropped)
{
    Opened o(6);
    ASSERT_NE(o.tab, nullptr);
    ASSERT_TRUE(o.f.waitForPage(0));
    o.f.window().onPageChanged(4);
    o.f.log.clear();
    emit o.tab->renderer->pageReady(3, QImage(10, 10, QImage::Format_ARGB32));
    EXPECT_TRUE(o.f.log.contains(QStringLiteral("[Main] pageReady stale: got 3 but current= 4")));
}

TEST(WindowNavigation, ZoomStepsTypedZoomAndFit)
{
    Opened o(2);
    ASSERT_NE(o.tab, nullptr);
    MainWindow& w = o.f.window();

    w.onZoomChanged(0.2);
    w.zoomOut();
    EXPECT_DOUBLE_EQ(o.tab->zoom, 0.1);
    w.onZoomChanged(9.95);
    w.zoomIn();
    EXPECT_DOUBLE_EQ(o.tab->zoom, 10.0);
    EXPECT_EQ(w.zoomField()->text(), QStringLiteral("1000%"));

    // What the field cannot take gives way to the zoom in force.
    struct Typed {
        const char* text;
        double zoom;     // expected zoom afterwards
        const char* field;
    };
    w.onZoomChanged(1.0);
    for (const Typed& t : {Typed{"250 %", 2.5, "250%"}, Typed{"5", 2.5, "250%"}, Typed{"abc", 2.5, "250%"},
                           Typed{"1000", 10.0, "1000%"}, Typed{"10%", 0.1, "10%"}, Typed{"1001", 0.1, "10%"}}) {
        w.zoomField()->setText(QString::fromUtf8(t.text));
        w.onZoomEditFinished();
        EXPECT_DOUBLE_EQ(o.tab->zoom, t.zoom) << t.text;
        EXPECT_EQ(w.zoomField()->text(), QString::fromUtf8(t.field)) << t.text;
    }

    w.fitPage();
    const QSize view = o.tab->view->size();
    EXPECT_NEAR(o.tab->zoom, std::min(view.width() / 612.0, view.height() / 792.0), 1e-9);
    EXPECT_EQ(w.zoomField()->text(), MainWindow::zoomText(o.tab->zoom));
}

TEST(WindowNavigation, ViewSignalsActOnTheirOwnTab)
{
    WindowFixture f;
    DocTab* back = f.openAndWait(f.writePdf(QStringLiteral("back.pdf"), PdfBuilder::pagesOfSize(3, 612, 792)));
    DocTab* front = f.openAndWait(f.writePdf(QStringLiteral("front.pdf"), PdfBuilder::pagesOfSize(3, 612, 792)));
    ASSERT_TRUE(back && front);
    ASSERT_EQ(f.window().currentTab(), front);

    // A wheel flip counts only in the current tab; a zoom is kept by the tab it came from.
    emit back->view->scrolledToPage(1);
    EXPECT_EQ(back->currentPage, 0);
    emit front->view->scrolledToPage(1);
    EXPECT_EQ(front->currentPage, 1);
    emit back->view->zoomChanged(2.0);
    EXPECT_DOUBLE_EQ(back->zoom, 2.0);
    EXPECT_NE(f.window().zoomField()->text(), QStringLiteral("200%"));
    emit front->view->zoomChanged(1.5);
    EXPECT_DOUBLE_EQ(front->zoom, 1.5);
    EXPECT_EQ(f.window().zoomField()->text(), QStringLiteral("150%"));
    EXPECT_DOUBLE_EQ(front->view->zoom(), 1.5);

    // Switching tabs shows the other tab's own zoom.
    f.window().tabWidget()->setCurrentIndex(0);
    EXPECT_EQ(f.window().zoomField()->text(), QStringLiteral("200%"));
}

TEST(WindowNavigation, ContinuousModeBindsTheStripAndComesBack)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("cont.pdf"), PdfBuilder::pagesOfSize(4, 595, 842)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    MainWindow& w = f.window();
    ContinuousView* strip = w.continuousViewWidget();
    ASSERT_FALSE(strip->isVisible());

    const double readersZoom = tab->zoom;
    w.actionNamed(QStringLiteral("Continuous"))->setChecked(true);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->document(), tab->document.get());
    // The strip shows the pages as large as the reader had them.
    EXPECT_NEAR(strip->zoom(), readersZoom, 1e-6);
    EXPECT_EQ(w.zoomField()->text(), MainWindow::zoomText(readersZoom));
    // The strip lies over the pages area, just below the tab bar.
    EXPECT_EQ(strip->geometry().top(), w.tabWidget()->tabBar()->geometry().bottom() + 1);
    EXPECT_EQ(strip->geometry().bottom(), strip->parentWidget()->rect().bottom());

    // The strip's own page and zoom reports become the tab's.
    emit strip->pageChanged(2);
    EXPECT_EQ(tab->currentPage, 2);
    emit strip->zoomChanged(1.25);
    EXPECT_DOUBLE_EQ(tab->zoom, 1.25);
    EXPECT_EQ(w.zoomField()->text(), QStringLiteral("125%"));

    // Fit Page in the strip: the viewport's width less 40 pixels.
    w.fitPage();
    EXPECT_NEAR(strip->zoom(), std::clamp((strip->viewport()->width() - 40) / 595.0, 0.1, 10.0), 1e-6);

    // Search hits of the current page go to the strip; the page view holds none.
    w.onSearchFound({2, QRectF(10, 10, 50, 12), QStringLiteral("hit")});
    w.onSearchComplete(1);
    EXPECT_EQ(strip->highlightPage(), 2);
    EXPECT_TRUE(tab->view->searchRects().isEmpty());

    w.actionNamed(QStringLiteral("Dark Mode"))->setChecked(true);
    EXPECT_TRUE(strip->isDarkMode());
    w.actionNamed(QStringLiteral("Dark Mode"))->setChecked(false);

    f.log.clear();
    w.actionNamed(QStringLiteral("Continuous"))->setChecked(false);
    EXPECT_FALSE(strip->isVisible());
    EXPECT_DOUBLE_EQ(tab->view->zoom(), tab->zoom);
    // Back in the single view the tab's page is rendered at once, without the settle.
    EXPECT_TRUE(f.waitForPage(2));
    EXPECT_FALSE(f.log.contains(QStringLiteral("cache miss")));
    // A page report of the hidden strip, late, leaves the reader's page alone.
    emit strip->pageChanged(0);
    EXPECT_EQ(tab->currentPage, 2);
}

TEST(WindowNavigation, SidePanelFollowsTheTabAndOffersThumbnails)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("thumbs.pdf"), PdfBuilder::textDocument(5)));
    ASSERT_NE(tab, nullptr);
    ThumbnailPanel* panel = f.window().sidePanelWidget();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->thumbnailImage(3).isNull(); }, 20000));
    // A page that is not cached gets its thumbnail as the placeholder at once.
    f.log.clear();
    f.window().onPageChanged(3);
    EXPECT_TRUE(f.log.contains(QStringLiteral("[perf] placeholder feed thumb page= 3")));
    emit panel->pageClicked(1);
    EXPECT_EQ(tab->currentPage, 1);
}
