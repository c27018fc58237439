#include "MainWindow.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTabWidget>
#include <QTimer>

#include "AnnotationManager.h"
#include "ContinuousView.h"
#include "DocumentWrite.h"
#include "FileChangedBar.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfRenderer.h"
#include "PdfSuffix.h"
#include "SafeFileOps.h"
#include "ThumbnailRenderPool.h"
#include "TileCacheFile.h"
#include "WindowDialogs.h"

namespace {

constexpr int kSaveLaterNoticeMs = 5000;

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Whether the two paths name one existing file (through links, or two names of it).
bool sameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const FileIdentity first = FileIdentity::ofPath(a);
    return first.valid() && first == FileIdentity::ofPath(b);
}

}  // namespace

MainWindow::SaveScope::SaveScope(MainWindow* owner) : window(owner)
{
    ++window->saveDepth;
}

MainWindow::SaveScope::~SaveScope()
{
    // From the event loop: whoever started the save (closing a tab, the window) goes on
    // first with the outcome it waits for.
    if (--window->saveDepth == 0 && (!window->heldWork.isEmpty() || window->closeAfterSave))
        QTimer::singleShot(0, window, &MainWindow::releaseHeldWork);
}

bool MainWindow::holdWhileBusy(std::function<void()> work)
{
    // The piece being released asks again as it starts: it is its turn.
    if (std::exchange(passReleased, false))
        return false;
    // Work waiting for its release goes first, and a released piece's box holds what
    // arrives under it as a save does.
    const bool busy = saveDepth > 0 || printDialogUp;
    if (!busy && heldWork.isEmpty() && releaseDepth == 0)
        return false;
    heldWork.append(std::move(work));
    if (!busy && releaseDepth == 0)
        QTimer::singleShot(0, this, &MainWindow::releaseHeldWork);
    return true;
}

void MainWindow::runInOrder(std::function<void()> work)
{
    if (holdWhileBusy([this, work] { runInOrder(work); }))
        return;
    work();
}

void MainWindow::releaseHeldWork()
{
    // From the event loop of a released piece's box: the release under way goes on once
    // the box has closed.
    if (releaseDepth > 0)
        return;
    // A piece may open a box, start a save or open the print dialog, whose end releases
    // what arrives meanwhile.
    const auto busy = [this] { return saveDepth > 0 || printDialogUp; };
    while (!busy() && !heldWork.isEmpty()) {
        const std::function<void()> work = heldWork.takeFirst();
        ++releaseDepth;
        passReleased = true;
        work();
        passReleased = false;
        --releaseDepth;
    }
    if (!busy() && heldWork.isEmpty() && std::exchange(closeAfterSave, false))
        close();
}

void MainWindow::editStarted(DocTab* tab, const QString& what)
{
    if (!tab)
        return;
    if (tab->editsInFlight++ == 0)
        tab->editRunning = what;
}

void MainWindow::editEnded(quint64 serial)
{
    DocTab* tab = tabBySerial(serial);
    if (!tab || tab->editsInFlight <= 0)
        return;
    if (--tab->editsInFlight == 0)
        tab->editRunning.clear();
    // Pages whose annotations could not be read while the task held the PDFium mutex.
    retryDeferredOverlays();
    if (tab->editsInFlight > 0 || tab->saveWhenIdle == DocTab::PendingSave::None)
        return;
    const DocTab::PendingSave kind = std::exchange(tab->saveWhenIdle, DocTab::PendingSave::None);
    // From the event loop, once the handler that ended the edit (and adopted its result)
    // has returned.
    QTimer::singleShot(0, this, [this, serial, kind] {
        runInOrder([this, serial, kind] {
            DocTab* waiting = tabBySerial(serial);
            if (kind == DocTab::PendingSave::SaveAs)
                saveTabAs(waiting);
            else
                saveTab(waiting);
        });
    });
}

void MainWindow::saveWhenEditsEnd(DocTab* tab, DocTab::PendingSave kind)
{
    // Save As asked for last wins over Save: it asks for the name anyway.
    if (tab->saveWhenIdle != DocTab::PendingSave::SaveAs)
        tab->saveWhenIdle = kind;
    // A notice: the operation's progress, shown meanwhile, waits behind it.
    showNotice(QStringLiteral("\"%1\" is saved once the operation running on it has ended…")
                   .arg(fileNameOf(tab->filePath)),
               kSaveLaterNoticeMs);
}

