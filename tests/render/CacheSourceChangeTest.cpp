// The disk cache is keyed by the file a document read when it was opened. A file
// replaced, truncated or rewritten under an open document must not get pages of another
// content (or blank pages of failed reads) stored under that key.
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LogCapture.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfRenderer.h"
#include "QtPrinters.h"
#include "TaskPool.h"
#include "TempDirScope.h"
#include "TestFiles.h"
#include "ThumbnailRenderPool.h"
#include "TileCacheFile.h"

namespace {

constexpr int kWaitMs = 30000;
constexpr int kPages = 120;
constexpr int kLatePage = 110;   // its objects lie in the part a truncation cuts off

struct Change {
    const char* name;
    std::function<void(const QString& path, const QByteArray& original)> apply;
};

// Ways a rebuild or another program changes the file under an open document.
QList<Change> changes()
{
    return {
        {"another file renamed over it",
         [](const QString& path, const QByteArray&) {
             testfiles::write(path + ".new", PdfBuilder::textDocument(kPages, QStringLiteral("rebuilt")));
             ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
         }},
        {"truncated in place",
         [](const QString& path, const QByteArray& original) {
             ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), original.size() / 4), 0);
         }},
        {"rewritten in place at the same size",
         [](const QString& path, const QByteArray& original) {
             QByteArray other = original;
             other.replace("Page 1", "Page X");
             ASSERT_EQ(other.size(), original.size());
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.write(other);
             f.close();
             struct timespec later[2] = {{0, UTIME_OMIT}, {0, 0}};
             struct stat st {};
             ::stat(QFile::encodeName(path).constData(), &st);
             later[1].tv_sec = st.st_mtim.tv_sec + 5;   // a clock that did not move cannot hide it
             ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), later, 0);
         }},
        {"removed", [](const QString& path, const QByteArray&) { QFile::remove(path); }},
    };
}

struct SourceChange : ::testing::Test {
    TempDirScope tmp;
    QString path = tmp.filePath("doc.pdf");
    QByteArray original = PdfBuilder::textDocument(kPages, QStringLiteral("the original text of this page"));

    void SetUp() override { testfiles::write(path, original); }
    std::shared_ptr<TileCacheFile> cacheOf(const PdfDocument& doc)
    {
        auto cache = std::make_shared<TileCacheFile>();
        EXPECT_TRUE(cache->open(path, doc.fingerprint(), doc.fileSize(), doc.pageCount()));
        return cache;
    }
    // The page as rendered by a continuous request; null when the render failed.
    static QImage renderPage(PdfRenderer& renderer, int page)
    {
        QSignalSpy ready(&renderer, &PdfRenderer::continuousPageReady);
        QSignalSpy freed(&renderer, &PdfRenderer::continuousSlotFreed);
        EXPECT_TRUE(renderer.requestPageForContinuous(page, 1.0));
        EXPECT_TRUE(freed.wait(kWaitMs));
        return ready.isEmpty() ? QImage() : ready.at(0).at(1).value<QImage>();
    }
    static bool waitWrites(PdfRenderer& renderer, int page)
    {
        return QTest::qWaitFor([&] { return !renderer.diskWritePending(page); }, kWaitMs);
    }
};

TEST_F(SourceChange, TheDocumentKeepsTheFingerprintOfWhatItOpened)
{
    const quint64 fingerprint = TileCacheFile::fingerprint(path);
    for (const Change& change : changes()) {
        SCOPED_TRACE(change.name);
        testfiles::write(path, original);
        PdfDocument doc;
        ASSERT_TRUE(doc.open(path));
        EXPECT_EQ(doc.fingerprint(), fingerprint);
        EXPECT_EQ(doc.fileSize(), original.size());
        EXPECT_TRUE(doc.fileUnchanged());
        change.apply(path, original);
        EXPECT_EQ(doc.fingerprint(), fingerprint) << "taken from what the document reads, once";
        EXPECT_FALSE(doc.fileUnchanged());
    }
}

