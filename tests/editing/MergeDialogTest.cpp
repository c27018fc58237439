// The merge dialog on the offscreen platform, its choosers and message boxes answered by
// a script. The file list is sorted in the C locale, where a user without a locale is.
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "MergeDialog.h"
#include "PdfEditor.h"
#include "PdfiumLibrary.h"
#include "TestFiles.h"

using namespace editortest;

namespace {

// Answers the dialog's choosers and message boxes from fields, so a click runs the dialog's own
// handler without a modal window waiting for a user. Tests set the answers first and read the
// recorded requests and messages afterwards.
class ScriptedMergeDialog : public MergeDialog
{
public:
    using MergeDialog::MergeDialog;

    QList<QStringList> inputBatches;   // one per "Add Files…"; cancelled when empty
    QString outputAnswer;               // for the save chooser; empty cancels
    int outputRequests = 0;
    QStringList warnings;
    QStringList informations;

protected:
    // takeFirst() needs a list that is not empty, hence the check. Each call uses up one batch, so
    // a second click gets the second batch.
    QStringList askInputFiles() override { return inputBatches.isEmpty() ? QStringList() : inputBatches.takeFirst(); }
    QString askOutputFile() override
    {
        // Counted before answering, so a cancelled request counts too; 0 means the dialog never
        // got as far as asking.
        ++outputRequests;
        return outputAnswer;
    }
    void showWarning(const QString& text) override { warnings.append(text); }
    void showInformation(const QString& text) override { informations.append(text); }
};

// Changes the default locale for one scope. m_previous is constructed before the constructor's
// body runs, so it holds the default in force until then, and the destructor puts that back even
// when an ASSERT leaves the test early.
class CLocale
{
public:
    CLocale() { QLocale::setDefault(QLocale::c()); }
    ~CLocale() { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

QListWidget* listOf(MergeDialog& dialog)
{
    return dialog.findChild<QListWidget*>(QStringLiteral("fileList"));
}

// Reads the rows from top to bottom with their numbers, so one comparison checks both order and
// renumbering.
QStringList labels(MergeDialog& dialog)
{
    QStringList texts;
    QListWidget* list = listOf(dialog);
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

// Matches the exact caption, so a changed label or arrow fails the test here rather than passing
// unnoticed. click() runs the connected handler before it returns, so checks may follow at once.
void click(MergeDialog& dialog, const QString& text)
{
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == text) {
            button->click();
            return;
        }
    ADD_FAILURE() << "no button " << text.toStdString();
}

}  // namespace

TEST(MergeDialog, BuiltAsTheUserSeesIt)
{
    PdfEditor editor;
    ScriptedMergeDialog dialog(&editor);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Merge PDFs — Velmora"));
    EXPECT_EQ(dialog.size(), QSize(520, 380));
    QStringList buttons;
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        buttons.append(button->text());
    // The order compared is that of findChildren(), which constLast() below relies on to pick
    // Merge….
    EXPECT_EQ(buttons, (QStringList{"Add Files…", "Remove", "▲ Up", "▼ Down", "Merge…"}));
    EXPECT_TRUE(dialog.findChildren<QPushButton*>().constLast()->isDefault());
    QLabel* hint = dialog.findChild<QLabel*>();
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), QStringLiteral("Drag rows to reorder  •  Add files then click Merge"));
    EXPECT_EQ(listOf(dialog)->dragDropMode(), QAbstractItemView::InternalMove);
    // isHidden() rather than !isVisible(): this dialog is never shown, so no child of it could be
    // visible anyway.
    EXPECT_TRUE(dialog.findChild<QProgressBar*>()->isHidden());
}

