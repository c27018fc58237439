#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QRunnable>

#include "RenderTaskSupport.h"

class PdfRenderer;

// A whole page rendered progressively in slices of about 50 ms of PDFium work, the PDFium
// mutex released between slices, with partial images on the way. Form widgets are drawn
// over the page once its content is complete, so only the last partial image and the
// finished one show them. Runs once on a renderer pool thread and reports exactly one
// finished().
class ProgressiveRenderTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    ProgressiveRenderTask(PdfRenderer* renderer, PdfDocument* document, GenerationCounter generation,
                          EngineDocument engine, RenderRequest request, std::shared_ptr<QuarnelGate> gate);
    ~ProgressiveRenderTask() override;

    // A counter lowered by one when the task is deleted without having run (taken off a
    // pool's queue): the renderer counts its continuous renders in flight with it.
    void setDiscardCounter(std::shared_ptr<QAtomicInt> counter) { m_discardCounter = std::move(counter); }

    void run() override;   // pool thread

signals:
    void pagePartial(int pageIndex, double scale, QImage image);
    void finished(int pageIndex, QImage image);
    void pageObjectCount(int pageIndex, int count);

private:
    void runOnPoolThread();
    QImage partialImage() const;
    // PDFium mutex held, right after a slice: draws the form layer when the slice
    // completed the page.
    void finishFormLayer();

    PdfRenderer* m_renderer;
    PdfDocument* m_document;
    RenderRequest m_request;
    GenerationCounter m_generation;
    EngineDocument m_engine;
    std::shared_ptr<QuarnelGate> m_gate;

    // Render state kept across slices; touched only by the running pool thread.
    FPDF_BITMAP m_bitmap = nullptr;
    FPDF_PAGE m_page = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_status = 0;
    double m_renderScale = 0;
    QImage m_target;
    QElapsedTimer m_partialTimer;

    std::shared_ptr<QAtomicInt> m_discardCounter;
    bool m_ran = false;
};
