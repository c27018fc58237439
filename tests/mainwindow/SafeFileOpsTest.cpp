/*
 * Checks the safefile functions on real files: how working copies are named, held and released,
 * how a file's content is replaced, how one file is moved over another, and how files of a killed
 * run are cleared away. The tests mostly prepare files in a temporary folder, call a function and
 * then look at the content, mode bits and listing that remain. The leftover tests also point
 * TMPDIR at a folder of their own, since working copies are made in QDir::tempPath(). One of them
 * starts this same program again as a child and kills it in the middle of a save. A hold is a lock
 * on an open descriptor, so some checks look at descriptors and not at names.
 */
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTest>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AnnotationManager.h"
#include "FormPdf.h"
#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfEditor.h"
#include "QtPrinters.h"
#include "SafeFileOps.h"
#include "TestFiles.h"

namespace {

// The file type is masked off, so the result compares directly with octal values such as 0640. The
// structure starts zeroed, so a path that does not exist gives 0, which matches none of the modes
// expected here.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Hidden entries are asked for because a save's partial file starts with a dot, as in
// .doc.pdf.saving-*, and a plain listing would miss it.
QStringList savingLeftovers(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("*.saving-*")}, QDir::Files | QDir::Hidden);
}

}  // namespace

TEST(WorkingCopy, NameIsBaseNameMillisecondsAndSuffixInTempDir)
{
    // The base name ends at the first dot, so report.final.pdf gives report, followed by an
    // underscore and the number passed in.
    const QString name = safefile::workingCopyName(QStringLiteral("/home/u/report.final.pdf"), 1234567);
    EXPECT_EQ(name, QDir(QDir::tempPath()).filePath(QStringLiteral("report_1234567.veltmp")));
}

TEST(WorkingCopy, CreatedExclusivelyAndPrivateEvenInTheSameMillisecond)
{
    QSet<QString> names;
    QStringList made;
    for (int i = 0; i < 3; ++i) {
        // The name and the stamp 42 are the same in each pass, so the file of an earlier pass is
        // in the way of the next one. The second call has to add a counter: same_42, then
        // same_42_1.
        const QString name = safefile::createWorkingCopy(QStringLiteral("/x/same.pdf"), 42);
        ASSERT_FALSE(name.isEmpty());
        made << name;
        names.insert(name);
        EXPECT_TRUE(QFileInfo::exists(name));
        // The temporary folder is commonly shared between users, so only the owner may read or
        // write the copy.
        EXPECT_EQ(modeOf(name), mode_t(0600));
    }
    EXPECT_EQ(names.size(), 3);
    EXPECT_TRUE(made[0].endsWith(QStringLiteral("/same_42.veltmp")));
    EXPECT_TRUE(made[1].endsWith(QStringLiteral("/same_42_1.veltmp")));
    for (const QString& name : made)
        QFile::remove(name);
}

TEST(WorkingCopy, ReleasingAHeldCopyClosesItsDescriptorWhateverItsNumber)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("held.veltmp"));
    testfiles::write(copy, "pdf");
    // With standard input closed, the copy is held open as descriptor 0.
    const int savedInput = ::dup(0);
    ASSERT_GE(savedInput, 0);
    ::close(0);
    // POSIX gives an open the lowest free descriptor number, which is 0 here. Code that took 0 to
    // mean "nothing held" would fail to close it on release.
    safefile::holdWorkingCopy(copy);
    // The findings are kept in variables and checked only once standard input is back: a failing
    // ASSERT returns at once and would leave the rest of the run without descriptor 0.
    const bool heldAsZero = ::fcntl(0, F_GETFD) != -1;
    safefile::releaseWorkingCopy(copy);
    const bool zeroClosed = ::fcntl(0, F_GETFD) == -1;
    ::dup2(savedInput, 0);
    ::close(savedInput);
    ASSERT_TRUE(heldAsZero);
    EXPECT_TRUE(zeroClosed);
    safefile::releaseWorkingCopy(copy);   // a second release finds nothing and closes nothing
    // Descriptor 0 is standard input again by now. A release that still remembered the number 0
    // would close it here.
    EXPECT_NE(::fcntl(0, F_GETFD), -1);
}

