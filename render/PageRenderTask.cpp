/*
 * Produces one page image, asking the engine first and falling back to PDFium when it gives no
 * result. The generation is compared again after each step that can take long, so a request
 * overtaken meanwhile ends with a null image. Page loading, drawing and object counting share one
 * hold of the PDFium lock, and the finished image is sent after its release.
 */
#include "PageRenderTask.h"

#include <QDebug>
#include <QElapsedTimer>

#include "LongLockTimer.h"
#include "PdfDocument.h"
#include "PdfRenderer.h"
#include "PdfiumHandles.h"
#include "QuarnelGate.h"

using namespace rendertask;

PageRenderTask::PageRenderTask(PdfRenderer* renderer, PdfDocument* document,
                               GenerationCounter generation, EngineDocument engine,
                               RenderRequest request, std::shared_ptr<QuarnelGate> gate)
    : m_renderer(renderer), m_document(document), m_request(request),
      m_generation(std::move(generation)), m_engine(std::move(engine)), m_gate(std::move(gate))
{
    // The pool deletes the task once run() returns, so its pointer must not be used after that.
    setAutoDelete(true);
}

void PageRenderTask::run()
{
    const int page = m_request.pageIndex;
    const int gen = m_request.generation;
    if (isStale(m_generation, gen)) {
        qDebug() << "[perf] drop page=" << page << "reason=genMismatch thread=" << threadTag()
                 << "fullQuality=" << m_request.fullQuality;
        emit finished(page, QImage());
        return;
    }
    qDebug() << "[perf] render start page=" << page << "scale=" << m_request.scale
             << "fullQuality=" << m_request.fullQuality << "thread=" << threadTag();

    // Whatever the engine returns ends the run, even a null image; only the absence of a result
    // leads on to PDFium.
    if (const auto engineImage = engineResult(m_request, m_engine.get(), m_gate.get(), m_generation)) {
        emit finished(page, *engineImage);
        return;
    }
    if (isStale(m_generation, gen)) {
        qDebug() << "[perf] drop page=" << page << "reason=genMismatchPostQuarnel thread=" << threadTag();
        emit finished(page, QImage());
        return;
    }

    qDebug() << "[Renderer]   PDFium render page=" << page;
    // Started before the lock is requested, so the logged time includes waiting for it.
    QElapsedTimer total;
    total.start();
    QImage image;
    {
        LongLockTimer lock("PageRenderTask::run");
        // Other renders may have held the lock for long; checking here saves loading a page nobody
        // wants any more.
        if (isStale(m_generation, gen)) {
            qDebug() << "[perf] drop page=" << page << "reason=genMismatchPostLock thread=" << threadTag();
            emit finished(page, QImage());
            return;
        }
        pdfium::ScopedPage pdfPage(m_renderer->loadPage(page));
        if (!pdfPage) {
            emit finished(page, QImage());
            return;
        }
        const double w = FPDF_GetPageWidth(pdfPage.get());
        const double h = FPDF_GetPageHeight(pdfPage.get());
        // The loaded page's size replaces the one stored at opening.
        if (m_document)
            m_document->updatePageSize(page, w, h);
        const PixelSize size = wholePageSize(w, h, m_request.fullQuality, m_request.scale);
        image = whiteTarget(size.width, size.height);
        {
            // Draws straight into image's pixels, so image must outlive it; the inner block closes
            // it first.
            pdfium::ScopedBitmap bitmap(wrapImage(image));
            if (!bitmap) {
                emit finished(page, QImage());
                return;
            }
            renderCallCount.fetchAndAddOrdered(1);
            FPDF_RenderPageBitmap(bitmap.get(), pdfPage.get(), 0, 0, size.width, size.height, 0,
                                  renderFlags(m_request.annotations));
            // Same offset and size as the page itself, so that widgets land in place on top of it.
            drawFormFields(m_document, bitmap.get(), pdfPage.get(), 0, 0, size.width, size.height);
        }
        // Needs the page still open, so it precedes the last check: a count can arrive for a
        // render that is then dropped.
        emit pageObjectCount(page, FPDFPage_CountObjects(pdfPage.get()));
    }

    if (isStale(m_generation, gen)) {
        qDebug() << "[perf] drop page=" << page << "reason=genMismatchPostRender thread=" << threadTag();
        emit finished(page, QImage());
        return;
    }
    qDebug() << "[perf] render done page=" << page << "ms=" << total.elapsed() << "thread=" << threadTag();
    emit finished(page, image);
}