bool MainWindow::userFileChanged(const DocTab* tab)
{
    if (tab->filePath.isEmpty())
        return false;
    if (tab->document->path() == tab->filePath && tab->document->fileChangedSinceOpen())
        return true;
    return tab->userFile.valid() && FileIdentity::ofPath(tab->filePath) != tab->userFile;
}

QString MainWindow::changedUnderText(const DocTab* tab)
{
    // The document reads the pages it has not loaded yet from its file: written out now,
    // they would come from other bytes, or be missing.
    return QStringLiteral("\"%1\" changed on disk while it was open, so its unsaved changes cannot be kept: the "
                          "document reads its pages from that file, which now holds other content.\n\nReload the "
                          "file to go on from what is on disk now; the unsaved changes are lost then.")
        .arg(fileNameOf(tab->document->path()));
}

QString MainWindow::changedOnDiskQuestion(const DocTab* tab) const
{
    const FileIdentity onDisk = FileIdentity::ofPath(tab->filePath);
    if (onDisk.valid() && savedFiles.contains(onDisk)) {
        return QStringLiteral("\"%1\" changed on disk since it was opened here: it was saved from another tab of "
                              "this window.\n\nOverwrite puts this document in its place, and the changes saved from "
                              "the other tab are lost.")
            .arg(fileNameOf(tab->filePath));
    }
    return QStringLiteral("\"%1\" changed on disk since it was opened here: it was replaced, rewritten or removed."
                          "\n\nOverwrite puts this document in its place, and what is on disk now is lost.")
        .arg(fileNameOf(tab->filePath));
}

void MainWindow::rememberSavedFile(const FileIdentity& file)
{
    // A few are enough: the question is about files saved while another tab has them open.
    constexpr int kRemembered = 32;
    if (!file.valid())
        return;
    savedFiles.removeAll(file);
    savedFiles.append(file);
    while (savedFiles.size() > kRemembered)
        savedFiles.removeFirst();
}

QString MainWindow::makeTempPath(const QString& path)
{
    return safefile::createWorkingCopy(path, clock());
}

SaveOutcome MainWindow::writeWhereThereIsRoom(DocTab* tab, const QString& target, QString* workingCopy,
                                              QString* temporaryFolderError)
{
    temporaryFolderError->clear();
    QString error;
    *workingCopy = safefile::createWorkingCopy(target, clock(), &error);
    if (!workingCopy->isEmpty()) {
        const SaveOutcome outcome = writeAndPlace(tab, *workingCopy, target);
        if (outcome.written || outcome.aborted || outcome.changedOnDisk)
            return outcome;
        error = outcome.error;
        safefile::removeWorkingCopy(*workingCopy);
    }
    qDebug() << "[save] the temporary folder cannot take the working copy:" << error;
    *temporaryFolderError = error;
    SaveOutcome outcome;
    *workingCopy = safefile::createWorkingCopyBeside(target, &outcome.error);
    if (workingCopy->isEmpty())
        return outcome;
    return writeAndPlace(tab, *workingCopy, target);
}

void MainWindow::regeneratePages(DocTab* tab)
{
    for (int page : std::as_const(tab->pagesToRegenerate))
        tab->annotations->regeneratePage(page);
    tab->pagesToRegenerate.clear();
}

void MainWindow::onSaveFile()
{
    if (saveDepth == 0)
        saveTab(currentTab());
}

void MainWindow::onSaveAsFile()
{
    if (saveDepth == 0)
        saveTabAs(currentTab());
}