TEST(MergeDialog, EachBatchIsSortedNumericallyAndAppended)
{
    CLocale c;
    PdfEditor editor;
    ScriptedMergeDialog dialog(&editor);
    // The first batch must come out as 1, 2, 10. The second is sorted by itself and put after it:
    // /d/file2.pdf comes before /e/A.pdf because the folder counts in the order, not just the
    // name. That file then stands in rows 2 and 4, so duplicates are kept.
    dialog.inputBatches = {{"/d/file10.pdf", "/d/file2.pdf", "/d/File1.pdf"}, {"/e/b.pdf", "/e/A.pdf", "/d/file2.pdf"}};
    click(dialog, "Add Files…");
    EXPECT_EQ(labels(dialog), (QStringList{"1. File1.pdf", "2. file2.pdf", "3. file10.pdf"}));
    click(dialog, "Add Files…");
    EXPECT_EQ(labels(dialog), (QStringList{"1. File1.pdf", "2. file2.pdf", "3. file10.pdf", "4. file2.pdf",
                                           "5. A.pdf", "6. b.pdf"}));
    EXPECT_EQ(dialog.paths(), (QStringList{"/d/File1.pdf", "/d/file2.pdf", "/d/file10.pdf", "/d/file2.pdf",
                                           "/e/A.pdf", "/e/b.pdf"}));
    EXPECT_EQ(listOf(dialog)->item(2)->toolTip(), QStringLiteral("/d/file10.pdf"));

    // A cancelled chooser adds nothing.
    click(dialog, "Add Files…");
    EXPECT_EQ(listOf(dialog)->count(), 6);
}

