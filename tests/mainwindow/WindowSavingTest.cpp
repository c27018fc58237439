#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QProgressBar>
#include <QSemaphore>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <utility>
#include <sys/stat.h>

#include "AnnotationManager.h"
#include "DocumentWrite.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfOracle.h"
#include "QtPrinters.h"
#include "ThumbnailPanel.h"
#include "TestFiles.h"
#include "WindowTestSupport.h"

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// A writer for the window that waits at the gate before writing as the window would:
// the save stays in flight until the test lets it go.
MainWindow::DocumentWriter gatedWriter(QSemaphore* gate)
{
    return [gate](const DocumentWrite& write, QString* error) {
        gate->acquire();
        return AnnotationManager::writeDocument(write, error);
    };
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

    f.dialogs().choiceAnswers = {1};   // the file is gone from its path: overwrite it all the same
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

// The temporary folder cannot take the working copy, whether nothing can be written there
// or it runs out of room while the copy is written: Save and Save As write the copy
// beside the file they save instead, and the file holds the changes. The progress goes,
// and neither folder keeps anything of the save.
TEST(WindowSaving, WithNoRoomInTheTemporaryFolderTheCopyIsWrittenBesideTheFile)
{
    for (const bool saveAs : {false, true}) {
        for (const bool full : {false, true}) {
            SCOPED_TRACE(saveAs ? "Save As" : "Save");
            SCOPED_TRACE(full ? "the temporary folder full" : "the temporary folder not writable");
            WindowFixture f;
            MainWindow& w = f.window();
            ASSERT_TRUE(QDir(f.dir()).mkdir(QStringLiteral("docs")));
            const QString folder = f.dir() + QStringLiteral("/docs");
            const QString path = f.writePdf(QStringLiteral("docs/a.pdf"), PdfBuilder::pagesOfSize(1, 300, 400));
            DocTab* tab = f.openAndWait(path);
            ASSERT_NE(tab, nullptr);
            ASSERT_TRUE(addSquareAnnotation(tab, 0));
            tab->modified = true;
            const QString target = saveAs ? folder + QStringLiteral("/copy.pdf") : path;
            if (saveAs)
                f.dialogs().saveAnswers << target;

            const QString temporary = QDir::tempPath();
            const QByteArray tmpdir = qgetenv("TMPDIR");
            if (full) {
                // Every write into the temporary folder ends as a full disk ends it, partway.
                w.setDocumentWriter([temporary](const DocumentWrite& write, QString* error) {
                    if (!write.path.startsWith(temporary + QLatin1Char('/')))
                        return AnnotationManager::writeDocument(write, error);
                    QFile out(write.path);
                    if (out.open(QIODevice::WriteOnly))
                        out.write(QByteArray(4096, '%'));
                    *error = QStringLiteral("Cannot write ") + write.path + QStringLiteral(": No space left on device");
                    return false;
                });
            } else {
                // A folder that takes no file (a file stands at its name), whoever runs the test.
                const QString blocked = f.dir() + QStringLiteral("/not a folder");
                testfiles::write(blocked, "x");
                qputenv("TMPDIR", QFile::encodeName(blocked));
            }
            if (saveAs)
                w.onSaveAsFile();
            else
                w.onSaveFile();
            qputenv("TMPDIR", tmpdir);
            w.setDocumentWriter({});

            EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
            EXPECT_EQ(f.dialogs().saveDialogs, saveAs ? 1 : 0);
            EXPECT_FALSE(tab->modified);
            EXPECT_EQ(tab->document->path(), target);
            EXPECT_EQ(annotationCount(target, 0), 1);
            EXPECT_TRUE(pdforacle::qpdfCheck(target));
            EXPECT_EQ(w.statusBar()->currentMessage(),
                      saveAs ? QStringLiteral("Saved as: copy.pdf") : QStringLiteral("Saved: a.pdf"));
            EXPECT_TRUE(f.workingCopies().isEmpty());
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                      saveAs ? QStringList({QStringLiteral("a.pdf"), QStringLiteral("copy.pdf")})
                             : QStringList({QStringLiteral("a.pdf")}));
            EXPECT_TRUE(QDir(temporary)
                            .entryList({QStringLiteral("velmora-partial-*")}, QDir::AllEntries | QDir::System |
                                                                                  QDir::Hidden)
                            .isEmpty());
        }
    }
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
        EXPECT_TRUE(reloadsDone(f.window()));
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
             EXPECT_TRUE(reloadsDone(f.window()));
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

// A page operation on the tab being saved, whatever its timing against the save, ends up in
// the user's file together with the markup, and the file is whole.
TEST(WindowSaving, APageOperationAndASaveOfItsTabNeverOverlap)
{
    enum class Order { CompletedBefore, RunningWhenSaveIsAsked, AskedDuringTheSave };
    const struct Case {
        const char* name;
        Order order;
    } cases[] = {
        {"completed before", Order::CompletedBefore},
        {"running when the save is asked", Order::RunningWhenSaveIsAsked},
        {"asked during the save", Order::AskedDuringTheSave},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        MainWindow& w = f.window();
        const QString path = f.writePdf(QStringLiteral("ops.pdf"), PdfBuilder::textDocument(3));
        DocTab* tab = f.openAndWait(path);
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(addSquareAnnotation(tab, 0));   // on "Page 1", which the reorder moves second
        tab->modified = true;
        const QString before = tab->document->path();
        const auto adopted = [&] { return QTest::qWaitFor([&] { return tab->document->path() != before; }, 20000); };

        switch (c.order) {
        case Order::CompletedBefore:
            w.onPagesReordered({2, 0, 1});
            ASSERT_TRUE(adopted());
            w.onSaveFile();
            break;
        case Order::RunningWhenSaveIsAsked: {
            PoolHold pool;   // the reorder is queued and cannot start
            w.onPagesReordered({2, 0, 1});
            // Should the save wait in an event loop of its own, the reorder runs and ends
            // inside it.
            QTimer::singleShot(0, &w, [&pool] { pool.release(); });
            w.onSaveFile();
            EXPECT_EQ(pdforacle::pageTexts(path), QStringLiteral("Page 1|Page 2|Page 3")) << "nothing written yet";
            EXPECT_EQ(w.statusBar()->currentMessage(),
                      QStringLiteral("\"ops.pdf\" is saved once the operation running on it has ended…"));
            ASSERT_TRUE(adopted());
            ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->modified; }, 20000));
            break;
        }
        case Order::AskedDuringTheSave: {
            QSemaphore gate;
            w.setDocumentWriter(gatedWriter(&gate));
            QTimer::singleShot(0, &w, [&] {
                emit w.sidePanelWidget()->pagesReordered({2, 0, 1});
                gate.release();
            });
            w.onSaveFile();
            EXPECT_FALSE(w.saveInProgress());
            // The save wrote the document as it was when asked; the reorder comes after.
            EXPECT_EQ(pdforacle::pageTexts(path), QStringLiteral("Page 1|Page 2|Page 3"));
            EXPECT_EQ(annotationCount(path, 0), 1);
            EXPECT_TRUE(pdforacle::qpdfCheck(path));
            EXPECT_EQ(tab->document->path(), path);
            ASSERT_TRUE(QTest::qWaitFor([&] { return tab->modified; }, 20000));
            EXPECT_EQ(pdforacle::pageTexts(tab->document->path()), QStringLiteral("Page 3|Page 1|Page 2"));
            w.setDocumentWriter({});
            w.onSaveFile();
            break;
        }
        }
        EXPECT_FALSE(tab->modified);
        EXPECT_EQ(tab->document->path(), path);
        EXPECT_EQ(pdforacle::pageTexts(path), QStringLiteral("Page 3|Page 1|Page 2"));
        EXPECT_EQ(annotationCount(path, 1), 1);
        EXPECT_TRUE(pdforacle::qpdfCheck(path));
        EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
        EXPECT_TRUE(f.workingCopies().isEmpty()) << f.workingCopies().join(' ').toStdString();
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// The writing fails with an exception (the memory for the tidy runs out): the window
// says so, takes input again, and the next save goes through.
TEST(WindowSaving, ASaveThatThrowsLeavesTheWindowReadyAndSaysSo)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QByteArray original = PdfBuilder::textDocument(2);
    const QString path = f.writePdf(QStringLiteral("big.pdf"), original);
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    tab->modified = true;

    int calls = 0;
    w.setDocumentWriter([&calls](const DocumentWrite& write, QString* error) -> bool {
        if (++calls == 1)
            throw std::bad_alloc();
        return AnnotationManager::writeDocument(write, error);
    });
    w.onSaveFile();
    EXPECT_EQ(f.dialogs().warnings,
              QStringList{QStringLiteral("Save|The document could not be saved; it stays open as it was.\n\n"
                                         "There was not enough memory to write the document.")});
    EXPECT_TRUE(tab->modified);
    EXPECT_FALSE(w.saveInProgress());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(testfiles::read(path), original);
    EXPECT_TRUE(f.workingCopies().isEmpty());

    w.onSaveFile();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(tab->modified);
    EXPECT_EQ(annotationCount(path, 0), 1);
}

