// Creating markup from the tab's view, the per-page annotation cache, the overlay
// capability of pages with the renderer's matching setting, the edit epilogue, the note
// tooltip and the markup dump.
#include "MainWindow.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unistd.h>
#include <utility>

#include "AnnotationLayer.h"
#include "AnnotationManager.h"
#include "ContinuousView.h"
#include "NoteInputDialog.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfRenderer.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "TaskPool.h"
#include "ThumbnailPanel.h"
#include "WindowDialogs.h"

namespace {

// A text box is one line of 18 points; its width follows the text at 5.5 points per UTF-16
// code unit plus 6 of padding, never below 24.
constexpr double kTextBoxHeight = 18.0;
constexpr double kTextBoxPadding = 6.0;
constexpr double kTextBoxPerUnit = 5.5;
constexpr double kTextBoxMinWidth = 24.0;
constexpr int kStatusErrorMs = 4000;
constexpr int kAsideNoticeMs = 8000;
// How soon a turn is asked for again when it came while a menu or dialog was open.
constexpr int kAskAgainMs = 100;

// PDFium hands the writer record back to the block callback; the file rides along.
struct DumpWriter : FPDF_FILEWRITE {
    QFile* file = nullptr;
};

bool dumpEnabled()
{
    // Read once: the answer holds for the life of the process.
    static const bool enabled = qEnvironmentVariableIsSet("VELMORA_DUMP");
    return enabled;
}

}  // namespace

QRectF MainWindow::textBoxRect(const QRectF& requested, const QString& text)
{
    const double width = std::max(kTextBoxPadding + kTextBoxPerUnit * double(text.size()), kTextBoxMinWidth);
    return {requested.x(), requested.y(), width, kTextBoxHeight};
}

void MainWindow::connectMarkup()
{
    connect(sidePanel, &ThumbnailPanel::annotStyleChanged, this, &MainWindow::onAnnotStyleChanged);
    connect(sidePanel, &ThumbnailPanel::annotToolSelected, this, &MainWindow::onAnnotToolSelected);
}

void MainWindow::connectTabMarkup(DocTab* tab)
{
    // Bound to the tab by its serial: a handler finds nothing once the tab is gone.
    const quint64 serial = tab->serial;
    connect(tab->view, &PdfGpuView::shapeCommitRequested, this,
            [this, serial](int page, AnnotTool tool, QPointF start, QPointF end) {
                if (DocTab* t = tabBySerial(serial))
                    onShapeCommitRequested(t, page, tool, start, end);
            });
    connect(tab->view, &PdfGpuView::freehandCommitRequested, this, [this, serial](int page, QList<QPointF> points) {
        if (DocTab* t = tabBySerial(serial))
            onFreehandCommitRequested(t, page, points);
    });
    connect(tab->view, &PdfGpuView::noteRequested, this, [this, serial](int page, QPointF point) {
        if (DocTab* t = tabBySerial(serial))
            onNoteRequested(t, page, point);
    });
    connect(tab->view, &PdfGpuView::textBoxRequested, this, [this, serial](int page, QRectF rect) {
        if (DocTab* t = tabBySerial(serial))
            onTextBoxRequested(t, page, rect);
    });
    connectTabSelection(tab);
}

void MainWindow::attachAnnotLayer(DocTab* tab)
{
    // Made once, with the document open; a reload hands it the reopened document. A child
    // of the manager, whose unique ids it writes, so both go together.
    if (!tab->annotLayer) {
        tab->annotLayer = new AnnotationLayer(tab->annotations);
        tab->annotLayer->setManager(tab->annotations);
    }
    tab->annotLayer->setDocument(tab->document->handle());
}

