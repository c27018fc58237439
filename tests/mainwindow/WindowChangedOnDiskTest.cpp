// A document whose file changes on disk while it is open: saving it is refused with the
// reason and nothing is written; the bar offers Reload in both views, the pages that
// cannot be drawn say why, and a Reload that fails says why too.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSignalSpy>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "AnnotTool.h"
#include "ContinuousView.h"
#include "FileChangedBar.h"
#include "PdfBuilder.h"
#include "PdfGpuView.h"
#include "PdfDocument.h"
#include "PdfOracle.h"
#include "TaskPool.h"
#include "TestFiles.h"
#include "WindowTestSupport.h"

namespace {

// The file keeps its name and inode and gets other bytes, as a build tool writes it.
void rewriteInPlace(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// What the display shows of the widget, read back from the screen.
QImage screenOf(QWidget* widget)
{
    QCoreApplication::processEvents();
    const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
    return widget->screen()
        ->grabWindow(widget->window()->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage();
}

int darkPixels(const QImage& image, const QRect& area)
{
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            dark += image.valid(x, y) && QColor(image.pixel(x, y)).lightness() < 110;
    return dark;
}

// The file opened, its first page shown, and a rectangle drawn on it: the first edit sets
// the file aside (on the pool), and the document reads that copy from then on.
DocTab* openWithSetAsideMarkup(WindowFixture& f, const QString& path)
{
    DocTab* tab = f.openAndWait(path);
    if (!tab || !f.waitForPage(0))
        return nullptr;
    emit tab->view->shapeCommitRequested(0, AnnotTool::Rectangle, QPointF(50, 50), QPointF(150, 150));
    if (!tab->modified || !fileSetAside(f.window(), tab) || !tab->document->readsOwnCopy())
        return nullptr;
    return tab;
}

}  // namespace

TEST(WindowChangedOnDisk, SaveAndSaveAsOfATruncatedFileRefuseAndWriteNothing)
{
    WindowFixture f;
    const QByteArray bytes = PdfBuilder::textDocument(20, QStringLiteral("a line of text"));
    const QString path = f.writePdf(QStringLiteral("a.pdf"), bytes);
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    tab->modified = true;

    ASSERT_TRUE(QFile::resize(path, bytes.size() / 3));
    const QString target = f.dir() + QStringLiteral("/copy.pdf");
    const QString refusal = QStringLiteral(
        "\"a.pdf\" changed on disk while it was open, so its unsaved changes cannot be kept: the document reads its "
        "pages from that file, which now holds other content.\n\nReload the file to go on from what is on disk now; "
        "the unsaved changes are lost then.");

    f.dialogs().saveAnswers << target;
    f.window().onSaveAsFile();
    f.window().onSaveFile();
    EXPECT_EQ(f.dialogs().warnings, (QStringList{QStringLiteral("Save As|") + refusal, QStringLiteral("Save|") + refusal}));
    EXPECT_EQ(f.dialogs().saveDialogs, 0);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(QFileInfo(path).size(), bytes.size() / 3);   // the cut file is left as it is
    EXPECT_TRUE(f.workingCopies().isEmpty());
    EXPECT_TRUE(tab->modified);
    EXPECT_EQ(tab->document->path(), path);

    // Reopened from the restored file, the same Save As writes a sound copy.
    testfiles::write(path, bytes);
    tab->modified = false;   // closes without asking
    f.window().onTabClose(0);
    tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    tab->modified = true;
    f.dialogs().saveAnswers << target;
    f.window().onSaveAsFile();
    EXPECT_EQ(f.dialogs().warnings.size(), 2);
    const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    ASSERT_FALSE(qpdf.isEmpty());
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(qpdf, {QStringLiteral("--check"), target});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
}

// Save As of a tab without changes whose file was rewritten in place: refused, with the
// reason as it is (no changes are at stake), the bar offering Reload.
TEST(WindowChangedOnDisk, SaveAsOfAnUntouchedRewrittenFileSaysWhyWithoutSpeakingOfChanges)
{
    WindowFixture f;
    const QByteArray bytes = PdfBuilder::textDocument(20, QStringLiteral("a line of text"));
    const QString path = f.writePdf(QStringLiteral("a.pdf"), bytes);
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    rewriteInPlace(path, PdfBuilder::textDocument(2, QStringLiteral("other")));
    f.dialogs().saveAnswers << f.dir() + QStringLiteral("/copy.pdf");
    f.window().onSaveAsFile();
    EXPECT_EQ(f.dialogs().warnings,
              QStringList{QStringLiteral(
                  "Save As|\"a.pdf\" changed on disk while it was open, so the document shown cannot be saved under "
                  "another name: the pages it has not read yet would come from that file, which now holds other "
                  "content.\n\nReload the file (Reload, on the bar above the page), then save it under another "
                  "name.")});
    EXPECT_EQ(f.dialogs().saveDialogs, 0);
    ASSERT_NE(tab->changedBar, nullptr);
    EXPECT_TRUE(tab->changedBar->isVisible());
    EXPECT_FALSE(tab->modified);
}

TEST(WindowChangedOnDisk, AFileRewrittenUnderItsTabShowsTheBarAndNoPageUntilReloaded)
{
    WindowFixture f;
    const QString path = f.writePdf(QStringLiteral("thesis.pdf"), PdfBuilder::textDocument(4, QStringLiteral("first")));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    MainWindow& w = f.window();
    w.onZoomChanged(0.8);
    EXPECT_EQ(tab->changedBar, nullptr);

    // A rebuild writes the open file in place: same file, other bytes.
    rewriteInPlace(path, PdfBuilder::textDocument(6, QStringLiteral("second build with more text")));
    w.onPageChanged(2);
    ASSERT_NE(tab->changedBar, nullptr);
    EXPECT_TRUE(tab->changedBar->isVisible());
    EXPECT_EQ(tab->changedBar->text(), QStringLiteral("The file changed on disk."));

    // What the old document renders now is not the page: it is neither stored nor shown.
    w.onSettleTimeout();
    ASSERT_TRUE(f.log.waitFor(QStringLiteral("reason=fileChanged")));
    EXPECT_FALSE(f.log.contains(QStringLiteral("[Main] pageReady idx= 2 ")));
    EXPECT_TRUE(tab->view->isLoading());
    // No render can come before Reload: the page and the status bar say why, not "Loading…".
    EXPECT_TRUE(tab->view->showsFileChanged());
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Page 3 / 4 — the file changed on disk; Reload to show it"));
    const QImage screen = screenOf(tab->view);
    screen.save(QDir(testfiles::artifactsDir()).filePath(QStringLiteral("changed_on_disk_bar.png")));
    EXPECT_GT(darkPixels(screen, QRect(screen.width() / 2 - 60, screen.height() / 2 - 10, 120, 20)), 600);

    f.log.clear();
    tab->changedBar->reloadButton()->click();
    EXPECT_TRUE(reloadsDone(f.window()));
    EXPECT_FALSE(tab->changedBar->isVisible());
    EXPECT_EQ(tab->document->pageCount(), 6);
    EXPECT_EQ(tab->currentPage, 2);
    EXPECT_DOUBLE_EQ(tab->zoom, 0.8);
    EXPECT_FALSE(tab->modified);
    ASSERT_TRUE(f.waitForPage(2));
    EXPECT_EQ(tab->view->currentPage(), 2);
    EXPECT_FALSE(tab->view->isLoading());
    EXPECT_FALSE(tab->view->showsFileChanged());
}

// A tab left long ago gets a view made anew; the bar of its changed file goes onto it and
// still reloads the file.
TEST(WindowChangedOnDisk, TheBarOfATabLeftLongAgoComesBackWithItAndStillReloads)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QString path = f.writePdf(QStringLiteral("thesis.pdf"), PdfBuilder::textDocument(4, QStringLiteral("first")));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    rewriteInPlace(path, PdfBuilder::textDocument(6, QStringLiteral("second build with more text")));
    w.onPageChanged(1);
    ASSERT_NE(tab->changedBar, nullptr);
    ASSERT_TRUE(tab->changedBar->isVisible());

    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(f.openAndWait(f.writePdf(QStringLiteral("other%1.pdf").arg(i), PdfBuilder::textDocument(1))), nullptr);
        ASSERT_TRUE(f.waitForPage(0));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->view->context() == nullptr; }, 20000)) << "its view was not made anew";
    EXPECT_EQ(tab->changedBar->parentWidget(), tab->view);

    w.tabWidget()->setCurrentWidget(tab->view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->changedBar->isVisible(); }, 5000));
    EXPECT_EQ(tab->changedBar->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(tab->changedBar->width(), tab->view->width());
    EXPECT_TRUE(tab->view->showsFileChanged());
    tab->changedBar->reloadButton()->click();
    EXPECT_TRUE(reloadsDone(f.window()));
    EXPECT_FALSE(tab->changedBar->isVisible());
    EXPECT_EQ(tab->document->pageCount(), 6);
    ASSERT_TRUE(f.waitForPage(1));
    EXPECT_FALSE(tab->view->showsFileChanged());
}

