// The GUI thread never waits for the PDFium mutex: while another thread holds it (a
// render's slice, a document opening or closing on the pool, a page operation), each path
// that reads or changes a document through PDFium on the GUI thread goes on without it, a
// timer of the GUI thread keeps firing, and what could not be done is done once the mutex
// is free.
#include <gtest/gtest.h>

#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

#include "AnnotationManager.h"
#include "MarkupToolId.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfOracle.h"
#include "PdfRenderer.h"
#include "PdfiumLibrary.h"
#include "PdfiumMutexHolder.h"
#include "ThumbnailPanel.h"
#include "WindowTestSupport.h"

namespace {

constexpr int kWaitMs = 30000;


// A page of three labelled pages with a red square on the first two, made by another
// program (no unique ids).
QByteArray squaresOnPages()
{
    PdfBuilder b;
    for (int page = 0; page < 3; ++page) {
        b.addPage(612, 792);
        b.addText(page, 72, 720, QStringLiteral("Page %1").arg(page + 1));
        if (page < 2)
            b.addAnnotation(page, 5 /* Square */, QRectF(100, 300, 160, 120), {}, Qt::red);
    }
    return b.bytes();
}

void showTab(MainWindow& w, DocTab* tab)
{
    w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(tab->view));
}

// Runs work in a turn of the PDFium mutex, waiting for one as the window never does.
void inTurn(const std::function<void()>& work)
{
    QTest::qWaitFor(
        [&] {
            const PdfiumTurn turn;
            if (!turn)
                return false;
            work();
            return true;
        },
        kWaitMs);
}

bool pageShown(WindowFixture& f, DocTab* tab, int page)
{
    return QTest::qWaitFor(
        [&] { return tab->view->currentPage() == page && tab->view->hasImage() && !tab->view->isLoading(); }, kWaitMs);
}

// The window shown, and a tab of the file open with its first page on screen and nothing
// of it waiting to be written; null when it did not come.
DocTab* openShown(WindowFixture& f, const QString& name, const QByteArray& bytes)
{
    MainWindow& w = f.window();
    w.resize(1000, 900);
    w.show();
    DocTab* tab = f.openAndWait(f.writePdf(name, bytes));
    if (!tab || !pageShown(f, tab, 0) || !editsWritten(w, tab))
        return nullptr;
    return tab;
}

}  // namespace

