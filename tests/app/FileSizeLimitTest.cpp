// The built program under a file-size limit (ulimit -f), run in a child process: a write
// past the limit fails like any other failed write and leaves nothing behind, instead of
// the signal the limit raises ending the process.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include "PdfBuilder.h"
#include "TestFiles.h"

namespace {

constexpr rlim_t kLimitBytes = 64 * 1024;

}  // namespace

TEST(FileSizeLimit, MergePastTheLimitFailsAndLeavesNoOutput)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.pdf");
    testfiles::write(a, PdfBuilder::textDocument(400, QStringLiteral("a line of text to fill the page")));
    ASSERT_GT(QFileInfo(a).size(), qint64(2 * kLimitBytes));   // read only: the limit is on writes
    QDir(dir.path()).mkdir("out");
    const QString out = dir.filePath("out/merged.pdf");

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMORA_LOG", dir.filePath("log.txt"));
    p.setProcessEnvironment(env);
    p.setChildProcessModifier([] {
        const rlimit limit{kLimitBytes, kLimitBytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(VELMORA_BINARY, {"--merge", out, a, a});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString output = QString::fromUtf8(p.readAll());
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit) << "killed by signal " << p.exitCode() << ": " << output.toStdString();
    EXPECT_EQ(p.exitCode(), 2) << output.toStdString();
    EXPECT_TRUE(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // Beside the log.
    EXPECT_TRUE(testfiles::read(dir.filePath("merge_test_result.txt")).startsWith("FAIL: "));
}
