// The page menu as a user sees it, with its "Send to Tab →" submenu open: a screenshot
// kept in the artifacts.
#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "TestFiles.h"
#include "WindowTestSupport.h"

// Opens three documents, drives the window's page menu from inside the scripted menu answer, and
// checks the submenu's entries and the grabbed picture once the handler has returned.
TEST(WindowPageMenuScreen, SendToTabSubmenuShot)
{
    WindowFixture f;
    ASSERT_TRUE(f.openAndWait(f.writePdf("notes.pdf", PdfBuilder::textDocument(2))));
    ASSERT_TRUE(f.openAndWait(f.writePdf("report.pdf", PdfBuilder::textDocument(3))));
    ASSERT_TRUE(f.openAndWait(f.writePdf("slides.pdf", PdfBuilder::textDocument(4))));

    QImage shot;
    QStringList submenuEntries;
    // Runs during onPageContextMenu below, so capturing the locals by reference is sound. An early
    // return leaves the entries empty and the shot null, which the checks at the end report.
    f.dialogs().menuAnswer = [&](QMenu* menu) -> QAction* {
        const QPoint at = f.window().mapToGlobal(QPoint(120, 140));
        menu->popup(at);
        if (!QTest::qWaitForWindowExposed(menu))
            return nullptr;
        QAction* send = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("Send to Tab →"))
                send = action;
        if (!send)
            return nullptr;
        // The Right key opens the submenu of the active entry, so the entry is made active first.
        menu->setActiveAction(send);
        QTest::keyClick(menu, Qt::Key_Right);
        QMenu* submenu = send->menu();
        if (!QTest::qWaitForWindowExposed(submenu))
            return nullptr;
        for (QAction* action : submenu->actions())
            submenuEntries << action->text();
        // Both menus are top-level windows with screen coordinates, so the screen is grabbed over
        // their union, 20 pixels wider on each side.
        const QRect area = menu->geometry().united(submenu->geometry()).adjusted(-20, -20, 20, 20);
        shot = f.window().screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        menu->hide();
        return nullptr;
    };
    f.window().onPageContextMenu(1, QPoint());

    // slides.pdf, opened last, is the current tab and therefore not listed.
    EXPECT_EQ(submenuEntries, (QStringList{"notes.pdf", "report.pdf"}));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(testfiles::artifactsDir() + QStringLiteral("/page_menu_send_to_tab.png")));
}
