// The input a window that waits for work holds back, and the windows it lets through.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "InputBlocker.h"

TEST(InputBlocker, HoldsTheWaitingWindowsInputAndLetsAWindowOpenedAboveItAnswer)
{
    QWidget waiting;
    auto* field = new QLineEdit(&waiting);
    waiting.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&waiting));

    InputBlocker blocker(qApp);
    QSignalSpy closes(&blocker, &InputBlocker::closeRequested);
    QSignalSpy refused(&blocker, &InputBlocker::inputRefused);
    QTest::keyClicks(field, QStringLiteral("ab"));
    EXPECT_TRUE(field->text().isEmpty());
    // Each key pressed is told once, its release not at all.
    EXPECT_EQ(refused.size(), 2);
    EXPECT_FALSE(waiting.close());
    EXPECT_TRUE(waiting.isVisible());
    ASSERT_EQ(closes.size(), 1);
    EXPECT_EQ(closes.first().first().value<QWidget*>(), &waiting);

    // A box opened now, as a result arriving during the wait would open it.
    QDialog box(&waiting);
    auto* answer = new QLineEdit(&box);
    auto* ok = new QPushButton(QStringLiteral("OK"), &box);
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(answer);
    layout->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTest::keyClicks(answer, QStringLiteral("yes"));
    EXPECT_EQ(answer->text(), QStringLiteral("yes"));
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(box.result(), QDialog::Accepted);
    EXPECT_FALSE(box.isVisible());

    // The waiting window still takes nothing; a child widget closed by the program is no
    // close request.
    QTest::keyClicks(field, QStringLiteral("c"));
    EXPECT_TRUE(field->text().isEmpty());
    field->close();
    EXPECT_EQ(closes.size(), 1);
}
