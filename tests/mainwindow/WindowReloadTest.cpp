// A tab's document is reopened (the result of a page operation adopted, its file reloaded)
// and other tabs are closed without the window waiting for the PDFium mutex: the new file
// is opened on the pool while the old one stays shown, and whatever closes a file does so
// off the GUI thread. The test holds the mutex as a long page operation would and counts
// the ticks of a GUI timer meanwhile.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QStatusBar>
#include <QMutex>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include "AnnotationManager.h"
#include "DocumentWrite.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfOracle.h"
#include "PdfiumMutexHolder.h"
#include "ThumbnailPanel.h"
#include "ThumbnailRenderPool.h"
#include "WindowTestSupport.h"

namespace {

constexpr int kWaitMs = 30000;

// A timer of the GUI thread; ticked() waits for a few more ticks, which come only while
// the event loop runs.
struct GuiTicks {
    int ticks = 0;
    QTimer timer;
    GuiTicks()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start(1);
    }
    bool ticked()
    {
        const int before = ticks;
        return QTest::qWaitFor([&] { return ticks >= before + 3; }, kWaitMs);
    }
};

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
    QThreadPool::globalInstance()->waitForDone();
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
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->reloading; }, kWaitMs)) << "the result was not taken up";
    // The new file has opened on the pool; its swap is taken in from the event loop only.
    QThreadPool::globalInstance()->waitForDone();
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