TEST(WindowChangedOnDisk, InContinuousModeTheBarStaysAboveTheStripAndThePagesSayWhyTheyAreBlank)
{
    WindowFixture f;
    const QString path = f.writePdf(QStringLiteral("long.pdf"), PdfBuilder::textDocument(30, QStringLiteral("first")));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    MainWindow& w = f.window();
    ContinuousView* strip = w.continuousViewWidget();
    w.toggleContinuous(true);
    const int stripTop = strip->geometry().top();

    rewriteInPlace(path, PdfBuilder::textDocument(30, QStringLiteral("second build")));
    // Pages not drawn yet: the rewritten file renders nothing that could be shown.
    strip->scrollToPage(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->changedBar && tab->changedBar->isVisible(); }, 20000));
    EXPECT_TRUE(strip->showsFileChanged());
    EXPECT_FALSE(strip->hasPageImage(20));
    const QRect bar(tab->changedBar->mapTo(&w, QPoint(0, 0)), tab->changedBar->size());
    EXPECT_GE(strip->mapTo(&w, QPoint(0, 0)).y(), bar.bottom() + 1) << "the strip covers the bar";
    const QImage screen = screenOf(strip);
    screen.save(QDir(testfiles::artifactsDir()).filePath(QStringLiteral("changed_on_disk_strip.png")));
    const QRect page20(strip->pageLeft(20) - strip->horizontalScrollBar()->value(),
                       strip->pageTop(20) - strip->verticalScrollBar()->value(), strip->pageWidthPx(20),
                       strip->pageHeightPx(20));
    const QRect visible = page20.intersected(QRect(QPoint(0, 0), strip->viewport()->size()));
    ASSERT_FALSE(visible.isEmpty());
    EXPECT_GT(darkPixels(screenOf(strip->viewport()), visible), 600) << "a blank page without a word";

    // Leaving the strip: the single view's page says the same.
    w.toggleContinuous(false);
    EXPECT_TRUE(tab->view->showsFileChanged());
    w.toggleContinuous(true);

    // Reload is reached with the pointer, where the user sees it.
    QPushButton* reload = tab->changedBar->reloadButton();
    QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, reload->mapTo(&w, reload->rect().center()));
    EXPECT_TRUE(reloadsDone(f.window()));
    EXPECT_FALSE(tab->changedBar->isVisible());
    EXPECT_FALSE(strip->showsFileChanged());
    EXPECT_EQ(strip->geometry().top(), stripTop);
    EXPECT_TRUE(QTest::qWaitFor([&] { return strip->hasPageImage(strip->primaryPage()); }, 20000));
    w.toggleContinuous(false);
}

