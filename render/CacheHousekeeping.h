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
// name as the given cache file's. Returns how many went.
int removeEarlierVersions(const QString& cachePath);

// Removes unused cache files of the folder, least recently used (modified) first,
// until their total size is at most limit. Returns how many went.
int enforceLimit(const QString& folder, qint64 limit);

}  // namespace cachehousekeeping