// While PDFium writes, the status follows the bytes it has handed over; a close asked for
// meanwhile is carried out once the save has ended, with the usual question about the
// other unsaved tabs.
// Every step of the write shows: one with a measure by its share, one without (before
// PDFium's first bytes, the tidy, the flush to disk) by a busy bar and what it is doing.
TEST(WindowSaving, ProgressShowsEveryStepOfTheWrite)
{
    WindowFixture f;
    MainWindow& w = f.window();
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("long.pdf"), PdfBuilder::textDocument(40)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    tab->annotations->requestTidyOnSave();
    tab->modified = true;

    // The writer waits at the start of each step until the window has shown it (bounded,
    // should it never).
    QSemaphore reached;
    QSemaphore gate;
    const auto waitHere = [&] {
        reached.release();
        gate.tryAcquire(1, 20000);
    };
    w.setDocumentWriter([&](const DocumentWrite& write, QString* error) {
        DocumentWrite gated = write;
        bool written = false;
        gated.progress = [&, inner = write.progress](qint64 bytes) {
            inner(bytes);
            if (bytes > 0 && !std::exchange(written, true))
                waitHere();
        };
        gated.stepStarted = [&, inner = write.stepStarted](DocumentWrite::Step step) {
            inner(step);
            waitHere();
        };
        waitHere();
        return AnnotationManager::writeDocument(gated, error);
    });
    QApplication::processEvents();
    const int statusHeight = w.statusBar()->height();
    QStringList seen;   // "status|busy" or "status|measured" of each step
    auto* bar = w.findChild<QProgressBar*>(QStringLiteral("saveProgress"));
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &w, [&] {
        bar = w.findChild<QProgressBar*>(QStringLiteral("saveProgress"));
        if (!reached.available() || !bar)
            return;
        const QString shown = w.statusBar()->currentMessage() +
                              (bar->maximum() == 0 ? QStringLiteral("|busy") : QStringLiteral("|measured"));
        // The window shows a step on its next tick.
        if (!seen.isEmpty() && seen.last() == shown)
            return;
        seen << shown;
        reached.acquire();
        gate.release();
    });
    poll.start();
    w.onSaveFile();
    poll.stop();

    ASSERT_EQ(seen.size(), 5) << seen.join('\n').toStdString();
    EXPECT_EQ(seen[0], QStringLiteral("Saving… 0 % — preparing|busy"));
    EXPECT_TRUE(seen[1].startsWith(QStringLiteral("Saving… ")) && seen[1].endsWith(QStringLiteral(" %|measured")))
        << seen[1].toStdString();
    EXPECT_EQ(seen[2], QStringLiteral("Saving… 25 % — tidying|busy"));
    EXPECT_EQ(seen[3], QStringLiteral("Saving… 25 %|measured"));
    EXPECT_EQ(seen[4], QStringLiteral("Saving… 49 % — writing to disk|busy"));
    EXPECT_FALSE(tab->modified);
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());
    // The gauge fits the status line: the bar, and the page fitted above it, keep their size.
    QApplication::processEvents();
    EXPECT_EQ(w.statusBar()->height(), statusHeight);
}

