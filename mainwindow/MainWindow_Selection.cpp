// Picking an annotation already on the page with the select tool: the hit test on the
// page's cached list, the selection frame, the comment row and the note tooltip.
#include "MainWindow.h"

#include <QDebug>

#include "AnnotationManager.h"
#include "PdfDocument.h"
#include "PdfGpuView.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "ThumbnailPanel.h"

namespace {

// A click this close to an annotation's edge still hits it: thin lines and small icons
// stay easy to pick.
constexpr double kHitMarginPt = 3.0;
constexpr int kEditErrorStatusMs = 4000;

}  // namespace

int MainWindow::hitTestAnnotation(const QList<AnnotInfo>& annots, QPointF point)
{
    // From the last entry: the annotation drawn last, on top, wins. Form fields are not
    // markup and are never picked.
    for (qsizetype i = annots.size() - 1; i >= 0; --i) {
        if (annots[i].type == QLatin1String("Widget"))
            continue;
        const QRectF box =
            annots[i].rect.normalized().adjusted(-kHitMarginPt, -kHitMarginPt, kHitMarginPt, kHitMarginPt);
        if (box.contains(point))
            return int(i);
    }
    return -1;
}

void MainWindow::connectTabSelection(DocTab* tab)
{
    const quint64 serial = tab->serial;
    connect(tab->view, &PdfGpuView::annotationPickRequested, this, [this, serial](int page, QPointF point) {
        if (DocTab* t = tabBySerial(serial))
            onAnnotationPickRequested(t, page, point);
    });
    connect(tab->view, &PdfGpuView::annotationMoveRequested, this, [this, serial](int page, double dx, double dy) {
        if (DocTab* t = tabBySerial(serial))
            onAnnotationMoveRequested(t, page, dx, dy);
    });
    connect(tab->view, &PdfGpuView::annotationContextRequested, this,
            [this, serial](int page, QPointF point, QPoint globalPos) {
                if (DocTab* t = tabBySerial(serial))
                    onAnnotationContextRequested(t, page, point, globalPos);
            });
}

MainWindow::AnnotRef MainWindow::annotRef(DocTab* tab, int pageIndex, int annotIndex, const AnnotInfo& info)
{
    AnnotRef ref;
    ref.serial = tab->serial;
    const QList<quint64>& ids = pageIdsOf(tab);
    ref.pageId = pageIndex >= 0 && pageIndex < ids.size() ? ids[pageIndex] : 0;
    ref.uid = info.uid;
    ref.index = annotIndex;
    ref.type = info.type;
    ref.rect = info.rect;
    return ref;
}

bool MainWindow::locateAnnot(DocTab* tab, const AnnotRef& ref, int* pageIndex, int* annotIndex, bool* unread)
{
    if (!tab || tab->serial != ref.serial || ref.pageId == 0 || !tab->annotations || !isOpen(tab))
        return false;
    const int page = int(pageIdsOf(tab).indexOf(ref.pageId));
    // While a task reads the document, a page not listed yet is not read here: its list
    // would not be the one the task's result holds.
    if (page < 0 || (tab->editsInFlight > 0 && !tab->annotCache.contains(page)))
        return false;
    const PdfiumTurn turn;
    if (!turn && !tab->annotCache.contains(page)) {
        if (unread)
            *unread = true;
        return false;
    }
    const QList<AnnotInfo>& annots = annotsForPage(tab, page);
    int found = -1;
    if (!ref.uid.isEmpty()) {
        for (qsizetype i = 0; i < annots.size() && found < 0; ++i)
            if (annots[i].uid == ref.uid)
                found = int(i);
    } else if (ref.index >= 0 && ref.index < annots.size() && annots[ref.index].type == ref.type &&
               annots[ref.index].rect == ref.rect) {
        found = ref.index;
    }
    if (found < 0)
        return false;
    *pageIndex = page;
    *annotIndex = found;
    return true;
}

void MainWindow::selectAnnot(DocTab* tab, int pageIndex, int annotIndex, const AnnotInfo& info)
{
    selectedAnnotPage = pageIndex;
    selectedAnnotIndex = annotIndex;
    selectedAnnot = annotRef(tab, pageIndex, annotIndex, info);
    if (tab->view)
        tab->view->setSelectedAnnotRect(info.rect.normalized());
    sidePanel->selectComment(pageIndex, annotIndex);
}

void MainWindow::dropAnnotSelection(DocTab* tab)
{
    selectedAnnotPage = -1;
    selectedAnnotIndex = -1;
    selectedAnnot = AnnotRef();
    if (tab && tab->view)
        tab->view->clearSelectedAnnot();
    sidePanel->selectComment(-1, -1);
}

