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

void MainWindow::onAnnotationPickRequested(DocTab* tab, int pageIndex, QPointF point)
{
    // While a task reads the document, a page not listed yet is not read here: the GUI
    // thread would wait for the task's hold of the PDFium mutex.
    if (!tab->annotations || (tab->editsInFlight > 0 && !tab->annotCache.contains(pageIndex)))
        return;
    selectedAnnotPage = -1;
    selectedAnnotIndex = -1;
    const QList<AnnotInfo>& annots = annotsForPage(tab, pageIndex);
    const int hit = hitTestAnnotation(annots, point);
    if (hit < 0) {
        if (tab->view)
            tab->view->clearSelectedAnnot();
        sidePanel->selectComment(-1, -1);
        hideNoteTip();
        return;
    }
    const AnnotInfo info = annots[hit];
    selectedAnnotPage = pageIndex;
    selectedAnnotIndex = hit;
    qDebug() << "[markup] picked annot page=" << pageIndex << "idx=" << hit << "type=" << info.type;
    if (tab->view)
        tab->view->setSelectedAnnotRect(info.rect.normalized());
    sidePanel->selectComment(pageIndex, hit);
    showNoteTip(info.contents, info.author);
}

void MainWindow::onDeleteShortcut()
{
    if (selectedAnnotPage >= 0 && selectedAnnotIndex >= 0)
        deleteSelectedAnnotation(selectedAnnotPage, selectedAnnotIndex);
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
    const QString type = annots[annotIndex].type;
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
    const bool note = type == QLatin1String("FreeText") || type == QLatin1String("Note");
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

void MainWindow::selectLastAnnotation(DocTab* tab, int pageIndex)
{
    invalidateAnnotCache(tab, pageIndex);
    const QList<AnnotInfo>& annots = annotsForPage(tab, pageIndex);
    selectedAnnotIndex = int(annots.size()) - 1;
    if (selectedAnnotIndex >= 0 && tab->view)
        tab->view->setSelectedAnnotRect(annots[selectedAnnotIndex].rect.normalized());
}

void MainWindow::onAnnotationMoveRequested(DocTab* tab, int pageIndex, double dx, double dy)
{
    if (pageIndex != selectedAnnotPage || selectedAnnotIndex < 0 || !tab->annotations || !isOpen(tab))
        return;
    const auto putBack = [this, tab, pageIndex] {
        // The view drew the annotation where it was dropped: back where it is.
        refreshOverlay(tab, pageIndex);
        if (tab->view)
            tab->view->repaint();
    };
    if (refuseChange(tab)) {
        putBack();
        return;
    }
    if (mustQueueEdits(tab)) {
        if (!queueAnnotationMove(tab, pageIndex, selectedAnnotIndex, dx, dy))
            putBack();
        return;
    }
    const QList<AnnotInfo>& annots = annotsForPage(tab, pageIndex);
    if (selectedAnnotIndex >= annots.size())
        return;
    const AnnotInfo entry = annots[selectedAnnotIndex];

    if ((entry.type == QLatin1String("FreeText") || entry.type == QLatin1String("Note")) && !entry.signatureDraft) {
        const int index = resolveAnnotIndex(tab, pageIndex, selectedAnnotIndex, entry.uid);
        if (!tab->annotations->moveNote(pageIndex, index, dx, dy)) {
            refuseEdit(tab);
            return;
        }
        selectLastAnnotation(tab, pageIndex);
        finishEdit(tab, pageIndex, EditShow::Rerender, EditKind::Other);
        return;
    }

    const int index = resolveAnnotIndex(tab, pageIndex, selectedAnnotIndex, entry.uid);
    const AnnotSnapshot original = tab->annotations->readAnnotInfo(pageIndex, index);
    if (!original.valid) {
        refuseEdit(tab);
        return;
    }
    qDebug() << "[markup] signal=annotationMoveRequested page=" << pageIndex << "dx=" << dx << "dy=" << dy;
    // Only an annotation PDFium can create again is deleted: the move never loses it.
    if (!AnnotationManager::canRecreate(original.subtype)) {
        tab->annotations->setLastError("This annotation cannot be changed");
        refuseEdit(tab);
        return;
    }
    const QPointF shift = toUserSpaceShift(tab, pageIndex, dx, dy);
    AnnotSnapshot moved = original;
    moved.translate(float(shift.x()), float(shift.y()));
    if (!tab->annotations->deleteAnnotation(pageIndex, index)) {
        refuseEdit(tab);
        return;
    }
    if (!tab->annotations->createFromInfo(pageIndex, moved)) {
        // Put the annotation back where it was.
        const QString error = tab->annotations->lastError();
        tab->annotations->createFromInfo(pageIndex, original);
        showStatus(error, kEditErrorStatusMs);
        selectLastAnnotation(tab, pageIndex);
        finishEdit(tab, pageIndex, EditShow::FastOrSlow, EditKind::Other);
        return;
    }
    selectLastAnnotation(tab, pageIndex);
    finishEdit(tab, pageIndex, EditShow::FastOrSlow, EditKind::Move);
}
