// Reopening a tab's document without a pause of the window: the new file, its thumbnail
// pool and its disk cache are opened on the pool while the tab shows the old one; the GUI
// thread swaps them in without a PDFium call or a wait, and the old file and pool are
// closed off the GUI thread.
#include "MainWindow.h"

#include <QApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QtConcurrent>

#include "AnnotationManager.h"
#include "InputBlocker.h"
#include "PdfRenderer.h"
#include "TaskPool.h"
#include "TextSearch.h"
#include "ThumbnailPanel.h"
#include "ThumbnailRenderPool.h"
#include "TileCacheFile.h"

QList<QFuture<void>> MainWindow::stopDocumentWorkLater(DocTab* tab)
{
    QList<QFuture<void>> running;
    // The panel's builds wait only for a build inside its PDFium section.
    if (tab->document)
        sidePanel->stopBuilds(tab->document.get());
    if (tab->renderer)
        tab->renderer->releaseDocument();
    if (tab->annotations)
        tab->annotations->cancelScan();
    if (tab->commentsScan.isRunning())
        running.append(tab->commentsScan);
    // What the scan still reports is of the old file.
    tab->commentsScanRunning = false;
    if (tab->document)
        running.append(textSearch->cancelFor(tab->document.get()));
    for (const QFuture<QString>& read : std::as_const(tab->regionReads))
        running.append(QFuture<void>(read));
    running.append(tab->writing);
    running.append(QFuture<void>(tab->ownCopy));
    return running;
}

ReopenedFile MainWindow::openForReload(QString path, bool withThumbnails, QList<QFuture<void>> readers,
                                       PdfRenderer* renderer, QThread* guiThread)
{
    // Pool thread (or the GUI thread for a reload that waits). The old file is closed only
    // once nothing reads it any more; the waits are here, where they hold up nobody.
    for (QFuture<void>& reader : readers)
        reader.waitForFinished();
    if (renderer)
        renderer->waitForRenders();

    ReopenedFile reopened;
    reopened.thumbnails = std::make_shared<ReopenedFile::Thumbnails>();
    reopened.file = PdfDocument::openApart(path);
    if (!reopened.file->isOpen())
        return reopened;
    reopened.tileCache = std::make_shared<TileCacheFile>();
    reopened.tileCache->open(path, reopened.file->diskFingerprint(), reopened.file->diskSize(),
                             reopened.file->pageCount());
    if (withThumbnails) {
        auto* pool = new ThumbnailRenderPool;
        if (pool->open(path)) {
            pool->moveToThread(guiThread);
            reopened.thumbnails->pool = pool;
        } else {
            delete pool;
        }
    }
    return reopened;
}

void MainWindow::closeInBackground(std::unique_ptr<PdfDocument::OpenedFile> file)
{
    if (!file || !file->isOpen())
        return;
    // Closing takes the PDFium mutex, which a page operation may hold for a long time;
    // and PDFium frees a large document for as long, which the GUI thread then does not
    // wait for.
    PdfDocument::OpenedFile* closing = file.release();
    documentCloses.removeIf([](const QFuture<void>& done) { return done.isFinished(); });
    documentCloses.append(QtConcurrent::run(TaskPool::instance(), [closing] { delete closing; }));
}

void MainWindow::dropReopened(ReopenedFile reopened)
{
    if (reopened.thumbnails)
        if (ThumbnailRenderPool* pool = reopened.thumbnails->take())
            pool->retire();
    if (reopened.file)
        closeInBackground(reopened.file->takeFile());
}

bool MainWindow::reloadDocument(DocTab* tab, const QString& path, const PageMapOf& pageMap)
{
    // A save reopens the file it wrote before it goes on. The window keeps painting and
    // taking results meanwhile, as it does while the save writes: the user's input waits,
    // and results that would change a document or open a box are held by the save.
    const QList<QFuture<void>> readers = stopDocumentWorkLater(tab);
    tab->reopening.waitForFinished();
    tab->reloading = true;
    InputBlocker blocker(qApp);
    connect(&blocker, &InputBlocker::closeRequested, this, [this](QWidget* window) {
        if (window == this)
            closeAfterSave = true;
    });
    QFutureWatcher<ReopenedFile> watcher;
    QEventLoop loop;
    connect(&watcher, &QFutureWatcher<ReopenedFile>::finished, &loop, &QEventLoop::quit);
    const QFuture<ReopenedFile> step = QtConcurrent::run(TaskPool::instance(), &MainWindow::openForReload, path, tab->thumbnails != nullptr,
                                                         readers, tab->renderer, thread());
    const quint64 serial = tab->serial;
    tab->reopening = QFuture<void>(step);
    watcher.setFuture(step);
    if (!watcher.isFinished())
        loop.exec();
    const ReopenedFile reopened = watcher.result();
    tab = tabBySerial(serial);
    if (!tab) {
        dropReopened(reopened);
        return false;
    }
    tab->reopening = {};
    tab->reloading = false;
    return adoptReopened(tab, path, reopened, pageMap);
}

void MainWindow::reloadInBackground(DocTab* tab, const QString& path, ReloadDone done, const PageMapOf& pageMap)
{
    const quint64 serial = tab->serial;
    const quint64 revision = tab->revision;
    // From here to the swap the tab takes no change: one made meanwhile would be made to
    // the file about to be replaced.
    editStarted(tab, QStringLiteral("reload"));
    tab->reloading = true;
    const QList<QFuture<void>> readers = stopDocumentWorkLater(tab);
    // Thumbnails are opened whether or not the tab has its pool yet: one the opening
    // hands over meanwhile is of the old file.
    const QFuture<ReopenedFile> step =
        QtConcurrent::run(TaskPool::instance(), &MainWindow::openForReload, path, true, readers, tab->renderer, thread());
    tab->reopening = QFuture<void>(step);
    auto* watcher = new QFutureWatcher<ReopenedFile>(this);
    connect(watcher, &QFutureWatcher<ReopenedFile>::finished, this, [this, watcher, serial, revision, path, done,
                                                                     pageMap] {
        watcher->deleteLater();
        const ReopenedFile reopened = watcher->result();
        // A result that ends in a box waits for a save under way and the results held
        // before it, as the result of a page operation does.
        runInOrder([this, serial, revision, path, done, pageMap, reopened] {
            DocTab* tab = tabBySerial(serial);
            if (!tab) {
                dropReopened(reopened);
                done(nullptr, false);
                return;
            }
            tab->reopening = {};
            tab->reloading = false;
            bool opened = false;
            if (tab->revision == revision) {
                opened = adoptReopened(tab, path, reopened, pageMap);
            } else {
                // Nothing lets a change in meanwhile; should one have come, the file
                // opened for the document before it is not what the tab holds now.
                qDebug() << "[Main] reload dropped: the document changed meanwhile" << path;
                dropReopened(reopened);
                tab->renderer->setDocument(tab->document.get());
                tab->renderer->requestPage(tab->currentPage, tab->zoom);
            }
            done(tab, opened);
            editEnded(serial);
            // What the side panel was refused meanwhile (a bookmark drop) is put back.
            tab = tabBySerial(serial);
            if (tab && tab->editsInFlight == 0 && panelsToRefresh.remove(serial) && tab == currentTab() &&
                isOpen(tab))
                refreshSidePanel(listIndexOf(tab), true);
        });
    });
    watcher->setFuture(step);
}
