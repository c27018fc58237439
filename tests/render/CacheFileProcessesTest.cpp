// Two program runs on one document share its cache file: appends from both processes
// must each get their own offset, so every index entry leads to its own page's image.
#include <QImage>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "QtPrinters.h"
#include "TempDirScope.h"
#include "TestFiles.h"
#include "TileCacheBlob.h"
#include "TileCacheFile.h"

namespace {

constexpr int kPages = 16;
constexpr int kRounds = 12;

// An image that tells its page apart from every other, with enough noise that its blob
// takes a few kilobytes (a longer write, a wider window for two appends to overlap).
QImage imageOfPage(int page)
{
    QImage image(128, 96, QImage::Format_ARGB32);
    quint32 state = 2654435761u * quint32(page + 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = qRgb(page * 15, int(state >> 24), int((state >> 16) & 0xff));
        }
    }
    return image;
}

// Stores the pages of one parity, over and over, through an instance of its own.
bool storeHalf(const QString& source, int parity)
{
    TileCacheFile cache;
    if (!cache.open(source, 7, 1000, kPages))
        return false;
    bool ok = true;
    for (int round = 0; round < kRounds; ++round)
        for (int page = parity; page < kPages; page += 2)
            ok = cache.store(page, 1, imageOfPage(page)) && ok;
    return ok;
}

TEST(CacheFileProcesses, TwoProcessesStoringAtOnceKeepEveryEntryOnItsOwnPage)
{
    TempDirScope tmp;
    const QString source = tmp.filePath("shared.pdf");
    testfiles::write(source, "%PDF-1.7 not really");
    {
        TileCacheFile create;   // made once, so that both processes reuse the same file
        ASSERT_TRUE(create.open(source, 7, 1000, kPages));
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(storeHalf(source, 1) ? 0 : 1);   // no test machinery in the child
    const bool parentStored = storeHalf(source, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(parentStored);

    TileCacheFile after;
    ASSERT_TRUE(after.open(source, 7, 1000, kPages));
    for (int page = 0; page < kPages; ++page)
        EXPECT_EQ(after.load(page, 1), imageOfPage(page)) << "page " << page;

    // Every append, not just the last of each page, is whole: the blobs follow one
    // another from the end of the index to the end of the file, each a page's image.
    const QByteArray file = testfiles::read(after.cachePath());
    qsizetype at = TileCacheFile::kHeaderSize + TileCacheFile::kEntrySize * TileCacheFile::kSlotsPerPage * kPages;
    int blobs = 0;
    while (at < file.size()) {
        const qsizetype length = tilecacheblob::blobLength(file.constData() + at, file.size() - at);
        ASSERT_GT(length, 0) << "blob " << blobs << " at " << at;
        const QImage image = tilecacheblob::decode(file.mid(at, length));
        ASSERT_FALSE(image.isNull()) << "blob " << blobs << " at " << at;
        EXPECT_EQ(image, imageOfPage(qRed(image.pixel(0, 0)) / 15)) << "blob " << blobs;
        at += length;
        ++blobs;
    }
    EXPECT_EQ(blobs, kRounds * kPages);
}

}  // namespace
