#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testfiles {

// Writes bytes to a file; fails the test when it cannot.
void write(const QString& path, const QByteArray& bytes);
QByteArray read(const QString& path);

// Number of open file descriptors of this process.
int openDescriptorCount();

// Folder for artifacts kept after the run (screenshots); the build's artifacts folder
// under ctest, else the temporary directory.
QString artifactsDir();

}  // namespace testfiles