void MainWindow::onAnnotStyleChanged(QColor color, double width, bool fill, int fillOpacityPct)
{
    markupStyle.color.setRgb(color.red(), color.green(), color.blue(), markupStyle.color.alpha());
    markupStyle.lineWidth = float(width);
    markupStyle.opacity = 1.0f;
    // std::lround rounds halves away from zero: 50 % gives 128.
    const int alpha = std::clamp(int(std::lround(fillOpacityPct * 255.0 / 100.0)), 0, 255);
    if (fill) {
        markupStyle.fillColor = color;
        markupStyle.fillColor.setAlpha(alpha);
    } else {
        markupStyle.fillColor = QColor(Qt::transparent);
    }
}

void MainWindow::onAnnotToolSelected(int toolId)
{
    DocTab* tab = currentTab();
    if (tab && tab->view)
        tab->view->setTool(toolId);
    if (toolId != 0)
        tellMarkupNeedsSingleView();
}

void MainWindow::tellMarkupNeedsSingleView()
{
    DocTab* tab = currentTab();
    if (!continuousMode || !tab || !tab->view || tab->view->tool() == 0)
        return;
    showNotice(QStringLiteral("Markup tools draw in the single-page view: switch Continuous off (C) to use them"),
               5000);
}

QList<AnnotInfo>& MainWindow::annotsForPage(DocTab* tab, int pageIndex)
{
    auto it = tab->annotCache.find(pageIndex);
    if (it != tab->annotCache.end()) {
        qDebug() << "[perf] annotsForPage page=" << pageIndex << "cache=HIT count=" << it->size();
        return *it;
    }
    QElapsedTimer timer;
    timer.start();
    QList<AnnotInfo> list;
    if (tab->annotations) {
        // In the caller's turn, or one of its own: never a wait for the mutex.
        const PdfiumTurn turn;
        if (!turn) {
            // Held elsewhere: the page counts as without annotations for now (nothing to
            // pick or activate), and is read when asked again or when its overlay is.
            qDebug() << "[perf] annotsForPage page=" << pageIndex << "deferred: the PDFium mutex is held";
            unreadAnnots.clear();
            return unreadAnnots;
        }
        list = tab->annotations->listPageAnnots(pageIndex);
    }
    const qint64 ms = timer.elapsed();
    it = tab->annotCache.insert(pageIndex, std::move(list));
    qDebug() << "[perf] annotsForPage page=" << pageIndex << "cache=MISS count=" << it->size() << "ms=" << ms;
    return *it;
}

void MainWindow::invalidateAnnotCache(DocTab* tab, int pageIndex)
{
    tab->annotCache.remove(pageIndex);
}

bool MainWindow::isOverlayCapable(DocTab* tab, int pageIndex) const
{
    return tab && tab->overlayCapable.value(pageIndex, false);
}

bool MainWindow::stripShows(const DocTab* tab) const
{
    return continuousMode && continuousView && tab->document && continuousView->document() == tab->document.get();
}

