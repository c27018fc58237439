#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "ContinuousView.h"
#include "FindBar.h"
#include "PdfBuilder.h"
#include "PdfGpuView.h"
#include "SearchPanel.h"
#include "TextSearch.h"
#include "ThumbnailPanel.h"
#include "WindowTestSupport.h"

namespace {

const QString kEndWrap = QStringLiteral("Reached end of document, continued from top");
const QString kBeginWrap = QStringLiteral("Reached beginning of document, continued from end");

// Six pages: "needle" twice on page index 1 and once on page index 4, "beacon" once on
// page index 2, and " hay " with blanks around it once on page index 3 (twice without).
QByteArray findDocument()
{
    PdfBuilder b;
    b.addPages(6, 612, 792);
    for (int i = 0; i < 6; ++i)
        b.addText(i, 72, 740, QStringLiteral("Page %1").arg(i + 1));
    b.addText(1, 72, 600, QStringLiteral("first needle here"));
    b.addText(1, 72, 400, QStringLiteral("second needle here"));
    b.addText(2, 72, 500, QStringLiteral("a lone beacon"));
    b.addText(3, 72, 500, QStringLiteral("hayloft"));
    b.addText(3, 72, 400, QStringLiteral("some hay stack"));
    b.addText(4, 72, 500, QStringLiteral("last needle here"));
    return b.bytes();
}

struct FindWindow {
    WindowFixture f;
    DocTab* tab = nullptr;
    TextSearch* search = nullptr;

    FindWindow()
    {
        tab = f.openAndWait(f.writePdf(QStringLiteral("find.pdf"), findDocument()));
        search = f.window().findChild<TextSearch*>();
    }
    MainWindow& w() { return f.window(); }
    FindBar* bar() { return f.window().findBarWidget(); }
    SearchPanel* panel() { return f.window().sidePanelWidget()->findChild<SearchPanel*>(); }

    // Runs start, which begins a search, and returns the total its completion reports
    // (-1 when none came).
    int completed(const std::function<void()>& start)
    {
        QSignalSpy done(search, &TextSearch::searchComplete);
        start();
        if (!done.wait(20000))
            return -1;
        return done.takeFirst().at(0).toInt();
    }
    int findBarSearch(const QString& query)
    {
        return completed([&] { w().onFindBarSearchRequested(query, Qt::CaseInsensitive); });
    }
    // Types into the Search tab's line and presses its Search button.
    void panelSearch(const QString& query)
    {
        panel()->findChild<QLineEdit*>()->setText(query);
        panel()->findChild<QPushButton*>()->click();
    }
    int panelSearchCompleted(const QString& query)
    {
        return completed([&] { panelSearch(query); });
    }
    QString counter() { return bar()->findChild<QLabel*>()->text(); }
    QString status() { return w().statusBar()->currentMessage(); }
};

// The rectangles drawn in the single-page view and the marked one.
std::pair<qsizetype, int> drawn(const DocTab* tab)
{
    return {tab->view->searchRects().size(), tab->view->currentHit()};
}

// Whether the hit's rectangle lies wholly inside the single-page view.
bool inSingleView(const DocTab* tab, const QRectF& hit)
{
    const QRectF shown(tab->view->pageToWidget(hit.topLeft()), tab->view->pageToWidget(hit.bottomRight()));
    return QRectF(tab->view->rect()).contains(shown);
}

// Whether the hit's rectangle on the page lies wholly inside the strip's viewport.
bool inStrip(const ContinuousView* strip, int page, const QRectF& hit)
{
    const QSizeF size = strip->pageSizePt(page);
    const double sx = strip->pageWidthPx(page) / size.width();
    const double sy = strip->pageHeightPx(page) / size.height();
    const QRectF shown(strip->pageLeft(page) + hit.x() * sx - strip->horizontalScrollBar()->value(),
                       strip->pageTop(page) + hit.y() * sy - strip->verticalScrollBar()->value(), hit.width() * sx,
                       hit.height() * sy);
    return QRectF(strip->viewport()->rect()).contains(shown);
}

}  // namespace

