// Small files built to make the engine build far more than they hold: each must load (or
// parse, or render its page) within a ceiling of work and of peak heap memory. A render or
// text extraction counts its work as its budgets charge it (tokens interpreted, bytes
// lexed, forms, display entries and bytes, pixels painted), through the budgets' work
// meter, and each count must stay within what a page may spend in 2 s: a loaded machine,
// which stretches time, never fails such a row. Loading and parsing rows, which no budget
// meters, keep a ceiling on the process's CPU time (the pool threads included).
// The heap is measured by
// counting every allocation of this test program (the replaced operator new below); a
// measured run that goes past its memory ceiling gets std::bad_alloc, so that a fixture
// without its bound fails at once instead of taking gigabytes from the machine.
//
// The ceilings leave room for the sanitizer build on a loaded two-core machine. Without
// the bound it checks, each fixture goes far past its time or memory ceiling, or (the
// page cap) past its expected page count.
#include "CffFont.h"
#include "EnginePdf.h"
#include "HostilePages.h"
#include "ScopedDoc.h"
#include "cmap.h"
#include "document.h"
#include "quarnel_doc.h"
#include "rasterizer.h"
#include "render_budget.h"
#include "render_driver.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <random>
#include <set>
#include <thread>

using namespace quarnel;

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
std::atomic<std::size_t> g_limit{SIZE_MAX};  // live bytes a measured run may reach

void* counted_alloc(std::size_t size, bool nothrow)
{
    void* p = std::malloc(size ? size : 1);
    if (p) {
        const std::size_t got = malloc_usable_size(p);
        const std::size_t live = g_live.fetch_add(got, std::memory_order_relaxed) + got;
        if (live > g_limit.load(std::memory_order_relaxed)) {
            g_live.fetch_sub(got, std::memory_order_relaxed);
            std::free(p);
            p = nullptr;
        } else {
            std::size_t peak = g_peak.load(std::memory_order_relaxed);
            while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
            }
        }
    }
    if (!p && !nothrow)
        throw std::bad_alloc();
    return p;
}

