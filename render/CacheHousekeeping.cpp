#include "CacheHousekeeping.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QHash>
#include <QStorageInfo>

#include <algorithm>
#include <unistd.h>

#include "UnusedFiles.h"

namespace cachehousekeeping {
namespace {

const QString kSuffix = QStringLiteral(".velcache");

// Cache files of earlier versions that were still open here when a newer version's cache
// was made, with the source that version belongs to. Process-wide; any thread that opens
// or closes a cache touches it.
QMutex g_supersededLock;
QHash<QString, QString> g_superseded;

QString absolute(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

// Cache files of the folder that belong to this user, oldest first.
QFileInfoList ownCacheFiles(const QString& folder)
{
    QFileInfoList files = QDir(folder).entryInfoList({QLatin1Char('*') + kSuffix}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const QFileInfo& f) { return f.ownerId() != uint(::geteuid()); }),
                files.end());
    std::sort(files.begin(), files.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() < b.lastModified(); });
    return files;
}

bool isHex(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

}  // namespace

qint64 limitFor(const QString& folder)
{
    const QStorageInfo storage(folder);
    const qint64 free = storage.isValid() ? storage.bytesAvailable() : -1;
    return free < 0 ? kMaxTotalBytes : std::min(kMaxTotalBytes, free / 10);
}

int removeEarlierVersions(const QString& cachePath, const QString& sourcePath)
{
    const QFileInfo cache(cachePath);
    // <source file name>_<fingerprint in hex>.velcache; the source name may hold "_".
    const QString name = cache.fileName();
    const qsizetype cut = name.lastIndexOf(QLatin1Char('_'));
    if (cut <= 0 || !name.endsWith(kSuffix))
        return 0;
    const QString prefix = name.left(cut + 1);
    int removed = 0;
    for (const QFileInfo& other : ownCacheFiles(cache.absolutePath())) {
        const QString otherName = other.fileName();
        if (otherName == name || !otherName.startsWith(prefix))
            continue;
        const QStringView fingerprint = QStringView(otherName).mid(prefix.size(), otherName.size() - prefix.size() - kSuffix.size());
        if (!isHex(fingerprint))
            continue;
        if (unusedfiles::removeIfUnused(other.absoluteFilePath())) {
            ++removed;
        } else {
            QMutexLocker guard(&g_supersededLock);
            g_superseded.insert(other.absoluteFilePath(), absolute(sourcePath));
        }
    }
    if (removed > 0)
        qDebug() << "[cache] removed" << removed << "cache files of earlier versions of" << name.left(cut);
    return removed;
}

void markCurrent(const QString& cachePath)
{
    QMutexLocker guard(&g_supersededLock);
    g_superseded.remove(absolute(cachePath));
}

bool removeIfSuperseded(const QString& cachePath, const QString& sourcePath)
{
    const QString path = absolute(cachePath);
    QMutexLocker guard(&g_supersededLock);
    const auto it = g_superseded.constFind(path);
    // Another file of the same name (in another folder) is not a version of this one.
    if (it == g_superseded.constEnd() || it.value() != absolute(sourcePath))
        return false;
    if (!unusedfiles::removeIfUnused(path)) {
        // Still open elsewhere: whoever lets go of it last tries again.
        if (!QFileInfo::exists(path))
            g_superseded.remove(path);
        return false;
    }
    g_superseded.remove(path);
    qDebug() << "[cache] removed the cache file of a replaced version:" << QFileInfo(path).fileName();
    return true;
}

int enforceLimit(const QString& folder, qint64 limit)
{
    const QFileInfoList files = ownCacheFiles(folder);
    qint64 total = 0;
    for (const QFileInfo& f : files)
        total += f.size();
    int removed = 0;
    for (const QFileInfo& f : files) {
        if (total <= limit)
            break;
        if (unusedfiles::removeIfUnused(f.absoluteFilePath())) {
            total -= f.size();
            ++removed;
        }
    }
    if (removed > 0)
        qDebug() << "[cache] removed" << removed << "least recently used cache files; total now" << total
                 << "bytes, limit" << limit;
    return removed;
}

}  // namespace cachehousekeeping