void MainWindow::saveTab(DocTab* tab)
{
    // A document still being opened belongs to its opening stage and has nothing to save.
    if (!tab || !tab->openHandled)
        return;
    if (tab->editsInFlight > 0) {
        saveWhenEditsEnd(tab, DocTab::PendingSave::Save);
        return;
    }
    if (!tab->modified) {
        showStatus(QStringLiteral("No unsaved changes"), 2000);
        return;
    }
    // The boxes below run their own event loops: what finishes meanwhile waits with the
    // save, as it does while Save As's chooser is up.
    SaveScope scope(this);
    if (tab->document->changedOnDisk()) {
        dialogs->warning(this, QStringLiteral("Save"), changedUnderText(tab));
        return;
    }
    if (userFileChanged(tab)) {
        const quint64 serial = tab->serial;
        // Return keeps what is on disk: the first choice, the default, asks for another name.
        const int answer = dialogs->choose(this, QStringLiteral("Save"), changedOnDiskQuestion(tab),
                                           {QStringLiteral("Save As…"), QStringLiteral("Overwrite"),
                                            QStringLiteral("Cancel")});
        tab = tabBySerial(serial);
        if (!tab || !tab->modified || answer == 2)
            return;
        if (answer == 0) {
            saveTabAs(tab);
            return;
        }
    }

    const QString userPath = tab->filePath;
    const QString documentPath = tab->document->path();
    QString workingCopy;
    QString temporaryFolderError;
    const SaveOutcome outcome = writeWhereThereIsRoom(tab, userPath, &workingCopy, &temporaryFolderError);
    if (outcome.aborted) {
        if (!workingCopy.isEmpty())
            safefile::removeWorkingCopy(workingCopy);
        dialogs->warning(this, QStringLiteral("Save"),
                         QStringLiteral("The document could not be saved; it stays open as it was.\n\n") +
                             outcome.error);
        return;
    }
    if (outcome.changedOnDisk) {
        // Reads failed while the copy was written: it is incomplete.
        if (!workingCopy.isEmpty())
            safefile::removeWorkingCopy(workingCopy);
        dialogs->warning(this, QStringLiteral("Save"), changedUnderText(tab));
        return;
    }
    if (!outcome.written) {
        qDebug() << "[save] writing the working copy failed:" << outcome.error;
        safefile::removeWorkingCopy(workingCopy);
        saveTabAs(tab);
        return;
    }

    const QString& error = outcome.error;
    if (!outcome.placed) {
        // The user's file is untouched; the tab goes on from the copy that holds its changes.
        qDebug() << "[save] replacing the file failed:" << error;
        if (reloadDocument(tab, workingCopy) && documentPath != userPath && documentPath != workingCopy)
            safefile::removeWorkingCopy(documentPath);
        dialogs->information(this, QStringLiteral("Save"),
                             QStringLiteral("Couldn't overwrite the original file — it may be open in another program "
                                            "or read-only.\nPlease choose a new location.\n\n") +
                                 error);
        saveTabAs(tab);
        return;
    }

    finishSave(tab, outcome, userPath, workingCopy, documentPath, userPath, false);
}

