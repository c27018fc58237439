/*
 * Checks how the program's arguments choose what it does, first by calling the parser directly and
 * then by starting the built program. The direct tests compare the mode and its arguments, and
 * hold two separate checks on the raw argv to the parser's answer for a merge. The process tests
 * look at what a user sees: the exit code, and whether the usage goes to standard output or
 * standard error. The last one starts the program with a display that has no server, which needs
 * its own environment.
 */
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <vector>

#include "CommandLine.h"

namespace {

using Mode = CommandLine::Mode;

TEST(CommandLine, DispatchTable)
{
    // The arguments include the program's name as the first element, as in argv. The document
    // stays empty in every mode but Normal.
    struct Case { QStringList args; Mode mode; QString document; };
    // Options are matched by exact case, so "--MERGE" is unknown. Help wins over a file named
    // after it, and a file whose name begins with a dash can be opened by writing a path before
    // it, as in "./-x.pdf".
    const Case cases[] = {
        {{"velmora"}, Mode::Normal, ""},
        {{"velmora", "a.pdf"}, Mode::Normal, "a.pdf"},
        {{"velmora", "--merge", "out.pdf", "in.pdf"}, Mode::Merge, ""},
        // an option short of its arguments, or unknown, is never opened as a document
        {{"velmora", "--merge", "out.pdf"}, Mode::UsageError, ""},
        {{"velmora", "--MERGE", "out.pdf", "in.pdf"}, Mode::UsageError, ""},
        {{"velmora", "--annot-selftest"}, Mode::AnnotSelftest, ""},
        {{"velmora", "--render-probe", "f.pdf", "1"}, Mode::RenderProbe, ""},
        {{"velmora", "--render-probe", "f.pdf"}, Mode::UsageError, ""},
        {{"velmora", "--help"}, Mode::Help, ""},
        {{"velmora", "-h", "a.pdf"}, Mode::Help, ""},
        {{"velmora", "-x"}, Mode::UsageError, ""},
        {{"velmora", "./-x.pdf"}, Mode::Normal, "./-x.pdf"},
    };
    for (const Case& c : cases) {
        const CommandLine cl = CommandLine::parse(c.args);
        EXPECT_EQ(cl.mode, c.mode) << c.args.join(' ').toStdString();
        EXPECT_EQ(cl.documentPath, c.document) << c.args.join(' ').toStdString();
    }
}

// The allocator's options are chosen before the process allocates, from argv alone: its
// test of a merge line must agree with the parser's, or the window would run on the
// merge's huge pages.
TEST(CommandLine, TheAllocatorsMergeTestAgreesWithTheParser)
{
    // No expected answers are listed, since the parser's own answer is the measure. The lines put
    // "--merge" in different places: alone, short of inputs, after a document, after another
    // option and inside a path.
    const QList<QStringList> lines = {
        {"velmora"},
        {"velmora", "--merge", "out.pdf", "in.pdf"},
        {"velmora", "--merge", "out.pdf", "a.pdf", "b.pdf"},
        {"velmora", "--merge", "out.pdf"},
        {"velmora", "--merge"},
        {"velmora", "a.pdf", "--merge", "out.pdf", "in.pdf"},
        {"velmora", "--render-probe", "--merge", "1", "x"},
        {"velmora", "--help", "--merge", "out.pdf", "in.pdf"},
        {"velmora", "--MERGE", "out.pdf", "in.pdf"},
        {"velmora", "./--merge"},
    };
    for (const QStringList& line : lines) {
        // The byte arrays own the text that argv points into. They are all built before the first
        // pointer is taken, and must live as long as argv is used.
        QList<QByteArray> bytes;
        std::vector<const char*> argv;
        for (const QString& arg : line)
            bytes << arg.toLocal8Bit();
        for (const QByteArray& arg : bytes)
            argv.push_back(arg.constData());
        // The closing null that C gives argv. It is not counted in the length passed below.
        argv.push_back(nullptr);
        const bool merge = CommandLine::parse(line).mode == Mode::Merge;
        EXPECT_EQ(CommandLine::asksForMerge(int(line.size()), argv.data()), merge) << line.join(' ').toStdString();
        // The launcher starts the merge's program for exactly these lines.
        EXPECT_EQ(siblingprogram::forMerge(int(line.size()), argv.data()), merge) << line.join(' ').toStdString();
    }
}

TEST(CommandLine, ModeArguments)
{
    const CommandLine merge = CommandLine::parse({"velmora", "--merge", "out.pdf", "a.pdf", "b.pdf"});
    EXPECT_EQ(merge.outputPath, "out.pdf");
    EXPECT_EQ(merge.inputPaths, QStringList({"a.pdf", "b.pdf"}));

    EXPECT_EQ(CommandLine::parse({"velmora", "--annot-selftest", "/x"}).outputPath, "/x");
    // The folder may be left out, and the parser then fills in one of its own.
    EXPECT_FALSE(CommandLine::parse({"velmora", "--annot-selftest"}).outputPath.isEmpty());

    const CommandLine probe = CommandLine::parse({"velmora", "--render-probe", "f.pdf", "3"});
    EXPECT_EQ(probe.probeFile, "f.pdf");
    // The page is kept as the text that was typed; the parser does not turn it into a number.
    EXPECT_EQ(probe.probePage, "3");
}

TEST(CommandLine, HelpPrintsTheUsageAndAnUnknownOptionIsRefusedWithIt)
{
    // Unlike the tables above, these arguments leave out the program's name, because QProcess adds
    // it itself.
    struct Case { QStringList args; int exitCode; bool usageOnStdout; };
    const Case cases[] = {
        {{"--help"}, 0, true},
        {{"-h"}, 0, true},
        {{"--bogus", "a.pdf"}, 2, false},
        {{"--merge", "out.pdf"}, 2, false},
    };
    // Asked-for help ends with 0 and prints to standard output. A refused line ends with 2 and
    // prints the same usage to standard error, so the output a script reads stays free of it.
    for (const Case& c : cases) {
        QProcess p;
        p.start(VELMORA_BINARY, c.args);
        const bool finished = p.waitForFinished(60000);
        if (!finished)
            p.kill();   // a window was opened instead
        ASSERT_TRUE(finished) << c.args.join(' ').toStdString();
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), c.exitCode) << c.args.join(' ').toStdString();
        // The two checks together demand that the usage appears on exactly one of the two streams.
        EXPECT_EQ(out.contains(CommandLine::usage()), c.usageOnStdout) << c.args.join(' ').toStdString();
        EXPECT_EQ(err.contains(CommandLine::usage()), !c.usageOnStdout) << c.args.join(' ').toStdString();
    }
    EXPECT_TRUE(CommandLine::usage().contains(QStringLiteral("--annot-selftest [FOLDER]")));
    EXPECT_TRUE(CommandLine::usage().contains(QStringLiteral("--render-probe FILE.pdf PAGE")));
}

}  // namespace