void MainWindow::refreshOverlay(DocTab* tab, int pageIndex)
{
    if (!tab)
        return;
    if (!tab->annotations || !tab->document || !tab->document->handle()) {
        if (tab->view)
            tab->view->clearOverlayVisuals();
        return;
    }

    bool capable = false;
    QList<AnnotVisual> visuals;
    if (const PdfiumTurn turn; turn) {
        visuals = tab->annotations->loadPageVisuals(pageIndex, &capable);
        // The page's list is read in the same turn: what a pick, a move or a delete
        // needs of a page seen is there while the mutex is held elsewhere later.
        annotsForPage(tab, pageIndex);
    } else {
        // Held elsewhere, by a render's slice or a page reorder of a large file for up
        // to a minute: the page is read once it lets go. Meanwhile the page keeps its
        // setting, so that its image shows the annotations once, drawn into it (a page
        // never read) or by the views from the records last read.
        deferOverlay(tab, pageIndex);
        const auto known = tab->overlayCapable.constFind(pageIndex);
        if (known != tab->overlayCapable.cend())
            feedOverlay(tab, pageIndex, *known, tab->overlayVisuals.value(pageIndex), false);
        else if (!tab->queuedEdits.isEmpty())
            feedOverlay(tab, pageIndex, false, {}, false);
        return;
    }
    tab->overlayDeferred.remove(pageIndex);
    tab->overlayCapable[pageIndex] = capable;
    if (capable)
        tab->overlayVisuals[pageIndex] = visuals;
    else
        tab->overlayVisuals.remove(pageIndex);
    // A page is regenerated only once its markup changes (finishEdit): viewing a page the
    // overlay cannot draw changes nothing in it, and an untouched document is read as is.

    // Every image of the page made under the other setting would show its annotations
    // twice (drawn into it and by the views) or not at all: drop them and render the page
    // again. Until its new image arrives the single-page view keeps the overlay that
    // matches the image it shows.
    bool settingChanged = false;
    if (tab->renderer) {
        const bool inBitmap = !capable;
        settingChanged = tab->renderer->annotationsInBitmap.value(pageIndex, true) != inBitmap;
        tab->renderer->annotationsInBitmap[pageIndex] = inBitmap;
        // A page without any annotation looks the same either way: its images stay (a page
        // read late, after its image came under the first setting, is not rendered twice).
        const auto listed = tab->annotCache.constFind(pageIndex);
        if (settingChanged && listed != tab->annotCache.cend() && listed->isEmpty())
            settingChanged = false;
        else if (settingChanged)
            renderAgainUnderNewSetting(tab, pageIndex);
    }
    feedOverlay(tab, pageIndex, capable, visuals, settingChanged);
}

void MainWindow::feedOverlay(DocTab* tab, int pageIndex, bool capable, const QList<AnnotVisual>& visuals,
                             bool settingChanged)
{
    // A view showing another page (this one is still on its way) keeps that page's
    // overlay; the page's own is set when it arrives.
    const bool viewShowsOldImage =
        tab->view && (tab->view->currentPage() != pageIndex || (settingChanged && tab->view->hasImage()));
    // Notes and text boxes still waiting to be written are drawn over the page either way.
    const QList<AnnotVisual> queued = queuedVisuals(tab, pageIndex);
    if (capable || !queued.isEmpty()) {
        const QList<AnnotVisual> drawn =
            capable ? withoutQueuedChanges(tab, pageIndex, visuals) + queued : queued;
        if (tab->view && !viewShowsOldImage)
            tab->view->setOverlayVisuals(drawn);
        if (continuousMode && continuousView)
            continuousView->setPageMarkups(pageIndex, drawn);
    } else {
        if (tab->view && !viewShowsOldImage)
            tab->view->clearOverlayVisuals();
        if (continuousMode && continuousView)
            continuousView->setPageMarkups(pageIndex, {});
    }
    if (!tab->queuedEdits.isEmpty() && !viewShowsOldImage)
        showQueuedShapes(tab);
}

bool MainWindow::pdfiumWorkRunning() const
{
    for (const QFuture<void>& task : editorTasks)
        if (!task.isFinished())
            return true;
    for (const QFuture<void>& closing : documentCloses)
        if (!closing.isFinished())
            return true;
    for (const DocTab* tab : docTabs)
        if (!tab->writing.isFinished() || !tab->reopening.isFinished())
            return true;
    return false;
}

QString MainWindow::pdfiumWorkText() const
{
    const auto nameOf = [](const DocTab* tab) {
        return QFileInfo(tab->filePath.isEmpty() ? tab->document->path() : tab->filePath).fileName();
    };
    for (const DocTab* tab : docTabs)
        if (tab->editsInFlight > 0 && tab->queuedEdits.isEmpty() && !tab->editRunning.isEmpty())
            return QStringLiteral("the %1 of \"%2\"").arg(tab->editRunning, nameOf(tab));
    for (const DocTab* tab : docTabs) {
        if (!tab->writing.isFinished())
            return QStringLiteral("the writing of \"%1\"").arg(nameOf(tab));
        if (!tab->reopening.isFinished())
            return QStringLiteral("the opening of \"%1\"").arg(nameOf(tab));
    }
    if (pdfiumWorkRunning())
        return QStringLiteral("the operation running");
    return {};
}

