#pragma once

#include <QString>

// Keeps the page-image cache files of the temporary folder from growing without end: a
// cache made for a new version of a file replaces the caches of its earlier versions,
// and all caches together stay under a limit, the least recently used going first.
// Cache files another instance has open are never removed.
namespace cachehousekeeping {

constexpr qint64 kMaxTotalBytes = qint64(1) << 30;

// The limit for the cache files of a folder: 1 GiB or a tenth of its free space,
// whichever is smaller.
qint64 limitFor(const QString& folder);

// Removes the unused cache files kept for other contents of a source of the same file
// name as the given cache file's, which was just made for sourcePath. Returns how many
// went. Those this process still has open for that same source (the version a save or a
// reload just replaced) go when it lets go of them.
int removeEarlierVersions(const QString& cachePath, const QString& sourcePath);

// This process opened the cache file: it is current again, whatever replaced it before.
void markCurrent(const QString& cachePath);
// This process let go of the cache file it had open for sourcePath: when a newer version
// of that source replaced it meanwhile, it is removed, unless it is still open somewhere.
// True when it was removed.
bool removeIfSuperseded(const QString& cachePath, const QString& sourcePath);

// Removes unused cache files of the folder, least recently used (modified) first,
// until their total size is at most limit. Returns how many went.
int enforceLimit(const QString& folder, qint64 limit);

}  // namespace cachehousekeeping
