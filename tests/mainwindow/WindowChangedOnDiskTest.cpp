// Saving a document whose file was cut short on disk while it was open: refused with the
// reason, and nothing is written.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "FileChangedBar.h"
#include "PdfBuilder.h"
#include "PdfGpuView.h"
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

TEST(WindowChangedOnDisk, AFileRewrittenUnderItsTabShowsTheBarAndNoPageUntilReloaded)
{
    WindowFixture f;
    const QString path = f.writePdf(QStringLiteral("thesis.pdf"), PdfBuilder::textDocument(4, QStringLiteral("first")));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    MainWindow& w = f.window();
    w.onZoomChanged(0.8);
    EXPECT_EQ(tab->changedBar, nullptr);

    // A rebuild writes the open file in place: same file, other bytes.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(PdfBuilder::textDocument(6, QStringLiteral("second build with more text")));
    }
    w.onPageChanged(2);
    ASSERT_NE(tab->changedBar, nullptr);
    EXPECT_TRUE(tab->changedBar->isVisible());
    EXPECT_EQ(tab->changedBar->text(), QStringLiteral("The file changed on disk."));

    // What the old document renders now is not the page: it is neither stored nor shown.
    w.onSettleTimeout();
    ASSERT_TRUE(f.log.waitFor(QStringLiteral("reason=fileChanged")));
    EXPECT_FALSE(f.log.contains(QStringLiteral("[Main] pageReady idx= 2 ")));
    EXPECT_TRUE(tab->view->isLoading());
    tab->view->grab().save(QDir(testfiles::artifactsDir()).filePath(QStringLiteral("changed_on_disk_bar.png")));

    f.log.clear();
    tab->changedBar->reloadButton()->click();
    EXPECT_FALSE(tab->changedBar->isVisible());
    EXPECT_EQ(tab->document->pageCount(), 6);
    EXPECT_EQ(tab->currentPage, 2);
    EXPECT_DOUBLE_EQ(tab->zoom, 0.8);
    EXPECT_FALSE(tab->modified);
    ASSERT_TRUE(f.waitForPage(2));
    EXPECT_EQ(tab->view->currentPage(), 2);
    EXPECT_FALSE(tab->view->isLoading());
}