void MainWindow::inPdfiumTurn(std::function<void()> work)
{
    if (turnWaiters.isEmpty()) {
        if (const PdfiumTurn turn; turn) {
            work();
            return;
        }
    }
    turnWaiters.append(std::move(work));
    askForTurn();
}

void MainWindow::askForTurn()
{
    if (turnAsked)
        return;
    turnAsked = true;
    requestPdfiumTurn(this, [this] {
        turnAsked = false;
        onTurnGranted();
    });
}

void MainWindow::onTurnGranted()
{
    // Pages whose overlay could not be read, then the work that waited, then the markup
    // queued: all in the one turn.
    retryDeferredOverlays();
    // A menu or dialog open holds indices into a page's list that the changes would move:
    // they wait until it has closed, and the turn is asked for again then.
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) {
        if (!turnWaiters.isEmpty() || hasQueuedEdits())
            startOnce(turnTimer, kAskAgainMs, &MainWindow::askForTurn);
        return;
    }
    runTurnWaiters();
    writeQueuedEdits();
}

void MainWindow::startOnce(QTimer*& timer, int ms, void (MainWindow::*slot)())
{
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(ms);
        connect(timer, &QTimer::timeout, this, slot);
    }
    if (!timer->isActive())
        timer->start();
}

bool MainWindow::hasQueuedEdits() const
{
    for (const DocTab* tab : docTabs)
        if (!tab->queuedEdits.isEmpty())
            return true;
    return false;
}

void MainWindow::comeBackSoon(std::function<void()> work)
{
    ++comeBacks;
    // The turn only says the mutex is free now: work runs after it, from the event loop.
    inPdfiumTurn([this, work = std::move(work)] {
        QTimer::singleShot(0, this, [this, work] {
            --comeBacks;
            work();
        });
    });
}

void MainWindow::runTurnWaiters()
{
    while (!turnWaiters.isEmpty() && !QApplication::activePopupWidget() && !QApplication::activeModalWidget()) {
        const PdfiumTurn turn;
        if (!turn)
            break;
        const std::function<void()> work = turnWaiters.takeFirst();
        work();
    }
    if (!turnWaiters.isEmpty())
        askForTurn();
}

void MainWindow::deferOverlay(DocTab* tab, int pageIndex)
{
    // Read as soon as the mutex comes free, in a turn asked for it; the page keeps what
    // was read before meanwhile.
    tab->overlayDeferred.insert(pageIndex);
    askForTurn();
}

void MainWindow::retryDeferredOverlays()
{
    for (DocTab* tab : std::as_const(docTabs)) {
        if (tab->overlayDeferred.isEmpty())
            continue;
        const QSet<int> pages = std::exchange(tab->overlayDeferred, {});
        if (!isOpen(tab))
            continue;
        const int count = tab->document->pageCount();
        for (int page : pages) {
            if (page < 0 || page >= count)
                continue;
            // A page read again puts itself back when the mutex is still held.
            refreshOverlay(tab, page);
            // A page shown with no image yet (a tab just opened, whose first page waits
            // for this read) is asked for now, under the setting just read.
            if (!tab->overlayDeferred.contains(page) && tab->view && tab->view->currentPage() == page &&
                page == tab->currentPage && !tab->view->hasImage() && tab->renderer->cachedImage(page).isNull())
                tab->renderer->requestPage(page, tab->zoom);
        }
    }
}

