// Times quarnel_render_page on a generated mixed document of 50 pages (paths, text,
// shadings, patterns, soft masks, blend modes) at the renderer's two thumbnail sizes, beside
// PDFium in this process and `mutool draw` and `pdftoppm` (one process per document, the
// time divided by the pages); then the band scaling over 1, 2, 4 and 8 threads, a page-cache
// hit against a miss, and the resident memory, font count and glyph-map sizes over 1,000
// renders of one page. Targets: thumbnails no slower than 1.5x PDFium; resident memory flat
// over the 1,000 renders. A peer that is not installed is skipped. With --profile it only
// renders the document through the engine, for a profiler.
#include "ScopedDoc.h"
#include "EngineBenchSupport.h"
#include "PdfiumRaster.h"
#include "RenderFixtures.h"
#include "quarnel.h"
#include "quarnel_doc.h"
#include "render_driver.h"

#include <unistd.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using enginebench::best_ms;
using enginebench::find_program;
using enginebench::run_quietly;

constexpr int kPages = 50;

struct Size {
    std::uint32_t width, height;
};
// A long side of 400 and 1280 pixels on the generated 320 × 240 point pages.
constexpr Size kThumbnails[] = {{400, 300}, {1280, 960}};



// Every page once on a fresh handle, so that every render misses the page cache; the
// open is not timed. Answers ms per page, or a negative value when a render failed.
double engine_ms_per_page(const quarnel::Bytes& pdf, Size size, int runs)
{
    std::vector<unsigned char> rgba(std::size_t{size.width} * size.height * 4);
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        ScopedDoc doc = open_doc(pdf);
        if (!doc)
            return -1;
        bool ok = true;
        const double ms = best_ms(1, [&] {
            for (std::uint32_t page = 0; page < kPages; ++page)
                ok = quarnel_render_page(doc.get(), page, size.width, size.height, rgba.data()) && ok;
        });
        if (!ok)
            return -1;
        best = std::min(best, ms);
    }
    return best / kPages;
}

// PDFium opens the document once per pass and loads each page, as the renderer does.
double pdfium_ms_per_page(const quarnel::Bytes& pdf, Size size, int runs)
{
    std::vector<unsigned char> bgra(std::size_t{size.width} * size.height * 4);
    bool ok = true;
    const double ms = best_ms(runs, [&] {
        for (std::uint32_t page = 0; page < kPages; ++page)
            ok = pdfium_raster::render_bgra(pdf, page, size.width, size.height, bgra.data()) && ok;
    });
    return ok ? ms / kPages : -1;
}

double peer_ms_per_page(const std::string& program, const std::vector<std::string>& arguments)
{
    if (program.empty())
        return -2;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    bool ok = true;
    const double ms = best_ms(3, [&] { ok = run_quietly(argv) && ok; });
    return ok ? ms / kPages : -1;
}

std::string cell(double ms)
{
    if (ms == -2)
        return "skipped";
    if (ms < 0)
        return "failed";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ms);
    return text;
}