TEST(ReplaceFile, NewContentKeepsModeAndLeavesNoTemporaryFile)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("new.bin"));
    const QString target = dir.filePath(QStringLiteral("doc.pdf"));
    testfiles::write(source, "new content");
    testfiles::write(target, "old");
    // These flags make 0640, the mode expected after the replacement. It has to come from the old
    // target, not from the source or from the defaults of a newly made file.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);

    QString error;
    ASSERT_TRUE(safefile::replaceFileContents(source, target, &error)) << error.toStdString();
    EXPECT_EQ(testfiles::read(target), QByteArray("new content"));
    EXPECT_EQ(modeOf(target), mode_t(0640));
    EXPECT_TRUE(savingLeftovers(dir.path()).isEmpty());
}

TEST(ReplaceFile, WritesThroughSymbolicLinks)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("real"));
    const QString real = dir.filePath(QStringLiteral("real/doc.pdf"));
    const QString link = dir.filePath(QStringLiteral("link.pdf"));
    testfiles::write(real, "old");
    // The link's text is relative, so it is resolved from the folder the link is in and not from
    // the current directory.
    ASSERT_TRUE(QFile::link(QStringLiteral("real/doc.pdf"), link));
    const QString source = dir.filePath(QStringLiteral("new.bin"));
    testfiles::write(source, "linked new");

    ASSERT_TRUE(safefile::replaceFileContents(source, link));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(testfiles::read(real), QByteArray("linked new"));
    // Looks beside the real file and not beside the link, because that is the folder the new
    // content goes into.
    EXPECT_TRUE(savingLeftovers(dir.filePath(QStringLiteral("real"))).isEmpty());
}

TEST(ReplaceFile, FailureLeavesTargetUntouched)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("new.bin"));
    testfiles::write(source, "new");
    const QString folder = dir.filePath(QStringLiteral("docs"));
    QDir(dir.path()).mkdir(QStringLiteral("docs"));
    const QString target = folder + QStringLiteral("/doc.pdf");
    testfiles::write(target, "precious");

    QString error;
    // A source that cannot be read, a target that is a folder, a folder that is a file.
    EXPECT_FALSE(safefile::replaceFileContents(dir.filePath(QStringLiteral("absent")), target, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(safefile::replaceFileContents(source, folder));
    EXPECT_FALSE(safefile::replaceFileContents(source, source + QStringLiteral("/doc.pdf")));
    EXPECT_EQ(testfiles::read(target), QByteArray("precious"));

    // A folder that does not let us create files (ignored by root, hence last).
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The result is only stored here, so that the folder gets its write permission back before a
    // check can end the test. Without it QTemporaryDir could not delete what is inside.
    const bool replaced = safefile::replaceFileContents(source, target);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // For root the replacement may succeed, so in that case only the check for partial files below
    // applies.
    if (::geteuid() != 0) {
        EXPECT_FALSE(replaced);
        EXPECT_EQ(testfiles::read(target), QByteArray("precious"));
    }
    EXPECT_TRUE(savingLeftovers(folder).isEmpty());
}

TEST(MoveOver, RenamesOrCopiesAndRemovesSourceOnlyAfterSuccess)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("edited.pdf"));
    const QString target = dir.filePath(QStringLiteral("copy.veltmp"));
    testfiles::write(source, "edited");
    testfiles::write(target, "");
    // Source and target get different bits, 0644 and 0600, so the mode found at the end tells
    // which of the two files it came from.
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0600), 0);
    ASSERT_TRUE(safefile::moveOver(source, target));
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(testfiles::read(target), QByteArray("edited"));
    EXPECT_EQ(modeOf(target), mode_t(0600)) << "the target's bits stay, not the moved file's";

    // A target that cannot be written: the source stays.
    testfiles::write(source, "edited again");
    // The parent folders do not exist, so neither a rename nor a copy can succeed. The source is
    // then the only place that holds the edit, and removing it would lose the work.
    const QString missingFolderTarget = dir.filePath(QStringLiteral("no/such/folder.veltmp"));
    EXPECT_FALSE(safefile::moveOver(source, missingFolderTarget));
    EXPECT_TRUE(QFileInfo::exists(source));
}

