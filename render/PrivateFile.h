#pragma once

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
