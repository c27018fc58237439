/*
 * Asks the system for a file's status; failure gives the default identity, whose size of -1 is
 * invalid.
 */
#include "FileIdentity.h"

#include <QFile>

FileIdentity FileIdentity::ofDescriptor(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return of(st);
}

FileIdentity FileIdentity::ofPath(const QString& path)
{
    struct stat st {};
    // Follows symbolic links, so a link yields its target's identity.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return of(st);
}
