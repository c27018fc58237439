// A tab's document is reopened (the result of a page operation adopted, its file reloaded)
// and other tabs are closed without the window waiting for the PDFium mutex: the new file
// is opened on the pool while the old one stays shown, and whatever closes a file does so
// off the GUI thread. The test holds the mutex as a long page operation would and counts
// the ticks of a GUI timer meanwhile.
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QPromise>
#include <QSemaphore>
#include <QButtonGroup>
#include <QStatusBar>
#include <QMutex>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

#include "AnnotationManager.h"
#include "DocumentWrite.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfOracle.h"
#include "PdfiumMutexHolder.h"
#include "TaskPool.h"
#include "ThumbnailPanel.h"
#include "ThumbnailRenderPool.h"
#include "WindowTestSupport.h"

namespace {

constexpr int kWaitMs = 30000;


bool thumbnailsOf(DocTab* tab)
{
    return QTest::qWaitFor([&] { return tab->thumbnails != nullptr; }, kWaitMs);
}

}  // namespace

TEST(WindowReload, AdoptionReloadAndCloseOfOtherTabsGoOnWhileThePdfiumMutexIsHeld)
{
    WindowFixture f;
    MainWindow& w = f.window();
    DocTab* closing = f.openAndWait(f.writePdf("closing.pdf", PdfBuilder::textDocument(3)));
    DocTab* other = f.openAndWait(f.writePdf("other.pdf", PdfBuilder::textDocument(2)));
    DocTab* tab = f.openAndWait(f.writePdf("busy.pdf", PdfBuilder::textDocument(4)));
    ASSERT_TRUE(tab && other && closing);
    ASSERT_TRUE(thumbnailsOf(tab) && thumbnailsOf(other) && thumbnailsOf(closing));
    ASSERT_TRUE(f.waitForPage(0));
    const QString busyFile = tab->document->path();
    const QString otherFile = other->document->path();
    ThumbnailRenderPool* oldPool = tab->thumbnails;
    const quint64 closingSerial = closing->serial;
    // The side panel lists comments: a tab made current scans its pages on the pool.
    QButtonGroup* panelTabs = w.sidePanelWidget()->findChild<QButtonGroup*>();
    ASSERT_NE(panelTabs, nullptr);
    panelTabs->button(ThumbnailPanel::CommentsTab)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->commentsValid; }, kWaitMs));

    // The reorder's task ends on the pool; its result is adopted once the event loop runs,
    // which it does only after the mutex is taken here.
    w.onPagesReordered({1, 0, 2, 3});
    TaskPool::instance()->waitForDone();
    PdfiumMutexHolder held;
    GuiTicks gui;
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->reloading; }, kWaitMs)) << "the result was not taken up";
    EXPECT_TRUE(gui.ticked());
    EXPECT_EQ(tab->document->path(), busyFile) << "the old file stays shown until the new one has opened";
    EXPECT_GT(tab->editsInFlight, 0) << "the tab takes no change before the swap";

    // Reloading another tab and closing a third neither wait.
    w.reloadChangedFile(other);
    EXPECT_TRUE(other->reloading);
    EXPECT_TRUE(gui.ticked());
    // The third tab is shown, its comments read on the pool, and closed while that read
    // waits for the mutex.
    w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(closing->view));
    EXPECT_TRUE(closing->commentsScanRunning);
    EXPECT_TRUE(gui.ticked());
    w.onTabClose(w.tabWidget()->indexOf(reinterpret_cast<QWidget*>(closing->view)));
    EXPECT_TRUE(gui.ticked());
    EXPECT_EQ(w.documentTabs().size(), 2);
    EXPECT_TRUE(tab->reloading && other->reloading) << "nothing could open while the mutex was held";
    EXPECT_FALSE(held.timedOut()) << "the GUI thread waited for the PDFium mutex";

    held.release();
    EXPECT_FALSE(held.timedOut()) << "the GUI thread waited for the PDFium mutex";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->reloading && !other->reloading && tab->editsInFlight == 0; },
                                kWaitMs));
    EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();

    // The reorder's result is the tab's document, with its own thumbnail pool.
    EXPECT_NE(tab->document->path(), busyFile);
    EXPECT_EQ(pdforacle::pageTexts(tab->document->path()), QStringLiteral("Page 2|Page 1|Page 3|Page 4"));
    EXPECT_TRUE(tab->modified);
    ASSERT_NE(tab->thumbnails, nullptr);
    EXPECT_NE(tab->thumbnails, oldPool);
    EXPECT_TRUE(tab->thumbnails->isOpen());
    EXPECT_EQ(tab->thumbnails->path(), tab->document->path());
    EXPECT_EQ(tab->document->pageCount(), 4);
    EXPECT_TRUE(f.waitForPage(tab->currentPage));

    // The other tab reopened its file and says so; the closed one is gone.
    EXPECT_EQ(other->document->path(), otherFile);
    EXPECT_EQ(other->document->pageCount(), 2);
    EXPECT_FALSE(other->modified);
    EXPECT_EQ(other->editsInFlight, 0);
    for (const DocTab* open : w.documentTabs())
        EXPECT_NE(open->serial, closingSerial);
}

