#include "MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <memory>
#include <utility>

#include "AnnotationManager.h"
#include "FindBar.h"
#include "HeapTrim.h"
#include "PagePreview.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfRenderer.h"
#include "PdfView.h"
#include "ContinuousView.h"
#include "TaskPool.h"
#include "ThumbnailPanel.h"
#include "TextSearch.h"
#include "ThumbnailRenderPool.h"
#include "SafeFileOps.h"
#include "TileCacheFile.h"
#include "WindowDialogs.h"

// What the second opening stage hands back to the GUI thread.
struct MainWindow::InitResult {
    ThumbnailRenderPool* pool = nullptr;   // opened and living on the GUI thread, or null
};

namespace {

// What the first look at a page may cost the full render queued behind it.
constexpr int kFirstLookBudgetMs = 10;

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

}  // namespace

QString MainWindow::openFailureReason(const QString& path, unsigned long error)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("The file does not exist.");
    if (info.isDir())
        return QStringLiteral("It is a folder, not a file.");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("The file could not be read: ") + file.errorString() + QLatin1Char('.');
    if (file.size() == 0)
        return QStringLiteral("The file is empty.");
    switch (error) {
    case FPDF_ERR_FILE:
        return QStringLiteral("The file could not be read.");
    case FPDF_ERR_FORMAT:
        return QStringLiteral("The file is not a PDF document, or it is damaged.");
    case FPDF_ERR_PASSWORD:
        return QStringLiteral("The document is protected by a password; password-protected files are not supported.");
    case FPDF_ERR_SECURITY:
        return QStringLiteral("The document is protected in a way this program does not support.");
    default:
        return QStringLiteral("The document could not be opened.");
    }
}

bool MainWindow::openDocumentTask(PdfDocument* document, QString path, QSize viewArea, qreal pixelRatio,
                                  std::shared_ptr<QImage> firstLook, std::shared_ptr<TileCacheFile> cache)
{
    // Pool thread: the record is not touched, only its document and its disk cache, which
    // nothing else reads until the watcher reports back.
    if (!document->open(path, QString()))
        return false;
    // The disk cache is open before page 1 is asked for: page 1 is the page every reopening
    // shows first, read from the cache, and the one a first opening stores there. A cache
    // that cannot be opened leaves the tab rendering without one.
    cache->open(path, document->fingerprint(), document->fileSize(), document->pageCount());
    // The first page at about the size it will be shown, when it is quick to draw: the tab
    // shows it while the full-quality render runs.
    if (document->pageCount() > 0) {
        const QSizeF size = document->pageSize(0);
        const double zoom = fittedZoom(viewArea, size.width(), size.height());
        *firstLook = renderPagePreview(*document, 0, zoom * pixelRatio, kFirstLookBudgetMs);
    }
    return true;
}

MainWindow::InitResult MainWindow::computeInitResult(QString path, QThread* guiThread)
{
    // Pool thread.
    InitResult result;
    auto* pool = new ThumbnailRenderPool;
    if (pool->open(path)) {
        // The pool is used from the GUI thread from now on; its worker thread is its own.
        pool->moveToThread(guiThread);
        result.pool = pool;
    } else {
        pool->close();
        delete pool;
    }
    return result;
}

bool MainWindow::isOpen(const DocTab* tab)
{
    return tab && tab->document && tab->openHandled && tab->document->handle();
}

DocTab* MainWindow::currentTab() const
{
    return tabForView(tabs ? tabs->currentWidget() : nullptr);
}

DocTab* MainWindow::tabForView(QWidget* view) const
{
    if (!view)
        return nullptr;
    for (DocTab* tab : docTabs)
        if (tab->view && static_cast<QWidget*>(tab->view) == view)
            return tab;
    return nullptr;
}

DocTab* MainWindow::tabBySerial(quint64 serial) const
{
    for (DocTab* tab : docTabs)
        if (tab->serial == serial)
            return tab;
    return nullptr;
}

