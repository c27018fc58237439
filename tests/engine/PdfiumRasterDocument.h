#pragma once

#include "bytes.h"

#include <cstdint>
#include <memory>

namespace pdfium_raster {

// A document PDFium keeps open for rendering many of its pages, so that a caller can time
// the open apart from the renders. The bytes are read in place: they must outlive the
// document. Same threading rule as the rest of pdfium_raster: one thread at a time.
class Document
{
public:
    // Opens the bytes; ok() tells whether PDFium accepted them.
    explicit Document(const quarnel::Bytes& pdf);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    bool ok() const;

    // One page drawn as quarnel_render_page draws it (scale min(W / page width, H / page
    // height) from the top-left corner, the rest white) into a caller's BGRA buffer of
    // width × 4 a row; the page is loaded and closed inside. False when the page fails.
    bool render_bgra(std::uint32_t page, std::uint32_t width, std::uint32_t height, unsigned char* bgra) const;

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};

}  // namespace pdfium_raster
