#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Flushes to disk of the editor's outputs: a file's content before it takes its final
// name, then the folder that records the name, so that after a crash the name holds the
// whole new file or the one it held before.
namespace filesync {

// fsync of an open descriptor, repeated when a signal interrupts it; false (errno set)
// when it failed.
bool syncDescriptor(int fd);
// Asks the system to start writing the descriptor's file to disk now and returns at once,
// so that the disk works while the caller goes on; a later syncDescriptor then waits only
// for what is left. A hint: nothing is promised, and a failure is not reported.
void startWriteBack(int fd);
// fsync of the folder holding path; false when it cannot be opened or flushed.
bool syncFolderOf(const QString& path);
// Writes all of bytes at offset of the descriptor, whatever its position; false (errno
// set) when a write failed.
bool writeAt(int fd, const QByteArray& bytes, qint64 offset);

// A flush that succeeded: the device and inode of what was flushed, a file or a folder.
struct Flushed
{
    bool folder = false;
    dev_t device = 0;
    ino_t inode = 0;
};
// Tests only: called, on the flushing thread, after every successful flush made here.
// Null (the default) observes nothing.
using FlushObserver = void (*)(const Flushed&);
void setFlushObserver(FlushObserver observer);

}  // namespace filesync
