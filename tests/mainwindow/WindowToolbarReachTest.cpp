// Every toolbar action can be reached at any window width: shown on the bar inside the
// window, or behind the overflow button, which then stands inside the window too.
#include <QAction>
#include <QDir>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "WindowTestSupport.h"

namespace {

// The part of the widget inside the window, in window coordinates.
QRect shownPart(const QWidget* widget, const QWidget* window)
{
    // A null or hidden widget gives an empty rectangle of width 0, which the test below counts as
    // not shown.
    if (!widget || !widget->isVisible())
        return {};
    // Clipping to the window makes a cut-off widget narrower than its own width: one 40 pixels
    // wide at x 460 in a 480 wide window comes back 20 wide.
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()) & window->rect();
}

}  // namespace

TEST(WindowToolbarReach, EveryActionIsOnTheBarOrBehindTheOverflowButton)
{
    WindowFixture f;
    MainWindow& w = f.window();
    auto* bar = w.findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    // One window goes through all six combinations of width and theme, so each round has to leave
    // the bar as it found it.
    for (int width : {1280, 960, 480}) {
        for (bool dark : {false, true}) {
            w.actionNamed(QStringLiteral("Dark Mode"))->setChecked(dark);
            w.resize(width, 600);
            QTest::qWait(0);
            // The new size may arrive only after events have run, and the positions measured below
            // mean nothing before that.
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.width() <= width; }, 5000))
                << "the window is " << w.width() << " wide, asked for " << width;
            // Qt's own name for the toolbar's extension button. If the lookup finds nothing,
            // overflow stays false and any hidden action fails the test.
            auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
            // The button has to be inside the window over its full width; a hidden one has a shown
            // part of width 0 and does not count.
            const bool overflow = more && shownPart(more, &w).width() >= more->width();
            QStringList hidden;
            for (QAction* action : bar->actions()) {
                if (action->isSeparator() || !action->isVisible())
                    continue;
                const QRect part = shownPart(bar->widgetForAction(action), &w);
                // A partly cut widget counts as hidden. The first comparison also keeps the second
                // from touching a missing widget.
                const bool onBar = part.width() > 0 && part.width() == bar->widgetForAction(action)->width();
                if (!onBar)
                    hidden << (action->text().isEmpty() ? bar->widgetForAction(action)->objectName() : action->text());
            }
            EXPECT_TRUE(hidden.isEmpty() || overflow)
                << width << (dark ? " dark" : " light") << ": out of reach: " << hidden.join(", ").toStdString();
            if (!hidden.isEmpty() && overflow) {
                // The button opens the bar's hidden part: every action is then shown on screen.
                more->click();
                const QRect screen = w.screen()->geometry();
                // Checked against the screen and not the window, so the opened part may reach past
                // the window's edge.
                const auto allShown = [&] {
                    for (QAction* action : bar->actions()) {
                        const QWidget* widget = bar->widgetForAction(action);
                        if (action->isSeparator() || !action->isVisible() || !widget)
                            continue;
                        if (!widget->isVisible() ||
                            !screen.contains(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size())))
                            return false;
                    }
                    return true;
                };
                EXPECT_TRUE(QTest::qWaitFor(allShown, 5000)) << width << (dark ? " dark" : " light");
                w.grab().save(QDir(testfiles::artifactsDir())
                                  .filePath(QStringLiteral("toolbar_reach_%1_%2_open.png")
                                                .arg(width)
                                                .arg(dark ? "dark" : "light")));
                // The second click folds the bar again before the next picture and the next
                // resize.
                more->click();
                QTest::qWait(0);
            }
            w.grab().save(QDir(testfiles::artifactsDir())
                              .filePath(QStringLiteral("toolbar_reach_%1_%2.png").arg(width).arg(dark ? "dark" : "light")));
        }
    }
}
