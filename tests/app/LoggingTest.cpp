#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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

// Runs fn in a child process (fork) and returns its exit code, or -1 when it did not end
// normally.
int inChildProcess(const std::function<int()>& fn)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(fn());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A second instance (a headless merge started beside a running window) opens the default
// log while the first has it: it appends to the first's lines instead of wiping them, and
// the first's next lines follow without a hole of NUL bytes. Once no instance has it open,
// the next start begins it afresh.
TEST(Log, ASecondInstanceAppendsToTheLogAnotherHoldsAndLeavesNoHole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("velmora_debug.txt");
    testfiles::write(path, "a previous run\n");
    {
        LogScope scope;
        ASSERT_TRUE(openLog(QByteArray(), path));
        for (int i = 0; i < 50; ++i)
            qWarning() << "[Main] first instance, line" << i;
        const qint64 before = QFileInfo(path).size();

        const int child = inChildProcess([&] {
            // The child's copy of the parent's descriptor goes first, as an exec'd
            // program would never have it.
            if (!openLog(QByteArray(), path))
                return 3;
            messageHandler(QtWarningMsg, QMessageLogContext(), QStringLiteral("[merge] second instance"));
            closeLog();
            return 0;
        });
        ASSERT_EQ(child, 0);
        EXPECT_GT(QFileInfo(path).size(), before) << "the second instance cut the log";
        qWarning() << "[Main] first instance goes on";
    }
    const QByteArray text = testfiles::read(path);
    EXPECT_FALSE(text.contains('\0')) << "a hole in the log";
    EXPECT_FALSE(text.contains("a previous run"));
    EXPECT_EQ(text.count('\n'), 52) << text.toStdString();
    const qsizetype first = text.indexOf("first instance, line 49\n");
    const qsizetype second = text.indexOf("[merge] second instance\n");
    const qsizetype after = text.indexOf("first instance goes on\n");
    EXPECT_TRUE(first > 0 && first < second && second < after) << text.toStdString();

    // Nobody holds it now: a new start begins afresh.
    {
        LogScope scope;
        ASSERT_TRUE(openLog(QByteArray(), path));
        qWarning() << "[Main] a new run";
    }
    const QByteArray fresh = testfiles::read(path);
    EXPECT_TRUE(fresh.endsWith(" [WARN] [Main] a new run\n") && fresh.count('\n') == 1) << fresh.toStdString();
}

TEST(Log, MessagesAreDroppedWhenNoFileCouldBeOpened)
{
    LogScope scope;
    EXPECT_FALSE(openLog(QByteArray(), QStringLiteral("/nonexistent-dir/velmora.txt")));
    qWarning() << "[Main] nowhere to go";
}

}  // namespace
