/*
 * Opens a PDF through PDFium once and renders its pages into buffers the caller owns. The
 * constructor starts the library before the load, and a failed load leaves an empty handle that
 * ok() and render_bgra read as failure. A render loads its page, wraps the caller's memory as a
 * bitmap, whitens it and draws into it; the scoped handles release page and bitmap on every
 * return.
 */
#include "PdfiumRasterDocument.h"

#include "PdfiumHandles.h"

#include <algorithm>
#include <limits>

namespace pdfium_raster {

namespace {

constexpr auto kIntMax = static_cast<std::uint32_t>(std::numeric_limits<int>::max());

void ensure_library()
{
    static const bool initialised = [] {
        FPDF_InitLibrary();
        return true;
    }();
    (void)initialised;
}

}  // namespace

struct Document::Handle {
    pdfium::ScopedDocument document;
};

Document::Document(const quarnel::Bytes& pdf) : m_handle(std::make_unique<Handle>())
{
    // FPDF_LoadMemDocument takes the length as an int, so a longer file is left unopened.
    if (pdf.size() > static_cast<std::size_t>(kIntMax))
        return;
    ensure_library();
    m_handle->document.reset(FPDF_LoadMemDocument(pdf.data(), static_cast<int>(pdf.size()), nullptr));
}

// Defined here because unique_ptr's deleter needs Handle complete.
Document::~Document() = default;

bool Document::ok() const
{
    return m_handle->document != nullptr;
}

bool Document::render_bgra(std::uint32_t pageIndex, std::uint32_t width, std::uint32_t height,
                           unsigned char* bgra) const
{
    // A width of at most INT_MAX / 4 keeps the row stride w * 4 within int.
    if (!ok() || !bgra || width == 0 || height == 0 || width > kIntMax / 4 || height > kIntMax ||
        pageIndex > kIntMax)
        return false;
    pdfium::ScopedPage page(FPDF_LoadPage(m_handle->document.get(), static_cast<int>(pageIndex)));
    if (!page)
        return false;
    const double pageWidth = FPDF_GetPageWidth(page.get());
    const double pageHeight = FPDF_GetPageHeight(page.get());
    // Written as a negated test so that NaN fails too.
    if (!(pageWidth > 0) || !(pageHeight > 0))
        return false;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    pdfium::ScopedBitmap bitmap(FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, bgra, w * 4));
    if (!bitmap)
        return false;
    FPDFBitmap_FillRect(bitmap.get(), 0, 0, w, h, 0xFFFFFFFFUL);
    // The matrix applies after PDFium's own page-to-display mapping (top-left origin, one
    // unit a point), so a plain scale draws the page from the top-left corner as the
    // engine does.
    const float scale = static_cast<float>(std::min(width / pageWidth, height / pageHeight));
    // A 600 × 800 page in a 300 × 800 buffer gets min(0.5, 1) = 0.5 and fills the top 400 rows.
    const FS_MATRIX matrix{scale, 0, 0, scale, 0, 0};
    const FS_RECTF clip{0, 0, static_cast<float>(w), static_cast<float>(h)};
    FPDF_RenderPageBitmapWithMatrix(bitmap.get(), page.get(), &matrix, &clip, FPDF_ANNOT);
    return true;
}

}  // namespace pdfium_raster
