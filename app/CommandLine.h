#pragma once

#include <QStringList>

// What the command line asks for. Option words match case-sensitively and only with
// enough arguments; otherwise the first argument is opened as a document.
struct CommandLine {
    enum class Mode { Normal, Merge, AnnotSelftest, RenderProbe };
    Mode mode = Mode::Normal;
    QString documentPath;      // Normal: the file to open, empty for none
    QString outputPath;        // Merge: the output file; AnnotSelftest: the output folder
    QStringList inputPaths;    // Merge: the files to merge
    QString probeFile;         // RenderProbe
    QString probePage;         // RenderProbe: the page number as typed

    // arguments[0] is the program name, as in argv.
    static CommandLine parse(const QStringList& arguments);
};