void MainWindow::renderAgainUnderNewSetting(DocTab* tab, int pageIndex)
{
    // A page without an entry was rendered (if at all) with its annotations; an image of
    // the page under the new setting may still wait in the disk cache, which keeps one per
    // setting.
    const bool hadImage = !tab->renderer->cachedImage(pageIndex).isNull();
    tab->renderer->dropPageImages(pageIndex);
    if (stripShows(tab) && continuousView->hasPageImage(pageIndex)) {
        continuousView->invalidatePage(pageIndex);
        // The strip asks for the pages it shows again when bound anew to the same tab.
        continuousView->setDocument(tab->document.get(), tab->renderer);
    }
    if (tab->view && tab->view->currentPage() == pageIndex) {
        tab->view->invalidateTiles();
        tab->view->invalidateRegion();
        // A render of the page in flight went with its images (a page read late, the
        // mutex held when it was first shown): asked again unless the settle will ask.
        const bool askAgain = tab == currentTab() && !settleTimer->isActive();
        if (hadImage || tab->view->hasImage() || askAgain)
            tab->renderer->requestPage(pageIndex, tab->zoom);
    }
}

void MainWindow::rerenderPage(DocTab* tab, int pageIndex, const QRectF& changedArea)
{
    if (tab->renderer) {
        if (!changedArea.isEmpty()) {
            tab->renderer->rerenderArea(pageIndex, tab->zoom, changedArea);
        } else {
            tab->renderer->invalidatePage(pageIndex);
            tab->renderer->requestPage(pageIndex, tab->zoom);
        }
    }
    if (tab->view) {
        tab->view->invalidateTiles();
        if (tab->view->currentPage() == pageIndex)
            tab->view->pageContentChanged();
        else
            tab->view->invalidateRegion();
    }
    if (stripShows(tab)) {
        // The strip's image of the page is of the old content; its markups are fed again.
        continuousView->invalidatePage(pageIndex);
        if (isOverlayCapable(tab, pageIndex))
            refreshOverlay(tab, pageIndex);
        continuousView->setDocument(tab->document.get(), tab->renderer);
    }
}

void MainWindow::finishEdit(DocTab* tab, int pageIndex, EditShow show, EditKind kind, const PendingShape* pending)
{
    ++tab->revision;
    setDocumentAside(tab);
    tab->modified = true;
    updateTabTitle(tab);
    invalidateAnnotCache(tab, pageIndex);
    tab->pagesToRegenerate.insert(pageIndex);
    if (kind != EditKind::Shape)
        refreshOverlay(tab, pageIndex);

    QElapsedTimer timer;
    timer.start();
    if (show == EditShow::FastOrSlow && isOverlayCapable(tab, pageIndex)) {
        // The views draw the new annotation from its record: a shape written from the
        // queue, drawn pending until now, is not drawn twice.
        if (pending && tab->view)
            tab->view->removePendingShape(*pending);
        if (tab->view)
            tab->view->repaint();
        if (kind == EditKind::Shape)
            qDebug() << "[perf] markup FAST path page=" << pageIndex << "ms=" << timer.elapsed();
        else if (kind == EditKind::Move)
            qDebug() << "[perf] markup move FAST path page=" << pageIndex;
    } else {
        // A shape written from the queue is drawn pending already.
        if (pending && tab->view && !tab->view->pendingShapes().contains(*pending))
            tab->view->addPendingShape(*pending);
        if (kind == EditKind::Shape)
            qDebug() << "[perf] markup SLOW path (overlay incapable) page=" << pageIndex;
        else if (kind == EditKind::Move)
            qDebug() << "[perf] markup move SLOW path (overlay incapable) page=" << pageIndex;
        // A shape just added changes its page only where the annotation paints.
        const bool shapeAdded = kind == EditKind::Shape && pending && tab->annotLayer;
        rerenderPage(tab, pageIndex, shapeAdded ? tab->annotLayer->lastPaintArea() : QRectF());
    }
    updateCommentsIncremental(tab, pageIndex);
}

