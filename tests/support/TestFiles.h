#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testfiles {

// Writes bytes to a file; fails the test when it cannot.
void write(const QString& path, const QByteArray& bytes);
QByteArray read(const QString& path);

// Number of open file descriptors of this process.
int openDescriptorCount();
// The files this process keeps open although their name was removed (each as the system
// names it, "path (deleted)"): space a removed file still takes.
QStringList openRemovedFiles();

// Folder for artifacts kept after the run (screenshots); the build's artifacts folder
// under ctest, else the temporary directory.
QString artifactsDir();

}  // namespace testfiles
