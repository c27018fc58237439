#pragma once

#include <QByteArray>
#include <QString>
#include <QTime>
#include <QtGlobal>

// The process-wide log. Every component logs through Qt's message logger; the handler
// writes one line per message: "hh:mm:ss.zzz [LEVEL] text", flushed before it returns.

// The file the log goes to when VELMORA_LOG is not set.
inline constexpr const char* kDefaultLogPath = "/tmp/velmora_debug.txt";

// Opens the log. With a non-empty velmoraLog every message is appended to that file;
// otherwise only messages beginning with "[" go to defaultPath, which starts empty unless
// another instance of the program has it open (a headless merge beside a running window):
// then its lines are appended to the other's. The default file is created with mode 0600,
// never through a symbolic link, and only used when it is a regular file of the effective
// user with no other name; a FIFO there does not block. Returns whether a file is open;
// the handler drops everything while none is.
bool openLog(const QByteArray& velmoraLog, const QString& defaultPath = QString::fromLatin1(kDefaultLogPath));
void closeLog();

// The log's path: VELMORA_LOG's file or the default one (also when it could not be opened).
QString logFilePath();

// Writes content as the whole of the file of that name in the log's folder, a file the
// program keeps for itself: with the default log's guards (mode 0600, never through a
// symbolic link, never into a file with another name or of another user). False when it
// could not be written whole.
bool writeFileBesideLog(const QString& fileName, const QByteArray& content);

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// One log line, line feed included.
QByteArray formatLogLine(QtMsgType type, const QTime& time, const QString& message);