namespace {

// The environment variable that carries the folder from the parent to the child. When it is unset
// or empty ChildRole skips itself, so an ordinary run of all tests does not block on the pipe.
constexpr char kChildFolder[] = "VELMORA_LEFTOVER_CHILD";

// Points QDir::tempPath() at a folder for one scope.
class TempPathScope
{
public:
    // Qt reads TMPDIR on each call of QDir::tempPath(), so the change holds at once. If the
    // variable was unset, the destructor leaves it empty, and Qt then falls back to its default
    // folder.
    explicit TempPathScope(const QString& path) : m_old(qgetenv("TMPDIR")) { qputenv("TMPDIR", QFile::encodeName(path)); }
    ~TempPathScope() { qputenv("TMPDIR", m_old); }

private:
    QByteArray m_old;
};

}  // namespace

// Run as a child by the test below: makes a working copy and starts a save whose source
// is a pipe that never ends, then waits to be killed.
TEST(Leftovers, ChildRole)
{
    const QString folder = qEnvironmentVariable(kChildFolder);
    if (folder.isEmpty())
        GTEST_SKIP() << "only as the child of AKilledRunsFilesGoAtTheNextStart";
    const QString copy = safefile::createWorkingCopy(folder + QStringLiteral("/doc.pdf"), 7);
    testfiles::write(copy, QByteArray(4096, 'w'));
    // The hold is a lock that ends with the process. After the kill nothing holds this copy any
    // more, which is what lets the clean-up tell it from a copy still in use.
    safefile::holdWorkingCopy(copy);
    // A print to a file under way beside the document.
    const QString printing = safefile::createPartialFile(folder + QStringLiteral("/printed.pdf"),
                                                         QStringLiteral(".printing.pdf"));
    testfiles::write(printing, QByteArray(4096, 'p'));
    // A save's working copy beside its file, the temporary folder having had no room.
    testfiles::write(safefile::createWorkingCopyBeside(folder + QStringLiteral("/other.pdf")), QByteArray(4096, 'o'));
    // The parent writes some bytes and keeps its end of the pipe open, so the read never meets an
    // end of file. The save stays between making its partial file and renaming it over doc.pdf
    // until the kill comes.
    safefile::replaceFileContents(folder + QStringLiteral("/source.fifo"), folder + QStringLiteral("/doc.pdf"));
    ADD_FAILURE() << "the save was not meant to end";
}

