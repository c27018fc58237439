// Disk-cache files as the window uses them: the first page stored and read back across
// openings, and the cache files of working copies, each of which goes when its working
// copy goes, whether the copy is saved over the user's file or its tab is closed.
#include <QDir>
#include <QFileInfo>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfRenderer.h"
#include "QtPrinters.h"
#include "TaskPool.h"
#include "TestFiles.h"
#include "TileCacheFile.h"
#include "WindowTestSupport.h"

TEST(WindowCacheFiles, AWorkingCopysCacheFileGoesWithIt)
{
    WindowFixture f;
    const QString path = f.writePdf(QStringLiteral("c.pdf"), PdfBuilder::pagesOfSize(3, 300, 400));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    // Cache files of working copies: the copy's file name, "_", a fingerprint.
    const auto copyCacheFiles = [&] {
        return QDir(f.tempDir()).entryList({QStringLiteral("*.veltmp_*.velcache")}, QDir::Files);
    };

    tab->modified = true;
    f.window().adoptEditedFile(tab, f.writePdf(QStringLiteral("edited.pdf"), PdfBuilder::pagesOfSize(2, 300, 400)));
    EXPECT_TRUE(reloadsDone(f.window()));
    ASSERT_EQ(f.workingCopies().size(), 1);
    ASSERT_TRUE(tab->tileCache);
    const QString copyCache = tab->tileCache->cachePath();
    ASSERT_TRUE(QFileInfo::exists(copyCache));
    ASSERT_EQ(copyCacheFiles(), QStringList{QFileInfo(copyCache).fileName()});

    f.window().onSaveFile();
    EXPECT_TRUE(f.workingCopies().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(copyCache)) << "saved over the user's file";
    ASSERT_TRUE(tab->tileCache);
    const QString userCache = tab->tileCache->cachePath();
    EXPECT_TRUE(QFileInfo::exists(userCache)) << "the user's file keeps its cache";

    f.window().adoptEditedFile(tab, f.writePdf(QStringLiteral("again.pdf"), PdfBuilder::pagesOfSize(1, 300, 400)));
    EXPECT_TRUE(reloadsDone(f.window()));
    ASSERT_EQ(f.workingCopies().size(), 1);
    const QString secondCache = tab->tileCache->cachePath();
    ASSERT_TRUE(QFileInfo::exists(secondCache));
    tab->modified = false;   // closed without the question
    f.window().onTabClose(0);
    // The closed tab's files go on a pool thread, once the renders still running on its
    // document (their end reported to the GUI thread) have ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.workingCopies().isEmpty(); }, 20000));
    EXPECT_FALSE(QFileInfo::exists(secondCache)) << "closed with its working copy";
    EXPECT_TRUE(copyCacheFiles().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(userCache));
}

TEST(WindowCacheFiles, AfterAReloadOrASaveOnlyTheShownVersionKeepsACacheFile)
{
    WindowFixture f;
    const QString path = f.writePdf(QStringLiteral("v.pdf"), PdfBuilder::textDocument(3, QStringLiteral("first")));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    const auto caches = [&] {
        TaskPool::instance()->waitForDone();   // disk writes hold their cache
        QCoreApplication::processEvents();
        return QDir(f.tempDir()).entryList({QStringLiteral("v.pdf_*.velcache")}, QDir::Files);
    };
    const auto shown = [&] { return QFileInfo(tab->tileCache->cachePath()).fileName(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->tileCache && tab->tileCache->isOpen() && tab->thumbnails; }, 20000));
    ASSERT_EQ(caches(), QStringList{shown()});

    // Rebuilt on disk and reloaded.
    testfiles::write(path, PdfBuilder::textDocument(4, QStringLiteral("second")));
    f.window().onPageChanged(1);
    ASSERT_NE(tab->changedBar, nullptr);
    f.window().reloadChangedFile(tab);
    EXPECT_TRUE(reloadsDone(f.window()));
    ASSERT_EQ(tab->document->pageCount(), 4);
    ASSERT_TRUE(f.waitForPage(1));
    EXPECT_EQ(caches(), QStringList{shown()});

    // Edited and saved over the file.
    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    tab->modified = true;
    f.window().onSaveFile();
    ASSERT_FALSE(tab->modified);
    EXPECT_EQ(caches(), QStringList{shown()});
}

// The first page is what every reopening shows first: the first opening stores its render
// in the disk cache, and the next opening reads it from there instead of rendering it,
// pixel for pixel the image the render made.
TEST(WindowCacheFiles, TheFirstPageIsStoredAndReadBackOnTheNextOpening)
{
    WindowFixture f;
    const QString path = f.writePdf(QStringLiteral("letter.pdf"), PdfBuilder::textDocument(3));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    EXPECT_TRUE(f.log.contains(QStringLiteral("[perf] progressive start page= 0")));
    const QImage rendered = tab->renderer->cachedImage(0);
    ASSERT_FALSE(rendered.isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->renderer->diskWritePending(0); }, 20000));
    f.window().onTabClose(f.window().tabWidget()->indexOf(tab->view));
    TaskPool::instance()->waitForDone();

    f.log.clear();
    tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    EXPECT_TRUE(f.log.contains(QStringLiteral("[perf] cache hit page= 0 source=disk")));
    EXPECT_FALSE(f.log.contains(QStringLiteral("[perf] progressive start page= 0")));
    const QImage read = tab->renderer->cachedImage(0);
    ASSERT_EQ(read.size(), rendered.size());
    EXPECT_TRUE(read.convertToFormat(rendered.format()) == rendered);
}