TEST(WindowChangedOnDisk, AReloadThatFailsSaysWhyAsOpeningDoes)
{
    WindowFixture f;
    const QString path = f.writePdf(QStringLiteral("notes.pdf"), PdfBuilder::textDocument(3, QStringLiteral("first")));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    rewriteInPlace(path, QByteArray("%PDF-1.7\nthis is no longer a document\n"));
    f.window().onPageChanged(1);
    ASSERT_NE(tab->changedBar, nullptr);
    tab->changedBar->reloadButton()->click();
    EXPECT_TRUE(reloadsDone(f.window()));
    EXPECT_EQ(f.dialogs().warnings,
              QStringList(QStringLiteral("Reload|Could not open \"notes.pdf\" again.\n\n"
                                         "The file is not a PDF document, or it is damaged.")));
    EXPECT_TRUE(tab->changedBar->isVisible());   // to try again
}

namespace {

// What another program leaves at the path: a new file renamed over it, or nothing.
enum class Change { Replaced, Removed };

void changeOnDisk(const QString& path, Change change, const QByteArray& newer)
{
    if (change == Change::Removed) {
        ASSERT_TRUE(QFile::remove(path));
        return;
    }
    const QString staged = path + QStringLiteral(".tmp");
    testfiles::write(staged, newer);
    ASSERT_EQ(::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()), 0);
}

}  // namespace