void counted_free(void* p) noexcept
{
    if (!p)
        return;
    g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

// Every non-aligned form, so that no allocation bypasses the count and every delete
// matches its new. The aligned forms stay the runtime's own, in pairs.
void* operator new(std::size_t size)
{
    return counted_alloc(size, false);
}
void* operator new[](std::size_t size)
{
    return counted_alloc(size, false);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return counted_alloc(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return counted_alloc(size, true);
}
void operator delete(void* p) noexcept
{
    counted_free(p);
}
void operator delete[](void* p) noexcept
{
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    counted_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    counted_free(p);
}

namespace {

struct Cost {
    double seconds = 0;  // CPU time of the process
    std::size_t peakBytes = 0;  // above the live heap at the start
    bool outOfMemory = false;
};

double process_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

Cost measure(std::size_t memoryCeiling, const std::function<void()>& run)
{
    const std::size_t base = g_live.load();
    g_peak.store(base);
    g_limit.store(base + memoryCeiling);
    Cost cost;
    const double start = process_cpu_seconds();
    try {
        run();
    } catch (const std::bad_alloc&) {
        cost.outOfMemory = true;
    }
    cost.seconds = process_cpu_seconds() - start;
    g_limit.store(SIZE_MAX);
    cost.peakBytes = g_peak.load() - base;
    return cost;
}

std::string deflated_zeros(std::size_t count)
{
    return EnginePdf::deflate(std::string(count, '\0'));
}

std::string be(std::uint64_t value, int width)
{
    std::string out;
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        out += static_cast<char>(value >> shift);
    return out;
}

// A cross-reference stream section at the end of f, with the given rows (raw or
// deflated) and dictionary entries; answers its offset.
std::size_t append_xref_stream(std::string& f, int number, const std::string& entries, const std::string& data)
{
    const std::size_t at = f.size();
    f += std::to_string(number) + " 0 obj << " + entries + " /Length " + std::to_string(data.size()) +
         " >>\nstream\n" + data + "\nendstream\nendobj\n";
    return at;
}

std::string finish(std::string f, std::size_t xrefAt)
{
    return f + "startxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
}

// A Pages node that lists itself 16000 times.
std::string self_listing_tree()
{
    EnginePdf pdf;
    const int node = pdf.reserve();
    const int catalog = pdf.add("<< /Type /Catalog /Pages " + std::to_string(node) + " 0 R >>");
    std::string kids;
    for (int i = 0; i < 16000; ++i)
        kids += std::to_string(node) + " 0 R ";
    pdf.set(node, "<< /Type /Pages /Kids [" + kids + "] >>");
    return pdf.build(catalog);
}

// 20,000 pages under one /Pages node whose inline Resources hold 3,000 ExtGState entries
// (about 90 KB): every page inherits them, and they are held once, not once a page.
std::string inherited_resources_on_many_pages()
{
    EnginePdf pdf;
    const int node = pdf.reserve();
    std::string kids;
    for (int i = 0; i < 20000; ++i)
        kids += std::to_string(pdf.add("<< /Type /Page >>")) + " 0 R ";
    std::string states;
    for (int i = 0; i < 3000; ++i)
        states += "/G" + std::to_string(i) + " << /ca 0.5 >> ";
    pdf.set(node, "<< /Type /Pages /MediaBox [0 0 612 792] /Resources << /ExtGState << " + states + ">> >> /Kids [" +
                      kids + "] >>");
    return pdf.build(pdf.add("<< /Type /Catalog /Pages " + std::to_string(node) + " 0 R >>"));
}

// One page holding a 20,000-element array, listed 2000 times.
std::string heavy_page_listed_often()
{
    EnginePdf pdf;
    std::string array;
    for (int i = 0; i < 20000; ++i)
        array += "0 ";
    const int page = pdf.add("<< /Type /Page /Junk [" + array + "] >>");
    const int node = pdf.reserve();
    const int catalog = pdf.add("<< /Type /Catalog /Pages " + std::to_string(node) + " 0 R >>");
    std::string kids;
    for (int i = 0; i < 2000; ++i)
        kids += std::to_string(page) + " 0 R ";
    pdf.set(node, "<< /Type /Pages /Kids [" + kids + "] >>");
    return pdf.build(catalog);
}

// Nine cross-reference stream sections along /Prev, each /W [0 1 0] over 32 MiB of
// deflated zeros with an /Index of four billion numbers. The newest section's first rows
// place a catalog, a page tree and one page at the start of the file.
std::string zero_width_xref_sections()
{
    std::string f = "%PDF-1.7\n";
    const std::size_t at1 = f.size();
    f += "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n";
    const std::size_t at2 = f.size();
    f += "2 0 obj<</Type/Pages/Kids[3 0 R]>>endobj\n";
    const std::size_t at3 = f.size();
    f += "3 0 obj<</Type/Page>>endobj\n";
    const std::string zeros = deflated_zeros(std::size_t{32} << 20);
    std::size_t prev = 0;
    for (int section = 8; section >= 0; --section) {
        std::string entries = "/W [0 1 0] /Filter /FlateDecode /Index [" + std::to_string(section * 400000000u) +
                              " 4294967295]";
        std::string data = zeros;
        if (section == 0) {
            const std::string rows{'\0', static_cast<char>(at1), static_cast<char>(at2), static_cast<char>(at3)};
            data = EnginePdf::deflate(rows + std::string(std::size_t{32} << 20, '\0'));
            entries += " /Root 1 0 R";
        }
        if (prev)
            entries += " /Prev " + std::to_string(prev);
        prev = append_xref_stream(f, 100 + section, entries, data);
    }
    return finish(f, prev);
}

// f finished with a cross-reference stream (/W [1 4 4]) of the given rows, one /Index
// pair per row, and /Root 1 0 R.
std::string with_rows(std::string f, const std::vector<std::pair<std::uint32_t, std::string>>& rows, int xrefNumber)
{
    std::string data;
    std::string index;
    for (const auto& [number, row] : rows) {
        index += std::to_string(number) + " 1 ";
        data += row;
    }
    const std::size_t at = append_xref_stream(f, xrefNumber, "/W [1 4 4] /Root 1 0 R /Index [" + index + "]", data);
    return finish(f, at);
}

std::string row(int type, std::uint64_t second, std::uint64_t third)
{
    return be(static_cast<std::uint64_t>(type), 1) + be(second, 4) + be(third, 4);
}

// An object stream whose one member is an array of 17 million zeros: 34 MB inflated from
// about 33 KB. The catalog's /Pages is that member.
std::string huge_object_stream_member()
{
    std::string f = "%PDF-1.7\n";
    const std::size_t at1 = f.size();
    f += "1 0 obj << /Type /Catalog /Pages 4 0 R >> endobj\n";
    std::string data = "4 0 [";
    data.reserve(34u << 20);
    for (int i = 0; i < 17000000; ++i)
        data += "0 ";
    const std::string packed = EnginePdf::deflate(data);
    const std::size_t at5 = f.size();
    f += "5 0 obj << /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length " + std::to_string(packed.size()) +
         " >>\nstream\n" + packed + "\nendstream\nendobj\n";
    return with_rows(f, {{1, row(1, at1, 0)}, {4, row(2, 5, 0)}, {5, row(1, at5, 0)}}, 6);
}

// 400 pages split between two object streams that each inflate to 9 MiB (a padding
// string), above what the object-stream cache keeps, with the page tree alternating
// between them.
std::string pages_alternating_between_large_object_streams()
{
    EnginePdf pdf;
    const std::string padding = "(" + std::string(std::size_t{9} << 20, 'x') + ")";
    pdf.add(padding);
    const int node = pdf.reserve();
    const int catalog = pdf.add("<< /Type /Catalog /Pages " + std::to_string(node) + " 0 R >>");
    std::vector<int> pages;
    for (int i = 0; i < 400; ++i)
        pages.push_back(pdf.add("<< /Type /Page >>"));
    const int last = pdf.add(padding);
    std::string kids;
    for (std::size_t i = 0; i < 200; ++i)
        kids += std::to_string(pages[i]) + " 0 R " + std::to_string(pages[200 + i]) + " 0 R ";
    pdf.set(node, "<< /Type /Pages /Kids [" + kids + "] >>");
    std::set<int> packed;
    for (int n = 1; n <= last; ++n)
        packed.insert(n);
    return pdf.build_with_xref_stream(catalog, packed, {}, static_cast<std::size_t>(last + 1) / 2);
}

// 100,000 members of one object stream, each listed with an index far past the header,
// so that each is found by its number.
std::string members_past_the_header()
{
    constexpr std::uint32_t kMembers = 100000;
    std::string f = "%PDF-1.7\n";
    const std::size_t at1 = f.size();
    f += "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    const std::size_t at2 = f.size();
    f += "2 0 obj << /Type /Pages /Kids [] >> endobj\n";
    std::string header, body;
    for (std::uint32_t k = 0; k < kMembers; ++k) {
        header += std::to_string(10 + k) + " " + std::to_string(body.size()) + " ";
        body += std::to_string(k) + "\n";
    }
    const std::string packed = EnginePdf::deflate(header + body);
    const std::size_t at3 = f.size();
    f += "3 0 obj << /Type /ObjStm /N " + std::to_string(kMembers) + " /First " + std::to_string(header.size()) +
         " /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n" + packed +
         "\nendstream\nendobj\n";
    std::vector<std::pair<std::uint32_t, std::string>> rows{
        {1, row(1, at1, 0)}, {2, row(1, at2, 0)}, {3, row(1, at3, 0)}};
    for (std::uint32_t k = 0; k < kMembers; ++k)
        rows.emplace_back(10 + k, row(2, 3, 1000000 + k));
    return with_rows(f, rows, 4);
}

// Page tree whose /Kids, deflated in an object stream, lists one page 200,000 times.
std::string page_listed_from_deflated_kids()
{
    EnginePdf pdf;
    const int node = pdf.reserve();
    const int catalog = pdf.add("<< /Type /Catalog /Pages " + std::to_string(node) + " 0 R >>");
    const int page = pdf.add("<< /Type /Page >>");
    std::string kids;
    for (int i = 0; i < 200000; ++i)
        kids += std::to_string(page) + " 0 R ";
    pdf.set(node, "<< /Type /Pages /Kids [" + kids + "] >>");
    return pdf.build_with_xref_stream(catalog, {node, catalog, page});
}

// A page whose 200 graphics-state resources, each used by its content, sit in one object
// stream with the page itself and 32 MiB of padding: a container far above what a recently
// used list keeps, read member by member long after the load.
std::string resources_in_one_large_object_stream()
{
    EnginePdf pdf;
    std::set<int> packed{pdf.add("(" + std::string(std::size_t{32} << 20, 'x') + ")")};
    std::string states, content;
    for (int i = 0; i < 200; ++i) {
        const int state = pdf.add("<< /Type /ExtGState /ca 0.5 >>");
        packed.insert(state);
        states += "/G" + std::to_string(i) + " " + std::to_string(state) + " 0 R ";
        content += "/G" + std::to_string(i) + " gs ";
    }
    const int stream = pdf.add_stream("", content + "0 0 1 rg 206 296 200 200 re f");
    const int catalog = pdf.add_catalog_with_pages({"<< /Type /Page /MediaBox [0 0 612 792] /Resources << "
                                                    "/ExtGState << " + states + ">> >> /Contents " +
                                                    std::to_string(stream) + " 0 R >>"});
    for (int n = catalog - 1; n <= catalog + 1; ++n)  // the page tree, the catalog and the page
        packed.insert(n);
    return pdf.build_with_xref_stream(catalog, packed);
}

// 400 pages whose dictionaries sit in one object stream with 24 MiB of padding.
std::string pages_in_one_large_object_stream()
{
    EnginePdf pdf;
    std::set<int> packed{pdf.add("(" + std::string(std::size_t{24} << 20, 'x') + ")")};
    const int node = pdf.reserve();
    const int catalog = pdf.add("<< /Type /Catalog /Pages " + std::to_string(node) + " 0 R >>");
    std::string kids;
    for (int i = 0; i < 400; ++i) {
        const int page = pdf.add("<< /Type /Page /MediaBox [0 0 612 792] /Rotate 0 >>");
        packed.insert(page);
        kids += std::to_string(page) + " 0 R ";
    }
    pdf.set(node, "<< /Type /Pages /Kids [" + kids + "] >>");
    return pdf.build_with_xref_stream(catalog, packed);
}


// One US Letter page drawing the content (deflated) with the given /Resources entries;
// resource objects are added by the caller through pdf first.
std::string page_of(EnginePdf& pdf, const std::string& content, const std::string& resources = {})
{
    const int stream = pdf.add_stream("/Filter /FlateDecode", EnginePdf::deflate(content));
    const int catalog = pdf.add_catalog_with_pages({"<< /Type /Page /MediaBox [0 0 612 792] /Resources << " +
                                                    resources + " >> /Contents " + std::to_string(stream) +
                                                    " 0 R >>"});
    return pdf.build(catalog);
}

std::string repeated(const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

// A page clip, then 2000 nested q that change nothing.
std::string clip_then_deep_saves()
{
    EnginePdf pdf;
    return page_of(pdf, "0 0 612 792 re W n " + repeated("q ", 2000) + "0 0 10 10 re f " + repeated("Q ", 2000));
}

// 1000 nested q, each clipping to a rectangle of its own, one fill, 1000 Q.
std::string nested_different_rectangle_clips()
{
    EnginePdf pdf;
    std::string content;
    for (int i = 0; i < 1000; ++i)
        content += "q " + std::to_string(i % 7) + " " + std::to_string(i % 11) + " " + std::to_string(600 - i % 13) +
                   " " + std::to_string(780 - i % 5) + " re W n ";
    return page_of(pdf, content + "0 0 1 rg 0 0 612 792 re f " + repeated("Q ", 1000));
}

// The same with triangles, each of which needs a mask of its own.
std::string nested_different_triangle_clips()
{
    EnginePdf pdf;
    std::string content;
    for (int i = 0; i < 1000; ++i)
        content += "q " + std::to_string(i % 7) + " 0 m 612 " + std::to_string(i % 11) + " l 306 " +
                   std::to_string(792 - i % 13) + " l h W n ";
    return page_of(pdf, content + "0 0 1 rg 0 0 612 792 re f " + repeated("Q ", 1000));
}

// 2000 segments stroked a million units wide.
std::string wide_stroke_of_2000_segments()
{
    EnginePdf pdf;
    std::string content = "1000000 w 0 0 m ";
    for (int i = 0; i < 2000; ++i)
        content += std::to_string(i * 37 % 612) + " " + std::to_string(i * 53 % 792) + " l ";
    return page_of(pdf, content + "S");
}

// 50000 curves whose control points lie far beyond the page, stroked.
std::string curves_with_far_control_points()
{
    EnginePdf pdf;
    std::string content = "0.5 w 100 100 m ";
    for (int i = 0; i < 50000; ++i)
        content += i % 2 ? "100000 -100000 -100000 -100000 100 100 c " : "-90000 95000 90000 95000 500 700 c ";
    return page_of(pdf, content + "S");
}

// 30000 fills of the whole page.
std::string full_page_fills()
{
    EnginePdf pdf;
    return page_of(pdf, "0 0 1 rg " + repeated("0 0 612 792 re f\n", 30000));
}

// 500 radial shadings over the whole page.
std::string full_page_radial_shadings()
{
    EnginePdf pdf;
    const int shading = pdf.add("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [306 396 10 306 396 500] "
                                "/Extend [true true] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] "
                                "/C1 [0 0 1] /N 1 >> >>");
    return page_of(pdf, repeated("/Sh sh ", 500), "/Shading << /Sh " + std::to_string(shading) + " 0 R >>");
}

// Forms four deep, each filling the page and drawing the next ten times: 11,111 forms.
std::string forms_ten_wide_four_deep()
{
    EnginePdf pdf;
    std::string names;
    int inner = -1;
    for (int level = 4; level >= 1; --level) {
        std::string content = "0 " + std::to_string(level % 2) + " 1 rg 0 0 612 792 re f ";
        if (inner >= 0)
            content += repeated("/F" + std::to_string(level + 1) + " Do ", 10);
        inner = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]", content);
        names += "/F" + std::to_string(level) + " " + std::to_string(inner) + " 0 R ";
    }
    return page_of(pdf, "/F1 Do", "/XObject << " + names + ">>");
}

// A 1-bit 8192 x 8192 image XObject of one data byte, drawn 12 times.
std::string large_image_drawn_often()
{
    EnginePdf pdf;
    const int image = pdf.add_stream(
        "/Type /XObject /Subtype /Image /Width 8192 /Height 8192 /BitsPerComponent 1 /ColorSpace /DeviceGray", "\x55");
    std::string content;
    for (int i = 0; i < 12; ++i)
        content += "q 40 0 0 40 " + std::to_string(20 + 45 * i) + " 300 cm /Im Do Q ";
    return page_of(pdf, content, "/XObject << /Im " + std::to_string(image) + " 0 R >>");
}

// A luminosity soft mask in force over 20,000 fills of 1 x 1 rectangles.
std::string soft_mask_over_many_small_fills()
{
    EnginePdf pdf;
    const int group = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]", "0.8 g 0 0 612 792 re f");
    const int gs =
        pdf.add("<< /Type /ExtGState /SMask << /S /Luminosity /G " + std::to_string(group) + " 0 R >> >>");
    std::string content = "/M gs 1 0 0 rg ";
    for (int i = 0; i < 20000; ++i)
        content += std::to_string(i % 600) + " " + std::to_string(i / 600 * 3) + " 1 1 re f ";
    return page_of(pdf, content, "/ExtGState << /M " + std::to_string(gs) + " 0 R >>");
}

// A tiling pattern whose cell is 2000 x 2000, filled 300 times into 5 x 5 rectangles.
std::string large_pattern_cell_filled_often()
{
    EnginePdf pdf;
    const int pattern = pdf.add_stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 "
                                       "/BBox [0 0 2000 2000] /XStep 2000 /YStep 2000 /Resources << >>",
                                       "0 0 1 rg 0 0 2000 2000 re f 1 0 0 rg 0 0 1000 1000 re f");
    std::string content = "/Pattern cs /P scn ";
    for (int i = 0; i < 300; ++i)
        content += std::to_string(10 + i % 20 * 30) + " " + std::to_string(10 + i / 20 * 50) + " 5 5 re f ";
    return page_of(pdf, content, "/Pattern << /P " + std::to_string(pattern) + " 0 R >>");
}

std::string cmap_of_full_ranges()
{
    std::string text = "begincmap\n8000 beginbfrange\n";
    for (int i = 0; i < 8000; ++i)
        text += "<0000> <FFFF> <0041>\n";
    return text + "endbfrange\nendcmap\n";
}

// libstdc++'s unkeyed std::hash of a 16-byte string: two 8-byte blocks, each mixed by
// d(w) = shift_mix(w * mul) * mul and folded in as h = (h ^ d(w)) * mul. d can be
// inverted, so for any first block the second block that brings h to a chosen value can
// be computed; every such key hashes alike.
std::vector<std::string> colliding_keys(std::size_t count)
{
    constexpr std::uint64_t mul = 0xc6a4a7935bd1e995ULL;
    std::uint64_t inverse = mul;  // Newton's iteration for the inverse modulo 2^64
    for (int i = 0; i < 6; ++i)
        inverse *= 2 - mul * inverse;
    const auto shift_mix = [](std::uint64_t v) { return v ^ (v >> 47); };
    const auto mix = [&](std::uint64_t w) { return shift_mix(w * mul) * mul; };
    const auto unmix = [&](std::uint64_t v) { return shift_mix(v * inverse) * inverse; };
    const auto usable = [](std::uint8_t c) { return c < 0x80 && !pdf_object::is_delimiter(c); };
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

    const std::uint64_t start = 0xc70f6907ULL ^ (16 * mul);
    std::vector<std::string> keys;
    for (std::uint64_t n = 0; keys.size() < count; ++n) {
        char first[8];
        std::uint64_t v = n;
        for (char& c : first) {
            c = alphabet[v % alphabet.size()];
            v /= alphabet.size();
        }
        std::uint64_t w1;
        std::memcpy(&w1, first, 8);
        const std::uint64_t w2 = unmix((start ^ mix(w1)) * mul);  // h ^ d(w2) == 0
        char second[8];
        std::memcpy(second, &w2, 8);
        if (std::all_of(second, second + 8, [&](char c) { return usable(static_cast<std::uint8_t>(c)); }))
            keys.push_back(std::string(first, 8) + std::string(second, 8));
    }
    return keys;
}

std::string dictionary_of_colliding_keys()
{
    const auto keys = colliding_keys(16000);
    const std::hash<std::string_view> unkeyed;
    for (std::size_t i = 1; i < 4; ++i)
        if (unkeyed(keys[i]) != unkeyed(keys[0]))
            ADD_FAILURE() << "the standard library's string hash changed: these keys no longer collide";
    std::string text = "<<";
    for (const std::string& key : keys)
        text += "/" + key + " 1 ";
    return text + ">>";
}

// An inline 1-bit 8192 x 8192 image of one data byte, drawn 400 times.
std::string inline_image_drawn_often()
{
    EnginePdf pdf;
    return page_of(pdf, repeated("q 100 0 0 100 10 10 cm BI /W 8192 /H 8192 /BPC 1 /CS /G ID \x55 EI Q\n", 400));
}

// 200 distinct 1-bit 8192 x 8192 image XObjects of one byte each, each drawn.
std::string many_large_images()
{
    EnginePdf pdf;
    std::string names, content;
    for (int i = 0; i < 200; ++i) {
        const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 8192 /Height 8192 "
                                         "/BitsPerComponent 1 /ColorSpace /DeviceGray",
                                         "\x55");
        names += "/I" + std::to_string(i) + " " + std::to_string(image) + " 0 R ";
        content += "q 50 0 0 50 10 10 cm /I" + std::to_string(i) + " Do Q\n";
    }
    return page_of(pdf, content, "/XObject << " + names + ">>");
}

