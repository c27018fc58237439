#include <QGuiApplication>
#include <QTest>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <xcb/xcb.h>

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

TEST(FirstWindowSize, AtAFractionalScaleTheDevicePixelsFitTheScreen)
{
    // Qt reads a screen's device pixels as rounded device-independent ones and turns a
    // window's size back the same way, halves up: 1600 at 1.5 reads as 1067, which is
    // 1601 again. Every device size that reads as the available one must hold the window.
    struct Case {
        QSize available;
        qreal ratio;
        QSize expected;
    };
    for (const Case& c : {Case{{1067, 667}, 1.5, {1066, 666}}, Case{{1920, 1050}, 1.0, {1280, 800}},
                          Case{{1067, 667}, 1.25, {1067, 667}}, Case{{800, 476}, 2.0, {799, 475}},
                          Case{{854, 534}, 1.5, {854, 534}}}) {
        SCOPED_TRACE(testing::Message() << c.available.width() << " x " << c.available.height() << " at "
                                        << c.ratio);
        const QSize size = firstWindowSize(c.available, c.ratio);
        EXPECT_EQ(size, c.expected);
        for (const int length : {c.available.width(), c.available.height()}) {
            const int shown = length == c.available.width() ? size.width() : size.height();
            const qint64 fewestDevice = qint64(std::ceil((length - 0.5) * c.ratio - 1e-9));
            EXPECT_LE(qRound(shown * c.ratio), fewestDevice) << length;
        }
    }
}

TEST(FirstWindowSize, TheShownWindowFitsItsScreen)
{
    QWidget window;
    showFirstWindow(window);
    const QRect available = window.screen()->availableGeometry();
    ASSERT_LT(available.width(), 1280);   // the test screens are smaller than the first size
    EXPECT_TRUE(available.contains(window.frameGeometry())) << window.frameGeometry().width() << " x "
                                                            << window.frameGeometry().height();

    // Under X (ctest's entry for a 1600 x 1000 Xvfb screen at scale 1.5): the X server's
    // own account of the window's and the screen's device pixels.
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || !x11 || !x11->connection())
        return;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    xcb_connection_t* connection = x11->connection();
    const auto pixels = [connection](xcb_drawable_t drawable) {
        xcb_get_geometry_reply_t* reply =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, drawable), nullptr);
        const QSize size = reply ? QSize(reply->width, reply->height) : QSize();
        free(reply);
        return size;
    };
    const QSize shown = pixels(xcb_window_t(window.winId()));
    const QSize screen = pixels(xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root);
    ASSERT_GT(window.devicePixelRatioF(), 1.0);
    ASSERT_TRUE(shown.isValid() && screen.isValid());
    EXPECT_LE(shown.width(), screen.width()) << shown.width() << " x " << shown.height();
    EXPECT_LE(shown.height(), screen.height()) << shown.width() << " x " << shown.height();
}