// The swap itself waits for nothing: when the reopened result is taken in while other
// work holds the PDFium mutex (the old file's thumbnails rendering, the old document
// closing), the page's annotations are read once the mutex is free, not by waiting.
TEST(WindowReload, TheSwapOfAReopenedResultNeverWaitsForThePdfiumMutex)
{
    WindowFixture f;
    MainWindow& w = f.window();
    DocTab* tab = f.openAndWait(f.writePdf("swap.pdf", PdfBuilder::textDocument(4)));
    ASSERT_TRUE(tab);
    ASSERT_TRUE(f.waitForPage(0));
    const QString before = tab->document->path();
    w.onPagesReordered({1, 0, 2, 3});
    TaskPool::instance()->waitForDone();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->reloading; }, kWaitMs)) << "the result was not taken up";
    // The new file has opened on the pool; its swap is taken in from the event loop only.
    TaskPool::instance()->waitForDone();
    PdfiumMutexHolder held;
    GuiTicks gui;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->reloading; }, kWaitMs));
    EXPECT_TRUE(gui.ticked());
    EXPECT_NE(tab->document->path(), before);
    EXPECT_FALSE(held.timedOut()) << "the GUI thread waited for the PDFium mutex";
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->editsInFlight == 0; }, kWaitMs));
    EXPECT_TRUE(f.waitForPage(tab->currentPage));
    // Read once the mutex came free.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->overlayCapable.contains(tab->currentPage); }, kWaitMs));
    EXPECT_EQ(pdforacle::pageTexts(tab->document->path()), QStringLiteral("Page 2|Page 1|Page 3|Page 4"));
}

// A save reopens the file it wrote before it returns; a page operation of another tab
// takes the PDFium mutex right after the file is written. The window goes on painting
// until the mutex is free and the saved file has opened.
TEST(WindowReload, ASaveReopensItsFileWhileTheWindowPaints)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QString path = f.writePdf("saved.pdf", PdfBuilder::textDocument(3));
    DocTab* tab = f.openAndWait(path);
    ASSERT_TRUE(tab && thumbnailsOf(tab));
    ASSERT_TRUE(f.waitForPage(0));
    ASSERT_TRUE(addSquareAnnotation(tab, 1));
    tab->modified = true;

    QMutex guard;
    std::unique_ptr<PdfiumMutexHolder> held;
    w.setDocumentWriter([&](const DocumentWrite& write, QString* error) {
        const bool written = AnnotationManager::writeDocument(write, error);
        QMutexLocker lock(&guard);
        held = std::make_unique<PdfiumMutexHolder>();
        return written;
    });
    int ticksWhileHeld = 0;
    bool timedOut = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QMutexLocker lock(&guard);
        if (!held)
            return;
        if (++ticksWhileHeld < 5)
            return;
        held->release();
        timedOut = held->timedOut();
        held.reset();
    });
    timer.start(1);
    w.onSaveFile();
    timer.stop();
    w.setDocumentWriter({});
    if (held) {
        held->release();
        timedOut = timedOut || held->timedOut();
    }

    EXPECT_GE(ticksWhileHeld, 5) << "the window did not paint while the saved file waited to open";
    EXPECT_FALSE(timedOut) << "the GUI thread waited for the PDFium mutex";
    EXPECT_FALSE(tab->modified);
    EXPECT_EQ(tab->document->path(), path);
    EXPECT_EQ(tab->document->pageCount(), 3);
    EXPECT_EQ(annotationCount(path, 1), 1);
    EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
    EXPECT_TRUE(f.workingCopies().isEmpty()) << f.workingCopies().join(' ').toStdString();
}

