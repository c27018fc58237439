#include "TileCacheFile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CacheHousekeeping.h"
#include "PrivateFile.h"
#include "TileCacheBlob.h"
#include "UnusedFiles.h"

namespace {

constexpr char kMagic[8] = {'V', 'E', 'L', 'C', 'A', 'C', 'H', '6'};

// One lock per cache file path for the whole process. Entries are never removed: there
// is one per document opened in this run, and a lock must outlive every instance using it.
std::shared_ptr<QMutex> lockForPath(const QString& path)
{
    static QMutex tableMutex;
    static QHash<QString, std::shared_ptr<QMutex>> table;
    QMutexLocker guard(&tableMutex);
    auto& lock = table[path];
    if (!lock)
        lock = std::make_shared<QMutex>();
    return lock;
}

// Another program run may have the same cache file open (the same document open twice):
// an append (size, blob, entry) holds an exclusive lock on the file, a read a shared
// one, so that every blob gets its own offset and no read sees half an append. The
// in-process path lock is taken first; flock also keeps apart two descriptors of one
// process, which that lock already orders.
class OsFileLock
{
public:
    OsFileLock(int fd, int operation) : m_fd(fd)
    {
        while (::flock(m_fd, operation) != 0) {
            if (errno != EINTR) {
                m_fd = -1;
                break;
            }
        }
    }
    ~OsFileLock()
    {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_UN);
    }
    OsFileLock(const OsFileLock&) = delete;
    OsFileLock& operator=(const OsFileLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd;
};

QByteArray encodeHeader(const TileCacheHeader& h)
{
    QByteArray out(TileCacheFile::kHeaderSize, '\0');
    char* p = out.data();
    std::memcpy(p, h.magic, 8);
    qToLittleEndian<quint64>(h.fingerprint, p + 8);
    qToLittleEndian<qint64>(h.sourceSize, p + 16);
    qToLittleEndian<qint32>(h.pageCount, p + 24);
    p[28] = static_cast<char>(h.slotsPerPage);
    return out;
}

TileCacheHeader decodeHeader(const QByteArray& bytes)
{
    TileCacheHeader h{};
    const char* p = bytes.constData();
    std::memcpy(h.magic, p, 8);
    h.fingerprint = qFromLittleEndian<quint64>(p + 8);
    h.sourceSize = qFromLittleEndian<qint64>(p + 16);
    h.pageCount = qFromLittleEndian<qint32>(p + 24);
    h.slotsPerPage = static_cast<quint8>(p[28]);
    std::memcpy(h.zero, p + 29, sizeof h.zero);
    return h;
}

QByteArray encodeEntry(const TileCacheEntry& e)
{
    QByteArray out(TileCacheFile::kEntrySize, '\0');
    qToLittleEndian<qint64>(e.offset, out.data());
    qToLittleEndian<qint32>(e.length, out.data() + 8);
    qToLittleEndian<quint32>(e.filled, out.data() + 12);
    return out;
}

TileCacheEntry decodeEntry(const char* p)
{
    TileCacheEntry e;
    e.offset = qFromLittleEndian<qint64>(p);
    e.length = qFromLittleEndian<qint32>(p + 8);
    e.filled = static_cast<quint8>(p[12]) == 1 ? 1u : 0u;
    return e;
}

bool isFilled(const TileCacheEntry& e) { return e.filled == 1; }

}  // namespace

TileCacheFile::~TileCacheFile()
{
    close();
}

QString TileCacheFile::cacheFilePath(const QString& sourcePath, quint64 fingerprint)
{
    const QString name = QFileInfo(sourcePath).fileName() + QLatin1Char('_')
                         + QString::number(fingerprint, 16) + QStringLiteral(".velcache");
    return QDir(QDir::tempPath()).filePath(name);
}

quint64 TileCacheFile::fingerprint(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st {};
    const quint64 h = ::fstat(fd, &st) == 0 ? fingerprint(fd, st.st_size) : 0;
    ::close(fd);
    return h;
}