// 40 names of one section pointing at a 95 MB deflate bomb, none of them drawn.
std::string bomb_named_often(const std::string& section, const std::string& dictEntries)
{
    EnginePdf pdf;
    const int bomb = pdf.add_stream(dictEntries + " /Filter /FlateDecode", deflated_zeros(std::size_t{95} << 20));
    std::string names;
    for (int i = 0; i < 40; ++i)
        names += "/B" + std::to_string(i) + " " + std::to_string(bomb) + " 0 R ";
    return page_of(pdf, "0 0 1 rg 10 10 100 100 re f", "/" + section + " << " + names + ">>");
}

// 300 text runs of ten letters in the fallback font, each at a size of its own.
std::string text_at_many_large_sizes()
{
    std::string content;
    for (int i = 0; i < 300; ++i)
        content += "BT /F " + std::to_string(200 + i) + " Tf 10 10 Td (ABCDEFGHIJ) Tj ET\n";
    EnginePdf pdf;
    return page_of(pdf, content);
}

// One glyph of a CFF font whose charstring calls subroutines three wide (3^deep calls),
// shown at sizes from first on, one size a run.
std::string cff_glyph_at_sizes(int deep, int sizes, int first)
{
    EnginePdf pdf;
    const int file = pdf.add_stream("/Subtype /Type1C", CffFont::fan_out(3, deep).bare());
    const int font = pdf.add("<< /Type /Font /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts "
                             "[<< /Type /Font /Subtype /CIDFontType0 /BaseFont /T /FontDescriptor << /FontFile3 " +
                             std::to_string(file) + " 0 R >> >>] >>");
    std::string content = "0 0 1 rg 300 390 20 20 re f BT";
    for (int i = 0; i < sizes; ++i)
        content += " /C " + std::to_string(first + i) + " Tf 10 10 Td <0001> Tj";
    return page_of(pdf, content + " ET", "/Font << /C " + std::to_string(font) + " 0 R >>");
}

