/*
 * Drives the window's Print action through a fixture that stands in for the user: dialogs that
 * would be shown are recorded in executed, and execAnswer acts inside them. One test checks that
 * Print brings up its dialog only when a document is open. The other prints to a PDF file from
 * within the dialog's answer while a page reorder's result is waiting to land, and checks that the
 * tab takes up that result only once the dialog is gone.
 */
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PrintDialog.h"
#include "QtPrinters.h"
#include "TaskPool.h"
#include "WindowTestSupport.h"

TEST(WindowPrint, PrintRunsTheDialogOnlyForAnOpenDocument)
{
    WindowFixture f;
    QAction* print = f.window().actionNamed(QStringLiteral("Print"));
    ASSERT_NE(print, nullptr);
    EXPECT_TRUE(print->isEnabled());
    EXPECT_EQ(print->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));

    // The action is enabled even with no tab open, so it is the trigger itself that has to come to
    // nothing.
    print->trigger();
    EXPECT_TRUE(f.dialogs().executed.isEmpty());

    ASSERT_NE(f.openAndWait(f.writePdf(QStringLiteral("p.pdf"), PdfBuilder::pagesOfSize(2, 300, 400))), nullptr);
    print->trigger();
    EXPECT_EQ(f.dialogs().executed, QStringList{QStringLiteral("Print — Velmora PDF")});
}

TEST(WindowPrint, AReorderEndingWhileTheDialogIsUpIsAdoptedAfterIt)
{
    // The dialog's loop delivers what finishes meanwhile; the print reads the document from
    // a pool thread, so the reorder may not reopen it under the print.
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("r.pdf"), PdfBuilder::textDocument(3)));
    ASSERT_TRUE(tab);
    const QString before = tab->document->path();
    const QString printed = f.dir() + QStringLiteral("/printed.pdf");

    // The test runs no event loop between this call and the Print trigger, so the result is still
    // undelivered when the dialog comes up.
    f.window().onPagesReordered({2, 0, 1});
    bool keptWhileUp = false;
    // Neither Accepted (1) nor Rejected (0), so a print that never got to its end cannot pass for
    // a result.
    int printResult = -1;
    f.dialogs().execAnswer = [&](QDialog* d) {
        auto* dialog = qobject_cast<PrintDialog*>(d);
        if (!dialog)
            return 0;
        // The reorder has ended and its result has reached the dialog's loop.
        TaskPool::instance()->waitForDone();
        // The second pass gives a turn to events that the handlers of the first one posted.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        keptWhileUp = tab->document->path() == before && !tab->modified;

        dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
        dialog->printer()->setOutputFileName(printed);
        auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printerBox"));
        if (printers->findText(PrintDialog::kDefaultPrinterItem) < 0)
            printers->addItem(PrintDialog::kDefaultPrinterItem);
        // A combo box that is not editable ignores a text missing from its list, which is why the
        // item is added first.
        printers->setCurrentText(PrintDialog::kDefaultPrinterItem);
        dialog->findChild<QComboBox*>(QStringLiteral("qualityBox"))->setCurrentText(QStringLiteral("150 dpi"));
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Print"))
                b->click();
        // Printing goes on after the click, and this wait keeps delivering events, so the path is
        // compared once more when it is over.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isPrinting(); }, 60000));
        keptWhileUp = keptWhileUp && tab->document->path() == before;
        printResult = dialog->result();
        return printResult;
    };
    f.window().actionNamed(QStringLiteral("Print"))->trigger();
    EXPECT_TRUE(keptWhileUp);
    EXPECT_EQ(printResult, QDialog::Accepted);
    EXPECT_TRUE(QFileInfo::exists(printed));

    // With the dialog closed the held result may land: the tab becomes modified and its document
    // moves to another file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->modified; }, 20000));
    EXPECT_NE(tab->document->path(), before);
    EXPECT_EQ(tab->document->pageCount(), 3);
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::overrideCursor() == nullptr; }, 20000));
    EXPECT_TRUE(f.dialogs().warnings.isEmpty());
}
