// What floats over the document area (the find bar, the changed-on-disk bar) keeps out
// of each other's way, and the window's smaller pieces follow its theme.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "FileChangedBar.h"
#include "FindBar.h"
#include "MarkupToolId.h"
#include "NoteInputDialog.h"
#include "PdfGpuView.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "QtPrinters.h"
#include "TestFiles.h"
#include "ThumbnailPanel.h"
#include "WindowTestSupport.h"

namespace {

constexpr int kWaitMs = 20000;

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
        EXPECT_TRUE(reloadsDone(w));
        EXPECT_FALSE(tab->changedBar->isVisible()) << "the click did not reach Reload";
        EXPECT_EQ(tab->document->pageCount(), 5);
        EXPECT_TRUE(findBar->isVisible()) << "the click closed the find bar";
        EXPECT_EQ(findBar->mapTo(&w, QPoint(0, 0)).y(), findBarTop);
    }
}


// The tab strip grows taller (a larger font): the find bar moves down with the document
// area's top instead of covering the tabs.
TEST(WindowBarsOverPage, TheFindBarFollowsATallerTabStrip)
{
    WindowFixture f;
    MainWindow& w = f.window();
    ASSERT_NE(f.openAndWait(f.writePdf(QStringLiteral("a.pdf"), PdfBuilder::textDocument(1))), nullptr);
    w.onFindShortcut();
    FindBar* findBar = w.findBarWidget();
    ASSERT_TRUE(findBar->isVisible());
    QTabBar* strip = w.tabWidget()->tabBar();
    const auto stripBottom = [&] { return strip->mapTo(&w, QPoint(0, strip->height())).y(); };
    const int gap = findBar->mapTo(&w, QPoint(0, 0)).y() - stripBottom();
    ASSERT_GE(gap, 0);
    const int heightBefore = strip->height();
    QFont larger = strip->font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    strip->setFont(larger);
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->height() > heightBefore; }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(findBar->mapTo(&w, QPoint(0, 0)).y() - stripBottom(), gap);
}

// More tabs than the strip holds: its scroll buttons show arrows that stand out from the
// buttons' own fill, whether they can scroll further or not, in both themes.
TEST(WindowBarsOverPage, TheTabStripsScrollArrowsStandOutInBothThemes)
{
    WindowFixture f;
    MainWindow& w = f.window();
    w.resize(760, 500);
    for (int i = 0; i < 8; ++i)
        ASSERT_NE(f.openAndWait(f.writePdf(QStringLiteral("tab%1.pdf").arg(i), PdfBuilder::textDocument(1))), nullptr);
    QTabBar* strip = w.tabWidget()->tabBar();
    QList<QToolButton*> arrows;
    for (QToolButton* button : strip->findChildren<QToolButton*>())
        if (button->arrowType() == Qt::LeftArrow || button->arrowType() == Qt::RightArrow)
            arrows << button;
    ASSERT_EQ(arrows.size(), 2);
    for (const bool dark : {false, true}) {
        w.actionNamed(QStringLiteral("Dark Mode"))->setChecked(dark);
        // At the end of the strip (one arrow cannot scroll further), then in its middle.
        for (const int current : {7, 3}) {
            w.tabWidget()->setCurrentIndex(current);
            QCoreApplication::processEvents();
            const QImage shot = w.grab().toImage();
            shot.save(artifact(QStringLiteral("tab_strip_arrows_%1_%2.png").arg(dark ? "dark" : "light").arg(current)));
            for (QToolButton* button : std::as_const(arrows)) {
                ASSERT_TRUE(button->isVisible());
                // Within the button, clear of its rounded corners.
                const QRect inner = QRect(button->mapTo(&w, QPoint(0, 0)), button->size()).adjusted(3, 3, -3, -3);
                ASSERT_GE(inner.width(), 8) << "the button is squeezed";
                const auto [fill, best] = markAgainstFill(shot, inner);
                EXPECT_GE(best, 4.5) << (dark ? "dark" : "light") << ", tab " << current << ", "
                                     << (button->arrowType() == Qt::LeftArrow ? "left" : "right")
                                     << (button->isEnabled() ? "" : " (disabled)") << " arrow on "
                                     << qtDebugString(fill);
            }
        }
    }
}

// The text tool's entry dialog ("Note:", "Author (optional):") is drawn in the window's
// theme, its words readable on it: it was dark on the light theme.
TEST(WindowBarsOverPage, TheTextBoxDialogFollowsTheWindowsTheme)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        WindowFixture f;
        MainWindow& w = f.window();
        w.actionNamed(QStringLiteral("Dark Mode"))->setChecked(dark);
        DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("form.pdf"), PdfBuilder::textDocument(1)));
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(f.waitForPage(0));
        emit w.sidePanelWidget()->annotToolSelected(int(MarkupToolId::Text));

        QImage shot;
        QStringList labels;
        QRect noteLabel, authorEdit;
        f.dialogs().execAnswer = [&](QDialog* dialog) {
            if (!qobject_cast<NoteInputDialog*>(dialog))
                return int(QDialog::Rejected);
            dialog->show();
            QCoreApplication::processEvents();
            shot = dialog->grab().toImage();
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                labels << label->text();
                if (label->text() == QStringLiteral("Note:"))
                    noteLabel = label->geometry();
            }
            const QList<QLineEdit*> edits = dialog->findChildren<QLineEdit*>();
            if (!edits.isEmpty())
                authorEdit = edits.last()->geometry();
            dialog->hide();
            return int(QDialog::Rejected);
        };
        // A click with the text tool asks for the box's text.
        const QPointF at = tab->view->pageToWidget(QPointF(100, 100));
        QMouseEvent press(QEvent::MouseButtonPress, at, tab->view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, tab->view->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(tab->view, &press);
        QApplication::sendEvent(tab->view, &release);
        ASSERT_FALSE(shot.isNull()) << "no note dialog was shown";
        EXPECT_TRUE(labels.contains(QStringLiteral("Author (optional):")));
        ASSERT_FALSE(noteLabel.isEmpty());
        shot.save(artifact(dark ? QStringLiteral("text_box_dialog_dark.png") : QStringLiteral("text_box_dialog_light.png")));

        const QColor background = shot.pixelColor(2, 2);
        if (dark)
            EXPECT_LT(relativeLuminance(background), 0.1) << qtDebugString(background);
        else
            EXPECT_GT(relativeLuminance(background), 0.7) << qtDebugString(background);
        const auto [labelFill, labelText] = markAgainstFill(shot, noteLabel);
        EXPECT_GE(labelText, 4.5) << "\"Note:\" on " << qtDebugString(labelFill);
        const QColor field = shot.pixelColor(authorEdit.center());
        EXPECT_EQ(relativeLuminance(field) > 0.4, !dark) << "the author field is " << qtDebugString(field);
    }
}
