#include "MainWindow.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

#include "ContinuousView.h"
#include "FindBar.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfRenderer.h"
#include "ThumbnailPanel.h"

void MainWindow::showStatusPage(const DocTab* tab, int page, int timeoutMs, const QString& suffix)
{
    // A tab in the background (one that just received a page) renders too.
    if (tab != currentTab())
        return;
    // What to do next in placing a signature stays up while the user does it: the page
    // that a placed draft has rendered again says nothing new.
    if (tab->serial == signPickSerial || (signDraftActive && tab->serial == signDraftSerial))
        return;
    const QString text = QStringLiteral("Page %1 / %2").arg(page + 1).arg(tab->document->pageCount()) + suffix;
    // A save's progress is a notice too: a page arriving meanwhile waits behind it.
    if (noticeTimer->isActive() || saveRunning) {
        heldPageStatus = text;
        heldPageTimeoutMs = timeoutMs;
        return;
    }
    showStatus(text, timeoutMs);
}

void MainWindow::onPageChanged(int req)
{
    hideNoteTip();
    selectedAnnotPage = -1;
    selectedAnnotIndex = -1;
    DocTab* tab = currentTab();
    if (tab && tab->view)
        tab->view->clearSelectedAnnot();
    qDebug() << "[Main] onPageChanged req=" << req << "hasTab=" << (tab != nullptr) << "isOpen=" << isOpen(tab)
             << "current=" << (tab ? tab->currentPage : -99);
    if (!isOpen(tab))
        return;

    const int p = std::max(std::min(req, tab->document->pageCount() - 1), 0);
    if (p == tab->currentPage)
        return;
    if (tab->document->fileChangedSinceOpen())
        noticeFileChanged(tab);
    tab->currentPage = p;
    tab->renderer->setCurrentPage(p);
    refreshOverlay(tab, p);

    const QSizeF size = tab->document->pageSize(p);
    const QImage cached = tab->renderer->cachedImage(p);
    if (!cached.isNull())
        tab->view->setPage(p, cached, size.width(), size.height());

    tab->renderer->cancelPending();
    // A disk hit answers true too: the page is read off the GUI thread and arrives
    // through pageReady; if it cannot be read, the renderer renders it instead.
    QElapsedTimer lookup;
    lookup.start();
    const bool answered = tab->renderer->requestFromCache(p);
    qDebug().noquote() << QStringLiteral("[perf] cache lookup page=%1 ms=%2")
                              .arg(p)
                              .arg(lookup.nsecsElapsed() / 1e6, 0, 'f', 2);
    if (answered) {
        qDebug() << "[Main] cache hit page=" << p << "— immediate, no settle";
        // A settle left running by a page flown past would announce this page as loading
        // after it has been shown.
        settleTimer->stop();
        if (cached.isNull()) {
            // Read from disk: the page on screen stays until this one arrives or the hold
            // runs out. A page not painted yet is dropped instead of uploaded in vain.
            if (tab->view->uploadPending()) {
                showPendingPage(tab, p);
            } else {
                diskHeldTabs.insert(tab->serial);
                diskHoldTimer->start();
            }
        }
    } else {
        showPendingPage(tab, p);
        const qint64 now = clock();
        if (firstMissMs == 0) {
            firstMissMs = now;
            qDebug() << "[Main] cache miss page=" << p << "— waiting 400ms settle (totalPending=" << 0 << "ms)";
            settleTimer->start();
        } else if (now - firstMissMs < kForceAfterMs) {
            qDebug() << "[Main] cache miss page=" << p << "— waiting 400ms settle (totalPending=" << (now - firstMissMs)
                     << "ms)";
            settleTimer->start();
        } else {
            qDebug() << "[Main] settle FORCED after" << (now - firstMissMs) << "ms of continuous scrolling page=" << p;
            firstMissMs = 0;
            tab->renderer->requestPage(p, tab->zoom);
        }
    }

    sidePanel->setCurrentPage(p);
    if (continuousMode && continuousView)
        continuousView->scrollToPage(p);
    showStatusPage(tab, p, 0);
}

// The view waits for the page on its blank or thumbnail placeholder.
void MainWindow::showPendingPage(DocTab* tab, int pageIndex)
{
    const QSizeF size = tab->document->pageSize(pageIndex);
    tab->view->setPendingPage(pageIndex, size.width(), size.height());
    const QImage thumbnail = sidePanelThumbnail(pageIndex);
    if (!thumbnail.isNull()) {
        qDebug() << "[perf] placeholder feed thumb page=" << pageIndex;
        tab->view->setPlaceholder(thumbnail);
    } else {
        qDebug() << "[perf] placeholder feed blank page=" << pageIndex;
    }
}

