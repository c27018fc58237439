// How the window and the application end while work still runs on the pool: what a closed
// tab left there ends, and goes on the GUI thread, before the application object does; a
// page operation discarded when the window closes is not waited for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>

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