TEST(WindowFind, NextAndPreviousStepThroughTheHitsAndSayWhenTheyWrap)
{
    FindWindow o;
    ASSERT_NE(o.tab, nullptr);
    MainWindow& w = o.w();
    w.onPageChanged(1);
    ASSERT_EQ(o.findBarSearch(QStringLiteral("needle")), 3);

    // The first hit is current and marked; the page stays.
    EXPECT_EQ(o.tab->currentPage, 1);
    EXPECT_EQ(w.currentSearchHit(), 0);
    EXPECT_EQ(drawn(o.tab), std::make_pair(qsizetype(2), 0));

    struct Step {
        bool next;
        int hit;
        int page;
        qsizetype rects;
        int marked;
        QString message;   // empty: none
    };
    const Step steps[] = {
        {true, 1, 1, 2, 1, {}},        // the second hit of the same page, no page change
        {true, 2, 4, 1, 0, {}},        // on to page 4 and its one rectangle
        {true, 0, 1, 2, 0, kEndWrap},  // back to the first hit
        {false, 2, 4, 1, 0, kBeginWrap},
        {false, 1, 1, 2, 1, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << (s.next ? "next to " : "previous to ") << s.hit);
        w.statusBar()->clearMessage();
        o.f.log.clear();
        s.next ? w.findNext() : w.findPrev();
        EXPECT_EQ(w.currentSearchHit(), s.hit);
        EXPECT_EQ(o.tab->currentPage, s.page);
        EXPECT_EQ(drawn(o.tab), std::make_pair(s.rects, s.marked));
        EXPECT_EQ(o.counter(), QStringLiteral("%1 / 3").arg(s.hit + 1));
        if (s.message.isEmpty()) {
            EXPECT_FALSE(o.status().startsWith(QStringLiteral("Reached"))) << o.status().toStdString();
        } else {
            EXPECT_EQ(o.status(), s.message);
            // The page arriving afterwards does not take the notice away.
            ASSERT_TRUE(o.f.waitForPage(s.page));
            QCoreApplication::processEvents();
            EXPECT_EQ(o.status(), s.message);
        }
    }

    // One hit: Next and Previous stay on it without a message.
    ASSERT_EQ(o.findBarSearch(QStringLiteral("beacon")), 1);
    for (bool next : {true, false, true}) {
        w.statusBar()->clearMessage();
        next ? w.findNext() : w.findPrev();
        EXPECT_EQ(w.currentSearchHit(), 0);
        EXPECT_EQ(o.tab->currentPage, 2);
        EXPECT_EQ(drawn(o.tab), std::make_pair(qsizetype(1), 0));
        EXPECT_FALSE(o.status().startsWith(QStringLiteral("Reached")));
    }
}

TEST(WindowFind, SearchTabPicksClearsAndSearchesAsTyped)
{
    FindWindow o;
    ASSERT_NE(o.tab, nullptr);
    MainWindow& w = o.w();
    ASSERT_EQ(o.panelSearchCompleted(QStringLiteral("needle")), 3);
    EXPECT_EQ(o.tab->currentPage, 0);
    EXPECT_EQ(drawn(o.tab), std::make_pair(qsizetype(0), -1));   // no hit on the shown page

    // A pick shows its page with every hit drawn and none marked; the counter shows the first.
    auto* list = o.panel()->findChild<QListWidget*>();
    ASSERT_EQ(list->count(), 3);
    emit list->itemClicked(list->item(1));
    EXPECT_EQ(o.tab->currentPage, 1);
    EXPECT_EQ(w.currentSearchHit(), -1);
    EXPECT_EQ(drawn(o.tab), std::make_pair(qsizetype(2), -1));
    EXPECT_EQ(o.counter(), QStringLiteral("1 / 3"));
    // Previous after the pick goes on from the picked hit, without a wrap message.
    w.statusBar()->clearMessage();
    w.findPrev();
    EXPECT_EQ(w.currentSearchHit(), 0);
    EXPECT_EQ(o.tab->currentPage, 1);
    EXPECT_FALSE(o.status().startsWith(QStringLiteral("Reached")));

    // Closing the find bar removes the rectangles; the hits stay and Next draws them again.
    o.bar()->showAndFocus();
    o.bar()->closeBar();
    EXPECT_EQ(drawn(o.tab), std::make_pair(qsizetype(0), -1));
    EXPECT_EQ(w.searchHits().size(), 3);
    w.findNext();
    EXPECT_EQ(o.tab->currentPage, 1);
    EXPECT_EQ(drawn(o.tab), std::make_pair(qsizetype(2), 1));

    // The Search tab's clear empties the hits, the rectangles and the find bar.
    o.bar()->findChild<QLineEdit*>()->setText(QStringLiteral("needle"));
    o.panel()->findChild<QLineEdit*>()->clear();
    EXPECT_TRUE(w.searchHits().isEmpty());
    EXPECT_EQ(w.currentSearchHit(), -1);
    EXPECT_EQ(drawn(o.tab), std::make_pair(qsizetype(0), -1));
    EXPECT_TRUE(o.bar()->findChild<QLineEdit*>()->text().isEmpty());
    EXPECT_EQ(o.counter(), QStringLiteral("0 / 0"));
    EXPECT_EQ(list->count(), 0);

    // Blanks around a word are searched for as typed; blanks alone start nothing.
    EXPECT_EQ(o.panelSearchCompleted(QStringLiteral("hay")), 2);
    EXPECT_EQ(o.panelSearchCompleted(QStringLiteral(" hay ")), 1);
    o.panelSearch(QStringLiteral("   "));
    EXPECT_EQ(w.searchHits().size(), 1);   // a search that started would have emptied them
}