quint64 TileCacheFile::fingerprint(int fd, qint64 size)
{
    constexpr qint64 kBlock = 65536;
    quint64 h = static_cast<quint64>(size);
    QByteArray block(kBlock, Qt::Uninitialized);
    // Reads exactly length bytes at offset and mixes them in; false on a failed or short read.
    auto mix = [&](qint64 offset, qint64 length) {
        qint64 done = 0;
        while (done < length) {
            const ssize_t n = ::pread(fd, block.data() + done, size_t(length - done), off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        for (qint64 i = 0; i < length; ++i)
            h = (h * 0x9E3779B1ull) ^ static_cast<quint8>(block[i]);
        return true;
    };
    if (size <= 0)
        return h;
    if (!mix(0, qMin(size, kBlock)))
        return 0;
    if (size > kBlock && !mix(size - kBlock, kBlock))
        return 0;
    return h;
}

void TileCacheFile::removeCacheFileOf(const QString& sourcePath)
{
    if (!QFileInfo::exists(sourcePath))
        return;
    const QString path = cacheFilePath(sourcePath, fingerprint(sourcePath));
    // Under the path's lock, so that no instance of this process is halfway through
    // creating it anew.
    const auto lock = lockForPath(path);
    QMutexLocker fileGuard(lock.get());
    ::unlink(QFile::encodeName(path).constData());
}

quint8 TileCacheFile::slotForScale(double scale)
{
    if (scale < 0.5)
        return 0;
    if (scale < 1.5)
        return 1;
    if (scale < 2.5)
        return 2;
    return 3;
}

double TileCacheFile::scaleForSlot(quint8 slot)
{
    switch (slot) {
    case 0: return 0.25;
    case 1: return 1.0;
    case 2: return 2.0;
    case 3: return 4.0;
    default: return 1.0;
    }
}

bool TileCacheFile::entryUsable(const TileCacheEntry& e, qint64 fileSize) const
{
    // The index is read from a file in a shared directory: an entry is only followed when
    // it points at bytes past the index and inside the file.
    const qint64 dataStart = kHeaderSize + kEntrySize * kSlotsPerPage * qint64(m_pageCount);
    return isFilled(e) && e.offset >= dataStart && e.length > 0
           && e.offset <= fileSize - qint64(e.length);
}

void TileCacheFile::closeFile()
{
    if (m_file.isOpen()) {
        QMutexLocker fileGuard(m_fileLock.get());
        m_file.close();
        // A newer version of the source made its cache while this one was in use: this
        // one will not be read again.
        cachehousekeeping::removeIfSuperseded(m_cachePath, m_sourcePath);
    }
    m_open = false;
}

bool TileCacheFile::open(const QString& sourcePath, quint64 fingerprint, qint64 fileSize, int pageCount)
{
    QMutexLocker guard(&m_mutex);
    closeFile();
    m_storeGuard = {};
    m_storesStopped = false;
    m_sourcePath = sourcePath;
    m_cachePath = cacheFilePath(sourcePath, fingerprint);
    m_fileLock = lockForPath(m_cachePath);
    m_pageCount = 0;
    m_index.clear();
    if (pageCount < 0)
        return false;

    QMutexLocker fileGuard(m_fileLock.get());
    if (reuseExisting(m_cachePath, fingerprint, fileSize, pageCount)) {
        cachehousekeeping::markCurrent(m_cachePath);
        return true;
    }
    if (!createNew(m_cachePath, fingerprint, fileSize, pageCount))
        return false;
    cachehousekeeping::markCurrent(m_cachePath);
    fileGuard.unlock();
    // A new cache: the file's earlier versions will not be read again, and the folder
    // (often in memory) keeps its caches under a limit.
    cachehousekeeping::removeEarlierVersions(m_cachePath, m_sourcePath);
    const QString folder = QFileInfo(m_cachePath).absolutePath();
    cachehousekeeping::enforceLimit(folder, cachehousekeeping::limitFor(folder));
    return true;
}

// Both helpers run with the instance mutex and the file lock held.
bool TileCacheFile::reuseExisting(const QString& path, quint64 fingerprint, qint64 fileSize, int pageCount)
{
    const QByteArray local = QFile::encodeName(path);
    struct stat linkInfo {};
    if (::lstat(local.constData(), &linkInfo) != 0)
        return false;

    // Never follow a link planted in the shared directory, and only trust our own file.
    const int fd = ::open(local.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    const bool ours = isPrivateRegularFile(fd);
    if (ours && m_file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        // In use from now until the file is closed: the housekeeping of other instances
        // leaves it alone.
        unusedfiles::markInUse(fd);
        bool reused = false;
        // Released before the descriptor may be closed below.
        std::optional<OsFileLock> shared(std::in_place, fd, LOCK_SH);
        if (shared->held() && m_file.size() >= kHeaderSize) {
            const QByteArray head = m_file.read(kHeaderSize);
            if (head.size() == kHeaderSize) {
                const TileCacheHeader h = decodeHeader(head);
                if (std::memcmp(h.magic, kMagic, 8) == 0 && h.fingerprint == fingerprint
                    && h.sourceSize == fileSize && h.pageCount == pageCount) {
                    const qint64 indexBytes = kEntrySize * kSlotsPerPage * qint64(pageCount);
                    const QByteArray raw = m_file.read(indexBytes);
                    if (raw.size() == indexBytes) {
                        m_header = h;
                        m_pageCount = pageCount;
                        m_index.resize(pageCount * kSlotsPerPage);
                        const qint64 size = m_file.size();
                        for (int i = 0; i < m_index.size(); ++i) {
                            const TileCacheEntry e = decodeEntry(raw.constData() + i * kEntrySize);
                            m_index[i] = entryUsable(e, size) ? e : TileCacheEntry{};
                        }
                        reused = true;
                    }
                }
            }
        }
        shared.reset();
        if (reused) {
            ::fchmod(m_file.handle(), S_IRUSR | S_IWUSR);
            // The modification time tells the least recently used caches apart.
            ::futimens(m_file.handle(), nullptr);
            m_open = true;
            return true;
        }
        m_file.close();
    } else if (fd >= 0) {
        ::close(fd);
    }
    // Foreign, stale or broken: remove it (this fails for another user's file in a
    // sticky directory, and the exclusive create below then fails too).
    ::unlink(local.constData());
    m_pageCount = 0;
    m_index.clear();
    return false;
}

bool TileCacheFile::createNew(const QString& path, quint64 fingerprint, qint64 fileSize, int pageCount)
{
    const QByteArray local = QFile::encodeName(path);
    const int fd = ::open(local.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        qDebug().noquote() << "[cache] cannot create" << path << std::strerror(errno);
        return false;
    }
    if (!m_file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    unusedfiles::markInUse(fd);
    // Held until the header and the index are written; released before any close below.
    std::optional<OsFileLock> exclusive(std::in_place, fd, LOCK_EX);
    m_header = TileCacheHeader{};
    std::memcpy(m_header.magic, kMagic, 8);
    m_header.fingerprint = fingerprint;
    m_header.sourceSize = fileSize;
    m_header.pageCount = pageCount;
    m_header.slotsPerPage = kSlotsPerPage;
    m_pageCount = pageCount;
    m_index = QVector<TileCacheEntry>(pageCount * kSlotsPerPage);
    QByteArray bytes = encodeHeader(m_header);
    bytes.append(QByteArray(kEntrySize * kSlotsPerPage * qint64(pageCount), '\0'));
    const bool written = m_file.write(bytes) == bytes.size() && m_file.flush();
    exclusive.reset();
    if (!written) {
        m_file.close();
        ::unlink(local.constData());
        m_pageCount = 0;
        m_index.clear();
        return false;
    }
    m_open = true;
    return true;
}

void TileCacheFile::close()
{
    QMutexLocker guard(&m_mutex);
    closeFile();
}

bool TileCacheFile::isOpen() const
{
    QMutexLocker guard(&m_mutex);
    return m_open;
}

QString TileCacheFile::cachePath() const
{
    QMutexLocker guard(&m_mutex);
    return m_cachePath;
}

bool TileCacheFile::has(int page, quint8 slot) const
{
    QMutexLocker guard(&m_mutex);
    return m_open && inRange(page, slot) && isFilled(m_index[page * kSlotsPerPage + slot]);
}

QImage TileCacheFile::load(int page, quint8 slot) const
{
    QByteArray data;
    {
        QMutexLocker guard(&m_mutex);
        if (!m_open || !inRange(page, slot))
            return {};
        const TileCacheEntry e = m_index[page * kSlotsPerPage + slot];
        if (!isFilled(e))
            return {};
        QMutexLocker fileGuard(m_fileLock.get());
        const OsFileLock shared(m_file.handle(), LOCK_SH);
        if (!shared.held() || !entryUsable(e, m_file.size()) || !m_file.seek(e.offset))
            return {};
        data = m_file.read(e.length);
        if (data.size() != e.length)
            return {};
    }
    // Decoded outside the locks: the GUI thread asks has() and isOpen() while a pool
    // thread decodes, and must not wait for it.
    return tilecacheblob::decode(data);
}

bool TileCacheFile::store(int page, quint8 slot, const QImage& image)
{
    return store(page, slot, image, {});
}

bool TileCacheFile::store(int page, quint8 slot, const QImage& image,
                          const std::function<bool()>& stillWanted)
{
    const QByteArray blob = tilecacheblob::encode(image);
    if (blob.isEmpty() || blob.size() > std::numeric_limits<qint32>::max())
        return false;

    QMutexLocker guard(&m_mutex);
    if (!m_open || !inRange(page, slot) || m_storesStopped)
        return false;
    if (m_storeGuard && !m_storeGuard()) {
        m_storesStopped = true;
        qDebug() << "[cache] stores stopped for" << m_sourcePath;
        return false;
    }
    QMutexLocker fileGuard(m_fileLock.get());
    if (stillWanted && !stillWanted())
        return false;
    const OsFileLock exclusive(m_file.handle(), LOCK_EX);
    if (!exclusive.held())
        return false;
    const qint64 offset = m_file.size();
    if (!m_file.seek(offset) || m_file.write(blob) != blob.size())
        return false;
    // The entry goes in memory only once it is on disk: the index never lists an image
    // the file does not point at, and the caller learns that this one was not kept.
    const TileCacheEntry e{offset, static_cast<qint32>(blob.size()), 1};
    const int i = page * kSlotsPerPage + slot;
    const QByteArray entry = encodeEntry(e);
    if (!m_file.seek(kHeaderSize + kEntrySize * i) || m_file.write(entry) != entry.size() || !m_file.flush())
        return false;
    m_index[i] = e;
    return true;
}

void TileCacheFile::setStoreGuard(std::function<bool()> mayStore)
{
    QMutexLocker guard(&m_mutex);
    m_storeGuard = std::move(mayStore);
}

void TileCacheFile::invalidatePage(int page)
{
    QMutexLocker guard(&m_mutex);
    if (!m_open || page < 0 || page >= m_pageCount)
        return;
    QMutexLocker fileGuard(m_fileLock.get());
    const OsFileLock exclusive(m_file.handle(), LOCK_EX);
    int cleared = 0;
    for (int slot = 0; slot < kSlotsPerPage; ++slot) {
        const int i = page * kSlotsPerPage + slot;
        if (!isFilled(m_index[i]))
            continue;
        m_index[i] = TileCacheEntry{};
        m_file.seek(kHeaderSize + kEntrySize * i);
        m_file.write(encodeEntry(TileCacheEntry{}));
        ++cleared;
    }
    if (cleared > 0) {
        m_file.flush();
        qDebug() << "[cache] disk invalidate page=" << page << "entries=" << cleared;
    }
}
