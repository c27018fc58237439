// How the window and the application end while work still runs on the pool: what a closed
// tab left there ends, and goes on the GUI thread, before the application object does; a
// task discarded when the window closes is not waited for, and what it was writing goes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSemaphore>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>

#include "DocumentWrite.h"
#include "MainWindow.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfRenderer.h"
#include "PdfiumLibrary.h"
#include "PdfiumMutexHolder.h"
#include "SafeFileOps.h"
#include "TaskPool.h"
#include "TestFiles.h"
#include "WindowTestSupport.h"

namespace {

constexpr int kWaitMs = 30000;

}  // namespace

// A tab is closed while its render waits for the PDFium mutex, which another tab's page
// operation holds: its renderer stays, parented under the application, until that render
// has ended. The window then goes (the user quit); before the application object goes,
// the pool is joined and the renderer freed on the GUI thread, so that no pool task still
// waiting with it finds it freed under it.
TEST(WindowEnding, ATabClosedDuringAnotherTabsTaskGoesBeforeTheApplication)
{
    WindowFixture f;
    MainWindow& w = f.window();
    DocTab* busy = f.openAndWait(f.writePdf(QStringLiteral("busy.pdf"), PdfBuilder::textDocument(3)));
    DocTab* closing = f.openAndWait(f.writePdf(QStringLiteral("closing.pdf"), PdfBuilder::textDocument(3)));
    ASSERT_TRUE(busy && closing);
    ASSERT_TRUE(f.waitForPage(0));
    ASSERT_TRUE(editsWritten(w, closing));
    const QPointer<PdfRenderer> renderer = closing->renderer;
    {
        PdfiumMutexHolder held;   // the other tab's page operation
        // A sharp region of its page, which only PDFium can make: it waits for the mutex.
        closing->renderer->requestRegion(0, 4.0, QRect(0, 0, 512, 512));
        ASSERT_TRUE(QTest::qWaitFor([&] { return renderer->rendersRunning() && pdfiumWaiting() > 0; }, kWaitMs));
        w.onTabClose(w.tabWidget()->indexOf(reinterpret_cast<QWidget*>(closing->view)));
        ASSERT_EQ(w.documentTabs().size(), 1);
        EXPECT_FALSE(renderer.isNull()) << "kept while its render waits";
        // The other tab's file reopens (Reload): its opening waits for the mutex too, and
        // its result comes after the window has gone.
        w.reloadChangedFile(busy);
        EXPECT_FALSE(held.guiWaited());
        held.release();
    }
    const QString busyPath = busy->filePath;
    const QByteArray busyBytes = testfiles::read(busyPath);
    // The user quits: the window goes, then everything left on the pool ends. What lands
    // in that last round of events (the reopened file, the render) finds no window: no box
    // opens, no tab comes back, no file is written.
    f.destroyWindow();
    MainWindow::finishBackgroundWork();
    EXPECT_TRUE(renderer.isNull()) << "the closed tab's renderer is freed before the application goes";
    EXPECT_EQ(TaskPool::instance()->activeThreadCount(), 0);
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(top->isVisible()) << qPrintable(top->metaObject()->className()) << " "
                                       << qPrintable(top->windowTitle());
    EXPECT_EQ(testfiles::read(busyPath), busyBytes);
}

// The window is closed while a page operation runs, and the user chooses Discard in the
// "Operation Running" box: the window goes at once, without waiting for the operation
// (which waits here for the PDFium mutex, as a long one would run), and what it was
// writing goes with it.
TEST(WindowEnding, DiscardOnClosingTheWindowDoesNotWaitForThePageOperation)
{
    WindowFixture f;
    auto dialogs = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs* answers = dialogs.get();
    auto window = std::make_unique<MainWindow>();
    window->setDialogs(std::move(dialogs));
    window->openFile(f.writePdf(QStringLiteral("long.pdf"), PdfBuilder::textDocument(3)));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->documentTabs().size() == 1 && window->documentTabs().first()->openHandled; }, kWaitMs));
    DocTab* tab = window->documentTabs().first();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->thumbnails != nullptr; }, kWaitMs));
    // Listed without waiting for the pool, which the operation holds.
    const auto copies = [&f] { return QDir(f.tempDir()).entryList({QStringLiteral("*.veltmp")}, QDir::Files); };
    {
        PdfiumMutexHolder held(10000);
        window->onPagesReordered({2, 1, 0});
        ASSERT_GT(tab->adoptionsInFlight, 0);
        answers->choiceAnswers = {1};   // Discard
        ASSERT_TRUE(window->close());
        ASSERT_EQ(answers->choices.size(), 1);
        EXPECT_TRUE(answers->choices.first().startsWith(QStringLiteral("Operation Running|")));
        EXPECT_TRUE(window->leavesDiscardedTasks());
        ASSERT_FALSE(copies().isEmpty()) << "the operation's output";
        window.reset();
        EXPECT_FALSE(held.timedOut()) << "the window waited for the operation";
        EXPECT_TRUE(copies().isEmpty()) << copies().join(' ').toStdString();
        held.release();
    }
    // Here the process would have ended; the test lets the operation end and cleans up.
    TaskPool::instance()->waitForDone();
    for (const QString& left : f.workingCopies())
        safefile::removeWorkingCopy(left);
}

