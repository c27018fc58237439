#pragma once

#include <QImage>
#include <QObject>
#include <QRunnable>

#include "RenderTaskSupport.h"

class PdfRenderer;

// A whole page in one locked PDFium call sequence, form widgets included: at most 400
// pixels on the long side, or 4000 with full quality. Runs once on a renderer pool thread
// and reports exactly one finished(); a null image means dropped or failed.
class PageRenderTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    PageRenderTask(PdfRenderer* renderer, PdfDocument* document, GenerationCounter generation,
                   EngineDocument engine, RenderRequest request, std::shared_ptr<QuarnelGate> gate);

    void run() override;   // pool thread

signals:
    void finished(int pageIndex, QImage image);
    void pageObjectCount(int pageIndex, int count);

private:
    PdfRenderer* m_renderer;
    PdfDocument* m_document;
    RenderRequest m_request;
    GenerationCounter m_generation;
    EngineDocument m_engine;
    std::shared_ptr<QuarnelGate> m_gate;
};
