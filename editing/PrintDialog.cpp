#include "PrintDialog.h"

#include <QCheckBox>
#include <QDebug>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>
#include <utility>

#include "PdfDocument.h"
#include "PrintedFileCheck.h"
#include "SafeFileOps.h"
#include "TaskPool.h"

PrintDialog::PrintDialog(PdfDocument* document, QWidget* parent)
    : QDialog(parent)
    , m_document(document)
    , m_printer(std::make_unique<QPrinter>(QPrinter::ScreenResolution))
{
    setWindowTitle(QStringLiteral("Print — Velmora PDF"));
    setMinimumWidth(420);
    buildForm();
    connect(&m_pagePrinter, &PdfPrinter::progress, this, &PrintDialog::onJobProgress, Qt::QueuedConnection);
    connect(&m_job, &QFutureWatcher<JobResult>::finished, this, &PrintDialog::onJobFinished);
}

PrintDialog::~PrintDialog()
{
    // The job draws on this dialog's printer and reads the document: neither may go first.
    if (m_job.isRunning()) {
        m_stopRequested = true;
        m_job.waitForFinished();
    }
    safefile::removePartialFile(m_partial);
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

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("printMessage"));
    m_message->setWordWrap(true);
    m_message->hide();
    layout->addWidget(m_message);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("printProgress"));
    m_progressBar->hide();
    layout->addWidget(m_progressBar);
    layout->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    m_settingsButton = new QPushButton(QStringLiteral("Printer settings…"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_printButton = new QPushButton(QStringLiteral("Print"), this);
    m_printButton->setDefault(true);
    buttons->addWidget(m_settingsButton);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(m_printButton);
    layout->addLayout(buttons);

    connect(m_settingsButton, &QPushButton::clicked, this, &PrintDialog::openPrinterSettings);
    connect(m_printButton, &QPushButton::clicked, this, &PrintDialog::onPrint);
    connect(cancel, &QPushButton::clicked, this, &PrintDialog::reject);
    // An old complaint about the range goes once the range is being changed.
    connect(m_rangeEdit, &QLineEdit::textEdited, this, [this] { showMessage({}); });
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
        // A missing or unreadable start is the first page and an end past the document its
        // last page; a start past the document, or an end before the start, leaves the
        // range empty (its end below its start). Neither piece can hold a sign, so the
        // numbers are never negative.
        const int from = std::max(readInt(ends[0]) - 1, 0);
        const int to = std::min(readInt(ends[1]) - 1, n - 1);
        ranges << PageRange{from, to};
    }
    return ranges;
}

void PrintDialog::openPrinterSettings()
{
    QPrintDialog dialog(m_printer.get(), this);
    dialog.exec();
    // A complaint about the destination may no longer hold.
    showMessage({});
}

void PrintDialog::onPrint()
{
    if (isPrinting() || !m_document || !m_document->handle())
        return;

    if (m_printerBox->currentText() != kDefaultPrinterItem)
        m_printer->setPrinterName(m_printerBox->currentText());
    m_printer->setPageSize(QPageSize(static_cast<QPageSize::PageSizeId>(m_paperBox->currentData().toInt())));
    m_printer->setColorMode(static_cast<QPrinter::ColorMode>(m_colorBox->currentData().toInt()));
    m_printer->setResolution(readInt(m_qualityBox->currentText().split(QLatin1Char(' '), Qt::KeepEmptyParts).value(0)));

    QList<int> pages;
    for (const PageRange& range : parsePageRange())
        for (int index = range.from; index <= range.to; ++index)
            pages << index;

    if (pages.isEmpty()) {
        const int count = m_document->pageCount();
        showMessage(QStringLiteral("The page range \"%1\" selects no page of this document, which has %2 %3.")
                        .arg(m_rangeEdit->text().trimmed())
                        .arg(count)
                        .arg(count == 1 ? QStringLiteral("page") : QStringLiteral("pages")));
        return;
    }
    startJob(pages);
}

