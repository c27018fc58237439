// Times quarnel_render_page on a generated mixed document of 50 pages (paths, text,
// shadings, patterns, soft masks, blend modes) at the renderer's two thumbnail sizes, beside
// PDFium in this process and `mutool draw` and `pdftoppm` (one process per document, the
// time divided by the pages). The engine and PDFium each open the document once per pass
// and render every page of it; the open is timed apart from the renders. The engine is
// timed on the processors it would use and on one thread, since the peers draw a page on
// one. Then the band scaling over 1, 2, 4 and 8 threads, a page-cache hit against a miss,
// and the resident memory, font count and glyph-map sizes over 1,000 renders of one page.
// Targets: thumbnails no slower than 1.5x PDFium; resident memory flat over the 1,000
// renders. A peer that is not installed is skipped. What the peers write goes to a
// temporary folder that is removed on the way out. With --profile it only renders the
// document through the engine, for a profiler.
#include "ScopedDoc.h"
#include "EngineBenchSupport.h"
#include "PdfiumRasterDocument.h"
#include "RenderFixtures.h"
#include "quarnel.h"
#include "quarnel_doc.h"
#include "render_driver.h"

#include <unistd.h>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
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



// Best of a number of passes, each on a newly opened document: the open in ms, and the
// renders of every page in ms per page. Negative figures mean a failure.
struct PassTimes {
    double openMs = -1;
    double renderMsPerPage = -1;
    // Everything a pass did, spread over its pages: what a peer's process per document holds
    // besides its own start.
    double withOpenMsPerPage() const
    {
        return openMs < 0 || renderMsPerPage < 0 ? -1 : openMs / kPages + renderMsPerPage;
    }
};

// The best of runs passes, each opening the document anew (open answers a handle, null
// when the open failed) and rendering every page of it (render answers false on a
// failure).
template <typename Open, typename Render>
PassTimes best_passes(int runs, Open open, Render render)
{
    PassTimes best{1e300, 1e300};
    for (int run = 0; run < runs; ++run) {
        decltype(open()) doc;
        best.openMs = std::min(best.openMs, best_ms(1, [&] { doc = open(); }));
        if (!doc)
            return {};
        bool ok = true;
        const double ms = best_ms(1, [&] {
            for (std::uint32_t page = 0; page < kPages; ++page)
                ok = render(doc, page) && ok;
        });
        if (!ok)
            return {};
        best.renderMsPerPage = std::min(best.renderMsPerPage, ms / kPages);
    }
    return best;
}

// Every page once on a fresh handle, so that every render misses the page cache.
PassTimes engine_times(const quarnel::Bytes& pdf, Size size, int runs)
{
    std::vector<unsigned char> rgba(std::size_t{size.width} * size.height * 4);
    return best_passes(
        runs, [&] { return open_doc(pdf); },
        [&](const ScopedDoc& doc, std::uint32_t page) {
            return quarnel_render_page(doc.get(), page, size.width, size.height, rgba.data());
        });
}

// The same passes through PDFium, each page loaded and closed around its render as the
// renderer does.
PassTimes pdfium_times(const quarnel::Bytes& pdf, Size size, int runs)
{
    std::vector<unsigned char> bgra(std::size_t{size.width} * size.height * 4);
    return best_passes(
        runs,
        [&] {
            auto doc = std::make_unique<pdfium_raster::Document>(pdf);
            return doc->ok() ? std::move(doc) : nullptr;
        },
        [&](const std::unique_ptr<pdfium_raster::Document>& doc, std::uint32_t page) {
            return doc->render_bgra(page, size.width, size.height, bgra.data());
        });
}

// The engine limited to one thread for the scope: its band jobs and the pool they run on.
class SingleThread
{
public:
    SingleThread() : m_limit(tbb::global_control::max_allowed_parallelism, 1) {}

private:
    tbb::global_control m_limit;
};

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

