#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

#include "PdfDocument.h"
#include "PdfiumLibrary.h"
#include "PrintCheck.h"
#include "PrintDialog.h"
#include "PrintedFileCheck.h"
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

// What the form says below its fields; empty when nothing is shown.
QString message(PrintDialog* dialog)
{
    auto* label = field<QLabel>(dialog, "printMessage");
    return label && label->isVisible() ? label->text() : QString();
}

// Presses Print and waits until the print it started, if any, has ended.
void pressPrint(PrintDialog* dialog)
{
    button(dialog, QStringLiteral("Print"))->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isPrinting(); }, 60000));
}

// Holds the PDFium mutex on a thread of its own, so that a print job waits at its first
// page. A print made on the GUI thread would wait as well: the hold then ends by itself
// after a while, so that such a print fails the test instead of hanging it.
class PdfiumHold
{
public:
    PdfiumHold()
        : m_thread([this] {
            PdfiumLocker lock;
            m_locked.release();
            m_release.tryAcquire(1, 10000);
        })
    {
        m_locked.acquire();
    }
    ~PdfiumHold() { release(); }
    void release()
    {
        if (!m_thread.joinable())
            return;
        m_release.release();
        m_thread.join();
    }

private:
    QSemaphore m_locked;
    QSemaphore m_release;
    std::thread m_thread;
};

// Waits until a thread (the print job's) is blocked on the held PDFium mutex.
bool jobWaitsForPdfium()
{
    return QTest::qWaitFor([] { return pdfiumWaiting() > 0; }, 30000);
}

// Lowers the process's file-size limit while it lives: a write past it fails (EFBIG), as
// on a full disk, instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_old;
        lowered.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool isSet() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_set = false;
};

mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// An open document of marked pages, and a print run through showPrintDialog whose
// scripted runner points the printer at a PDF file, lets the test drive the shown form
// and records the dialog's result.
struct DialogFixture {
    QTemporaryDir dir;
    PdfDocument document;
    QString output;
    int result = -1;
    bool stayedOpen = false;
    QString said;

    explicit DialogFixture(const QByteArray& pdf)
    {
        const QString input = dir.filePath(QStringLiteral("in.pdf"));
        testfiles::write(input, pdf);
        EXPECT_TRUE(document.open(input));
        output = dir.filePath(QStringLiteral("printed.pdf"));
    }

    void run(const std::function<void(PrintDialog*)>& script)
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
            dialog->show();
            script(dialog);
            stayedOpen = dialog->isVisible();
            result = dialog->result();
            said = message(dialog);
            return result;
        });
    }

    // Fills the form and presses a button; after Print, waits for the print to end.
    void print(const std::function<void(PrintDialog*)>& fill, const QString& press = QStringLiteral("Print"))
    {
        run([&](PrintDialog* dialog) {
            if (fill)
                fill(dialog);
            if (press == QStringLiteral("Print"))
                pressPrint(dialog);
            else
                button(dialog, press)->click();
        });
    }

    void printRange(const QString& text)
    {
        print([&](PrintDialog* d) { field<QLineEdit>(d, "rangeEdit")->setText(text); });
    }

    // The files in the folder: no temporary print file may stay behind.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
};

// How large a print of six marked pages is when it can be written whole.
void measureWholePrint(qint64& whole)
{
    DialogFixture f(markedPages(6));
    f.printRange({});
    ASSERT_EQ(f.result, QDialog::Accepted);
    whole = QFileInfo(f.output).size();
}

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
        {"1-3, 5, 7-9", 6, {0, 1, 2, 4}},
        {"9-12, -2", 10, {8, 9, 0, 1}},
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