TEST(WindowFind, ContinuousModeDrawsInTheStripOnly)
{
    FindWindow o;
    ASSERT_NE(o.tab, nullptr);
    MainWindow& w = o.w();
    ContinuousView* strip = w.continuousViewWidget();
    w.actionNamed(QStringLiteral("Continuous"))->setChecked(true);
    ASSERT_EQ(o.panelSearchCompleted(QStringLiteral("needle")), 3);

    auto* list = o.panel()->findChild<QListWidget*>();
    emit list->itemClicked(list->item(2));
    EXPECT_EQ(o.tab->currentPage, 4);
    EXPECT_EQ(strip->highlightPage(), 4);
    EXPECT_EQ(strip->highlightRects().size(), 1);
    EXPECT_EQ(strip->currentHighlight(), -1);
    EXPECT_TRUE(o.tab->view->searchRects().isEmpty());

    w.findNext();   // from the picked last hit round to the first, two of them on page 1
    EXPECT_EQ(o.tab->currentPage, 1);
    EXPECT_EQ(strip->highlightPage(), 1);
    EXPECT_EQ(strip->highlightRects().size(), 2);
    EXPECT_EQ(strip->currentHighlight(), 0);
    EXPECT_TRUE(o.tab->view->searchRects().isEmpty());

    // Back in the single view the hits move there.
    w.actionNamed(QStringLiteral("Continuous"))->setChecked(false);
    w.findNext();
    EXPECT_EQ(drawn(o.tab), std::make_pair(qsizetype(2), 1));
    EXPECT_TRUE(strip->highlightRects().isEmpty());
}

TEST(WindowFind, FindKeysActOnTheFindBar)
{
    FindWindow o;
    ASSERT_NE(o.tab, nullptr);
    MainWindow& w = o.w();
    w.onPageChanged(1);
    FindBar* bar = o.bar();
    bar->showAndFocus();
    // Typing, then the bar's pause: its search.
    ASSERT_EQ(o.completed([&] { bar->findChild<QLineEdit*>()->setText(QStringLiteral("needle")); }), 3);
    EXPECT_EQ(w.currentSearchHit(), 0);

    // Visible bar: F3 steps forward and Shift+F3 back, through the bar's own buttons.
    w.onFindNextShortcut();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.currentSearchHit(), 1);
    w.onFindPrevShortcut();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.currentSearchHit(), 0);

    // Hidden bar: Shift+F3 does nothing.
    bar->closeBar();
    ASSERT_EQ(o.panelSearchCompleted(QStringLiteral("needle")), 3);   // the bar learns the hits again
    w.onFindPrevShortcut();
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(w.currentSearchHit(), 0);

    // Hidden bar: F3 shows it and steps to the next hit.
    w.onFindNextShortcut();
    EXPECT_TRUE(bar->isVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(w.currentSearchHit(), 1);
    EXPECT_EQ(drawn(o.tab), std::make_pair(qsizetype(2), 1));
}

