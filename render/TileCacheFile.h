#pragma once

#include <QFile>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

// On-disk layout: a 64-byte header, then four 16-byte index entries per page, then image
// blobs (TileCacheBlob.h) appended in the order they were stored. Integers are
// little-endian. The magic's last character is the version: files of another encoding, or
// whose images were drawn differently (version 5 images lack the pages' form widgets), are
// thrown away and made anew, like any other mismatch.
struct TileCacheHeader {
    char magic[8];
    quint64 fingerprint;
    qint64 sourceSize;
    qint32 pageCount;
    quint8 slotsPerPage;
    quint8 zero[35];
};
static_assert(sizeof(TileCacheHeader) == 64, "cache header is 64 bytes on disk");

struct TileCacheEntry {
    qint64 offset = 0;
    qint32 length = 0;
    quint32 filled = 0;   // readers test the first byte for 1
};
static_assert(sizeof(TileCacheEntry) == 16, "cache index entry is 16 bytes on disk");

// Rendered page images of one PDF file, kept across runs in one file in the temporary
// directory. Slot 1 holds the renderer's full-quality pages, slot 0 the thumbnails.
//
// Two instances (the tab's and the thumbnail pool's) may have the same file open; each
// keeps its own handle and index copy, and appends are serialised by one lock per cache
// file path so that every blob lands at its own offset. All members are guarded by
// m_mutex; callers may hold the PDFium mutex while calling in.
class TileCacheFile
{
public:
    static constexpr int kSlotsPerPage = 4;
    static constexpr qint64 kHeaderSize = 64;
    static constexpr qint64 kEntrySize = 16;

    TileCacheFile() = default;
    ~TileCacheFile();
    TileCacheFile(const TileCacheFile&) = delete;
    TileCacheFile& operator=(const TileCacheFile&) = delete;

    bool open(const QString& sourcePath, quint64 fingerprint, qint64 fileSize, int pageCount);
    void close();
    bool isOpen() const;

    bool has(int page, quint8 slot) const;
    QImage load(int page, quint8 slot) const;
    // True only when the image and then its index entry were both written; on false the
    // slot keeps what it listed before.
    bool store(int page, quint8 slot, const QImage& image);
    // As store(), but stillWanted is asked under the cache lock right before the write;
    // a writer racing an invalidation passes a check of its write generation here.
    bool store(int page, quint8 slot, const QImage& image, const std::function<bool()>& stillWanted);
    void invalidatePage(int page);
    // Asked under the cache lock before every store; once it answers false, this
    // instance stores nothing more until it is opened again. For a source whose file
    // may change on disk while it is open.
    void setStoreGuard(std::function<bool()> mayStore);

    QString cachePath() const;

    static quint64 fingerprint(const QString& path);
    // The same, of the file open at fd, whose size is given (read with pread, so the
    // descriptor's offset is left alone). 0 when a read fails.
    static quint64 fingerprint(int fd, qint64 size);
    // Removes the cache file kept for sourcePath as its content is now (the source must
    // still exist, its fingerprint names the file). For sources that go away with their
    // cache, such as working copies; a link at that path is removed, never followed.
    static void removeCacheFileOf(const QString& sourcePath);
    static QString cacheFilePath(const QString& sourcePath, quint64 fingerprint);
    static quint8 slotForScale(double scale);
    static double scaleForSlot(quint8 slot);

private:
    bool inRange(int page, quint8 slot) const { return page >= 0 && page < m_pageCount && slot < kSlotsPerPage; }
    bool entryUsable(const TileCacheEntry& e, qint64 fileSize) const;
    bool reuseExisting(const QString& path, quint64 fingerprint, qint64 fileSize, int pageCount);
    bool createNew(const QString& path, quint64 fingerprint, qint64 fileSize, int pageCount);
    void closeFile();

    mutable QMutex m_mutex;
    QString m_sourcePath;
    QString m_cachePath;
    mutable QFile m_file;
    int m_pageCount = 0;
    TileCacheHeader m_header{};
    QVector<TileCacheEntry> m_index;
    bool m_open = false;
    std::function<bool()> m_storeGuard;
    bool m_storesStopped = false;
    std::shared_ptr<QMutex> m_fileLock;   // shared by every instance on the same path
};
