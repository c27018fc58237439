// The built program's --merge mode, run as a user would, its output read back with
// pdfinfo, pdftotext and qpdf --check.
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PdfBuilder.h"
#include "RawPdf.h"
#include "TestFiles.h"

namespace {

struct ProcessRun
{
    int exitCode = -1;
    QString output;
};

// A listed test dependency (deps/apt-packages.txt): missing, it fails the test.
ProcessRun tool(const QString& program, const QStringList& args)
{
    ProcessRun run;
    const QString exe = QStandardPaths::findExecutable(program);
    EXPECT_FALSE(exe.isEmpty()) << program.toStdString() << " not installed";
    if (exe.isEmpty())
        return run;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, args);
    if (p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit)
        run.exitCode = p.exitCode();
    run.output = QString::fromUtf8(p.readAll());
    return run;
}

ProcessRun velmora(const QTemporaryDir& dir, const QStringList& args,
                   QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    env.insert("VELMORA_LOG", dir.filePath("log.txt"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(VELMORA_BINARY, args);
    ProcessRun run;
    if (p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit)
        run.exitCode = p.exitCode();
    run.output = QString::fromUtf8(p.readAll());
    return run;
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

TEST(MergeMode, MergesInOrderAndRecordsOk)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.pdf"), b = dir.filePath("b.pdf");
    testfiles::write(a, PdfBuilder::textDocument(2, QStringLiteral("alpha")));
    testfiles::write(b, PdfBuilder::textDocument(3, QStringLiteral("beta")));
    QDir(dir.path()).mkdir("out");
    const QString out = dir.filePath("out/merged.pdf");

    const ProcessRun run = velmora(dir, {"--merge", out, a, b});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Pages:\\s+5$"), QRegularExpression::MultilineOption)
                    .match(tool("pdfinfo", {out}).output)
                    .hasMatch());
    const QStringList words = {"alpha", "alpha", "beta", "beta", "beta"};
    for (int k = 1; k <= 5; ++k) {
        const QString text = tool("pdftotext", {"-f", QString::number(k), "-l", QString::number(k), out, "-"}).output;
        EXPECT_TRUE(text.contains(words[k - 1]) && text.contains(QStringLiteral("Page %1").arg(k <= 2 ? k : k - 2)))
            << "page " << k << ": " << text.toStdString();
    }
    const ProcessRun check = tool("qpdf", {"--check", out});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    // Beside the log (VELMORA_LOG names dir/log.txt), not in the output's folder.
    EXPECT_EQ(testfiles::read(dir.filePath("merge_test_result.txt")), QByteArray("OK\n"));
    EXPECT_EQ(entries(dir.filePath("out")), QStringList{"merged.pdf"});
    // Where the help says the result goes.
    const QString help = velmora(dir, {"--help"}).output;
    EXPECT_TRUE(help.contains(QStringLiteral("writes OK or FAIL to merge_test_result.txt beside the log")))
        << help.toStdString();
    EXPECT_FALSE(help.contains(QStringLiteral("C:/temp"))) << help.toStdString();
}

// The result file is the program's own: a user's file of that name in the output's folder
// is none of its business, and whatever is planted at its own place (a symbolic link, a
// second name of another file) is refused, never written through. The merge's outcome is
// then told by the exit code alone.
TEST(MergeMode, TheResultFileNeverOverwritesAUsersFileOrFollowsALink)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.pdf");
    testfiles::write(a, PdfBuilder::textDocument(1, QStringLiteral("alpha")));
    const QString notes = dir.filePath("out/merge_test_result.txt");
    QDir(dir.path()).mkdir("out");
    testfiles::write(notes, "notes\n");
    const QString result = dir.filePath("merge_test_result.txt");
    const QString victim = dir.filePath("victim.txt");

    enum class Planted { Nothing, SymbolicLink, HardLink, PrivateOldResult };
    for (const Planted planted : {Planted::Nothing, Planted::SymbolicLink, Planted::HardLink, Planted::PrivateOldResult}) {
        SCOPED_TRACE(int(planted));
        QFile::remove(result);
        testfiles::write(victim, "precious\n");
        ::chmod(QFile::encodeName(victim).constData(), 0644);
        if (planted == Planted::SymbolicLink) {
            ASSERT_TRUE(QFile::link(victim, result));
        } else if (planted == Planted::HardLink) {
            ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(result).constData()), 0);
        } else if (planted == Planted::PrivateOldResult) {
            testfiles::write(result, "FAIL: an older merge that went wrong with a long message\n");
        }

        const ProcessRun run = velmora(dir, {"--merge", dir.filePath("out/merged.pdf"), a, a});
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        EXPECT_EQ(testfiles::read(notes), QByteArray("notes\n"));
        EXPECT_EQ(testfiles::read(victim), QByteArray("precious\n"));
        if (planted == Planted::SymbolicLink) {
            EXPECT_TRUE(QFileInfo(result).isSymLink());
        } else if (planted == Planted::HardLink) {
            EXPECT_EQ(testfiles::read(result), QByteArray("precious\n"));
        } else {
            EXPECT_EQ(testfiles::read(result), QByteArray("OK\n"));
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(result).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, mode_t(0600));
        }
    }
}

