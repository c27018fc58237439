#include "PdfiumRaster.h"

#include "PdfiumHandles.h"

#include <algorithm>
#include <limits>

namespace pdfium_raster {

namespace {

void ensure_library()
{
    static const bool initialised = [] {
        FPDF_InitLibrary();
        return true;
    }();
    (void)initialised;
}

}  // namespace

bool render_bgra(const quarnel::Bytes& pdf, std::uint32_t pageIndex, std::uint32_t width, std::uint32_t height,
                 unsigned char* bgra)
{
    constexpr auto kIntMax = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
    if (!bgra || width == 0 || height == 0 || width > kIntMax / 4 || height > kIntMax ||
        pdf.size() > static_cast<std::size_t>(kIntMax) || pageIndex > kIntMax)
        return false;
    ensure_library();
    pdfium::ScopedDocument document(FPDF_LoadMemDocument(pdf.data(), static_cast<int>(pdf.size()), nullptr));
    if (!document)
        return false;
    pdfium::ScopedPage page(FPDF_LoadPage(document.get(), static_cast<int>(pageIndex)));
    if (!page)
        return false;
    const double pageWidth = FPDF_GetPageWidth(page.get());
    const double pageHeight = FPDF_GetPageHeight(page.get());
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
    const FS_MATRIX matrix{scale, 0, 0, scale, 0, 0};
    const FS_RECTF clip{0, 0, static_cast<float>(w), static_cast<float>(h)};
    FPDF_RenderPageBitmapWithMatrix(bitmap.get(), page.get(), &matrix, &clip, FPDF_ANNOT);
    return true;
}

std::optional<quarnel::Bytes> render_rgba(const quarnel::Bytes& pdf, std::uint32_t page, std::uint32_t width,
                                          std::uint32_t height)
{
    quarnel::Bytes pixels(static_cast<std::size_t>(width) * height * 4);
    if (!render_bgra(pdf, page, width, height, pixels.data()))
        return std::nullopt;
    bgra_to_rgba(pixels);
    return pixels;
}

void bgra_to_rgba(quarnel::Bytes& pixels)
{
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
        std::swap(pixels[i], pixels[i + 2]);
}

}  // namespace pdfium_raster
