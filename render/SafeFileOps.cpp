#include "SafeFileOps.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CacheHousekeeping.h"
#include "TileCacheFile.h"
#include "UnusedFiles.h"

namespace safefile {
namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The file a path names after following every symbolic link, also a dangling one (the
// save then creates the file the link points to).
QString resolveLinks(const QString& path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    for (int depth = 0; depth < 40; ++depth) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        const QByteArray encoded = QFile::encodeName(current);
        char buffer[4096];
        const ssize_t n = ::readlink(encoded.constData(), buffer, sizeof buffer - 1);
        if (n <= 0)
            return current;
        const QString link = QFile::decodeName(QByteArray(buffer, int(n)));
        current = QDir::cleanPath(QDir::isAbsolutePath(link) ? link : info.absolutePath() + QLatin1Char('/') + link);
    }
    return current;
}

const QString kPartialMarkerPrefix = QStringLiteral("velmora-partial-");

// A link in the temporary directory to a partial save under way, so that the start-up
// cleanup finds the partial file a killed run left in the user's folder. Removed when
// the save ends either way.
// The marker's name when it could be made, else empty.
QByteArray makePartialMarker(const QByteArray& partialPath)
{
    static std::atomic<int> counter{0};
    const QByteArray name = QFile::encodeName(QDir(QDir::tempPath()).filePath(
        kPartialMarkerPrefix + QString::number(::getpid()) + QLatin1Char('-') + QString::number(++counter)));
    return ::symlink(partialPath.constData(), name.constData()) == 0 ? name : QByteArray();
}

class PartialSaveMarker
{
public:
    explicit PartialSaveMarker(const QByteArray& partialPath)
        : m_path(makePartialMarker(partialPath))
    {
    }
    ~PartialSaveMarker()
    {
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
    }
    PartialSaveMarker(const PartialSaveMarker&) = delete;
    PartialSaveMarker& operator=(const PartialSaveMarker&) = delete;

private:
    QByteArray m_path;
};

// The markers of the partial files createPartialFile made and removePartialFile has not
// removed yet, by the partial file's path.
QMutex partialMarkersMutex;
QHash<QString, QByteArray> partialMarkers;

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

}  // namespace

QString workingCopyName(const QString& path, qint64 msecsSinceEpoch)
{
    const QString base = QFileInfo(path).fileName().section(QLatin1Char('.'), 0, 0);
    return QDir(QDir::tempPath())
        .filePath(base + QLatin1Char('_') + QString::number(msecsSinceEpoch) + QStringLiteral(".veltmp"));
}

QString createWorkingCopy(const QString& path, qint64 msecsSinceEpoch, QString* error)
{
    const QString first = workingCopyName(path, msecsSinceEpoch);
    const QString stem = first.chopped(int(qstrlen(".veltmp")));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString name = attempt == 0 ? first
                                          : stem + QLatin1Char('_') + QString::number(attempt) + QStringLiteral(".veltmp");
        const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // In use from the moment it exists: a copy another instance could remove as a
            // leftover is no place for a document.
            struct stat made {};
            const bool statted = ::fstat(fd, &made) == 0;
            if (!unusedfiles::holdAs(name, fd)) {
                const QString reason = errnoText();
                ::unlink(QFile::encodeName(name).constData());
                setError(error, QStringLiteral("Cannot hold ") + name + QStringLiteral(" in use: ") + reason);
                return {};
            }
            // A cleanup may have taken the empty file in the instant before the lock.
            struct stat named {};
            if (statted && ::lstat(QFile::encodeName(name).constData(), &named) == 0 && named.st_dev == made.st_dev &&
                named.st_ino == made.st_ino)
                return name;
            unusedfiles::release(name);
            continue;
        }
        if (errno != EEXIST) {
            setError(error, QStringLiteral("Cannot create ") + name + QStringLiteral(": ") + errnoText());
            return {};
        }
    }
    setError(error, QStringLiteral("Cannot create ") + first + QStringLiteral(": every name is taken"));
    return {};
}