// Save over a file that another program replaced or removed asks first; after a save the
// bar that told of the change goes.
TEST(WindowChangedOnDisk, SaveOverAFileAnotherProgramChangedAsksFirst)
{
    const QByteArray newer = PdfBuilder::textDocument(1, QStringLiteral("newer version"));
    const struct Case {
        const char* name;
        Change change;
        bool workingCopy;   // the tab shows a page operation's result, not the user's file
        int answer;         // Save As… (the default), Overwrite, Cancel
        const char* onDisk; // the file's text afterwards: "ours" or "theirs" (or absent)
    } cases[] = {
        {"replaced, cancelled", Change::Replaced, false, 2, "theirs"},
        {"replaced, overwritten", Change::Replaced, false, 1, "ours"},
        {"replaced, saved elsewhere", Change::Replaced, false, 0, "theirs"},
        {"removed, overwritten", Change::Removed, false, 1, "ours"},
        {"replaced under a working copy, overwritten", Change::Replaced, true, 1, "ours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        MainWindow& w = f.window();
        const QString path = f.writePdf(QStringLiteral("doc.pdf"), PdfBuilder::textDocument(3, QStringLiteral("ours")));
        DocTab* tab = f.openAndWait(path);
        ASSERT_NE(tab, nullptr);
        if (c.workingCopy) {
            w.adoptEditedFile(tab, f.writePdf(QStringLiteral("edited.pdf"),
                                              PdfBuilder::textDocument(3, QStringLiteral("ours"))));
            EXPECT_TRUE(reloadsDone(f.window()));
        }
        ASSERT_TRUE(addSquareAnnotation(tab, 0));
        tab->modified = true;
        changeOnDisk(path, c.change, newer);
        if (!c.workingCopy) {
            w.onPageChanged(1);   // the render notices the change
            ASSERT_TRUE(tab->changedBar && tab->changedBar->isVisible());
        }

        const QString elsewhere = f.dir() + QStringLiteral("/elsewhere.pdf");
        f.dialogs().choiceAnswers = {c.answer};
        f.dialogs().saveAnswers = {elsewhere};
        w.onSaveFile();
        EXPECT_EQ(f.dialogs().choices,
                  QStringList{QStringLiteral("Save|\"doc.pdf\" changed on disk since it was opened here: it was "
                                             "replaced, rewritten or removed.\n\nOverwrite puts this document in "
                                             "its place, and what is on disk now is lost.|"
                                             "Save As…/Overwrite/Cancel")});
        const QString text = QFileInfo::exists(path) ? pdforacle::extractText(path) : QString();
        if (QByteArray(c.onDisk) == "theirs")
            EXPECT_TRUE(text.contains(QStringLiteral("newer version"))) << text.toStdString();
        else
            EXPECT_TRUE(text.contains(QStringLiteral("ours")) && annotationCount(path, 0) == 1) << text.toStdString();
        const bool saved = c.answer != 2;
        EXPECT_EQ(tab->modified, !saved);
        EXPECT_EQ(annotationCount(elsewhere, 0), c.answer == 0 ? 1 : -1);
        if (tab->changedBar) {
            EXPECT_EQ(tab->changedBar->isVisible(), !saved);
        }
        EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();

        // Once saved, the file on disk is the tab's own again: the next save asks nothing.
        if (saved) {
            f.dialogs().choices.clear();
            ASSERT_TRUE(addSquareAnnotation(tab, 1));
            tab->modified = true;
            w.onSaveFile();
            EXPECT_TRUE(f.dialogs().choices.isEmpty());
            EXPECT_FALSE(tab->modified);
        }
    }
}

// Nobody turns a page: the window learns of the change from its watch on the file and its
// folder, and a reloaded file is watched in its turn.
TEST(WindowChangedOnDisk, AnIdleTabShowsTheBarOnceItsFileIsReplacedOrRewritten)
{
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced" : "rewritten in place");
        WindowFixture f;
        const QString path = f.writePdf(QStringLiteral("idle.pdf"), PdfBuilder::textDocument(3, QStringLiteral("first")));
        DocTab* tab = f.openAndWait(path);
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(f.waitForPage(0));
        auto* watcher = f.window().findChild<QFileSystemWatcher*>();
        ASSERT_NE(watcher, nullptr);
        QSignalSpy fileSpy(watcher, &QFileSystemWatcher::fileChanged);
        QSignalSpy folderSpy(watcher, &QFileSystemWatcher::directoryChanged);
        const auto changeAndWait = [&](const QByteArray& bytes) {
            fileSpy.clear();
            folderSpy.clear();
            if (replaced)
                changeOnDisk(path, Change::Replaced, bytes);
            else
                rewriteInPlace(path, bytes);
            // The window's own handler ran before the spies heard of it.
            return QTest::qWaitFor([&] { return fileSpy.count() + folderSpy.count() > 0; }, 10000);
        };

        ASSERT_TRUE(changeAndWait(PdfBuilder::textDocument(5, QStringLiteral("second"))));
        ASSERT_NE(tab->changedBar, nullptr);
        EXPECT_TRUE(tab->changedBar->isVisible());
        EXPECT_EQ(tab->currentPage, 0);

        tab->changedBar->reloadButton()->click();
        EXPECT_TRUE(reloadsDone(f.window()));
        ASSERT_FALSE(tab->changedBar->isVisible());
        EXPECT_EQ(tab->document->pageCount(), 5);
        ASSERT_TRUE(changeAndWait(PdfBuilder::textDocument(2, QStringLiteral("third"))));
        EXPECT_TRUE(tab->changedBar->isVisible());
    }
}

// After a page operation the tab reads a working copy, but it still stands for the user's
// file: another program replacing or rewriting that file shows the bar, whose Reload
// (once the changes are given up) reads the file as it is now.
TEST(WindowChangedOnDisk, ATabWorkingFromACopyShowsTheBarWhenItsUsersFileChanges)
{
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced" : "rewritten in place");
        WindowFixture f;
        MainWindow& w = f.window();
        const QString path = f.writePdf(QStringLiteral("doc.pdf"), PdfBuilder::textDocument(3, QStringLiteral("first")));
        DocTab* tab = f.openAndWait(path);
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(f.waitForPage(0));
        w.onPagesReordered({2, 1, 0});
        ASSERT_TRUE(waitForIdleTabs(f));
        ASSERT_TRUE(reloadsDone(w));
        ASSERT_TRUE(tab->modified);
        ASSERT_NE(tab->document->path(), path);
        auto* watcher = w.findChild<QFileSystemWatcher*>();
        ASSERT_NE(watcher, nullptr);
        QSignalSpy fileSpy(watcher, &QFileSystemWatcher::fileChanged);
        QSignalSpy folderSpy(watcher, &QFileSystemWatcher::directoryChanged);
        const QByteArray other = PdfBuilder::textDocument(5, QStringLiteral("second"));
        if (replaced)
            changeOnDisk(path, Change::Replaced, other);
        else
            rewriteInPlace(path, other);
        // The window's own handler ran before the spies heard of it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return fileSpy.count() + folderSpy.count() > 0; }, 10000));
        ASSERT_NE(tab->changedBar, nullptr);
        EXPECT_TRUE(tab->changedBar->isVisible());

        f.dialogs().answers = {QMessageBox::Yes};   // the reorder is given up
        tab->changedBar->reloadButton()->click();
        EXPECT_TRUE(reloadsDone(w));
        EXPECT_EQ(tab->document->path(), path);
        EXPECT_EQ(tab->document->pageCount(), 5);
        EXPECT_FALSE(tab->modified);
        EXPECT_FALSE(tab->changedBar->isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.workingCopies().isEmpty(); }, 10000));
    }
}

