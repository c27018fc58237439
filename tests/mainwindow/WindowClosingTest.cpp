#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

#include "AnnotTool.h"
#include "HeapTrim.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "QtPrinters.h"
#include "TaskPool.h"
#include "TestFiles.h"
#include "ThumbnailRenderPool.h"
#include "WindowTestSupport.h"

TEST(WindowClosing, ModifiedTabAsksAndHonoursTheAnswer)
{
    struct Case {
        QMessageBox::StandardButton answer;
        bool closed;
        int annotationsInFile;
    };
    for (const Case& c : {Case{QMessageBox::Cancel, false, 0}, Case{QMessageBox::No, true, 0},
                          Case{QMessageBox::Yes, true, 1}}) {
        WindowFixture f;
        const QString path = f.writePdf(QStringLiteral("m.pdf"), PdfBuilder::pagesOfSize(1, 300, 400));
        DocTab* tab = f.openAndWait(path);
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(addSquareAnnotation(tab, 0));
        tab->modified = true;
        f.dialogs().answers << c.answer;
        f.window().onTabClose(0);
        ASSERT_EQ(f.dialogs().questions.size(), 1);
        EXPECT_EQ(f.dialogs().questions[0], QStringLiteral("Unsaved Changes|Do you want to save changes to \"m.pdf\"?"));
        EXPECT_EQ(f.window().documentTabs().isEmpty(), c.closed);
        EXPECT_EQ(f.window().tabWidget()->tabText(0), c.closed ? QStringLiteral("Welcome") : QStringLiteral("m.pdf"));
        TaskPool::instance()->waitForDone();
        EXPECT_EQ(annotationCount(path, 0), c.annotationsInFile);
    }
}

TEST(WindowClosing, ClosingATabAfterAFailedSaveKeepsItUntilNo)
{
    WindowFixture f;
    QDir(f.dir()).mkdir(QStringLiteral("docs"));
    const QString path = f.writePdf(QStringLiteral("docs/w.pdf"), PdfBuilder::pagesOfSize(1, 300, 400));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    tab->modified = true;
    ASSERT_TRUE(QDir(f.dir()).rename(QStringLiteral("docs"), QStringLiteral("gone")));
    testfiles::write(f.dir() + QStringLiteral("/docs"), "x");

    f.dialogs().answers << QMessageBox::Yes << QMessageBox::No;
    f.dialogs().choiceAnswers = {1};   // the file is gone from its path: overwrite it all the same
    f.window().onTabClose(0);   // Yes: Save fails, Save As is cancelled, the tab stays
    ASSERT_EQ(f.window().documentTabs().size(), 1);
    ASSERT_EQ(f.workingCopies().size(), 1);
    f.window().onTabClose(0);   // No: closed, and its working copy removed on the pool
    EXPECT_TRUE(f.window().documentTabs().isEmpty());
    // Once the work still reading the closed document has ended, which the event loop
    // hears of, its document is closed and its working copy removed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.workingCopies().isEmpty(); }, 20000));
}

TEST(WindowClosing, WindowWithTwoModifiedDocumentsAsksOnce)
{
    WindowFixture f;
    DocTab* a = f.openAndWait(f.writePdf(QStringLiteral("a.pdf"), PdfBuilder::pagesOfSize(1, 300, 400)));
    DocTab* b = f.openAndWait(f.writePdf(QStringLiteral("b.pdf"), PdfBuilder::pagesOfSize(1, 300, 400)));
    ASSERT_TRUE(a && b);
    a->modified = b->modified = true;

    f.dialogs().answers << QMessageBox::Cancel;
    EXPECT_FALSE(f.window().close());
    ASSERT_EQ(f.dialogs().questions.size(), 1);
    EXPECT_EQ(f.dialogs().questions[0], QStringLiteral("Unsaved Changes|Do you want to save changes to 2 document(s)?"));
    EXPECT_TRUE(f.window().isVisible());

    f.dialogs().answers << QMessageBox::Yes;
    EXPECT_TRUE(f.window().close());
    EXPECT_EQ(f.dialogs().questions.size(), 2);
    EXPECT_FALSE(a->modified);
    EXPECT_FALSE(b->modified);
}