bool MainWindow::locateSelection(DocTab* tab, int* pageIndex, int* annotIndex, bool* unread)
{
    if (selectedAnnotPage < 0 || selectedAnnotIndex < 0)
        return false;
    bool notRead = false;
    if (locateAnnot(tab, selectedAnnot, pageIndex, annotIndex, &notRead)) {
        selectedAnnotPage = *pageIndex;
        selectedAnnotIndex = *annotIndex;
        return true;
    }
    if (notRead) {
        if (unread)
            *unread = true;
        return false;
    }
    // Gone with its page, deleted, or of another tab: nothing is selected any more.
    dropAnnotSelection(tab);
    hideNoteTip();
    return false;
}

void MainWindow::onAnnotationPickRequested(DocTab* tab, int pageIndex, QPointF point)
{
    // A click elsewhere ends the selection before anything else, also when the click
    // itself cannot be answered: no Delete may act on what was picked before it.
    dropAnnotSelection(tab);
    hideNoteTip();
    if (!tab->annotations)
        return;
    // The page's list as last read, or read now in a turn of the PDFium mutex. Held
    // elsewhere for a moment (a render's slice), the pick comes back once it is free;
    // for long, the status bar says what it waits for.
    if (!tab->annotCache.contains(pageIndex)) {
        // A task of the tab's own (not its markup waiting to be written) may change its
        // pages: nothing is read meanwhile.
        const bool taskRuns = tab->editsInFlight > (tab->queuedEdits.isEmpty() ? 0 : 1);
        const PdfiumTurn turn;
        if (!turn || taskRuns) {
            tellPageUnread(tab, pageIndex);
            if (!pdfiumWorkRunning() && !taskRuns) {
                const quint64 serial = tab->serial;
                const quint64 openSerial = tab->document->openSerial();
                inPdfiumTurn([this, serial, openSerial, pageIndex, point] {
                    DocTab* t = tabBySerial(serial);
                    // Only the pick the user made last, on the page still shown of the
                    // same file.
                    if (t && t->document->openSerial() == openSerial && t->view && t->view->currentPage() == pageIndex &&
                        selectedAnnotPage < 0 && isOpen(t))
                        onAnnotationPickRequested(t, pageIndex, point);
                });
            }
            return;
        }
    }
    const QList<AnnotInfo>& annots = annotsForPage(tab, pageIndex);
    const int hit = hitTestAnnotation(annots, point);
    if (hit < 0)
        return;
    const AnnotInfo info = annots[hit];
    qDebug() << "[markup] picked annot page=" << pageIndex << "idx=" << hit << "type=" << info.type;
    selectAnnot(tab, pageIndex, hit, info);
    showNoteTip(info.contents, info.author);
}

void MainWindow::tellPageUnread(DocTab* tab, int pageIndex)
{
    // A moment's hold (a render's slice) is waited out without a word.
    QString waitsFor;
    if (tab->editsInFlight > 0 && tab->queuedEdits.isEmpty())
        waitsFor = QStringLiteral("the %1 running on it").arg(tab->editRunning.isEmpty() ? QStringLiteral("operation")
                                                                                        : tab->editRunning);
    else if (pdfiumWorkRunning())
        waitsFor = pdfiumWorkText();
    if (waitsFor.isEmpty() || tab != currentTab())
        return;
    showNotice(QStringLiteral("The annotations of page %1 can be picked once %2 has ended.")
                   .arg(pageIndex + 1)
                   .arg(waitsFor),
               kEditErrorStatusMs);
}

void MainWindow::onDeleteShortcut()
{
    DocTab* tab = currentTab();
    int page = -1;
    int index = -1;
    bool unread = false;
    if (!isOpen(tab) || refuseChange(tab))
        return;
    if (!locateSelection(tab, &page, &index, &unread)) {
        // Its page is read again once the PDFium mutex is free: the key comes back then.
        if (unread)
            inPdfiumTurn([this] { onDeleteShortcut(); });
        return;
    }
    deleteSelectedAnnotation(page, index);
}

int MainWindow::resolveAnnotIndex(DocTab* tab, int pageIndex, int annotIndex, const QString& uid)
{
    // Every edit re-creates annotations at the end of the page's list: an index read
    // before may name another annotation now, the unique id does not.
    if (uid.isEmpty())
        return annotIndex;
    const int found = tab->annotations->findAnnotByUid(pageIndex, uid);
    return found >= 0 ? found : annotIndex;
}

void MainWindow::refuseEdit(DocTab* tab)
{
    showStatus(tab->annotations->lastError(), kEditErrorStatusMs);
}

