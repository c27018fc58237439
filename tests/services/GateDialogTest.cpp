/*
 * Checks the two modes of the update gate: a blocking one that ignores Esc and close() and whose
 * exit button ends the application's event loop, and a non-blocking one that closes by Esc, its
 * buttons or close(). The widgets are looked up by object name. Where the download button is
 * pressed, a UrlCatcher created beforehand lists the addresses that were opened.
 */
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "GateDialog.h"
#include "QtPrinters.h"
#include "ServiceTestEnv.h"

namespace {

const QUrl kSite(QStringLiteral("https://updates.velmora.test/"));

// Returns null when the dialog has no such button; the tests use that to check that a mode leaves
// a button out.
QPushButton* button(QWidget& dialog, const char* name)
{
    return dialog.findChild<QPushButton*>(QString::fromLatin1(name));
}

} // namespace

TEST_F(ServiceTest, BlockingGateIgnoresEscAndCloseAndKeepsOpenAfterDownload)
{
    ServiceLogCapture log;
    UrlCatcher opener;
    // The heading is empty, so the dialog picks its own by mode: "Update Required" here, "Update
    // Available" when not blocking.
    GateDialog dialog(QString(), QStringLiteral("Please <b>update</b>."), true, kSite, nullptr);
    dialog.show();

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Update Required"));
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("gateHeading"))->text(), QStringLiteral("Update Required"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("gateBody"))->text(), QStringLiteral("Please <b>update</b>."));
    EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("gateIcon"))->pixmap().isNull());
    ASSERT_NE(button(dialog, "gateExit"), nullptr);
    EXPECT_EQ(button(dialog, "gateClose"), nullptr);
    EXPECT_TRUE(button(dialog, "gateDownload")->isDefault());
    EXPECT_TRUE(log.contains(QStringLiteral("[gate] dialog created blocking= true")));

    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(log.contains(QStringLiteral("[gate] Esc pressed — ignored (blocking)")));

    // close() returns false when the widget ignores its close event, so this checks the refusal
    // itself and not only that the dialog is still visible.
    EXPECT_FALSE(dialog.close());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(log.contains(QStringLiteral("[gate] closeEvent ignored (blocking)")));

    button(dialog, "gateDownload")->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(opener.urls, QList<QUrl>{kSite});
    EXPECT_TRUE(log.contains(QStringLiteral("[gate] opening https://updates.velmora.test/")));
}

TEST_F(ServiceTest, BlockingGateExitEndsTheEventLoop)
{
    ServiceLogCapture log;
    GateDialog dialog(QStringLiteral("Update"), QString(), true, kSite, nullptr);
    bool execReturned = false;
    // The outer timer opens the dialog once the application's loop runs. The inner one is queued
    // before exec() blocks, so it presses the button from inside the dialog's own loop.
    QTimer::singleShot(0, &dialog, [&] {
        QTimer::singleShot(0, &dialog, [&] { button(dialog, "gateExit")->click(); });
        dialog.exec();
        execReturned = true;
    });
    // If the button failed to end the loop, the test would hang. After 10 seconds this ends it
    // with 99, which the check for 0 reports.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    safety.start(10000);

    EXPECT_EQ(QCoreApplication::exec(), 0);
    // Shows that the dialog's nested loop has ended as well, not just the outer one.
    EXPECT_TRUE(execReturned);
    EXPECT_TRUE(log.contains(QStringLiteral("[gate] blocking exit")));
}

TEST_F(ServiceTest, NonBlockingGateClosesByEveryWay)
{
    UrlCatcher opener;
    {
        GateDialog dialog(QString(), QString(), false, kSite, nullptr);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Update Available"));
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("gateHeading"))->text(), QStringLiteral("Update Available"));
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("gateBody"))->text(),
                  QStringLiteral("A new version is available.<br>Please download from "
                                 "<a href=\"https://updates.velmora.test/\">updates.velmora.test</a>."));
        EXPECT_EQ(button(dialog, "gateExit"), nullptr);
        dialog.show();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
        // Esc counts as rejecting, whereas the download and close buttons below both end with
        // Accepted.
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    {
        GateDialog dialog(QStringLiteral("Hi"), QString(), false, kSite, nullptr);
        dialog.show();
        button(dialog, "gateDownload")->click();
        // Unlike the blocking gate, this one closes once the download address has been opened.
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(opener.urls, QList<QUrl>{kSite});
    }
    {
        GateDialog dialog(QStringLiteral("Hi"), QString(), false, kSite, nullptr);
        dialog.show();
        button(dialog, "gateClose")->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // The button has hidden the dialog, so it is shown again to test close() on a visible one.
        dialog.show();
        EXPECT_TRUE(dialog.close());
    }
    {
        // This build names no download site: no link, and nothing to open.
        GateDialog dialog(QString(), QString(), false, nullptr);
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("gateBody"))->text(),
                  QStringLiteral("A new version is available."));
        button(dialog, "gateDownload")->click();
        // The one address comes from the download press in an earlier block, as all blocks share
        // the opener; this press added none.
        EXPECT_EQ(opener.urls.size(), 1);
    }
}