TEST(WindowClosing, WindowStaysOpenWhenASaveFails)
{
    WindowFixture f;
    QDir(f.dir()).mkdir(QStringLiteral("docs"));
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("docs/x.pdf"), PdfBuilder::pagesOfSize(1, 300, 400)));
    ASSERT_NE(tab, nullptr);
    tab->modified = true;
    ASSERT_TRUE(QDir(f.dir()).rename(QStringLiteral("docs"), QStringLiteral("gone")));
    testfiles::write(f.dir() + QStringLiteral("/docs"), "x");

    f.dialogs().answers << QMessageBox::Yes;
    EXPECT_FALSE(f.window().close());
    EXPECT_TRUE(f.window().isVisible());
    EXPECT_TRUE(tab->modified);
    f.dialogs().answers << QMessageBox::No;
    EXPECT_TRUE(f.window().close());
}

TEST(WindowClosing, ClosingDuringSearchAndThumbnailPrefetchIsClean)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("long.pdf"), PdfBuilder::textDocument(300)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->thumbnails != nullptr; }, 20000));
    tab->thumbnails->prefetch(0, 299);
    f.window().onFindBarSearchRequested(QStringLiteral("Page"), Qt::CaseInsensitive);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.window().searchHits().isEmpty(); }, 20000));
    f.window().onTabClose(0);
    EXPECT_TRUE(f.window().documentTabs().isEmpty());
    EXPECT_TRUE(f.window().searchHits().isEmpty());
    TaskPool::instance()->waitForDone();
    QTest::qWait(0);
    EXPECT_TRUE(f.window().searchHits().isEmpty());
}

TEST(WindowClosing, TabChangeDropsTheEarlierTabsSearch)
{
    WindowFixture f;
    DocTab* first = f.openAndWait(f.writePdf(QStringLiteral("s1.pdf"), PdfBuilder::textDocument(200)));
    DocTab* second = f.openAndWait(f.writePdf(QStringLiteral("s2.pdf"), PdfBuilder::pagesOfSize(1, 300, 400)));
    ASSERT_TRUE(first && second);
    f.window().tabWidget()->setCurrentIndex(0);
    f.window().onFindBarSearchRequested(QStringLiteral("Page"), Qt::CaseInsensitive);
    f.window().tabWidget()->setCurrentIndex(1);
    EXPECT_TRUE(f.window().searchHits().isEmpty());
    TaskPool::instance()->waitForDone();
    QTest::qWait(50);
    EXPECT_TRUE(f.window().searchHits().isEmpty());
    EXPECT_EQ(f.window().currentSearchHit(), -1);
}

TEST(WindowClosing, ScreenshotOfTheWindowWithADocument)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("shot.pdf"), PdfBuilder::textDocument(3)));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    QTest::qWait(100);
    const QImage shot = f.window().grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QDir(testfiles::artifactsDir()).filePath(QStringLiteral("mainwindow.png"))));
}

namespace {

std::atomic<int> givenBack{0};

void countGiveBack()
{
    givenBack.fetch_add(1);
}

}  // namespace

// Memory a closed tab freed goes back to the system once its document is closed, so that
// tabs opened and closed in a row do not leave the process larger each time.
TEST(WindowClosing, AClosedTabsMemoryIsGivenBackOnThePool)
{
    WindowFixture f;
    const QString path = f.writePdf(QStringLiteral("t.pdf"), PdfBuilder::pagesOfSize(2, 300, 400));
    givenBack.store(0);
    heaptrim::setObserver(&countGiveBack);
    for (int round = 1; round <= 2; ++round) {
        DocTab* tab = f.openAndWait(path);
        ASSERT_NE(tab, nullptr);
        TaskPool::instance()->waitForDone();
        EXPECT_EQ(givenBack.load(), round - 1) << "nothing is given back while the tab is open";
        f.window().onTabClose(0);
        TaskPool::instance()->waitForDone();
        EXPECT_EQ(givenBack.load(), round);
    }
    heaptrim::setObserver(nullptr);
}