struct Outcome {
    bool loaded = false;
    std::size_t pages = 0;
    std::size_t resolved = 0;  // objects the table lists that resolve
    std::size_t entries = 0;
    std::size_t values = 0;    // size of what a bare parse produced
    bool rendered = false;
    std::array<int, 3> centre{};  // RGB at the page's centre
    std::uint64_t glyphBytes = 0;  // held by the document's glyph cache afterwards
    std::uint32_t textBytes = 0;
    std::uint64_t rasterPixels = 0;  // of the supersampled raster the bands paint
};

Outcome load(const std::string& file, bool resolveAll)
{
    Outcome out;
    auto loaded = Document::load(EnginePdf::bytes(file));
    const Document* doc = std::get_if<Document>(&loaded);
    if (!doc)
        return out;
    out.loaded = true;
    out.pages = doc->pages().size();
    out.entries = doc->xref().size();
    if (resolveAll)
        for (const std::uint32_t number : doc->xref().numbers())
            out.resolved += doc->resolve(number).has_value();
    return out;
}

Outcome load_only(const std::string& file)
{
    return load(file, false);
}

Outcome load_and_resolve(const std::string& file)
{
    return load(file, true);
}

// Every page's text through the C interface, which reads each page's whole dictionary.
Outcome text_of_every_page(const std::string& file)
{
    Outcome out;
    const ScopedDoc doc = open_doc(file);
    out.loaded = doc != nullptr;
    if (!doc)
        return out;
    char text[64];
    for (std::uint32_t page = 0; page < quarnel_page_count(doc.get()); ++page, ++out.pages)
        quarnel_page_text_plain(doc.get(), page, text, sizeof text);
    return out;
}

// The first page rendered through the C interface at the size the render rows share.
Outcome render_first_page(const std::string& file)
{
    Outcome out;
    const ScopedDoc doc = open_doc(file);
    out.loaded = doc != nullptr;
    if (!doc)
        return out;
    std::vector<unsigned char> rgba(std::size_t{1280} * 960 * 4);
    out.rendered = quarnel_render_page(doc.get(), 0, 1280, 960, rgba.data());
    out.rasterPixels = std::uint64_t{2560} * 1920;
    return out;
}

// The first page rendered at 850 x 1100, as a reader shows a US Letter page, its colour
// at the page's centre kept.
Outcome render_letter_page(const std::string& file)
{
    Outcome out;
    const ScopedDoc doc = open_doc(file);
    out.loaded = doc != nullptr;
    if (!doc)
        return out;
    std::vector<unsigned char> rgba(std::size_t{850} * 1100 * 4);
    out.rendered = quarnel_render_page(doc.get(), 0, 850, 1100, rgba.data());
    out.rasterPixels = std::uint64_t{1700} * 2200;
    out.glyphBytes = doc->font_cache.glyph_bytes();
    const std::size_t centre = (std::size_t{550} * 850 + 425) * 4;
    out.centre = std::array<int, 3>{rgba[centre], rgba[centre + 1], rgba[centre + 2]};
    return out;
}

Outcome extract_text(const std::string& file)
{
    Outcome out;
    const ScopedDoc doc = open_doc(file);
    out.loaded = doc != nullptr;
    if (doc)
        out.textBytes = quarnel_page_text(doc.get(), 0, nullptr, 0);
    return out;
}

// A row whose one page operation is bounded by the work its budgets count, not by time.
constexpr double kCountedWork = 0;

struct Fixture {
    const char* name;
    std::function<std::string()> build;
    std::function<Outcome(const std::string&)> run;
    double seconds;  // of CPU, or kCountedWork
    std::size_t mebibytes;
    std::function<void(const Outcome&, const std::string&)> check;
};

// What one render or text extraction may spend to stay within 2 s of CPU, counted as the
// budgets count it; each figure is this test's own, not read from the engine's limits.
void expect_within_page_work(const RenderBudget::WorkMeter& meter, const Outcome& outcome)
{
    using Kind = RenderBudget::Kind;
    EXPECT_LE(meter.of(Kind::Operators), 8'000'000u) << "tokens interpreted";
    EXPECT_LE(meter.of(Kind::Content), std::uint64_t{32} << 20) << "content bytes lexed";
    EXPECT_LE(meter.of(Kind::Forms), 100'000u) << "forms, cells and groups";
    EXPECT_LE(meter.of(Kind::Entries), 4'194'304u) << "display entries";
    EXPECT_LE(meter.of(Kind::ListBytes), std::uint64_t{96} << 20) << "display-list bytes";
    EXPECT_LE(meter.of(Kind::PaintedPixels), 64 * outcome.rasterPixels) << "painting work";
    EXPECT_LE(meter.of(Kind::GlyphSteps), std::uint64_t{1} << 20) << "charstring steps of glyphs loaded";
    EXPECT_LE(meter.of(Kind::GlyphVisits), lib::kBandCount * rasterizer::kGlyphVisitsPerBand) << "glyphs walked";
}

}  // namespace