void MainWindow::deleteSelectedAnnotation(int pageIndex, int annotIndex)
{
    DocTab* tab = currentTab();
    if (!tab || !tab->annotations || annotIndex < 0 || refuseChange(tab))
        return;
    // Made in a turn of the PDFium mutex, or queued: the GUI thread never waits for it.
    const PdfiumTurn turn;
    if (mustQueueEdits(tab) || !turn) {
        queueAnnotationDelete(tab, pageIndex, annotIndex);
        return;
    }
    const QList<AnnotInfo>& annots = annotsForPage(tab, pageIndex);
    if (annotIndex >= annots.size())
        return;
    const bool note = annots[annotIndex].isNote();
    const int index = resolveAnnotIndex(tab, pageIndex, annotIndex, annots[annotIndex].uid);
    if (!tab->annotations->deleteAnnotation(pageIndex, index)) {
        refuseEdit(tab);
        return;
    }
    if (tab->view)
        tab->view->clearSelectedAnnot();
    selectedAnnotPage = -1;
    selectedAnnotIndex = -1;
    hideNoteTip();
    finishEdit(tab, pageIndex, note ? EditShow::Rerender : EditShow::FastOrSlow, EditKind::Other);
}

QPointF MainWindow::toUserSpaceShift(DocTab* tab, int pageIndex, double dx, double dy)
{
    int rotation = 0;
    // Called in a turn of the PDFium mutex, which the lock shares; never a wait.
    if (const PdfiumLocker lock(std::try_to_lock); lock.owns()) {
        if (pdfium::ScopedPage page{FPDF_LoadPage(tab->document->handle(), pageIndex)})
            rotation = FPDFPage_GetRotation(page.get());
    }
    // (dx, dy) point right and up on the page as displayed; user space turns with /Rotate.
    switch (rotation) {
    case 1: return {-dy, dx};
    case 2: return {-dx, -dy};
    case 3: return {dy, -dx};
    default: return {dx, dy};
    }
}

void MainWindow::selectAnnotationAt(DocTab* tab, int pageIndex, int index)
{
    invalidateAnnotCache(tab, pageIndex);
    const QList<AnnotInfo>& annots = annotsForPage(tab, pageIndex);
    if (index < 0)
        index = int(annots.size()) - 1;
    if (index < 0 || index >= annots.size()) {
        dropAnnotSelection(tab);
        return;
    }
    selectAnnot(tab, pageIndex, index, annots[index]);
}

bool MainWindow::isOwnNote(DocTab* tab, int pageIndex, int index, const AnnotInfo& entry)
{
    return entry.isNote() && !entry.signatureDraft && tab->annotations->noteId(pageIndex, index) != 0;
}

void MainWindow::onAnnotationMoveRequested(DocTab* tab, int pageIndex, double dx, double dy)
{
    if (selectedAnnotPage < 0 || selectedAnnotIndex < 0 || !tab->annotations || !isOpen(tab))
        return;
    // Made in a turn of the PDFium mutex, or queued: the GUI thread never waits for it.
    const PdfiumTurn turn;
    // The view drew the annotation where it was dropped: on a refusal it goes back.
    const auto putBack = [this, tab, pageIndex] {
        refreshOverlay(tab, pageIndex);
        if (tab->view)
            tab->view->repaint();
    };
    if (refuseChange(tab)) {
        putBack();
        return;
    }
    // The selection names its annotation, not an index a page operation or another edit
    // may have given to another one: the move acts only on it, on the page it was dragged on.
    int page = -1;
    int selected = -1;
    bool unread = false;
    if (!locateSelection(tab, &page, &selected, &unread) || page != pageIndex) {
        if (unread) {
            // Its page is read again once the PDFium mutex is free; the move comes back then.
            const quint64 serial = tab->serial;
            inPdfiumTurn([this, serial, pageIndex, dx, dy] {
                if (DocTab* t = tabBySerial(serial))
                    onAnnotationMoveRequested(t, pageIndex, dx, dy);
            });
            return;
        }
        putBack();
        return;
    }
    if (mustQueueEdits(tab) || !turn) {
        if (!queueAnnotationMove(tab, pageIndex, selected, dx, dy))
            putBack();
        return;
    }
    const QList<AnnotInfo>& annots = annotsForPage(tab, pageIndex);
    const AnnotInfo entry = annots[selected];
    const int index = resolveAnnotIndex(tab, pageIndex, selected, entry.uid);

    if (isOwnNote(tab, pageIndex, index, entry)) {
        if (!tab->annotations->moveNote(pageIndex, index, dx, dy)) {
            refuseEdit(tab);
            return;
        }
        selectAnnotationAt(tab, pageIndex);
        finishEdit(tab, pageIndex, EditShow::Rerender, EditKind::Other);
        return;
    }

    qDebug() << "[markup] signal=annotationMoveRequested page=" << pageIndex << "dx=" << dx << "dy=" << dy;
    // In place: everything else the annotation holds stays, and so does its place in the
    // page's list.
    if (!tab->annotations->moveAnnotation(pageIndex, index, toUserSpaceShift(tab, pageIndex, dx, dy))) {
        refuseEdit(tab);
        putBack();
        return;
    }
    selectAnnotationAt(tab, pageIndex, index);
    finishEdit(tab, pageIndex, entry.isNote() ? EditShow::Rerender : EditShow::FastOrSlow, EditKind::Move);
}