void MainWindow::saveTabAs(DocTab* tab)
{
    if (!tab || !tab->openHandled)
        return;
    if (tab->editsInFlight > 0) {
        saveWhenEditsEnd(tab, DocTab::PendingSave::SaveAs);
        return;
    }
    if (tab->document->changedOnDisk()) {
        dialogs->warning(this, QStringLiteral("Save As"), changedUnderText(tab));
        return;
    }
    // From here on nothing reloads the tab or closes it: results arriving while the user
    // picks the name wait, as they do while the document is written.
    SaveScope scope(this);
    QString chosen = dialogs->saveFileName(this, QStringLiteral("Save As"), tab->filePath,
                                           QStringLiteral("PDF Files (*.pdf)"));
    if (chosen.isEmpty())
        return;
    chosen = withPdfSuffix(chosen);

    // Two tabs must not claim one file: another tab that shows the chosen file goes once
    // this one has taken its place, and one with unsaved changes is not overwritten.
    QList<quint64> replacedTabs;
    for (const DocTab* other : std::as_const(docTabs))
        if (other != tab && sameFile(other->filePath, chosen))
            replacedTabs << other->serial;
    if (!replacedTabs.isEmpty()) {
        const QString name = fileNameOf(chosen);
        bool unsaved = false;
        for (quint64 serial : std::as_const(replacedTabs))
            unsaved = unsaved || tabBySerial(serial)->modified;
        if (unsaved) {
            dialogs->warning(this, QStringLiteral("Save As"),
                             QStringLiteral("\"%1\" is open in another tab, which has unsaved changes, so it was not "
                                            "replaced.\n\nSave or close that tab first, or choose another name.")
                                 .arg(name));
            return;
        }
        const quint64 serial = tab->serial;
        const int answer = dialogs->choose(
            this, QStringLiteral("Save As"),
            QStringLiteral("\"%1\" is open in another tab.\n\nSaving this document in its place closes that tab; "
                           "this one then shows the saved file.")
                .arg(name),
            {QStringLiteral("Cancel"), QStringLiteral("Replace and Close That Tab")});
        tab = tabBySerial(serial);
        if (!tab || answer != 1)
            return;
    }

    const QString userPath = tab->filePath;
    const QString documentPath = tab->document->path();
    QString workingCopy;
    QString temporaryFolderError;
    const SaveOutcome outcome = writeWhereThereIsRoom(tab, chosen, &workingCopy, &temporaryFolderError);
    QString error;
    // The box says which folder refused (the temporary one or, when it had no room, the
    // target's, each for the working copy) and the system's reason.
    const auto failed = [&](const QString& where) {
        dialogs->warning(this, QStringLiteral("Save As"),
                         QStringLiteral("Could not write to:\n") + chosen + QStringLiteral("\n\n") + where +
                             QStringLiteral(":\n") + error);
        if (!workingCopy.isEmpty())
            safefile::removeWorkingCopy(workingCopy);
    };
    if (outcome.aborted) {
        safefile::removeWorkingCopy(workingCopy);
        dialogs->warning(this, QStringLiteral("Save As"),
                         QStringLiteral("The document could not be saved; it stays open as it was.\n\n") +
                             outcome.error);
        return;
    }
    if (outcome.changedOnDisk) {
        // Reads failed while the copy was written: it is incomplete.
        safefile::removeWorkingCopy(workingCopy);
        dialogs->warning(this, QStringLiteral("Save As"), changedUnderText(tab));
        return;
    }
    error = outcome.error;
    if (!outcome.written) {
        qDebug() << "[save] writing the working copy failed:" << error;
        error = temporaryFolderError + QStringLiteral("\n\nNor could it be written beside the file, in the target "
                                                      "folder ") +
                QFileInfo(chosen).absolutePath() + QStringLiteral(":\n") + outcome.error;
        failed(QStringLiteral("The working copy could not be written in the temporary folder ") + QDir::tempPath());
        return;
    }
    if (!outcome.placed) {
        qDebug() << "[save] replacing the file failed:" << error;
        failed(QStringLiteral("The file could not be written in the target folder ") +
               QFileInfo(chosen).absolutePath());
        return;
    }

    finishSave(tab, outcome, chosen, workingCopy, documentPath, userPath, true);
    for (quint64 serial : std::as_const(replacedTabs))
        if (DocTab* replaced = tabBySerial(serial); replaced && replaced->view)
            onTabClose(tabs->indexOf(replaced->view));
}

void MainWindow::finishSave(DocTab* tab, const SaveOutcome& outcome, const QString& savedPath,
                            const QString& workingCopy, const QString& documentPath, const QString& previousPath,
                            bool saveAs)
{
    tab->filePath = savedPath;
    tab->userFile = FileIdentity::ofPath(savedPath);
    rememberSavedFile(tab->userFile);
    const bool reopened = reloadDocument(tab, savedPath);
    if (!reopened)
        reloadDocument(tab, workingCopy);
    QStringList released;
    if (reopened)
        released << workingCopy;
    if (documentPath != previousPath && documentPath != savedPath)
        released << documentPath;
    releaseInBackground(outcome, released);
    tab->modified = false;
    updateTabTitle(tab);
    // What the bar said is no longer so: the file on disk is what the tab shows.
    if (tab->changedBar)
        tab->changedBar->hide();
    if (reopened) {
        // The reopened file's page text waits behind it.
        if (saveAs)
            showNotice(QStringLiteral("Saved as: ") + fileNameOf(savedPath), 4000);
        else
            showNotice(QStringLiteral("Saved: ") + fileNameOf(savedPath), 3000);
    } else {
        dialogs->warning(this, saveAs ? QStringLiteral("Save As") : QStringLiteral("Save"),
                         QStringLiteral("The document was saved, but it could not be opened again:\n") + savedPath);
    }
}