std::string ratio(double engine, double peer)
{
    if (engine < 0 || peer <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", engine / peer);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string text = render_fixtures::mixed_pdf(kPages);
    const quarnel::Bytes pdf(text.begin(), text.end());
    // Only the engine's renders, for a profiler: perf record -g bench_engine_render --profile
    if (argc == 2 && std::string(argv[1]) == "--profile") {
        for (const Size size : kThumbnails)
            std::printf("%ux%u: %.2f ms per page\n", size.width, size.height, engine_ms_per_page(pdf, size, 5));
        return 0;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quarnel_bench_render";
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "mixed.pdf";
    std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    const std::string mutool = find_program("mutool");
    const std::string pdftoppm = find_program("pdftoppm");

    std::printf("Mixed document of %d pages (%zu KiB), ms per page; ratios are the engine's time over the peer's\n",
                kPages, pdf.size() / 1024);
    std::printf("%-10s %9s %9s %9s %9s %11s %11s %11s\n", "thumbnail", "engine", "PDFium", "mutool", "pdftoppm",
                "vs PDFium", "vs mutool", "vs pdftoppm");
    bool fastEnough = true;
    for (const Size size : kThumbnails) {
        const double engine = engine_ms_per_page(pdf, size, 3);
        const double pdfium = pdfium_ms_per_page(pdf, size, 3);
        const std::string w = std::to_string(size.width);
        const std::string h = std::to_string(size.height);
        // PNM output costs next to nothing to write, unlike PNG.
        const double mu = peer_ms_per_page(
            mutool, {"draw", "-q", "-w", w, "-h", h, "-F", "pnm", "-o", (dir / "mu%d.pnm").string(), file.string()});
        const double pp = peer_ms_per_page(
            pdftoppm, {"-scale-to-x", w, "-scale-to-y", h, file.string(), (dir / "pp").string()});
        std::printf("%-10s %9s %9s %9s %9s %11s %11s %11s\n", (w + "x" + h).c_str(), cell(engine).c_str(),
                    cell(pdfium).c_str(), cell(mu).c_str(), cell(pp).c_str(), ratio(engine, pdfium).c_str(),
                    ratio(engine, mu).c_str(), ratio(engine, pp).c_str());
        fastEnough = fastEnough && engine >= 0 && pdfium > 0 && engine <= 1.5 * pdfium;
    }
    std::printf("target, no slower than 1.5x PDFium at both sizes: %s\n\n", fastEnough ? "met" : "MISSED");

    std::printf("Band scaling, 1280x960, ms per page (bands: the processor count, at least 4)\n");
    std::printf("%-8s %9s %9s\n", "threads", "ms", "speed-up");
    double single = -1;
    for (int threads : {1, 2, 4, 8}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
        quarnel::lib::set_processor_count(static_cast<std::uint32_t>(threads));
        const double ms = engine_ms_per_page(pdf, kThumbnails[1], 3);
        if (threads == 1)
            single = ms;
        std::printf("%-8d %9s %9s\n", threads, cell(ms).c_str(),
                    single > 0 && ms > 0 ? ratio(single, ms).c_str() : "-");
    }
    quarnel::lib::set_processor_count(0);
    std::printf("\n");

    // One page of each kind, 1280 × 960: the first render of a size misses, the second hits
    // (the hit still interprets the page and rasterises its glyphs before the lookup).
    std::printf("Page cache, 1280x960, ms per render averaged over the %zu kinds of page\n",
                render_fixtures::all_features().size());
    {
        const Size size = kThumbnails[1];
        std::vector<unsigned char> rgba(std::size_t{size.width} * size.height * 4);
        double missMs = 0, hitMs = 0;
        bool ok = true;
        std::uint64_t hits = 0;
        const std::uint32_t kinds = static_cast<std::uint32_t>(render_fixtures::all_features().size());
        for (int run = 0; run < 3; ++run) {
            ScopedDoc doc = open_doc(pdf);
            double miss = 0, hit = 0;
            for (std::uint32_t page = 0; page < kinds; ++page) {
                auto render = [&] { ok = quarnel_render_page(doc.get(), page, size.width, size.height, rgba.data()) && ok; };
                miss += best_ms(1, render);
                hit += best_ms(1, render);
            }
            hits += doc->page_cache_hits.load();
            missMs = run == 0 ? miss : std::min(missMs, miss);
            hitMs = run == 0 ? hit : std::min(hitMs, hit);
        }
        if (ok && hits == 3 * kinds)
            std::printf("miss %.2f ms, hit %.2f ms (%.1fx faster)\n\n", missMs / kinds, hitMs / kinds,
                        hitMs > 0 ? missMs / hitMs : 0.0);
        else if (ok)
            std::printf("failed: %llu of %u second renders came from the cache\n\n",
                        static_cast<unsigned long long>(hits), 3 * kinds);
        else
            std::printf("failed: a render answered false\n\n");
    }

    // Two sizes of one tier alternate, so that every render replaces the cached page
    // instead of hitting it. Nothing else runs on the handle between renders, so its font
    // cache is read here without its lock.
    constexpr std::uint32_t kTextPage = 1;  // the page of text in an embedded TrueType font
    std::printf("1,000 renders of page %u (embedded TrueType text), 400x300 and 399x300 in turn\n", kTextPage);
    std::printf("%-8s %9s %7s %12s %12s\n", "renders", "RSS KiB", "fonts", "char glyphs", "index glyphs");
    ScopedDoc doc = open_doc(pdf);
    std::vector<unsigned char> rgba(400 * 300 * 4);
    long firstKib = -1, lastKib = -1;
    bool rendered = true;
    for (int i = 1; i <= 1000; ++i) {
        rendered = quarnel_render_page(doc.get(), kTextPage, i % 2 ? 400 : 399, 300, rgba.data()) && rendered;
        if (i == 1 || i % 100 == 0) {
            const long kib = enginebench::status_kib();
            if (i == 100)
                firstKib = kib;
            lastKib = kib;
            std::printf("%-8d %9ld %7zu %12zu %12zu\n", i, kib, doc->font_cache.font_count(),
                        doc->font_cache.char_glyph_count(), doc->font_cache.index_glyph_count());
        }
    }
    // Flat: no more than 1 MiB of growth from the 100th render to the 1,000th, once the
    // allocator has settled.
    const bool flat = rendered && firstKib > 0 && lastKib - firstKib <= 1024;
    std::printf("target, resident memory flat over the renders: %s (%+ld KiB from render 100 to 1,000)\n",
                flat ? "met" : "MISSED", lastKib - firstKib);
    return 0;
}
