#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "PdfDocument.h"
#include "PrintCheck.h"
#include "PrintDialog.h"
#include "QtPrinters.h"
#include "TestFiles.h"

using namespace printcheck;

namespace {

QPushButton* button(QDialog* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

template <typename W>
W* field(QDialog* dialog, const char* name)
{
    return dialog->findChild<W*>(QString::fromLatin1(name));
}

QStringList itemTexts(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// An open document of marked pages, and a print run through showPrintDialog whose
// scripted runner points the printer at a PDF file, lets the test fill the form, presses
// a button and records the dialog's result.
struct DialogFixture {
    QTemporaryDir dir;
    PdfDocument document;
    QString output;
    int result = -1;
    bool stayedOpen = false;

    explicit DialogFixture(const QByteArray& pdf)
    {
        const QString input = dir.filePath(QStringLiteral("in.pdf"));
        testfiles::write(input, pdf);
        EXPECT_TRUE(document.open(input));
        output = dir.filePath(QStringLiteral("printed.pdf"));
    }

    void print(const std::function<void(PrintDialog*)>& fill, const QString& press = QStringLiteral("Print"))
    {
        showPrintDialog(&document, nullptr, [&](QDialog* d) {
            auto* dialog = qobject_cast<PrintDialog*>(d);
            EXPECT_NE(dialog, nullptr);
            if (!dialog)
                return -1;
            dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
            dialog->printer()->setOutputFileName(output);
            // Whatever printers this machine has, the default item names none of them.
            QComboBox* printers = field<QComboBox>(dialog, "printerBox");
            if (printers->findText(PrintDialog::kDefaultPrinterItem) < 0)
                printers->addItem(PrintDialog::kDefaultPrinterItem);
            printers->setCurrentText(PrintDialog::kDefaultPrinterItem);
            // The lowest resolution keeps the renders small unless a case asks otherwise.
            field<QComboBox>(dialog, "qualityBox")->setCurrentText(QStringLiteral("150 dpi"));
            if (fill)
                fill(dialog);
            dialog->show();
            button(dialog, press)->click();
            stayedOpen = dialog->isVisible();
            result = dialog->result();
            return result;
        });
    }

    void printRange(const QString& text)
    {
        print([&](PrintDialog* d) { field<QLineEdit>(d, "rangeEdit")->setText(text); });
    }
};

}  // namespace

TEST(PrintDialog, FormStartsWithItsRowsItemsAndButtons)
{
    PdfDocument document;
    PrintDialog dialog(&document);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Print — Velmora PDF"));
    EXPECT_EQ(dialog.minimumWidth(), 420);

    auto* form = dialog.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->rowCount(), 6);
    QStringList labels;
    for (int row = 0; row < form->rowCount(); ++row) {
        auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)
                                                ? form->itemAt(row, QFormLayout::LabelRole)->widget()
                                                : nullptr);
        labels << (label ? label->text() : QString());
    }
    EXPECT_EQ(labels, (QStringList{"Printer:", "Paper size:", "Color mode:", "Quality:", "Page range:", ""}));

    auto* printers = field<QComboBox>(&dialog, "printerBox");
    const QStringList names = QPrinterInfo::availablePrinterNames();
    if (names.isEmpty())
        EXPECT_EQ(itemTexts(printers), QStringList{PrintDialog::kDefaultPrinterItem});
    else
        EXPECT_EQ(itemTexts(printers), names);

    auto* paper = field<QComboBox>(&dialog, "paperBox");
    EXPECT_EQ(itemTexts(paper), (QStringList{"A4", "A3", "A5", "Letter", "Legal", "Tabloid"}));
    EXPECT_EQ(paper->itemData(3).toInt(), int(QPageSize::Letter));
    EXPECT_EQ(paper->currentText(), QStringLiteral("A4"));
    auto* colour = field<QComboBox>(&dialog, "colorBox");
    EXPECT_EQ(itemTexts(colour), (QStringList{"Color", "Grayscale"}));
    EXPECT_EQ(colour->itemData(1).toInt(), int(QPrinter::GrayScale));
    EXPECT_EQ(colour->currentText(), QStringLiteral("Color"));
    auto* quality = field<QComboBox>(&dialog, "qualityBox");
    EXPECT_EQ(itemTexts(quality), (QStringList{"150 dpi", "300 dpi", "600 dpi"}));
    EXPECT_EQ(quality->currentText(), QStringLiteral("300 dpi"));
    auto* range = field<QLineEdit>(&dialog, "rangeEdit");
    EXPECT_TRUE(range->text().isEmpty());
    EXPECT_EQ(range->placeholderText(), QStringLiteral("All pages  (e.g. 1-3, 5, 7-9)"));
    auto* fit = field<QCheckBox>(&dialog, "fitBox");
    EXPECT_EQ(fit->text(), QStringLiteral("Scale to fit page"));
    EXPECT_TRUE(fit->isChecked());

    QStringList buttons;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        buttons << b->text();
    EXPECT_EQ(buttons, (QStringList{"Printer settings…", "Cancel", "Print"}));
    EXPECT_TRUE(button(&dialog, QStringLiteral("Print"))->isDefault());
}