bool MainWindow::adoptReopened(DocTab* tab, const QString& path, ReopenedFile reopened, const PageMapOf& pageMap)
{
    ++tab->revision;
    // What read the old file has ended by now (the reload's pool step waited for it), and
    // nothing started since: this returns at once.
    stopDocumentWork(tab);
    // The document in the tab may hold the only copy of the user's edits: it goes only
    // once the new file has opened. The old file and thumbnail pool are closed off the
    // GUI thread: closing waits for the PDFium mutex.
    std::unique_ptr<PdfDocument::OpenedFile> previous = tab->document->exchange(reopened.file.get());
    const bool opened = previous != nullptr;
    if (!opened) {
        qDebug() << "[save] reopening failed:" << path;
        dropReopened(std::move(reopened));
    } else {
        closeInBackground(std::move(previous));
        tab->renderer->setTileCache({});
        // The side panel lets go of the old pool below, when it shows this tab.
        if (tab->thumbnails)
            tab->thumbnails->retire();
        tab->thumbnails = reopened.thumbnails ? reopened.thumbnails->take() : nullptr;
        tab->commentsValid = false;
        tab->annotCache.clear();
        tab->overlayCapable.clear();
        tab->overlayVisuals.clear();
        tab->overlayDeferred.clear();
        tab->pagesToRegenerate.clear();
    }
    // Also after a failure: the manager saves to the file the document reads.
    tab->annotations->setDocument(tab->document->handle(), tab->document->path());
    attachAnnotLayer(tab);

    if (opened && path == tab->filePath)
        tab->userFile = FileIdentity::ofPath(path);
    const int pageCount = tab->document->pageCount();
    const bool pagesMoved = opened && pageMap;
    if (pagesMoved)
        applyPageMap(tab, pageMap(tab, pageCount));
    tab->currentPage = std::clamp(tab->currentPage, 0, std::max(pageCount - 1, 0));
    tab->renderer->setCurrentPage(tab->currentPage);
    tab->renderer->setDocument(tab->document.get());

    if (opened) {
        tab->tileCache = reopened.tileCache ? reopened.tileCache : std::make_shared<TileCacheFile>();
        if (tab->tileCache->isOpen())
            tab->renderer->setTileCache(tab->tileCache);
        if (tab->view) {
            tab->view->documentReloaded();
            // The page the view showed went in the operation: the page now in its place
            // is shown as on its way, so that nothing drawn lands on a page not shown.
            if (pagesMoved && tab->view->currentPage() != tab->currentPage && pageCount > 0)
                showPendingPage(tab, tab->currentPage);
        }
    }
    // The swap waits for nothing: the old file's thumbnails may still be rendering and
    // the old document closing on the pool, each under the PDFium mutex.
    refreshOverlay(tab, tab->currentPage);
    tab->renderer->requestPage(tab->currentPage, tab->zoom);
    if (opened)
        watchOpenFiles(path);

    if (tab == currentTab()) {
        refreshSidePanel(listIndexOf(tab), true);
        if (continuousMode && continuousView->document() == tab->document.get()) {
            // Still bound to this tab: the strip takes the reopened file in place, at the
            // reader's zoom and scroll position, and drops the old file's images.
            continuousView->setDocument(tab->document.get(), tab->renderer);
        } else if (continuousMode) {
            rebindContinuous(tab);
        }
        if (pagesMoved && !searchResults.isEmpty())
            applySearchHighlights(searchResults, currentHit);
    }
    return opened;
}

