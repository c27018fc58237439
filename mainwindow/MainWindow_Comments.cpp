// The comments list of each tab: one scan of the whole document on the pool, started at
// the reader's page, fed to the side panel in batches; afterwards each edit splices its
// page's rows. Also the answer to a click on a comment row.
#include "MainWindow.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>

#include "AnnotationManager.h"
#include "ContinuousView.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "TaskPool.h"
#include "ThumbnailPanel.h"

namespace {

// The panel is redrawn at most this often while a scan delivers pages.
constexpr int kCommentsBatchMs = 150;
// Activation zooms so that the annotation takes half the view's width, to at most 200 %.
constexpr double kActivationMaxZoom = 2.0;

// Replaces the page's entries by rows, keeping the list ordered by page.
void spliceComments(QList<AnnotInfo>& comments, int pageIndex, const QList<AnnotInfo>& rows)
{
    QList<AnnotInfo> spliced;
    spliced.reserve(comments.size() + rows.size());
    bool inserted = false;
    for (const AnnotInfo& info : std::as_const(comments)) {
        if (info.pageIndex == pageIndex)
            continue;
        if (!inserted && info.pageIndex > pageIndex) {
            spliced.append(rows);
            inserted = true;
        }
        spliced.append(info);
    }
    if (!inserted)
        spliced.append(rows);
    comments = std::move(spliced);
}

}  // namespace

void MainWindow::connectComments()
{
    connect(sidePanel, &ThumbnailPanel::requestComments, this, &MainWindow::onCommentsRequested);
    connect(sidePanel, &ThumbnailPanel::commentActivated, this, &MainWindow::onCommentActivated);
}

bool MainWindow::commentsTabShown() const
{
    return sidePanel->shownTab() == ThumbnailPanel::CommentsTab;
}

void MainWindow::onCommentsRequested()
{
    DocTab* tab = currentTab();
    if (!tab || !tab->annotations || !isOpen(tab))
        return;
    if (tab->commentsValid) {
        sidePanel->setComments(tab->comments);
        return;
    }
    if (tab->commentsScanRunning) {
        qDebug() << "[comments] FULL scan skipped (already in flight)";
        // The list may still hold another tab's rows: this tab's so far, or the wait.
        if (tab->comments.isEmpty())
            sidePanel->setCommentsLoading(true);
        else
            sidePanel->setComments(tab->comments);
        return;
    }
    startCommentsScan(tab);
}

void MainWindow::startCommentsScan(DocTab* tab)
{
    // A reload under way closes the file a scan would read; the reloaded tab asks again.
    if (tab->reloading) {
        if (tab == currentTab())
            sidePanel->setCommentsLoading(true);
        return;
    }
    const int pageCount = tab->document->pageCount();
    tab->commentsScanRunning = true;
    tab->commentsEditedDuringScan = false;
    const quint64 scan = ++tab->commentsScanSerial;
    const int start = std::max(std::min(tab->currentPage, pageCount - 1), 0);
    tab->comments.clear();
    tab->commentsValid = false;
    qDebug() << "[comments] FULL scan start pages=" << pageCount << "startPage=" << start;
    if (tab == currentTab())
        sidePanel->setCommentsLoading(true);

    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    auto* watcher = new QFutureWatcher<void>(this);
    auto* batch = new QTimer(this);
    batch->setSingleShot(true);
    batch->setInterval(kCommentsBatchMs);
    const quint64 serial = tab->serial;
    // The manager emits on the pool thread; with the window as context the handlers run
    // queued on the GUI thread, in emission order.
    const QMetaObject::Connection loaded = connect(
        tab->annotations, &AnnotationManager::pageAnnotsLoaded, this,
        [this, serial, scan, batch](int page, const QList<AnnotInfo>& annots) {
            onPageAnnotsLoaded(serial, scan, batch, page, annots);
        });
    const QMetaObject::Connection progress =
        connect(tab->annotations, &AnnotationManager::scanProgress, this, [this, serial, scan](int done, int total) {
            DocTab* t = tabBySerial(serial);
            if (t && t->commentsScanSerial == scan && t == currentTab())
                sidePanel->setCommentsScanProgress(done, total);
        });
    connect(batch, &QTimer::timeout, this, [this, serial, scan] {
        DocTab* t = tabBySerial(serial);
        if (t && t->commentsScanSerial == scan && t == currentTab())
            sidePanel->setComments(t->comments);
    });
    connect(watcher, &QFutureWatcher<void>::finished, this, [=, this] {
        disconnect(loaded);
        disconnect(progress);
        watcher->deleteLater();
        batch->stop();
        batch->deleteLater();
        onCommentsScanFinished(serial, scan, startMs);
    });
    // Pool thread: reads the pages through the manager, one PDFium hold per page. The
    // document stays open until it returns (closing and reloading wait for it).
    tab->commentsScan = QtConcurrent::run(TaskPool::instance(),
        [manager = tab->annotations, pageCount, start] { manager->scanComments(pageCount, start); });
    watcher->setFuture(tab->commentsScan);
}