namespace {

// The copies of documents in folder that this process holds open, removed ones included
// (their link reads "<name> (deleted)"), each once; the page-image caches kept there are not counted.
QStringList filesHeldIn(const QString& folder)
{
    QStringList held;
    const QString prefix = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System)) {
        const QString target = fd.symLinkTarget();
        if (target.startsWith(prefix) && !target.endsWith(QStringLiteral(".velcache")))
            held << target.mid(prefix.size());
    }
    held.removeDuplicates();
    return held;
}

}  // namespace

// What the tabs kept in the temporary folder goes with them: the copy the first markup set
// aside when its tab closes, and, when the window closes with its changes not saved (No),
// the working copies of the tabs still open and the copies they set aside.
TEST(WindowClosing, WorkingCopiesAndSetAsideCopiesGoWithTheirTabsAndTheWindow)
{
    WindowFixture f;
    const QString first = f.writePdf(QStringLiteral("first.pdf"), PdfBuilder::textDocument(3));
    const QString second = f.writePdf(QStringLiteral("second.pdf"), PdfBuilder::textDocument(3));
    const QString third = f.writePdf(QStringLiteral("third.pdf"), PdfBuilder::textDocument(3));
    DocTab* a = f.openAndWait(first);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    emit a->view->shapeCommitRequested(0, AnnotTool::Rectangle, QPointF(50, 50), QPointF(150, 150));
    ASSERT_TRUE(a->modified);
    ASSERT_TRUE(fileSetAside(f.window(), a));
    ASSERT_EQ(filesHeldIn(f.tempDir()).size(), 1) << filesHeldIn(f.tempDir()).join(" ").toStdString();

    f.dialogs().answers = {QMessageBox::No};
    f.window().onTabClose(f.window().tabWidget()->indexOf(a->view));
    TaskPool::instance()->waitForDone();
    EXPECT_TRUE(QTest::qWaitFor([&] { return filesHeldIn(f.tempDir()).isEmpty(); }, 20000))
        << filesHeldIn(f.tempDir()).join(' ').toStdString();

    // A page operation's working copy, with markup on it, and a tab whose first markup set
    // its file aside.
    DocTab* b = f.openAndWait(second);
    ASSERT_NE(b, nullptr);
    f.window().onPagesReordered({2, 1, 0});
    ASSERT_TRUE(waitForIdleTabs(f));
    ASSERT_TRUE(reloadsDone(f.window()));
    ASSERT_EQ(f.workingCopies().size(), 1);
    ASSERT_TRUE(addSquareAnnotation(b, 0));
    DocTab* c = f.openAndWait(third);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    emit c->view->shapeCommitRequested(0, AnnotTool::Rectangle, QPointF(50, 50), QPointF(150, 150));
    ASSERT_TRUE(fileSetAside(f.window(), c));
    ASSERT_EQ(filesHeldIn(f.tempDir()).size(), 2) << filesHeldIn(f.tempDir()).join(' ').toStdString();

    f.dialogs().answers = {QMessageBox::No};
    ASSERT_TRUE(f.window().close());
    EXPECT_EQ(f.dialogs().questions.last(),
              QStringLiteral("Unsaved Changes|Do you want to save changes to 2 document(s)?"));
    const QString temp = f.tempDir();
    f.destroyWindow();
    EXPECT_TRUE(f.workingCopies().isEmpty()) << f.workingCopies().join(' ').toStdString();
    EXPECT_TRUE(filesHeldIn(temp).isEmpty()) << filesHeldIn(temp).join(' ').toStdString();
}
