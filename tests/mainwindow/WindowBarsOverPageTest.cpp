// What floats over the document area (the find bar, the changed-on-disk bar) keeps out
// of each other's way, and the window's smaller pieces follow its theme.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "FileChangedBar.h"
#include "FindBar.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "TestFiles.h"
#include "WindowTestSupport.h"

namespace {

constexpr int kWaitMs = 20000;

QString artifact(const QString& name)
{
    return QDir(testfiles::artifactsDir()).filePath(name);
}

// The file keeps its name and inode and gets other bytes, as a build tool writes it.
void rewriteInPlace(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The share of the pixels of two images of one size that differ by more than a little.
double differingShare(const QImage& a, const QImage& b)
{
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            differing += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green())
                             + std::abs(p.blue() - q.blue()) > 48;
        }
    return double(differing) / (double(a.width()) * a.height());
}

}  // namespace

// The find bar is open when the file is rewritten on disk: the bar that says so comes
// across the top of the document area, and the find bar moves below it rather than
// covering its Reload button; once the file is reloaded it goes back up.
TEST(WindowBarsOverPage, TheFindBarMovesBelowTheChangedOnDiskBarAndBackInBothThemes)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        WindowFixture f;
        MainWindow& w = f.window();
        w.actionNamed(QStringLiteral("Dark Mode"))->setChecked(dark);
        const QString path = f.writePdf(QStringLiteral("draft.pdf"), PdfBuilder::textDocument(3, QStringLiteral("first")));
        DocTab* tab = f.openAndWait(path);
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(f.waitForPage(0));
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_F,
                        Qt::ControlModifier);
        FindBar* findBar = w.findBarWidget();
        ASSERT_TRUE(findBar->isVisible());
        const int findBarTop = findBar->mapTo(&w, QPoint(0, 0)).y();

        // The window hears of the rewrite by itself, with nothing done in it.
        auto* watcher = w.findChild<QFileSystemWatcher*>();
        ASSERT_NE(watcher, nullptr);
        QSignalSpy changed(watcher, &QFileSystemWatcher::fileChanged);
        rewriteInPlace(path, PdfBuilder::textDocument(5, QStringLiteral("second")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return tab->changedBar && tab->changedBar->isVisible(); }, kWaitMs));
        QCoreApplication::processEvents();

        QPushButton* reload = tab->changedBar->reloadButton();
        const QRect reloadRect(reload->mapTo(&w, QPoint(0, 0)), reload->size());
        const QRect barRect(tab->changedBar->mapTo(&w, QPoint(0, 0)), tab->changedBar->size());
        const QRect findRect(findBar->mapTo(&w, QPoint(0, 0)), findBar->size());
        EXPECT_FALSE(findRect.intersects(barRect)) << "find bar at " << findRect.y() << ", bar ends at "
                                                   << barRect.bottom();
        EXPECT_TRUE(findBar->isVisible());

        // On screen the button is the button, and a click there reaches it.
        const QImage screen = w.screen()->grabWindow(w.winId()).toImage();
        screen.save(artifact(dark ? QStringLiteral("bars_over_page_dark.png")
                                  : QStringLiteral("bars_over_page_light.png")));
        const QImage shown = screen.copy(QRect(reloadRect.topLeft() * screen.devicePixelRatio(),
                                               reloadRect.size() * screen.devicePixelRatio()));
        const QImage own = reload->grab().toImage().scaled(shown.size());
        EXPECT_LT(differingShare(shown, own), 0.1) << "the Reload button is covered on screen";
        EXPECT_EQ(QApplication::widgetAt(reload->mapToGlobal(reload->rect().center())), reload);
        QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, reloadRect.center());
        EXPECT_FALSE(tab->changedBar->isVisible()) << "the click did not reach Reload";
        EXPECT_EQ(tab->document->pageCount(), 5);
        EXPECT_TRUE(findBar->isVisible()) << "the click closed the find bar";
        EXPECT_EQ(findBar->mapTo(&w, QPoint(0, 0)).y(), findBarTop);
    }
}
