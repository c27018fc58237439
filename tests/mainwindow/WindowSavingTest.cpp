#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "AnnotationManager.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "QtPrinters.h"
#include "TestFiles.h"
#include "WindowTestSupport.h"

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(WindowSaving, SaveWritesTheChangeIntoTheUsersFileKeepingItsMode)
{
    WindowFixture f;
    const QString path = f.writePdf(QStringLiteral("a.pdf"), PdfBuilder::pagesOfSize(2, 300, 400));
    ::chmod(QFile::encodeName(path).constData(), 0640);
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);

    f.window().onSaveFile();
    EXPECT_EQ(f.window().statusBar()->currentMessage(), QStringLiteral("No unsaved changes"));

    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    tab->modified = true;
    f.window().updateTabTitle(tab);
    EXPECT_EQ(f.window().tabWidget()->tabText(0), QStringLiteral("● a.pdf"));
    EXPECT_EQ(f.window().windowTitle(), QStringLiteral("Velmora PDF — ● a.pdf"));

    f.window().onSaveFile();
    EXPECT_FALSE(tab->modified);
    EXPECT_EQ(f.window().statusBar()->currentMessage(), QStringLiteral("Saved: a.pdf"));
    EXPECT_EQ(f.window().tabWidget()->tabText(0), QStringLiteral("a.pdf"));
    EXPECT_EQ(tab->document->path(), path);
    EXPECT_TRUE(tab->document->handle() != nullptr);
    EXPECT_EQ(annotationCount(path, 0), 1);
    EXPECT_EQ(modeOf(path), mode_t(0640));
    EXPECT_TRUE(f.workingCopies().isEmpty()) << f.workingCopies().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(f.dialogs().warnings.isEmpty());
    EXPECT_TRUE(f.waitForPage(0));
}

TEST(WindowSaving, FailingSaveLeavesTheFileAloneKeepsTheWorkingCopyAndOffersSaveAs)
{
    WindowFixture f;
    QDir(f.dir()).mkdir(QStringLiteral("docs"));
    const QByteArray original = PdfBuilder::pagesOfSize(1, 300, 400);
    const QString path = f.writePdf(QStringLiteral("docs/a.pdf"), original);
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    tab->modified = true;

    // The folder of the user's file is replaced by something nobody can write into.
    const QString moved = f.dir() + QStringLiteral("/docs-moved");
    ASSERT_TRUE(QDir(f.dir()).rename(QStringLiteral("docs"), QStringLiteral("docs-moved")));
    testfiles::write(f.dir() + QStringLiteral("/docs"), "a file where the folder was");

    f.window().onSaveFile();
    EXPECT_EQ(testfiles::read(moved + QStringLiteral("/a.pdf")), original);
    ASSERT_EQ(f.dialogs().informations.size(), 1);
    EXPECT_TRUE(f.dialogs().informations[0].startsWith(QStringLiteral("Save|Couldn't overwrite the original file")));
    // The box keeps its guess and adds what the system said.
    EXPECT_TRUE(f.dialogs().informations[0].endsWith(QStringLiteral("Please choose a new location.\n\nCannot create a "
                                                                     "file in ") +
                                                      f.dir() + QStringLiteral("/docs: Not a directory")))
        << f.dialogs().informations[0].toStdString();
    EXPECT_EQ(f.dialogs().saveDialogs, 1);   // Save As offered, and cancelled
    EXPECT_TRUE(tab->modified);
    ASSERT_EQ(f.workingCopies().size(), 1);
    EXPECT_EQ(QFileInfo(tab->document->path()).fileName(), f.workingCopies()[0]);
    EXPECT_TRUE(tab->document->handle() != nullptr);
    EXPECT_EQ(annotationCount(tab->document->path(), 0), 1);

    // Save As then succeeds and the working copy goes.
    const QString target = f.dir() + QStringLiteral("/elsewhere");
    f.dialogs().saveAnswers << target;
    f.window().onSaveAsFile();
    EXPECT_FALSE(tab->modified);
    EXPECT_EQ(tab->filePath, target + QStringLiteral(".pdf"));
    EXPECT_EQ(annotationCount(target + QStringLiteral(".pdf"), 0), 1);
    EXPECT_EQ(f.window().statusBar()->currentMessage(), QStringLiteral("Saved as: elsewhere.pdf"));
    EXPECT_TRUE(f.workingCopies().isEmpty());
}

TEST(WindowSaving, SaveAsToAnUnwritablePlaceChangesNothing)
{
    WindowFixture f;
    const QString path = f.writePdf(QStringLiteral("b.pdf"), PdfBuilder::pagesOfSize(1, 300, 400));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    tab->modified = true;
    testfiles::write(f.dir() + QStringLiteral("/plainfile"), "x");
    const QString target = f.dir() + QStringLiteral("/plainfile/copy.PDF");
    f.dialogs().saveAnswers << target;
    f.window().onSaveAsFile();
    ASSERT_EQ(f.dialogs().warnings.size(), 1);
    const QString folder = f.dir() + QStringLiteral("/plainfile");
    EXPECT_EQ(f.dialogs().warnings[0], QStringLiteral("Save As|Could not write to:\n") + target +
                                           QStringLiteral("\n\nThe file could not be written in the target folder ") +
                                           folder + QStringLiteral(":\nCannot create a file in ") + folder +
                                           QStringLiteral(": Not a directory"));
    EXPECT_TRUE(tab->modified);
    EXPECT_EQ(tab->filePath, path);
    EXPECT_EQ(tab->document->path(), path);
    EXPECT_TRUE(f.workingCopies().isEmpty());
}