// A disk read that has not delivered by now (slow disk, damaged blob rendered instead):
// the views still showing another page than their tab's go to the placeholder.
void MainWindow::onDiskHoldTimeout()
{
    const QSet<quint64> held = std::exchange(diskHeldTabs, {});
    for (quint64 serial : held) {
        DocTab* tab = tabBySerial(serial);
        if (isOpen(tab) && tab->view && tab->view->currentPage() != tab->currentPage)
            showPendingPage(tab, tab->currentPage);
    }
}

void MainWindow::onSettleTimeout()
{
    DocTab* tab = currentTab();
    if (!isOpen(tab))
        return;
    const qint64 elapsed = firstMissMs > 0 ? clock() - firstMissMs : 0;
    if (firstMissMs > 0 && elapsed > kForceAfterMs)
        qDebug() << "[Main] settle FORCED after" << elapsed << "ms of continuous scrolling page=" << tab->currentPage;
    else
        qDebug() << "[Main] settle timeout — starting render for page" << tab->currentPage;
    firstMissMs = 0;
    tab->renderer->requestPage(tab->currentPage, tab->zoom);
    const bool shown = tab->view && tab->view->currentPage() == tab->currentPage && tab->view->hasImage()
                       && !tab->view->isLoading();
    if (shown)
        return;
    // A file rewritten under the document renders nothing that could be shown.
    if (tab->document->changedOnDisk()) {
        noticeFileChanged(tab);
        showStatusPage(tab, tab->currentPage, 0, QStringLiteral(" — the file changed on disk; Reload to show it"));
        return;
    }
    // Pool work holding the PDFium mutex for long (another tab's page operation, a file
    // opening): the page comes once it has ended, its placeholder meanwhile a thumbnail
    // without the page's annotations. Said, with what it waits for.
    const QString waitsFor = pdfiumWorkText();
    showStatusPage(tab, tab->currentPage, 0,
                   waitsFor.isEmpty() ? QStringLiteral(" — Loading…")
                                      : QStringLiteral(" — shown once %1 has ended").arg(waitsFor));
}

void MainWindow::onRendererPageReady(quint64 serial, int page, const QImage& image)
{
    DocTab* tab = tabBySerial(serial);
    if (!tab || image.isNull() || !tab->view)
        return;
    if (page != tab->currentPage) {
        qDebug() << "[Main] pageReady stale: got" << page << "but current=" << tab->currentPage;
        return;
    }
    qDebug() << "[Main] pageReady idx=" << page << "imgSize=" << image.size()
             << "hasImage=" << (tab->view->hasImage() && !tab->view->isLoading());
    const QSizeF size = tab->document->pageSize(page);
    tab->view->setPage(page, image, size.width(), size.height());
    refreshOverlay(tab, tab->currentPage);
    if (tab != currentTab()) {
        // A render that ends after its tab was left: kept within the hidden tabs' budget.
        trimHiddenTabs();
        return;
    }
    if (!searchResults.isEmpty())
        applySearchHighlights(searchResults, currentHit);
    showStatusPage(tab, page, 5000);
}

void MainWindow::onRendererPagePartial(quint64 serial, int page, double scale, const QImage& image)
{
    DocTab* tab = tabBySerial(serial);
    if (tab && tab->view && !image.isNull() && page == tab->currentPage)
        tab->view->showPartial(page, image, scale);
}

void MainWindow::onRendererRegionReady(quint64 serial, int page, double scale, QRect regionPx, const QImage& image)
{
    DocTab* tab = tabBySerial(serial);
    if (tab && tab->view)
        tab->view->setRegionImage(page, regionPx, image, scale);
}

void MainWindow::onViewScrolledToPage(quint64 serial, int page)
{
    DocTab* tab = tabBySerial(serial);
    if (tab && tab == currentTab())
        onPageChanged(page);
}

void MainWindow::onViewZoomChanged(quint64 serial, double scale)
{
    DocTab* tab = tabBySerial(serial);
    if (!tab)
        return;
    tab->zoom = scale;
    if (tab == currentTab())
        onZoomChanged(scale);
}

void MainWindow::onZoomChanged(double z)
{
    DocTab* tab = currentTab();
    if (!tab)
        return;
    tab->zoom = std::clamp(z, kMinZoom, kMaxZoom);
    if (continuousMode && continuousView && continuousView->isVisible())
        continuousView->setZoom(tab->zoom);
    else if (tab->view)
        tab->view->setZoom(tab->zoom);
    if (zoomEdit)
        zoomEdit->setText(zoomText(tab->zoom));
    if (tab->view && isOpen(tab))
        refreshOverlay(tab, tab->currentPage);
}

void MainWindow::zoomOut()
{
    if (DocTab* tab = currentTab())
        onZoomChanged(tab->zoom - kZoomStep);
}

void MainWindow::zoomIn()
{
    if (DocTab* tab = currentTab())
        onZoomChanged(tab->zoom + kZoomStep);
}