int MainWindow::listIndexOf(const DocTab* tab) const
{
    return int(docTabs.indexOf(const_cast<DocTab*>(tab)));
}

QString MainWindow::tabText(const DocTab* tab) const
{
    const QString path = tab->filePath.isEmpty() && isOpen(tab) ? tab->document->path() : tab->filePath;
    return (tab->modified ? QStringLiteral("● ") : QString()) + fileNameOf(path);
}

void MainWindow::showStatus(const QString& text, int timeoutMs)
{
    noticeTimer->stop();
    heldPageStatus.clear();
    statusBar()->showMessage(text, timeoutMs);
}

void MainWindow::showNotice(const QString& text, int timeoutMs)
{
    showStatus(text, timeoutMs);
    noticeTimer->start(timeoutMs);
}

void MainWindow::showStatusFor(const DocTab* tab, const QString& text, int timeoutMs)
{
    if (tab != currentTab() && noticeTimer->isActive())
        return;
    showStatus(text, timeoutMs);
}

void MainWindow::onNoticeTimeout()
{
    if (heldPageStatus.isEmpty())
        return;
    const QString text = heldPageStatus;
    heldPageStatus.clear();
    statusBar()->showMessage(text, heldPageTimeoutMs);
}

void MainWindow::addWelcomePage()
{
    tabs->addTab(new PdfView(tabs), QStringLiteral("Welcome"));
}

void MainWindow::onOpenFile()
{
    const QString path = dialogs->openFileName(this, QStringLiteral("Open PDF"), QString(),
                                               QStringLiteral("PDF Files (*.pdf)"));
    if (!path.isEmpty())
        openFile(path);
}

void MainWindow::openFile(const QString& path)
{
    if (docTabs.isEmpty() && tabs->count() == 1) {
        QWidget* welcome = tabs->widget(0);
        tabs->removeTab(0);
        delete welcome;
    }
    const QString fileName = fileNameOf(path);

    auto* tab = new DocTab;
    tab->serial = ++lastSerial;
    tab->filePath = path;
    tab->document = std::make_unique<PdfDocument>();
    // The file loads while the tab's widgets are made: a new view's OpenGL set-up takes
    // longer than loading most files, and the first page can only be asked for after both.
    const QWidget* area = tabs->currentWidget();
    auto firstLook = std::make_shared<QImage>();
    tab->tileCache = std::make_shared<TileCacheFile>();
    tab->openTask = QtConcurrent::run(TaskPool::instance(), &MainWindow::openDocumentTask, tab->document.get(), path,
                                      area ? area->size() : tabs->size(), devicePixelRatioF(), firstLook,
                                      tab->tileCache);
    tab->renderer = new PdfRenderer(this);
    tab->annotations = new AnnotationManager(this);
    tab->view = takePageView();
    tab->view->setDarkMode(darkMode);
    tab->view->setViewState(0);
    tab->view->beginLoading();

    docTabs.append(tab);
    const int index = tabs->addTab(tab->view, fileName + QStringLiteral("…"));
    tabs->setCurrentIndex(index);
    showStatus(QStringLiteral("Opening: ") + fileName + QStringLiteral("  (large files may take a moment…)"));
    connectTab(tab);

    auto* watcher = new QFutureWatcher<bool>(this);
    const quint64 serial = tab->serial;
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, serial, path, fileName, firstLook] {
        // A failure opens a box and removes a tab: during a save it waits, and so does the
        // rest, which keeps the order of what the window shows.
        runInOrder([this, watcher, serial, path, fileName, firstLook] {
            watcher->deleteLater();
            onOpenFinished(serial, watcher->result(), path, fileName, std::exchange(*firstLook, QImage()));
        });
    });
    watcher->setFuture(tab->openTask);
}

