#include "MainWindow.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTabWidget>

#include "AnnotationManager.h"
#include "ContinuousView.h"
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

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// A document PDFium could not read in full, or whose file changed since it was opened,
// would be written out with pieces missing: saving it is refused.
const QString kChangedOnDiskText =
    QStringLiteral("The file changed on disk while it was open; reopen it before saving.");

}  // namespace

QString MainWindow::makeTempPath(const QString& path)
{
    return safefile::createWorkingCopy(path, clock());
}

void MainWindow::prepareFlush(DocTab* tab, const QString& target)
{
    for (int page : std::as_const(tab->pagesToRegenerate))
        tab->annotations->regeneratePage(page);
    tab->pagesToRegenerate.clear();
    tab->annotations->setDocument(tab->document->handle(), target);
}

bool MainWindow::flushDocument(DocTab* tab, const QString& target, bool keepRevisions)
{
    if (target.isEmpty())
        return false;
    prepareFlush(tab, target);
    return tab->annotations->save(keepRevisions);
}

void MainWindow::onSaveFile()
{
    DocTab* tab = currentTab();
    // A document still being opened belongs to its opening stage and has nothing to save.
    if (!tab || !tab->openTask.isFinished() || saveRunning)
        return;
    if (!tab->modified) {
        showStatus(QStringLiteral("No unsaved changes"), 2000);
        return;
    }
    if (tab->document->changedOnDisk()) {
        dialogs->warning(this, QStringLiteral("Save"), kChangedOnDiskText);
        return;
    }
    const QString userPath = tab->filePath;
    const QString documentPath = tab->document->path();
    const QString workingCopy = makeTempPath(userPath);

    const SaveOutcome outcome = writeAndPlace(tab, workingCopy, userPath);
    if (outcome.changedOnDisk) {
        // Reads failed while the copy was written: it is incomplete.
        if (!workingCopy.isEmpty())
            safefile::removeWorkingCopy(workingCopy);
        dialogs->warning(this, QStringLiteral("Save"), kChangedOnDiskText);
        return;
    }
    if (!outcome.written) {
        qDebug() << "[save] writing the working copy failed:" << outcome.error;
        safefile::removeWorkingCopy(workingCopy);
        onSaveAsFile();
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
        onSaveAsFile();
        return;
    }

    const bool reopened = reloadDocument(tab, userPath);
    if (!reopened)
        reloadDocument(tab, workingCopy);
    QStringList released;
    if (reopened)
        released << workingCopy;
    if (documentPath != userPath)
        released << documentPath;
    releaseInBackground(outcome, released);
    tab->modified = false;
    updateTabTitle(tab);
    if (reopened) {
        showStatus(QStringLiteral("Saved: ") + fileNameOf(userPath), 3000);
    } else {
        dialogs->warning(this, QStringLiteral("Save"),
                         QStringLiteral("The document was saved, but it could not be opened again:\n") + userPath);
    }
}

void MainWindow::onSaveAsFile()
{
    DocTab* tab = currentTab();
    if (!tab || !tab->openTask.isFinished() || saveRunning)
        return;
    if (tab->document->changedOnDisk()) {
        dialogs->warning(this, QStringLiteral("Save As"), kChangedOnDiskText);
        return;
    }
    QString chosen = dialogs->saveFileName(this, QStringLiteral("Save As"), tab->filePath,
                                           QStringLiteral("PDF Files (*.pdf)"));
    if (chosen.isEmpty())
        return;
    chosen = withPdfSuffix(chosen);

    const QString userPath = tab->filePath;
    const QString documentPath = tab->document->path();
    QString error;
    const QString workingCopy = safefile::createWorkingCopy(chosen, clock(), &error);
    // The box says which folder refused (the temporary one holds the working copy) and
    // the system's reason.
    const auto failed = [&](const QString& where) {
        dialogs->warning(this, QStringLiteral("Save As"),
                         QStringLiteral("Could not write to:\n") + chosen + QStringLiteral("\n\n") + where +
                             QStringLiteral(":\n") + error);
        if (!workingCopy.isEmpty())
            safefile::removeWorkingCopy(workingCopy);
    };
    const QString inTemporaryFolder =
        QStringLiteral("The working copy could not be written in the temporary folder ") + QDir::tempPath();
    if (workingCopy.isEmpty()) {
        failed(inTemporaryFolder);
        return;
    }
    const SaveOutcome outcome = writeAndPlace(tab, workingCopy, chosen);
    if (outcome.changedOnDisk) {
        // Reads failed while the copy was written: it is incomplete.
        safefile::removeWorkingCopy(workingCopy);
        dialogs->warning(this, QStringLiteral("Save As"), kChangedOnDiskText);
        return;
    }
    error = outcome.error;
    if (!outcome.written) {
        qDebug() << "[save] writing the working copy failed:" << error;
        failed(inTemporaryFolder);
        return;
    }
    if (!outcome.placed) {
        qDebug() << "[save] replacing the file failed:" << error;
        failed(QStringLiteral("The file could not be written in the target folder ") +
               QFileInfo(chosen).absolutePath());
        return;
    }

    tab->filePath = chosen;
    const bool reopened = reloadDocument(tab, chosen);
    if (!reopened)
        reloadDocument(tab, workingCopy);
    QStringList released;
    if (reopened)
        released << workingCopy;
    if (documentPath != userPath && documentPath != chosen)
        released << documentPath;
    releaseInBackground(outcome, released);
    tab->modified = false;
    updateTabTitle(tab);
    if (reopened) {
        showNotice(QStringLiteral("Saved as: ") + fileNameOf(chosen), 4000);
    } else {
        dialogs->warning(this, QStringLiteral("Save As"),
                         QStringLiteral("The document was saved, but it could not be opened again:\n") + chosen);
    }
}

