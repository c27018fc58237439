#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(Log, MessagesAreDroppedWhenNoFileCouldBeOpened)
{
    LogScope scope;
    EXPECT_FALSE(openLog(QByteArray(), QStringLiteral("/nonexistent-dir/velmora.txt")));
    qWarning() << "[Main] nowhere to go";
}

}  // namespace