TEST(WindowFind, ASearchWithoutHitsLeavesNoRectangle)
{
    FindWindow o;
    ASSERT_NE(o.tab, nullptr);
    MainWindow& w = o.w();
    w.onPageChanged(1);
    ASSERT_EQ(o.findBarSearch(QStringLiteral("needle")), 3);
    ASSERT_EQ(drawn(o.tab).first, 2);

    EXPECT_EQ(o.findBarSearch(QStringLiteral("zebra")), 0);
    EXPECT_EQ(w.currentSearchHit(), -1);
    EXPECT_EQ(drawn(o.tab), std::make_pair(qsizetype(0), -1));
    EXPECT_EQ(o.counter(), QStringLiteral("0 / 0"));

    w.actionNamed(QStringLiteral("Continuous"))->setChecked(true);
    ASSERT_EQ(o.findBarSearch(QStringLiteral("needle")), 3);
    ASSERT_EQ(w.continuousViewWidget()->highlightRects().size(), 2);
    EXPECT_EQ(o.findBarSearch(QStringLiteral("zebra")), 0);
    EXPECT_TRUE(w.continuousViewWidget()->highlightRects().isEmpty());
}

TEST(WindowFind, ScreenshotShowsThePagesHitsWithTheCurrentOneMarked)
{
    FindWindow o;
    ASSERT_NE(o.tab, nullptr);
    MainWindow& w = o.w();
    w.onPageChanged(1);
    ASSERT_TRUE(o.f.waitForPage(1));
    w.onFindShortcut();
    ASSERT_EQ(o.completed([&] { o.bar()->findChild<QLineEdit*>()->setText(QStringLiteral("needle")); }), 3);
    w.findNext();
    ASSERT_EQ(drawn(o.tab), std::make_pair(qsizetype(2), 1));

    // The view's own paint pass first: the window's grab takes the view's last frame.
    const QImage page = o.tab->view->grabFramebuffer();
    const auto orangeIn = [&](const QRectF& hit) {
        const QRect box = QRectF(o.tab->view->pageToWidget(hit.topLeft()), o.tab->view->pageToWidget(hit.bottomRight()))
                              .toAlignedRect();
        int n = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const QColor c = page.pixelColor(x, y);
                n += c.red() > 180 && c.green() > 60 && c.green() < 170 && c.blue() < 60;
            }
        return n;
    };
    const QList<QRectF> hits = o.tab->view->searchRects();
    // The current hit is filled in orange, the other one in yellow (a few blended edge
    // pixels may come close to orange).
    const int other = orangeIn(hits[0]);
    const int current = orangeIn(hits[1]);
    EXPECT_GT(current, 100);
    EXPECT_LT(other * 10, current);

    // What the screen shows once the view's new frame has been put there.
    QSignalSpy swapped(o.tab->view, &QOpenGLWidget::frameSwapped);
    o.tab->view->update();
    ASSERT_TRUE(swapped.wait(5000));
    const QImage shot = w.screen()->grabWindow(w.winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    const QString dir = qEnvironmentVariable("VELMORA_TEST_ARTIFACTS", QDir::tempPath());
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(QDir(dir).filePath(QStringLiteral("window-find-hits.png"))));
}

TEST(WindowFind, AHitPickedOrSteppedToIsBroughtIntoViewAtHighZoom)
{
    FindWindow o;
    ASSERT_NE(o.tab, nullptr);
    MainWindow& w = o.w();
    w.onZoomChanged(2.0);
    ASSERT_TRUE(o.f.waitForPage(0));
    ASSERT_EQ(o.panelSearchCompleted(QStringLiteral("needle")), 3);
    const QList<SearchResult> hits = w.searchHits();
    // At 200 % a page is twice the view's height: its middle shows, not its top third.
    auto* list = o.panel()->findChild<QListWidget*>();
    emit list->itemClicked(list->item(0));
    ASSERT_EQ(o.tab->currentPage, 1);
    EXPECT_TRUE(inSingleView(o.tab, hits[0].rect)) << "picked";
    // The page's image arriving keeps it there.
    ASSERT_TRUE(o.f.waitForPage(1));
    QCoreApplication::processEvents();
    EXPECT_TRUE(inSingleView(o.tab, hits[0].rect)) << "after the page arrived";

    struct Step {
        bool next;
        int hit;
    };
    for (const Step s : {Step{true, 1}, Step{true, 2}, Step{false, 1}, Step{false, 0}}) {
        SCOPED_TRACE(testing::Message() << (s.next ? "next to " : "previous to ") << s.hit);
        s.next ? w.findNext() : w.findPrev();
        ASSERT_EQ(w.currentSearchHit(), s.hit);
        EXPECT_TRUE(inSingleView(o.tab, hits[s.hit].rect));
    }

    // What the screen shows: the current hit in orange, in view.
    ASSERT_TRUE(o.f.waitForPage(1));
    QSignalSpy swapped(o.tab->view, &QOpenGLWidget::frameSwapped);
    o.tab->view->update();
    ASSERT_TRUE(swapped.wait(5000));
    const QImage shot = w.screen()->grabWindow(w.winId()).toImage();
    const QString dir = qEnvironmentVariable("VELMORA_TEST_ARTIFACTS", QDir::tempPath());
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(QDir(dir).filePath(QStringLiteral("window-find-hit-200.png"))));

    // In the strip, whose pages start at about five times their size in points.
    w.actionNamed(QStringLiteral("Continuous"))->setChecked(true);
    ContinuousView* strip = w.continuousViewWidget();
    for (const int hit : {2, 0, 1}) {
        SCOPED_TRACE(testing::Message() << "strip, hit " << hit);
        emit list->itemClicked(list->item(hit));
        EXPECT_TRUE(inStrip(strip, hits[hit].pageIndex, hits[hit].rect));
    }
}

