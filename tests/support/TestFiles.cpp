/*
 * File and process helpers for tests: writing and reading whole files, looking at this process's
 * descriptors through Linux's /proc, and choosing a folder for kept output. They share no state;
 * each call looks at the system afresh.
 */
#include "TestFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace testfiles {

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A failed ASSERT returns from this function only, so the calling test runs on unless it
    // checks for the failure itself.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray read(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

int openDescriptorCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

QStringList openRemovedFiles()
{
    QStringList removed;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        // readlink() adds no terminating zero, so the name is built from the returned length. A
        // descriptor closed since the listing gives -1, hence an empty name that is passed over.
        const ssize_t n = ::readlink(QFile::encodeName(descriptors.filePath(fd)).constData(), target, sizeof target);
        const QString name = n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
        if (name.endsWith(QStringLiteral(" (deleted)")))
            removed << name;
    }
    return removed;
}

QString artifactsDir()
{
    QString dir = qEnvironmentVariable("VELMORA_TEST_ARTIFACTS");
    if (dir.isEmpty())
        dir = QDir::tempPath() + QStringLiteral("/velmora-test-artifacts");
    // mkpath() also creates missing parents and accepts a folder that already exists.
    QDir().mkpath(dir);
    return dir;
}

}  // namespace testfiles
