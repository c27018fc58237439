#include <QDir>
#include <QLineEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfiumLibrary.h"
#include "QtPrinters.h"
#include "TaskPool.h"
#include "TestFiles.h"
#include "WindowTestSupport.h"

TEST(WindowOpening, FirstPageFittedInATitledTab)
{
    WindowFixture f;
    const QString path = f.writePdf(QStringLiteral("a4.pdf"), PdfBuilder::pagesOfSize(3, 595, 842));
    f.window().openFile(path);
    // While the first stage runs the tab shows the name with an ellipsis and the welcome
    // page is gone.
    ASSERT_EQ(f.window().tabWidget()->count(), 1);
    EXPECT_EQ(f.window().tabWidget()->tabText(0), QStringLiteral("a4.pdf…"));
    EXPECT_TRUE(f.window().statusBar()->currentMessage().startsWith(QStringLiteral("Opening: a4.pdf")));

    ASSERT_TRUE(f.waitForPage(0));
    DocTab* tab = f.window().currentTab();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(f.window().tabWidget()->tabText(0), QStringLiteral("a4.pdf"));
    EXPECT_EQ(f.window().windowTitle(), QStringLiteral("Velmora PDF — a4.pdf"));
    EXPECT_NEAR(tab->zoom, MainWindow::fittedZoom(tab->view->size(), 595, 842), 1e-9);
    EXPECT_EQ(f.window().zoomField()->text(), MainWindow::zoomText(tab->zoom));
    EXPECT_TRUE(f.log.contains(QStringLiteral("[Main] pageReady idx= 0 imgSize=")));
    // The first stage drew a quick look at the page, shown while the page itself renders.
    const QStringList lines = f.log.lines();
    const auto firstAt = [&](const QString& fragment) {
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines.at(i).contains(fragment))
                return i;
        return qsizetype(-1);
    };
    const qsizetype look = firstAt(QStringLiteral("[perf] placeholder feed first look page= 0"));
    ASSERT_GE(look, 0);
    EXPECT_LT(look, firstAt(QStringLiteral("[perf] progressive start page= 0")));
    // The second stage opens the disk cache and the thumbnail pool.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tab->thumbnails != nullptr; }, 20000));
}

TEST(WindowOpening, CorruptFileFailsAndTheWelcomePageReturns)
{
    WindowFixture f;
    const QString bad = f.writePdf(QStringLiteral("broken.pdf"), "%PDF-1.7\nthis is not a pdf\n");
    f.window().openFile(bad);
    EXPECT_EQ(f.window().tabWidget()->tabText(0), QStringLiteral("broken.pdf…"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.window().documentTabs().isEmpty(); }, 20000));
    EXPECT_EQ(f.window().statusBar()->currentMessage(), QStringLiteral("Failed to open: broken.pdf"));
    ASSERT_EQ(f.window().tabWidget()->count(), 1);
    EXPECT_EQ(f.window().tabWidget()->tabText(0), QStringLiteral("Welcome"));
    EXPECT_EQ(f.window().windowTitle(), QStringLiteral("Velmora PDF"));
}

TEST(WindowOpening, SecondFileOpensBesideTheFirstAndTabsFollowTheirViews)
{
    WindowFixture f;
    DocTab* first = f.openAndWait(f.writePdf(QStringLiteral("one.pdf"), PdfBuilder::pagesOfSize(2, 300, 400)));
    DocTab* second = f.openAndWait(f.writePdf(QStringLiteral("two.pdf"), PdfBuilder::pagesOfSize(4, 300, 400)));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->serial, second->serial);
    ASSERT_EQ(f.window().tabWidget()->count(), 2);
    EXPECT_EQ(f.window().currentTab(), second);
    EXPECT_EQ(f.window().windowTitle(), QStringLiteral("Velmora PDF — two.pdf"));

    // Moving a tab does not change which record it shows.
    f.window().tabWidget()->tabBar()->moveTab(1, 0);
    f.window().tabWidget()->setCurrentIndex(1);
    EXPECT_EQ(f.window().currentTab(), first);
    EXPECT_EQ(f.window().windowTitle(), QStringLiteral("Velmora PDF — one.pdf"));
    EXPECT_TRUE(f.window().statusBar()->currentMessage().startsWith(QStringLiteral("Page 1 / 2")));
}

