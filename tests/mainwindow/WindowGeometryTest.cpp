/*
 * Pins down the pure arithmetic behind the find bar's position, the fit-to-view zoom and the zoom
 * label, through static MainWindow calls that need no window.
 */
#include <QSize>

#include <gtest/gtest.h>

#include "MainWindow.h"
#include "QtPrinters.h"

TEST(FindBarPlacement, TopRightBelowTheTabBar)
{
    struct Case {
        int containerWidth;
        int documentTop;
        QPoint expected;
    };
    // x is container width less hint width less 8 (1000 - 300 - 8 = 692), floored at 0 when the
    // bar is wider; y is documentTop, with negatives taken as 0, plus 4.
    const QSize hint(300, 28);
    for (const Case& c : {Case{1000, 30, {692, 34}}, Case{200, 30, {0, 34}}, Case{1000, 64, {692, 68}},
                          Case{1000, 0, {692, 4}}, Case{1000, -3, {692, 4}}})
        EXPECT_EQ(MainWindow::findBarPosition(c.containerWidth, c.documentTop, hint), c.expected)
            << c.containerWidth << " x " << c.documentTop;
}

TEST(FittedZoom, MarginOfSixteenPixelsAndClamp)
{
    struct Case {
        QSize view;
        double w, h;
        double expected;
    };
    // The tighter axis wins: 800/595 exceeds 1100/842. A 50-pixel view counts as 100, and a zero
    // page width yields 0, not a clamped zoom.
    for (const Case& c : {Case{{816, 1116}, 595, 842, 1100.0 / 842},
                          Case{{50, 50}, 595, 842, 100.0 / 842},
                          Case{{816, 1116}, 1, 1, 4.0},
                          Case{{116, 116}, 100000, 100000, MainWindow::kMinZoom},
                          Case{{816, 1116}, 0, 842, 0.0}})
        EXPECT_NEAR(MainWindow::fittedZoom(c.view, c.w, c.h), c.expected, 1e-9) << c.w << " x " << c.h;
    EXPECT_EQ(MainWindow::zoomText(MainWindow::fittedZoom({816, 1116}, 595, 842)), QStringLiteral("131%"));
}

TEST(ZoomText, RoundsHalfAwayFromZero)
{
    EXPECT_EQ(MainWindow::zoomText(1.5), QStringLiteral("150%"));
    EXPECT_EQ(MainWindow::zoomText(0.7576), QStringLiteral("76%"));
    // 12.5 is exact in binary, so this is a true tie; half-to-even would give 12.
    EXPECT_EQ(MainWindow::zoomText(0.125), QStringLiteral("13%"));
    EXPECT_EQ(MainWindow::zoomText(10), QStringLiteral("1000%"));
}