TEST(MergeDialog, UpDownAndRemove)
{
    PdfEditor editor;
    ScriptedMergeDialog dialog(&editor);
    dialog.inputBatches = {{"/d/a.pdf", "/d/b.pdf", "/d/c.pdf"}};
    click(dialog, "Add Files…");
    QListWidget* list = listOf(dialog);

    // A drag renumbers whether the list moves the row or inserts it and removes the old.
    ASSERT_TRUE(list->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
    // Moving row 2 to row 0 turns a, b, c into c, a, b. The numbers must follow although no button
    // of the dialog was used.
    EXPECT_EQ(labels(dialog), (QStringList{"1. c.pdf", "2. a.pdf", "3. b.pdf"}));
    EXPECT_EQ(dialog.paths(), (QStringList{"/d/c.pdf", "/d/a.pdf", "/d/b.pdf"}));
    // The two-step form of a drag: the copy goes in first, so for a moment c stands in the list
    // twice, numbered 1 and 4, until the old row is removed.
    list->insertItem(3, list->item(0)->clone());
    EXPECT_EQ(labels(dialog), (QStringList{"1. c.pdf", "2. a.pdf", "3. b.pdf", "4. c.pdf"}));
    // takeItem() passes ownership to the caller, so the item is deleted here; further down it goes
    // straight back into the list instead.
    delete list->takeItem(0);
    EXPECT_EQ(labels(dialog), (QStringList{"1. a.pdf", "2. b.pdf", "3. c.pdf"}));
    list->insertItem(0, list->takeItem(2));
    EXPECT_EQ(labels(dialog), (QStringList{"1. c.pdf", "2. a.pdf", "3. b.pdf"}));

    // A move that moves nothing still renumbers.
    list->setCurrentRow(0);
    click(dialog, "▲ Up");
    EXPECT_EQ(labels(dialog), (QStringList{"1. c.pdf", "2. a.pdf", "3. b.pdf"}));

    // The lower edge: row 2 is the last, so Down must leave the order alone.
    list->setCurrentRow(2);
    click(dialog, "▼ Down");
    EXPECT_EQ(dialog.paths(), (QStringList{"/d/c.pdf", "/d/a.pdf", "/d/b.pdf"}));

    list->setCurrentRow(0);
    click(dialog, "▼ Down");
    EXPECT_EQ(labels(dialog), (QStringList{"1. a.pdf", "2. c.pdf", "3. b.pdf"}));
    // The selection moves with its file. That is why Up, clicked without selecting again, takes
    // the same c.pdf from row 1 back to row 0.
    EXPECT_EQ(list->currentRow(), 1);
    click(dialog, "▲ Up");
    EXPECT_EQ(labels(dialog), (QStringList{"1. c.pdf", "2. a.pdf", "3. b.pdf"}));
    EXPECT_EQ(list->currentRow(), 0);

    // Row -1 means no current row, for which Down and Remove must both do nothing.
    list->setCurrentRow(-1);
    click(dialog, "▼ Down");
    click(dialog, "Remove");
    EXPECT_EQ(list->count(), 3);
    list->setCurrentRow(1);
    click(dialog, "Remove");
    EXPECT_EQ(labels(dialog), (QStringList{"1. c.pdf", "2. b.pdf"}));
}

TEST(MergeDialog, FewerThanTwoFilesWarnAndAskForNoOutput)
{
    PdfEditor editor;
    ScriptedMergeDialog dialog(&editor);
    // An answer is ready for the save chooser, so outputRequests staying at 0 shows that the
    // dialog stopped before asking. Merge… is tried with no file and then with one, which gives
    // the warning twice.
    dialog.outputAnswer = QStringLiteral("/tmp/never.pdf");
    click(dialog, "Merge…");
    dialog.inputBatches = {{"/d/only.pdf"}};
    click(dialog, "Add Files…");
    click(dialog, "Merge…");
    EXPECT_EQ(dialog.warnings, QStringList(2, QStringLiteral("Add at least 2 PDF files to merge.")));
    EXPECT_EQ(dialog.outputRequests, 0);
    EXPECT_FALSE(dialog.isMerging());
}

TEST(MergeDialog, CancelledOutputChangesNothing)
{
    PdfEditor editor;
    ScriptedMergeDialog dialog(&editor);
    dialog.inputBatches = {{"/d/a.pdf", "/d/b.pdf"}};
    click(dialog, "Add Files…");
    // outputAnswer was left empty, so the save chooser is asked once and counts as cancelled.
    click(dialog, "Merge…");
    EXPECT_EQ(dialog.outputRequests, 1);
    EXPECT_FALSE(dialog.isMerging());
    EXPECT_TRUE(dialog.isEnabled());
    EXPECT_TRUE(dialog.findChild<QProgressBar*>()->isHidden());
    EXPECT_TRUE(dialog.informations.isEmpty());
}

TEST(MergeDialog, MergingDisablesTheDialogRefusesToCloseThenReportsAndCloses)
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.pdf", outlinedDocument(2, {}, {}, "Alpha"));
    const QString b = writeFile(dir, "b.pdf", outlinedDocument(1, {}, {}, "Beta"));
    const QString out = dir.filePath("merged.pdf");

    PdfEditor editor;
    ScriptedMergeDialog dialog(&editor);
    // Given as b, a but sorted when added, so Alpha's two pages come first and Beta 1 is page 3 of
    // the output.
    dialog.inputBatches = {{b, a}};
    dialog.outputAnswer = dir.filePath("merged");   // typed without ".pdf"
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    click(dialog, "Add Files…");
    auto* bar = dialog.findChild<QProgressBar*>();
    QSignalSpy values(bar, &QProgressBar::valueChanged);
    QSignalSpy finished(&dialog, &QDialog::finished);
    {
        // The merge waits for the PDFium mutex the test holds: it is running, not done.
        PdfiumLocker held;
        click(dialog, "Merge…");
        // Checked as soon as click() returns: starting the merge must itself set the state,
        // disable the dialog and show the bar, without waiting for any progress.
        EXPECT_TRUE(dialog.isMerging());
        EXPECT_FALSE(dialog.isEnabled());
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->value(), 0);
        EXPECT_FALSE(dialog.close());
        EXPECT_TRUE(dialog.isVisible());
        // Handles pending events while the merge is still blocked, so a success message sent too
        // early would be caught by the next check.
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog.informations.isEmpty());
    }
    // The wait has to come after the locker's scope: inside it, the merge would stay blocked until
    // the timeout.
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.informations, QStringList{"Merge complete!"});
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.isMerging());
    EXPECT_TRUE(dialog.isEnabled());
    EXPECT_TRUE(bar->isHidden());
    QList<int> seen;
    for (const QList<QVariant>& args : values)
        seen.append(args.at(0).toInt());
    // The bar already stood at 0 when the merge began, so only the steps signal a change: one file
    // of two is 50, both are 100.
    EXPECT_EQ(seen, (QList<int>{50, 100}));

    EXPECT_EQ(pageText(out, 1), QStringLiteral("Alpha 1"));
    EXPECT_EQ(pageText(out, 3), QStringLiteral("Beta 1"));
    EXPECT_TRUE(qpdfCheckPasses(out));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("merged")));
}