TEST(WindowOpening, TabClosedWhileOpeningDropsTheResult)
{
    WindowFixture f;
    const QString path = f.writePdf(QStringLiteral("big.pdf"), PdfBuilder::textDocument(200));
    f.window().openFile(path);
    f.window().onTabClose(0);
    EXPECT_TRUE(f.window().documentTabs().isEmpty());
    EXPECT_EQ(f.window().tabWidget()->tabText(0), QStringLiteral("Welcome"));
    TaskPool::instance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.window().documentTabs().isEmpty());
    EXPECT_EQ(f.window().tabWidget()->count(), 1);
}

// Results of background work find their tab by its serial: the late result of a closed
// tab is dropped even though the tab opened after it stands where it stood (and may sit
// at the address the closed record had).
TEST(WindowOpening, LateResultOfAClosedTabLeavesTheNextTabAlone)
{
    WindowFixture f;
    const QString first = f.writePdf(QStringLiteral("first.pdf"), PdfBuilder::pagesOfSize(3, 300, 400));
    const QString second = f.writePdf(QStringLiteral("second.pdf"), PdfBuilder::pagesOfSize(5, 500, 400));
    QStringList messages;
    QObject::connect(f.window().statusBar(), &QStatusBar::messageChanged,
                     [&](const QString& text) { messages << text; });
    DocTab* tab = nullptr;
    {
        PdfiumLocker freeze;   // both openings wait for PDFium until both tabs are in place
        f.window().openFile(first);
        f.window().onTabClose(0);
        f.window().openFile(second);
        ASSERT_EQ(f.window().documentTabs().size(), 1);
        tab = f.window().documentTabs().first();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->thumbnails != nullptr; }, 20000));
    TaskPool::instance()->waitForDone();
    QCoreApplication::processEvents();

    ASSERT_EQ(f.window().documentTabs().size(), 1);
    EXPECT_EQ(tab->document->path(), second);
    EXPECT_EQ(tab->document->pageCount(), 5);
    EXPECT_EQ(f.window().tabWidget()->tabText(0), QStringLiteral("second.pdf"));
    EXPECT_EQ(f.window().windowTitle(), QStringLiteral("Velmora PDF — second.pdf"));
    EXPECT_EQ(messages.filter(QStringLiteral("Opened:")), QStringList{QStringLiteral("Opened: second.pdf  (5 pages)")});
}

// The window keeps a page view made ahead for the next tab; it must never show on its own,
// and the tab that takes it must look and work like one given a new view: in the window's
// theme as it is by then, sized to the tab, showing its page.
TEST(WindowOpening, ATabGivenTheViewMadeAheadShowsItsPageInTheCurrentTheme)
{
    WindowFixture f;
    const auto spareViews = [&] {
        int n = 0;
        for (PdfGpuView* view : f.window().findChildren<PdfGpuView*>()) {
            EXPECT_TRUE(view->isHidden() || f.window().tabWidget()->indexOf(view) >= 0);
            n += f.window().tabWidget()->indexOf(view) < 0 ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(spareViews(), 1);
    ASSERT_NE(f.openAndWait(f.writePdf(QStringLiteral("one.pdf"), PdfBuilder::pagesOfSize(1, 300, 400))), nullptr);
    ASSERT_TRUE(f.waitForPage(0));

    f.window().applyTheme(true);
    f.window().resize(1000, 700);
    auto* timer = f.window().findChild<QTimer*>(QStringLiteral("spareViewTimer"));
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !timer->isActive(); }, 20000));
    EXPECT_EQ(spareViews(), 1);

    DocTab* second = f.openAndWait(f.writePdf(QStringLiteral("two.pdf"), PdfBuilder::pagesOfSize(1, 300, 400)));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    EXPECT_EQ(spareViews(), 0);
    ASSERT_TRUE(second->view->isVisible());
    EXPECT_EQ(second->view->size(), f.window().tabWidget()->currentWidget()->size());
    const QImage frame = second->view->grabFramebuffer();
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(QColor(frame.pixel(2, 2)), QColor(30, 30, 30));   // the dark theme's backdrop
    EXPECT_EQ(QColor(frame.pixel(frame.width() / 2, frame.height() / 2)), QColor(Qt::white));
}

