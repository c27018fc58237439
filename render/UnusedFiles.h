#pragma once

#include <QString>

// Files this program leaves in shared folders (working copies, partial saves, page-image
// caches) are marked in use by whoever has them open: with flock() for working copies
// and partial saves, with an open-file-description lock for cache files (whose flock is
// taken and dropped by the cache's own protocol). A file that neither lock holds belongs
// to no running instance and may be removed.
namespace unusedfiles {

// Marks the file open at fd in use until fd is closed (an open-file-description read
// lock, which flock() does not see). False when the lock could not be taken.
bool markInUse(int fd);

// Removes path when it is a regular file (not a link) owned by this user that no
// process marks in use with either lock; true when it was removed.
bool removeIfUnused(const QString& path);

}  // namespace unusedfiles