TEST(PrintDialog, RangeThatSelectsNoPageSaysSoAndStaysOpen)
{
    // Zero, a backward run, a word, a page past the end, runs with an open end and runs
    // that start past the last page.
    const std::pair<const char*, int> cases[] = {
        {"0", 10},  {"5-3", 10}, {"abc", 10}, {"12", 10},      {"4-", 10},         {"2-", 1},
        {"5-3", 1}, {"-", 1},    {"0-0", 1},  {"abc-xyz", 1}, {"300-400", 252},
    };
    for (const auto& [text, pages] : cases) {
        DialogFixture f(markedPages(pages));
        f.printRange(QString::fromUtf8(text));
        EXPECT_TRUE(f.stayedOpen) << text;
        EXPECT_NE(f.result, QDialog::Accepted) << text;
        EXPECT_EQ(f.said, QStringLiteral("The page range \"%1\" selects no page of this document, which has %2 %3.")
                              .arg(QString::fromUtf8(text))
                              .arg(pages)
                              .arg(pages == 1 ? QStringLiteral("page") : QStringLiteral("pages")))
            << text << " on " << pages;
        EXPECT_EQ(f.files(), QStringList{"in.pdf"}) << text;
    }

    // Changing the range takes the complaint away; a range that selects a page prints.
    DialogFixture f(markedPages(1));
    QString first;
    QString whileTyping;
    f.run([&](PrintDialog* d) {
        auto* range = field<QLineEdit>(d, "rangeEdit");
        range->setText(QStringLiteral("3"));
        pressPrint(d);
        first = message(d);
        range->selectAll();
        QTest::keyClicks(range, QStringLiteral("1"));
        whileTyping = message(d);
        pressPrint(d);
    });
    EXPECT_EQ(first, QStringLiteral("The page range \"3\" selects no page of this document, which has 1 page."));
    EXPECT_TRUE(whileTyping.isEmpty());
    EXPECT_EQ(f.result, QDialog::Accepted);
    EXPECT_EQ(printedMarks(f.output), QList<int>{0});
}

TEST(PrintDialog, PrinterThatCannotStartTheJobSaysSoAndStaysOpen)
{
    DialogFixture f(markedPages(2));
    const QString unwritable = f.dir.filePath(QStringLiteral("no such folder/printed.pdf"));
    f.output = unwritable;
    QString first;
    f.run([&](PrintDialog* d) {
        pressPrint(d);
        first = message(d);
        // A destination that works, chosen afterwards, prints.
        d->printer()->setOutputFileName(f.dir.filePath(QStringLiteral("printed.pdf")));
        pressPrint(d);
    });
    EXPECT_EQ(first, QStringLiteral("The printer could not start the job: \"%1\" cannot be written.").arg(unwritable));
    EXPECT_EQ(f.result, QDialog::Accepted);
    EXPECT_EQ(printedMarks(f.dir.filePath(QStringLiteral("printed.pdf"))), (QList<int>{0, 1}));
}

TEST(PrintDialog, APrintToAFileThatCannotBeWrittenWholeLeavesTheFileAsItWasAndSaysWhy)
{
    qint64 whole = 0;
    ASSERT_NO_FATAL_FAILURE(measureWholePrint(whole));
    ASSERT_GT(whole, 4000);

    DialogFixture f(markedPages(6));
    testfiles::write(f.output, "an earlier print");
    ::chmod(QFile::encodeName(f.output).constData(), 0640);
    {
        // The disk takes half of it.
        const FileSizeLimit limit(rlim_t(whole / 2));
        ASSERT_TRUE(limit.isSet());
        f.printRange({});
    }
    EXPECT_TRUE(f.stayedOpen);
    EXPECT_NE(f.result, QDialog::Accepted);
    EXPECT_EQ(f.said, QStringLiteral("The print could not be written whole (the file reached the size limit of %1 "
                                     "bytes set for this program), so \"%2\" was left as it was.")
                          .arg(whole / 2)
                          .arg(f.output));
    EXPECT_EQ(testfiles::read(f.output), QByteArray("an earlier print"));
    EXPECT_EQ(modeOf(f.output), mode_t(0640));
    EXPECT_EQ(f.files(), (QStringList{"in.pdf", "printed.pdf"}));
}