// Tabs opened one after another, from the command line, Open or a command that opens the
// file it wrote, each take the view made ahead while the one before was shown. What the
// screen shows is checked, not the views' own framebuffers: each tab shows its own page,
// on the view's grey, when it opens and when it is shown again, also after a tab closed.
TEST(WindowOpening, TabsOpenedInARowEachShowTheirOwnPageOnScreen)
{
    WindowFixture f;
    MainWindow& w = f.window();
    auto* spareTimer = w.findChild<QTimer*>(QStringLiteral("spareViewTimer"));
    ASSERT_NE(spareTimer, nullptr);
    const auto spareReady = [&] {
        if (spareTimer->isActive())
            return false;
        for (PdfGpuView* view : w.findChildren<PdfGpuView*>())
            if (w.tabWidget()->indexOf(view) < 0)
                return true;
        return false;
    };
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24
               && std::abs(a.blue() - b.blue()) <= 24;
    };
    const QColor grey(80, 80, 80);
    // The page in the middle of the view and the view's grey beside it, as the screen has them.
    const auto showsPage = [&](DocTab* tab, const QColor& colour) {
        return QTest::qWaitFor(
            [&] {
                const QImage shot = onScreen(tab->view);
                const QPoint centre = tab->view->rect().center();
                return near(shot.pixelColor(centre), colour) && near(shot.pixelColor(3, centre.y()), grey);
            },
            10000);
    };
    const auto open = [&](const QString& name, const QColor& colour) -> DocTab* {
        // The view made ahead is ready, as it is for a user opening a file after reading.
        EXPECT_TRUE(QTest::qWaitFor(spareReady, 20000)) << qPrintable(name);
        f.log.clear();
        DocTab* tab = f.openAndWait(f.writePdf(name, colouredPage(colour)));
        EXPECT_TRUE(tab && f.waitForPage(0)) << qPrintable(name);
        return tab;
    };
    const QColor red(220, 40, 40), green(40, 190, 60), blue(40, 70, 220), yellow(230, 200, 30);

    DocTab* first = open(QStringLiteral("red.pdf"), red);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(showsPage(first, red));
    DocTab* second = open(QStringLiteral("green.pdf"), green);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(showsPage(second, green)) << "the second tab";
    DocTab* third = open(QStringLiteral("blue.pdf"), blue);
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(showsPage(third, blue)) << "the third tab";

    w.onTabClose(w.tabWidget()->indexOf(second->view));
    DocTab* fourth = open(QStringLiteral("yellow.pdf"), yellow);
    ASSERT_NE(fourth, nullptr);
    EXPECT_TRUE(showsPage(fourth, yellow)) << "a tab opened after one closed";
    w.tabWidget()->setCurrentWidget(first->view);
    EXPECT_TRUE(showsPage(first, red)) << "the first tab shown again";
    w.tabWidget()->setCurrentWidget(third->view);
    EXPECT_TRUE(showsPage(third, blue)) << "the third tab shown again";
    w.screen()->grabWindow(w.winId()).save(
        QDir(testfiles::artifactsDir()).filePath(QStringLiteral("tabs_in_a_row.png")));
}
