#include "MergeMode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "PdfEditor.h"

int runMergeMode(const QString& outputPath, const QStringList& inputPaths)
{
    QString error;
    bool merged = false;
    {
        PdfEditor editor;
        merged = editor.mergeFiles(inputPaths, outputPath, &error);
    }

    QFile result(QFileInfo(outputPath).absoluteDir().filePath(QStringLiteral("merge_test_result.txt")));
    if (result.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        const QString line = merged ? QStringLiteral("OK\n") : QStringLiteral("FAIL: ") + error + QLatin1Char('\n');
        result.write(line.toUtf8());
    }
    return merged ? 0 : 2;
}