TEST(WindowSaving, ProgressMovesAndACloseWaitsForTheSave)
{
    WindowFixture f;
    MainWindow& w = f.window();
    DocTab* other = f.openAndWait(f.writePdf(QStringLiteral("other.pdf"), PdfBuilder::textDocument(1)));
    const QString path = f.writePdf(QStringLiteral("long.pdf"), PdfBuilder::textDocument(40));
    DocTab* tab = f.openAndWait(path);
    ASSERT_TRUE(tab && other);
    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    tab->modified = true;
    other->modified = true;

    QSemaphore halfWay;
    QSemaphore gate;
    const qint64 size = tab->document->fileSize();
    w.setDocumentWriter([&](const DocumentWrite& write, QString* error) {
        write.progress((size + 1) / 2);
        halfWay.release();
        gate.acquire();
        return AnnotationManager::writeDocument(write, error);
    });
    QString seen;
    QString afterClose;
    bool closedDuringSave = true;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &w, [&] {
        if (!halfWay.available() || !seen.isEmpty())
            return;
        // Shown on the window's next tick after the bytes were told.
        const QString shown = w.statusBar()->currentMessage();
        if (!shown.endsWith(QStringLiteral(" 0 %")) && !shown.endsWith(QStringLiteral(" — preparing")))
            seen = shown;
        if (seen.isEmpty())
            return;
        // The window manager's close.
        QCloseEvent close;
        QApplication::sendEvent(w.windowHandle(), &close);
        closedDuringSave = !w.isVisible();
        afterClose = w.statusBar()->currentMessage();
        gate.release();
    });
    poll.start();
    QTimer::singleShot(20000, &w, [&] { gate.release(); });   // a bound, should the status never move
    f.dialogs().answers = {QMessageBox::No};
    w.onSaveFile();
    poll.stop();

    EXPECT_EQ(seen, QStringLiteral("Saving… 25 %"));
    EXPECT_EQ(afterClose, QStringLiteral("Saving… 25 % — the window closes when the save has ended"));
    EXPECT_FALSE(closedDuringSave);
    EXPECT_TRUE(w.isVisible()) << "the close waits for what follows the save";
    EXPECT_FALSE(tab->modified);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 20000));
    EXPECT_EQ(f.dialogs().questions,
              QStringList{QStringLiteral("Unsaved Changes|Do you want to save changes to 1 document(s)?")});
}

