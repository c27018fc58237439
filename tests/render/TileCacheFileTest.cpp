/*
 * Checks the cache file class through its public calls and by reading and rewriting the bytes it
 * leaves on disk. A test opens a cache for a source path, fingerprint, size and page count, stores
 * solid images, then asks the same instance, or a fresh one that has to rely on the file, what it
 * finds. Sources and cache files share one temporary folder per test, so a test can plant links,
 * damage bytes or count files there. The last tests cover which cache files are deleted when a
 * source changes or the folder outgrows its limit.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtConcurrent>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "CacheHousekeeping.h"
#include "QtPrinters.h"
#include "TempDirScope.h"
#include "TestFiles.h"
#include "TileCacheBlob.h"
#include "TileCacheFile.h"

namespace {

// Loaded images are compared with these by ==, which looks at the pixel format as well, so the
// format here has to match what a load gives back.
QImage solid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// A second, plain form of the hash to hold fingerprint() against: it starts from the size, then
// multiplies and xors in one byte at a time, wrapping at 64 bits. Above 65536 bytes just the first
// and last 65536 count, and the two may overlap: with 100000 bytes the tail starts at 34464, so
// 31072 bytes are hashed twice.
quint64 referenceFingerprint(const QByteArray& bytes)
{
    quint64 h = quint64(bytes.size());
    const qsizetype n = bytes.size();
    QByteArray blocks = bytes.left(65536);
    if (n > 65536)
        blocks += bytes.right(65536);
    // The cast to quint8 matters from 0x80 up: a signed char would be sign-extended and flip the
    // upper bits of the hash as well.
    for (char c : blocks)
        h = (h * 0x9E3779B1ull) ^ quint8(c);
    return h;
}

// The order of the members matters: tmp redirects the temporary folder and has to exist before
// source asks it for a path. It is also destroyed last, after the caches local to a test body have
// let go of their files.
struct TileCache : ::testing::Test {
    TempDirScope tmp;
    QString source = tmp.filePath("report.pdf");
    void SetUp() override { testfiles::write(source, "%PDF-1.7 not really"); }
};

TEST(TileCacheFingerprint, MatchesKnownValuesAndMixesBothEnds)
{
    TempDirScope tmp;
    const QString abc = tmp.filePath("abc"), empty = tmp.filePath("empty"), big = tmp.filePath("big");
    testfiles::write(abc, "abc");
    testfiles::write(empty, "");
    // The i / 300 term shifts the pattern along the file, so it does not simply repeat every 256
    // bytes and a hash over the wrong stretch would show.
    QByteArray bytes(100000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 300) & 0xff);
    testfiles::write(big, bytes);

    // A fixed number, so that a change made to both the hash and its reference above would still
    // be noticed.
    EXPECT_EQ(TileCacheFile::fingerprint(abc), 0x0f2c98ac575426d3ull);
    // With no bytes the hash stays at its start value, the size 0. A missing file gives 0 too, so
    // 0 does not tell the two apart.
    EXPECT_EQ(TileCacheFile::fingerprint(empty), 0ull);
    EXPECT_EQ(TileCacheFile::fingerprint(tmp.filePath("missing")), 0ull);
    EXPECT_EQ(TileCacheFile::fingerprint(big), referenceFingerprint(bytes));
    // The fingerprint goes into the name as hex without padding: the leading zero of 0x0f2c... is
    // dropped, and 0 becomes a single digit.
    EXPECT_TRUE(TileCacheFile::cacheFilePath("/x/report.pdf", 0x0f2c98ac575426d3ull)
                    .endsWith("/report.pdf_f2c98ac575426d3.velcache"));
    EXPECT_TRUE(TileCacheFile::cacheFilePath("/x/gone.pdf", 0).endsWith("/gone.pdf_0.velcache"));
}

TEST(TileCacheSlots, MapScalesBothWays)
{
    // Pairs on both sides of each threshold: a scale of exactly 0.5, 1.5 or 2.5 already belongs to
    // the higher slot.
    const QList<QPair<double, int>> table{{0.1, 0}, {0.49, 0}, {0.5, 1}, {1.49, 1}, {1.5, 2}, {2.49, 2}, {2.5, 3}, {9, 3}};
    for (const auto& [scale, slot] : table)
        EXPECT_EQ(TileCacheFile::slotForScale(scale), slot) << scale;
    EXPECT_EQ(TileCacheFile::scaleForSlot(0), 0.25);
    EXPECT_EQ(TileCacheFile::scaleForSlot(3), 4.0);
    // A slot number outside 0 to 3 falls back to scale 1.
    EXPECT_EQ(TileCacheFile::scaleForSlot(7), 1.0);
}

TEST_F(TileCache, FileLayoutIsHeaderIndexThenImageBlobs)
{
    TileCacheFile cache;
    ASSERT_TRUE(cache.open(source, 0xabcdefull, 12345, 3));
    const QString path = cache.cachePath();
    EXPECT_EQ(path, QDir(tmp.path()).filePath("report.pdf_abcdef.velcache"));

    QByteArray bytes = testfiles::read(path);
    // A new file has its full index at once: a 64 byte header, then 16 bytes for each of 4 slots
    // on each of 3 pages, 256 in all. Blobs can then be appended without moving the index.
    ASSERT_EQ(bytes.size(), 64 + 3 * 4 * 16);
    EXPECT_EQ(bytes.left(8), QByteArray("VELCACH6"));
    EXPECT_EQ(qFromLittleEndian<quint64>(bytes.constData() + 8), 0xabcdefull);
    EXPECT_EQ(qFromLittleEndian<qint64>(bytes.constData() + 16), 12345);
    EXPECT_EQ(qFromLittleEndian<qint32>(bytes.constData() + 24), 3);
    EXPECT_EQ(quint8(bytes[28]), 4);
    // The header ends with unused bytes, and an index entry of all zeros means nothing is stored
    // there.
    EXPECT_EQ(bytes.mid(29, 35), QByteArray(35, '\0'));
    EXPECT_EQ(bytes.mid(64), QByteArray(192, '\0'));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Rendered pages can show private content, so the file is readable and writable by its owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const QImage red = solid(7, 5, Qt::red);
    ASSERT_TRUE(cache.store(1, 1, red));
    // Read again after the store, because the earlier copy does not see the new entry; the entry
    // pointer below points into this copy and lasts until bytes changes.
    bytes = testfiles::read(path);
    // Entries lie page by page: page 1, slot 1 is entry 4 * 1 + 1 = 5, at byte 64 + 80 = 144. An
    // entry holds a 64-bit offset, a 32-bit length and a 32-bit field that reads 1 once filled.
    const char* entry = bytes.constData() + 64 + 16 * (4 * 1 + 1);
    const qint64 offset = qFromLittleEndian<qint64>(entry);
    const qint32 length = qFromLittleEndian<qint32>(entry + 8);
    // The first blob starts right where the index ends, 64 + 192.
    EXPECT_EQ(offset, 256);
    EXPECT_EQ(offset + length, bytes.size());
    EXPECT_EQ(qFromLittleEndian<quint32>(entry + 12), 1u);
    EXPECT_TRUE(bytes.mid(offset, 8).startsWith("VCZ1"));
    EXPECT_EQ(tilecacheblob::decode(bytes.mid(offset, length)), red);

    EXPECT_TRUE(cache.has(1, 1));
    EXPECT_FALSE(cache.has(1, 0));
    EXPECT_EQ(cache.load(1, 1), red);

    // Storing again appends; the entry follows the newer blob.
    const QImage blue = solid(3, 3, Qt::blue);
    ASSERT_TRUE(cache.store(1, 1, blue));
    EXPECT_EQ(cache.load(1, 1), blue);
    EXPECT_GT(QFileInfo(path).size(), bytes.size());
}

TEST_F(TileCache, RefusesOutOfRangePagesSlotsAndNullImages)
{
    TileCacheFile cache;
    EXPECT_FALSE(cache.store(0, 0, solid(2, 2, Qt::red)));   // not open
    ASSERT_TRUE(cache.open(source, 1, 10, 2));
    const qint64 size = QFileInfo(cache.cachePath()).size();
    // Without a range check, page 0 with slot 4 would be entry 4 * 0 + 4, which is page 1, slot 0;
    // has(1, 0) below looks at exactly that entry.
    EXPECT_FALSE(cache.store(0, 4, solid(2, 2, Qt::red)));   // never spills into page 1
    EXPECT_FALSE(cache.store(2, 0, solid(2, 2, Qt::red)));
    EXPECT_FALSE(cache.store(-1, 0, solid(2, 2, Qt::red)));
    EXPECT_FALSE(cache.store(0, 0, QImage()));
    // Refused stores must not leave an orphan blob behind either.
    EXPECT_EQ(QFileInfo(cache.cachePath()).size(), size);
    EXPECT_FALSE(cache.has(1, 0));
    EXPECT_TRUE(cache.load(0, 4).isNull());

    TileCacheFile empty;
    // The source need not exist for open() to succeed. With no pages there is no index, so the
    // file is just its header and each store is out of range.
    ASSERT_TRUE(empty.open(tmp.filePath("none.pdf"), 2, 10, 0));
    EXPECT_EQ(QFileInfo(empty.cachePath()).size(), 64);
    EXPECT_FALSE(empty.store(0, 0, solid(2, 2, Qt::red)));
}

// Each case rewrites part of a cache file that held page 0, then reopens it.
TEST_F(TileCache, ReusesOnlyAMatchingFile)
{
    struct Case {
        const char* name;
        quint64 fingerprint;
        qint64 size;
        int pages;
        std::function<void(QByteArray&)> damage;
        bool reused;
    };
    // The two truncations cut at different places: 40 bytes is less than the header, and 164 is
    // past it but short of the 192 that two pages need. The slots byte is written but not checked
    // on reopening, so changing it does no harm.
    const QList<Case> cases{
        {"same", 5, 100, 2, {}, true},
        {"slots byte differs", 5, 100, 2, [](QByteArray& b) { b[28] = 9; }, true},
        {"other source size", 5, 101, 2, {}, false},
        {"other page count", 5, 100, 3, {}, false},
        {"other magic", 5, 100, 2, [](QByteArray& b) { b[7] = '3'; }, false},
        {"short header", 5, 100, 2, [](QByteArray& b) { b.truncate(40); }, false},
        {"short index", 5, 100, 2, [](QByteArray& b) { b.truncate(64 + 100); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString path;
        {
            TileCacheFile cache;
            ASSERT_TRUE(cache.open(source, 5, 100, 2));
            ASSERT_TRUE(cache.store(0, 1, solid(4, 4, Qt::green)));
            path = cache.cachePath();
        }
        // An empty function means the file stays as the cache left it.
        if (c.damage) {
            QByteArray bytes = testfiles::read(path);
            c.damage(bytes);
            QFile::remove(path);
            testfiles::write(path, bytes);
            // The rewritten file gets owner-only permissions, so that the damage is the one thing
            // that differs from a file the cache made.
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        }
        TileCacheFile again;
        ASSERT_TRUE(again.open(source, c.fingerprint, c.size, c.pages));
        EXPECT_EQ(again.has(0, 1), c.reused);
        // A file that does not match is started over, not extended: it has an empty index for the
        // requested pages and no blobs, 192 bytes for two pages and 256 for three.
        if (!c.reused)
            EXPECT_EQ(QFileInfo(again.cachePath()).size(), 64 + 16 * 4 * c.pages);
        // The cases share fingerprint 5 and so one path; removing the file makes the next case
        // start from nothing.
        QFile::remove(path);
    }
}

TEST_F(TileCache, TwoInstancesStoreConcurrentlyWithoutMixingBlobs)
{
    TileCacheFile a, b;
    ASSERT_TRUE(a.open(source, 7, 100, 40));
    ASSERT_TRUE(b.open(source, 7, 100, 40));
    // Page and slot both go into the size and the colour, so a blob read through the wrong entry
    // cannot pass for the right one: page 2 gives 7 x 4 in slot 1 and 7 x 3 in slot 0.
    auto fill = [](TileCacheFile* cache, quint8 slot) {
        for (int page = 0; page < 40; ++page)
            cache->store(page, slot, solid(5 + page, 3 + slot, QColor(page * 5, slot * 100, 7)));
    };
    // Both writers append to the same file at once, each through its own instance. The waits below
    // have to come before a and b are read or destroyed.
    QFuture<void> fa = QtConcurrent::run(fill, &a, quint8(1));
    QFuture<void> fb = QtConcurrent::run(fill, &b, quint8(0));
    fa.waitForFinished();
    fb.waitForFinished();

    TileCacheFile fresh;
    for (int page = 0; page < 40; ++page) {
        EXPECT_EQ(a.load(page, 1), solid(5 + page, 4, QColor(page * 5, 100, 7))) << page;
        EXPECT_EQ(b.load(page, 0), solid(5 + page, 3, QColor(page * 5, 0, 7))) << page;
    }
    // Entries on disk: the last writer of each entry wins, and both instances wrote
    // different slots, so a third reader finds all 80 images.
    ASSERT_TRUE(fresh.open(source, 7, 100, 40));
    for (int page = 0; page < 40; ++page) {
        EXPECT_EQ(fresh.load(page, 1), solid(5 + page, 4, QColor(page * 5, 100, 7))) << page;
        EXPECT_EQ(fresh.load(page, 0), solid(5 + page, 3, QColor(page * 5, 0, 7))) << page;
    }
}

TEST_F(TileCache, InvalidateEmptiesOnlyWhatThisInstanceKnows)
{
    // The order is the point: the renderer opens before the pool stores its image, so the
    // renderer's own index does not list slot 0 of page 2.
    TileCacheFile renderer, pool;
    ASSERT_TRUE(renderer.open(source, 8, 100, 3));
    ASSERT_TRUE(renderer.store(2, 1, solid(4, 4, Qt::red)));
    ASSERT_TRUE(pool.open(source, 8, 100, 3));
    ASSERT_TRUE(pool.store(2, 0, solid(2, 2, Qt::blue)));

    renderer.invalidatePage(2);
    EXPECT_FALSE(renderer.has(2, 1));
    EXPECT_TRUE(pool.has(2, 0));   // the pool's own index still lists its thumbnail

    // A fresh instance reads the index from disk, which shows that invalidating cleared the
    // renderer's entry there and left the pool's entry alone.
    TileCacheFile fresh;
    ASSERT_TRUE(fresh.open(source, 8, 100, 3));
    EXPECT_FALSE(fresh.has(2, 1));
    EXPECT_TRUE(fresh.has(2, 0));

    const QByteArray before = testfiles::read(renderer.cachePath());
    renderer.invalidatePage(0);   // nothing filled: nothing written
    EXPECT_EQ(testfiles::read(renderer.cachePath()), before);
}

TEST_F(TileCache, StoreDropsAWriteNoLongerWanted)
{
    TileCacheFile cache;
    ASSERT_TRUE(cache.open(source, 9, 100, 1));
    const qint64 size = QFileInfo(cache.cachePath()).size();
    // The callback is asked whether the image is still wanted. On false, store() reports failure
    // and leaves both index and file as they were.
    EXPECT_FALSE(cache.store(0, 1, solid(3, 3, Qt::red), [] { return false; }));
    EXPECT_FALSE(cache.has(0, 1));
    EXPECT_EQ(QFileInfo(cache.cachePath()).size(), size);
}

// Entries read from disk that point outside the blob area are treated as empty.
TEST_F(TileCache, CorruptIndexEntriesReadAsEmpty)
{
    QString path;
    {
        TileCacheFile cache;
        ASSERT_TRUE(cache.open(source, 10, 100, 4));
        for (int page = 0; page < 4; ++page)
            ASSERT_TRUE(cache.store(page, 1, solid(3, 3, Qt::red)));
        path = cache.cachePath();
    }
    QByteArray bytes = testfiles::read(path);
    // Finds the slot 1 entry of a page; the length sits 8 bytes into it. With 4 pages the index
    // takes 256 bytes, so blobs start at 320 and the offset 64 written below lies well before
    // them.
    auto entry = [&](int page) { return bytes.data() + 64 + 16 * (4 * page + 1); };
    qToLittleEndian<qint64>(64, entry(0));                          // inside the index
    qToLittleEndian<qint32>(0, entry(1) + 8);                       // empty blob
    // The offset stays valid here; it is offset plus length that passes the end of the file.
    qToLittleEndian<qint32>(qint32(bytes.size()), entry(2) + 8);    // runs past the end
    QFile::remove(path);
    testfiles::write(path, bytes);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    TileCacheFile cache;
    ASSERT_TRUE(cache.open(source, 10, 100, 4));
    for (int page = 0; page < 3; ++page) {
        EXPECT_FALSE(cache.has(page, 1)) << page;
        EXPECT_TRUE(cache.load(page, 1).isNull()) << page;
    }
    // The untouched entry still loads, so one bad entry does not cost the whole file.
    EXPECT_EQ(cache.load(3, 1), solid(3, 3, Qt::red));
}

TEST_F(TileCache, NeverFollowsALinkAtTheCachePath)
{
    const QString victim = tmp.filePath("victim.txt");
    testfiles::write(victim, "keep me");
    const QString path = TileCacheFile::cacheFilePath(source, 11);
    // A symbolic link waits under the very name the cache will use. Writing through it would
    // overwrite the victim, so opening has to replace the link itself with a regular file.
    ASSERT_TRUE(QFile::link(victim, path));

    TileCacheFile cache;
    ASSERT_TRUE(cache.open(source, 11, 100, 2));
    ASSERT_TRUE(cache.store(0, 1, solid(2, 2, Qt::red)));
    EXPECT_EQ(testfiles::read(victim), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
}

TEST_F(TileCache, RefusesAFileOfAnotherUser)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    QString path;
    {
        TileCacheFile cache;
        ASSERT_TRUE(cache.open(source, 12, 100, 2));
        ASSERT_TRUE(cache.store(0, 1, solid(2, 2, Qt::red)));
        path = cache.cachePath();
    }
    // The content still matches in fingerprint, size and page count, so the owner is the one
    // reason left not to reuse it.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);

    TileCacheFile cache;
    ASSERT_TRUE(cache.open(source, 12, 100, 2));   // made anew: the foreign file is gone
    EXPECT_FALSE(cache.has(0, 1));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The new file belongs to the running user, so the old one was replaced and not merely
    // emptied.
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST_F(TileCache, ADanglingLinkAtTheCachePathIsNotFollowed)
{
    const QString target = tmp.filePath("planted-target");
    const QString path = TileCacheFile::cacheFilePath(source, 13);
    // The target does not exist, so a plain existence check, which follows links, would report the
    // path as free, and creating the file through the link would make the target.
    ASSERT_TRUE(QFile::link(target, path));

    TileCacheFile cache;
    ASSERT_TRUE(cache.open(source, 13, 100, 2));
    ASSERT_TRUE(cache.store(0, 1, solid(2, 2, Qt::red)));
    EXPECT_FALSE(QFileInfo::exists(target)) << "nothing is created where the link points";
    EXPECT_FALSE(QFileInfo(path).isSymLink());
}

TEST_F(TileCache, AReusedFileIsPrivateAgain)
{
    QString path;
    {
        TileCacheFile cache;
        ASSERT_TRUE(cache.open(source, 14, 100, 2));
        ASSERT_TRUE(cache.store(0, 1, solid(2, 2, Qt::red)));
        path = cache.cachePath();
    }
    // Opens the file to other users behind the cache's back. Reopening must narrow the mode again
    // while keeping the stored image.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);

    TileCacheFile cache;
    ASSERT_TRUE(cache.open(source, 14, 100, 2));
    EXPECT_TRUE(cache.has(0, 1)) << "reused";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A second name for the cache file (a hard link someone made to it, or to a file of the
// user's own that they put at the cache path) means writes would land in a file chosen
// elsewhere: the file is not reused, and the other name keeps its content.
TEST_F(TileCache, AFileWithASecondNameIsNotReused)
{
    QString path;
    {
        TileCacheFile cache;
        ASSERT_TRUE(cache.open(source, 15, 100, 2));
        ASSERT_TRUE(cache.store(0, 1, solid(2, 2, Qt::red)));
        path = cache.cachePath();
    }
    const QString other = tmp.filePath("other-name");
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    // The image is stored before the link is made, so this copy is a complete, matching cache
    // file; the link count is what rules out reuse.
    const QByteArray before = testfiles::read(other);

    TileCacheFile cache;
    ASSERT_TRUE(cache.open(source, 15, 100, 2));
    EXPECT_FALSE(cache.has(0, 1));
    // A store is what would reach the other name if both still led to the same file.
    ASSERT_TRUE(cache.store(1, 1, solid(3, 3, Qt::blue)));
    EXPECT_EQ(testfiles::read(other), before);
}

}  // namespace

TEST_F(TileCache, ANewVersionReplacesTheEarlierOnesThatNobodyHasOpen)
{
    // A rebuilt report.pdf, and another report.pdf elsewhere that a tab has open.
    const QString elsewhere = QDir(tmp.path()).filePath(QStringLiteral("other"));
    QDir().mkpath(elsewhere);
    const QString otherSource = elsewhere + QStringLiteral("/report.pdf");
    testfiles::write(otherSource, "%PDF-1.7 another report");
    TileCacheFile other;
    // Its cache file lands in the same folder and also begins with report.pdf_, so the name up to
    // the fingerprint does not tell the two documents apart.
    ASSERT_TRUE(other.open(otherSource, TileCacheFile::fingerprint(otherSource), 24, 1));

    QString firstCache;
    {
        TileCacheFile first;
        ASSERT_TRUE(first.open(source, TileCacheFile::fingerprint(source), 19, 1));
        firstCache = first.cachePath();
    }
    // New content gives a new fingerprint and with it a new cache path, so the first build's file
    // would stay behind unless opening the second removed it. The block above has already closed
    // it, which leaves it free to go.
    testfiles::write(source, "%PDF-1.7 the second build");
    TileCacheFile second;
    ASSERT_TRUE(second.open(source, TileCacheFile::fingerprint(source), 25, 1));
    EXPECT_FALSE(QFileInfo::exists(firstCache));
    EXPECT_TRUE(QFileInfo::exists(other.cachePath())) << "in use by another tab";
    EXPECT_TRUE(QFileInfo::exists(second.cachePath()));
    // The two left are the second build's cache and the other document's.
    EXPECT_EQ(QDir(tmp.path()).entryList({QStringLiteral("*.velcache")}).size(), 2);
}

TEST_F(TileCache, AReplacedVersionStillOpenGoesWhenItIsLetGo)
{
    const QString elsewhere = QDir(tmp.path()).filePath(QStringLiteral("other"));
    QDir().mkpath(elsewhere);
    const QString otherSource = elsewhere + QStringLiteral("/report.pdf");
    testfiles::write(otherSource, "%PDF-1.7 another report");
    auto other = std::make_unique<TileCacheFile>();
    ASSERT_TRUE(other->open(otherSource, TileCacheFile::fingerprint(otherSource), 24, 1));
    const QString otherCache = other->cachePath();

    // The first build open twice, as a tab and its thumbnails hold it, when the second
    // build's cache is made.
    auto tab = std::make_unique<TileCacheFile>();
    // Two instances on one file: the first to let go must not delete it under the other.
    auto thumbnails = std::make_unique<TileCacheFile>();
    ASSERT_TRUE(tab->open(source, TileCacheFile::fingerprint(source), 19, 1));
    ASSERT_TRUE(thumbnails->open(source, TileCacheFile::fingerprint(source), 19, 1));
    const QString firstCache = tab->cachePath();
    testfiles::write(source, "%PDF-1.7 the second build");
    TileCacheFile second;
    ASSERT_TRUE(second.open(source, TileCacheFile::fingerprint(source), 25, 1));
    // Replaced, but kept while in use; the deletion is put off until the last holder lets go.
    EXPECT_TRUE(QFileInfo::exists(firstCache));
    tab.reset();
    EXPECT_TRUE(QFileInfo::exists(firstCache)) << "the thumbnails still read it";
    thumbnails.reset();
    EXPECT_FALSE(QFileInfo::exists(firstCache));
    // Another report.pdf is no version of this one.
    other.reset();
    // It was open when the second build's cache was made, and is closed now, yet it must not be
    // taken for a replaced version waiting to be deleted.
    EXPECT_TRUE(QFileInfo::exists(otherCache));

    // The second build's cache, replaced while open by a return to the first build, then
    // opened again when the second build is back: it is current, and stays when let go.
    testfiles::write(source, "%PDF-1.7 first");
    // Opening this makes the second build's cache an earlier version while the instance named
    // second still holds it, so it is now due to go when released.
    TileCacheFile first;
    ASSERT_TRUE(first.open(source, TileCacheFile::fingerprint(source), 15, 1));
    testfiles::write(source, "%PDF-1.7 the second build");
    TileCacheFile again;
    // Opening the same path again has to take that back, or the close calls below would delete a
    // cache that is current.
    ASSERT_TRUE(again.open(source, TileCacheFile::fingerprint(source), 25, 1));
    ASSERT_EQ(again.cachePath(), second.cachePath());
    again.close();
    second.close();
    // The path is asked for after close(), so this also needs cachePath() to keep its answer.
    EXPECT_TRUE(QFileInfo::exists(second.cachePath()));
}

TEST_F(TileCache, TheFolderKeepsUnderItsLimitByDroppingTheLeastRecentlyUsed)
{
    // Four caches used one after the other; the oldest is still open.
    std::vector<std::unique_ptr<TileCacheFile>> caches;
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        // Each source has its own name, so no cache counts as an earlier version of another and
        // they all stay.
        const QString src = tmp.filePath(QStringLiteral("doc%1.pdf").arg(i));
        testfiles::write(src, QByteArray("%PDF-1.7 ") + QByteArray::number(i));
        caches.push_back(std::make_unique<TileCacheFile>());
        ASSERT_TRUE(caches.back()->open(src, TileCacheFile::fingerprint(src), 10, 4));
        paths << caches.back()->cachePath();
        // The modification time stands for the last use: 100, 90, 80 and 70 seconds ago, the first
        // being the oldest. Setting it by hand spares the test from waiting between files.
        const QDateTime used = QDateTime::currentDateTime().addSecs(-100 + 10 * i);
        QFile file(paths.last());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(used, QFileDevice::FileModificationTime));
    }
    for (int i = 1; i < 4; ++i)
        caches[i]->close();
    // Nothing was stored, so the four files are equally large: 64 + 16 * 4 * 4 = 320 bytes.
    const qint64 each = QFileInfo(paths[0]).size();

    // Exactly at the limit nothing goes. The PDF files in the same folder do not count, or the
    // total would already be over.
    EXPECT_EQ(cachehousekeeping::enforceLimit(tmp.path(), 4 * each), 0);
    // Two files have to go to get from 1280 to 640 bytes. The oldest is passed over because it is
    // open, so the next two by age are deleted and the newest stays.
    EXPECT_EQ(cachehousekeeping::enforceLimit(tmp.path(), 2 * each), 2);
    EXPECT_TRUE(QFileInfo::exists(paths[0])) << "open, so in use";
    EXPECT_FALSE(QFileInfo::exists(paths[1]));
    EXPECT_FALSE(QFileInfo::exists(paths[2]));
    EXPECT_TRUE(QFileInfo::exists(paths[3]));

    // The limit for a folder is positive and at most 1 GiB.
    const qint64 limit = cachehousekeeping::limitFor(tmp.path());
    EXPECT_GT(limit, 0);
    EXPECT_LE(limit, qint64(1) << 30);
}
