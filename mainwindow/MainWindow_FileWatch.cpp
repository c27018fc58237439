#include "MainWindow.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSet>

#include "PdfDocument.h"

void MainWindow::watchOpenFiles(const QString& rearm)
{
    if (!rearm.isEmpty() && fileWatcher->files().contains(rearm))
        fileWatcher->removePath(rearm);
    // The user's files, whatever the tabs read: a tab working from a working copy (this
    // program's own file, which nobody else writes) still stands for its user's file.
    QSet<QString> wanted;
    for (const DocTab* tab : std::as_const(docTabs)) {
        if (!isOpen(tab) || tab->filePath.isEmpty())
            continue;
        const QFileInfo file(tab->filePath);
        wanted << file.absoluteFilePath() << file.absolutePath();
    }
    const QStringList watched = fileWatcher->files() + fileWatcher->directories();
    for (const QString& path : watched) {
        if (!wanted.contains(path))
            fileWatcher->removePath(path);
    }
    for (const QString& path : std::as_const(wanted)) {
        // A removed file cannot be watched; its folder tells when a file comes back.
        if (!watched.contains(path) && QFileInfo::exists(path))
            fileWatcher->addPath(path);
    }
}

void MainWindow::onWatchedPathChanged(const QString& path)
{
    // Renewed by the check: the file now under the name may be another one.
    if (fileWatcher->files().contains(path))
        fileWatcher->removePath(path);
    // A save replaces the user's file itself and reopens it before it ends; the print
    // dialog's loop delivers this meanwhile. Judged once neither runs, and only once.
    if (fileCheckHeld)
        return;
    if (holdWhileBusy([this] {
            fileCheckHeld = false;
            checkWatchedFiles();
        })) {
        fileCheckHeld = true;
        return;
    }
    checkWatchedFiles();
}

void MainWindow::checkWatchedFiles()
{
    for (DocTab* tab : std::as_const(docTabs)) {
        if (isOpen(tab) && (tab->document->fileChangedSinceOpen() || userFileChanged(tab)))
            noticeFileChanged(tab);
    }
    watchOpenFiles();
}