// A file saved from another tab of this window (the same file opened twice) is named as
// such, not as another program's doing; Return on the question (its default) keeps that
// tab's file and asks for a name.
TEST(WindowChangedOnDisk, AFileSavedFromAnotherTabIsSaidSoAndReturnKeepsIt)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QString path = f.writePdf(QStringLiteral("doc.pdf"), PdfBuilder::textDocument(3, QStringLiteral("ours")));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    tab->modified = true;
    DocTab* second = f.openAndWait(path);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(addSquareAnnotation(second, 1));
    second->modified = true;
    w.tabWidget()->setCurrentWidget(second->view);
    w.onSaveFile();
    ASSERT_FALSE(second->modified);
    ASSERT_EQ(second->filePath, path);

    // The real box, answered with Return.
    w.tabWidget()->setCurrentWidget(tab->view);
    f.dialogs().showChoices = true;
    QString shown;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (auto* message = qobject_cast<QMessageBox*>(box)) {
            shown = message->text();
            const QString shot = qEnvironmentVariable("VELMORA_TEST_ARTIFACTS");
            if (!shot.isEmpty()) {
                QTest::qWait(200);
                onScreen(message).save(shot + QStringLiteral("/changed_on_disk_question.png"));
            }
            QTest::keyClick(message, Qt::Key_Return);
        }
    });
    const QString elsewhere = f.dir() + QStringLiteral("/elsewhere.pdf");
    f.dialogs().saveAnswers = {elsewhere};
    w.onSaveFile();
    EXPECT_EQ(shown, QStringLiteral("\"doc.pdf\" changed on disk since it was opened here: it was saved from another "
                                    "tab of this window.\n\nOverwrite puts this document in its place, and the "
                                    "changes saved from the other tab are lost."));
    EXPECT_EQ(f.dialogs().choices, QStringList{QStringLiteral("Save|") + shown + QStringLiteral("|Save As…/Overwrite/Cancel")});
    // Return chose Save As…: the other tab's file stays, this document went elsewhere.
    EXPECT_EQ(annotationCount(path, 1), 1);
    EXPECT_EQ(annotationCount(path, 0), 0);
    EXPECT_EQ(annotationCount(elsewhere, 0), 1);
    EXPECT_FALSE(tab->modified);
    EXPECT_EQ(tab->filePath, elsewhere);
}

// Markup made through the window keeps the document's bytes from then on: a program that
// rewrites the file in place leaves it saveable. Save asks (its default asks for another
// name), and the markup goes out on the document as it was, the rewritten file left alone.
TEST(WindowChangedOnDisk, MarkupMadeBeforeARewriteInPlaceCanStillBeSavedAs)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QString path = f.writePdf(QStringLiteral("doc.pdf"), PdfBuilder::textDocument(3, QStringLiteral("ours")));
    DocTab* tab = openWithSetAsideMarkup(f, path);
    ASSERT_NE(tab, nullptr);
    const QByteArray other = PdfBuilder::textDocument(5, QStringLiteral("other"));
    {
        QFile file(path);   // cat other.pdf > doc.pdf
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(other);
    }
    w.onPageChanged(2);
    ASSERT_TRUE(tab->changedBar && tab->changedBar->isVisible());

    const QString elsewhere = f.dir() + QStringLiteral("/elsewhere.pdf");
    f.dialogs().saveAnswers = {elsewhere};
    f.dialogs().choiceAnswers = {0};
    w.onSaveFile();
    EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
    ASSERT_EQ(f.dialogs().choices.size(), 1);
    EXPECT_TRUE(f.dialogs().choices[0].contains(QStringLiteral("it was replaced, rewritten or removed")))
        << f.dialogs().choices[0].toStdString();
    EXPECT_FALSE(tab->modified);
    EXPECT_EQ(tab->filePath, elsewhere);
    EXPECT_EQ(testfiles::read(path), other);
    EXPECT_EQ(annotationCount(elsewhere, 0), 1);
    EXPECT_EQ(pdforacle::pageTexts(elsewhere).count(QStringLiteral("ours")), 3) << pdforacle::pageTexts(elsewhere).toStdString();
    EXPECT_TRUE(pdforacle::qpdfCheck(elsewhere));
}

