/*
 * Tests the render probe from its helpers up to the built program. Tests of the report and its
 * failure lines call runRenderProbe in this process, with two temporary files standing in for the
 * output streams, and compare the text read back. The size and cost helpers are given chosen
 * numbers, since real render times differ from run to run. The last test starts the program
 * itself, so its option handling and display check take part too.
 */
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include "PdfBuilder.h"
#include "QtPrinters.h"
#include "RenderProbe.h"
#include "TestFiles.h"

namespace {

QByteArray readAll(FILE* f)
{
    // Writing leaves the position after the last byte, and a stream open for update must be
    // flushed or repositioned before it is read, so both steps come before the first fread.
    std::fflush(f);
    std::rewind(f);
    QByteArray out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, qsizetype(n));
    return out;
}

struct ProbeRun {
    int exitCode;
    QByteArray out;
    QByteArray err;
};

// A file from tmpfile() is gone once closed, so both must be read back before fclose.
ProbeRun probe(const QString& file, const QString& page)
{
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    ProbeRun r;
    r.exitCode = runRenderProbe(file, page, out, err);
    r.out = readAll(out);
    r.err = readAll(err);
    std::fclose(out);
    std::fclose(err);
    return r;
}

TEST(RenderProbe, ReportsEveryLevelOfALandscapePage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("landscape.pdf");
    testfiles::write(path, PdfBuilder::pagesOfSize(1, 842, 595));

    const ProbeRun r = probe(path, "1");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString out = QString::fromUtf8(r.out);
    EXPECT_TRUE(out.startsWith("=== RENDER PROBE ===\nFile: " + path + "\nPage: 1\nPage size (pts): 842.0 x 595.0\n"));
    EXPECT_TRUE(out.contains("Probe flags: FPDF_ANNOT | FPDF_RENDER_LIMITEDIMAGECACHE\n"));
    // The longer edge takes the level's size and the shorter is cut down, not rounded: 3000 * 595
    // / 842 = 2119.95 gives 2119. At four bytes a pixel, 4000 x 2826 is 45,216,000 bytes, which is
    // 43.1 MB.
    EXPECT_TRUE(out.contains("  200px: 200x141 bitmap=0.1 MB render="));
    for (const char* level : {"  400px: 400x282 ", "  800px: 800x565 ", "  1600px: 1600x1130 ",
                              "  3000px: 3000x2119 ", "  4000px: 4000x2826 bitmap=43.1 MB"})
        EXPECT_TRUE(out.contains(level)) << level;
    EXPECT_TRUE(out.contains(QRegularExpression("Second render at 800px: \\d+ ms \\(reusing same FPDF_PAGE\\)\n")));
    // Either class passes, as the times behind it depend on the machine.
    EXPECT_TRUE(out.contains(QRegularExpression("\nCOST=(CONTENT|RESOLUTION)-BOUND \\(")));
    EXPECT_TRUE(out.endsWith("RENDER_PROBE_OK\n"));
    EXPECT_TRUE(r.err.isEmpty());
}

TEST(RenderProbe, FailureLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("two.pdf");
    testfiles::write(path, PdfBuilder::pagesOfSize(2, 612, 792));
    const QString missing = dir.filePath("missing.pdf");
    struct Case { QString file; QString page; QByteArray err; };
    // The page goes in as text: a word, zero, a negative and a number too large for 32 bits share
    // one message. Page 3 is a valid number that fails only at loading, as the file has two pages.
    const Case cases[] = {
        {path, "0", "RENDER_PROBE_FAIL page number must be >= 1\n"},
        {path, "-2", "RENDER_PROBE_FAIL page number must be >= 1\n"},
        {path, "abc", "RENDER_PROBE_FAIL page number must be >= 1\n"},
        {path, "99999999999", "RENDER_PROBE_FAIL page number must be >= 1\n"},
        {missing, "1", "RENDER_PROBE_FAIL cannot open " + missing.toUtf8() + "\n"},
        {path, "3", "RENDER_PROBE_FAIL cannot load page 3\n"},
    };
    for (const Case& c : cases) {
        const ProbeRun r = probe(c.file, c.page);
        EXPECT_EQ(r.exitCode, 1) << c.page.toStdString();
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST(RenderProbe, BitmapSizeTable)
{
    EXPECT_EQ(probeBitmapSize(842, 595, 200), QSize(200, 141));
    EXPECT_EQ(probeBitmapSize(612, 792, 200), QSize(154, 200));
    EXPECT_EQ(probeBitmapSize(500, 500, 400), QSize(400, 400));
    EXPECT_EQ(probeBitmapSize(10000, 1, 200), QSize(200, 1));   // never 0
}

TEST(RenderProbe, CostClassification)
{
    auto level = [](qint64 ms, bool timedOut = false) {
        ProbeResult r;
        r.ms = ms;
        r.timedOut = timedOut;
        return r;
    };
    // A timed-out level is not counted, so the next case has just one level left. Below, 19
    // against 10 is still content-bound, while 2 against 1 is already resolution-bound.
    EXPECT_EQ(classifyProbe({level(10), level(12), level(30), level(60000, true)}),
              "COST=RESOLUTION-BOUND (ha do phan giai CO giup)");
    EXPECT_EQ(classifyProbe({level(10), level(61000, true)}),
              "COST=CONTENT-BOUND (only 1 level before timeout)");
    EXPECT_EQ(classifyProbe({level(10), level(19)}), "COST=CONTENT-BOUND (ha do phan giai KHONG giup)");
    // a least time of 0 counts as 1
    EXPECT_EQ(classifyProbe({level(0), level(1)}), "COST=CONTENT-BOUND (ha do phan giai KHONG giup)");
    EXPECT_EQ(classifyProbe({level(0), level(2)}), "COST=RESOLUTION-BOUND (ha do phan giai CO giup)");
}

TEST(RenderProbe, ProgramExitCodes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("one.pdf");
    testfiles::write(path, PdfBuilder::pagesOfSize(1, 842, 595));
    struct Case { QStringList args; int code; const char* needle; bool display = true; };
    const Case cases[] = {
        {{"--render-probe", path, "1"}, 0, "RENDER_PROBE_OK"},
        {{"--render-probe", path, "0"}, 1, "RENDER_PROBE_FAIL page number must be >= 1"},
        {{"--render-probe", path, "2"}, 1, "RENDER_PROBE_FAIL cannot load page 2"},
        // Qt's own options are taken out before the mode is read; without a display the
        // headless mode runs and a normal start is refused.
        {{"-reverse", "--render-probe", path, "1"}, 0, "RENDER_PROBE_OK", false},
        {{"-reverse", path}, 1, "no display found", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELMORA_LOG", dir.filePath("log.txt"));
        // QT_QPA_PLATFORM goes too, as it could select a platform plugin that needs no display and
        // let the normal start through.
        if (!c.display)
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                env.remove(name);
        p.setProcessEnvironment(env);
        p.start(VELMORA_BINARY, c.args);
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), c.code);
        // The success line goes to standard output and the failure lines to standard error, so
        // both are searched.
        EXPECT_TRUE((p.readAllStandardOutput() + p.readAllStandardError()).contains(c.needle)) << c.needle;
    }
}

}  // namespace
