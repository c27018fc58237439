#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "SignDialog.h"
#include "SigningFixtures.h"
#include "TestFiles.h"

TEST(SignDialogScreen, DialogAfterASuccessfulCheckIsCapturedForReview)
{
    SignDialog dialog;
    dialog.findChild<QLineEdit*>(QStringLiteral("pfxPath"))->setText(signtest::certificates().selfSigned);
    dialog.findChild<QLineEdit*>(QStringLiteral("password"))->setText(signtest::kPassword);
    dialog.findChild<QLineEdit*>(QStringLiteral("reason"))->setText(QStringLiteral("Reviewed drawings"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("status"))->text().contains(QStringLiteral("certificate valid")));

    const QImage shot = dialog.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(testfiles::artifactsDir() + QStringLiteral("/sign_dialog.png")));
}