// Markup held by a document without a copy of its own (made here past the window's edits,
// as when no copy could be made) cannot be written once the file was rewritten in place:
// the refusal says why, and Reload asks before it lets the markup go.
TEST(WindowChangedOnDisk, MarkupOfAFileRewrittenInPlaceIsRefusedAndReloadAsks)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QString path = f.writePdf(QStringLiteral("doc.pdf"), PdfBuilder::textDocument(3));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    tab->modified = true;
    const QByteArray other = PdfBuilder::textDocument(5, QStringLiteral("other"));
    {
        QFile file(path);   // cat other.pdf > doc.pdf
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(other);
    }
    w.onPageChanged(1);
    ASSERT_TRUE(tab->changedBar && tab->changedBar->isVisible());

    w.onSaveFile();
    w.onSaveAsFile();
    const QString refusal = QStringLiteral(
        "\"doc.pdf\" changed on disk while it was open, so its unsaved changes cannot be kept: the document reads its "
        "pages from that file, which now holds other content.\n\nReload the file to go on from what is on disk now; "
        "the unsaved changes are lost then.");
    EXPECT_EQ(f.dialogs().warnings,
              (QStringList{QStringLiteral("Save|") + refusal, QStringLiteral("Save As|") + refusal}));
    EXPECT_EQ(f.dialogs().saveDialogs, 0);
    EXPECT_EQ(testfiles::read(path), other);

    const QString question =
        QStringLiteral("Reload|Reload \"doc.pdf\" from disk?\nThe changes not saved yet are lost.");
    f.dialogs().answers = {QMessageBox::Cancel};
    tab->changedBar->reloadButton()->click();
    EXPECT_TRUE(reloadsDone(f.window()));
    EXPECT_EQ(f.dialogs().questions, QStringList{question});
    EXPECT_TRUE(tab->modified);
    EXPECT_EQ(tab->document->pageCount(), 3);
    EXPECT_TRUE(tab->changedBar->isVisible());

    f.dialogs().answers = {QMessageBox::Yes};
    tab->changedBar->reloadButton()->click();
    EXPECT_TRUE(reloadsDone(f.window()));
    EXPECT_EQ(f.dialogs().questions, (QStringList{question, question}));
    EXPECT_FALSE(tab->modified);
    EXPECT_EQ(tab->document->pageCount(), 5);
    EXPECT_FALSE(tab->changedBar->isVisible());
}