namespace {

// A new hidden file of its own beside target, ".<name><middle>XXXXXX<suffix>", held in use
// (an instance starting now leaves it alone); its name in *pattern. Empty, with *error set,
// when it cannot be made or held.
QString createHeldBeside(const QString& target, const QString& middle, const QString& suffix, QByteArray* pattern,
                         QString* error)
{
    const QFileInfo finalInfo(resolveLinks(target));
    *pattern = QFile::encodeName(finalInfo.absolutePath() + QStringLiteral("/.") + finalInfo.fileName() + middle +
                                 QStringLiteral("XXXXXX") + suffix);
    const int fd = ::mkostemps(pattern->data(), int(QFile::encodeName(suffix).size()), O_CLOEXEC);
    if (fd < 0) {
        setError(error, QStringLiteral("Cannot create a file in ") + finalInfo.absolutePath() + QStringLiteral(": ") +
                            errnoText());
        return {};
    }
    const QString path = QFile::decodeName(*pattern);
    if (!unusedfiles::holdAs(path, fd)) {
        const QString reason = errnoText();
        ::unlink(pattern->constData());
        setError(error, QStringLiteral("Cannot hold ") + path + QStringLiteral(" in use: ") + reason);
        return {};
    }
    return path;
}

}  // namespace

QString createWorkingCopyBeside(const QString& target, QString* error)
{
    QByteArray pattern;
    const QString path = createHeldBeside(target, QStringLiteral(".saving-"), QString(), &pattern, error);
    if (path.isEmpty())
        return {};
    // Unmarked (the temporary folder being what has no room) it is still a working copy:
    // only a run killed meanwhile leaves it behind.
    const QByteArray marker = makePartialMarker(pattern);
    if (!marker.isEmpty()) {
        const QMutexLocker lock(&partialMarkersMutex);
        partialMarkers.insert(path, marker);
    }
    return path;
}

void removeWorkingCopy(const QString& path)
{
    if (path.isEmpty())
        return;
    // The cache file's name comes from the copy's content: find it while the copy exists.
    TileCacheFile::removeCacheFileOf(path);
    QFile::remove(path);
    // The held descriptor would keep the removed file's blocks allocated.
    releaseWorkingCopy(path);
    QByteArray marker;
    {
        const QMutexLocker lock(&partialMarkersMutex);
        marker = partialMarkers.take(path);
    }
    if (!marker.isEmpty())
        ::unlink(marker.constData());
}

QList<QRegularExpression> partialWriteNames(const QString& targetPattern)
{
    const QString target = QLatin1Char('(') + targetPattern + QLatin1Char(')');
    return {
        QRegularExpression(QLatin1Char('^') + target + QStringLiteral("\\.[A-Za-z0-9]{6}$")),
        QRegularExpression(QLatin1Char('^') + target + QStringLiteral("\\.mergetmp(-\\d+)?$")),
        QRegularExpression(QStringLiteral("^\\.") + target + QStringLiteral("\\.saving-[A-Za-z0-9]{6}$")),
        QRegularExpression(QStringLiteral("^\\.") + target + QStringLiteral("\\.[A-Za-z0-9]{6}\\.printing\\.pdf$")),
    };
}

namespace {

// The files this process has open, by device and inode.
QSet<QPair<dev_t, ino_t>> filesOpenHere()
{
    QSet<QPair<dev_t, ino_t>> open;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat st {};
        if (::stat(QFile::encodeName(fds.filePath(name)).constData(), &st) == 0 && S_ISREG(st.st_mode))
            open.insert({st.st_dev, st.st_ino});
    }
    return open;
}

// Removes the files in folder under a partial-write name of a target matched by
// targetPattern that this process has open.
void removeOwnPartialWrites(const QString& folder, const QString& targetPattern)
{
    const QList<QRegularExpression> kinds = partialWriteNames(targetPattern);
    const QSet<QPair<dev_t, ino_t>> open = filesOpenHere();
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        if (!std::any_of(kinds.begin(), kinds.end(), [&](const QRegularExpression& kind) {
                return kind.match(name).hasMatch();
            }))
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && open.contains({st.st_dev, st.st_ino}))
            ::unlink(path.constData());
    }
}

}  // namespace

void removePartialWrites(const QString& path)
{
    if (path.isEmpty())
        return;
    const QFileInfo target(path);
    removeOwnPartialWrites(target.absolutePath(), QRegularExpression::escape(target.fileName()));
}

void removePartialWritesIn(const QString& folder)
{
    if (!folder.isEmpty())
        removeOwnPartialWrites(folder, QStringLiteral(".+"));
}

