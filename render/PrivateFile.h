#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Files the program keeps at a fixed, guessable path in a shared directory (the default
// log, the disk cache) are written only when they are ours alone: a regular file (a FIFO
// or a device would block or misbehave), owned by the effective user (the owner every file
// we create gets), and with a single name (a hard link planted there would let us write
// into a file someone else picked). The check runs on the opened descriptor, so nothing
// can be swapped in between the check and the writes.
inline bool isPrivateRegularFile(int fd)
{
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
           && st.st_nlink == 1;
}

// Opens such a file for appending, creating it with mode 0600: never through a symbolic
// link, and only when it is ours alone; a FIFO planted there is refused without blocking.
// The descriptor (blocking, close-on-exec, mode 0600) or -1. Nothing is truncated here:
// the caller decides that once the file has proved to be ours.
inline int openPrivateFileForAppend(const char* path)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (!isPrivateRegularFile(fd)) {
        ::close(fd);
        return -1;
    }
    ::fchmod(fd, 0600);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
