/*
 * Shows the sign dialog with a valid and an expired certificate, checks its status line and saves
 * a picture of each. Filling in the path and password is enough to run the check, so the status
 * can be read without a click on Sign.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "SignDialog.h"
#include "SigningFixtures.h"
#include "TestFiles.h"

TEST(SignDialogScreen, CheckedDialogsAreCapturedForReview)
{
    struct Case
    {
        const char* name;
        QString pfx;
        QString status;   // a piece of the status line
        QString shot;
    };
    const Case cases[] = {
        {"valid", signtest::certificates().selfSigned, QStringLiteral("certificate valid"),
         QStringLiteral("sign_dialog.png")},
        {"expired", signtest::certificates().expired, QStringLiteral("Certificate expired on"),
         QStringLiteral("sign_dialog_expired.png")},
    };
    // Each case gets a dialog of its own, so no status is left over from the one before. The
    // status is matched by a piece, since the full text also holds markup and the signer's name or
    // the date.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignDialog dialog;
        dialog.findChild<QLineEdit*>(QStringLiteral("pfxPath"))->setText(c.pfx);
        dialog.findChild<QLineEdit*>(QStringLiteral("password"))->setText(signtest::kPassword);
        dialog.findChild<QLineEdit*>(QStringLiteral("reason"))->setText(QStringLiteral("Reviewed drawings"));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("status"))->text().contains(c.status));

        const QImage shot = dialog.grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(testfiles::artifactsDir() + QLatin1Char('/') + c.shot));
    }
}
