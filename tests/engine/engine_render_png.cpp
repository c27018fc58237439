// engine_render_png FILE PAGE WIDTH HEIGHT OUT.png [--pdfium OUT2.png]
//
// Renders one page (0-based) through the engine's C interface and, on request, through
// PDFium at the same size on white, and writes both as PNG files so that a person can put
// them side by side. Exit status: 0 when every requested PNG was written, 1 for bad
// arguments or an unreadable file, 2 when a renderer or a write failed (the other PNG is
// still written).
#include "ScopedDoc.h"
#include "PdfiumRaster.h"
#include "PngWriter.h"
#include "quarnel.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {


std::optional<std::uint32_t> parse_u32(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

int usage()
{
    std::fputs("usage: engine_render_png FILE PAGE WIDTH HEIGHT OUT.png [--pdfium OUT2.png]\n", stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 8)
        return usage();
    if (argc == 8 && std::string_view(argv[6]) != "--pdfium")
        return usage();
    const auto page = parse_u32(argv[2]);
    const auto width = parse_u32(argv[3]);
    const auto height = parse_u32(argv[4]);
    // The PNG writer and the engine both take 32-bit sizes; a page of 2^28 pixels is far
    // beyond any thumbnail and keeps width × height × 4 inside memory a person can look at.
    if (!page || !width || !height || *width == 0 || *height == 0 ||
        static_cast<std::uint64_t>(*width) * *height > (std::uint64_t{1} << 28)) {
        std::fputs("engine_render_png: PAGE, WIDTH and HEIGHT must be whole numbers, the size at most 2^28 pixels\n",
                   stderr);
        return usage();
    }

    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "engine_render_png: cannot read %s\n", argv[1]);
        return 1;
    }
    const quarnel::Bytes pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (pdf.size() > UINT32_MAX) {
        std::fprintf(stderr, "engine_render_png: %s is too large for the engine\n", argv[1]);
        return 1;
    }

    int status = 0;
    quarnel::Bytes engine(static_cast<std::size_t>(*width) * *height * 4);
    ScopedDoc doc(quarnel_open(pdf.data(), static_cast<std::uint32_t>(pdf.size())));
    if (!doc) {
        std::fprintf(stderr, "engine_render_png: the engine cannot open %s\n", argv[1]);
        status = 2;
    } else if (!quarnel_render_page(doc.get(), *page, *width, *height, engine.data())) {
        std::fprintf(stderr, "engine_render_png: the engine cannot render page %u\n", *page);
        status = 2;
    } else if (!png_writer::write_rgba(argv[5], engine, *width, *height)) {
        std::fprintf(stderr, "engine_render_png: cannot write %s\n", argv[5]);
        status = 2;
    }

    if (argc == 8) {
        const auto reference = pdfium_raster::render_rgba(pdf, *page, *width, *height);
        if (!reference) {
            std::fprintf(stderr, "engine_render_png: PDFium cannot render page %u of %s\n", *page, argv[1]);
            status = 2;
        } else if (!png_writer::write_rgba(argv[7], *reference, *width, *height)) {
            std::fprintf(stderr, "engine_render_png: cannot write %s\n", argv[7]);
            status = 2;
        }
    }
    return status;
}