bool MainWindow::reloadDocument(DocTab* tab, const QString& path)
{
    stopDocumentWork(tab);
    // The document in the tab may hold the only copy of the user's edits: it goes only
    // once the new file has opened.
    const bool opened = tab->document->reopen(path);
    if (!opened) {
        qDebug() << "[save] reopening failed:" << path;
    } else {
        tab->renderer->setTileCache({});
        if (tab->thumbnails)
            tab->thumbnails->close();
        tab->commentsValid = false;
        tab->annotCache.clear();
        tab->overlayCapable.clear();
        tab->pagesToRegenerate.clear();
    }
    // Also after a failure: a flush pointed the manager at the file it wrote.
    tab->annotations->setDocument(tab->document->handle(), tab->document->path());
    attachAnnotLayer(tab);

    const int pageCount = tab->document->pageCount();
    tab->currentPage = std::clamp(tab->currentPage, 0, std::max(pageCount - 1, 0));
    tab->renderer->setCurrentPage(tab->currentPage);
    tab->renderer->setDocument(tab->document.get());

    if (opened) {
        if (tab->thumbnails && !tab->thumbnails->open(path)) {
            delete tab->thumbnails;
            tab->thumbnails = nullptr;
        }
        tab->tileCache = std::make_shared<TileCacheFile>();
        if (tab->tileCache->open(path, tab->document->fingerprint(), tab->document->fileSize(), pageCount))
            tab->renderer->setTileCache(tab->tileCache);
        if (tab->view)
            tab->view->documentReloaded();
    }
    refreshOverlay(tab, tab->currentPage);
    tab->renderer->requestPage(tab->currentPage, tab->zoom);

    if (tab == currentTab()) {
        refreshSidePanel(listIndexOf(tab), true);
        if (continuousMode && continuousView->document() == tab->document.get()) {
            // Still bound to this tab: the strip takes the reopened file in place, at the
            // reader's zoom and scroll position, and drops the old file's images.
            continuousView->setDocument(tab->document.get(), tab->renderer);
        } else if (continuousMode) {
            rebindContinuous(tab);
        }
    }
    return opened;
}

void MainWindow::adoptEditedFile(DocTab* tab, const QString& editedPath)
{
    if (tab->filePath.isEmpty())
        tab->filePath = tab->document->path();
    const QString previous = tab->modified ? tab->document->path() : QString();
    const QString workingCopy = makeTempPath(tab->filePath);

    QString error;
    if (workingCopy.isEmpty() || !safefile::moveOver(editedPath, workingCopy, &error)) {
        safefile::removeWorkingCopy(workingCopy);
        safefile::removeWorkingCopy(editedPath);
        dialogs->warning(this, QStringLiteral("Edit"),
                         QStringLiteral("Could not keep the edited document:\n") + editedPath);
        return;
    }
    if (!reloadDocument(tab, workingCopy)) {
        // The tab goes on with the document it had, unsaved changes and all.
        safefile::removeWorkingCopy(workingCopy);
        dialogs->warning(this, QStringLiteral("Edit"),
                         QStringLiteral("The edited document could not be opened:\n") + workingCopy);
        return;
    }
    if (!previous.isEmpty() && previous != workingCopy && previous != tab->filePath)
        safefile::removeWorkingCopy(previous);
    tab->modified = true;
    updateTabTitle(tab);
    showStatus(QStringLiteral("Edited — press Ctrl+S to save (or Save As)"), 4000);
}

void MainWindow::noticeFileChanged(DocTab* tab)
{
    if (!tab->view)
        return;
    if (!tab->changedBar) {
        tab->changedBar = new FileChangedBar(tab->view);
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
    // A failed reload leaves the document open as it was, and the bar stays to try again
    // with the same path.
    if (!tab->openTask.isFinished())
        return;
    if (tab->reloadPath.isEmpty())
        tab->reloadPath = tab->document->path();
    const QString path = tab->reloadPath;
    if (!reloadDocument(tab, path)) {
        dialogs->warning(this, QStringLiteral("Reload"),
                         QStringLiteral("Could not open \"%1\" again.\n\n%2")
                             .arg(fileNameOf(path), openFailureReason(path, tab->document->lastError())));
        return;
    }
    tab->reloadPath.clear();
    if (tab->changedBar)
        tab->changedBar->hide();
    if (continuousMode && tab == currentTab())
        placeContinuousView();
    // Changes made in memory went with the old document; a working copy is still
    // not the user's file.
    tab->modified = path != tab->filePath;
    updateTabTitle(tab);
    showStatus(QStringLiteral("Reloaded: ") + fileNameOf(path), 3000);
}