void PrintDialog::startJob(const QList<int>& pages)
{
    // With neither a printer nor a file to send to, the print engine fails to begin and
    // stays marked active, refusing every later setting: such a job is not started at all.
    const bool toFile = !m_printer->outputFileName().isEmpty();
    const bool toPrinter = m_printer->outputFormat() == QPrinter::NativeFormat && m_printer->isValid();
    if (!toFile && !toPrinter) {
        showMessage(QStringLiteral("No printer is set up: choose a printer, or printing to a file, under "
                                   "\"Printer settings…\"."));
        return;
    }
    m_target = m_printer->outputFileName();
    m_targetFormat = m_printer->outputFormat();
    if (!m_target.isEmpty()) {
        // The ".pdf" ending keeps the printer writing PDF.
        QString error;
        m_partial = safefile::createPartialFile(m_target, QStringLiteral(".printing.pdf"), &error);
        if (m_partial.isEmpty()) {
            qDebug() << "[print] no partial file beside the target:" << error;
            showMessage(QStringLiteral("The printer could not start the job: \"%1\" cannot be written.").arg(m_target));
            return;
        }
        m_printer->setOutputFileName(m_partial);
    }

    m_stopRequested = false;
    m_printing = true;
    setFormEnabled(false);
    m_progressBar->setRange(0, int(pages.size()));
    m_progressBar->setValue(0);
    m_progressBar->show();
    onJobProgress(0, int(pages.size()));

    // Pool thread: renders each page under the PDFium mutex and draws it on the printer,
    // which nothing else touches until the job has finished.
    PdfPrinter* pagePrinter = &m_pagePrinter;
    QPrinter* printer = m_printer.get();
    const FPDF_DOCUMENT document = m_document->handle();
    const std::atomic<bool>* stop = &m_stopRequested;
    const QString partial = m_partial;
    const QString target = m_target;
    m_job.setFuture(QtConcurrent::run(TaskPool::instance(), [pagePrinter, printer, document, pages, stop, partial, target] {
        JobResult result{pagePrinter->printPages(document, printer, pages, stop), {}};
        if (result.run.end != PrintRun::End::Finished || partial.isEmpty())
            return result;
        // The file is read back and copied here, off the GUI thread: it can be large.
        QString why;
        if (!printedfile::isWhole(partial, &why)) {
            // What a reader of the short file stumbles on says nothing to the user: the
            // cause is told, as far as it can be known.
            qDebug() << "[print] the printed file is not whole:" << why;
            QString reason = printedfile::shortfallReason(partial);
            if (reason.isEmpty())
                reason = QStringLiteral("the printer stopped writing it partway");
            result.fileError =
                QStringLiteral("The print could not be written whole (%1), so \"%2\" was left as it was.")
                    .arg(reason, target);
        } else if (!safefile::replaceFileContents(partial, target, &why)) {
            result.fileError =
                QStringLiteral("The printed file could not take the place of \"%1\", which was left as it was:\n%2")
                    .arg(target, why);
        }
        return result;
    }));
}

void PrintDialog::onJobProgress(int done, int total)
{
    if (!m_printing)
        return;
    if (m_stopRequested)
        showMessage(QStringLiteral("Cancelling after the page being printed…"));
    else
        showMessage(QStringLiteral("Printing page %1 of %2").arg(std::min(done + 1, total)).arg(total));
    m_progressBar->setValue(done);
}

