#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QtPrinters.h"
#include "SafeFileOps.h"
#include "TestFiles.h"

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

QStringList savingLeftovers(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("*.saving-*")}, QDir::Files | QDir::Hidden);
}

}  // namespace

TEST(WorkingCopy, NameIsBaseNameMillisecondsAndSuffixInTempDir)
{
    const QString name = safefile::workingCopyName(QStringLiteral("/home/u/report.final.pdf"), 1234567);
    EXPECT_EQ(name, QDir(QDir::tempPath()).filePath(QStringLiteral("report_1234567.veltmp")));
}

TEST(WorkingCopy, CreatedExclusivelyAndPrivateEvenInTheSameMillisecond)
{
    QSet<QString> names;
    QStringList made;
    for (int i = 0; i < 3; ++i) {
        const QString name = safefile::createWorkingCopy(QStringLiteral("/x/same.pdf"), 42);
        ASSERT_FALSE(name.isEmpty());
        made << name;
        names.insert(name);
        EXPECT_TRUE(QFileInfo::exists(name));
        EXPECT_EQ(modeOf(name), mode_t(0600));
    }
    EXPECT_EQ(names.size(), 3);
    EXPECT_TRUE(made[0].endsWith(QStringLiteral("/same_42.veltmp")));
    EXPECT_TRUE(made[1].endsWith(QStringLiteral("/same_42_1.veltmp")));
    for (const QString& name : made)
        QFile::remove(name);
}

TEST(ReplaceFile, NewContentKeepsModeAndLeavesNoTemporaryFile)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("new.bin"));
    const QString target = dir.filePath(QStringLiteral("doc.pdf"));
    testfiles::write(source, "new content");
    testfiles::write(target, "old");
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);

    QString error;
    ASSERT_TRUE(safefile::replaceFileContents(source, target, &error)) << error.toStdString();
    EXPECT_EQ(testfiles::read(target), QByteArray("new content"));
    EXPECT_EQ(modeOf(target), mode_t(0640));
    EXPECT_TRUE(savingLeftovers(dir.path()).isEmpty());
}

TEST(ReplaceFile, WritesThroughSymbolicLinks)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("real"));
    const QString real = dir.filePath(QStringLiteral("real/doc.pdf"));
    const QString link = dir.filePath(QStringLiteral("link.pdf"));
    testfiles::write(real, "old");
    ASSERT_TRUE(QFile::link(QStringLiteral("real/doc.pdf"), link));
    const QString source = dir.filePath(QStringLiteral("new.bin"));
    testfiles::write(source, "linked new");

    ASSERT_TRUE(safefile::replaceFileContents(source, link));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(testfiles::read(real), QByteArray("linked new"));
    EXPECT_TRUE(savingLeftovers(dir.filePath(QStringLiteral("real"))).isEmpty());
}

TEST(ReplaceFile, FailureLeavesTargetUntouched)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("new.bin"));
    testfiles::write(source, "new");
    const QString folder = dir.filePath(QStringLiteral("docs"));
    QDir(dir.path()).mkdir(QStringLiteral("docs"));
    const QString target = folder + QStringLiteral("/doc.pdf");
    testfiles::write(target, "precious");

    QString error;
    // A source that cannot be read, a target that is a folder, a folder that is a file.
    EXPECT_FALSE(safefile::replaceFileContents(dir.filePath(QStringLiteral("absent")), target, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(safefile::replaceFileContents(source, folder));
    EXPECT_FALSE(safefile::replaceFileContents(source, source + QStringLiteral("/doc.pdf")));
    EXPECT_EQ(testfiles::read(target), QByteArray("precious"));

    // A folder that does not let us create files (ignored by root, hence last).
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const bool replaced = safefile::replaceFileContents(source, target);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (::geteuid() != 0) {
        EXPECT_FALSE(replaced);
        EXPECT_EQ(testfiles::read(target), QByteArray("precious"));
    }
    EXPECT_TRUE(savingLeftovers(folder).isEmpty());
}

TEST(MoveOver, RenamesOrCopiesAndRemovesSourceOnlyAfterSuccess)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("edited.pdf"));
    const QString target = dir.filePath(QStringLiteral("copy.veltmp"));
    testfiles::write(source, "edited");
    testfiles::write(target, "");
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0600), 0);
    ASSERT_TRUE(safefile::moveOver(source, target));
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(testfiles::read(target), QByteArray("edited"));
    EXPECT_EQ(modeOf(target), mode_t(0600)) << "the target's bits stay, not the moved file's";

    // A target that cannot be written: the source stays.
    testfiles::write(source, "edited again");
    const QString missingFolderTarget = dir.filePath(QStringLiteral("no/such/folder.veltmp"));
    EXPECT_FALSE(safefile::moveOver(source, missingFolderTarget));
    EXPECT_TRUE(QFileInfo::exists(source));
}
