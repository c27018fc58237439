// Picking an annotation already on the page with the select tool: the hit test on the
// page's cached list, the selection frame, the comment row and the note tooltip.
#include "MainWindow.h"

#include <QDebug>

#include "AnnotationManager.h"
#include "PdfGpuView.h"
#include "ThumbnailPanel.h"

namespace {

// A click this close to an annotation's edge still hits it: thin lines and small icons
// stay easy to pick.
constexpr double kHitMarginPt = 3.0;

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
}

void MainWindow::onAnnotationPickRequested(DocTab* tab, int pageIndex, QPointF point)
{
    if (!tab->annotations)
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
