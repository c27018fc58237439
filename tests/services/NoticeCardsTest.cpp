/*
 * Checks two cards placed on a host widget: the update banner, which opens the address announced
 * last, and the notification bar, whose closing and whose stored dismissal are separate steps. The
 * tests press the cards' buttons by object name and read back the visible state.
 */
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include "NotificationBar.h"
#include "QtPrinters.h"
#include "ServiceTestEnv.h"
#include "UpdateBanner.h"

TEST_F(ServiceTest, UpdateBannerOpensOnlyTheLastAnnouncedAddress)
{
    UrlCatcher opener;
    QWidget host;
    UpdateBanner banner(&host);
    // A child is visible only while its parent is, so the host must be shown for the visibility
    // checks to mean anything.
    host.show();
    EXPECT_FALSE(banner.isVisible());
    EXPECT_EQ(banner.size(), QSize(320, 130));
    auto* download = banner.findChild<QPushButton*>(QStringLiteral("updateDl"));
    // No update has been announced yet, so there is no address to open.
    download->click();
    EXPECT_TRUE(opener.urls.isEmpty());

    banner.showUpdate(QStringLiteral("2.3.0"), QStringLiteral("https://example.test/a"));
    // The second announcement replaces both the version text and the address of the first.
    banner.showUpdate(QStringLiteral("2.4.0"), QStringLiteral("https://example.test/b"));
    EXPECT_TRUE(banner.isVisible());
    EXPECT_EQ(banner.findChild<QLabel*>(QStringLiteral("updateMsg"))->text(),
              QStringLiteral("Version <b>2.4.0</b> is now available."));
    download->click();
    EXPECT_EQ(opener.urls, QList<QUrl>{QUrl(QStringLiteral("https://example.test/b"))});

    banner.applyTheme(true);
    EXPECT_TRUE(banner.styleSheet().contains(QStringLiteral("#1E293B")));
    banner.findChild<QPushButton*>(QStringLiteral("updateClose"))->click();
    EXPECT_FALSE(banner.isVisible());
}

TEST_F(ServiceTest, NotificationBarDismissalIsRecordedOnlyWhenMarked)
{
    QWidget host;
    NotificationBar bar(&host);
    host.show();
    EXPECT_FALSE(bar.isVisible());
    bar.setText(QStringLiteral("Title"), QStringLiteral("Body"));
    bar.showBar();
    EXPECT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.findChild<QLabel*>(QStringLiteral("notifTitle"))->text(), QStringLiteral("Title"));

    QSignalSpy dismissed(&bar, &NotificationBar::dismissed);
    bar.findChild<QPushButton*>(QStringLiteral("notifClose"))->click();
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_FALSE(bar.isVisible());

    // Closing the bar emitted its signal but stored nothing under this key; markDismissed() does
    // that, and for the given key only.
    EXPECT_FALSE(NotificationBar::isDismissed(QStringLiteral("welcome")));
    NotificationBar::markDismissed(QStringLiteral("welcome"));
    EXPECT_TRUE(NotificationBar::isDismissed(QStringLiteral("welcome")));
    EXPECT_FALSE(NotificationBar::isDismissed(QStringLiteral("other")));
}