void MainWindow::adoptEditedFile(DocTab* tab, const QString& editedPath, const PageMapOf& pageMap,
                                 std::function<void(DocTab* tab, bool adopted)> settled)
{
    if (tab->filePath.isEmpty())
        tab->filePath = tab->document->path();
    const QString previous = tab->modified ? tab->document->path() : QString();
    const QString workingCopy = makeTempPath(tab->filePath);

    QString error;
    if (workingCopy.isEmpty() || !safefile::moveOver(editedPath, workingCopy, &error)) {
        safefile::removeWorkingCopy(workingCopy);
        safefile::removeWorkingCopy(editedPath);
        const quint64 serial = tab->serial;
        dialogs->warning(this, QStringLiteral("Edit"),
                         QStringLiteral("Could not keep the edited document:\n") + editedPath);
        if (settled)
            settled(tabBySerial(serial), false);
        return;
    }
    tab->adoptingCopy = workingCopy;
    const quint64 revision = tab->revision;
    reloadInBackground(
        tab, workingCopy,
        [this, previous, workingCopy, settled, revision](DocTab* tab, bool opened) {
            if (tab)
                tab->adoptingCopy.clear();
            if (!tab) {
                // Closed meanwhile: nobody will open it.
                safefile::removeWorkingCopy(workingCopy);
            } else if (!opened && revision < tab->discardedBelow) {
                // Discarded by the user; the panel may still show a drop that asked for it.
                safefile::removeWorkingCopy(workingCopy);
                if (tab == currentTab() && isOpen(tab))
                    refreshSidePanel(listIndexOf(tab), true);
            } else if (!opened) {
                // The tab goes on with the document it had, unsaved changes and all.
                safefile::removeWorkingCopy(workingCopy);
                dialogs->warning(this, QStringLiteral("Edit"),
                                 QStringLiteral("The edited document could not be opened:\n") + workingCopy);
            } else {
                if (!previous.isEmpty() && previous != workingCopy && previous != tab->filePath)
                    safefile::removeWorkingCopy(previous);
                tab->modified = true;
                updateTabTitle(tab);
                showStatusFor(tab, QStringLiteral("Edited — press Ctrl+S to save (or Save As)"), 4000);
            }
            if (settled)
                settled(tab, tab && opened);
        },
        pageMap);
}

void MainWindow::noticeFileChanged(DocTab* tab)
{
    if (!tab->view)
        return;
    if (!tab->changedBar) {
        tab->changedBar = new FileChangedBar(tab->view);
        // The bar moves the document area's top: what floats below it follows.
        tab->changedBar->installEventFilter(this);
        const quint64 serial = tab->serial;
        connect(tab->changedBar, &FileChangedBar::reloadRequested, this, [this, serial] {
            if (DocTab* changed = tabBySerial(serial))
                reloadChangedFile(changed);
        });
    }
    if (!tab->changedBar->isVisible()) {
        qDebug() << "[Main] file changed on disk:" << tab->document->path();
        tab->changedBar->showBar();
        // The strip starts below the bar, which keeps Reload within reach.
        if (continuousMode && tab == currentTab())
            placeContinuousView();
    }
    // Rewritten in place, or no longer readable: none of its pages can be drawn until it
    // is reopened, and the views say so instead of waiting for them.
    if (tab->document->changedOnDisk()) {
        tab->view->setFileChanged(true);
        if (continuousView && continuousView->document() == tab->document.get())
            continuousView->setFileChanged(true);
    }
}

void MainWindow::reloadChangedFile(DocTab* tab)
{
    // A failed reload leaves the document open as it was, and the bar stays to try again.
    if (!tab->openHandled || refuseWhileEditing(tab))
        return;
    // What changed on disk is the user's file; the document may read a working copy of
    // this program's own, which nobody else writes.
    const QString path = tab->filePath.isEmpty() ? tab->document->path() : tab->filePath;
    if (tab->modified) {
        // The changes live in the document that the reload replaces.
        const quint64 serial = tab->serial;
        const auto answer = dialogs->question(
            this, QStringLiteral("Reload"),
            QStringLiteral("Reload \"%1\" from disk?\nThe changes not saved yet are lost.").arg(fileNameOf(path)),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        tab = tabBySerial(serial);
        if (answer != QMessageBox::Yes || !tab || !tab->openHandled || refuseWhileEditing(tab))
            return;
    }
    const QString previous = tab->document->path();
    reloadInBackground(tab, path, [this, path, previous](DocTab* tab, bool opened) {
        if (!tab)
            return;
        if (!opened) {
            dialogs->warning(this, QStringLiteral("Reload"),
                             QStringLiteral("Could not open \"%1\" again.\n\n%2")
                                 .arg(fileNameOf(path), openFailureReason(path, tab->document->lastError())));
            return;
        }
        // The working copy the tab read, and the changes in it, went with the reload.
        if (previous != path && previous != tab->filePath)
            safefile::removeWorkingCopy(previous);
        // The file on disk is another program's: none of its pages is known to be one the
        // user saw, so a request kept from before finds none of them.
        tab->pageIds.clear();
        if (tab->changedBar)
            tab->changedBar->hide();
        if (continuousMode && tab == currentTab())
            placeContinuousView();
        tab->modified = path != tab->filePath;
        updateTabTitle(tab);
        showStatusFor(tab, QStringLiteral("Reloaded: ") + fileNameOf(path), 3000);
    });
}
