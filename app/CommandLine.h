#pragma once

#include "SiblingProgram.h"

#include <QStringList>

// What the command line asks for. Option words match case-sensitively and only with
// enough arguments; any other first argument starting with "-" (an unknown option, or a
// known one short of its arguments) is a usage error, never a document to open.
struct CommandLine {
    enum class Mode { Normal, Merge, AnnotSelftest, RenderProbe, Help, UsageError };
    Mode mode = Mode::Normal;
    QString documentPath;      // Normal: the file to open, empty for none
    QString outputPath;        // Merge: the output file; AnnotSelftest: the output folder
    QStringList inputPaths;    // Merge: the files to merge
    QString probeFile;         // RenderProbe
    QString probePage;         // RenderProbe: the page number as typed

    QString badOption;         // UsageError: the argument refused

    // arguments[0] is the program name, as in argv.
    static CommandLine parse(const QStringList& arguments);
    // Whether argv is a merge line, decided as parse decides it, without allocating: for
    // what runs before the process's allocator has started.
    static bool asksForMerge(int argc, const char* const* argv)
    {
        return siblingprogram::forMerge(argc, argv);
    }
    // The modes and their arguments, for --help and usage errors.
    static QString usage();
};
