#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PrintDialog.h"
#include "TestFiles.h"

TEST(PrintDialogScreen, ShownDialogIsCapturedForReview)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.pdf"));
    testfiles::write(path, PdfBuilder::pagesOfSize(9, 612, 792));
    PdfDocument document;
    ASSERT_TRUE(document.open(path));

    PrintDialog dialog(&document);
    dialog.findChild<QLineEdit*>(QStringLiteral("rangeEdit"))->setText(QStringLiteral("1-3, 5, 7-9"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_GE(dialog.width(), 420);

    const QImage shot = dialog.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(testfiles::artifactsDir() + QStringLiteral("/print_dialog.png")));
}
