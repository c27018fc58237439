/*
 * Drives the merge action by its shortcut in a window without tabs and checks which dialog ran.
 */
#include <QAction>
#include <QKeySequence>
#include <QTest>

#include <gtest/gtest.h>

#include "WindowTestSupport.h"

TEST(WindowMerge, CtrlMRunsTheMergeDialogWithNoDocumentOpen)
{
    WindowFixture f;
    QAction* merge = f.window().actionNamed(QStringLiteral("Merge PDFs"));
    ASSERT_NE(merge, nullptr);
    EXPECT_TRUE(merge->isEnabled());
    EXPECT_EQ(merge->shortcut(), QKeySequence(QStringLiteral("Ctrl+M")));
    ASSERT_TRUE(f.window().documentTabs().isEmpty());

    // Qt fires a window's shortcuts only while that window is active, so activation comes before
    // the key press.
    f.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window()));
    QTest::keyClick(&f.window(), Qt::Key_M, Qt::ControlModifier);
    // Comparing the whole list also fails if the dialog ran twice.
    EXPECT_EQ(f.dialogs().executed, QStringList{QStringLiteral("Merge PDFs — Velmora")});
    // The dialog is gone once it has run.
    EXPECT_TRUE(f.window().findChildren<QDialog*>().isEmpty());
}