namespace {

// A display that is named but has no server: Qt alone would abort the process (exit 134)
// without a word. Help needs no display at all; a normal start says why it cannot open.
TEST(CommandLine, ADisplayWithNoServerIsSaidAndEndsCleanly)
{
    struct Case { QStringList args; int exitCode; const char* onStderr; };
    const Case cases[] = {
        {{"--help"}, 0, ""},
        {{"missing.pdf"}, 1, "velmora: cannot open the display \":97\"; is its server running?"},
    };
    for (const Case& c : cases) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Either variable could lead Qt to another platform than X, for example an offscreen one
        // set for the test run, and the dead display would then not be tried.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Display 97 of this machine: nothing listens there (checked below).
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
        // An X server for display 97 keeps its local socket at this path. If one is there the
        // test's premise is gone, so it stops before starting the program.
        ASSERT_FALSE(QFile::exists(QStringLiteral("/tmp/.X11-unix/X97")));
        p.setProcessEnvironment(env);
        p.start(VELMORA_BINARY, c.args);
        const bool finished = p.waitForFinished(60000);
        if (!finished)
            p.kill();
        ASSERT_TRUE(finished) << c.args.join(' ').toStdString();
        // Tells an ordinary exit from an end by a signal such as abort, for which the exit code
        // alone would mean little.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.args.join(' ').toStdString();
        EXPECT_EQ(p.exitCode(), c.exitCode) << c.args.join(' ').toStdString();
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.onStderr))) << err.toStdString();
        // Even with a dead display, help has to print the whole usage.
        if (c.exitCode == 0)
            EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardOutput()).contains(CommandLine::usage()));
    }
}

}  // namespace
