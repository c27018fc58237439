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

// Names this process holds in use (working copies). Each held name has one descriptor of
// its own, whose file carries a shared flock for as long as the descriptor is open. The
// lock belongs to the file, not to the name: a file renamed under a held name must have
// been locked before the rename, or another instance's cleanup could remove it in between.
// All of these are thread-safe.

// Holds the file open at fd under name, taking fd over (it is closed on failure). The
// descriptor name held before, if any, is closed. False when the lock could not be taken:
// name is then held by nothing.
bool holdAs(const QString& name, int fd);

// Whether name is held by this process.
bool isHeld(const QString& name);

// For a writer about to rename a new file (open at fd, which stays the writer's) over
// name. When name is held, a duplicate of fd is locked and becomes its holder before the
// rename, so the new file is in use from before it has the name; the old file's
// descriptor is closed. True when name is not held or the hold was taken; false when it
// could not be taken (name is then held by nothing, and the writer should fail rather
// than put an unheld file under the name).
bool keepHoldAcrossReplace(const QString& name, int fd);

// Lets go of name: closes the descriptor holding it. Nothing happens for a name not held.
void release(const QString& name);

}  // namespace unusedfiles