TEST(Amplification, SmallHostileFilesStayWithinTimeAndMemoryCeilings)
{
    const auto renders = [](const Outcome& o, const std::string&) { EXPECT_TRUE(o.rendered); };
    const auto blue_at_centre = [](const Outcome& o, const std::string&) {
        EXPECT_TRUE(o.rendered);
        EXPECT_EQ(o.centre, (std::array<int, 3>{0, 0, 255}));
    };
    // What fits of the page is drawn: the centre is not left white.
    const auto painted_at_centre = [](const Outcome& o, const std::string&) {
        EXPECT_TRUE(o.rendered);
        EXPECT_NE(o.centre, (std::array<int, 3>{255, 255, 255}));
    };
    const Fixture fixtures[] = {
        {"page tree listing itself 16000 times", self_listing_tree, load_only, 2.0, 64,
         [](const Outcome& o, const std::string&) {
             EXPECT_TRUE(o.loaded);
             EXPECT_EQ(o.pages, 0u);
         }},
        {"page of a 20000-element array listed 2000 times", heavy_page_listed_often, load_only, 2.0, 64,
         [](const Outcome& o, const std::string&) { EXPECT_EQ(o.pages, 2000u); }},
        {"20000 pages inheriting 90 KB of inline Resources", inherited_resources_on_many_pages, load_only, 2.0, 64,
         [](const Outcome& o, const std::string&) { EXPECT_EQ(o.pages, 20000u); }},
        {"page listed 200000 times from deflated /Kids", page_listed_from_deflated_kids, load_only, 2.0, 128,
         [](const Outcome& o, const std::string& file) { EXPECT_EQ(o.pages, document::max_pages(file.size())); }},
        {"nine /W [0 1 0] sections over 32 MiB of zeros each", zero_width_xref_sections, load_only, 4.0, 128,
         [](const Outcome& o, const std::string& file) {
             EXPECT_EQ(o.pages, 1u);
             EXPECT_LE(o.entries, file.size());
         }},
        {"object-stream member of 17 million values", huge_object_stream_member, load_and_resolve, 5.0, 256,
         [](const Outcome& o, const std::string&) {
             EXPECT_TRUE(o.loaded);
             EXPECT_EQ(o.pages, 0u);
             EXPECT_EQ(o.resolved, 2u);  // the catalog and the container
         }},
        {"400 pages alternating between two 9 MiB object streams", pages_alternating_between_large_object_streams,
         load_only, 2.0, 64,
         [](const Outcome& o, const std::string&) { EXPECT_EQ(o.pages, 400u); }},
        {"100000 members found by number past the header", members_past_the_header, load_and_resolve, 4.0, 128,
         [](const Outcome& o, const std::string&) { EXPECT_EQ(o.resolved, 100003u); }},
        {"CMap of 8000 full-range lines", cmap_of_full_ranges,
         [](const std::string& text) {
             Outcome o;
             o.values = cmap::parse_cmap(as_bytes(text)).size();
             return o;
         },
         1.0, 64, [](const Outcome& o, const std::string&) { EXPECT_EQ(o.values, 65536u - 2048u); }},  // less the surrogate destinations
        {"dictionary of 16000 keys colliding under an unkeyed hash", dictionary_of_colliding_keys,
         [](const std::string& text) {
             Outcome o;
             std::uint64_t pos = 0;
             const auto dict = pdf_object::parse_object(as_bytes(text), pos);
             o.values = dict && dict->as_dict() ? dict->as_dict()->size() : 0;
             return o;
         },
         1.0, 64, [](const Outcome& o, const std::string&) { EXPECT_EQ(o.values, 16000u); }},
        {"200 resources read from one 32 MiB object stream", resources_in_one_large_object_stream,
         render_letter_page, kCountedWork, 512,
         [](const Outcome& o, const std::string&) {
             EXPECT_TRUE(o.rendered);
             EXPECT_EQ(o.centre, (std::array<int, 3>{127, 127, 255}));  // blue at the resources' ca 0.5
         }},
        {"text of 400 pages read from one 24 MiB object stream", pages_in_one_large_object_stream,
         text_of_every_page, 2.0, 512, [](const Outcome& o, const std::string&) { EXPECT_EQ(o.pages, 400u); }},
        {"page clip under 2000 nested q", clip_then_deep_saves, render_first_page, kCountedWork, 512, renders},
        {"1000 nested clips to rectangles that differ", nested_different_rectangle_clips, render_letter_page, kCountedWork,
         512, blue_at_centre},
        {"1000 nested clips to triangles that differ", nested_different_triangle_clips, render_letter_page, kCountedWork, 512,
         renders},
        {"2000 segments stroked 1000000 wide", wide_stroke_of_2000_segments, render_letter_page, kCountedWork, 512,
         [](const Outcome& o, const std::string&) {
             EXPECT_TRUE(o.rendered);
             EXPECT_EQ(o.centre, (std::array<int, 3>{0, 0, 0}));
         }},
        {"50000 curves with far control points stroked", curves_with_far_control_points, render_letter_page, kCountedWork, 512,
         renders},
        {"30000 fills of the whole page", full_page_fills, render_letter_page, kCountedWork, 512, painted_at_centre},
        {"500 radial shadings of the whole page", full_page_radial_shadings, render_letter_page, kCountedWork, 512,
         painted_at_centre},
        {"forms ten wide and four deep, each filling the page", forms_ten_wide_four_deep, render_letter_page, kCountedWork, 512,
         painted_at_centre},
        {"1-bit 8192 x 8192 image of one byte drawn 12 times", large_image_drawn_often, render_first_page, kCountedWork, 512,
         renders},
        {"luminosity soft mask over 20000 fills of 1 x 1", soft_mask_over_many_small_fills, render_first_page, kCountedWork,
         512, renders},
        {"pattern of a 2000 x 2000 cell filled 300 times", large_pattern_cell_filled_often, render_first_page, kCountedWork,
         512, renders},
        {"inline 1-bit 8192 x 8192 image drawn 400 times", inline_image_drawn_often, render_letter_page, kCountedWork, 512,
         renders},
        {"text of that page", inline_image_drawn_often, extract_text, kCountedWork, 64,
         [](const Outcome& o, const std::string&) { EXPECT_TRUE(o.loaded); }},
        {"200 distinct 1-bit 8192 x 8192 images of one byte", many_large_images, render_letter_page, kCountedWork, 512,
         renders},
        {"40 XObject names of one 95 MB bomb, none drawn", [] { return bomb_named_often("XObject", "/Subtype /Form"); },
         render_letter_page, kCountedWork, 512, renders},
        {"40 Pattern names of one 95 MB bomb, none drawn",
         [] { return bomb_named_often("Pattern", "/PatternType 1 /PaintType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1"); },
         render_letter_page, kCountedWork, 512, renders},
        {"CFF glyph of 531,441 subroutine calls at 10 sizes", [] { return cff_glyph_at_sizes(12, 10, 10); },
         render_letter_page, kCountedWork, 512, blue_at_centre},
        {"CFF glyph of 3^7 calls of two lines at 300 sizes", [] { return cff_glyph_at_sizes(7, 300, 10); },
         render_letter_page, kCountedWork, 512, blue_at_centre},
        {"the same at 300 sizes from 500 points", [] { return cff_glyph_at_sizes(7, 300, 500); }, render_letter_page,
         kCountedWork, 512, blue_at_centre},
        {"Type 1 glyph of 8^10 subroutine calls at 52 sizes", [] { return hostile_pages::type1_glyph_at_sizes(false); },
         render_letter_page, kCountedWork, 512, blue_at_centre},
        {"text of that page", [] { return hostile_pages::type1_glyph_at_sizes(false); }, extract_text, kCountedWork, 64,
         [](const Outcome& o, const std::string&) { EXPECT_GT(o.textBytes, 0u); }},
        {"Type 1 glyph of 8^10 calls before its width", [] { return hostile_pages::type1_glyph_at_sizes(true); }, render_letter_page,
         kCountedWork, 512, blue_at_centre},
        {"text of that page", [] { return hostile_pages::type1_glyph_at_sizes(true); }, extract_text, kCountedWork, 64,
         [](const Outcome& o, const std::string&) { EXPECT_GT(o.textBytes, 0u); }},
        {"Type 1 program with a comment holding } in a procedure",
         [] { return hostile_pages::type1_where_readers_part(Type1Font::Parting::CommentInProcedure); },
         render_letter_page, kCountedWork, 512, blue_at_centre},
        {"text of that page", [] { return hostile_pages::type1_where_readers_part(Type1Font::Parting::CommentInProcedure); },
         extract_text, kCountedWork, 64, [](const Outcome& o, const std::string&) { EXPECT_GT(o.textBytes, 0u); }},
        {"Type 1 program with more glyphs than it declares",
         [] { return hostile_pages::type1_where_readers_part(Type1Font::Parting::GlyphsPastDeclared); },
         render_letter_page, kCountedWork, 512, blue_at_centre},
        {"text of that page", [] { return hostile_pages::type1_where_readers_part(Type1Font::Parting::GlyphsPastDeclared); },
         extract_text, kCountedWork, 64, [](const Outcome& o, const std::string&) { EXPECT_GT(o.textBytes, 0u); }},
        {"Type 1 program whose private part follows eexecX",
         [] { return hostile_pages::type1_where_readers_part(Type1Font::Parting::EexecPrefix); },
         render_letter_page, kCountedWork, 512, blue_at_centre},
        {"text of that page", [] { return hostile_pages::type1_where_readers_part(Type1Font::Parting::EexecPrefix); },
         extract_text, kCountedWork, 64, [](const Outcome& o, const std::string&) { EXPECT_GT(o.textBytes, 0u); }},
        {"/Contents naming one 8 MiB stream 130 times", hostile_pages::content_stream_named_often, render_letter_page, kCountedWork,
         512, renders},
        {"text of that page", hostile_pages::content_stream_named_often, extract_text, kCountedWork, 512,
         [](const Outcome& o, const std::string&) { EXPECT_TRUE(o.loaded); }},
        {"31 Tj of 1 MiB strings", hostile_pages::long_strings_shown, render_letter_page, kCountedWork, 512, blue_at_centre},
        {"text of that page", hostile_pages::long_strings_shown, extract_text, kCountedWork, 128,
         [](const Outcome& o, const std::string&) { EXPECT_GT(o.textBytes, 0u); }},
        {"300 TJ arrays of 4096 strings", hostile_pages::long_tj_arrays, render_letter_page, kCountedWork, 512, blue_at_centre},
        {"text of that page", hostile_pages::long_tj_arrays, extract_text, kCountedWork, 256,
         [](const Outcome& o, const std::string&) { EXPECT_GT(o.textBytes, 0u); }},
        {"text at 300 large sizes", text_at_many_large_sizes, render_letter_page, kCountedWork, 512,
         [](const Outcome& o, const std::string&) {
             EXPECT_TRUE(o.rendered);
             EXPECT_LE(o.glyphBytes, kMaxGlyphCacheBytes);
         }},
        {"1000 q Q pairs in a form drawn 20000 times", hostile_pages::save_restore_pairs_in_forms, render_letter_page,
         kCountedWork, 128, blue_at_centre},
        {"text of that page", hostile_pages::save_restore_pairs_in_forms, extract_text, kCountedWork, 64,
         [](const Outcome& o, const std::string&) { EXPECT_TRUE(o.loaded); }},
        {"1000 empty clips in a form drawn 20000 times", hostile_pages::empty_clips_in_forms, render_letter_page, kCountedWork, 512,
         renders},
        {"95 KB of inline images at a zero matrix, drawn 1000 times", hostile_pages::inline_images_at_a_zero_matrix,
         render_letter_page, kCountedWork, 32, blue_at_centre},
        {"form of 250000 `1 w` drawn 1000 times", hostile_pages::line_widths_in_a_form_drawn_often, render_letter_page,
         kCountedWork, 128, blue_at_centre},
        {"text of that page", hostile_pages::line_widths_in_a_form_drawn_often, extract_text, kCountedWork, 64,
         [](const Outcome& o, const std::string&) { EXPECT_TRUE(o.loaded); }},
        {"forms ten wide and five deep setting the line width", hostile_pages::forms_ten_wide_five_deep_painting_nothing,
         render_letter_page, kCountedWork, 128, blue_at_centre},
        {"inline image of 8192 keys in a form drawn 3000 times", hostile_pages::inline_image_of_8192_keys_drawn_often,
         render_letter_page, kCountedWork, 128, renders},
    };
    RenderBudget::WorkMeter meter;
    RenderBudget::set_work_meter(&meter);
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        const std::string file = f.build();
        Outcome outcome;
        meter.reset();
        const Cost cost = measure(f.mebibytes << 20, [&] { outcome = f.run(file); });
        EXPECT_FALSE(cost.outOfMemory) << "went past " << f.mebibytes << " MiB";
        if (f.seconds == kCountedWork)
            expect_within_page_work(meter, outcome);
        else
            EXPECT_LT(cost.seconds, f.seconds) << "file of " << file.size() << " bytes";
        EXPECT_LE(cost.peakBytes, f.mebibytes << 20);
        if (!cost.outOfMemory)
            f.check(outcome, file);
        std::printf("[ cost     ] %-58s %8zu bytes  %7.3f s CPU  %7.1f MiB  %10llu tokens\n", f.name, file.size(),
                    cost.seconds, static_cast<double>(cost.peakBytes) / (1 << 20),
                    static_cast<unsigned long long>(meter.of(RenderBudget::Kind::Operators)));
    }
    RenderBudget::set_work_meter(nullptr);
}

