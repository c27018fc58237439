#include "Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PrivateFile.h"

namespace {
// Created before the application object and kept for the life of the process.
QMutex logMutex;        // serialises messageHandler and guards logFile and logPath
QFile* logFile = nullptr;
bool logAll = false;    // set when VELMORA_LOG names the file: then everything is logged
QString logPath;        // where the log is, or was to be; empty before openLog

const char* levelWord(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg: return "WARN";
    case QtCriticalMsg: return "CRIT";
    case QtFatalMsg: return "FATAL";
    case QtDebugMsg:
    case QtInfoMsg:
    default: return "DBG";
    }
}

// Every instance of the program writes the same default log: a second start (a headless
// merge beside a running window) must neither wipe the lines of the first nor leave a hole
// where it cut the file under the first's write offset. Each process holds a shared lock
// on the open file for its whole life (an open file description lock, which another
// descriptor of the same process closing does not drop); only a process that can take it
// exclusively, so that no other instance holds the file, starts it afresh, and turns its
// lock into a shared one in the same step. Every write appends (O_APPEND), so a file cut by
// an older instance still gets no hole. When the lock cannot be had the file is appended to.
void holdShared(int fd)
{
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    // Another instance holds it exclusively only while it truncates.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::fcntl(fd, F_OFD_SETLK, &shared) == 0 || (errno != EAGAIN && errno != EACCES && errno != EINTR))
            return;
        ::usleep(2000);
    }
}

void startAfreshUnlessShared(int fd)
{
    struct flock exclusive {};
    exclusive.l_type = F_WRLCK;
    exclusive.l_whence = SEEK_SET;
    // A file that cannot be cut keeps its old lines: appending to them loses nothing.
    const bool alone = ::fcntl(fd, F_OFD_SETLK, &exclusive) == 0;
    [[maybe_unused]] const bool cut = alone && ::ftruncate(fd, 0) == 0;
    holdShared(fd);
}
}  // namespace

bool openLog(const QByteArray& velmoraLog, const QString& defaultPath)
{
    QMutexLocker lock(&logMutex);
    delete logFile;
    logFile = nullptr;
    logAll = !velmoraLog.isEmpty();

    logPath = logAll ? QFile::decodeName(velmoraLog) : defaultPath;

    int fd = -1;
    if (logAll) {
        fd = ::open(velmoraLog.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0)
            holdShared(fd);
    } else {
        // The default path sits in the shared temporary directory, where anyone may have
        // put something first: nothing is truncated before the file has proved ours alone.
        fd = openPrivateFileForAppend(QFile::encodeName(defaultPath).constData());
        if (fd >= 0)
            startAfreshUnlessShared(fd);
    }
    if (fd < 0)
        return false;
    auto* file = new QFile;
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                    QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        delete file;
        return false;
    }
    logFile = file;
    return true;
}

QString logFilePath()
{
    QMutexLocker lock(&logMutex);
    return logPath.isEmpty() ? QString::fromLatin1(kDefaultLogPath) : logPath;
}

bool writeFileBesideLog(const QString& fileName, const QByteArray& content)
{
    const QString path = QFileInfo(logFilePath()).absoluteDir().filePath(fileName);
    const int fd = openPrivateFileForAppend(QFile::encodeName(path).constData());
    if (fd < 0)
        return false;
    bool written = ::ftruncate(fd, 0) == 0;
    for (qsizetype done = 0; written && done < content.size();) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += written ? n : 0;
    }
    return ::close(fd) == 0 && written;
}

void closeLog()
{
    QMutexLocker lock(&logMutex);
    delete logFile;
    logFile = nullptr;
    logAll = false;
    logPath.clear();
}

QByteArray formatLogLine(QtMsgType type, const QTime& time, const QString& message)
{
    QByteArray line = time.toString(QStringLiteral("hh:mm:ss.zzz")).toUtf8();
    line += " [";
    line += levelWord(type);
    line += "] ";
    line += message.toUtf8();
    line += '\n';
    return line;
}

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QTime now = QTime::currentTime();
    QMutexLocker lock(&logMutex);
    if (!logAll && !message.startsWith(QLatin1Char('[')))
        return;
    if (!logFile)
        return;
    logFile->write(formatLogLine(type, now, message));
    logFile->flush();
}
