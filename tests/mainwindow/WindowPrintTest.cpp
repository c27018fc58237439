#include <QAction>
#include <QKeySequence>

#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "QtPrinters.h"
#include "WindowTestSupport.h"

TEST(WindowPrint, PrintRunsTheDialogOnlyForAnOpenDocument)
{
    WindowFixture f;
    QAction* print = f.window().actionNamed(QStringLiteral("Print"));
    ASSERT_NE(print, nullptr);
    EXPECT_TRUE(print->isEnabled());
    EXPECT_EQ(print->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));

    print->trigger();
    EXPECT_TRUE(f.dialogs().executed.isEmpty());

    ASSERT_NE(f.openAndWait(f.writePdf(QStringLiteral("p.pdf"), PdfBuilder::pagesOfSize(2, 300, 400))), nullptr);
    print->trigger();
    EXPECT_EQ(f.dialogs().executed, QStringList{QStringLiteral("Print — Velmora PDF")});
}
