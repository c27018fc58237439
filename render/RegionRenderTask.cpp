/*
 * Draws a rectangle of a page in a single hold of the PDFium mutex. run() refuses stale, empty or
 * oversized requests before locking, and renderLocked() opens, draws and closes the page; each
 * outcome ends in one finished().
 */
#include "RegionRenderTask.h"

#include <algorithm>
#include <cmath>

#include "LongLockTimer.h"
#include "PdfRenderer.h"
#include "PdfiumHandles.h"

using namespace rendertask;

// The counter is read when the task is made, so a change while it queues makes it stale.
// m_generation must stay declared before m_generationValue, which is read from it.
RegionRenderTask::RegionRenderTask(PdfRenderer* renderer, PdfDocument* document, int pageIndex,
                                   double scale, QRect regionPx, GenerationCounter generation,
                                   bool annotations)
    : m_renderer(renderer), m_document(document), m_pageIndex(pageIndex), m_scale(scale),
      m_regionPx(regionPx), m_generation(std::move(generation)),
      m_generationValue(m_generation ? m_generation->loadAcquire() : 0), m_annotations(annotations)
{
    setAutoDelete(true);
}

void RegionRenderTask::run()
{
    if (isStale(m_generation, m_generationValue)) {
        emit finished(m_pageIndex, m_scale, m_regionPx, QImage());
        return;
    }
    // 64-bit, so that the product cannot overflow int: 65536 x 65536 is already 2^32.
    const qint64 w = m_regionPx.width(), h = m_regionPx.height();
    if (w <= 0 || h <= 0 || w * h > kMaxPixels) {
        emit finished(m_pageIndex, m_scale, m_regionPx, QImage());
        return;
    }
    LongLockTimer lock("RegionRenderTask::run");
    QImage image = isStale(m_generation, m_generationValue) ? QImage() : renderLocked();
    // Drops an image overtaken while it was being drawn.
    if (isStale(m_generation, m_generationValue))
        image = QImage();
    emit finished(m_pageIndex, m_scale, m_regionPx, image);
}

QImage RegionRenderTask::renderLocked()
{
    pdfium::ScopedPage page(m_renderer->loadPage(m_pageIndex));
    if (!page)
        return {};
    // Clamped so that an absurd zoom cannot overflow PDFium's int page size.
    auto pixels = [this](double points) {
        return static_cast<int>(std::clamp(std::trunc(points * m_scale), 1.0, 2.0e9));
    };
    const int pw = pixels(FPDF_GetPageWidth(page.get()));
    const int ph = pixels(FPDF_GetPageHeight(page.get()));
    QImage image = whiteTarget(m_regionPx.width(), m_regionPx.height());
    // Declared after page and image, so it is destroyed before either.
    pdfium::ScopedBitmap bitmap(wrapImage(image));
    if (!bitmap)
        return {};
    renderCallCount.fetchAndAddOrdered(1);
    // For a region at (300, 200) the page starts at (-300, -200), which puts page pixel (300, 200)
    // at the image's corner.
    const int x = -m_regionPx.left(), y = -m_regionPx.top();
    FPDF_RenderPageBitmap(bitmap.get(), page.get(), x, y, pw, ph, 0, renderFlags(m_annotations));
    drawFormFields(m_document, bitmap.get(), page.get(), x, y, pw, ph);
    return image;
}
