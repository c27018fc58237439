#include "Logging.h"

#include <QFile>
#include <QMutex>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PrivateFile.h"

namespace {
// Created before the application object and kept for the life of the process.
QMutex logMutex;        // serialises messageHandler and guards logFile
QFile* logFile = nullptr;
bool logAll = false;    // set when VELMORA_LOG names the file: then everything is logged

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

// The default path sits in the shared temporary directory, where anyone may have put
// something first: a symbolic link, a FIFO (opening it for writing would block start-up),
// another user's file or a hard link to one of our own. Nothing is truncated before the
// file has proved to be ours alone; O_NONBLOCK only matters for a FIFO, which is refused.
int openDefaultLog(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (!isPrivateRegularFile(fd) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    ::fchmod(fd, 0600);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
}  // namespace

bool openLog(const QByteArray& velmoraLog, const QString& defaultPath)
{
    QMutexLocker lock(&logMutex);
    delete logFile;
    logFile = nullptr;
    logAll = !velmoraLog.isEmpty();

    int fd = -1;
    if (logAll)
        fd = ::open(velmoraLog.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    else
        fd = openDefaultLog(QFile::encodeName(defaultPath));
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

void closeLog()
{
    QMutexLocker lock(&logMutex);
    delete logFile;
    logFile = nullptr;
    logAll = false;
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