// After a print to a file that failed (a full disk), a print retried in the same form, to
// another file on a disk with room, starts afresh: it is written whole, and no failure of
// the earlier print is said of it.
TEST(PrintDialog, APrintRetriedInTheSameFormAfterAFailedPrintToAFileIsWrittenWhole)
{
    qint64 whole = 0;
    ASSERT_NO_FATAL_FAILURE(measureWholePrint(whole));

    DialogFixture f(markedPages(6));
    const QString retried = f.dir.filePath(QStringLiteral("retried.pdf"));
    QString failedFirst;
    f.run([&](PrintDialog* dialog) {
        {
            const FileSizeLimit limit(rlim_t(whole / 2));
            ASSERT_TRUE(limit.isSet());
            pressPrint(dialog);
        }
        failedFirst = message(dialog);
        ASSERT_TRUE(dialog->isVisible());
        // As the system dialog would set another file.
        dialog->printer()->setOutputFileName(retried);
        pressPrint(dialog);
    });
    EXPECT_TRUE(failedFirst.startsWith(QStringLiteral("The print could not be written whole ("))) << failedFirst.toStdString();
    EXPECT_EQ(f.result, QDialog::Accepted) << f.said.toStdString();
    EXPECT_EQ(printedMarks(retried), (QList<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(QFile::exists(f.output));
    EXPECT_EQ(f.files(), (QStringList{"in.pdf", "retried.pdf"}));
}

// What a print to a file that came out short says of it: the cause the system knows, never
// what a reader of the short file stumbles on.
TEST(PrintDialog, AShortPrintIsSaidToComeFromAFullDiskOrTheSizeLimit)
{
    constexpr qint64 kMiB = qint64(1) << 20;
    const struct Row {
        qint64 fileSize, freeBytes, sizeLimit;
        const char* reason;
    } rows[] = {
        {40'000, 12'000, -1, "the disk is full"},
        {40'000, 0, -1, "the disk is full"},
        {50'000, 900 * kMiB, 50'000, "the file reached the size limit of 50000 bytes set for this program"},
        {49'152, 900 * kMiB, 50'000, "the file reached the size limit of 50000 bytes set for this program"},
        {40'000, 900 * kMiB, -1, ""},
        {40'000, 900 * kMiB, 500 * kMiB, ""},
        {40'000, -1, -1, ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(printedfile::shortfallReason(r.fileSize, r.freeBytes, r.sizeLimit), QString::fromUtf8(r.reason))
            << r.fileSize << " " << r.freeBytes << " " << r.sizeLimit;
}

TEST(PrintDialog, APrintToAFileKeepsItsModeAndWritesThroughALink)
{
    DialogFixture f(markedPages(2));
    ASSERT_TRUE(QDir(f.dir.path()).mkdir(QStringLiteral("real")));
    const QString real = f.dir.filePath(QStringLiteral("real/printed.pdf"));
    testfiles::write(real, "an earlier print");
    ::chmod(QFile::encodeName(real).constData(), 0604);
    ASSERT_TRUE(QFile::link(real, f.output));

    f.printRange({});
    EXPECT_EQ(f.result, QDialog::Accepted);
    EXPECT_TRUE(QFileInfo(f.output).isSymLink());
    EXPECT_EQ(printedMarks(real), (QList<int>{0, 1}));
    EXPECT_EQ(modeOf(real), mode_t(0604));
    EXPECT_EQ(QDir(f.dir.filePath(QStringLiteral("real"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{"printed.pdf"});
    EXPECT_EQ(f.files(), (QStringList{"in.pdf", "printed.pdf"}));
}

TEST(PrintDialog, WithoutAPrinterTheFormSaysSoAndAFileChosenAfterwardsPrints)
{
    QTemporaryDir dir;
    testfiles::write(dir.filePath(QStringLiteral("in.pdf")), markedPages(2));
    PdfDocument document;
    ASSERT_TRUE(document.open(dir.filePath(QStringLiteral("in.pdf"))));
    PrintDialog dialog(&document);
    if (dialog.printer()->outputFormat() == QPrinter::NativeFormat && dialog.printer()->isValid())
        GTEST_SKIP() << "this machine has a printer";
    ASSERT_TRUE(dialog.printer()->outputFileName().isEmpty());
    field<QComboBox>(&dialog, "qualityBox")->setCurrentText(QStringLiteral("150 dpi"));
    dialog.show();
    pressPrint(&dialog);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(message(&dialog), QStringLiteral("No printer is set up: choose a printer, or printing to a file, "
                                               "under \"Printer settings…\"."));

    // As the system dialog's printing to a file would set it.
    const QString output = dir.filePath(QStringLiteral("chosen.pdf"));
    dialog.printer()->setOutputFileName(output);
    pressPrint(&dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(printedMarks(output), (QList<int>{0, 1}));
}

TEST(PrintDialog, PagesPrintOffTheGuiThreadWhileTheFormShowsTheProgress)
{
    DialogFixture f(markedPages(3));
    QList<QPair<int, QString>> steps;
    f.run([&](PrintDialog* d) {
        auto* bar = field<QProgressBar>(d, "printProgress");
        QObject::connect(bar, &QProgressBar::valueChanged, [&, d](int value) {
            if (value > 0)
                steps.append({value, message(d)});
        });
        {
            PdfiumHold hold;
            button(d, QStringLiteral("Print"))->click();
            // The click has returned while the job waits for its first page on another
            // thread: the form's loop runs, it shows where the print is and takes no
            // second print meanwhile.
            EXPECT_TRUE(jobWaitsForPdfium());
            EXPECT_TRUE(d->isPrinting());
            EXPECT_TRUE(d->isVisible());
            EXPECT_EQ(message(d), QStringLiteral("Printing page 1 of 3"));
            EXPECT_TRUE(bar->isVisible());
            EXPECT_EQ(bar->maximum(), 3);
            EXPECT_EQ(bar->value(), 0);
            EXPECT_FALSE(button(d, QStringLiteral("Print"))->isEnabled());
            EXPECT_FALSE(field<QLineEdit>(d, "rangeEdit")->isEnabled());
            EXPECT_TRUE(button(d, QStringLiteral("Cancel"))->isEnabled());
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d->isPrinting(); }, 60000));
    });
    EXPECT_EQ(f.result, QDialog::Accepted);
    EXPECT_FALSE(f.stayedOpen);
    const QList<QPair<int, QString>> expected{
        {1, "Printing page 2 of 3"}, {2, "Printing page 3 of 3"}, {3, "Printing page 3 of 3"}};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(printedMarks(f.output), (QList<int>{0, 1, 2}));
    EXPECT_EQ(f.files(), (QStringList{"in.pdf", "printed.pdf"}));
}

TEST(PrintDialog, CancelEscapeOrCloseStopAfterThePageUnderWayAndKeepTheFileAsItWas)
{
    struct Way {
        const char* name;
        std::function<void(PrintDialog*)> stop;
        bool fileExisted;
    };
    const Way ways[] = {
        {"Cancel", [](PrintDialog* d) { button(d, QStringLiteral("Cancel"))->click(); }, false},
        {"Escape", [](PrintDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, true},
        {"close button", [](PrintDialog* d) { d->close(); }, false},
    };
    for (const Way& way : ways) {
        DialogFixture f(markedPages(5));
        if (way.fileExisted)
            testfiles::write(f.output, "an earlier print");
        int pagesDone = 0;
        f.run([&](PrintDialog* d) {
            QObject::connect(field<QProgressBar>(d, "printProgress"), &QProgressBar::valueChanged,
                             [&](int value) { pagesDone = std::max(pagesDone, value); });
            PdfiumHold hold;
            button(d, QStringLiteral("Print"))->click();
            ASSERT_TRUE(jobWaitsForPdfium()) << way.name;
            way.stop(d);
            // The page under way is finished first; the form says so meanwhile.
            EXPECT_TRUE(d->isVisible()) << way.name;
            EXPECT_EQ(message(d), QStringLiteral("Cancelling after the page being printed…")) << way.name;
            hold.release();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !d->isPrinting(); }, 60000)) << way.name;
        });
        EXPECT_FALSE(f.stayedOpen) << way.name;
        EXPECT_EQ(f.result, QDialog::Rejected) << way.name;
        EXPECT_EQ(pagesDone, 1) << way.name;
        if (way.fileExisted) {
            EXPECT_EQ(testfiles::read(f.output), QByteArray("an earlier print")) << way.name;
            EXPECT_EQ(f.files(), (QStringList{"in.pdf", "printed.pdf"})) << way.name;
        } else {
            EXPECT_EQ(f.files(), QStringList{"in.pdf"}) << way.name;
        }
    }
}

TEST(PrintDialog, DialogEndedUnderARunningPrintStopsItFirst)
{
    // As when the application quits under the dialog: its loop returns while a print
    // runs, and the dialog with its printer is destroyed at once.
    DialogFixture f(markedPages(4));
    f.run([&](PrintDialog* d) {
        PdfiumHold hold;
        button(d, QStringLiteral("Print"))->click();
        ASSERT_TRUE(jobWaitsForPdfium());
        hold.release();
    });
    EXPECT_EQ(f.files(), QStringList{"in.pdf"});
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