// Each path named runs while the mutex is held elsewhere: the page arriving from the
// renderer and its overlay, a rectangle drawn, a pick, a move and a Delete of an
// annotation read before, the note dialog's text box, the queue trying to write, the
// first edit of a tab (its file set aside) and a page never read. None takes the mutex
// with a blocking lock on the GUI thread; once it is free, every change is in the file.
TEST(WindowNoWait, EveryGuiPathGoesOnWhileThePdfiumMutexIsHeldElsewhere)
{
    WindowFixture f;
    MainWindow& w = f.window();
    w.resize(1000, 900);
    w.show();
    const QString path = f.writePdf(QStringLiteral("squares.pdf"), squaresOnPages());
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(pageShown(f, tab, 0));
    // Page 0 read (its overlay and list); page 1 shown once, then page 0 again.
    // A rectangle of this program's beside the file's square, both read.
    drawRectangle(f, tab, {300, 100}, {400, 200});
    ASSERT_TRUE(fileSetAside(w, tab));
    const QList<AnnotInfo> listed = annotsNow(w, tab, 0);
    ASSERT_EQ(listed.size(), 2);
    const QRectF square = listed[0].rect;
    const QRectF drawn = listed[1].rect;

    const quint64 locksBefore = pdfiumGuiThreadLocks();
    PdfiumMutexHolder held;
    GuiTicks gui;

    // The page arrives from the renderer: its overlay is shown from the records last read.
    emit tab->renderer->pageReady(0, tab->renderer->cachedImage(0).isNull() ? QImage(612, 792, QImage::Format_ARGB32)
                                                                            : tab->renderer->cachedImage(0));
    EXPECT_TRUE(gui.ticked());
    EXPECT_EQ(tab->view->overlayVisuals().size(), 2) << "the annotations as last read";

    // A rectangle: shown at once as drawn, queued.
    drawRectangle(f, tab, {300, 500}, {400, 600});
    EXPECT_TRUE(gui.ticked());
    EXPECT_EQ(tab->queuedEdits.size(), 1);
    EXPECT_EQ(tab->view->pendingShapes().size(), 1) << "drawn until written";

    // What was read before is picked, moved and deleted, each queued.
    emit w.sidePanelWidget()->annotToolSelected(int(MarkupToolId::Select));
    emit tab->view->annotationPickRequested(0, square.center());
    EXPECT_EQ(w.selectedAnnotationPage(), 0) << "picked from the records last read";
    emit tab->view->annotationMoveRequested(0, 50, -40);
    emit tab->view->annotationPickRequested(0, drawn.center());
    EXPECT_EQ(w.selectedAnnotationPage(), 0);
    w.onDeleteShortcut();
    EXPECT_EQ(tab->queuedEdits.size(), 3);
    EXPECT_TRUE(gui.ticked());

    // A page never read: its image shows its annotations drawn into it, and a pick there
    // comes back once the page can be read.
    w.onPageChanged(1);
    EXPECT_TRUE(gui.ticked());
    EXPECT_TRUE(tab->renderer->annotationsInBitmap.value(1, true)) << "annotations drawn into its image";
    emit tab->view->annotationPickRequested(1, square.center());
    EXPECT_TRUE(gui.ticked());
    EXPECT_EQ(w.selectedAnnotationPage(), -1);

    // The queue has asked for a turn of the mutex meanwhile, without waiting for it.
    EXPECT_TRUE(w.waitsForPdfiumTurn());
    EXPECT_TRUE(gui.ticked());
    EXPECT_EQ(tab->queuedEdits.size(), 3);

    EXPECT_FALSE(held.guiWaited()) << "the GUI thread waited for the PDFium mutex";
    EXPECT_EQ(pdfiumGuiThreadLocks(), locksBefore) << "a blocking lock on the GUI thread";
    held.release();

    // Once free: the pick on page 1 comes back and finds its square; everything is written.
    ASSERT_TRUE(editsWritten(w, tab));
    EXPECT_EQ(w.selectedAnnotationPage(), 1) << "the pick came back";
    EXPECT_TRUE(QTest::qWaitFor([&] { return tab->overlayCapable.contains(1); }, kWaitMs));
    EXPECT_EQ(pdfiumGuiThreadLocks(), locksBefore);
    f.dialogs().saveAnswers = {};
    w.onSaveFile();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->modified; }, kWaitMs));
    EXPECT_EQ(annotationCount(path, 0), 2) << "the file's square moved, the new rectangle, not the deleted one";
    EXPECT_EQ(annotationCount(path, 1), 1);
    EXPECT_TRUE(pdforacle::qpdfCheck(path));
}

// The first edit of a tab sets its file aside: the copy is made on the pool and taken in
// once the mutex is free, never by the GUI thread waiting.
TEST(WindowNoWait, TheFirstEditSetsTheFileAsideWithoutTheGuiThreadWaiting)
{
    WindowFixture f;
    MainWindow& w = f.window();
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("first.pdf"), PdfBuilder::textDocument(3)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->annotCache.contains(0); }, kWaitMs));
    ASSERT_TRUE(editsWritten(w, tab));
    const quint64 locksBefore = pdfiumGuiThreadLocks();
    {
        GuiTicks gui;
        // The edit itself in a turn of the mutex, then the copy on the pool while another
        // thread holds the mutex: taken in once it is free.
        inTurn([&] { emit tab->view->shapeCommitRequested(0, AnnotTool::Rectangle, {50, 50}, {150, 150}); });
        EXPECT_TRUE(tab->modified);
        PdfiumMutexHolder held;
        EXPECT_TRUE(gui.ticked());
        ASSERT_TRUE(QTest::qWaitFor([&] { return tab->ownCopy.isFinished(); }, kWaitMs));
        EXPECT_TRUE(gui.ticked());
        EXPECT_FALSE(tab->document->readsOwnCopy()) << "taken in only in a turn of the mutex";
        EXPECT_FALSE(held.guiWaited());
        held.release();
    }
    ASSERT_TRUE(fileSetAside(w, tab));
    EXPECT_TRUE(tab->document->readsOwnCopy());
    EXPECT_EQ(pdfiumGuiThreadLocks(), locksBefore);
}

