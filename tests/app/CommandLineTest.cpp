#include <gtest/gtest.h>

#include "CommandLine.h"

namespace {

using Mode = CommandLine::Mode;

TEST(CommandLine, DispatchTable)
{
    struct Case { QStringList args; Mode mode; QString document; };
    const Case cases[] = {
        {{"velmora"}, Mode::Normal, ""},
        {{"velmora", "a.pdf"}, Mode::Normal, "a.pdf"},
        {{"velmora", "--merge", "out.pdf", "in.pdf"}, Mode::Merge, ""},
        // too few arguments: the option word is opened as a document
        {{"velmora", "--merge", "out.pdf"}, Mode::Normal, "--merge"},
        {{"velmora", "--MERGE", "out.pdf", "in.pdf"}, Mode::Normal, "--MERGE"},
        {{"velmora", "--annot-selftest"}, Mode::AnnotSelftest, ""},
        {{"velmora", "--render-probe", "f.pdf", "1"}, Mode::RenderProbe, ""},
        {{"velmora", "--render-probe", "f.pdf"}, Mode::Normal, "--render-probe"},
    };
    for (const Case& c : cases) {
        const CommandLine cl = CommandLine::parse(c.args);
        EXPECT_EQ(cl.mode, c.mode) << c.args.join(' ').toStdString();
        EXPECT_EQ(cl.documentPath, c.document) << c.args.join(' ').toStdString();
    }
}

TEST(CommandLine, ModeArguments)
{
    const CommandLine merge = CommandLine::parse({"velmora", "--merge", "out.pdf", "a.pdf", "b.pdf"});
    EXPECT_EQ(merge.outputPath, "out.pdf");
    EXPECT_EQ(merge.inputPaths, QStringList({"a.pdf", "b.pdf"}));

    EXPECT_EQ(CommandLine::parse({"velmora", "--annot-selftest", "/x"}).outputPath, "/x");
    EXPECT_FALSE(CommandLine::parse({"velmora", "--annot-selftest"}).outputPath.isEmpty());

    const CommandLine probe = CommandLine::parse({"velmora", "--render-probe", "f.pdf", "3"});
    EXPECT_EQ(probe.probeFile, "f.pdf");
    EXPECT_EQ(probe.probePage, "3");
}

}  // namespace