// The window is closed while one tab's page reorder and another tab's page extraction run,
// each still writing: the box names both, Discard ends both at once, and what they were
// writing goes with the window: the copies of the unsaved changes they read, a file under
// its temporary name beside one of them in the temporary folder, and the extraction's
// output under its temporary name in the user's folder.
TEST(WindowEnding, DiscardEndsEveryTaskOfEveryTabAndRemovesWhatTheyWereWriting)
{
    WindowFixture f;
    auto dialogs = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs* answers = dialogs.get();
    auto window = std::make_unique<MainWindow>();
    window->setDialogs(std::move(dialogs));
    const QString extracted = QDir(f.dir()).filePath(QStringLiteral("page.pdf"));
    // The writers of the unsaved changes stand for the tasks' writing: each keeps a file
    // open under a temporary name, the extraction's beside its output, until released.
    QSemaphore gate;
    QSemaphore writing;
    window->setDocumentWriter([&](const DocumentWrite& write, QString* error) {
        const bool extraction = QFileInfo(write.path).fileName().startsWith(QStringLiteral("b_"));
        QFile partial((extraction ? extracted : write.path) + QStringLiteral(".mergetmp"));
        EXPECT_TRUE(partial.open(QIODevice::WriteOnly));
        partial.write("%PDF-1.7\n");
        partial.flush();
        writing.release();
        gate.acquire();
        *error = QStringLiteral("stopped");
        return false;
    });
    DocTab* tabs[2] = {};
    for (int i = 0; i < 2; ++i) {
        const QString name = i == 0 ? QStringLiteral("a.pdf") : QStringLiteral("b.pdf");
        window->openFile(f.writePdf(name, PdfBuilder::textDocument(3)));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->documentTabs().size() == i + 1 && window->documentTabs().last()->openHandled; },
            kWaitMs));
        tabs[i] = window->documentTabs().last();
        ASSERT_TRUE(QTest::qWaitFor([&] { return tabs[i]->thumbnails != nullptr; }, kWaitMs));
        ASSERT_TRUE(editsWritten(*window, tabs[i]));
        ASSERT_TRUE(addSquareAnnotation(tabs[i], 0));
        tabs[i]->modified = true;
    }
    window->tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(tabs[0]->view));
    window->onPagesReordered({2, 1, 0});
    window->tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(tabs[1]->view));
    answers->saveAnswers << extracted;
    window->onExtractPagesRequested({1});
    ASSERT_TRUE(writing.tryAcquire(2, kWaitMs));
    const auto leftInTemp = [&f] {
        return QDir(f.tempDir()).entryList({QStringLiteral("*.veltmp"), QStringLiteral("*.veltmp.*")},
                                           QDir::Files | QDir::Hidden);
    };
    ASSERT_EQ(leftInTemp().size(), 4) << "two copies, one partial output, the reorder's output";
    ASSERT_TRUE(QFileInfo::exists(extracted + QStringLiteral(".mergetmp")));

    answers->choiceAnswers = {1};                  // Discard
    answers->answers = {QMessageBox::No};          // ... and the markup is not saved
    ASSERT_TRUE(window->close());
    ASSERT_EQ(answers->choices.size(), 1);
    const QString& box = answers->choices.first();
    EXPECT_TRUE(box.startsWith(QStringLiteral("Operation Running|")));
    EXPECT_TRUE(box.contains(QStringLiteral("the page reorder of \"a.pdf\""))) << box.toStdString();
    EXPECT_TRUE(box.contains(QStringLiteral("the page extraction of \"b.pdf\""))) << box.toStdString();
    EXPECT_TRUE(window->leavesDiscardedTasks());
    window.reset();
    EXPECT_TRUE(leftInTemp().isEmpty()) << leftInTemp().join(' ').toStdString();
    EXPECT_EQ(QDir(f.dir()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("a.pdf"), QStringLiteral("b.pdf")}));

    // Here the process would have ended; the test lets the tasks end.
    gate.release(2);
    TaskPool::instance()->waitForDone();
    for (const QString& left : f.workingCopies())
        safefile::removeWorkingCopy(left);
}
