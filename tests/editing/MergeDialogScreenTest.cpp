/*
 * Shows the merge dialog with three files supplied by an overridden chooser, checks the list's
 * count and last label, then saves a grab of the window as merge_dialog.png in the artifacts
 * folder.
 */
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "MergeDialog.h"
#include "PdfEditor.h"
#include "TestFiles.h"

namespace {

class ThreeFilesDialog : public MergeDialog
{
public:
    using MergeDialog::MergeDialog;

protected:
    QStringList askInputFiles() override
    {
        // Out of numeric order, so chapter10 ending up in row 3 shows that the dialog puts 2
        // before 10.
        return {QStringLiteral("/home/user/Reports/chapter10.pdf"), QStringLiteral("/home/user/Reports/Chapter1.pdf"),
                QStringLiteral("/home/user/Reports/chapter2.pdf")};
    }
};

}  // namespace

TEST(MergeDialogScreen, DialogWithThreeRowsIsCapturedForReview)
{
    PdfEditor editor;
    ThreeFilesDialog dialog(&editor);
    dialog.onAddFiles();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("fileList"));
    ASSERT_EQ(list->count(), 3);
    list->setCurrentRow(1);
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("3. chapter10.pdf"));

    const QImage shot = dialog.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(testfiles::artifactsDir() + QStringLiteral("/merge_dialog.png")));
}
