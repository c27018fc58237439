// What the user is told when a file does not open, when a document has no pages, and
// when Save As cannot write: the reason and, for saving, the folder that refused.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "TestFiles.h"
#include "WindowTestSupport.h"

// Runs a real window against files and folders that make opening or saving fail, and compares the
// exact text the user would read. The fixture's scripted dialogs record each warning as
// "title|text", so a test can check a box's title, wording and number without one appearing on
// screen. The first two tests stop at opening; the last opens a good document and makes Save As
// fail by lowering the process's own file size limit. That limit holds for the whole process, so
// files are prepared before it is set and results judged after it is lifted.
TEST(WindowFailureReasons, AFileThatDoesNotOpenSaysWhichKindOfFailure)
{
    WindowFixture f;
    const QString plain = f.writePdf(QStringLiteral("plain.pdf"), PdfBuilder::textDocument(1));
    const QString locked = QDir(f.dir()).filePath(QStringLiteral("locked.pdf"));
    const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    ASSERT_FALSE(qpdf.isEmpty());
    // The first password is the user's, needed to open the file; an owner password alone would
    // leave it readable without one.
    ASSERT_EQ(QProcess::execute(qpdf, {"--encrypt", "secret", "owner", "256", "--", plain, locked}), 0);
    const QString empty = f.writePdf(QStringLiteral("empty.pdf"), QByteArray());
    QDir(f.dir()).mkdir(QStringLiteral("folder.pdf"));

    struct Case { QString path; const char* reason; };
    const Case cases[] = {
        {locked, "The document is protected by a password; password-protected files are not supported."},
        {empty, "The file is empty."},
        {QDir(f.dir()).filePath(QStringLiteral("folder.pdf")), "It is a folder, not a file."},
    };
    for (const Case& c : cases) {
        // Warnings pile up across cases, and the comparison below expects exactly one.
        f.dialogs().warnings.clear();
        EXPECT_EQ(f.openAndWait(c.path), nullptr) << c.reason;
        const QString name = QFileInfo(c.path).fileName();
        EXPECT_EQ(f.dialogs().warnings,
                  QStringList(QStringLiteral("Open PDF|Could not open \"%1\".\n\n%2").arg(name, QString::fromUtf8(c.reason))));
    }
}

TEST(WindowFailureReasons, ADocumentWithoutPagesSaysSoAndIsNotLoading)
{
    WindowFixture f;
    DocTab* tab = f.openAndWait(f.writePdf(QStringLiteral("none.pdf"), PdfBuilder::pagesOfSize(0, 300, 400)));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->document->pageCount(), 0);
    EXPECT_EQ(f.window().statusBar()->currentMessage(), QStringLiteral("Opened: none.pdf — the document has no pages"));
    EXPECT_TRUE(tab->view->showsNoPages());
    EXPECT_FALSE(tab->view->isLoading());
    const QImage shot = tab->view->grabFramebuffer();
    shot.save(QDir(testfiles::artifactsDir()).filePath(QStringLiteral("failure_reasons_no_pages.png")));
    EXPECT_TRUE(f.dialogs().warnings.isEmpty());
}

TEST(WindowFailureReasons, SaveAsPastAFileSizeLimitNamesTheTemporaryFolderAndTheSystemsReason)
{
    WindowFixture f;
    const QString path = f.writePdf(QStringLiteral("big.pdf"), PdfBuilder::textDocument(200, QStringLiteral("words")));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    // Set by hand, without an edit, so that the last checks can show a failed save leaves the flag
    // standing.
    tab->modified = true;
    const QString target = QDir(f.dir()).filePath(QStringLiteral("copy.pdf"));
    f.dialogs().saveAnswers << target;

    // As the program does at start-up: past the limit a write fails with EFBIG.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // Only the soft limit drops, to 16384 bytes; keeping the hard limit lets an unprivileged
    // process raise the soft one again afterwards.
    const rlimit limited{16 * 1024, previous.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The save must have failed by the time this returns, since the limit is lifted on the next
    // line.
    f.window().onSaveAsFile();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // Restored after the limit: the default action of SIGXFSZ ends the process.
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_EQ(f.dialogs().warnings.size(), 1);
    const QString box = f.dialogs().warnings.first();
    EXPECT_TRUE(box.startsWith(QStringLiteral("Save As|Could not write to:\n") + target +
                               QStringLiteral("\n\nThe working copy could not be written in the temporary folder ") +
                               QDir::tempPath() + QStringLiteral(":\n")))
        << box.toStdString();
    // Nor beside the file, where it was tried next.
    EXPECT_TRUE(box.contains(QStringLiteral("\n\nNor could it be written beside the file, in the target folder ") +
                             f.dir() + QStringLiteral(":\n")))
        << box.toStdString();
    // The system's text for EFBIG, which ties the message to the limit set above.
    EXPECT_TRUE(box.endsWith(QStringLiteral(": File too large"))) << box.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
    // The names looked for begin with a dot; without QDir::Hidden the list would be empty even if
    // such a file were left.
    EXPECT_TRUE(QDir(f.dir()).entryList({QStringLiteral(".copy.pdf.*")}, QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(f.window().statusBar()->currentMessage().startsWith(QStringLiteral("Saving")))
        << "the progress of a save that ended";
    EXPECT_TRUE(f.workingCopies().isEmpty());
    EXPECT_TRUE(tab->modified);
    EXPECT_EQ(tab->document->path(), path);
}
