/*
 * Wraps the system's flush and positioned-write calls; file and folder flushes share one fsync
 * retry loop and, only after success, pass the descriptor's device and inode to an observer held
 * in an atomic pointer.
 */
#include "FileSync.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filesync {

namespace {

std::atomic<FlushObserver> observer{nullptr};

void report(int fd, bool folder)
{
    // Loaded once, so the pointer tested is the one called even if another thread clears the
    // observer meanwhile.
    const FlushObserver notify = observer.load();
    struct stat info {};
    if (notify && ::fstat(fd, &info) == 0)
        notify(Flushed{folder, info.st_dev, info.st_ino});
}

bool flush(int fd)
{
    int rc;
    do
        rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace

bool syncDescriptor(int fd)
{
    if (!flush(fd))
        return false;
    report(fd, false);
    return true;
}

void startWriteBack(int fd)
{
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool syncFolderOf(const QString& path)
{
    // A bare file name resolves to the current directory.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = flush(fd);
    if (flushed)
        report(fd, true);
    ::close(fd);
    return flushed;
}

void setFlushObserver(FlushObserver next)
{
    observer.store(next);
}

bool writeAt(int fd, const QByteArray& bytes, qint64 offset)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // May write less than asked: with 10 bytes left and 4 written, the next pass sends 6 at
        // offset + 4.
        const ssize_t n = ::pwrite(fd, data, static_cast<size_t>(left), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero return sets no errno, so the caller would read a stale one.
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        left -= n;
        offset += n;
    }
    return true;
}

}  // namespace filesync
