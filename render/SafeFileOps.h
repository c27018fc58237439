#pragma once

#include <QString>

#include <functional>

// The file work of saving. The user's file is never removed and rewritten: its new
// content goes to a temporary file in the same folder, which then replaces it in one
// rename. Working copies live in the temporary directory under names no other working
// copy can take.
namespace safefile {

// The name a working copy of path would get at the given time: the temporary directory,
// the base name of path (its file name up to the first "."), "_", the milliseconds and
// ".veltmp". Computed only; see createWorkingCopy for the file itself.
QString workingCopyName(const QString& path, qint64 msecsSinceEpoch);

// Creates an empty, private (0600) working copy for path and returns its name: the name
// of workingCopyName, or, when a file of that name exists already, the same name with
// "_1", "_2", ... before ".veltmp". Creation is exclusive, so two working copies made in
// the same millisecond, by this process or another, never share a file. The copy is held
// in use from its creation (see below). Empty when no file could be created or held, and
// then *error (when given) says why.
QString createWorkingCopy(const QString& path, qint64 msecsSinceEpoch, QString* error = nullptr);

// A working copy for a save whose temporary folder cannot take one (it is full, or not
// writable): an empty, private file ".NAME.saving-XXXXXX" beside the file target names
// (a link's target), where NAME is that file's name, so that the save needs room only
// where its file goes. Held in use from its creation like any working copy, and marked
// in the temporary directory when a mark can be made there, so that the start-up cleanup
// of a later run removes it when this run is killed. Empty when none could be made, and
// then *error (when given) says why.
QString createWorkingCopyBeside(const QString& target, QString* error = nullptr);

// Removes a working copy (either kind) and the disk-cache file kept for it (which nothing
// could use again: no later working copy has the same name), with its mark, and lets go
// of it. Nothing happens for an empty path.
void removeWorkingCopy(const QString& path);
// Removes what a writer left half-written beside a working copy it was to replace (the
// file a QSaveFile of it writes first): for a process ending while that writer runs.
void removePartialWrites(const QString& path);

// A working copy is held in use (a shared flock on it) from its creation until it is
// removed, so that the start-up cleanup of another instance leaves it alone. The hold
// goes with the name: every writer in this program that renames a new file over a held
// name (a save, a page operation's output, moveOver and replaceFileContents below) locks
// the new file before the rename. holdWorkingCopy holds a file that has a name already
// (false when it could not be opened or locked: it is then not held);
// releaseWorkingCopy lets go of a name.
bool holdWorkingCopy(const QString& path);
void releaseWorkingCopy(const QString& path);

// A file that a writer outside this namespace (a print to a file) fills before its content
// takes target's place through replaceFileContents: an empty, private file
// ".NAME.XXXXXX<suffix>" beside the file target names (a link's target), where NAME is
// that file's name. It is held in use and marked in the temporary directory from its
// creation, so that the start-up cleanup of a later run removes it when this run is
// killed before removePartialFile. Empty when none could be made, and then *error (when
// given) says why. suffix is ".printing.pdf" (the only one the cleanup knows).
QString createPartialFile(const QString& target, const QString& suffix, QString* error = nullptr);
// Removes a file made by createPartialFile, with its mark, and lets go of it. Nothing
// happens for an empty path.
void removePartialFile(const QString& path);

// What removeLeftovers found and removed.
struct Leftovers {
    int workingCopies = 0;
    int partialSaves = 0;
    int cacheFiles = 0;
};

// Removes what earlier runs of this program left behind when they were killed, and
// that no running instance holds in use: working copies in the temporary directory,
// the partial saves (".name.saving-XXXXXX" beside the user's files) and partial prints
// (".name.XXXXXX.printing.pdf") that the temporary directory's markers lead to, and, past the folder's limit, the least recently used
// page-image caches. Only regular files of this user with these names are touched.
Leftovers removeLeftovers();

// Replaces the content of target with the content of source in one step: the bytes are
// written to a temporary file in target's folder, flushed to disk and renamed over the
// target. A symbolic link is written through (the file it points to is replaced, the
// link stays); an existing target keeps its permission bits. On failure target is
// untouched, no temporary file is left and *error (when given) says why. progress, when
// given, is told the bytes copied so far and the source's size as the copy goes on (on
// the calling thread).
bool replaceFileContents(const QString& source, const QString& target, QString* error = nullptr,
                         const std::function<void(qint64 done, qint64 total)>& progress = {});

// Moves source to target, replacing target: a rename where one is possible, else (another
// file system) a copy through replaceFileContents followed by the removal of source,
// which is removed only once the copy is complete. An existing target keeps its
// permission bits either way (a 0600 working copy stays 0600). A held target stays held
// throughout; a held source is let go once its file has the target's name.
bool moveOver(const QString& source, const QString& target, QString* error = nullptr);

}  // namespace safefile
