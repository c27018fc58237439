#include "MergeMode.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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

    QFile result(QFileInfo(outputPath).absoluteDir().filePath(QStringLiteral("merge_test_result.txt")));
    if (result.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        const QString line = merged ? QStringLiteral("OK\n") : QStringLiteral("FAIL: ") + error + QLatin1Char('\n');
        result.write(line.toUtf8());
    }
    return merged ? 0 : 2;
}