// While one tab's document reopens on the pool (the mutex held by its opening), pool
// work counts as running: markup on another tab is queued without trying the mutex, and a
// pick on a page of it never read says what it waits for.
TEST(WindowNoWait, AReopeningCountsAsPdfiumWorkAndAPickSaysWhatItWaitsFor)
{
    WindowFixture f;
    MainWindow& w = f.window();
    DocTab* reopened = openShown(f, QStringLiteral("reopened.pdf"), PdfBuilder::textDocument(3));
    DocTab* other = openShown(f, QStringLiteral("other.pdf"), squaresOnPages());
    ASSERT_TRUE(reopened && other);
    EXPECT_FALSE(w.pdfiumWorkRunning());

    const quint64 locksBefore = pdfiumGuiThreadLocks();
    PdfiumMutexHolder held;
    GuiTicks gui;
    w.reloadInBackground(reopened, reopened->document->path(), [](DocTab*, bool) {});
    EXPECT_TRUE(w.pdfiumWorkRunning()) << "a reopening holds the mutex for as long as the file takes to open";
    showTab(w, other);
    w.onPageChanged(1);
    // A page never shown: its thumbnail stands in, without its annotations, and the
    // status bar says until when.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return w.statusBar()->currentMessage() ==
                   QStringLiteral("Page 2 / 3 — shown once the reload of \"reopened.pdf\" has ended");
        },
        kWaitMs))
        << w.statusBar()->currentMessage().toStdString();
    emit other->view->annotationPickRequested(1, QPointF(180, 420));
    EXPECT_TRUE(gui.ticked());
    EXPECT_EQ(w.statusBar()->currentMessage().toStdString(),
              "The annotations of page 2 can be picked once the reload of \"reopened.pdf\" has ended.");
    w.onPageChanged(0);
    drawRectangle(f, other, {300, 500}, {400, 600});
    EXPECT_EQ(other->queuedEdits.size(), 1);
    EXPECT_FALSE(held.guiWaited());
    EXPECT_EQ(pdfiumGuiThreadLocks(), locksBefore);
    held.release();
    ASSERT_TRUE(reloadsDone(w));
    ASSERT_TRUE(editsWritten(w, other));
    EXPECT_FALSE(w.pdfiumWorkRunning());
    EXPECT_EQ(annotsNow(w, other, 0).size(), 2);
}

// Another thread takes the PDFium mutex again as soon as it lets it go, as a large
// document's thumbnails and renders do in turns: a rectangle queued meanwhile is written
// while that goes on, the GUI thread's turn waited for among the other waiters, not tried
// for now and then.
TEST(WindowNoWait, AChangeIsWrittenWhileAnotherThreadTakesTheMutexInTurns)
{
    WindowFixture f;
    MainWindow& w = f.window();
    DocTab* tab = openShown(f, QStringLiteral("turns.pdf"), PdfBuilder::textDocument(2));
    ASSERT_NE(tab, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> holds{0};
    std::unique_ptr<QThread> contender(QThread::create([&] {
        while (!stop.load()) {
            PdfiumLocker lock;
            ++holds;
            QThread::msleep(20);
        }
    }));
    contender->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return holds.load() > 2; }, kWaitMs));
    const quint64 locksBefore = pdfiumGuiThreadLocks();
    drawRectangle(f, tab, {100, 100}, {200, 200});
    EXPECT_TRUE(editsWritten(w, tab, 10000)) << "not written while the mutex was taken in turns";
    const int during = holds.load();
    stop = true;
    contender->wait();
    EXPECT_GE(during, 3);
    EXPECT_EQ(pdfiumGuiThreadLocks(), locksBefore);
    EXPECT_EQ(annotsNow(w, tab, 0).size(), 1);
}
