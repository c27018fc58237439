#pragma once

#include <QDialog>
#include <QList>
#include <QPrinter>

#include <functional>

#include "PageRange.h"

class PdfDocument;
class QCheckBox;
class QComboBox;
class QLineEdit;

// The print form: printer, paper size, colour mode, resolution and the pages to print.
// Print renders the chosen pages onto the printer on the GUI thread and closes the form;
// the printer and its settings live only as long as the dialog, so every print starts
// from the form's defaults.
class PrintDialog : public QDialog
{
    Q_OBJECT

public:
    // The printer box's only item when the system lists no printer; the printer then
    // keeps its own destination.
    static inline const QString kDefaultPrinterItem = QStringLiteral("(Default Printer)");

    // The document is not owned and must outlive the dialog.
    explicit PrintDialog(PdfDocument* document, QWidget* parent = nullptr);

    // The page-range text as ranges of 0-based pages, in the order written: empty text is
    // every page; "k" is page k when it exists; "a-b" runs from a to b, each end clamped
    // to the document, a missing or unreadable end reading as page 1. Repeats stay.
    QList<PageRange> parsePageRange() const;

    // Runs the system print dialog on this dialog's printer. The form's printer, paper,
    // colour and resolution are applied over its choices when Print is pressed; its other
    // settings (copies, orientation, output file) stay.
    void openPrinterSettings();

    // The printer the form configures, so that a caller can direct the output (a test
    // sends it to a PDF file).
    QPrinter* printer() { return &m_printer; }

private slots:
    void onPrint();

private:
    void buildForm();

    PdfDocument* m_document;   // not owned
    QPrinter m_printer;
    QComboBox* m_printerBox = nullptr;
    QComboBox* m_paperBox = nullptr;
    QComboBox* m_colorBox = nullptr;
    QComboBox* m_qualityBox = nullptr;
    // Every page is scaled to fit whatever its state; the box tells the user so.
    QCheckBox* m_fitBox = nullptr;
    QLineEdit* m_rangeEdit = nullptr;
};

// Runs a dialog modally and returns its result; the default runs QDialog::exec.
using DialogRunner = std::function<int(QDialog*)>;

// Builds the print dialog for the document, runs it modally through the runner and
// destroys it when the runner returns.
void showPrintDialog(PdfDocument* document, QWidget* parent, const DialogRunner& run = {});
