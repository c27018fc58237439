/*
 * Shows the print dialog on the real screen and saves pictures of it, one with a filled range
 * field and one while a print runs. Both tests open the same nine-page document from a temporary
 * folder. The second sends the print to a PDF file and holds the PDFium mutex, so that the job
 * cannot get past its first page while the screen is read. It then cancels, frees the mutex and
 * waits for the job to end before it saves the picture.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfiumLibrary.h"
#include "PrintDialog.h"
#include "TestFiles.h"

namespace {

// Whether the screen shows the widget as it draws itself: the same size, and pixels that
// differ by little (the compositor's rounding) nearly everywhere.
bool onScreen(QWidget* widget)
{
    // Window 0 below means the whole desktop, so the widget's corner is needed in global
    // coordinates.
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    const QImage seen = widget->screen()
                            ->grabWindow(0, at.x(), at.y(), widget->width(), widget->height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    const QImage own = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Unequal sizes fail at once, which also keeps the pixel loop within both images.
    if (seen.size() != own.size() || own.isNull())
        return false;
    qint64 differing = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            if (qAbs(qGray(seen.pixel(x, y)) - qGray(own.pixel(x, y))) > 24)
                ++differing;
    // Under one pixel in a hundred, in whole numbers: of a 200 x 20 label's 4000 pixels, 39 may
    // differ (3900 < 4000), but 40 may not.
    return differing * 100 < qint64(own.width()) * own.height();
}

// A document of nine letter pages, open, in a folder of its own.
struct NinePages
{
    NinePages()
    {
        const QString path = dir.filePath(QStringLiteral("d.pdf"));
        testfiles::write(path, PdfBuilder::pagesOfSize(9, 612, 792));
        document.open(path);
    }
    // Declared before the document, so it is destroyed after it: the folder outlives the open
    // file.
    QTemporaryDir dir;
    PdfDocument document;
};

}  // namespace

TEST(PrintDialogScreen, ShownDialogIsCapturedForReview)
{
    NinePages nine;
    ASSERT_EQ(nine.document.pageCount(), 9);
    PrintDialog dialog(&nine.document);
    dialog.findChild<QLineEdit*>(QStringLiteral("rangeEdit"))->setText(QStringLiteral("1-3, 5, 7-9"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_GE(dialog.width(), 420);

    const QImage shot = dialog.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(testfiles::artifactsDir() + QStringLiteral("/print_dialog.png")));
}

TEST(PrintDialogScreen, ProgressOnScreenWhileAPrintRuns)
{
    NinePages nine;
    ASSERT_EQ(nine.document.pageCount(), 9);
    PrintDialog dialog(&nine.document);
    dialog.printer()->setOutputFormat(QPrinter::PdfFormat);
    dialog.printer()->setOutputFileName(nine.dir.filePath(QStringLiteral("printed.pdf")));
    auto* printers = dialog.findChild<QComboBox*>(QStringLiteral("printerBox"));
    // A box filled with real printers may lack this item, and setCurrentText would then leave a
    // real printer chosen.
    if (printers->findText(PrintDialog::kDefaultPrinterItem) < 0)
        printers->addItem(PrintDialog::kDefaultPrinterItem);
    printers->setCurrentText(PrintDialog::kDefaultPrinterItem);
    dialog.findChild<QComboBox*>(QStringLiteral("qualityBox"))->setCurrentText(QStringLiteral("150 dpi"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    QImage shot;
    {
        // The job waits at its first page while the screen is read.
        QMutexLocker hold(pdfiumMutex());
        // The click returns although this thread holds the mutex, because the pages are printed on
        // another thread.
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Print"))
                b->click();
        ASSERT_TRUE(dialog.isPrinting());
        auto* message = dialog.findChild<QLabel*>(QStringLiteral("printMessage"));
        auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("printProgress"));
        ASSERT_TRUE(message->isVisible() && bar->isVisible());
        EXPECT_EQ(message->text(), QStringLiteral("Printing page 1 of 9"));
        // Until the screen shows the grown form with the progress on it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return onScreen(message) && onScreen(bar); }, 20000));
        // Print is the last of the dialog's push buttons, after the settings button and Cancel.
        auto* print = dialog.findChildren<QPushButton*>().last();
        EXPECT_FALSE(print->isEnabled());
        const QRect frame = dialog.frameGeometry().adjusted(-10, -10, 10, 10);
        shot = dialog.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
        dialog.reject();   // the print stops after its first page, once the mutex is free
    }
    // This wait has to follow the block above: while the mutex is held, the job cannot finish its
    // page and stop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isPrinting(); }, 60000));
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(testfiles::artifactsDir() + QStringLiteral("/print_dialog_progress.png")));
}