TEST(WindowFind, TheFirstStepAfterASearchGoesToItsFirstHit)
{
    FindWindow o;
    ASSERT_NE(o.tab, nullptr);
    MainWindow& w = o.w();
    // Found while page 0 is shown: the first hit, on page 1, is current but not shown.
    ASSERT_EQ(o.findBarSearch(QStringLiteral("needle")), 3);
    ASSERT_EQ(o.tab->currentPage, 0);
    w.findNext();
    EXPECT_EQ(w.currentSearchHit(), 0);
    EXPECT_EQ(o.tab->currentPage, 1);
    EXPECT_EQ(drawn(o.tab), std::make_pair(qsizetype(2), 0));
    EXPECT_EQ(o.counter(), QStringLiteral("1 / 3"));
    w.findNext();
    EXPECT_EQ(w.currentSearchHit(), 1);

    // Return right after typing another word: that word's search, at once, and its
    // first hit shown when it is found; not the old word's next hit.
    FindBar* bar = o.bar();
    w.onFindShortcut();
    auto* line = bar->findChild<QLineEdit*>();
    line->setText(QStringLiteral("beacon"));
    ASSERT_EQ(o.completed([&] { QTest::keyClick(line, Qt::Key_Return); }), 1);
    EXPECT_EQ(w.currentSearchHit(), 0);
    EXPECT_EQ(o.tab->currentPage, 2);
    EXPECT_EQ(drawn(o.tab), std::make_pair(qsizetype(1), 0));
    EXPECT_EQ(o.counter(), QStringLiteral("1 / 1"));
    // Return again steps (round to the same, only hit).
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(o.tab->currentPage, 2);
    EXPECT_EQ(w.currentSearchHit(), 0);
}

