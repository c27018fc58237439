/*
 * Checks the main window's surface: what a fresh window shows, its help box and themes, dropped
 * files and the find bar. Each test builds its own WindowFixture, drives the window through
 * actions, direct handler calls or synthetic events, then reads the state back from widgets.
 * Dialogs do not wait for a user: the fixture records their titles and texts, and the tests
 * compare those. The theme is the exception to per-window state, since it is read from the
 * application's style sheet.
 */
#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QUrl>

#include <gtest/gtest.h>

#include "FindBar.h"
#include "PdfBuilder.h"
#include "QtPrinters.h"
#include "WindowTestSupport.h"

TEST(WindowShell, StartsWithWelcomeToolbarAndLaterFeaturesDisabled)
{
    WindowFixture f;
    MainWindow& w = f.window();
    // ASSERT rather than EXPECT, since tabText(0) means nothing without a tab. The welcome page
    // counts as a tab here but not in documentTabs(), which is empty.
    ASSERT_EQ(w.tabWidget()->count(), 1);
    EXPECT_EQ(w.tabWidget()->tabText(0), QStringLiteral("Welcome"));
    EXPECT_TRUE(w.documentTabs().isEmpty());
    EXPECT_EQ(w.zoomField()->text(), QStringLiteral("100%"));
    EXPECT_FALSE(w.findBarWidget()->isVisible());
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Velmora PDF  ·  Open a PDF to get started"));
    EXPECT_FALSE(w.isDarkMode());

    QToolBar* bar = w.findChild<QToolBar*>(QStringLiteral("Actions"));
    ASSERT_NE(bar, nullptr);
    QStringList texts;
    // Separators and actions without text are skipped, so the comparison pins the names and order
    // of the labelled actions. Hidden actions are still in actions(), which is why both signature
    // entries are expected although they are invisible.
    for (QAction* a : bar->actions())
        if (!a->isSeparator() && !a->text().isEmpty())
            texts << a->text();
    EXPECT_EQ(texts, (QStringList{"Open", "Save", "Save As", "Merge PDFs", "Extract All", "Sign PDF…",
                                  "✔ Finalize Signature", "✖ Cancel Signature", "Print", "Continuous", "Fit Page",
                                  "Dark Mode", "About", "Translate", "Help"}));
    EXPECT_TRUE(w.actionNamed(QStringLiteral("Extract All"))->isEnabled());
    EXPECT_TRUE(w.actionNamed(QStringLiteral("Sign PDF…"))->isEnabled());
    EXPECT_FALSE(w.actionNamed(QStringLiteral("✔ Finalize Signature"))->isVisible());
    EXPECT_FALSE(w.actionNamed(QStringLiteral("✖ Cancel Signature"))->isVisible());
    EXPECT_EQ(w.actionNamed(QStringLiteral("Open"))->shortcut(), QKeySequence(QKeySequence::Open));
    EXPECT_EQ(w.actionNamed(QStringLiteral("Help"))->shortcut(), QKeySequence(QStringLiteral("F1")));
    EXPECT_EQ(w.actionNamed(QStringLiteral("Fit Page"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+F")));
}

TEST(WindowShell, HelpBoxAndThemes)
{
    WindowFixture f;
    f.window().showHelp();
    ASSERT_EQ(f.dialogs().executed, QStringList{QStringLiteral("Help — Shortcuts & Instructions")});
    EXPECT_TRUE(f.dialogs().executedTexts[0].startsWith(
        QStringLiteral("<h3 style='margin-top:0'>Keyboard shortcuts</h3><table cellspacing='6'><tr><td><b>Ctrl+O</b>")));
    EXPECT_TRUE(f.dialogs().executedTexts[0].endsWith(
        QStringLiteral("<td>Reset translation consent</td></tr></table>")));

    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("background: #F5F5F5")));
    f.window().actionNamed(QStringLiteral("Dark Mode"))->setChecked(true);
    EXPECT_TRUE(f.window().isDarkMode());
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("background: #1E1E1E")));
    // Switching back checks the return path and leaves the application-wide style sheet light
    // again.
    f.window().actionNamed(QStringLiteral("Dark Mode"))->setChecked(false);
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("background: #F5F5F5")));
}

TEST(WindowShell, DropOpensOnlyLocalPdfFiles)
{
    WindowFixture f;
    const QString pdf = f.writePdf(QStringLiteral("A.PDF"), PdfBuilder::pagesOfSize(1, 200, 200));
    const QString txt = f.writePdf(QStringLiteral("b.txt"), "text");
    QMimeData data;
    // One drop mixes three cases: a local PDF with an upper-case suffix, a local file of another
    // type and a remote PDF. Only the first may open, hence one document tab below. The events
    // hold just a pointer to data, so it must outlive both sends.
    data.setUrls({QUrl::fromLocalFile(pdf), QUrl::fromLocalFile(txt), QUrl(QStringLiteral("https://example.org/c.pdf"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f.window(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f.window(), &drop);
    ASSERT_EQ(f.window().documentTabs().size(), 1);
    EXPECT_EQ(f.window().documentTabs()[0]->filePath, pdf);
    EXPECT_TRUE(f.waitForPage(0));

    QMimeData plain;
    plain.setText(QStringLiteral("no urls"));
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &plain, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f.window(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST(WindowShell, EscapeClosesOnlyTheFindBar)
{
    WindowFixture f;
    // The handlers are called directly, so the test does not depend on keyboard focus.
    f.window().onFindShortcut();
    EXPECT_TRUE(f.window().findBarWidget()->isVisible());
    f.window().onEscapeShortcut();
    EXPECT_FALSE(f.window().findBarWidget()->isVisible());
}
