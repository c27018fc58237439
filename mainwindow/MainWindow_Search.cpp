#include "MainWindow.h"

#include <QDebug>
#include <QMetaObject>

#include <utility>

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
    pickedHit = -1;
    currentHitShown = false;
    showFirstHitWhenFound = false;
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
    if (!query.trimmed().isEmpty())
        showFirstHitWhenFound = findBar && findBar->searchAskedByReturn();
}

void MainWindow::onSearchFound(const SearchResult& result)
{
    searchResults.append(result);
    if (findBar)
        findBar->onFound();
}

void MainWindow::onSearchComplete(int total)
{
    const bool showFirst = std::exchange(showFirstHitWhenFound, false);
    if (total > 0 && !searchResults.isEmpty()) {
        // A reader who stepped or picked while the search ran stays where they went.
        const bool moved = currentHit >= 0 || pickedHit >= 0;
        if (!moved) {
            currentHit = 0;
            currentHitShown = false;
        }
        if (findBar) {
            findBar->onSearchComplete(total);
            findBar->setCurrentIndex(currentHit);
        }
        if (moved) {
            applySearchHighlights(searchResults, currentHit);
            return;
        }
        const SearchResult first = searchResults.first();
        const DocTab* tab = currentTab();
        if (showFirst) {
            goToSearchHit(first.pageIndex, 0, first.rect);
        } else if (tab && first.pageIndex == tab->currentPage) {
            // On the page being read: marked and brought into view there.
            revealSearchBox(first.pageIndex, first.rect);
            currentHitShown = true;
            applySearchHighlights(searchResults, 0);
        } else {
            applySearchHighlights(searchResults, 0);
        }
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
    if (currentHit >= 0 && currentHit < n && !currentHitShown) {
        // The current hit was never shown (a search's first hit on another page): the
        // first step goes to it.
        goToSearchHit(searchResults[currentHit].pageIndex, currentHit, searchResults[currentHit].rect);
        return;
    }
    // After a pick in the Search tab no hit is marked, but stepping goes on from the pick.
    const int previous = currentHit >= 0 ? currentHit : pickedHit;
    pickedHit = -1;
    currentHit = (previous + 1) % n;
    if (currentHit < previous)
        showNotice(QStringLiteral("Reached end of document, continued from top"), 3000);
    goToSearchHit(searchResults[currentHit].pageIndex, currentHit, searchResults[currentHit].rect);
}

void MainWindow::findPrev()
{
    if (searchResults.isEmpty())
        return;
    textSearch->cancel();
    const int n = int(searchResults.size());
    const int previous = currentHit >= 0 ? currentHit : pickedHit;
    pickedHit = -1;
    // From no current hit and no pick (a search still running), Previous goes to the last hit.
    currentHit = previous < 0 ? n - 1 : (n + previous - 1) % n;
    if (previous >= 0 && currentHit > previous)
        showNotice(QStringLiteral("Reached beginning of document, continued from end"), 3000);
    goToSearchHit(searchResults[currentHit].pageIndex, currentHit, searchResults[currentHit].rect);
}

void MainWindow::onSearchResultSelected(int pageIndex, const QRectF& box)
{
    textSearch->cancel();
    // The page shows all of its hits with none marked, but Next and Previous go on from
    // the picked hit rather than from the start of the list.
    currentHit = -1;
    pickedHit = -1;
    for (int i = 0; i < searchResults.size() && pickedHit < 0; ++i)
        if (searchResults[i].pageIndex == pageIndex && searchResults[i].rect == box)
            pickedHit = i;
    goToSearchHit(pageIndex, -1, box);
}

void MainWindow::revealSearchBox(int pageIndex, const QRectF& box)
{
    // A hit is only found when it is seen: at a zoom where the page is larger than the
    // view, the page's entry position may leave it out of view.
    DocTab* tab = currentTab();
    if (continuousMode && continuousView) {
        if (tab && continuousView->document() == tab->document.get())
            continuousView->revealRect(pageIndex, box);
        else
            continuousView->scrollToPage(pageIndex);
    } else if (tab && tab->view) {
        tab->view->revealRect(pageIndex, box);
    }
}

void MainWindow::goToSearchHit(int pageIndex, int hitIndex, const QRectF& box)
{
    onPageChanged(pageIndex);
    revealSearchBox(pageIndex, box);
    if (hitIndex >= 0)
        currentHitShown = true;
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
    pickedHit = -1;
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
    if (!searchResults.isEmpty()) {
        // The bar shows the query of these hits: F3 goes on from the current one rather
        // than starting the search over.
        findBar->setTotal(int(searchResults.size()));
        findNext();
        return;
    }
    QMetaObject::invokeMethod(findBar, "onReturnPressed", Qt::QueuedConnection);
}

void MainWindow::onFindPrevShortcut()
{
    if (findBar && findBar->isVisible())
        QMetaObject::invokeMethod(findBar, "onPrevClicked", Qt::QueuedConnection);
}
