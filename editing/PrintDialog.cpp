#include "PrintDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "PdfDocument.h"
#include "PdfPrinter.h"

PrintDialog::PrintDialog(PdfDocument* document, QWidget* parent)
    : QDialog(parent)
    , m_document(document)
    , m_printer(QPrinter::ScreenResolution)
{
    setWindowTitle(QStringLiteral("Print — Velmora PDF"));
    setMinimumWidth(420);
    buildForm();
}

void PrintDialog::buildForm()
{
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;

    m_printerBox = new QComboBox(this);
    m_printerBox->setObjectName(QStringLiteral("printerBox"));
    const QStringList names = QPrinterInfo::availablePrinterNames();
    if (names.isEmpty()) {
        m_printerBox->addItem(kDefaultPrinterItem);
    } else {
        m_printerBox->addItems(names);
        m_printerBox->setCurrentIndex(std::max(0, static_cast<int>(names.indexOf(QPrinterInfo::defaultPrinter().printerName()))));
    }
    form->addRow(QStringLiteral("Printer:"), m_printerBox);

    m_paperBox = new QComboBox(this);
    m_paperBox->setObjectName(QStringLiteral("paperBox"));
    const std::pair<const char*, QPageSize::PageSizeId> papers[] = {
        {"A4", QPageSize::A4},         {"A3", QPageSize::A3},     {"A5", QPageSize::A5},
        {"Letter", QPageSize::Letter}, {"Legal", QPageSize::Legal}, {"Tabloid", QPageSize::Tabloid},
    };
    for (const auto& [text, id] : papers)
        m_paperBox->addItem(QString::fromLatin1(text), static_cast<int>(id));
    m_paperBox->setCurrentIndex(0);
    form->addRow(QStringLiteral("Paper size:"), m_paperBox);

    m_colorBox = new QComboBox(this);
    m_colorBox->setObjectName(QStringLiteral("colorBox"));
    m_colorBox->addItem(QStringLiteral("Color"), static_cast<int>(QPrinter::Color));
    m_colorBox->addItem(QStringLiteral("Grayscale"), static_cast<int>(QPrinter::GrayScale));
    m_colorBox->setCurrentIndex(0);
    form->addRow(QStringLiteral("Color mode:"), m_colorBox);

    m_qualityBox = new QComboBox(this);
    m_qualityBox->setObjectName(QStringLiteral("qualityBox"));
    m_qualityBox->addItems({QStringLiteral("150 dpi"), QStringLiteral("300 dpi"), QStringLiteral("600 dpi")});
    m_qualityBox->setCurrentIndex(1);
    form->addRow(QStringLiteral("Quality:"), m_qualityBox);

    m_rangeEdit = new QLineEdit(this);
    m_rangeEdit->setObjectName(QStringLiteral("rangeEdit"));
    m_rangeEdit->setPlaceholderText(QStringLiteral("All pages  (e.g. 1-3, 5, 7-9)"));
    form->addRow(QStringLiteral("Page range:"), m_rangeEdit);

    m_fitBox = new QCheckBox(QStringLiteral("Scale to fit page"), this);
    m_fitBox->setObjectName(QStringLiteral("fitBox"));
    m_fitBox->setChecked(true);
    form->addRow(QString(), m_fitBox);

    layout->addLayout(form);
    layout->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    auto* settings = new QPushButton(QStringLiteral("Printer settings…"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* print = new QPushButton(QStringLiteral("Print"), this);
    print->setDefault(true);
    buttons->addWidget(settings);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(print);
    layout->addLayout(buttons);

    connect(settings, &QPushButton::clicked, this, &PrintDialog::openPrinterSettings);
    connect(print, &QPushButton::clicked, this, &PrintDialog::onPrint);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

namespace {

// A base-10 integer; 0 for a text that is not one. ok tells whether it was read.
int readInt(const QString& text, bool* ok = nullptr)
{
    bool read = false;
    const int value = text.trimmed().toInt(&read, 10);
    if (ok)
        *ok = read;
    return read ? value : 0;
}

// The 0-based index of a typed page number: past the end is the last page, before the
// start the first.
int clampedIndex(int number, int pageCount)
{
    int index = number > pageCount ? pageCount - 1 : number - 1;
    return index < 0 ? 0 : index;
}

}  // namespace

QList<PageRange> PrintDialog::parsePageRange() const
{
    const int n = m_document ? m_document->pageCount() : 0;
    const QString text = m_rangeEdit->text().trimmed();
    if (text.isEmpty())
        return {PageRange{0, n - 1}};

    QList<PageRange> ranges;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!part.contains(QLatin1Char('-'))) {
            bool ok = false;
            const int k = readInt(part, &ok);
            // A number outside the int range is not read, and neither is a word: both
            // name no page.
            if (ok && k >= 1 && k <= n)
                ranges << PageRange{k - 1, k - 1};
            continue;
        }
        const QStringList ends = part.split(QLatin1Char('-'), Qt::KeepEmptyParts);
        if (ends.size() != 2)
            continue;
        ranges << PageRange{clampedIndex(readInt(ends[0]), n), clampedIndex(readInt(ends[1]), n)};
    }
    return ranges;
}

void PrintDialog::openPrinterSettings()
{
    QPrintDialog dialog(&m_printer, this);
    dialog.exec();
}

void PrintDialog::onPrint()
{
    if (!m_document || !m_document->handle())
        return;

    if (m_printerBox->currentText() != kDefaultPrinterItem)
        m_printer.setPrinterName(m_printerBox->currentText());
    m_printer.setPageSize(QPageSize(static_cast<QPageSize::PageSizeId>(m_paperBox->currentData().toInt())));
    m_printer.setColorMode(static_cast<QPrinter::ColorMode>(m_colorBox->currentData().toInt()));
    m_printer.setResolution(readInt(m_qualityBox->currentText().split(QLatin1Char(' '), Qt::KeepEmptyParts).value(0)));

    QList<int> pages;
    for (const PageRange& range : parsePageRange())
        for (int index = range.from; index <= range.to; ++index)
            pages << index;

    PdfPrinter pagePrinter;
    pagePrinter.printPages(m_document->handle(), &m_printer, pages);
    accept();
}

void showPrintDialog(PdfDocument* document, QWidget* parent, const DialogRunner& run)
{
    PrintDialog dialog(document, parent);
    if (run)
        run(&dialog);
    else
        dialog.exec();
}