TEST_F(SourceChange, NoPageIsStoredOnceTheFileChanged)
{
    // What the late page really looks like, for the check after the file is restored.
    QImage reference;
    {
        PdfDocument doc;
        ASSERT_TRUE(doc.open(path));
        PdfRenderer renderer;
        renderer.setDocument(&doc);
        reference = renderPage(renderer, kLatePage);
        ASSERT_FALSE(reference.isNull());
    }

    for (const Change& change : changes()) {
        SCOPED_TRACE(change.name);
        testfiles::write(path, original);
        PdfDocument doc;
        ASSERT_TRUE(doc.open(path));
        QFile::remove(TileCacheFile::cacheFilePath(path, doc.fingerprint()));
        {
            LogCapture log;
            PdfRenderer renderer;
            renderer.setDocument(&doc);
            renderer.setTileCache(cacheOf(doc));
            ASSERT_FALSE(renderPage(renderer, 0).isNull());
            ASSERT_TRUE(waitWrites(renderer, 0));

            change.apply(path, original);
            (void)renderPage(renderer, kLatePage);   // blank, failed or of the old file
            ASSERT_TRUE(waitWrites(renderer, kLatePage));
            // A file changed under the document drops the render; one replaced by
            // another file stops the stores.
            EXPECT_TRUE(log.contains("[cache] disk stores stopped") || log.contains("reason=fileChanged"));
            renderer.cancelPending();
        }
        TaskPool::instance()->waitForDone();

        // The next run on the restored file: the page stored before the change is there,
        // the late one is not, and it renders as the page it is.
        testfiles::write(path, original);
        PdfDocument next;
        ASSERT_TRUE(next.open(path));
        auto cache = cacheOf(next);
        EXPECT_TRUE(cache->has(0, 1));
        EXPECT_FALSE(cache->has(kLatePage, 1));
        PdfRenderer renderer;
        renderer.setDocument(&next);
        renderer.setTileCache(cache);
        EXPECT_FALSE(renderer.requestFromCache(kLatePage));
        EXPECT_EQ(renderPage(renderer, kLatePage), reference);
        ASSERT_TRUE(waitWrites(renderer, kLatePage));
        renderer.cancelPending();
    }
}

TEST_F(SourceChange, ReadsThatFailAreRecorded)
{
    PdfDocument doc;
    ASSERT_TRUE(doc.open(path));
    EXPECT_FALSE(doc.readFailed());
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), original.size() / 4), 0);
    PdfRenderer renderer;
    renderer.setDocument(&doc);
    (void)renderPage(renderer, kLatePage);
    EXPECT_TRUE(doc.readFailed());
    testfiles::write(path, original);
    EXPECT_FALSE(doc.fileUnchanged()) << "a failed read is not undone by the file coming back";
    ASSERT_TRUE(doc.open(path));
    EXPECT_FALSE(doc.readFailed());
    EXPECT_TRUE(doc.fileUnchanged());
}

// The thumbnail pool opens the file on its own: its thumbnails are stored only while the
// path still names the file it fingerprinted.
TEST_F(SourceChange, ThumbnailsAreNotStoredOnceTheFileWasReplaced)
{
    const quint64 fingerprint = TileCacheFile::fingerprint(path);
    ThumbnailRenderPool pool;
    ASSERT_TRUE(pool.open(path));
    QSignalSpy ready(&pool, &ThumbnailRenderPool::thumbnailReady);
    pool.requestThumbnail(0, 10);
    ASSERT_TRUE(ready.wait(kWaitMs));
    changes().at(0).apply(path, original);
    pool.requestThumbnail(1, 10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() >= 2; }, kWaitMs));
    pool.close();

    testfiles::write(path, original);
    TileCacheFile cache;
    ASSERT_TRUE(cache.open(path, fingerprint, original.size(), kPages));
    EXPECT_TRUE(cache.has(0, 0));
    EXPECT_FALSE(cache.has(1, 0));
}

}  // namespace