TEST(PrintDialog, RangeTextChoosesThePagesAndTheirOrder)
{
    struct Case {
        const char* text;
        int pages;
        QList<int> printed;
    };
    const Case cases[] = {
        {"", 5, {0, 1, 2, 3, 4}},
        {"1-3, 5, 7-9", 6, {0, 1, 2, 4, 5}},
        {"3,1,3", 5, {2, 0, 2}},
    };
    for (const Case& c : cases) {
        DialogFixture f(markedPages(c.pages));
        f.printRange(QString::fromUtf8(c.text));
        EXPECT_EQ(f.result, QDialog::Accepted) << c.text;
        EXPECT_EQ(pageCount(f.output), c.printed.size()) << c.text;
        EXPECT_EQ(printedMarks(f.output), c.printed) << c.text;
    }
}

TEST(PrintDialog, RangeThatNamesNoPageWritesNothingAndCloses)
{
    for (const char* text : {"0", "x", "12", "4-", "5-2"}) {
        DialogFixture f(markedPages(10));
        f.printRange(QString::fromUtf8(text));
        EXPECT_EQ(f.result, QDialog::Accepted) << text;
        EXPECT_FALSE(f.stayedOpen) << text;
        EXPECT_FALSE(QFile::exists(f.output)) << text;
    }
}

TEST(PrintDialog, FormChoicesReachThePrinterOverItsOwnSettings)
{
    DialogFixture f(markedPages(2, 612, 792));
    f.print([](PrintDialog* d) {
        // As if chosen in the system dialog: the form's paper wins, the orientation stays.
        d->printer()->setPageSize(QPageSize(QPageSize::Letter));
        d->printer()->setPageOrientation(QPageLayout::Landscape);
        d->printer()->setResolution(600);
        field<QComboBox>(d, "paperBox")->setCurrentText(QStringLiteral("A3"));
        field<QComboBox>(d, "qualityBox")->setCurrentText(QStringLiteral("150 dpi"));
    });
    EXPECT_EQ(f.result, QDialog::Accepted);
    EXPECT_EQ(pageCount(f.output), 2);
    const QSizeF size = pageSize(f.output);
    EXPECT_NEAR(size.width(), 1190.55, 0.5);
    EXPECT_NEAR(size.height(), 841.89, 0.5);
    const QList<ImageInfo> list = images(f.output);
    ASSERT_EQ(list.size(), 2);
    for (const ImageInfo& image : list) {
        EXPECT_EQ(QSize(image.width, image.height), QSize(1275, 1650));
        EXPECT_EQ(image.color, QStringLiteral("rgb"));
    }
}

TEST(PrintDialog, GrayscaleModeSendsGrayPages)
{
    DialogFixture f(markedPages(1));
    f.print([](PrintDialog* d) { field<QComboBox>(d, "colorBox")->setCurrentText(QStringLiteral("Grayscale")); });
    const QList<ImageInfo> list = images(f.output);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].color, QStringLiteral("gray"));
}

TEST(PrintDialog, DefaultPrinterKeepsThePrintersOwnDestination)
{
    DialogFixture f(markedPages(1));
    QString destination;
    QPrinter::OutputFormat format = QPrinter::NativeFormat;
    f.print([&](PrintDialog* d) {
        // Read back once Print has run: the dialog still holds the printer then.
        QObject::connect(d, &QDialog::accepted, [&, d] {
            destination = d->printer()->outputFileName();
            format = d->printer()->outputFormat();
        });
    });
    EXPECT_EQ(destination, f.output);
    EXPECT_EQ(format, QPrinter::PdfFormat);
    EXPECT_EQ(pageCount(f.output), 1);
}

TEST(PrintDialog, CancelOrADocumentNotOpenPrintsNothing)
{
    DialogFixture f(markedPages(2));
    f.print({}, QStringLiteral("Cancel"));
    EXPECT_EQ(f.result, QDialog::Rejected);
    EXPECT_FALSE(f.stayedOpen);
    EXPECT_FALSE(QFile::exists(f.output));

    // Print with no document behind the dialog leaves it open and prints nothing.
    f.document.close();
    f.print({});
    EXPECT_TRUE(f.stayedOpen);
    EXPECT_FALSE(QFile::exists(f.output));
}

TEST(PrintDialog, PrinterSettingsRunsTheSystemDialogOnTheFormsPrinter)
{
    PdfDocument document;
    PrintDialog dialog(&document);
    QPrinter* seen = nullptr;
    QWidget* seenParent = nullptr;
    // The system dialog runs its own event loop; the first event it handles answers it.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* system = qobject_cast<QPrintDialog*>(modal)) {
            seen = system->printer();
            seenParent = system->parentWidget();
        }
        if (modal)
            modal->close();
    });
    button(&dialog, QStringLiteral("Printer settings…"))->click();
    EXPECT_EQ(seen, dialog.printer());
    EXPECT_EQ(seenParent, &dialog);
}