void MainWindow::onZoomEditFinished()
{
    if (!currentTab())
        return;
    bool ok = false;
    const double value = zoomEdit->text().remove(QLatin1Char('%')).trimmed().toDouble(&ok);
    if (ok && value >= 10 && value <= 1000)
        onZoomChanged(value / 100);
    else
        zoomEdit->setText(zoomText(currentTab()->zoom));   // the field shows the zoom in force
}

void MainWindow::fitPage()
{
    DocTab* tab = currentTab();
    if (!isOpen(tab) || !tab->view)
        return;
    const QSizeF size = tab->document->pageSize(tab->currentPage);
    if (size.width() <= 0 || size.height() <= 0)
        return;
    if (continuousMode && continuousView) {
        // The tab's zoom and the zoom field follow through the view's zoomChanged.
        const double z = (continuousView->viewport()->width() - 40) / size.width();
        continuousView->setZoom(std::clamp(z, kMinZoom, kMaxZoom));
        return;
    }
    onZoomChanged(std::min(tab->view->width() / size.width(), tab->view->height() / size.height()));
    // A wheel zoom leaves the page panned; a fitted page is a centred one.
    tab->view->centerOn(QRectF(QPointF(0, 0), size));
}

void MainWindow::toggleContinuous(bool on)
{
    continuousMode = on;
    if (on) {
        // The strip covers the pages area below the tab bar.
        placeContinuousView();
        continuousView->show();
        continuousView->raise();
        findBar->raise();
        DocTab* tab = currentTab();
        if (!isOpen(tab))
            return;
        rebindContinuous(tab);
        // The strip opens where the reader is.
        continuousView->scrollToPage(tab->currentPage);
        if (tab->annotations)
            refreshOverlay(tab, tab->currentPage);
        tellMarkupNeedsSingleView();
        return;
    }
    continuousView->hide();
    DocTab* tab = currentTab();
    if (!isOpen(tab))
        return;
    // The strip moved the tab's page: the single view shows that page from now on, its
    // cached image or its loading state, not the page it showed before the strip.
    const int page = tab->currentPage;
    if (tab->view->currentPage() != page) {
        const QSizeF size = tab->document->pageSize(page);
        const QImage cached = tab->renderer->cachedImage(page);
        if (!cached.isNull())
            tab->view->setPage(page, cached, size.width(), size.height());
        else
            tab->view->setPendingPage(page, size.width(), size.height());
    }
    tab->view->setZoom(tab->zoom);
    tab->renderer->cancelPending();
    // The strip moved the tab's page without telling the renderer, which would drop the
    // render of any page but the one it believes current.
    tab->renderer->setCurrentPage(tab->currentPage);
    tab->renderer->requestPage(tab->currentPage, tab->zoom);
}

void MainWindow::onPageDownShortcut()
{
    DocTab* tab = currentTab();
    if (!isOpen(tab))
        return;
    const int target = std::min(tab->currentPage + 1, tab->document->pageCount() - 1);
    if (target == tab->currentPage)
        return;
    tab->view->setNextPageEntry(PdfGpuView::PageEntry::Top);
    onPageChanged(target);
    tab->view->setNextPageEntry(PdfGpuView::PageEntry::Centre);
}

void MainWindow::onPageUpShortcut()
{
    DocTab* tab = currentTab();
    if (!isOpen(tab))
        return;
    const int target = std::max(tab->currentPage - 1, 0);
    if (target == tab->currentPage)
        return;
    tab->view->setNextPageEntry(PdfGpuView::PageEntry::Bottom);
    onPageChanged(target);
    tab->view->setNextPageEntry(PdfGpuView::PageEntry::Centre);
}

void MainWindow::onHomeShortcut()
{
    DocTab* tab = currentTab();
    if (isOpen(tab) && tab->currentPage != 0)
        onPageChanged(0);
}

void MainWindow::onEndShortcut()
{
    DocTab* tab = currentTab();
    if (isOpen(tab) && tab->document->pageCount() != tab->currentPage + 1)
        onPageChanged(tab->document->pageCount() - 1);
}

void MainWindow::hideNoteTip()
{
    if (noteTip)
        noteTip->hide();
}

QImage MainWindow::sidePanelThumbnail(int pageIndex) const
{
    return sidePanel->thumbnailImage(pageIndex);
}

void MainWindow::onContinuousPageChanged(int page)
{
    // Like its zoom, the strip's page may be reported after the reader left it: the tab's
    // page is then the single view's, and a late report would move it under the reader.
    DocTab* tab = currentTab();
    if (!isOpen(tab) || !continuousMode)
        return;
    tab->currentPage = page;
    sidePanel->setCurrentPage(page);
    showStatusPage(tab, page, 2000);
    refreshOverlay(tab, page);
}

void MainWindow::onContinuousZoomChanged(double scale)
{
    // The strip reports its zoom a moment after it changed, possibly once the reader has
    // left it: the single-page zoom is not the strip's.
    DocTab* tab = currentTab();
    if (!tab || !continuousMode)
        return;
    tab->zoom = scale;
    zoomEdit->setText(zoomText(scale));
}