void MainWindow::onPageAnnotsLoaded(quint64 serial, quint64 scan, QTimer* batch, int pageIndex,
                                    const QList<AnnotInfo>& annots)
{
    DocTab* tab = tabBySerial(serial);
    // Pages of a scan a reload stopped are of the old file.
    if (!tab || tab->commentsScanSerial != scan || annots.isEmpty())
        return;
    qDebug() << "[comments] recv page=" << pageIndex << "n=" << annots.size() << "cacheSize=" << tab->comments.size();
    spliceComments(tab->comments, pageIndex, annots);
    if (tab == currentTab() && commentsTabShown() && !batch->isActive())
        batch->start();
}

void MainWindow::onCommentsScanFinished(quint64 serial, quint64 scan, qint64 startMs)
{
    DocTab* tab = tabBySerial(serial);
    // A reload stops the scan and starts the list anew: what the stopped scan found is of
    // the old file.
    if (!tab || tab->commentsScanSerial != scan || !tab->commentsScanRunning)
        return;
    tab->commentsScanRunning = false;
    if (tab->commentsEditedDuringScan && isOpen(tab)) {
        // Pages read before an edit show the page as it was: this list is not the
        // document's. Scan again.
        qDebug() << "[comments] scan outdated by an edit — scanning again";
        startCommentsScan(tab);
        return;
    }
    tab->commentsValid = true;
    qDebug() << "[comments] scan DONE cacheSize=" << tab->comments.size() << "valid=" << "true";
    if (tab == currentTab()) {
        sidePanel->setComments(tab->comments);
        qDebug() << "[comments] FULL scan done pages=" << tab->document->pageCount()
                 << "found=" << tab->comments.size() << "ms=" << QDateTime::currentMSecsSinceEpoch() - startMs;
    }
}

void MainWindow::updateCommentsIncremental(DocTab* tab, int pageIndex)
{
    if (!tab)
        return;
    invalidateAnnotCache(tab, pageIndex);
    if (tab->commentsScanRunning)
        tab->commentsEditedDuringScan = true;
    if (!tab->commentsValid) {
        qDebug() << "[comments] cache build requested (was invalid)";
        if (tab == currentTab() && commentsTabShown())
            onCommentsRequested();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    const QList<AnnotInfo> rows = annotsForPage(tab, pageIndex);
    spliceComments(tab->comments, pageIndex, rows);
    qDebug() << "[perf] comments incremental page=" << pageIndex << "entries=" << rows.size()
             << "ms=" << timer.elapsed();
    if (tab == currentTab() && commentsTabShown())
        sidePanel->setComments(tab->comments);
}

void MainWindow::onCommentActivated(int pageIndex, int annotIndex)
{
    DocTab* tab = currentTab();
    if (!isOpen(tab))
        return;
    const int page = std::max(std::min(pageIndex, tab->document->pageCount() - 1), 0);
    const QList<AnnotInfo>& list = annotsForPage(tab, page);
    if (annotIndex < 0 || annotIndex >= list.size())
        return;
    const QRectF rect = list[annotIndex].rect.normalized();
    const AnnotInfo entry = list[annotIndex];
    const double oldZoom = tab->zoom;

    onPageChanged(page);
    if (continuousMode && continuousView) {
        continuousView->scrollToPage(page);
        return;
    }
    const double z = activationZoom(tab->view ? tab->view->width() : 0, rect.width(), oldZoom);
    tab->zoom = z;
    if (tab->view)
        tab->view->setZoom(z);
    if (zoomEdit)
        zoomEdit->setText(zoomText(z));
    if (tab->view)
        tab->view->centerOn(rect);
    refreshOverlay(tab, page);
    selectedAnnotPage = page;
    selectedAnnotIndex = annotIndex;
    selectedAnnot = annotRef(tab, page, annotIndex, entry);
    if (tab->view)
        tab->view->setSelectedAnnotRect(rect);
    qDebug().noquote() << QStringLiteral("[comments] activated page=%1 idx=%2 zoom=%3→%4 rect=(%5,%6,%7,%8)")
                              .arg(page)
                              .arg(annotIndex)
                              .arg(oldZoom, 0, 'f', 3)
                              .arg(z, 0, 'f', 3)
                              .arg(rect.x(), 0, 'f', 1)
                              .arg(rect.y(), 0, 'f', 1)
                              .arg(rect.width(), 0, 'f', 1)
                              .arg(rect.height(), 0, 'f', 1);
}

double MainWindow::activationZoom(int viewWidthPx, double rectWidthPt, double oldZoom)
{
    double z = 0.5 * viewWidthPx;
    if (rectWidthPt >= 1)
        z /= rectWidthPt;
    return std::max(std::min(z, kActivationMaxZoom), oldZoom);
}