void MainWindow::setDocumentAside(DocTab* tab)
{
    // A program rewriting the file in place must not make the change unsaveable (Save then
    // asks, and offers another name). Once for each file the document opens: markup queued
    // before marked the tab modified already.
    if (tab->document->path() != tab->filePath || tab->setAsideFor == tab->document->openSerial())
        return;
    tab->setAsideFor = tab->document->openSerial();
    // The copy of a large file takes seconds: made on the pool, taken in by the GUI thread
    // in a turn of the PDFium mutex, never waited for. The document is neither reopened
    // nor closed before the copy has ended (stopDocumentWorkLater waits for it).
    PdfDocument* document = tab->document.get();
    const quint64 serial = tab->serial;
    const quint64 openSerial = document->openSerial();
    const QString name = QFileInfo(tab->filePath).fileName();
    tab->settingAside = true;
    tab->ownCopy = QtConcurrent::run(TaskPool::instance(), [document] { return document->copyForOwnUse(); });
    auto* watcher = new QFutureWatcher<PdfDocument::OwnCopy>(this);
    connect(watcher, &QFutureWatcher<PdfDocument::OwnCopy>::finished, this, [this, watcher, serial, openSerial, name] {
        watcher->deleteLater();
        // Closed unless the document takes it.
        const auto copy = std::shared_ptr<PdfDocument::OwnCopy>(new PdfDocument::OwnCopy(watcher->result()),
                                                                [](PdfDocument::OwnCopy* made) {
                                                                    if (made->fd >= 0)
                                                                        ::close(made->fd);
                                                                    delete made;
                                                                });
        if (copy->fd < 0) {
            if (DocTab* t = tabBySerial(serial))
                t->settingAside = false;
            tellNotSetAside(serial, name, copy->why);
            return;
        }
        inPdfiumTurn([this, serial, openSerial, name, copy] {
            DocTab* t = tabBySerial(serial);
            if (!t)
                return;
            t->settingAside = false;
            if (!t->document || t->document->openSerial() != openSerial)
                return;
            QString why;
            if (!t->document->takeOwnCopy(std::exchange(*copy, PdfDocument::OwnCopy()), &why)) {
                tellNotSetAside(serial, name, why);
                return;
            }
            if (t->document->ownCopyInMemory())
                showNotice(QStringLiteral("The temporary folder could not take a copy of \"%1\": it is kept in "
                                          "memory until its changes are saved.")
                               .arg(name),
                           kAsideNoticeMs);
        });
    });
    watcher->setFuture(tab->ownCopy);
}

void MainWindow::tellNotSetAside(quint64 serial, const QString& name, const QString& why)
{
    // From the event loop: the edit under way ends first, and the box waits for a save.
    QTimer::singleShot(0, this, [this, serial, name, why] {
        runInOrder([this, serial, name, why] {
            if (!tabBySerial(serial))
                return;
            dialogs->warning(this, QStringLiteral("Edit"),
                             QStringLiteral("\"%1\" could not be set aside as it is now: %2.\n\nShould another "
                                            "program change the file before you save, the changes made here can no "
                                            "longer be saved: save them soon (Save, or Save As).")
                                 .arg(name, why));
        });
    });
}

PendingShape MainWindow::pendingShapeOf(AnnotTool tool, const AnnotStyle& style, const QList<QPointF>& points,
                                        QPointF start, QPointF end)
{
    PendingShape pending;
    pending.tool = int(tool);
    pending.color = style.color;
    pending.width = style.lineWidth;
    pending.fillColor = style.fillColor;
    pending.x1 = start.x();
    pending.y1 = start.y();
    pending.x2 = end.x();
    pending.y2 = end.y();
    pending.points = points;
    return pending;
}

