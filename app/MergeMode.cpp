#include "MergeMode.h"

#include <QDebug>

#include "Logging.h"
#include "PdfEditor.h"

int runMergeMode(const QString& outputPath, const QStringList& inputPaths)
{
    QString error;
    QString notice;
    bool merged = false;
    {
        PdfEditor editor;
        // The process ends right after the merge.
        editor.leaveDocumentsToProcessEnd();
        merged = editor.mergeFiles(inputPaths, outputPath, &error, &notice);
    }
    if (merged && !notice.isEmpty())
        qWarning().noquote() << notice;

    // The program's own file, kept beside its log: the output's folder is the user's, where
    // a file of that name (or a link planted there) is not the program's to overwrite.
    // What the merge got over follows its OK, so that a reader of the file learns of it
    // too (links or bookmarks that could not be kept).
    QString line = merged ? QStringLiteral("OK\n") : QStringLiteral("FAIL: ") + error + QLatin1Char('\n');
    if (merged && !notice.isEmpty())
        line += QStringLiteral("WARNING: ") +
                QString(notice).replace(QLatin1Char('\n'), QStringLiteral("\nWARNING: ")) + QLatin1Char('\n');
    if (!writeFileBesideLog(QString::fromLatin1(kMergeResultFile), line.toUtf8()))
        qWarning().noquote() << "[merge] cannot write" << kMergeResultFile << "beside the log" << logFilePath();
    return merged ? 0 : 2;
}
