#include "SaveBatch.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "FileSync.h"

namespace {

// fsync of the file or folder at path; false when it cannot be opened or flushed.
bool syncPath(const QString& path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = filesync::syncDescriptor(fd);
    ::close(fd);
    return flushed;
}

// Flushes in flight at once during commit(): enough for the file system to gather them
// into few journal commits, few enough to stay a small burst of threads.
constexpr qsizetype kSyncThreads = 8;

}  // namespace

SaveBatch::SaveBatch() = default;

SaveBatch::~SaveBatch()
{
    drop();
    removeStaged();
}

QFile* SaveBatch::begin(const QString& finalPath)
{
    drop();
    const QFileInfo target(finalPath);
    // A short name of its own: the final name may already be as long as the folder allows.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = QStringLiteral(".velmora-%1.part")
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        auto file = std::make_unique<QFile>(target.dir().filePath(name));
        if (file->open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            if (target.exists())
                file->setPermissions(QFile::permissions(finalPath));
            m_current = std::move(file);
            m_currentFinal = finalPath;
            return m_current.get();
        }
        if (!QFileInfo::exists(file->fileName()))
            return nullptr;   // not a clash of names: the folder is missing or closed to us
    }
    return nullptr;
}

bool SaveBatch::finish()
{
    if (!m_current)
        return false;
    // Starts the write-back now, while the next file is being made, so that the flush in
    // commit() mostly finds it done.
    (void)::sync_file_range(m_current->handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
    m_current->close();
    if (m_current->error() != QFileDevice::NoError) {
        drop();
        return false;
    }
    m_finished.append({m_current->fileName(), m_currentFinal});
    m_current.reset();
    m_currentFinal.clear();
    return true;
}

void SaveBatch::drop()
{
    if (!m_current)
        return;
    m_current->close();
    m_current->remove();
    m_current.reset();
    m_currentFinal.clear();
}

bool SaveBatch::commit()
{
    drop();
    // Every file on disk before the first takes its name: a crash in between leaves only
    // temporary files, never a final name without its content. The flushes run side by
    // side, so that the file system commits many of them in one journal transaction.
    if (!syncAll()) {
        removeStaged();
        return false;
    }
    QSet<QString> folders;
    for (qsizetype i = 0; i < m_finished.size(); ++i) {
        const Staged& staged = m_finished[i];
        if (::rename(QFile::encodeName(staged.temporary).constData(), QFile::encodeName(staged.final).constData()) != 0) {
            m_finished.remove(0, i);
            removeStaged();
            return false;
        }
        folders.insert(QFileInfo(staged.final).absolutePath());
    }
    m_finished.clear();
    // The renames themselves are entries of the folders.
    bool synced = true;
    for (const QString& folder : std::as_const(folders))
        synced = syncPath(folder, true) && synced;
    return synced;
}

bool SaveBatch::syncAll() const
{
    const qsizetype count = m_finished.size();
    const int threads = static_cast<int>(std::min<qsizetype>(count, kSyncThreads));
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (qsizetype i = next++; i < count && !failed.load(); i = next++)
            if (!syncPath(m_finished[i].temporary, false))
                failed.store(true);
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers)
        helper.join();
    return !failed.load();
}

void SaveBatch::removeStaged()
{
    for (const Staged& staged : std::as_const(m_finished))
        QFile::remove(staged.temporary);
    m_finished.clear();
}
