#include "PageAreaRenderTask.h"

#include <QDebug>
#include <QElapsedTimer>

#include <cstring>
#include <utility>

#include "ImageChange.h"
#include "LongLockTimer.h"
#include "PdfRenderer.h"
#include "PdfiumHandles.h"

using namespace rendertask;

namespace {

// Pixels added around the area: anti-aliased edges reach past a shape's geometry.
constexpr int kMarginPx = 2;

}  // namespace

PageAreaRenderTask::PageAreaRenderTask(PdfRenderer* renderer, GenerationCounter generation, RenderRequest request,
                                       QImage base, QImage spare, QRectF areaPt)
    : m_renderer(renderer), m_generation(std::move(generation)), m_request(request), m_base(std::move(base)),
      m_spare(std::move(spare)), m_areaPt(areaPt)
{
    setAutoDelete(true);
}

void PageAreaRenderTask::run()
{
    const int page = m_request.pageIndex;
    if (isStale(m_generation, m_request.generation)) {
        emit finished(page, QImage());
        return;
    }
    QElapsedTimer total;
    total.start();
    // Copied before the lock is taken; kept only when the page still has the base's size.
    QImage copy = std::exchange(m_spare, QImage());
    if (copy.isNull() && m_base.format() == QImage::Format_ARGB32)
        copy = m_base.copy();
    QImage image;
    {
        LongLockTimer lock("PageAreaRenderTask::run");
        if (!isStale(m_generation, m_request.generation))
            image = renderLocked(std::move(copy));
    }
    m_base = QImage();
    if (isStale(m_generation, m_request.generation)) {
        qDebug() << "[perf] drop page=" << page << "reason=genMismatchPostRender area";
        emit finished(page, QImage());
        return;
    }
    qDebug() << "[perf] area render done page=" << page << "ms=" << total.elapsed() << "thread=" << threadTag();
    emit finished(page, image);
}

QImage PageAreaRenderTask::renderLocked(QImage copy)
{
    pdfium::ScopedPage page(m_renderer->loadPage(m_request.pageIndex));
    if (!page)
        return {};
    const PixelSize size = wholePageSize(FPDF_GetPageWidth(page.get()), FPDF_GetPageHeight(page.get()),
                                         m_request.fullQuality, m_request.scale);
    QImage image;
    QRect area;
    if (!copy.isNull() && copy.size() == QSize(size.width, size.height)) {
        image = std::move(copy);
        const QRectF scaled(m_areaPt.x() * size.scale, m_areaPt.y() * size.scale, m_areaPt.width() * size.scale,
                            m_areaPt.height() * size.scale);
        area = scaled.toAlignedRect().adjusted(-kMarginPx, -kMarginPx, kMarginPx, kMarginPx) & image.rect();
        for (int y = area.top(); y <= area.bottom(); ++y)
            std::memset(image.scanLine(y) + qsizetype(area.left()) * 4, 0xff, size_t(area.width()) * 4);
    } else {
        // The page is not the one the image shows (its size changed): all of it is drawn.
        image = whiteTarget(size.width, size.height);
        area = image.rect();
    }
    if (area.isEmpty()) {
        imagechange::mark(image, m_base, area);
        return image;
    }

    // A bitmap over the area's pixels inside the image, with the page placed as in a whole
    // render: the same geometry gives the same pixels.
    uchar* first = image.bits() + qsizetype(area.top()) * image.bytesPerLine() + qsizetype(area.left()) * 4;
    pdfium::ScopedBitmap bitmap(FPDFBitmap_CreateEx(area.width(), area.height(), FPDFBitmap_BGRA, first,
                                                    int(image.bytesPerLine())));
    if (!bitmap)
        return {};
    renderCallCount.fetchAndAddOrdered(1);
    FPDF_RenderPageBitmap(bitmap.get(), page.get(), -area.left(), -area.top(), size.width, size.height, 0,
                          renderFlags(m_request.annotations));
    // The area was wiped to white: widgets in it are drawn again, as the whole render did.
    m_renderer->drawFormFields(bitmap.get(), page.get(), -area.left(), -area.top(), size.width, size.height);
    bitmap.reset();
    if (area != image.rect())
        imagechange::mark(image, m_base, area);
    return image;
}