// A merged file saved without its bookmarks (neither appended nor written with the whole
// file, for want of room here) is reported with the merge's success.
TEST(MergeDialog, AMergeThatLostItsBookmarksSaysSo)
{
    QTemporaryDir dir;
    // Long titles of no pattern: the file written whole with them is larger than PDFium's.
    QList<RawItem> longTitles;
    // Ten titles of 4000 random letters are 40,000 letters that compression can shrink only in
    // part, far beyond the 16 spare bytes allowed below.
    for (int page = 0; page < 10; ++page) {
        QByteArray noise;
        for (int k = 0; k < 4000; ++k)
            noise += char('A' + QRandomGenerator::global()->bounded(26));
        longTitles.append({noise, page, {}, {}});
    }
    const QString a = writeFile(dir, "a.pdf", outlinedDocument(12, longTitles, {}, "Alpha"));
    const QString b = writeFile(dir, "b.pdf", outlinedDocument(12, {}, {}, "Beta"));
    PdfEditor editor;
    // Room for PDFium's file and a few bytes more.
    const qsizetype firstEnd = pdfiumMergeSize({a, b});
    ASSERT_GT(firstEnd, 0);

    ScriptedMergeDialog dialog(&editor);
    dialog.inputBatches = {{a, b}};
    dialog.outputAnswer = dir.filePath("merged.pdf");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    click(dialog, "Add Files…");
    QSignalSpy finished(&dialog, &QDialog::finished);
    {
        // The merge goes on after click() returns, so the limit must stay in force until finished
        // arrives; a shorter scope would let the merge write without it.
        const FileSizeLimit limit(static_cast<unsigned long>(firstEnd) + 16);
        click(dialog, "Merge…");
        ASSERT_TRUE(finished.wait(30000));
    }
    // Losing only the bookmarks still counts as success: the dialog is accepted, and a single
    // message carries both the success and the reason for the loss.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(dialog.informations.size(), 1);
    EXPECT_TRUE(dialog.informations[0].startsWith("Merge complete!\n\nThe bookmarks could not be kept: "))
        << dialog.informations[0].toStdString();
    EXPECT_TRUE(outlineOf(dialog.outputAnswer).isEmpty());
    EXPECT_EQ(pageText(dialog.outputAnswer, 13), QStringLiteral("Beta 1"));
}

TEST(MergeDialog, FailureShowsTheMergesOwnErrorAndStaysForAnotherTry)
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.pdf", outlinedDocument(1));
    const QString missing = dir.filePath("missing.pdf");
    const QString out = dir.filePath("merged.pdf");

    PdfEditor editor;
    // An earlier failure on the editor's own thread: the dialog must not show its text.
    QString earlier;
    // Leaves a text about this failed merge in lastError(). The message expected below names
    // missing.pdf, so the two cannot be mistaken for each other.
    EXPECT_FALSE(editor.mergeFiles({dir.filePath("other.pdf")}, out, &earlier));
    ASSERT_FALSE(editor.lastError().isEmpty());

    ScriptedMergeDialog dialog(&editor);
    dialog.inputBatches = {{a, missing}};
    dialog.outputAnswer = out;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    click(dialog, "Add Files…");
    click(dialog, "Merge…");
    // The dialog stays open after a failure, so the end is seen by isMerging() turning false.
    // qWaitFor() handles events between its checks, which lets the result reach the dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isMerging(); }, 30000));
    EXPECT_EQ(dialog.informations, QStringList{"Merge failed:\nCannot open file: " + missing});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.isEnabled());
    EXPECT_TRUE(dialog.findChild<QProgressBar*>()->isHidden());
    EXPECT_EQ(dialog.paths(), (QStringList{a, missing}));
    EXPECT_FALSE(QFile::exists(out));
}

TEST(MergeDialog, GoingAwayWaitsForItsMergeSoTheEditorCanGoNext)
{
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.pdf", outlinedDocument(2, {}, {}, "Alpha"));
    const QString b = writeFile(dir, "b.pdf", outlinedDocument(1, {}, {}, "Beta"));
    const QString out = dir.filePath("merged.pdf");

    // Held by pointers so that the test decides when each is destroyed: the dialog first, then the
    // editor it uses.
    auto editor = std::make_unique<PdfEditor>();
    auto dialog = std::make_unique<ScriptedMergeDialog>(editor.get());
    dialog->inputBatches = {{a, b}};
    dialog->outputAnswer = out;
    click(*dialog, "Add Files…");
    {
        // Keeps the merge from finishing before isMerging() is checked. The lock must be gone
        // before the dialog is destroyed, or the dialog would wait for a merge that waits for this
        // lock.
        PdfiumLocker held;
        click(*dialog, "Merge…");
        ASSERT_TRUE(dialog->isMerging());
    }
    // The window deletes its editor right after its dialogs: the merge must be over by
    // then (a task still running would use a deleted editor).
    dialog.reset();
    editor.reset();
    // 2 + 1 pages: the merge ran to its end and was not cut off when its dialog went away.
    EXPECT_EQ(pageInfos(out).size(), 3);
    EXPECT_TRUE(qpdfCheckPasses(out));
}
