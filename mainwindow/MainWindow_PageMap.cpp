// A page operation's result moves the pages: everything the window keeps by page index
// follows them once, when the result is adopted, so that the reader stays on the page
// read, a selection stays on its annotation and markup lands where the page went.
#include "MainWindow.h"

#include <QDebug>
#include <QHash>

#include <algorithm>

#include "ContinuousView.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "ThumbnailPanel.h"

QList<int> MainWindow::pageMapBetween(const QList<quint64>& before, const QList<quint64>& after)
{
    QHash<quint64, int> placeAfter;
    placeAfter.reserve(after.size());
    for (qsizetype i = 0; i < after.size(); ++i)
        placeAfter.insert(after[i], int(i));
    QList<int> map;
    map.reserve(before.size());
    for (quint64 id : before)
        map.append(placeAfter.value(id, -1));
    return map;
}

int MainWindow::followPage(const QList<int>& oldToNew, int oldIndex)
{
    if (oldIndex >= 0 && oldIndex < oldToNew.size() && oldToNew[oldIndex] >= 0)
        return oldToNew[oldIndex];
    for (qsizetype i = std::max(oldIndex + 1, 0); i < oldToNew.size(); ++i)
        if (oldToNew[i] >= 0)
            return oldToNew[i];
    for (qsizetype i = std::min<qsizetype>(oldIndex, oldToNew.size()) - 1; i >= 0; --i)
        if (oldToNew[i] >= 0)
            return oldToNew[i];
    return 0;
}

void MainWindow::applyPageMap(DocTab* tab, const QList<int>& oldToNew)
{
    const auto mapped = [&oldToNew](int page) { return page >= 0 && page < oldToNew.size() ? oldToNew[page] : -1; };
    const int oldCurrent = tab->currentPage;
    tab->currentPage = followPage(oldToNew, oldCurrent);
    qDebug() << "[Main] page map applied pages=" << oldToNew.size() << "current=" << oldCurrent << "->"
             << tab->currentPage;

    // The single-page view may still show another page than the tab's (a flip on its way):
    // its own page moves by itself.
    if (tab->view) {
        const int shown = tab->view->currentPage();
        tab->view->pageRenumbered(mapped(shown));
    }
    if (continuousMode && continuousView && continuousView->document() == tab->document.get())
        continuousView->followPages(oldToNew);

    if (selectedAnnot.serial == tab->serial && selectedAnnotPage >= 0) {
        // The selection follows its page by identity; a page gone takes it along.
        const int page = mapped(selectedAnnotPage);
        if (page < 0) {
            dropAnnotSelection(tab);
            hideNoteTip();
        } else {
            selectedAnnotPage = page;
        }
    }
    if (signDraftActive && signDraftSerial == tab->serial && signDraftPage >= 0) {
        // The draft box goes with its page, and so does the signature being placed: there
        // is nothing left to finalize.
        signDraftPage = mapped(signDraftPage);
        if (signDraftPage < 0)
            resetSignDraft();
    }

    if (tab == currentTab() && !searchResults.isEmpty()) {
        // The hits stay with their pages, in page order; those of a page gone go, and the
        // current one is kept when its page stays.
        const int current = currentHit;
        const int picked = pickedHit;
        QList<std::pair<SearchResult, int>> kept;
        for (qsizetype i = 0; i < searchResults.size(); ++i) {
            SearchResult hit = searchResults[i];
            hit.pageIndex = mapped(hit.pageIndex);
            if (hit.pageIndex >= 0)
                kept.append({hit, int(i)});
        }
        std::stable_sort(kept.begin(), kept.end(),
                         [](const auto& a, const auto& b) { return a.first.pageIndex < b.first.pageIndex; });
        searchResults.clear();
        currentHit = -1;
        pickedHit = -1;
        for (qsizetype i = 0; i < kept.size(); ++i) {
            searchResults.append(kept[i].first);
            if (kept[i].second == current)
                currentHit = int(i);
            if (kept[i].second == picked)
                pickedHit = int(i);
        }
        if (current >= 0 && currentHit < 0)
            currentHitShown = false;
    }
}
