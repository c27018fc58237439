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

bool MainWindow::locateAnnot(DocTab* tab, const AnnotRef& ref, int* pageIndex, int* annotIndex)
{
    if (!tab || tab->serial != ref.serial || ref.pageId == 0 || !tab->annotations || !isOpen(tab))
        return false;
    const int page = int(pageIdsOf(tab).indexOf(ref.pageId));
    // While a task reads the document, a page not listed yet is not read here: the GUI
    // thread would wait for the task's hold of the PDFium mutex.
    if (page < 0 || (tab->editsInFlight > 0 && !tab->annotCache.contains(page)))
        return false;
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

bool MainWindow::locateSelection(DocTab* tab, int* pageIndex, int* annotIndex)
{
    if (selectedAnnotPage < 0 || selectedAnnotIndex < 0)
        return false;
    if (locateAnnot(tab, selectedAnnot, pageIndex, annotIndex)) {
        selectedAnnotPage = *pageIndex;
        selectedAnnotIndex = *annotIndex;
        return true;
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
    if (!tab->annotations || (tab->editsInFlight > 0 && !tab->annotCache.contains(pageIndex)))
        return;
    const QList<AnnotInfo>& annots = annotsForPage(tab, pageIndex);
    const int hit = hitTestAnnotation(annots, point);
    if (hit < 0)
        return;
    const AnnotInfo info = annots[hit];
    qDebug() << "[markup] picked annot page=" << pageIndex << "idx=" << hit << "type=" << info.type;
    selectAnnot(tab, pageIndex, hit, info);
    showNoteTip(info.contents, info.author);
}

void MainWindow::onDeleteShortcut()
{
    DocTab* tab = currentTab();
    int page = -1;
    int index = -1;
    if (!isOpen(tab) || refuseChange(tab) || !locateSelection(tab, &page, &index))
        return;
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
    if (mustQueueEdits(tab)) {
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
    {
        PdfiumLocker lock;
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
    if (!locateSelection(tab, &page, &selected) || page != pageIndex) {
        putBack();
        return;
    }
    if (mustQueueEdits(tab)) {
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
