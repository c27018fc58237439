#include "UnusedFiles.h"

#include <QFile>
#include <QHash>
#include <QMutex>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace unusedfiles {
namespace {

bool setDescriptionLock(int fd, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;   // the whole file, however long it grows
    while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Descriptors holding this process's names in use, by name.
struct HeldNames {
    QMutex mutex;
    QHash<QString, int> descriptors;
};

HeldNames& heldNames()
{
    static HeldNames names;
    return names;
}

bool lockShared(int fd)
{
    // Not waiting: a cleanup examining the file lets go of it at once, and a file some
    // other process keeps locked for itself is no file to work in.
    while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

}  // namespace

bool markInUse(int fd)
{
    return fd >= 0 && setDescriptionLock(fd, F_RDLCK);
}

bool removeIfUnused(const QString& path)
{
    const QByteArray local = QFile::encodeName(path);
    const int fd = ::open(local.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid()
        && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && setDescriptionLock(fd, F_WRLCK)) {
        // The name may have been given to another file since it was opened.
        struct stat named {};
        if (::lstat(local.constData(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            removed = ::unlink(local.constData()) == 0;
    }
    ::close(fd);
    return removed;
}

bool holdAs(const QString& name, int fd)
{
    const bool locked = fd >= 0 && lockShared(fd);
    HeldNames& names = heldNames();
    QMutexLocker lock(&names.mutex);
    // Any descriptor number, 0 included when standard input was closed before.
    const int previous = names.descriptors.value(name, -1);
    if (previous >= 0)
        ::close(previous);
    if (!locked) {
        names.descriptors.remove(name);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    names.descriptors.insert(name, fd);
    return true;
}

bool isHeld(const QString& name)
{
    HeldNames& names = heldNames();
    QMutexLocker lock(&names.mutex);
    return names.descriptors.contains(name);
}

bool keepHoldAcrossReplace(const QString& name, int fd)
{
    if (!isHeld(name))
        return true;
    return holdAs(name, fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
}

void release(const QString& name)
{
    HeldNames& names = heldNames();
    QMutexLocker lock(&names.mutex);
    const auto held = names.descriptors.constFind(name);
    if (held == names.descriptors.cend())
        return;
    const int fd = held.value();
    names.descriptors.erase(held);
    ::close(fd);
}

}  // namespace unusedfiles