// The question before saving over a changed file runs its own event loop. A page operation
// of another tab and a failed opening, both finished before it, wait until it is answered:
// no tab is reloaded and no second box opens under the question.
TEST(WindowChangedOnDisk, ResultsFinishedWhileTheSaveQuestionIsUpWaitForItsAnswer)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QString path = f.writePdf(QStringLiteral("doc.pdf"), PdfBuilder::textDocument(3, QStringLiteral("ours")));
    DocTab* tab = f.openAndWait(path);
    DocTab* other = f.openAndWait(f.writePdf(QStringLiteral("other.pdf"), PdfBuilder::textDocument(3)));
    ASSERT_TRUE(tab && other);
    ASSERT_TRUE(addSquareAnnotation(tab, 0));
    tab->modified = true;
    changeOnDisk(path, Change::Replaced, PdfBuilder::textDocument(1, QStringLiteral("newer version")));

    // Both results are ready and reach the window only through an event loop.
    w.tabWidget()->setCurrentWidget(other->view);
    const QString otherBefore = other->document->path();
    w.onPagesReordered({2, 0, 1});
    w.openFile(f.writePdf(QStringLiteral("broken.pdf"), "%PDF-1.7\nnot a document\n"));
    TaskPool::instance()->waitForDone();
    w.tabWidget()->setCurrentWidget(tab->view);

    bool reloadedDuringQuestion = false;
    int boxesDuringQuestion = -1;
    f.dialogs().asked = [&](const QString& title) {
        if (title != QStringLiteral("Save"))
            return;
        // What the box's own loop would deliver.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        reloadedDuringQuestion = other->document->path() != otherBefore;
        boxesDuringQuestion = int(f.dialogs().warnings.size());
    };
    f.dialogs().choiceAnswers = {2};   // Cancel
    w.onSaveFile();
    f.dialogs().asked = nullptr;
    ASSERT_EQ(f.dialogs().choices.size(), 1);
    EXPECT_FALSE(reloadedDuringQuestion);
    EXPECT_EQ(boxesDuringQuestion, 0);
    EXPECT_TRUE(tab->modified);

    // Once answered, both land in the order they finished.
    EXPECT_TRUE(QTest::qWaitFor([&] { return other->document->path() != otherBefore; }, 20000));
    EXPECT_EQ(pdforacle::pageTexts(other->document->path()), QStringLiteral("Page 3|Page 1|Page 2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.dialogs().warnings.isEmpty(); }, 20000));
    EXPECT_TRUE(f.dialogs().warnings[0].startsWith(QStringLiteral("Open PDF|Could not open \"broken.pdf\"")));
}

// Another program writes a shorter file over an untouched tab's file. A page operation
// would read that file with the tab's page order: each one is refused with a sentence that
// says to reload first, and the other program's file stays as it wrote it.
TEST(WindowChangedOnDisk, PageOperationsOnAFileRewrittenUnderAnUntouchedTabAreRefused)
{
    const QString refusal = QStringLiteral(
        "\"thesis.pdf\" changed on disk since it was opened here, so nothing was done: the operation would read the "
        "file as it is now, not the pages shown.\n\nReload the file first (Reload, on the bar above the page), then "
        "try again.");
    const QByteArray theirs = PdfBuilder::textDocument(5, QStringLiteral("theirs"));
    const struct Case {
        const char* name;
        const char* title;   // of the refusal
        std::function<void(WindowFixture&, DocTab*)> ask;
    } cases[] = {
        {"reorder", "Reorder Error",
         [](WindowFixture& f, DocTab*) {
             QList<int> order;
             for (int i = 19; i >= 0; --i)
                 order << i;
             f.window().onPagesReordered(order);
         }},
        {"delete", "Delete Page",
         [](WindowFixture& f, DocTab*) {
             f.dialogs().answers = {QMessageBox::Yes};
             choosePageMenuEntry(f, 3, QStringLiteral("Delete Page…"));
         }},
        {"extract selected pages", "Extract Error",
         [](WindowFixture& f, DocTab*) {
             f.dialogs().saveAnswers = {f.dir() + QStringLiteral("/out.pdf")};
             f.window().onExtractPagesRequested({1, 2});
         }},
        {"send to another tab", "Error",
         [](WindowFixture& f, DocTab* tab) {
             DocTab* other = f.openAndWait(f.writePdf(QStringLiteral("other.pdf"), PdfBuilder::textDocument(2)));
             ASSERT_NE(other, nullptr);
             f.window().tabWidget()->setCurrentWidget(tab->view);
             choosePageMenuEntry(f, 0, QStringLiteral("other.pdf"));   // Send to Tab →
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        const QString path =
            f.writePdf(QStringLiteral("thesis.pdf"), PdfBuilder::textDocument(20, QStringLiteral("ours")));
        DocTab* tab = f.openAndWait(path);
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(f.waitForPage(0));
        rewriteInPlace(path, theirs);
        ASSERT_NO_FATAL_FAILURE(c.ask(f, tab));
        EXPECT_TRUE(waitForIdleTabs(f));
        EXPECT_TRUE(reloadsDone(f.window()));

        EXPECT_EQ(f.dialogs().warnings, QStringList{QString::fromLatin1(c.title) + QLatin1Char('|') + refusal});
        EXPECT_TRUE(f.dialogs().questions.isEmpty()) << f.dialogs().questions.join('\n').toStdString();
        EXPECT_EQ(f.dialogs().saveDialogs, 0);
        ASSERT_NE(tab->changedBar, nullptr);
        EXPECT_TRUE(tab->changedBar->isVisible());
        EXPECT_EQ(tab->document->path(), path);
        EXPECT_EQ(tab->document->pageCount(), 20);
        EXPECT_FALSE(tab->modified);
        EXPECT_EQ(testfiles::read(path), theirs);
        EXPECT_FALSE(QFileInfo::exists(f.dir() + QStringLiteral("/out.pdf")));
        EXPECT_TRUE(f.workingCopies().isEmpty()) << f.workingCopies().join(' ').toStdString();
    }
}

// A tab whose markup keeps the document's own bytes goes on working on what it shows after
// another program rewrote its file: a reorder acts on the pages shown. The bar stays, and
// its Reload names and reads the user's file, never the working copy the tab now shows.
TEST(WindowChangedOnDisk, AfterAPageOperationOnTheShownDocumentReloadReadsTheUsersFile)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QString path = f.writePdf(QStringLiteral("thesis.pdf"), PdfBuilder::textDocument(4, QStringLiteral("ours")));
    DocTab* tab = openWithSetAsideMarkup(f, path);
    ASSERT_NE(tab, nullptr);
    const QByteArray theirs = PdfBuilder::textDocument(5, QStringLiteral("theirs"));
    rewriteInPlace(path, theirs);
    w.onPageChanged(1);
    ASSERT_TRUE(tab->changedBar && tab->changedBar->isVisible());

    w.onPagesReordered({3, 2, 1, 0});
    ASSERT_TRUE(waitForIdleTabs(f));
    ASSERT_TRUE(reloadsDone(w));
    EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
    ASSERT_NE(tab->document->path(), path);
    EXPECT_EQ(pdforacle::pageTexts(tab->document->path()), QStringLiteral("Page 4 ours|Page 3 ours|Page 2 ours|Page 1 ours"));
    EXPECT_EQ(testfiles::read(path), theirs);
    EXPECT_TRUE(tab->changedBar->isVisible());

    f.dialogs().answers = {QMessageBox::Yes};
    tab->changedBar->reloadButton()->click();
    ASSERT_TRUE(reloadsDone(w));
    EXPECT_EQ(f.dialogs().questions,
              QStringList{QStringLiteral("Reload|Reload \"thesis.pdf\" from disk?\nThe changes not saved yet are lost.")});
    EXPECT_EQ(tab->document->path(), path);
    EXPECT_EQ(tab->document->pageCount(), 5);
    EXPECT_FALSE(tab->modified);
    EXPECT_FALSE(tab->changedBar->isVisible());
    EXPECT_TRUE(f.workingCopies().isEmpty()) << f.workingCopies().join(' ').toStdString();
}

namespace {

// Writes of this process past bytes fail (EFBIG) for as long as it lives.
class WriteLimit
{
public:
    explicit WriteLimit(rlim_t bytes)
    {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        m_old = limit.rlim_cur;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~WriteLimit()
    {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = m_old;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, m_handler);
    }
    bool isSet() const { return m_set; }

private:
    rlim_t m_old = RLIM_INFINITY;
    void (*m_handler)(int) = nullptr;
    bool m_set = false;
};

}  // namespace

// The temporary folder cannot take the copy the first markup sets aside: the copy is
// kept in memory and the user is told so. A program then rewrites the file in place, and
// Save As still writes the document the tab shows, markup and all.
TEST(WindowChangedOnDisk, AFirstMarkupWithNoRoomInTheTemporaryFolderStaysSaveable)
{
    WindowFixture f;
    MainWindow& w = f.window();
    const QString path = f.writePdf(QStringLiteral("doc.pdf"), PdfBuilder::textDocument(3, QStringLiteral("ours")));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    // A folder that takes no file (a file stands at its name), whoever runs the test.
    const QByteArray temp = qgetenv("TMPDIR");
    const QString blocked = f.dir() + QStringLiteral("/not a folder");
    testfiles::write(blocked, "x");
    qputenv("TMPDIR", QFile::encodeName(blocked));
    emit tab->view->shapeCommitRequested(0, AnnotTool::Rectangle, QPointF(50, 50), QPointF(150, 150));
    ASSERT_TRUE(fileSetAside(w, tab));
    qputenv("TMPDIR", temp);
    ASSERT_TRUE(tab->modified);
    EXPECT_TRUE(tab->document->ownCopyInMemory());
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("The temporary folder could not take a copy of \"doc.pdf\": it is kept in memory until "
                             "its changes are saved."));

    const QByteArray other = PdfBuilder::textDocument(5, QStringLiteral("other"));
    rewriteInPlace(path, other);
    const QString elsewhere = f.dir() + QStringLiteral("/elsewhere.pdf");
    f.dialogs().saveAnswers = {elsewhere};
    w.onSaveAsFile();
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.dialogs().warnings.isEmpty()) << f.dialogs().warnings.join('\n').toStdString();
    EXPECT_FALSE(tab->modified);
    EXPECT_EQ(testfiles::read(path), other);
    EXPECT_EQ(annotationCount(elsewhere, 0), 1);
    EXPECT_EQ(pdforacle::pageTexts(elsewhere), QStringLiteral("Page 1 ours|Page 2 ours|Page 3 ours"));
    EXPECT_TRUE(pdforacle::qpdfCheck(elsewhere));
}

