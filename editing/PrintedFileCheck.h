#pragma once

#include <QString>

// Qt's PDF writer does not report a failed write: a print to a file on a full disk, or
// past a file-size limit, ends as if it had worked and leaves a short file. What it wrote
// is read back before it may take the place of the user's file.
namespace printedfile {

// True when the PDF file at path holds together: its cross-reference table is found from
// the end of the file, and every object it lists stands whole at its offset. Otherwise
// false, and *why (when given) says what is wrong. Reads the file; any thread.
bool isWhole(const QString& path, QString* why = nullptr);

// Why a file that is not whole came out short, in the reader's words: its size reached the
// limit set for this program on the size of files it writes (sizeLimit, -1 for none), or
// the disk holding it has no room left (freeBytes available there). An empty text when
// neither is so.
QString shortfallReason(qint64 fileSize, qint64 freeBytes, qint64 sizeLimit);
// The same for the file at path, from its size, the room left on its disk and this
// program's limit. Any thread.
QString shortfallReason(const QString& path);

}  // namespace printedfile