TEST(WindowSaving, AdoptedEditsBecomeOneWorkingCopyAndLeaveTheUsersFile)
{
    WindowFixture f;
    const QByteArray original = PdfBuilder::pagesOfSize(3, 300, 400);
    const QString path = f.writePdf(QStringLiteral("c.pdf"), original);
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    tab->modified = true;   // annotated in memory only

    for (int pages : {2, 1}) {
        const QString edited = f.writePdf(QStringLiteral("edited.pdf"), PdfBuilder::pagesOfSize(pages, 300, 400));
        QFile::setPermissions(edited, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        f.window().adoptEditedFile(tab, edited);
        EXPECT_FALSE(QFileInfo::exists(edited));
        EXPECT_EQ(tab->document->pageCount(), pages);
        ASSERT_EQ(f.workingCopies().size(), 1);
        EXPECT_EQ(QFileInfo(tab->document->path()).fileName(), f.workingCopies()[0]);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(tab->document->path()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "a working copy stays private whatever the edited file's mode";
        EXPECT_TRUE(tab->modified);
        EXPECT_EQ(f.window().statusBar()->currentMessage(), QStringLiteral("Edited — press Ctrl+S to save (or Save As)"));
    }
    EXPECT_EQ(testfiles::read(path), original);

    // Saving puts the edited document in the user's file and removes the working copy.
    f.window().onSaveFile();
    EXPECT_FALSE(tab->modified);
    EXPECT_EQ(tab->document->path(), path);
    EXPECT_EQ(tab->document->pageCount(), 1);
    EXPECT_TRUE(f.workingCopies().isEmpty());
}

// The tab's document may hold the only copy of the user's edits: a reopening that fails
// leaves it open as it was, the tab goes on showing it, and a later save still has them.
TEST(WindowSaving, AReopeningThatFailsKeepsTheDocumentAndItsEdits)
{
    struct Case {
        const char* name;
        std::function<void(WindowFixture&, DocTab*)> reopen;
        QStringList warnings;
    };
    const Case cases[] = {
        {"an edited file that does not open",
         [](WindowFixture& f, DocTab* tab) {
             f.window().adoptEditedFile(tab, f.writePdf(QStringLiteral("broken-output.pdf"), "%PDF-1.7\nnot really\n"));
         },
         {QStringLiteral("Edit|The edited document could not be opened:\n")}},
        {"a working copy gone",
         [](WindowFixture& f, DocTab* tab) {
             EXPECT_FALSE(f.window().reloadDocument(tab, f.tempDir() + QStringLiteral("/gone_1.veltmp")));
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        const QString path = f.writePdf(QStringLiteral("d.pdf"), PdfBuilder::pagesOfSize(2, 300, 400));
        DocTab* tab = f.openAndWait(path);
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(addSquareAnnotation(tab, 0));
        tab->modified = true;

        c.reopen(f, tab);
        QStringList warnings = f.dialogs().warnings;
        for (QString& w : warnings)
            w = w.section(QLatin1Char('\n'), 0, 0) + QLatin1Char('\n');
        EXPECT_EQ(warnings, c.warnings);
        ASSERT_NE(tab->document->handle(), nullptr);
        EXPECT_EQ(tab->document->path(), path);
        EXPECT_TRUE(tab->modified);
        EXPECT_EQ(tab->annotations->listPageAnnots(0).size(), 1) << "the unsaved markup is still there";
        EXPECT_TRUE(f.waitForPage(0));
        f.window().onPageDownShortcut();
        EXPECT_EQ(tab->currentPage, 1);
        EXPECT_TRUE(f.workingCopies().isEmpty()) << f.workingCopies().join(' ').toStdString();

        f.window().onSaveFile();
        EXPECT_FALSE(tab->modified);
        EXPECT_EQ(annotationCount(path, 0), 1);
    }
}

TEST(WindowSaving, TheWindowGoesOnDuringASaveWithItsProgressAndNoSecondSave)
{
    WindowFixture f;
    const QString path =
        f.writePdf(QStringLiteral("long.pdf"), PdfBuilder::textDocument(150, QStringLiteral("a line of text to fill")));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    tab->modified = true;
    MainWindow& w = f.window();

    // Runs only when the event loop does: during the save, or after it returned.
    bool returned = false;
    bool ranDuringSave = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    QString status;
    QTimer::singleShot(0, &w, [&] {
        ranDuringSave = !returned;
        if (QApplication::overrideCursor())
            cursor = QApplication::overrideCursor()->shape();
        status = w.statusBar()->currentMessage();
        w.onSaveFile();   // waits for the first: nothing starts
        w.onSaveAsFile();
    });
    w.onSaveFile();
    returned = true;

    EXPECT_TRUE(ranDuringSave);
    EXPECT_EQ(cursor, Qt::WaitCursor);
    EXPECT_TRUE(status.startsWith(QStringLiteral("Saving… "))) << status.toStdString();
    EXPECT_EQ(f.log.count(QStringLiteral("[save] written=")), 1);
    EXPECT_EQ(f.dialogs().saveDialogs, 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(tab->modified);
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Saved: long.pdf"));
    EXPECT_EQ(annotationCount(path, 0), 1);
    EXPECT_TRUE(f.workingCopies().isEmpty());
}
