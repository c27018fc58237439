/*
 * Maps the argument list to one mode, judged by the first argument and the number of arguments.
 * The branches are tried in order, and the first that matches fills only its own mode's fields.
 */
#include "CommandLine.h"

#include <QDir>

CommandLine CommandLine::parse(const QStringList& arguments)
{
    CommandLine cl;
    const qsizetype argc = arguments.size();
    // The count is tested before any element is read, here and in the branches below.
    if (argc > 1 && (arguments[1] == QLatin1String("--help") || arguments[1] == QLatin1String("-h"))) {
        cl.mode = Mode::Help;
    } else if (argc > 3 && arguments[1] == QLatin1String("--merge")) {
        // "--merge out.pdf a.pdf" has four entries and gives one input; "--merge out.pdf" has
        // three and falls through to the usage error. asksForMerge must decide alike, since the
        // merge program hands a line parsed otherwise to the window's program.
        cl.mode = Mode::Merge;
        cl.outputPath = arguments[2];
        cl.inputPaths = arguments.mid(3);
    } else if (argc > 1 && arguments[1] == QLatin1String("--annot-selftest")) {
        cl.mode = Mode::AnnotSelftest;
        cl.outputPath = argc > 2 ? arguments[2] : QDir::tempPath();
    } else if (argc > 3 && arguments[1] == QLatin1String("--render-probe")) {
        cl.mode = Mode::RenderProbe;
        cl.probeFile = arguments[2];
        cl.probePage = arguments[3];
    } else if (argc > 1 && arguments[1].startsWith(QLatin1Char('-'))) {
        // Has to come after the known options, which also start with "-".
        cl.mode = Mode::UsageError;
        cl.badOption = arguments[1];
    } else if (argc > 1) {
        cl.documentPath = arguments[1];
    }
    return cl;
}

// The exit codes quoted are those of runMergeMode, runAnnotSelftest and runRenderProbe, and have
// to be kept in step by hand.
QString CommandLine::usage()
{
    return QStringLiteral(
        "Usage: velmora [FILE.pdf]\n"
        "       velmora --merge OUTPUT.pdf INPUT.pdf [INPUT.pdf ...]\n"
        "       velmora --annot-selftest [FOLDER]\n"
        "       velmora --render-probe FILE.pdf PAGE\n"
        "       velmora --help | -h\n"
        "\n"
        "  FILE.pdf          open the document in the window\n"
        "  --merge           merge the inputs, in order, into OUTPUT.pdf without a window;\n"
        "                    writes OK or FAIL to merge_test_result.txt beside the log\n"
        "                    (VELMORA_LOG's file, else /tmp/velmora_debug.txt);\n"
        "                    exit 0 or 2\n"
        "  --annot-selftest  write annot_selftest.pdf and annot_selftest.png into FOLDER\n"
        "                    (default: the temporary folder); exit 0 on PASS, 1 on FAIL\n"
        "  --render-probe    print the rendering cost of PAGE (counted from 1); exit 0 or 1\n"
        "  --help, -h        print this text and exit\n"
        "\n"
        "To open a file whose name starts with \"-\", give it as ./-name.pdf.\n");
}
