#include "PagePreview.h"

#include <algorithm>

#include "PdfDocument.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "RenderTaskSupport.h"

namespace {

constexpr double kMaxSide = 2000;

}  // namespace

QImage renderPagePreview(PdfDocument& document, int pageIndex, double scale, int budgetMs)
{
    PdfiumLocker lock;
    if (!document.handle() || !(scale > 0))
        return {};
    pdfium::ScopedPage page(FPDF_LoadPage(document.handle(), pageIndex));
    // Annotations are left to the page's own render: drawing them here would have PDFium
    // build their appearances before the window has read them as the file has them.
    if (!page || FPDFPage_GetAnnotCount(page.get()) > 0)
        return {};
    const double w = FPDF_GetPageWidth(page.get());
    const double h = FPDF_GetPageHeight(page.get());
    if (!(w > 0) || !(h > 0))
        return {};
    const double s = std::min(scale, kMaxSide / std::max(w, h));
    const int width = std::max(1, int(w * s));
    const int height = std::max(1, int(h * s));
    QImage target = rendertask::whiteTarget(width, height);
    pdfium::ScopedBitmap bitmap(rendertask::wrapImage(target));
    if (!bitmap)
        return {};
    rendertask::TimedPause pause(budgetMs);
    pause.clock.start();
    const int status = FPDF_RenderPageBitmap_Start(bitmap.get(), page.get(), 0, 0, width, height, 0,
                                                   rendertask::renderFlags(false), &pause);
    if (status == FPDF_RENDER_TOBECONTINUED || status == FPDF_RENDER_DONE)
        FPDF_RenderPage_Close(page.get());
    return status == FPDF_RENDER_DONE ? target : QImage();
}