// No copy can be made at all (every write of the process is cut short): the user is told at
// the first markup, once, that the changes depend on the file staying as it is.
TEST(WindowChangedOnDisk, AFirstMarkupThatCannotSetTheFileAsideSaysSo)
{
    WindowFixture f;
    const QString path = f.writePdf(QStringLiteral("doc.pdf"), PdfBuilder::textDocument(3, QStringLiteral("ours")));
    DocTab* tab = f.openAndWait(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(f.waitForPage(0));
    {
        // Until the copy, made on the pool, has failed and been told.
        const WriteLimit limit(64);
        ASSERT_TRUE(limit.isSet());
        emit tab->view->shapeCommitRequested(0, AnnotTool::Rectangle, QPointF(50, 50), QPointF(150, 150));
        // The copy is made on the pool while the limit holds.
        ASSERT_TRUE(fileSetAside(f.window(), tab));
    }
    emit tab->view->shapeCommitRequested(0, AnnotTool::Rectangle, QPointF(200, 200), QPointF(250, 250));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.dialogs().warnings.isEmpty(); }, 5000));
    // Written, and nothing more set aside: one warning, for the first edit.
    ASSERT_TRUE(editsWritten(f.window(), tab));
    ASSERT_EQ(f.dialogs().warnings.size(), 1) << f.dialogs().warnings.join('\n').toStdString();
    const QString said = f.dialogs().warnings[0];
    EXPECT_TRUE(said.startsWith(QStringLiteral("Edit|\"doc.pdf\" could not be set aside as it is now: the temporary "
                                               "folder ")))
        << said.toStdString();
    EXPECT_TRUE(said.endsWith(QStringLiteral(".\n\nShould another program change the file before you save, the "
                                             "changes made here can no longer be saved: save them soon (Save, or Save "
                                             "As).")))
        << said.toStdString();
    EXPECT_FALSE(tab->document->ownCopyInMemory());
    EXPECT_TRUE(tab->modified);
}