void MainWindow::connectTab(DocTab* tab)
{
    const quint64 serial = tab->serial;
    connectTabView(tab);
    connect(tab->renderer, &PdfRenderer::sourceChanged, this, [this, serial] {
        if (DocTab* changed = tabBySerial(serial))
            noticeFileChanged(changed);
    });
    // A save drew text boxes with another font subset: images made before are of the old
    // content, the page on screen is rendered again.
    connect(tab->annotations, &AnnotationManager::pagesRedrawn, this, [this, serial](const QList<int>& pages) {
        DocTab* t = tabBySerial(serial);
        if (!t || !isOpen(t))
            return;
        for (const int page : pages) {
            if (t->view && t->view->currentPage() == page)
                rerenderPage(t, page, QRectF());
            else if (t->renderer)
                t->renderer->invalidatePage(page);
        }
    });
}

void MainWindow::connectTabView(DocTab* tab)
{
    const quint64 serial = tab->serial;
    connect(tab->view, &PdfGpuView::textRegionSelected, this, &MainWindow::onTextRegionSelected);
    tab->scrolledConnection = connect(tab->view, &PdfGpuView::scrolledToPage, this,
                                      [this, serial](int page) { onViewScrolledToPage(serial, page); });
    connect(tab->view, &PdfGpuView::zoomChanged, this, [this, serial](double z) { onViewZoomChanged(serial, z); });
    connect(tab->view, &PdfGpuView::tilesNeeded, tab->renderer, &PdfRenderer::requestRegion);
    connect(tab->renderer, &PdfRenderer::regionReady, tab->view,
            [this, serial](int page, double scale, QRect regionPx, const QImage& image) {
                onRendererRegionReady(serial, page, scale, regionPx, image);
            });
    connectTabMarkup(tab);
}

void MainWindow::onOpenFinished(quint64 serial, bool opened, const QString& path, const QString& fileName,
                                const QImage& firstLook)
{
    DocTab* tab = tabBySerial(serial);
    if (!tab)
        return;

    if (!opened) {
        const QString reason = openFailureReason(path, tab->document->lastError());
        disconnect(tab->scrolledConnection);
        docTabs.removeOne(tab);
        tabs->removeTab(tabs->indexOf(tab->view));
        delete tab->view;
        tab->view = nullptr;
        destroyTab(tab, QString(), false);
        // The welcome page first: its tab change writes the start message, which the
        // failure must replace.
        if (docTabs.isEmpty())
            addWelcomePage();
        showStatus(QStringLiteral("Failed to open: ") + fileName, 4000);
        dialogs->warning(this, QStringLiteral("Open PDF"),
                         QStringLiteral("Could not open \"%1\".\n\n%2").arg(fileName, reason));
        return;
    }

    PdfDocument* document = tab->document.get();
    tab->openHandled = true;
    tab->userFile = FileIdentity::ofPath(path);
    watchOpenFiles();
    tab->renderer->setDocument(document);
    tab->annotations->setDocument(document->handle(), path);
    attachAnnotLayer(tab);
    if (tab->tileCache->isOpen())
        tab->renderer->setTileCache(tab->tileCache);

    connect(tab->renderer, &PdfRenderer::pagePartial, this,
            [this, serial](int page, double scale, const QImage& image) {
                onRendererPagePartial(serial, page, scale, image);
            });
    tab->pageReadyConnection = connect(tab->renderer, &PdfRenderer::pageReady, this,
                                       [this, serial](int page, const QImage& image) {
                                           onRendererPageReady(serial, page, image);
                                       });

    tabs->setTabText(tabs->indexOf(tab->view), fileName);
    setWindowTitle(QStringLiteral("Velmora PDF — ") + fileName);
    if (document->pageCount() == 0) {
        // Nothing to render: the view says so instead of waiting for a page.
        showStatus(QStringLiteral("Opened: %1 — the document has no pages").arg(fileName), 5000);
        tab->view->showNoPages();
        startInitStage(tab);
        if (tab == currentTab())
            refreshSidePanel(listIndexOf(tab), false);
        return;
    }
    showStatus(QStringLiteral("Opened: %1  (%2 pages)").arg(fileName).arg(document->pageCount()), 5000);

    const QSizeF size = document->pageSize(0);
    const double fitted = fittedZoom(tab->view->size(), size.width(), size.height());
    if (fitted > 0) {
        tab->zoom = fitted;
        tab->view->setZoom(fitted);
        zoomEdit->setText(zoomText(fitted));
    }
    tab->view->setPendingPage(0, size.width(), size.height());
    if (!firstLook.isNull()) {
        qDebug() << "[perf] placeholder feed first look page=" << 0;
        tab->view->setPlaceholder(firstLook);
    }
    refreshOverlay(tab, 0);
    tab->renderer->requestPage(0, tab->zoom);
    // The thumbnail pool loads the file again under the PDFium lock: the page goes first.
    startInitStage(tab);

    if (tab == currentTab()) {
        refreshSidePanel(listIndexOf(tab), false);
        if (continuousMode)
            rebindContinuous(tab);
    }
}