TEST(MergeMode, FailuresExitWithTwo)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.pdf");
    testfiles::write(a, PdfBuilder::textDocument(1));
    const QString missing = dir.filePath("missing.pdf");

    // A missing input: the result file names it, and no output is written.
    const QString out = dir.filePath("merged.pdf");
    ProcessRun run = velmora(dir, {"--merge", out, a, missing});
    EXPECT_EQ(run.exitCode, 2) << run.output.toStdString();
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(testfiles::read(dir.filePath("merge_test_result.txt")), "FAIL: Cannot open file: " + missing.toUtf8() + "\n");

    // An output folder that does not exist: nothing can be written, the exit code tells.
    QTemporaryDir empty;
    run = velmora(dir, {"--merge", empty.filePath("gone/merged.pdf"), a, a});
    EXPECT_EQ(run.exitCode, 2) << run.output.toStdString();
    EXPECT_TRUE(entries(empty.path()).isEmpty());
}

// What a merge got over follows the OK in the result file: here the disk takes only a few
// bytes more than PDFium's file, so the merged file keeps no link of its input, and the
// file says so.
TEST(MergeMode, LinksThatCouldNotBeKeptAreToldAfterTheOk)
{
    QTemporaryDir dir;
    RawPdf raw;
    const int catalog = raw.addCatalogWithPages(QVector<QSizeF>(2, QSizeF(612, 792)));
    const QVector<int> pages = raw.pageObjects();
    const int link = raw.add("<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] /Dest [" +
                             QByteArray::number(pages[1]) + " 0 R /Fit] >>");
    raw.set(pages[0], "<< /Type /Page /Parent " + QByteArray::number(raw.pagesObject()) +
                          " 0 R /MediaBox [0 0 612 792] /Annots [" + QByteArray::number(link) + " 0 R] >>");
    const QString a = dir.filePath("a.pdf");
    testfiles::write(a, raw.build(catalog));
    const QString probe = dir.filePath("probe.pdf"), out = dir.filePath("merged.pdf");
    ASSERT_EQ(velmora(dir, {"--merge", probe, a}).exitCode, 0);
    ASSERT_EQ(testfiles::read(dir.filePath("merge_test_result.txt")), QByteArray("OK\n"));
    // PDFium's file: the probe up to the end of its first revision.
    const rlim_t bytes = rlim_t(testfiles::read(probe).indexOf("%%EOF") + 7 + 16);

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMORA_LOG", dir.filePath("log.txt"));
    p.setProcessEnvironment(env);
    p.setChildProcessModifier([bytes] {
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(VELMORA_BINARY, {"--merge", out, a});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString output = QString::fromUtf8(p.readAll());
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(testfiles::read(dir.filePath("merge_test_result.txt"))
                    .startsWith("OK\nWARNING: The links of these files could not be kept: a.pdf\n"))
        << testfiles::read(dir.filePath("merge_test_result.txt")).toStdString();
}

// The merge runs where a display is named but cannot be reached (a terminal left from a
// closed session): it never connects to one.
TEST(MergeMode, NeedsNoDisplay)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.pdf");
    testfiles::write(a, PdfBuilder::textDocument(2, QStringLiteral("alpha")));
    const QString out = dir.filePath("merged.pdf");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", ":97531");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");

    const ProcessRun run = velmora(dir, {"--merge", out, a, a}, env);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_EQ(testfiles::read(dir.filePath("merge_test_result.txt")), QByteArray("OK\n"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Pages:\\s+4$"), QRegularExpression::MultilineOption)
                    .match(tool("pdfinfo", {out}).output)
                    .hasMatch());
}

// The merge starts without the window's libraries (Qt's widgets and GUI, OpenGL, printing):
// their loading and set-up alone took longer than the rest of a small merge.
TEST(MergeMode, LoadsNoneOfTheWindowsLibraries)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.pdf");
    testfiles::write(a, PdfBuilder::textDocument(1, QStringLiteral("alpha")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_DEBUG", "files");   // the dynamic loader names each library it loads

    const ProcessRun run = velmora(dir, {"--merge", dir.filePath("merged.pdf"), a, a}, env);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("libqpdf"))) << "the loader said nothing";
    for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6OpenGL", "libQt6PrintSupport", "libGL"})
        EXPECT_FALSE(run.output.contains(QLatin1String(library))) << library;
}
