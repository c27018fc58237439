#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "Startup.h"

TEST(FirstWindowSize, TwelveEightyByEightHundredShrunkToTheAvailableArea)
{
    struct Case {
        QSize available;
        QSize expected;
    };
    for (const Case& c : {Case{{1920, 1050}, {1280, 800}}, Case{{1280, 800}, {1280, 800}},
                          Case{{800, 476}, {800, 476}},       // 1600 x 1000 device pixels at scale 2, less a panel
                          Case{{1400, 700}, {1280, 700}}, Case{{0, 0}, {1, 1}}})
        EXPECT_EQ(firstWindowSize(c.available), c.expected) << c.available.width() << " x " << c.available.height();
}

TEST(FirstWindowSize, TheShownWindowFitsItsScreen)
{
    QWidget window;
    showFirstWindow(window);
    const QRect available = window.screen()->availableGeometry();
    ASSERT_LT(available.width(), 1280);   // the offscreen screen is smaller than the first size
    EXPECT_TRUE(available.contains(window.frameGeometry())) << window.frameGeometry().width() << " x "
                                                            << window.frameGeometry().height();
}
