#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QRunnable>

#include "RenderTaskSupport.h"

class PdfRenderer;

// A pixel rectangle of a page rendered at a given scale, form widgets included: the sharp
// image behind a large zoom. Runs once on a renderer pool thread and reports exactly one
// finished(); a null image means dropped, too large or failed.
class RegionRenderTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    // Regions above this many pixels (4096 x 4096) are refused.
    static constexpr qint64 kMaxPixels = 0x1000000;

    RegionRenderTask(PdfRenderer* renderer, PdfDocument* document, int pageIndex, double scale,
                     QRect regionPx, GenerationCounter generation, bool annotations);

    void run() override;   // pool thread

signals:
    void finished(int pageIndex, double scale, QRect regionPx, QImage img);

private:
    QImage renderLocked();   // PDFium mutex held

    PdfRenderer* m_renderer;
    PdfDocument* m_document;
    int m_pageIndex;
    double m_scale;
    QRect m_regionPx;
    GenerationCounter m_generation;
    int m_generationValue;
    bool m_annotations;
};