// What lands while a save reopens the file it wrote waits for the save to end: another
// tab's page operation result (or the reopening of its adopted result) is adopted then, a
// failed one's warning is shown then, and the window's close is carried out then, asking
// about what is unsaved. Nothing is lost.
TEST(WindowReload, WhatLandsWhileASaveReopensItsFileWaitsForTheSave)
{
    const struct Case {
        const char* name;
        bool reorder;   // a page reorder of the other tab ends while the saved file reopens
        bool fails;     // ... having failed to write the tab's unsaved changes
        bool close;     // the window's close is asked meanwhile
        bool reopens;   // the reorder ended before the save; the reopening of its result ends meanwhile
    } cases[] = {
        {"another tab's reorder", true, false, false, false},
        {"another tab's adopted reorder reopening", true, false, false, true},
        {"a failed reorder's warning", true, true, false, false},
        {"the window's close", false, false, true, false},
        {"the window's close and another tab's reorder", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        MainWindow& w = f.window();
        w.show();
        const QString pathA = f.writePdf("a.pdf", PdfBuilder::textDocument(2));
        const QString pathB = f.writePdf("b.pdf", PdfBuilder::textDocument(3));
        DocTab* a = f.openAndWait(pathA);
        DocTab* b = f.openAndWait(pathB);
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(addSquareAnnotation(a, 0));
        a->modified = true;
        // The reorder writes B's unsaved markup first; the writer holds it there until the
        // saved file is reopening.
        ASSERT_TRUE(addSquareAnnotation(b, 0));
        b->modified = true;
        ASSERT_TRUE(waitForIdleTabs(f));
        QThreadPool* pool = TaskPool::instance();
        ASSERT_TRUE(QTest::qWaitFor([pool] { return pool->activeThreadCount() == 0; }, kWaitMs));

        QSemaphore flushGate;
        std::atomic<bool> holdFirstWrite{c.reorder && !c.reopens};
        w.setDocumentWriter([&](const DocumentWrite& write, QString* error) {
            if (holdFirstWrite.exchange(false)) {
                flushGate.acquire();
                if (c.fails) {
                    *error = QStringLiteral("no space left on the device");
                    return false;
                }
            }
            return AnnotationManager::writeDocument(write, error);
        });
        // A reader of B's old file holds the reopening of the reorder's result likewise.
        QPromise<QString> readerB;
        readerB.start();
        if (c.reopens)
            b->regionReads.append(readerB.future());
        if (c.reorder) {
            w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(b->view));
            w.onPagesReordered({2, 0, 1});
            ASSERT_EQ(b->adoptionsInFlight, 1);
        }
        if (c.reopens) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return b->reloading; }, kWaitMs));
        }
        w.tabWidget()->setCurrentWidget(reinterpret_cast<QWidget*>(a->view));
        // A reader of the old file still running holds the reopening until it ends.
        QPromise<QString> reader;
        reader.start();
        a->regionReads.append(reader.future());

        bool reached = false;      // the reopening's loop ran
        bool heldThrough = false;  // and what landed in it waited
        QStringList askedDuringSave;
        f.dialogs().asked = [&](const QString& title) {
            if (w.saveInProgress())
                askedDuringSave << title;
        };
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, &w, [&] {
            if (reached || !a->reloading || !w.saveInProgress())
                return;
            reached = true;
            heldThrough = true;
            if (c.reorder) {
                if (c.reopens)
                    readerB.finish();
                else
                    flushGate.release();
                // The reorder's task (or its result's reopening) ends, while the saved
                // file's reopening keeps the other thread busy, and lands here.
                heldThrough = QTest::qWaitFor([pool] { return pool->activeThreadCount() == 1; }, kWaitMs);
                QCoreApplication::processEvents();
                heldThrough = heldThrough && b->document->path() == pathB && b->adoptionsInFlight == 1;
            }
            if (c.close) {
                QCloseEvent close;
                QApplication::sendEvent(w.windowHandle(), &close);
                heldThrough = heldThrough && w.isVisible();
            }
            reader.finish();
        });
        poll.start();
        f.dialogs().choiceAnswers = {0};   // Wait, should the close find the reorder's result on its way
        f.dialogs().answers = {QMessageBox::No};
        w.onSaveFile();
        poll.stop();

        EXPECT_TRUE(reached);
        EXPECT_TRUE(heldThrough);
        EXPECT_FALSE(a->modified);
        EXPECT_EQ(a->document->path(), pathA);
        EXPECT_EQ(annotationCount(pathA, 0), 1);
        EXPECT_TRUE(w.isVisible());
        if (c.reorder && !c.fails) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return b->document->path() != pathB; }, kWaitMs));
            EXPECT_EQ(pdforacle::pageTexts(b->document->path()), QStringLiteral("Page 3|Page 1|Page 2"));
            EXPECT_EQ(annotationCount(b->document->path(), 1), 1);
            EXPECT_TRUE(b->modified);
            EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
        }
        if (c.fails) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !f.dialogs().warnings.isEmpty(); }, kWaitMs));
            EXPECT_EQ(f.dialogs().warnings,
                      QStringList{QStringLiteral("Reorder Error|Could not write the document's unsaved changes:\n"
                                                 "no space left on the device")});
            ASSERT_TRUE(waitForIdleTabs(f));
            EXPECT_EQ(b->document->path(), pathB);
            EXPECT_TRUE(b->modified);
        }
        if (c.close) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, kWaitMs));
            EXPECT_EQ(f.dialogs().questions,
                      QStringList{QStringLiteral("Unsaved Changes|Do you want to save changes to 1 document(s)?")});
        } else {
            ASSERT_TRUE(waitForIdleTabs(f));
            EXPECT_TRUE(w.isVisible());
        }
        EXPECT_TRUE(askedDuringSave.isEmpty()) << askedDuringSave.join(", ").toStdString();
        f.dialogs().asked = nullptr;
        w.setDocumentWriter({});
    }
}