// Save As onto the file another tab shows says so: the other tab goes once this one has
// taken its place (no two tabs claim one file), a cancel changes nothing, and a tab with
// unsaved changes is not overwritten under it.
TEST(WindowSaving, SaveAsOntoTheFileOfAnotherTabSaysSoAndLeavesOneTabForIt)
{
    struct Case {
        const char* name;
        bool otherModified;
        int answer;   // of the choice: 0 Cancel, 1 replace
        bool replaced;
    };
    const Case cases[] = {
        {"replace", false, 1, true},
        {"cancel", false, 0, false},
        {"other tab has unsaved changes", true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        const QString a = f.writePdf(QStringLiteral("a.pdf"), PdfBuilder::pagesOfSize(2, 300, 400));
        const QString b = f.writePdf(QStringLiteral("b.pdf"), PdfBuilder::pagesOfSize(3, 300, 400));
        const QByteArray bBefore = testfiles::read(b);
        DocTab* tabA = f.openAndWait(a);
        DocTab* tabB = f.openAndWait(b);
        ASSERT_TRUE(tabA && tabB);
        const quint64 serialB = tabB->serial;
        ASSERT_TRUE(addSquareAnnotation(tabA, 0));
        tabA->modified = true;
        tabB->modified = c.otherModified;
        f.window().tabWidget()->setCurrentWidget(tabA->view);

        f.dialogs().saveAnswers = {b};
        f.dialogs().choiceAnswers = {c.answer};
        f.window().onSaveAsFile();

        if (c.otherModified) {
            ASSERT_EQ(f.dialogs().warnings.size(), 1);
            EXPECT_TRUE(f.dialogs().warnings[0].contains(QStringLiteral("is open in another tab, which has unsaved changes")))
                << f.dialogs().warnings[0].toStdString();
            EXPECT_TRUE(f.dialogs().choices.isEmpty());
        } else {
            ASSERT_EQ(f.dialogs().choices.size(), 1);
            EXPECT_TRUE(f.dialogs().choices[0].startsWith(QStringLiteral("Save As|\"b.pdf\" is open in another tab.")))
                << f.dialogs().choices[0].toStdString();
        }
        if (c.replaced) {
            EXPECT_EQ(f.window().documentTabs().size(), 1);
            EXPECT_EQ(f.window().documentTabs().first()->serial, tabA->serial) << "tab " << serialB << " stayed";
            EXPECT_EQ(tabA->filePath, b);
            EXPECT_FALSE(tabA->modified);
            EXPECT_EQ(pdforacle::pageTexts(b).count(QLatin1Char('|')), 1) << "a's two pages";
            EXPECT_EQ(annotationCount(b, 0), 1);
        } else {
            EXPECT_EQ(f.window().documentTabs().size(), 2);
            EXPECT_EQ(testfiles::read(b), bBefore);
            EXPECT_EQ(tabA->filePath, a);
            EXPECT_TRUE(tabA->modified);
        }
    }
}
