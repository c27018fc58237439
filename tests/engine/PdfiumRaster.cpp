/*
 * Each render opens the PDF in a Document that lives for that one call; the RGBA form has it draw
 * BGRA into a fresh buffer and swaps the channels there.
 */
#include "PdfiumRaster.h"

#include "PdfiumRasterDocument.h"

#include <utility>

namespace pdfium_raster {

bool render_bgra(const quarnel::Bytes& pdf, std::uint32_t page, std::uint32_t width, std::uint32_t height,
                 unsigned char* bgra)
{
    const Document document(pdf);
    return document.render_bgra(page, width, height, bgra);
}

std::optional<quarnel::Bytes> render_rgba(const quarnel::Bytes& pdf, std::uint32_t page, std::uint32_t width,
                                          std::uint32_t height)
{
    // Widened before the product, which for 40000 × 40000 × 4 would wrap in 32 bits.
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
