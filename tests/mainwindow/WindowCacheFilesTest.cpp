// Disk-cache files of working copies: each goes when its working copy goes, whether the
// copy is saved over the user's file or its tab is closed.
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "QtPrinters.h"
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
    ASSERT_EQ(f.workingCopies().size(), 1);
    const QString secondCache = tab->tileCache->cachePath();
    ASSERT_TRUE(QFileInfo::exists(secondCache));
    tab->modified = false;   // closed without the question
    f.window().onTabClose(0);
    QThreadPool::globalInstance()->waitForDone();   // the closed tab's files go on a pool thread
    EXPECT_TRUE(f.workingCopies().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(secondCache)) << "closed with its working copy";
    EXPECT_TRUE(copyCacheFiles().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(userCache));
}