void MainWindow::commitShape(DocTab* tab, int pageIndex, AnnotTool tool, const AnnotStyle& style,
                             const QList<QPointF>& points, QPointF start, QPointF end)
{
    QElapsedTimer timer;
    timer.start();
    const bool added =
        tab->annotLayer->addAnnotation(pageIndex, tool, style, points, start.x(), start.y(), end.x(), end.y());
    qDebug() << "[perf] markup commit ms=" << timer.elapsed();
    if (!added) {
        // Nothing changed: the tab stays as it was.
        qDebug() << "[markup] nothing created page=" << pageIndex << "tool=" << int(tool);
        return;
    }
    refreshOverlay(tab, pageIndex);
    if (tool != AnnotTool::Freehand && dumpEnabled())
        dumpMarkup(tab, pageIndex);

    const PendingShape pending = pendingShapeOf(tool, style, points, start, end);
    finishEdit(tab, pageIndex, EditShow::FastOrSlow, EditKind::Shape, &pending);
}

void MainWindow::placeShape(DocTab* tab, int pageIndex, AnnotTool tool, const QList<QPointF>& points, QPointF start,
                            QPointF end)
{
    // The style as it is when the user draws, whenever the shape is written.
    const AnnotStyle style = markupStyle;
    if (!mustQueueEdits(tab)) {
        if (const PdfiumTurn turn; turn) {
            commitShape(tab, pageIndex, tool, style, points, start, end);
            return;
        }
    }
    queueShape(tab, pageIndex, tool, style, points, start, end);
}

void MainWindow::onShapeCommitRequested(DocTab* tab, int pageIndex, AnnotTool tool, QPointF start, QPointF end)
{
    if (!tab->annotLayer || refuseChange(tab))
        return;
    qDebug() << "[markup] signal=shapeCommitRequested page=" << pageIndex << "tool=" << int(tool) << "start=("
             << start.x() << "," << start.y() << ")" << "end=(" << end.x() << "," << end.y() << ")";
    placeShape(tab, pageIndex, tool, {}, start, end);
}

void MainWindow::onFreehandCommitRequested(DocTab* tab, int pageIndex, const QList<QPointF>& points)
{
    if (!tab->annotLayer || refuseChange(tab))
        return;
    qDebug() << "[markup] signal=freehandCommitRequested page=" << pageIndex << "pts=" << points.size();
    placeShape(tab, pageIndex, AnnotTool::Freehand, points, QPointF(), QPointF());
}

bool MainWindow::askNoteText(const QString& title, bool singleLine, QString* text, QString* author)
{
    NoteInputDialog dialog(QString(), this, singleLine);
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    if (dialogs->exec(&dialog) != QDialog::Accepted)
        return false;
    *text = dialog.text();
    *author = dialog.author();
    return true;
}

void MainWindow::onNoteRequested(DocTab* tab, int pageIndex, QPointF point)
{
    qDebug() << "[markup] signal=noteRequested page=" << pageIndex << "point=(" << point.x() << "," << point.y()
             << ")";
    if (refuseChange(tab))
        return;
    QString text, author;
    // The dialog runs its own event loop: the tab may close, or take a change, meanwhile.
    const quint64 serial = tab->serial;
    if (!askNoteText(QString(), false, &text, &author) || !(tab = tabBySerial(serial)) || !tab->annotations ||
        refuseChange(tab))
        return;
    if (!mustQueueEdits(tab)) {
        if (const PdfiumTurn turn; turn) {
            writeNote(tab, pageIndex, text, author, point);
            return;
        }
    }
    queueNote(tab, pageIndex, text, author, point);
}

void MainWindow::writeNote(DocTab* tab, int pageIndex, const QString& text, const QString& author, QPointF point)
{
    if (!tab->annotations)
        return;
    if (!tab->annotations->addStickyNote(pageIndex, text, author, point.x(), point.y())) {
        showStatus(tab->annotations->lastError(), kStatusErrorMs);
        return;
    }
    qDebug() << "[markup] request re-render page=" << pageIndex << "zoom=" << tab->zoom;
    finishEdit(tab, pageIndex, EditShow::Rerender, EditKind::Other);
}