namespace {

// Bytes from a fixed seed: data that a decoder cannot tell from real coded data.
std::string random_bytes(std::size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string out(count, '\0');
    for (char& c : out)
        c = static_cast<char>(rng() & 0xFF);
    return out;
}

// One page that draws the image XObject `times` times.
std::string page_drawing_image(const std::string& imageDict, const std::string& data, int times)
{
    EnginePdf pdf;
    const int image = pdf.add_stream(imageDict, data);
    std::string content;
    for (int i = 0; i < times; ++i)
        content += "q 600 0 0 780 6 6 cm /Im Do Q\n";
    const int contents = pdf.add_stream("", content);
    const int root = pdf.add_catalog_with_pages({"<< /Type /Page /MediaBox [0 0 612 792] /Resources << /XObject << /Im " +
                                                 std::to_string(image) + " 0 R >> >> /Contents " +
                                                 std::to_string(contents) + " 0 R >>"});
    return pdf.build(root);
}

std::string jbig2_image_dict(int side)
{
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " + std::to_string(side) +
           " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode";
}

std::string jbig2_of_five_bytes_drawn_20_times()
{
    return page_drawing_image(jbig2_image_dict(8192), random_bytes(5, 1), 20);
}

// A segment header with a one-byte page association, then its data.
std::string jbig2_segment(std::uint32_t number, int type, const std::string& data)
{
    return be(number, 4) + static_cast<char>(type) + '\0' + '\1' + be(data.size(), 4) + data;
}

std::string jbig2_stream_of_50_page_sized_regions()
{
    std::string data = jbig2_segment(0, 48, be(8192, 4) + be(8192, 4) + std::string(11, '\0'));
    for (std::uint32_t i = 1; i <= 50; ++i) {
        // Template 0 without typical prediction, nominal AT pixels, 14 coded bytes.
        const std::string region = be(8192, 4) + be(8192, 4) + be(0, 4) + be(0, 4) + '\0' + '\0' +
                                   std::string("\x03\xFF\xFD\xFF\x02\xFE\xFE\xFE", 8) + random_bytes(14, i);
        data += jbig2_segment(i, 38, region);
    }
    return page_drawing_image(jbig2_image_dict(8192), data, 1);
}

std::string j2k_colour_codestream_on_64_kib_of_random_data()
{
    std::string siz = std::string("\0\0", 2) + be(2048, 4) + be(2048, 4) + be(0, 4) + be(0, 4) + be(2048, 4) +
                      be(2048, 4) + be(0, 4) + be(0, 4) + be(3, 2);
    for (int c = 0; c < 3; ++c)
        siz += std::string("\x07\x01\x01", 3);
    const std::string codestream = std::string("\xFF\x4F\xFF\x51", 4) + be(siz.size() + 2, 2) + siz +
                                   std::string("\xFF\x90", 2) + be(10, 2) + be(0, 2) + be(0, 4) +
                                   std::string("\0\x01", 2) + std::string("\xFF\x93", 2) + random_bytes(65536, 7);
    return page_drawing_image("/Type /XObject /Subtype /Image /Width 2048 /Height 2048 /BitsPerComponent 8 "
                              "/ColorSpace /DeviceRGB /Filter /JPXDecode",
                              codestream, 1);
}

}  // namespace

TEST(Amplification, SmallHostileImagePagesRenderWithinCeilings)
{
    const struct {
        const char* name;
        std::function<std::string()> build;
    } pages[] = {
        {"JBIG2 8192 x 8192 from 5 bytes, drawn 20 times", jbig2_of_five_bytes_drawn_20_times},
        {"JBIG2 stream of 50 generic regions of 8192 x 8192", jbig2_stream_of_50_page_sized_regions},
        {"JPEG 2000 2048 x 2048 x 3 on 64 KiB of random data", j2k_colour_codestream_on_64_kib_of_random_data},
    };
    constexpr std::uint32_t kWidth = 1280, kHeight = 960;
    constexpr std::size_t kMebibytes = 512;
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        const std::string file = page.build();
        EXPECT_LT(file.size(), 70'000u);
        std::vector<unsigned char> rgba(std::size_t{kWidth} * kHeight * 4);
        bool rendered = false;
        const Cost cost = measure(kMebibytes << 20, [&] {
            const ScopedDoc doc = open_doc(file);
            rendered = doc && quarnel_render_page(doc.get(), 0, kWidth, kHeight, rgba.data());
        });
        EXPECT_FALSE(cost.outOfMemory);
        EXPECT_TRUE(rendered);
        EXPECT_LT(cost.seconds, 2.0);
        EXPECT_LE(cost.peakBytes, kMebibytes << 20);
        std::printf("[ cost     ] %-58s %8zu bytes  %7.3f s  %7.1f MiB\n", page.name, file.size(), cost.seconds,
                    static_cast<double>(cost.peakBytes) / (1 << 20));
    }
}

