#include "MainWindow.h"

#include <QDebug>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <utility>

#include "DocTab.h"
#include "FileChangedBar.h"
#include "PdfGpuView.h"

namespace {
// After a tab took the prepared view, the next one is made once the opening has settled.
constexpr int kSpareViewDelayMs = 1000;
}  // namespace

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!spareViewTimer) {
        spareViewTimer = new QTimer(this);
        spareViewTimer->setObjectName(QStringLiteral("spareViewTimer"));
        spareViewTimer->setSingleShot(true);
        spareViewTimer->setInterval(kSpareViewDelayMs);
        connect(spareViewTimer, &QTimer::timeout, this, &MainWindow::prepareSpareView);
    }
    // The first view of a window sets up the window's OpenGL composition as well: done
    // with the window, before any file is opened.
    if (!spareView && !event->spontaneous())
        prepareSpareView();
}

void MainWindow::prepareSpareView()
{
    if (spareView || !tabs || !isVisible())
        return;
    spareView = new PdfGpuView(tabs);
    spareView->hide();
    const QWidget* page = tabs->currentWidget();
    spareView->resize(page ? page->size() : tabs->size());
    // Drawn once off screen in the state a tab starts in: the context, the view's shaders
    // and the text of the loading state are ready when the tab shows it.
    spareView->beginLoading();
    spareView->prepareOffscreen();
}

PdfGpuView* MainWindow::takePageView()
{
    PdfGpuView* view = spareView ? std::exchange(spareView, nullptr) : new PdfGpuView(tabs);
    if (spareViewTimer)
        spareViewTimer->start();
    return view;
}

void MainWindow::renewTabView(DocTab* tab)
{
    PdfGpuView* old = tab->view;
    const int index = tabs->indexOf(old);
    if (index < 0 || index == tabs->currentIndex())
        return;
    auto* fresh = new PdfGpuView(tabs);
    fresh->hide();
    fresh->takeStateOf(*old);
    disconnect(tab->scrolledConnection);
    {
        // The tab shown stays shown: nothing of this is a change of tab.
        const QSignalBlocker blockTabs(tabs);
        const QSignalBlocker blockBar(tabs->tabBar());
        tabs->insertTab(index, fresh, tabs->tabText(index));
        tabs->removeTab(index + 1);
    }
    tab->view = fresh;
    if (tab->changedBar)
        tab->changedBar->moveTo(fresh);
    connectTabView(tab);
    // Its OpenGL context and framebuffer go with it.
    delete old;
    qDebug().noquote() << "[Main] view made anew for hidden tab serial=" << tab->serial;
}