void MainWindow::onTextBoxRequested(DocTab* tab, int pageIndex, QRectF rect)
{
    qDebug() << "[markup] signal=textBoxRequested page=" << pageIndex << "rect=(" << rect.x() << "," << rect.y()
             << "," << rect.width() << "," << rect.height() << ")";
    if (refuseChange(tab))
        return;
    QString text, author;
    const quint64 serial = tab->serial;
    if (!askNoteText(QStringLiteral("Add text"), true, &text, &author) || !(tab = tabBySerial(serial)) ||
        !tab->annotations || refuseChange(tab))
        return;
    const QRectF box = textBoxRect(rect, text);
    const float fontSize = markupStyle.fontSize;
    const QColor colour = markupStyle.color;
    if (!mustQueueEdits(tab)) {
        if (const PdfiumTurn turn; turn) {
            writeTextBox(tab, pageIndex, text, author, fontSize, box, colour);
            return;
        }
    }
    queueTextBox(tab, pageIndex, text, author, fontSize, box, colour);
}

void MainWindow::writeTextBox(DocTab* tab, int pageIndex, const QString& text, const QString& author, float fontSize,
                              const QRectF& box, const QColor& colour)
{
    if (!tab->annotations)
        return;
    if (!tab->annotations->addInlineNote(pageIndex, text, author, false, fontSize, box, colour)) {
        showStatus(tab->annotations->lastError(), kStatusErrorMs);
        return;
    }
    qDebug() << "[markup] request re-render page=" << pageIndex << "zoom=" << tab->zoom;
    finishEdit(tab, pageIndex, EditShow::Rerender, EditKind::Other);
}

void MainWindow::showNoteTip(const QString& contents, const QString& author)
{
    if (contents.isEmpty()) {
        hideNoteTip();
        return;
    }
    if (!noteTip) {
        // Without a parent, so that it floats over the page views; the window deletes it.
        noteTip = new QLabel;
        noteTip->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
        noteTip->setWordWrap(true);
        noteTip->setMargin(8);
        noteTip->setMaximumWidth(360);
        noteTip->setStyleSheet(
            QStringLiteral("QLabel{ background:#FFFDE7; border:1px solid #C9B458; color:#111827; }"));
        // What the PDF says is shown as written, never read as markup.
        noteTip->setTextFormat(Qt::PlainText);
    }
    noteTip->setText(author.isEmpty() ? contents : author + QStringLiteral(":\n") + contents);
    noteTip->adjustSize();
    noteTip->move(QCursor::pos() + QPoint(14, 14));
    noteTip->show();
}

int MainWindow::writeDumpBlock(FPDF_FILEWRITE* writer, const void* data, unsigned long size)
{
    // Runs inside FPDF_SaveAsCopy with the PDFium mutex held.
    auto* self = static_cast<DumpWriter*>(writer);
    const qint64 wanted = qint64(size);
    return self->file->write(static_cast<const char*>(data), wanted) == wanted ? 1 : 0;
}

void MainWindow::dumpMarkup(DocTab* tab, int pageIndex)
{
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("markup_debug.pdf"));
    PdfiumLocker lock;
    bool ok = false;
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            DumpWriter writer;
            writer.version = 1;
            writer.WriteBlock = &MainWindow::writeDumpBlock;
            writer.file = &file;
            ok = FPDF_SaveAsCopy(tab->document->handle(), &writer, FPDF_NO_INCREMENTAL);
            ok = file.flush() && ok;
        }
    }
    int count = -1;
    if (pdfium::ScopedPage page{FPDF_LoadPage(tab->document->handle(), pageIndex)})
        count = FPDFPage_GetAnnotCount(page.get());
    qDebug() << "[dump] saved markup_debug.pdf ok=" << (ok ? "true" : "false") << "annots=" << count;
}
