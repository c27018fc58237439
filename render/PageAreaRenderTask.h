#pragma once

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QRunnable>

#include "RenderTaskSupport.h"

class PdfRenderer;

// A page whose content changed only inside a known area (an annotation just added), made
// from its previous full-quality image: the area is rendered again into a copy of that
// image, the rest is kept. The pixels of the area are drawn with the whole page's
// geometry, so the image is the one a whole render of the page would give. Runs once on a
// renderer pool thread and reports exactly one finished(); a null image means dropped or
// failed.
class PageAreaRenderTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    // base: the page's full-quality image before the change, rendered under the same
    // request; spare: a copy of base that nothing else holds, drawn into in place, or null
    // (the task copies base); areaPt: the changed area in page points (origin at the
    // top-left corner).
    PageAreaRenderTask(PdfRenderer* renderer, GenerationCounter generation, RenderRequest request, QImage base,
                       QImage spare, QRectF areaPt);

    void run() override;   // pool thread

signals:
    void finished(int pageIndex, QImage image);

private:
    QImage renderLocked(QImage copy);   // PDFium mutex held; copy: of the base, or null

    PdfRenderer* m_renderer;
    GenerationCounter m_generation;
    RenderRequest m_request;
    QImage m_base;
    QImage m_spare;
    QRectF m_areaPt;
};