bool holdWorkingCopy(const QString& path)
{
    return unusedfiles::holdAs(path, ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

void releaseWorkingCopy(const QString& path)
{
    unusedfiles::release(path);
}

QString createPartialFile(const QString& target, const QString& suffix, QString* error)
{
    // Held before it is marked: the cleanup of an instance starting now finds it in use.
    QByteArray pattern;
    const QString path = createHeldBeside(target, QStringLiteral("."), suffix, &pattern, error);
    if (path.isEmpty())
        return {};
    const QByteArray marker = makePartialMarker(pattern);
    if (marker.isEmpty()) {
        const QString reason = errnoText();
        ::unlink(pattern.constData());
        unusedfiles::release(path);
        setError(error, QStringLiteral("Cannot mark ") + path + QStringLiteral(" in the temporary folder ") +
                            QDir::tempPath() + QStringLiteral(": ") + reason);
        return {};
    }
    const QMutexLocker lock(&partialMarkersMutex);
    partialMarkers.insert(path, marker);
    return path;
}

void removePartialFile(const QString& path)
{
    if (path.isEmpty())
        return;
    QFile::remove(path);
    unusedfiles::release(path);
    QByteArray marker;
    {
        const QMutexLocker lock(&partialMarkersMutex);
        marker = partialMarkers.take(path);
    }
    if (!marker.isEmpty())
        ::unlink(marker.constData());
}

bool replaceFileContents(const QString& source, const QString& target, QString* error,
                         const std::function<void(qint64 done, qint64 total)>& progress)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("Cannot read ") + source + QStringLiteral(": ") + in.errorString());
        return false;
    }

    const QString finalPath = resolveLinks(target);
    const QFileInfo finalInfo(finalPath);
    mode_t mode = 0;
    struct stat st {};
    const QByteArray finalEncoded = QFile::encodeName(finalPath);
    if (::stat(finalEncoded.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            setError(error, finalPath + QStringLiteral(" is not a regular file"));
            return false;
        }
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    QByteArray pattern = QFile::encodeName(finalInfo.absolutePath() + QStringLiteral("/.") + finalInfo.fileName() +
                                           QStringLiteral(".saving-XXXXXX"));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        setError(error, QStringLiteral("Cannot create a file in ") + finalInfo.absolutePath() + QStringLiteral(": ") +
                            errnoText());
        return false;
    }
    // In use until it is renamed into place or removed (closing the descriptor lets go).
    ::flock(fd, LOCK_EX | LOCK_NB);
    const PartialSaveMarker marker(pattern);
    const auto fail = [&](const QString& what) {
        const QString reason = errnoText();
        ::close(fd);
        ::unlink(pattern.constData());
        setError(error, what + QStringLiteral(": ") + reason);
        return false;
    };

    char buffer[1 << 16];
    const qint64 total = in.size();
    qint64 copied = 0;
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0) {
            errno = EIO;
            return fail(QStringLiteral("Cannot read ") + source);
        }
        if (n == 0)
            break;
        if (!writeAll(fd, buffer, n))
            return fail(QStringLiteral("Cannot write ") + finalPath);
        copied += n;
        if (progress)
            progress(copied, total);
    }
    if (::fchmod(fd, mode) != 0)
        return fail(QStringLiteral("Cannot set the permissions of ") + finalPath);
    if (::fsync(fd) != 0)
        return fail(QStringLiteral("Cannot write ") + finalPath);
    // A held working copy stays held through the rename.
    if (!unusedfiles::keepHoldAcrossReplace(unusedfiles::isHeld(target) ? target : finalPath, fd))
        return fail(QStringLiteral("Cannot hold ") + finalPath + QStringLiteral(" in use"));
    if (::close(fd) != 0) {
        const QString reason = errnoText();
        ::unlink(pattern.constData());
        unusedfiles::release(unusedfiles::isHeld(target) ? target : finalPath);
        setError(error, QStringLiteral("Cannot write ") + finalPath + QStringLiteral(": ") + reason);
        return false;
    }
    if (::rename(pattern.constData(), finalEncoded.constData()) != 0) {
        const QString reason = errnoText();
        ::unlink(pattern.constData());
        // What holds the name now is the file just removed.
        unusedfiles::release(unusedfiles::isHeld(target) ? target : finalPath);
        setError(error, QStringLiteral("Cannot replace ") + finalPath + QStringLiteral(": ") + reason);
        return false;
    }
    // The rename is durable only once the folder itself is on disk.
    const int dirFd = ::open(QFile::encodeName(finalInfo.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool moveOver(const QString& source, const QString& target, QString* error)
{
    const QByteArray sourceEncoded = QFile::encodeName(source);
    const QByteArray targetEncoded = QFile::encodeName(target);
    // The source's own hold, if any, has done its work once the file has the target's
    // name, which holds it then; removing or renaming a held name also lets go of it.
    const auto copyOver = [&] {
        if (!replaceFileContents(source, target, error))
            return false;
        QFile::remove(source);
        unusedfiles::release(source);
        return true;
    };
    const int fd = ::open(sourceEncoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        setError(error, QStringLiteral("Cannot move ") + source + QStringLiteral(": ") + errnoText());
        return false;
    }
    // A rename brings the source's permission bits along; the target's are what must stay
    // (a private working copy must not become readable by others through an edit). They
    // go onto the source first, so the file is never visible at the target with others.
    struct stat targetInfo {};
    if (::lstat(targetEncoded.constData(), &targetInfo) == 0 && S_ISREG(targetInfo.st_mode) &&
        ::fchmod(fd, targetInfo.st_mode & 07777) != 0) {
        ::close(fd);
        // The copy keeps the target's bits by itself.
        return copyOver();
    }
    // A held target is held through the rename: its new file is locked before it has the
    // name.
    if (!unusedfiles::keepHoldAcrossReplace(target, fd)) {
        setError(error, QStringLiteral("Cannot hold ") + target + QStringLiteral(" in use: ") + errnoText());
        ::close(fd);
        return false;
    }
    ::close(fd);
    if (::rename(sourceEncoded.constData(), targetEncoded.constData()) == 0) {
        unusedfiles::release(source);
        return true;
    }
    if (!QFileInfo::exists(source)) {
        setError(error, QStringLiteral("Cannot move ") + source + QStringLiteral(": ") + errnoText());
        return false;
    }
    return copyOver();
}

Leftovers removeLeftovers()
{
    Leftovers removed;
    const QDir temp(QDir::tempPath());

    const QString workingCopyPattern = QStringLiteral(".*_\\d+(?:_\\d+)?\\.veltmp");
    static const QRegularExpression workingCopyName(QLatin1Char('^') + workingCopyPattern + QLatin1Char('$'));
    for (const QFileInfo& file : temp.entryInfoList({QStringLiteral("*.veltmp")},
                                                    QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        if (!workingCopyName.match(file.fileName()).hasMatch())
            continue;
        const QString path = file.absoluteFilePath();
        // The cache's name comes from the copy's content: found while the copy exists.
        const QString cache = TileCacheFile::cacheFilePath(path, TileCacheFile::fingerprint(path));
        if (unusedfiles::removeIfUnused(path)) {
            ++removed.workingCopies;
            unusedfiles::removeIfUnused(cache);
        }
    }

    // What a writer of a working copy left half-written: once the working copy is gone (a
    // running instance holds its own, so it stays), nothing will finish or remove it.
    const QList<QRegularExpression> partialKinds = partialWriteNames(workingCopyPattern);
    for (const QString& name : temp.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        for (const QRegularExpression& kind : partialKinds) {
            const QRegularExpressionMatch match = kind.match(name);
            if (!match.hasMatch())
                continue;
            if (!QFileInfo::exists(temp.filePath(match.captured(1))) &&
                unusedfiles::removeIfUnused(temp.filePath(name)))
                ++removed.partialWrites;
            break;
        }
    }

    const QList<QRegularExpression> partialNames = partialWriteNames(QStringLiteral(".+"));
    for (const QString& name : temp.entryList({kPartialMarkerPrefix + QLatin1Char('*')}, QDir::AllEntries | QDir::System | QDir::Hidden)) {
        const QByteArray marker = QFile::encodeName(temp.filePath(name));
        struct stat st {};
        if (::lstat(marker.constData(), &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        char buffer[4096];
        const ssize_t n = ::readlink(marker.constData(), buffer, sizeof buffer - 1);
        if (n <= 0)
            continue;
        const QString partial = QFile::decodeName(QByteArray(buffer, int(n)));
        const QString partialFile = QFileInfo(partial).fileName();
        if (std::none_of(partialNames.begin(), partialNames.end(),
                         [&](const QRegularExpression& kind) { return kind.match(partialFile).hasMatch(); }))
            continue;
        struct stat target {};
        if (::lstat(QFile::encodeName(partial).constData(), &target) != 0) {
            ::unlink(marker.constData());   // the save ended; its marker outlived it
        } else if (unusedfiles::removeIfUnused(partial)) {
            ++removed.partialSaves;
            ::unlink(marker.constData());
        }
    }

    removed.cacheFiles = cachehousekeeping::enforceLimit(temp.path(), cachehousekeeping::limitFor(temp.path()));
    if (removed.workingCopies + removed.partialSaves + removed.partialWrites + removed.cacheFiles > 0)
        qDebug() << "[cleanup] removed leftovers: working copies" << removed.workingCopies << "partial saves"
                 << removed.partialSaves << "partial writes" << removed.partialWrites << "cache files"
                 << removed.cacheFiles;
    return removed;
}

}  // namespace safefile