TEST(WindowFind, WithTenTabsTheFindBarCoversNoTabAndCountsItsHits)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QByteArray bytes = findDocument();
    DocTab* shown = nullptr;
    for (int i = 0; i < 10; ++i) {
        shown = f.openAndWait(f.writePdf(QStringLiteral("find-%1.pdf").arg(i), bytes));
        ASSERT_NE(shown, nullptr) << i;
    }
    QTabWidget* tabs = w.tabWidget();
    QTabBar* tabBar = tabs->tabBar();
    ASSERT_EQ(tabs->count(), 10);
    FindBar* bar = w.findBarWidget();
    auto* search = w.findChild<TextSearch*>();
    w.onFindShortcut();
    ASSERT_TRUE(bar->isVisible());
    QSignalSpy done(search, &TextSearch::searchComplete);
    bar->findChild<QLineEdit*>()->setText(QStringLiteral("needle"));
    ASSERT_TRUE(done.wait(20000));
    QCoreApplication::processEvents();
    auto* counter = bar->findChild<QLabel*>();
    EXPECT_EQ(counter->text(), QStringLiteral("1 / 3"));

    // What a click at the middle of every tab and of its close button reaches: the tab bar
    // or that button, never the find bar; and the bar lies below the tab bar.
    const auto reached = [&](QWidget* from, QPoint at) { return w.childAt(from->mapTo(&w, at)); };
    const auto onTabBar = [&](QWidget* widget) { return widget == tabBar || (widget && tabBar->isAncestorOf(widget)); };
    const auto checkTabs = [&](const char* theme) {
        SCOPED_TRACE(theme);
        const QRect barOnWindow(bar->mapTo(&w, QPoint(0, 0)), bar->size());
        EXPECT_GT(barOnWindow.top(), tabBar->mapTo(&w, QPoint(0, tabBar->height() - 1)).y());
        int shown = 0;
        for (int i = 0; i < tabs->count(); ++i) {
            QWidget* close = tabBar->tabButton(i, QTabBar::RightSide);
            ASSERT_NE(close, nullptr) << i;
            if (!close->isVisible())
                continue;
            ++shown;
            EXPECT_EQ(reached(close, close->rect().center()), close) << "close button of tab " << i;
            const QRect tabShown = tabBar->tabRect(i) & tabBar->rect();
            if (!tabShown.isEmpty())
                EXPECT_TRUE(onTabBar(reached(tabBar, tabShown.center()))) << "tab " << i;
            EXPECT_FALSE(QRect(close->mapTo(&w, QPoint(0, 0)), close->size()).intersects(barOnWindow)) << i;
        }
        EXPECT_GE(shown, 5);
        EXPECT_EQ(reached(counter, counter->rect().center()), counter);
    };
    for (bool dark : {false, true}) {
        w.actionNamed(QStringLiteral("Dark Mode"))->setChecked(dark);
        QCoreApplication::processEvents();
        checkTabs(dark ? "dark" : "light");
        QSignalSpy swapped(shown->view, &QOpenGLWidget::frameSwapped);
        shown->view->update();
        ASSERT_TRUE(swapped.wait(5000));
        const QImage shot = onScreen(&w);
        ASSERT_FALSE(shot.isNull());
        // The bar fills its own background: its margin left of the query line shows the
        // bar's colour, not the page beneath.
        const QPoint margin = bar->mapTo(&w, QPoint(2, bar->height() / 2));
        EXPECT_EQ(shot.pixelColor(margin).name(), bar->palette().color(QPalette::Window).name())
            << (dark ? "dark" : "light");
        const QString dir = qEnvironmentVariable("VELMORA_TEST_ARTIFACTS", QDir::tempPath());
        QDir().mkpath(dir);
        EXPECT_TRUE(shot.save(QDir(dir).filePath(dark ? QStringLiteral("window-find-ten-tabs-dark.png")
                                                       : QStringLiteral("window-find-ten-tabs-light.png"))));
    }
    w.actionNamed(QStringLiteral("Dark Mode"))->setChecked(false);

    // A click on the close button of the right-most tab shown closes that tab.
    int last = -1;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabBar->tabButton(i, QTabBar::RightSide)->isVisible())
            last = i;
    ASSERT_GE(last, 0);
    const QString title = tabs->tabText(last);
    QWidget* close = tabBar->tabButton(last, QTabBar::RightSide);
    QTest::mouseClick(reached(close, close->rect().center()), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(tabs->count(), 9);
    for (int i = 0; i < tabs->count(); ++i)
        EXPECT_NE(tabs->tabText(i), title);
}

TEST(WindowFind, CtrlTabStepsThroughTheTabsWhileTheFindFieldHasTheFocus)
{
    WindowFixture f;
    MainWindow& w = f.window();
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(f.openAndWait(f.writePdf(QStringLiteral("tab-%1.pdf").arg(i), findDocument())), nullptr) << i;
    QTabWidget* tabs = w.tabWidget();
    const int count = tabs->count();
    // The keys act in the window the user works in: the active one.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.onFindShortcut();
    auto* query = w.findBarWidget()->findChild<QLineEdit*>();
    ASSERT_EQ(QApplication::focusWidget(), query);
    const int start = tabs->currentIndex();
    QTest::keyClick(query, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs->currentIndex(), (start + 1) % count);
    // Round past the last tab, and back with Shift.
    const auto focused = [&]() -> QWidget* { return QApplication::focusWidget() ? QApplication::focusWidget() : &w; };
    QTest::keyClick(focused(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(tabs->currentIndex(), start);
    w.findBarWidget()->showAndFocus();
    for (int i = 0; i < count; ++i)
        QTest::keyClick(focused(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs->currentIndex(), start);
}
