#include "MainWindow.h"

#include <QDebug>
#include <QMetaObject>

#include "FindBar.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "ContinuousView.h"
#include "ThumbnailPanel.h"
#include "TextSearch.h"

void MainWindow::startSearch(const QString& query, Qt::CaseSensitivity cs)
{
    DocTab* tab = currentTab();
    if (!isOpen(tab) || query.trimmed().isEmpty())
        return;
    searchResults.clear();
    currentHit = -1;
    findNoticeUntilMs = 0;
    sidePanel->clearSearchResults();
    textSearch->cancel();
    textSearch->search(tab->document.get(), query, cs);
}

void MainWindow::onPanelSearchRequested(const QString& query)
{
    startSearch(query, Qt::CaseInsensitive);
}

void MainWindow::onFindBarSearchRequested(const QString& query, Qt::CaseSensitivity cs)
{
    startSearch(query, cs);
}

void MainWindow::onSearchFound(const SearchResult& result)
{
    searchResults.append(result);
    if (findBar)
        findBar->onFound();
}

void MainWindow::onSearchComplete(int total)
{
    if (total > 0) {
        currentHit = 0;
        if (findBar) {
            findBar->onSearchComplete(total);
            findBar->setCurrentIndex(0);
        }
        applySearchHighlights(searchResults, 0);
    } else {
        currentHit = -1;
        if (findBar)
            findBar->onSearchComplete(total);
        // The rectangles of the previous search would show a word no longer searched for.
        clearSearchHighlights();
    }
}

void MainWindow::applySearchHighlights(const QList<SearchResult>& hits, int currentIndex)
{
    DocTab* tab = currentTab();
    if (!tab)
        return;
    qDebug() << "[find] applySearchHighlights mode=" << (continuousMode ? "continuous" : "single")
             << "page=" << tab->currentPage << "rects=" << hits.size() << "currentIdx=" << currentIndex;
    QList<QRectF> rects;
    int marked = -1;
    for (int i = 0; i < hits.size(); ++i) {
        if (hits[i].pageIndex != tab->currentPage)
            continue;
        if (i == currentIndex)
            marked = int(rects.size());
        rects.append(hits[i].rect);
    }
    if (continuousMode && continuousView) {
        continuousView->setSearchHighlights(tab->currentPage, rects, marked);
        if (tab->view)
            tab->view->clearSearchHighlights();
        return;
    }
    if (tab->view) {
        if (marked < 0)
            tab->view->setSearchHighlights(rects);
        else
            tab->view->setSearchHighlights(rects, marked);
    }
    if (continuousView)
        continuousView->clearSearchHighlights();
}

void MainWindow::findNext()
{
    if (searchResults.isEmpty())
        return;
    textSearch->cancel();
    const int n = int(searchResults.size());
    const int previous = currentHit;
    currentHit = (currentHit + 1) % n;
    findNoticeUntilMs = 0;
    goToSearchHit(searchResults[currentHit].pageIndex, currentHit);
    if (currentHit < previous)
        showFindNotice(QStringLiteral("Reached end of document, continued from top"));
}

void MainWindow::findPrev()
{
    if (searchResults.isEmpty())
        return;
    textSearch->cancel();
    const int n = int(searchResults.size());
    const int previous = currentHit;
    // From no current hit, Previous goes to the last hit.
    currentHit = previous < 0 ? n - 1 : (n + previous - 1) % n;
    findNoticeUntilMs = 0;
    goToSearchHit(searchResults[currentHit].pageIndex, currentHit);
    if (previous >= 0 && currentHit > previous)
        showFindNotice(QStringLiteral("Reached beginning of document, continued from end"));
}

void MainWindow::showFindNotice(const QString& text)
{
    // After the page change, and held against the page reports that follow it (the change
    // itself, the settle, the arriving image): shown before them it would be gone at once.
    findNoticeUntilMs = clock() + kFindNoticeMs;
    showStatus(text, kFindNoticeMs);
}

void MainWindow::onSearchResultSelected(int pageIndex, const QRectF& box)
{
    Q_UNUSED(box);
    textSearch->cancel();
    currentHit = -1;
    goToSearchHit(pageIndex, -1);
}

void MainWindow::goToSearchHit(int pageIndex, int hitIndex)
{
    onPageChanged(pageIndex);
    if (continuousMode && continuousView)
        continuousView->scrollToPage(pageIndex);
    applySearchHighlights(searchResults, hitIndex);
    if (findBar)
        findBar->setCurrentIndex(hitIndex);
}

void MainWindow::onSearchCleared()
{
    // Hits already on their way would fill the emptied tab, counter and views again.
    textSearch->clear();
    searchResults.clear();
    currentHit = -1;
    findNoticeUntilMs = 0;
    clearSearchHighlights();
    if (findBar)
        findBar->reset();
    qDebug() << "[find] search cleared";
}

void MainWindow::clearSearchHighlights()
{
    if (DocTab* tab = currentTab(); tab && tab->view)
        tab->view->clearSearchHighlights();
    if (continuousView)
        continuousView->clearSearchHighlights();
}

void MainWindow::onFindNextShortcut()
{
    if (!findBar)
        return;
    if (findBar->isVisible()) {
        QMetaObject::invokeMethod(findBar, "onNextClicked", Qt::QueuedConnection);
        return;
    }
    placeFindBar(true);
    findBar->showAndFocus();
    QMetaObject::invokeMethod(findBar, "onReturnPressed", Qt::QueuedConnection);
}

void MainWindow::onFindPrevShortcut()
{
    if (findBar && findBar->isVisible())
        QMetaObject::invokeMethod(findBar, "onPrevClicked", Qt::QueuedConnection);
}
