#pragma once

#include <QString>

#include <sys/stat.h>

// Which file a path or a descriptor is, and as of when: device, inode, size and change
// time. Two identities differ when the file was replaced (a rebuild renaming a new file
// over the old name), truncated, or rewritten in place, even at the same size.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;

    bool valid() const { return size >= 0; }
    bool operator==(const FileIdentity& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }

    static FileIdentity of(const struct stat& st)
    {
        return {st.st_dev, st.st_ino, static_cast<qint64>(st.st_size),
                static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    // Invalid when the descriptor or the path cannot be examined.
    static FileIdentity ofDescriptor(int fd);
    static FileIdentity ofPath(const QString& path);
};
