#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <QList>
#include <QPrinter>

#include <atomic>
#include <functional>
#include <memory>

#include "PageRange.h"
#include "PdfPrinter.h"

class PdfDocument;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The print form: printer, paper size, colour mode, resolution and the pages to print.
// Print renders the chosen pages onto the printer on a pool thread while the form shows
// the progress, and closes the form when the last page is out. Cancel, Escape and the
// close button stop a print after the page under way; a print to a file that is stopped or
// fails in any step leaves the file as it was before. A range that selects no page, or a
// printer that fails, is said in the form, which stays open. The printer and its settings live only as long as the
// dialog, so every print starts from the form's defaults.
class PrintDialog : public QDialog
{
    Q_OBJECT

public:
    // The printer box's only item when the system lists no printer; the printer then
    // keeps its own destination.
    static inline const QString kDefaultPrinterItem = QStringLiteral("(Default Printer)");

    // The document is not owned and must outlive the dialog; it must not be closed or
    // reopened while the dialog lives, since a print reads it from a pool thread.
    explicit PrintDialog(PdfDocument* document, QWidget* parent = nullptr);
    // Stops a print under way after its current page and waits for it.
    ~PrintDialog() override;

    // The page-range text as ranges of 0-based pages, in the order written: empty text is
    // every page; "k" is page k when it exists; "a-b" runs from a to b, a missing or
    // unreadable start reading as page 1 and an end past the document as its last page.
    // A range whose start lies past the document or whose end lies before its start
    // (a missing end included) selects nothing: its end is below its start. Repeats stay.
    QList<PageRange> parsePageRange() const;

    // Runs the system print dialog on this dialog's printer. The form's printer, paper,
    // colour and resolution are applied over its choices when Print is pressed; its other
    // settings (copies, orientation, output file) stay.
    void openPrinterSettings();

    // The printer the form configures, so that a caller can direct the output (a test
    // sends it to a PDF file). Not to be touched while a print runs.
    // A failed print leaves the form a new printer with the same settings.
    QPrinter* printer() { return m_printer.get(); }

    // A print job is under way: from Print until the form has taken the job's end.
    bool isPrinting() const { return m_printing; }

    // While a print runs: asks it to stop after its current page; the dialog closes once
    // it has. Otherwise closes the dialog as cancelled.
    void reject() override;

private slots:
    void onPrint();

private:
    void buildForm();
    void startJob(const QList<int>& pages);
    void onJobProgress(int done, int total);
    void onJobFinished();
    // Puts a new printer with the same settings in the place of the one a job failed on.
    void renewPrinter();
    // What the form says below its fields; hidden when empty.
    void showMessage(const QString& text);
    // The form's fields and buttons other than Cancel take input only between prints.
    void setFormEnabled(bool enabled);

    PdfDocument* m_document;   // not owned
    // Used only by the job's pool thread while a print runs; replaced after a failed one.
    std::unique_ptr<QPrinter> m_printer;
    QComboBox* m_printerBox = nullptr;
    QComboBox* m_paperBox = nullptr;
    QComboBox* m_colorBox = nullptr;
    QComboBox* m_qualityBox = nullptr;
    // Every page is scaled to fit whatever its state; the box tells the user so.
    QCheckBox* m_fitBox = nullptr;
    QLineEdit* m_rangeEdit = nullptr;
    QLabel* m_message = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QPushButton* m_settingsButton = nullptr;
    QPushButton* m_printButton = nullptr;

    // What a job ended with: how the pages went and, for a print to a file, why the
    // printed file could not take the target's place (empty when it did, or when the
    // pages did not all go out).
    struct JobResult {
        PrintRun run;
        QString fileError;
    };

    // The page printer of the job; its progress reaches the form queued.
    PdfPrinter m_pagePrinter;
    QFutureWatcher<JobResult> m_job;
    bool m_printing = false;
    // Raised on the GUI thread, read by the job between pages.
    std::atomic<bool> m_stopRequested{false};
    // A print to a file writes a partial file beside the target first. Only once every
    // page is out and the file reads back whole does its content replace the target's, as
    // a save replaces a file: a link's target is written and the file's mode is kept. The
    // target's name, the partial file's path.
    QString m_target;
    QString m_partial;
    QPrinter::OutputFormat m_targetFormat = QPrinter::NativeFormat;
};

// Runs a dialog modally and returns its result; the default runs QDialog::exec.
using DialogRunner = std::function<int(QDialog*)>;

// Builds the print dialog for the document, runs it modally through the runner and
// destroys it when the runner returns.
void showPrintDialog(PdfDocument* document, QWidget* parent, const DialogRunner& run = {});