TEST(Leftovers, AKilledRunsFilesGoAtTheNextStartARunningOnesStay)
{
    QTemporaryDir temp;
    QTemporaryDir user;
    const TempPathScope scope(temp.path());
    const QString fifo = user.filePath(QStringLiteral("source.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    testfiles::write(user.filePath(QStringLiteral("doc.pdf")), "the user's document");

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildFolder), user.path());
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    child.setProcessEnvironment(env);
    // The child is this same test program, with a filter that leaves only ChildRole to run.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=Leftovers.ChildRole")});
    ASSERT_TRUE(child.waitForStarted());
    {
        // Opening blocks until the child reads; some bytes reach the partial file.
        QFile pipe(fifo);
        // Unbuffered, so the bytes enter the pipe at the write and do not wait in the QFile until
        // it is closed.
        ASSERT_TRUE(pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        pipe.write(QByteArray(100000, 'p'));
        const auto partialWritten = [&] {
            const QFileInfoList partial = QDir(user.path()).entryInfoList({QStringLiteral(".doc.pdf.saving-*")},
                                                                          QDir::Files | QDir::Hidden);
            // One partial file with bytes in it shows that the save has been caught halfway: the
            // file is made, the rename has not happened.
            return partial.size() == 1 && partial[0].size() > 0;
        };
        ASSERT_TRUE(QTest::qWaitFor(partialWritten, 60000));
        // The pipe must still be open at this point. Closing it first would give the child its end
        // of file, and the save would finish and replace doc.pdf.
        child.kill();
        ASSERT_TRUE(child.waitForFinished());
    }
    // The kill gave the child no chance to clean up, so its files must still be there. Without
    // these checks the counts further down could not show that removeLeftovers did the work.
    ASSERT_EQ(QDir(temp.path()).entryList({QStringLiteral("*.veltmp")}).size(), 1);

    ASSERT_EQ(QDir(user.path()).entryList({QStringLiteral(".printed.pdf.*.printing.pdf")}, QDir::Files | QDir::Hidden).size(), 1);
    ASSERT_EQ(QDir(user.path()).entryList({QStringLiteral(".other.pdf.saving-*")}, QDir::Files | QDir::Hidden).size(), 1);

    // This instance's own working copy and print under way stay, held while in use.
    const QString mine = safefile::createWorkingCopy(QStringLiteral("/x/mine.pdf"), 8);
    const QString myPrint = safefile::createPartialFile(user.filePath(QStringLiteral("mine.pdf")),
                                                        QStringLiteral(".printing.pdf"));
    ASSERT_TRUE(QFileInfo(myPrint).fileName().startsWith(QStringLiteral(".mine.pdf.")));
    const QString myCopy = safefile::createWorkingCopyBeside(user.filePath(QStringLiteral("mine.pdf")));
    ASSERT_TRUE(QFileInfo(myCopy).fileName().startsWith(QStringLiteral(".mine.pdf.saving-")));
    const safefile::Leftovers removed = safefile::removeLeftovers();
    // The working copy is the child's file in the temporary folder. The three partial saves are
    // .doc.pdf.saving-*, .printed.pdf.*.printing.pdf and .other.pdf.saving-*; the last counts here
    // because it lies beside its document.
    EXPECT_EQ(removed.workingCopies, 1);
    EXPECT_EQ(removed.partialSaves, 3);
    EXPECT_TRUE(QFileInfo::exists(myPrint));
    EXPECT_TRUE(QFileInfo::exists(myCopy));
    safefile::removePartialFile(myPrint);
    safefile::removeWorkingCopy(myCopy);
    // QDir::System adds broken links and pipes to the listing, so an entry whose target has gone
    // cannot hide. Of all that matches the two patterns only this run's own copy may remain.
    EXPECT_EQ(QDir(temp.path()).entryList({QStringLiteral("*.veltmp"), QStringLiteral("velmora-partial-*")},
                                          QDir::AllEntries | QDir::System | QDir::Hidden),
              QStringList{QFileInfo(mine).fileName()});
    // System is needed here as well, because source.fifo is a pipe and a listing of plain files
    // leaves it out.
    EXPECT_EQ(QDir(user.path()).entryList(QDir::Files | QDir::System | QDir::Hidden),
              (QStringList{QStringLiteral("doc.pdf"), QStringLiteral("source.fifo")}));
    EXPECT_EQ(testfiles::read(user.filePath(QStringLiteral("doc.pdf"))), QByteArray("the user's document"));
    safefile::removeWorkingCopy(mine);
}

// Every writer that puts a new file under a working copy's name locks that file before the
// rename gives it the name: another instance starting right after finds it held and leaves
// it alone. The file the name had before is let go, not kept open once it is gone.
TEST(Leftovers, AWorkingCopyStaysHeldThroughEveryWriterThatReplacesIt)
{
    QTemporaryDir temp;
    QTemporaryDir user;
    const TempPathScope scope(temp.path());
    const QString source = user.filePath(QStringLiteral("source.pdf"));
    testfiles::write(source, PdfBuilder::pagesOfSize(3, 300, 400));
    const QString formSource = user.filePath(QStringLiteral("form.pdf"));
    testfiles::write(formSource, formpdf::twoPageForm());
    PdfEditor editor;
    PdfDocument document;
    ASSERT_TRUE(document.open(source));
    AnnotationManager annotations;

    using Writer = std::function<bool(const QString& copy, QString* error)>;
    // The document was opened from source, but the manager is given the copy's path, so the save
    // writes under the copy's name. keepRevisions is captured by value because it is a parameter
    // that is gone when the outer lambda returns; what is captured by reference lives until the
    // test ends.
    const auto save = [&](bool keepRevisions) -> Writer {
        return [&, keepRevisions](const QString& copy, QString*) {
            annotations.setDocument(document.handle(), copy);
            return annotations.save(keepRevisions);
        };
    };
    const auto moveFrom = [&](bool fromHeldCopy) -> Writer {
        return [&, fromHeldCopy](const QString& copy, QString* error) {
            // The moved file is either a working copy, which already has a hold of its own, or a
            // plain file without one. In both cases the target must end up held and the source's
            // name must be gone.
            const QString other = fromHeldCopy ? safefile::createWorkingCopy(source, 99)
                                               : user.filePath(QStringLiteral("moved.pdf"));
            QFile out(other);   // written in place: a held copy keeps its file
            if (!out.open(QIODevice::WriteOnly) || out.write(testfiles::read(source)) <= 0)
                return false;
            out.close();
            return safefile::moveOver(other, copy, error) && !QFileInfo::exists(other);
        };
    };
    struct Case {
        const char* name;
        Writer write;
    };
    const Case cases[] = {
        {"document saved", save(false)},
        {"document saved as an update", save(true)},
        {"page operation", [&](const QString& copy, QString* error) { return editor.deletePages(source, {0}, copy, error); }},
        {"page operation carrying form fields",
         [&](const QString& copy, QString* error) { return editor.reorderPages(formSource, {1, 0}, copy, error); }},
        {"page operation with an outline pass",
         [&](const QString& copy, QString* error) { return editor.insertDocumentAt(source, 1, source, copy, error); }},
        {"bookmark reorder",
         [&](const QString& copy, QString* error) { return editor.reorderOutlineItems(source, {}, copy, error); }},
        {"edited file moved there", moveFrom(false)},
        {"another working copy moved there", moveFrom(true)},
        {"content copied there",
         [&](const QString& copy, QString* error) { return safefile::replaceFileContents(source, copy, error); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same document and stamp in each pass. The copy is removed at the end of the pass, so
        // the next writer starts with a new file.
        const QString copy = safefile::createWorkingCopy(user.filePath(QStringLiteral("doc.pdf")), 7);
        ASSERT_FALSE(copy.isEmpty());
        QString error;
        ASSERT_TRUE(c.write(copy, &error)) << error.toStdString();
        // Makes sure the writer's output really is under the copy's name before the hold on it is
        // tested.
        ASSERT_TRUE(testfiles::read(copy).startsWith("%PDF"));

        safefile::removeLeftovers();   // what another instance does when it starts
        EXPECT_TRUE(testfiles::read(copy).startsWith("%PDF")) << "removed as a leftover while in use";
        // A descriptor left open on the file that had the name before would show up here as a
        // removed .veltmp file.
        EXPECT_TRUE(testfiles::openRemovedFiles().filter(QStringLiteral(".veltmp")).isEmpty())
            << testfiles::openRemovedFiles().join(' ').toStdString();

        safefile::removeWorkingCopy(copy);
        EXPECT_FALSE(QFileInfo::exists(copy));
        EXPECT_TRUE(testfiles::openRemovedFiles().filter(QStringLiteral(".veltmp")).isEmpty())
            << testfiles::openRemovedFiles().join(' ').toStdString()
            << "a removed copy is let go";
    }
}

// A file some other process keeps locked for itself is no file to hold as a working copy.
TEST(WorkingCopy, AHoldThatCannotBeTakenIsAFailure)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("taken_1.veltmp"));
    testfiles::write(copy, "pdf");
    const int other = ::open(QFile::encodeName(copy).constData(), O_RDONLY | O_CLOEXEC);
    // A flock lock belongs to the open file description, not to the process. This separate open
    // therefore conflicts with the hold just as another program's would.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(safefile::holdWorkingCopy(copy));
    ::close(other);
    // Closing the only descriptor of that open dropped its lock, so the same call now succeeds.
    EXPECT_TRUE(safefile::holdWorkingCopy(copy));
    safefile::removeWorkingCopy(copy);
}
