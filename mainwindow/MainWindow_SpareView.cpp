#include "MainWindow.h"

#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>

#include <utility>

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
