// Saving a document whose file was cut short on disk while it was open: refused with the
// reason, and nothing is written.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "TestFiles.h"
#include "WindowTestSupport.h"

TEST(WindowChangedOnDisk, SaveAndSaveAsOfATruncatedFileRefuseAndWriteNothing)
{
    WindowFixture f;
    const QByteArray bytes = PdfBuilder::textDocument(20, QStringLiteral("a line of text"));
    const QString path = f.writePdf(QStringLiteral("a.pdf"), bytes);
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    tab->modified = true;

    ASSERT_TRUE(QFile::resize(path, bytes.size() / 3));
    const QString target = f.dir() + QStringLiteral("/copy.pdf");
    const QString refusal = QStringLiteral("The file changed on disk while it was open; reopen it before saving.");

    f.dialogs().saveAnswers << target;
    f.window().onSaveAsFile();
    f.window().onSaveFile();
    EXPECT_EQ(f.dialogs().warnings, (QStringList{QStringLiteral("Save As|") + refusal, QStringLiteral("Save|") + refusal}));
    EXPECT_EQ(f.dialogs().saveDialogs, 0);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(QFileInfo(path).size(), bytes.size() / 3);   // the cut file is left as it is
    EXPECT_TRUE(f.workingCopies().isEmpty());
    EXPECT_TRUE(tab->modified);
    EXPECT_EQ(tab->document->path(), path);

    // Reopened from the restored file, the same Save As writes a sound copy.
    testfiles::write(path, bytes);
    tab->modified = false;   // closes without asking
    f.window().onTabClose(0);
    tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    tab->modified = true;
    f.dialogs().saveAnswers << target;
    f.window().onSaveAsFile();
    EXPECT_EQ(f.dialogs().warnings.size(), 2);
    const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    ASSERT_FALSE(qpdf.isEmpty());
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(qpdf, {QStringLiteral("--check"), target});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
}
