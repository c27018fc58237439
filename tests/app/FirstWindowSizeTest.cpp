#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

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
    ASSERT_LT(available.width(), 1280);   // the offscreen screen is smaller than the first size
    EXPECT_TRUE(available.contains(window.frameGeometry())) << window.frameGeometry().width() << " x "
                                                            << window.frameGeometry().height();

    // Run with a configured screen (ctest's scaled-screen entry): its device pixels hold
    // the window's too.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const qsizetype at = platform.indexOf(QStringLiteral("configfile="));
    if (at < 0)
        return;
    QFile config(platform.mid(at + 11).section(QLatin1Char(':'), 0, 0));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QJsonObject screen = QJsonDocument::fromJson(config.readAll())["screens"][0].toObject();
    const QSize device(screen["width"].toInt(), screen["height"].toInt());
    const qreal ratio = window.devicePixelRatioF();
    ASSERT_GT(ratio, 1.0);
    const QSize shown(qRound(window.frameGeometry().width() * ratio), qRound(window.frameGeometry().height() * ratio));
    EXPECT_LE(shown.width(), device.width());
    EXPECT_LE(shown.height(), device.height());
}