// One page alone holds its image whole; eight threads rendering the eight pages of one
// document at once hold no more together than one heavy page may.
TEST(Amplification, ThreadsOfOneDocumentStayWithinOneMemoryCeiling)
{
    const std::string file = hostile_pages::eight_pages_of_large_images();
    std::vector<unsigned char> alone(std::size_t{850} * 1100 * 4);
    {
        const ScopedDoc doc = open_doc(file);
        ASSERT_TRUE(doc);
        bool rendered = false;
        const Cost cost = measure(std::size_t{512} << 20,
                                  [&] { rendered = quarnel_render_page(doc.get(), 0, 850, 1100, alone.data()); });
        EXPECT_TRUE(rendered);
        EXPECT_GE(cost.peakBytes, std::size_t{108} << 20);  // the samples, inflated
        std::printf("[ cost     ] %-58s %7.1f MiB\n", "one page of a 6000 x 6000 image",
                    static_cast<double>(cost.peakBytes) / (1 << 20));
    }
    const ScopedDoc doc = open_doc(file);
    ASSERT_TRUE(doc);
    std::atomic<int> rendered{0};
    const Cost cost = measure(std::size_t{1} << 30, [&] {
        std::vector<std::thread> threads;
        for (std::uint32_t page = 0; page < 8; ++page)
            threads.emplace_back([&, page] {
                std::vector<unsigned char> rgba(std::size_t{850} * 1100 * 4);
                rendered += quarnel_render_page(doc.get(), page, 850, 1100, rgba.data()) ? 1 : 0;
            });
        for (std::thread& t : threads)
            t.join();
    });
    EXPECT_EQ(rendered.load(), 8);
    EXPECT_LE(cost.peakBytes, std::size_t{512} << 20);
    std::printf("[ cost     ] %-58s %7.1f MiB\n", "eight of them on eight threads",
                static_cast<double>(cost.peakBytes) / (1 << 20));
    EXPECT_EQ(doc->memory_gate->left(), kDocumentMemoryCeiling);  // all given back
}

// Streams of a kilobyte that inflate to 256 MiB, each used as a page uses such a stream:
// what they decode is charged to the document's ceiling before it is made and decoded
// only as far as its use needs, so that one render stays within what one page may hold
// and eight threads rendering the page at once within what the document may hold, and
// none of them fails.
TEST(Amplification, StreamsInflatingFarStayWithinTheDocumentsCeiling)
{
    // complete: the page's use reads only the start of the stream, which is all it decodes,
    // so the page is drawn whole; the others need more than the ceiling grants (or draw
    // what the engine leaves out) and say so.
    const struct {
        const char* name;
        std::function<std::string()> build;
        bool text;
        bool complete;
    } pages[] = {
        {"Indexed lookup shared by 40 images", hostile_pages::indexed_lookup_inflating_far, false, true},
        {"ICC profile of a fill and 40 images", hostile_pages::icc_profile_inflating_far, false, true},
        {"sampled functions of a shading", hostile_pages::sampled_function_inflating_far, false, false},
        {"ToUnicode map", hostile_pages::to_unicode_inflating_far, false, false},
        {"text of that page", hostile_pages::to_unicode_inflating_far, true, false},
        {"page and form content", hostile_pages::content_inflating_far, false, false},
        {"FontFile2 program", hostile_pages::font_file_inflating_far, false, false},
        {"text of that page", hostile_pages::font_file_inflating_far, true, false},
        {"data of eight 1 x 1 images", hostile_pages::image_data_inflating_far, false, true},
    };
    RenderBudget::WorkMeter meter;
    RenderBudget::set_work_meter(&meter);
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        const std::string file = page.build();
        EXPECT_LT(file.size(), 100'000u);
        const auto run = [&](const ScopedDoc& doc) {
            std::vector<unsigned char> rgba(std::size_t{850} * 1100 * 4);
            return page.text ? quarnel_page_text_status(doc.get(), 0, false, nullptr, 0, nullptr)
                             : quarnel_render_page_status(doc.get(), 0, 850, 1100, rgba.data());
        };
        int32_t alone = QUARNEL_RENDER_FAILED;
        meter.reset();
        const Cost single = measure(std::size_t{512} << 20, [&] {
            const ScopedDoc doc = open_doc(file);
            alone = doc ? run(doc) : QUARNEL_RENDER_FAILED;
        });
        EXPECT_FALSE(single.outOfMemory);
        EXPECT_EQ(alone, page.complete ? QUARNEL_RENDER_COMPLETE : QUARNEL_RENDER_INCOMPLETE);
        EXPECT_LE(single.peakBytes, std::size_t{512} << 20);
        Outcome outcome;
        outcome.rasterPixels = std::uint64_t{1700} * 2200;
        expect_within_page_work(meter, outcome);

        std::atomic<int> failed{0};
        const Cost threads = measure(std::size_t{1} << 30, [&] {
            const ScopedDoc doc = open_doc(file);
            ASSERT_NE(doc, nullptr);
            std::vector<std::thread> workers;
            for (int t = 0; t < 8; ++t)
                workers.emplace_back([&] {
                    try {
                        failed += run(doc) == QUARNEL_RENDER_FAILED;
                    } catch (const std::bad_alloc&) {
                        ++failed;
                    }
                });
            for (std::thread& t : workers)
                t.join();
            EXPECT_EQ(doc->memory_gate->left(), kDocumentMemoryCeiling);  // all given back
        });
        EXPECT_FALSE(threads.outOfMemory);
        EXPECT_EQ(failed.load(), 0);
        EXPECT_LE(threads.peakBytes, std::size_t{1} << 30);
        std::printf("[ cost     ] %-40s %6zu bytes  %7.3f s CPU  %7.1f MiB alone  %7.1f MiB on 8 threads\n", page.name,
                    file.size(), single.seconds, static_cast<double>(single.peakBytes) / (1 << 20),
                    static_cast<double>(threads.peakBytes) / (1 << 20));
    }
    RenderBudget::set_work_meter(nullptr);
}

TEST(OutOfMemory, APageThatRunsOutFailsAloneAndTheOthersRenderAsBefore)
{
    // Page 0 holds text at 300 large sizes, page 1 a rectangle and a line of text. Page 0 is
    // rendered under allocation limits that make it fail at different steps (interpreting,
    // rasterising glyphs under the font-cache lock, drawing); afterwards page 1 renders the
    // same pixels, from the page cache and afresh, and both pages give their text.
    std::string heavy;
    for (int i = 0; i < 300; ++i)
        heavy += "BT /F " + std::to_string(200 + i) + " Tf 10 10 Td (ABCDEFGHIJ) Tj ET\n";
    EnginePdf pdf;
    const int catalog = pdf.add_catalog_with_pages(
        {"<< /Type /Page /MediaBox [0 0 612 792] /Contents " + std::to_string(pdf.add_stream("", heavy)) + " 0 R >>",
         "<< /Type /Page /MediaBox [0 0 612 792] /Contents " +
             std::to_string(pdf.add_stream("", "0 0 1 rg 50 50 300 300 re f BT /F 24 Tf 50 600 Td (Page two) Tj ET")) +
             " 0 R >>"});
    const std::string file = pdf.build(catalog);
    const ScopedDoc doc = open_doc(file);
    ASSERT_TRUE(doc);
    std::vector<unsigned char> before(std::size_t{425} * 550 * 4), after(before.size());
    ASSERT_TRUE(quarnel_render_page(doc.get(), 1, 425, 550, before.data()));
    const std::uint32_t text = quarnel_page_text(doc.get(), 1, nullptr, 0);
    ASSERT_GT(text, 0u);

    int failed = 0;
    std::vector<unsigned char> heavyPage(std::size_t{850} * 1100 * 4);
    for (const std::size_t kibibytes : {64, 256, 1024, 4096, 16384, 32768}) {
        SCOPED_TRACE(kibibytes);
        bool rendered = true;
        measure(kibibytes << 10, [&] { rendered = quarnel_render_page(doc.get(), 0, 850, 1100, heavyPage.data()); });
        failed += !rendered;
        EXPECT_FALSE(doc->font_cache_lock.broken());
        EXPECT_FALSE(doc->page_cache_lock.broken());
        ASSERT_TRUE(quarnel_render_page(doc.get(), 1, 425, 550, after.data()));
        EXPECT_EQ(after, before);
        EXPECT_EQ(quarnel_page_text(doc.get(), 1, nullptr, 0), text);
    }
    EXPECT_GT(failed, 0) << "no limit made the heavy page fail";
    // Without a limit the heavy page renders, and page 1 drawn afresh is still the same.
    EXPECT_TRUE(quarnel_render_page(doc.get(), 0, 850, 1100, heavyPage.data()));
    doc->page_cache.clear();
    ASSERT_TRUE(quarnel_render_page(doc.get(), 1, 425, 550, after.data()));
    EXPECT_EQ(after, before);
}