void PrintDialog::onJobFinished()
{
    const JobResult result = m_job.result();
    const PrintRun& run = result.run;
    m_printing = false;
    // The printer goes back to the destination the user chose.
    if (!m_target.isEmpty()) {
        m_printer->setOutputFileName(m_target);
        if (m_printer->outputFormat() != m_targetFormat)
            m_printer->setOutputFormat(m_targetFormat);
    }
    // Whatever the job's end, the partial file has served: its content is in place, or
    // the target keeps its own.
    safefile::removePartialFile(std::exchange(m_partial, QString()));
    m_progressBar->hide();
    setFormEnabled(true);

    // Said of a print to a file whose pages did not all go out.
    const QString fileKept = m_target.isEmpty()
                                 ? QString()
                                 : QStringLiteral(" \"%1\" was left as it was.").arg(m_target);
    QString failure;
    switch (run.end) {
    case PrintRun::End::Finished:
        if (!result.fileError.isEmpty()) {
            failure = result.fileError;
            break;
        }
        showMessage({});
        accept();
        return;
    case PrintRun::End::Stopped:
        showMessage({});
        QDialog::reject();
        return;
    case PrintRun::End::NotStarted:
        failure = m_target.isEmpty()
                      ? QStringLiteral("The printer could not start the job.")
                      : QStringLiteral("The printer could not start the job: \"%1\" cannot be written.").arg(m_target);
        break;
    case PrintRun::End::PageRefused:
        failure = QStringLiteral("The printer refused page %1 of %2; the print was stopped.")
                      .arg(run.pagesDone + 1)
                      .arg(run.total) +
                  fileKept;
        break;
    case PrintRun::End::PageFailed:
        failure = QStringLiteral("The printer failed on page %1 of %2; the print was stopped.")
                      .arg(run.pagesDone + 1)
                      .arg(run.total) +
                  fileKept;
        break;
    case PrintRun::End::Unfinished:
        failure = QStringLiteral("The printer could not finish the job.") + fileKept;
        break;
    }
    // The form stays open for another try, which must not inherit this job's failure.
    renewPrinter();
    showMessage(failure);
}

namespace {

// The settings of a printer that its engine keeps beyond QPrinter's own: the system print
// dialog's choices for a CUPS printer (page set, banners, options), from this key on.
constexpr int kFirstCupsKey = 0xfe00;
constexpr int kCupsKeys = 16;

}  // namespace

void PrintDialog::renewPrinter()
{
    // Qt's PDF writer (under the file printer and the system's printers alike) keeps one
    // data stream for the life of its engine, and a stream whose write failed once (a full
    // disk) drops every later write: a print retried on the same printer comes out empty.
    // The printer's engine cannot be replaced, so the printer is, with every setting.
    const QPrinter& old = *m_printer;
    auto fresh = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
    fresh->setOutputFormat(old.outputFormat());
    if (old.outputFormat() == QPrinter::NativeFormat)
        fresh->setPrinterName(old.printerName());
    if (!old.outputFileName().isEmpty())
        fresh->setOutputFileName(old.outputFileName());
    fresh->setPageLayout(old.pageLayout());
    fresh->setColorMode(old.colorMode());
    fresh->setResolution(old.resolution());
    fresh->setCopyCount(old.copyCount());
    fresh->setCollateCopies(old.collateCopies());
    fresh->setDuplex(old.duplex());
    fresh->setPageOrder(old.pageOrder());
    fresh->setPaperSource(old.paperSource());
    fresh->setFullPage(old.fullPage());
    fresh->setDocName(old.docName());
    fresh->setCreator(old.creator());
    fresh->setPdfVersion(old.pdfVersion());
    fresh->setFontEmbeddingEnabled(old.fontEmbeddingEnabled());
    fresh->setPrintRange(old.printRange());
    fresh->setFromTo(old.fromPage(), old.toPage());
    for (int key = kFirstCupsKey; key < kFirstCupsKey + kCupsKeys; ++key) {
        const auto engineKey = QPrintEngine::PrintEnginePropertyKey(key);
        const QVariant value = old.printEngine()->property(engineKey);
        if (value.isValid())
            fresh->printEngine()->setProperty(engineKey, value);
    }
    m_printer = std::move(fresh);
}

void PrintDialog::reject()
{
    if (!isPrinting()) {
        QDialog::reject();
        return;
    }
    m_stopRequested = true;
    showMessage(QStringLiteral("Cancelling after the page being printed…"));
}

void PrintDialog::showMessage(const QString& text)
{
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

void PrintDialog::setFormEnabled(bool enabled)
{
    for (QWidget* field : std::initializer_list<QWidget*>{m_printerBox, m_paperBox, m_colorBox, m_qualityBox, m_fitBox,
                                                         m_rangeEdit, m_settingsButton, m_printButton})
        field->setEnabled(enabled);
}

void showPrintDialog(PdfDocument* document, QWidget* parent, const DialogRunner& run)
{
    PrintDialog dialog(document, parent);
    if (run)
        run(&dialog);
    else
        dialog.exec();
}
