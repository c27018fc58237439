#pragma once

#include <QFile>
#include <QList>
#include <QString>

#include <memory>

// Files saved together, each complete before it takes its final name, with the flush to
// disk done once for all of them rather than once a file. Each file is written under a
// hidden temporary name in the folder of its final name; commit() flushes them all, then
// renames each over its final name and flushes the folders, so that a final name only
// ever holds a complete file: the new one, or the one it held before. Temporary files
// that were not committed are removed when the batch goes. One thread at a time.
class SaveBatch
{
public:
    SaveBatch();
    ~SaveBatch();
    SaveBatch(const SaveBatch&) = delete;
    SaveBatch& operator=(const SaveBatch&) = delete;

    // Starts the file that will become finalPath: a new empty temporary file beside it,
    // open for unbuffered reading and writing (a failed write is seen at once, as no buffer is left
    // to flush later), with the permission bits an existing finalPath has. Null when it
    // cannot be created (a missing folder). The file started before must have been
    // finished or dropped.
    QFile* begin(const QString& finalPath);
    // The started file is written: closes it and keeps it for commit(), its write-back
    // to disk already under way. False when the close failed; the file is then dropped.
    bool finish();
    // The started file failed: removes it.
    void drop();

    // Flushes every finished file to disk, renames each over its final name in the order
    // they were finished and flushes their folders. False when a step failed: the files
    // not renamed by then are removed, those renamed stay (complete and on disk).
    bool commit();

private:
    struct Staged {
        QString temporary;
        QString final;
    };
    // fsync of every finished file, several at a time; false when one failed.
    bool syncAll() const;
    void removeStaged();

    std::unique_ptr<QFile> m_current;
    QString m_currentFinal;
    QList<Staged> m_finished;
};