void MainWindow::startInitStage(DocTab* tab)
{
    // The result describes the file as it is now: a reload before it returns makes it
    // stale, which the document's open serial tells.
    const quint64 serial = tab->serial;
    const quint64 openSerial = tab->document->openSerial();
    auto* watcher = new QFutureWatcher<InitResult>(this);
    connect(watcher, &QFutureWatcher<InitResult>::finished, this, [this, watcher, serial, openSerial] {
        watcher->deleteLater();
        onInitResultReady(serial, openSerial, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(TaskPool::instance(), &MainWindow::computeInitResult, tab->document->path(), thread()));
}

void MainWindow::onInitResultReady(quint64 serial, quint64 openSerial, const InitResult& result)
{
    DocTab* tab = tabBySerial(serial);
    if (!tab || !tab->document->handle() || tab->document->openSerial() != openSerial) {
        // The tab is gone, or its document was reopened from another file (or another
        // content) meanwhile, or could not be: its fingerprint and its pool describe the
        // file as it was. A reload opened the disk cache of the new file itself; the
        // pool is made anew.
        // Its worker closes its own document as it ends, which may wait for the PDFium
        // mutex: not here.
        if (result.pool)
            result.pool->retire();
        if (tab) {
            qDebug() << "[Main] stale opening result dropped for" << tab->document->path();
            if (!tab->thumbnails && isOpen(tab))
                startInitStage(tab);
        }
        return;
    }
    if (tab->thumbnails)
        tab->thumbnails->retire();
    tab->thumbnails = result.pool;
    if (tab == currentTab()) {
        // The list is built anew for the pool: the reader's page is marked again.
        sidePanel->setDocument(tab->document.get(), tab->renderer, tab->thumbnails, false);
        sidePanel->setCurrentPage(tab->currentPage);
    }
}

double MainWindow::fittedZoom(QSize viewPx, double w, double h)
{
    if (w <= 0 || h <= 0)
        return 0;
    const double zx = std::max(viewPx.width() - 16, 100) / w;
    const double zy = std::max(viewPx.height() - 16, 100) / h;
    return std::clamp(std::min(zx, zy), kMinZoom, 4.0);
}

QString MainWindow::zoomText(double zoom)
{
    return QString::number(qRound(zoom * 100)) + QLatin1Char('%');
}

void MainWindow::updateTabTitle(DocTab* tab)
{
    if (!tab || !tab->view || tabs->indexOf(tab->view) < 0)
        return;
    const QString text = tabText(tab);
    // Setting a tab's text lays the tab bar out again and repaints the window around it,
    // even when the text is the same: every markup commit comes here.
    const int index = tabs->indexOf(tab->view);
    if (tabs->tabText(index) != text)
        tabs->setTabText(index, text);
    if (tab == currentTab())
        setWindowTitle(QStringLiteral("Velmora PDF — ") + text);
}

void MainWindow::refreshSidePanel(int listIndex, bool force)
{
    if (listIndex < 0 || listIndex >= docTabs.size()) {
        sidePanel->clear();
        // The panel's clear leaves the comment rows; with no document bound they would
        // list a closed (or another) document's annotations.
        sidePanel->setCommentsLoading(false);
        return;
    }
    DocTab* tab = docTabs[listIndex];
    sidePanel->setUserFilePath(tab->filePath);
    sidePanel->setDocument(tab->document.get(), tab->renderer, tab->thumbnails, force);
    sidePanel->setCurrentPage(tab->currentPage);
    if (!tab->annotations || !isOpen(tab)) {
        sidePanel->setCommentsLoading(false);
        return;
    }
    sidePanel->setAnnotationManager(tab->annotations, tab->document->pageCount());
    sidePanel->setComments(tab->commentsValid ? tab->comments : QList<AnnotInfo>());
    // Bound while the Comments tab shows: the list is built (or shown) now.
    if (tab == currentTab() && commentsTabShown())
        onCommentsRequested();
}

void MainWindow::rebindContinuous(DocTab* tab)
{
    // The strip starts at the reader's zoom. Starting it at the full-quality render scale
    // (4000 pixels on the long side, 505 % for a letter page) showed the page five times
    // larger than the reader had it; the strip takes full-quality images at any zoom, so
    // nothing is rendered again for it.
    qDebug() << "[perf] cont inherit renderScale from single =" << tab->zoom << "(tabZoom=" << tab->zoom << ")";
    continuousView->setZoom(tab->zoom);
    continuousView->setDocument(tab->document.get(), tab->renderer);
    continuousView->setFileChanged(tab->document->changedOnDisk());
}

namespace {

// The tab's page, when its view lacks it and only the disk cache holds it, is read from now
// on: the rest of a tab change (the side panel bound to the tab, the hidden tabs let go
// of) takes tens of milliseconds, which the read need not wait for. A page in memory is
// left to the end of the change, where it is handed over at once.
void readShownPageAhead(DocTab* tab)
{
    PdfGpuView* view = tab->view;
    const int page = tab->currentPage;
    if (!view || !tab->renderer || !tab->renderer->hasOpenDocument())
        return;
    if (view->currentPage() == page && view->hasImage() && !view->isLoading())
        return;
    if (tab->renderer->pageInFlight(page) || !tab->renderer->cachedImage(page).isNull())
        return;
    (void)tab->renderer->requestFromCache(page);
}

}  // namespace

void MainWindow::onTabChanged(int index)
{
    Q_UNUSED(index);
    hideNoteTip();
    // A stamp is placed on the document it was asked for.
    endSignaturePick();
    selectedAnnotPage = -1;
    selectedAnnotIndex = -1;
    DocTab* tab = currentTab();
    if (tab && tab->view)
        tab->view->clearSelectedAnnot();
    if (tab && !continuousMode && isOpen(tab))
        readShownPageAhead(tab);

    // The hits belong to the tab that was current: stop that search and drop its hits so
    // nothing of it reaches the new tab.
    textSearch->clear();
    searchResults.clear();
    currentHit = -1;
    pickedHit = -1;
    findBar->reset();
    sidePanel->clearSearchResults();
    clearSearchHighlights();

    // A run of page changes waiting to settle belongs to the tab left: its page is asked
    // for when that tab is shown again.
    settleTimer->stop();
    firstMissMs = 0;

    // The grid is shared; the tool is each view's own.
    sidePanel->setActiveTool(tab && tab->view ? tab->view->tool() : 0);
    if (!tab) {
        refreshSidePanel(-1, false);
        setWindowTitle(QStringLiteral("Velmora PDF"));
        showStatus(QStringLiteral("Velmora PDF  ·  Open a PDF to get started"));
        // The welcome page has no document to find in and no zoom of its own.
        zoomEdit->setText(zoomText(1.0));
        if (findBar->isVisible())
            findBar->closeBar();
        if (continuousMode)
            continuousView->clearDocument();
        return;
    }
    shownOrder.removeOne(tab->serial);
    shownOrder.prepend(tab->serial);
    trimHiddenTabs();
    const bool open = isOpen(tab);
    refreshSidePanel(open ? listIndexOf(tab) : -1, false);
    setWindowTitle(QStringLiteral("Velmora PDF — ") + tabText(tab));
    showStatus(QStringLiteral("Page %1 / %2").arg(tab->currentPage + 1).arg(open ? tab->document->pageCount() : 0),
               2000);
    zoomEdit->setText(zoomText(tab->zoom));
    if (continuousMode)
        placeContinuousView();
    // Below this tab's notice that its file changed, when it has one.
    if (findBar->isVisible())
        placeFindBar(false);
    if (continuousMode && open) {
        const bool otherDocument = continuousView->document() != tab->document.get();
        rebindContinuous(tab);
        // The strip shows this tab where its reader left it.
        if (otherDocument)
            continuousView->scrollToPage(tab->currentPage);
        refreshOverlay(tab, tab->currentPage);
    } else if (open) {
        completeShownPage(tab);
    }
}

void MainWindow::completeShownPage(DocTab* tab)
{
    // The tab was left before its page was rendered (its settle, forced render or disk
    // read dropped or never asked for): nothing else asks again, so its view would keep
    // the placeholder for good.
    const int page = tab->currentPage;
    PdfGpuView* view = tab->view;
    // A tab whose opening has not been handed to its renderer yet asks for page 1 then.
    if (!view || !tab->renderer->hasOpenDocument()
        || (view->currentPage() == page && view->hasImage() && !view->isLoading()))
        return;
    if (tab->renderer->pageInFlight(page))
        return;
    if (tab->renderer->requestFromCache(page))
        return;
    if (view->currentPage() != page)
        showPendingPage(tab, page);
    else
        view->beginLoading();
    qDebug() << "[Main] tab shown without its page — starting render for page" << page;
    tab->renderer->requestPage(page, tab->zoom);
}

void MainWindow::trimHiddenTabs()
{
    const DocTab* shown = currentTab();
    qint64 kept = 0;
    int hidden = 0;
    for (quint64 serial : std::as_const(shownOrder)) {
        DocTab* tab = tabBySerial(serial);
        if (!tab || tab == shown || !isOpen(tab) || !tab->view || !tab->renderer)
            continue;
        const bool recent = hidden++ < kRecentHiddenTabs;
        const qint64 bytes = tab->renderer->cachedImage(tab->currentPage).sizeInBytes();
        const bool keep = bytes > 0 && kept + bytes <= kHiddenTabsImageBudget;
        if (keep)
            kept += bytes;
        tab->renderer->trimMemory(keep ? tab->currentPage : -1);
        if (recent && keep)
            continue;
        tab->view->releasePage();
        if (recent || !tab->view->context())
            continue;
        // Not while the tab widget is in the middle of a change (a tab closing) that
        // brought us here.
        QMetaObject::invokeMethod(
            this,
            [this, serial] {
                DocTab* later = tabBySerial(serial);
                if (later && later != currentTab() && later->view && later->view->context()
                    && (later->view->pageReleased() || !later->view->hasImage()))
                    renewTabView(later);
            },
            Qt::QueuedConnection);
    }
}

void MainWindow::onTabClose(int index)
{
    DocTab* tab = tabForView(tabs->widget(index));
    if (!tab)
        return;
    if (tab->adoptionsInFlight > 0) {
        const quint64 serial = tab->serial;
        tabs->setCurrentWidget(tab->view);
        if (!confirmCloseDuringOperation(tab))
            return;
        tab = tabBySerial(serial);
        if (!tab)
            return;
    }
    if (tab->modified) {
        tabs->setCurrentWidget(tab->view);
        const auto answer = dialogs->question(
            this, QStringLiteral("Unsaved Changes"),
            QStringLiteral("Do you want to save changes to \"%1\"?").arg(fileNameOf(tab->filePath)),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        if (answer == QMessageBox::Cancel)
            return;
        if (answer == QMessageBox::Yes) {
            const quint64 serial = tab->serial;
            onSaveFile();
            tab = tabBySerial(serial);
            if (!tab || tab->modified)
                return;
        }
    }

    const QString workingCopy = workingCopyOf(tab);

    docTabs.removeOne(tab);
    watchOpenFiles();
    tab->renderer->cancelPending();
    disconnect(tab->pageReadyConnection);
    disconnect(tab->scrolledConnection);
    tabs->removeTab(tabs->indexOf(tab->view));
    delete tab->view;
    tab->view = nullptr;

    if (docTabs.isEmpty()) {
        addWelcomePage();
        refreshSidePanel(-1, false);
        setWindowTitle(QStringLiteral("Velmora PDF"));
    }
    destroyTab(tab, workingCopy, true);
}

QString MainWindow::workingCopyOf(const DocTab* tab)
{
    const QString documentPath = tab->openTask.isFinished() ? tab->document->path() : QString();
    return !documentPath.isEmpty() && documentPath != tab->filePath ? documentPath : QString();
}

void MainWindow::stopDocumentWork(DocTab* tab)
{
    // The side panel's background builds read the document of the tab they are bound to.
    // The panel and the strip stay bound: a reload re-binds them in place, keeping where
    // the reader was; only a closing tab unbinds them.
    if (tab->document)
        sidePanel->stopBuilds(tab->document.get());
    if (tab->renderer)
        tab->renderer->setDocument(nullptr);
    if (tab->annotations)
        tab->annotations->cancelScan();
    if (tab->commentsScan.isRunning())
        tab->commentsScan.waitForFinished();
    tab->commentsScanRunning = false;
    if (tab->document)
        textSearch->cancelAndWait(tab->document.get());
    for (QFuture<QString>& read : tab->regionReads)
        read.waitForFinished();
    tab->regionReads.clear();
    // Results are held while a save waits for its writing, so nothing should reach here
    // then; if something does, the handle stays open until the writer is done with it.
    tab->writing.waitForFinished();
    tab->ownCopy.waitForFinished();
}

void MainWindow::destroyTab(DocTab* tab, const QString& workingCopy, bool onPool)
{
    shownOrder.removeOne(tab->serial);
    // The signature being placed on this document goes with it, password and all.
    if (tab->serial == signPickSerial)
        endSignaturePick();
    if (signDraftActive && tab->serial == signDraftSerial)
        resetSignDraft();
    // GUI thread: every QObject of the record goes here. The stage-one task may still be
    // opening the document; everything below that reads it waits for it first.
    if (tab->document && continuousView && continuousView->document() == tab->document.get())
        continuousView->clearDocument();
    if (tab == currentTab())
        sidePanel->clear();
    if (!onPool) {
        stopDocumentWork(tab);
        tab->reopening.waitForFinished();
        delete tab->thumbnails;
        delete tab->annotations;
        delete tab->renderer;   // waits for its own pools
        tab->tileCache.reset();
        QFuture<bool> openTask = tab->openTask;
        std::unique_ptr<PdfDocument> document = std::move(tab->document);
        // A page operation's result the tab was reopening from: nothing adopts it now.
        const QString adopting = tab->adoptingCopy;
        delete tab;
        openTask.waitForFinished();
        document.reset();
        safefile::removeWorkingCopy(workingCopy);
        safefile::removeWorkingCopy(adopting);
        return;
    }

    // Nothing here waits: work still reading the document may wait for the PDFium mutex,
    // which a page operation of another tab can hold for minutes. It is waited for on the
    // pool, and the renderer and annotation manager it may use go once it has ended.
    QList<QFuture<void>> readers = stopDocumentWorkLater(tab);
    readers.append(tab->reopening);
    if (tab->thumbnails)
        tab->thumbnails->retire();
    tab->thumbnails = nullptr;
    bool inUse = tab->renderer->rendersRunning();
    for (const QFuture<void>& reader : std::as_const(readers))
        inUse = inUse || !reader.isFinished();
    auto* watcher = new QFutureWatcher<void>(QCoreApplication::instance());
    QObject::connect(watcher, &QFutureWatcher<void>::finished, watcher, &QObject::deleteLater);
    PdfRenderer* renderer = inUse ? tab->renderer : nullptr;
    AnnotationManager* annotations = inUse ? tab->annotations : nullptr;
    if (inUse) {
        // Deleted on the GUI thread once the work has ended, before the document: results
        // of that work still queued for the renderer read it.
        QObject::disconnect(renderer, nullptr, nullptr, nullptr);
        QObject::disconnect(annotations, nullptr, nullptr, nullptr);
        renderer->setParent(watcher);
        annotations->setParent(watcher);
    } else {
        delete tab->annotations;
        delete tab->renderer;
    }
    tab->annotations = nullptr;
    tab->renderer = nullptr;
    tab->tileCache.reset();

    // Pool thread: the tab is gone; its document is closed once its opening has ended,
    // and its working copy and the cache file kept for it are removed. What the tab freed
    // is then given back, so that tabs opened and closed do not leave the process larger.
    const auto closeDocument = [openTask = tab->openTask, workingCopy](PdfDocument* document) {
        QFuture<bool>(openTask).waitForFinished();
        delete document;
        safefile::removeWorkingCopy(workingCopy);
        heaptrim::giveBackFreed();
    };
    PdfDocument* document = tab->document.release();
    delete tab;

    documentCloses.removeIf([](const QFuture<void>& done) { return done.isFinished(); });
    if (!inUse) {
        const QFuture<void> closing =
            QtConcurrent::run(TaskPool::instance(), [closeDocument, document] { closeDocument(document); });
        documentCloses.append(closing);
        watcher->setFuture(closing);
        return;
    }
    // Owned here until the renderer has gone; freed with the application at the latest.
    auto held = std::make_shared<std::unique_ptr<PdfDocument>>(document);
    QObject::connect(watcher, &QFutureWatcher<void>::finished, watcher,
                     [held, closeDocument, renderer, annotations] {
                         delete annotations;
                         delete renderer;
                         PdfDocument* closing = held->release();
                         TaskPool::instance()->start(
                             [closeDocument, closing] { closeDocument(closing); });
                     });
    // Counted as a document closing from here: its close follows the wait.
    const QFuture<void> waiting = QtConcurrent::run(TaskPool::instance(), [readers, renderer]() mutable {
        for (QFuture<void>& reader : readers)
            reader.waitForFinished();
        renderer->waitForRenders();
    });
    documentCloses.append(waiting);
    watcher->setFuture(waiting);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!confirmWindowCloseDuringOperations()) {
        event->ignore();
        return;
    }
    int modifiedCount = 0;
    for (DocTab* tab : std::as_const(docTabs))
        if (tab->modified)
            ++modifiedCount;
    if (modifiedCount == 0) {
        event->accept();
        return;
    }
    const auto answer = dialogs->question(
        this, QStringLiteral("Unsaved Changes"),
        QStringLiteral("Do you want to save changes to %1 document(s)?").arg(modifiedCount),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Cancel) {
        event->ignore();
        return;
    }
    if (answer == QMessageBox::Yes) {
        QList<quint64> serials;
        for (DocTab* tab : std::as_const(docTabs))
            serials << tab->serial;
        for (quint64 serial : serials) {
            DocTab* tab = tabBySerial(serial);
            if (!tab || !tab->modified)
                continue;
            tabs->setCurrentWidget(tab->view);
            onSaveFile();
        }
        // A document whose Save failed, or whose Save As was cancelled, keeps the window
        // open, as it keeps a tab open.
        for (DocTab* tab : std::as_const(docTabs)) {
            if (tab->modified) {
                event->ignore();
                return;
            }
        }
    }
    event->accept();
}
