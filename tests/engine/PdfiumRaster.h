#pragma once

#include "bytes.h"

#include <cstdint>
#include <optional>

// PDFium as the reference renderer for the engine's render checks and benchmark: one page
// drawn the way quarnel_render_page draws it (same scale in x and y from the page's
// top-left corner, s = min(W / page width, H / page height), the rest of the buffer white),
// answered as straight RGBA rows of width × 4 bytes.
//
// PDFium is not thread-safe: every call must come from one thread. The library is
// initialised on first use and stays initialised for the process.
namespace pdfium_raster {

// Absent when PDFium cannot open the file or the page.
std::optional<quarnel::Bytes> render_rgba(const quarnel::Bytes& pdf, std::uint32_t page, std::uint32_t width,
                                          std::uint32_t height);

// The same render into a caller's BGRA buffer (PDFium's own byte order, width × 4 a row)
// without conversion; the document is opened for this page alone (Document keeps it open
// for many). False when the document or page fails.
bool render_bgra(const quarnel::Bytes& pdf, std::uint32_t page, std::uint32_t width, std::uint32_t height,
                 unsigned char* bgra);

// PDFium's byte order to the engine's: B and R exchanged, alpha kept.
void bgra_to_rgba(quarnel::Bytes& pixels);

}  // namespace pdfium_raster
