#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Logging.h"
#include "TestFiles.h"

namespace {

// Routes Qt's logger through the log handler for one test.
class LogScope
{
public:
    LogScope() { m_previous = qInstallMessageHandler(messageHandler); }
    ~LogScope()
    {
        qInstallMessageHandler(m_previous);
        closeLog();
    }

private:
    QtMessageHandler m_previous = nullptr;
};

TEST(LogLine, FormatsTimeLevelAndText)
{
    const QTime t(14, 3, 7, 45);
    struct Case { QtMsgType type; const char* line; };
    const Case cases[] = {
        {QtDebugMsg, "14:03:07.045 [DBG] hello\n"},
        {QtInfoMsg, "14:03:07.045 [DBG] hello\n"},
        {QtWarningMsg, "14:03:07.045 [WARN] hello\n"},
        {QtCriticalMsg, "14:03:07.045 [CRIT] hello\n"},
        {QtFatalMsg, "14:03:07.045 [FATAL] hello\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatLogLine(c.type, t, QStringLiteral("hello")), QByteArray(c.line)) << c.type;
}

TEST(Log, WithoutVelmoraLogOnlyTaggedMessagesReachTheTruncatedDefaultFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("velmora_debug.txt");
    testfiles::write(path, "old content\n");
    {
        LogScope scope;
        ASSERT_TRUE(openLog(QByteArray(), path));
        qDebug() << "untagged message";
        qWarning() << "[Renderer] tagged" << 3;
    }
    const QByteArray text = testfiles::read(path);
    EXPECT_FALSE(text.contains("old content"));
    EXPECT_FALSE(text.contains("untagged"));
    EXPECT_TRUE(text.contains(" [WARN] [Renderer] tagged 3\n")) << text.toStdString();
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST(Log, WithVelmoraLogEverythingIsAppended)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("mine.log");
    testfiles::write(path, "earlier line\n");
    {
        LogScope scope;
        ASSERT_TRUE(openLog(QFile::encodeName(path), dir.filePath("unused.txt")));
        qDebug() << "untagged message";
        qInfo() << "[Main] tagged";
    }
    const QByteArray text = testfiles::read(path);
    EXPECT_TRUE(text.startsWith("earlier line\n"));
    EXPECT_TRUE(text.contains(" [DBG] untagged message\n"));
    EXPECT_TRUE(text.contains(" [DBG] [Main] tagged\n"));
    EXPECT_FALSE(QFile::exists(dir.filePath("unused.txt")));
}

TEST(Log, RefusesASymlinkPlantedAtTheDefaultPath)
{
    QTemporaryDir dir;
    const QString victim = dir.filePath("victim.txt");
    const QString path = dir.filePath("velmora_debug.txt");
    testfiles::write(victim, "precious\n");
    ASSERT_TRUE(QFile::link(victim, path));
    {
        LogScope scope;
        EXPECT_FALSE(openLog(QByteArray(), path));
        qWarning() << "[Main] must go nowhere";   // dropped, no crash
    }
    EXPECT_EQ(testfiles::read(victim), QByteArray("precious\n"));
}

// What may be planted at the default path in the shared directory: each is refused and
// left as it was, never truncated first.
TEST(Log, RefusesAnotherUsersFileAndASecondNameWithoutTruncating)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("velmora_debug.txt");
    const QString victim = dir.filePath("victim.txt");

    testfiles::write(victim, "precious\n");
    ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()), 0);
    {
        LogScope scope;
        EXPECT_FALSE(openLog(QByteArray(), path)) << "a hard link to one of the user's files";
    }
    EXPECT_EQ(testfiles::read(victim), QByteArray("precious\n"));
    QFile::remove(path);

    if (::geteuid() == 0) {
        testfiles::write(path, "someone else's\n");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        {
            LogScope scope;
            EXPECT_FALSE(openLog(QByteArray(), path)) << "another user's writable file";
        }
        EXPECT_EQ(testfiles::read(path), QByteArray("someone else's\n"));
    }
}

TEST(Log, AFifoAtTheDefaultPathDoesNotBlockStartUp)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("velmora_debug.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    LogScope scope;
    QFuture<bool> opened = QtConcurrent::run([path] { return openLog(QByteArray(), path); });
    // Bounded only so that a regression fails instead of hanging; a reader then lets a
    // blocked open go on.
    const bool finished = QTest::qWaitFor([&] { return opened.isFinished(); }, 30000);
    if (!finished) {
        const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        opened.waitForFinished();
        ::close(reader);
    }
    EXPECT_TRUE(finished) << "opening the log waited for a reader of the FIFO";
    EXPECT_FALSE(opened.result());
}

TEST(Log, MessagesAreDroppedWhenNoFileCouldBeOpened)
{
    LogScope scope;
    EXPECT_FALSE(openLog(QByteArray(), QStringLiteral("/nonexistent-dir/velmora.txt")));
    qWarning() << "[Main] nowhere to go";
}

}  // namespace