static int run(int argc, char** argv)
{
    const std::string text = render_fixtures::mixed_pdf(kPages);
    const quarnel::Bytes pdf(text.begin(), text.end());
    // Only the engine's renders, for a profiler: perf record -g bench_engine_render --profile
    if (argc == 2 && std::string(argv[1]) == "--profile") {
        for (const Size size : kThumbnails)
            std::printf("%ux%u: %.2f ms per page\n", size.width, size.height,
                        engine_times(pdf, size, 5).renderMsPerPage);
        return 0;
    }
    const enginebench::ScratchDir scratch("quarnel_bench_render");
    if (scratch.path().empty()) {
        std::fprintf(stderr, "bench_engine_render: cannot make a temporary folder\n");
        return 1;
    }
    const std::filesystem::path& dir = scratch.path();
    const std::filesystem::path file = dir / "mixed.pdf";
    std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    const std::string mutool = find_program("mutool");
    const std::string pdftoppm = find_program("pdftoppm");
    const int threads = tbb::info::default_concurrency();

    std::printf("Mixed document of %d pages (%zu KiB), ms per page, best of 3 passes.\n", kPages, pdf.size() / 1024);
    std::printf("  render: the pages of a document already open (the engine and PDFium in this process);\n"
                "  open + render: that plus one open of the document, spread over its pages;\n"
                "  mutool and pdftoppm: a whole process per document (start, open, render, write a colour PNM).\n"
                "  The engine draws bands on %d threads; PDFium, mutool and pdftoppm draw a page on one.\n",
                threads);
    std::printf("%-10s %-14s %10s %10s %9s %9s %9s\n", "thumbnail", "work", "engine", "engine 1t", "PDFium",
                "mutool", "pdftoppm");
    struct Row {
        Size size{};
        PassTimes engine, engineSingle, pdfium;
        double mutool = -1, pdftoppm = -1;
    };
    std::vector<Row> rows;
    bool fastEnough = true;
    for (const Size size : kThumbnails) {
        Row row;
        row.size = size;
        row.engine = engine_times(pdf, size, 3);
        {
            const SingleThread one;
            row.engineSingle = engine_times(pdf, size, 3);
        }
        row.pdfium = pdfium_times(pdf, size, 3);
        const std::string w = std::to_string(size.width);
        const std::string h = std::to_string(size.height);
        // PNM output costs next to nothing to write, unlike PNG. In colour, as the engine
        // draws: without -c mutool draws grey into PNM, which costs it far less.
        row.mutool = peer_ms_per_page(mutool, {"draw", "-q", "-c", "rgb", "-w", w, "-h", h, "-F", "pnm", "-o",
                                               (dir / "mu%d.pnm").string(), file.string()});
        row.pdftoppm = peer_ms_per_page(
            pdftoppm, {"-scale-to-x", w, "-scale-to-y", h, file.string(), (dir / "pp").string()});
        const std::string name = w + "x" + h;
        std::printf("%-10s %-14s %10s %10s %9s %9s %9s\n", name.c_str(), "render", cell(row.engine.renderMsPerPage).c_str(),
                    cell(row.engineSingle.renderMsPerPage).c_str(), cell(row.pdfium.renderMsPerPage).c_str(), "-", "-");
        std::printf("%-10s %-14s %10s %10s %9s %9s %9s\n", "", "open + render", cell(row.engine.withOpenMsPerPage()).c_str(),
                    cell(row.engineSingle.withOpenMsPerPage()).c_str(), cell(row.pdfium.withOpenMsPerPage()).c_str(),
                    cell(row.mutool).c_str(), cell(row.pdftoppm).c_str());
        fastEnough = fastEnough && row.engine.renderMsPerPage >= 0 && row.pdfium.renderMsPerPage > 0 &&
                     row.engine.renderMsPerPage <= 1.5 * row.pdfium.renderMsPerPage;
        rows.push_back(row);
    }
    std::printf("open, ms per document: engine %s, PDFium %s\n\n", cell(rows[0].engine.openMs).c_str(),
                cell(rows[0].pdfium.openMs).c_str());

    // Render against render for PDFium; open + render against the peers' whole process.
    std::printf("Ratios, the engine's time over the peer's (%d threads / 1 thread)\n", threads);
    std::printf("%-10s %22s %22s %22s\n", "thumbnail", "vs PDFium (render)", "vs mutool (open+rnd)",
                "vs pdftoppm (open+rnd)");
    for (const Row& row : rows) {
        const auto both = [](double engine, double single, double peer) {
            return ratio(engine, peer) + " / " + ratio(single, peer);
        };
        std::printf("%-10s %22s %22s %22s\n",
                    (std::to_string(row.size.width) + "x" + std::to_string(row.size.height)).c_str(),
                    both(row.engine.renderMsPerPage, row.engineSingle.renderMsPerPage, row.pdfium.renderMsPerPage).c_str(),
                    both(row.engine.withOpenMsPerPage(), row.engineSingle.withOpenMsPerPage(), row.mutool).c_str(),
                    both(row.engine.withOpenMsPerPage(), row.engineSingle.withOpenMsPerPage(), row.pdftoppm).c_str());
    }
    std::printf("target, render no slower than 1.5x PDFium at both sizes (%d threads): %s\n\n", threads,
                fastEnough ? "met" : "MISSED");

    std::printf("Band scaling, 1280x960, ms per page (the page in a fixed count of bands)\n");
    std::printf("%-8s %9s %9s\n", "threads", "ms", "speed-up");
    double single = -1;
    for (int threads : {1, 2, 4, 8}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
        const double ms = engine_times(pdf, kThumbnails[1], 3).renderMsPerPage;
        if (threads == 1)
            single = ms;
        std::printf("%-8d %9s %9s\n", threads, cell(ms).c_str(),
                    single > 0 && ms > 0 ? ratio(single, ms).c_str() : "-");
    }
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

int main(int argc, char** argv)
{
    // Caught here so that the scratch folder is removed on the way out of a failed run too.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_engine_render: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "bench_engine_render: failed\n");
    }
    return 1;
}