// A page a budget cut short is drawn as far as it fits but not kept in the page cache: a
// later render may draw it whole (the document's memory gate depends on other threads).
TEST(Amplification, APageCutShortIsNotKeptInThePageCache)
{
    const struct {
        const char* name;
        std::string file;
        std::uint64_t hits;
    } pages[] = {
        {"200 images of 8192 x 8192, past the image share", many_large_images(), 0},
        {"one image of 8192 x 8192", large_image_drawn_often(), 1},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        const ScopedDoc doc = open_doc(p.file);
        ASSERT_TRUE(doc);
        std::vector<unsigned char> rgba(std::size_t{850} * 1100 * 4);
        EXPECT_TRUE(quarnel_render_page(doc.get(), 0, 850, 1100, rgba.data()));
        EXPECT_TRUE(quarnel_render_page(doc.get(), 0, 850, 1100, rgba.data()));
        EXPECT_EQ(doc->page_cache_hits.load(), p.hits);
    }
}

// The budget's shares and the document's gate: a refusal marks the render incomplete
// (a reservation's refusal does not), memory shares are held in the gate while the budget
// lives and given back when it goes.
TEST(RenderBudgetGate, SharesAreHeldInTheDocumentsGateAndRefusalsMarkTheRenderIncomplete)
{
    using Kind = RenderBudget::Kind;
    auto gate = std::make_shared<MemoryGate>(100);
    {
        RenderBudget first(BudgetLimits{}, gate);
        RenderBudget second(BudgetLimits{}, gate);
        EXPECT_TRUE(first.charge(Kind::ListBytes, 60));
        EXPECT_FALSE(second.try_charge(Kind::ImageBytes, 50));  // 40 left in the gate
        EXPECT_FALSE(second.incomplete());
        EXPECT_FALSE(second.charge(Kind::ResourceBytes, 50));
        EXPECT_TRUE(second.incomplete());
        EXPECT_EQ(second.left(Kind::ResourceBytes), BudgetLimits{}.resource_bytes);  // nothing taken
        EXPECT_TRUE(second.charge(Kind::GlyphBytes, 40));
        EXPECT_TRUE(second.charge(Kind::Operators, 1'000));  // work is not memory: no gate
        EXPECT_EQ(gate->left(), 0u);
        first.refund(Kind::ListBytes, 10);
        EXPECT_EQ(gate->left(), 10u);
        EXPECT_FALSE(first.incomplete());
    }
    EXPECT_EQ(gate->left(), 100u);

    RenderBudget lone(BudgetLimits{.operators = 5});
    EXPECT_EQ(lone.take_up_to(Kind::Operators, 3), 3u);
    EXPECT_FALSE(lone.incomplete());
    EXPECT_EQ(lone.take_up_to(Kind::Operators, 3), 2u);
    EXPECT_TRUE(lone.incomplete());
}

// A page's content streams are joined only up to what its render may lex: bytes past the
// share are never decoded, the page says it was cut, and a render holds its content in
// the document's memory gate while it runs.
TEST(Amplification, APagesContentIsJoinedOnlyUpToItsLexingShare)
{
    const ScopedDoc doc = open_doc(hostile_pages::content_stream_named_often());
    ASSERT_NE(doc, nullptr);
    const PageInfo& page = doc->document.pages()[0];
    EXPECT_LE(page.content().size(), kMaxPageContent + 64);
    EXPECT_GE(page.content().size(), kMaxPageContent);
    EXPECT_TRUE(page.content_cut());
    RenderBudget::WorkMeter meter;
    RenderBudget::set_work_meter(&meter);
    std::vector<unsigned char> rgba(std::size_t{85} * 110 * 4);
    EXPECT_EQ(quarnel_render_page_status(doc.get(), 0, 85, 110, rgba.data()), QUARNEL_RENDER_INCOMPLETE);
    EXPECT_GE(meter.of(RenderBudget::Kind::ResourceBytes), page.content().size());
    RenderBudget::set_work_meter(nullptr);

    // A gate that cannot hold the content: the page draws nothing of it and says so.
    const ScopedDoc small = open_doc(hostile_pages::long_strings_shown());
    ASSERT_NE(small, nullptr);
    ASSERT_FALSE(small->document.pages()[0].content_cut());
    const std::uint64_t held = small->memory_gate->left() - 1024;
    ASSERT_TRUE(small->memory_gate->take(held));
    EXPECT_EQ(quarnel_render_page_status(small.get(), 0, 85, 110, rgba.data()), QUARNEL_RENDER_INCOMPLETE);
    small->memory_gate->give(held);
}

// A content stream is decoded no further than the page's share, and what its filters make
// on the way stays within an allowance of its own: two Flate filters over a kilobyte that
// make 256 MiB of hexadecimal digits for the last filter are cut there, and the page says
// its content was cut.
TEST(Amplification, AContentStreamWhoseFiltersNeedMoreThanTheirAllowanceIsCut)
{
    const std::string hex = EnginePdf::deflate(EnginePdf::deflate(std::string(std::size_t{256} << 20, '0')));
    EnginePdf pdf;
    const int content = pdf.add_stream("/Filter [/FlateDecode /FlateDecode /ASCIIHexDecode]", hex);
    const std::string file = pdf.build(pdf.add_catalog_with_pages(
        {"<< /Type /Page /MediaBox [0 0 612 792] /Contents " + std::to_string(content) + " 0 R >>"}));
    ASSERT_LT(file.size(), 10'000u);
    const ScopedDoc doc = open_doc(file);
    ASSERT_NE(doc, nullptr);
    const PageInfo& page = doc->document.pages()[0];
    const Cost cost = measure(std::size_t{512} << 20, [&] { page.content(); });
    EXPECT_FALSE(cost.outOfMemory);
    EXPECT_LE(cost.peakBytes, std::size_t{4} * kMaxPageContent);
    EXPECT_TRUE(page.content_cut());
    std::vector<unsigned char> rgba(std::size_t{85} * 110 * 4);
    EXPECT_EQ(quarnel_render_page_status(doc.get(), 0, 85, 110, rgba.data()), QUARNEL_RENDER_INCOMPLETE);
}

// A page refused memory only because a sibling render holds it waits for the document to
// itself and runs again, complete; a page that the gate cannot hold even alone stays
// incomplete. The sibling here is the test, holding a turn and most of the gate.
TEST(RenderBudgetGate, APageRefusedOnlyForItsSiblingsMemoryRunsAgainAlone)
{
    const std::string file = page_drawing_image(
        "/Type /XObject /Subtype /Image /Width 2000 /Height 2000 /BitsPerComponent 1 /ColorSpace /DeviceGray",
        std::string(500'000, '\x55'), 1);
    const ScopedDoc doc = open_doc(file);
    ASSERT_NE(doc, nullptr);
    std::vector<unsigned char> rgba(std::size_t{85} * 110 * 4);
    ASSERT_EQ(quarnel_render_page_status(doc.get(), 0, 85, 110, rgba.data()), QUARNEL_RENDER_COMPLETE);

    // The sibling holds all of the gate: the page can keep nothing of its own beside it.
    MemoryGate& gate = *doc->memory_gate;
    const std::uint64_t held = gate.left();
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "render");
        doc->render_turns.enter_shared();
        ASSERT_TRUE(gate.take(held));
        std::future<int32_t> status = std::async(std::launch::async, [&] {
            std::vector<unsigned char> pixels(std::size_t{170} * 220 * 4);
            return text ? quarnel_page_text_status(doc.get(), 0, false, nullptr, 0, nullptr)
                        : quarnel_render_page_status(doc.get(), 0, 170, 220, pixels.data());
        });
        // Ordered by the engine's own state, not by time: the page waits for its lone turn
        // (or, without it, has already answered).
        while (doc->render_turns.waiting_alone() == 0 && status.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            std::this_thread::yield();
        EXPECT_EQ(doc->render_turns.waiting_alone(), 1u);
        gate.give(held);
        doc->render_turns.leave_shared();
        EXPECT_EQ(status.get(), QUARNEL_RENDER_COMPLETE);
    }

    // Memory that no render gives back: alone the page still does not fit (at a size not
    // in the page cache, which holds only complete pages).
    ASSERT_TRUE(gate.take(held));
    std::vector<unsigned char> other(std::size_t{120} * 155 * 4);
    EXPECT_EQ(quarnel_render_page_status(doc.get(), 0, 120, 155, other.data()), QUARNEL_RENDER_INCOMPLETE);
    EXPECT_EQ(quarnel_page_text_status(doc.get(), 0, false, nullptr, 0, nullptr), QUARNEL_RENDER_INCOMPLETE);
    gate.give(held);
}
