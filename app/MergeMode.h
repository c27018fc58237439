#pragma once

#include <QString>
#include <QStringList>

// The command line's merge mode: joins the inputs into outputPath with a page editor of
// its own, on the calling (main) thread, without a window. The outcome goes to
// kMergeResultFile beside the log (writeFileBesideLog): "OK", or "FAIL: " and the error,
// then a line feed; after an OK, a line "WARNING: " and the text for each loss the merge
// got over (links of a file, the bookmarks). When that file cannot be written only the
// exit code tells.
// Returns the exit code: 0 when the merged file was saved, 2 otherwise.
int runMergeMode(const QString& outputPath, const QStringList& inputPaths);

inline constexpr const char* kMergeResultFile = "merge_test_result.txt";
