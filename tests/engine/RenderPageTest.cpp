// Page rendering through the C interface on generated files: placement and scale, the
// supersampling switch, the bands, the page cache, the failure values and their locks,
// concurrent renders, and which text is drawn.
#include "ScopedDoc.h"
#include "CffFont.h"
#include "ImageTestData.h"
#include "Type1Font.h"
#include "EnginePdf.h"
#include "PngWriter.h"
#include "fault.h"
#include "font_cache.h"
#include "quarnel.h"
#include "quarnel_doc.h"
#include "rasterizer.h"
#include "render_budget.h"
#include "render_driver.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <memory>
#include <new>
#include <thread>
#include <vector>

using namespace quarnel;

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";



std::string ref(int number)
{
    return std::to_string(number) + " 0 R";
}

// One page per content stream, each with the given MediaBox and resources.
std::string pages_pdf(EnginePdf& pdf, const std::vector<std::string>& contents, const std::string& box = "0 0 612 792",
                      const std::string& resources = "<< >>")
{
    std::vector<std::string> bodies;
    for (const std::string& content : contents) {
        bodies.push_back("<< /Type /Page /MediaBox [" + box + "] /Resources " + resources + " /Contents " +
                         ref(pdf.add_stream("", content)) + " >>");
    }
    return pdf.build(pdf.add_catalog_with_pages(bodies));
}

std::string one_page(const std::string& content, const std::string& box = "0 0 612 792")
{
    EnginePdf pdf;
    return pages_pdf(pdf, {content}, box);
}

// DejaVu Sans as an embedded TrueType font program (FontFile2); absent when the font is
// not installed.
std::optional<int> add_dejavu(EnginePdf& pdf)
{
    std::ifstream in(kDejaVu, std::ios::binary);
    const std::string program(std::istreambuf_iterator<char>(in), {});
    if (program.empty())
        return std::nullopt;
    const int file = pdf.add_stream("/Filter /FlateDecode", EnginePdf::deflate(program));
    return pdf.add("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FontDescriptor << /FontFile2 " +
                   ref(file) + " >> >>");
}

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes rgba;

    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const
    {
        return rgba.data() + (std::size_t{y} * width + x) * 4;
    }
    bool is(std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 4> v) const
    {
        const std::uint8_t* p = at(x, y);
        return p[0] == v[0] && p[1] == v[1] && p[2] == v[2] && p[3] == v[3];
    }
    // Pixels with every colour channel below 128, in the box [x0, x1) × [y0, y1).
    int dark(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) const
    {
        int count = 0;
        for (std::uint32_t y = y0; y < y1; ++y) {
            for (std::uint32_t x = x0; x < x1; ++x) {
                const std::uint8_t* p = at(x, y);
                count += p[0] < 128 && p[1] < 128 && p[2] < 128;
            }
        }
        return count;
    }
};

constexpr std::array<std::uint8_t, 4> kWhite{255, 255, 255, 255};

// Renders into a buffer filled with a pattern a render must overwrite; empty when the
// render answers false.
std::optional<Image> render(QuarnelDoc* doc, std::uint32_t page, std::uint32_t width, std::uint32_t height)
{
    Image image{width, height, Bytes(std::size_t{width} * height * 4, 0x5a)};
    if (!quarnel_render_page(doc, page, width, height, image.rgba.data()))
        return std::nullopt;
    return image;
}

// Leaves the image for a person to look at when the test run keeps artifacts.
void keep(const Image& image, const std::string& name)
{
    if (const char* dir = std::getenv("VELMORA_TEST_ARTIFACTS"))
        png_writer::write_rgba(std::string(dir) + "/" + name + ".png", image.rgba, image.width, image.height);
}

// Restores the process-wide render settings a test changed.
struct RenderSettings {
    ~RenderSettings()
    {
        lib::set_render_fault_hook(nullptr);
    }
};

}  // namespace

TEST(RenderPage, RectangleInteriorHasItsExactColour)
{
    // A red rectangle and a blue one over it, drawn at one pixel per point (supersampled).
    auto doc = open_doc(one_page("1 0 0 rg 100 100 200 300 re f 0 0 1 rg 150 150 50 50 re f"));
    ASSERT_TRUE(doc);
    const auto image = render(doc.get(), 0, 612, 792);
    ASSERT_TRUE(image);
    keep(*image, "render-rectangles");
    // Page y 100..400 is device rows 392..692; x 100..300.
    const struct {
        std::uint32_t x, y;
        std::array<std::uint8_t, 4> rgba;
    } cases[] = {
        {101, 393, {255, 0, 0, 255}}, {298, 690, {255, 0, 0, 255}}, {200, 500, {255, 0, 0, 255}},
        {151, 593, {0, 0, 255, 255}}, {198, 640, {0, 0, 255, 255}},
        {99, 500, kWhite},            {301, 500, kWhite},          {200, 390, kWhite}, {200, 694, kWhite},
        {0, 0, kWhite},               {611, 791, kWhite},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(image->is(c.x, c.y, c.rgba)) << c.x << "," << c.y;
}

TEST(RenderPage, OtherProportionsKeepTheScaleAndLeaveAWhiteStrip)
{
    // The whole page in blue, asked for at 300 × 300: s = 300 / 792, so the page is about
    // 231.8 pixels wide and the columns right of it stay white.
    auto doc = open_doc(one_page("0 0 1 rg 0 0 612 792 re f"));
    ASSERT_TRUE(doc);
    const auto image = render(doc.get(), 0, 300, 300);
    ASSERT_TRUE(image);
    keep(*image, "render-strip");
    int blue = 0, white = 0;
    for (std::uint32_t y = 0; y < 300; ++y) {
        for (std::uint32_t x = 0; x < 231; ++x)
            blue += image->is(x, y, {0, 0, 255, 255});
        for (std::uint32_t x = 233; x < 300; ++x)
            white += image->is(x, y, kWhite);
    }
    EXPECT_EQ(blue, 231 * 300);
    EXPECT_EQ(white, 67 * 300);
    EXPECT_TRUE(doc->page_cache.count(lib::page_cache_key(0, lib::quality_tier(300.0 / 792))));
}

TEST(RenderPage, SmallOutputsAreSupersampledLargeOnesNot)
{
    // A black bar 10.25 pixels wide at one pixel per point: of the two raster columns under
    // output column 10, the 2x raster paints one, which shows as grey; at 1x a pixel is
    // painted or not.
    const struct {
        const char* box;
        std::uint32_t width, height;
        bool supersampled;
    } cases[] = {
        {"0 0 1400 1000", 1400, 1000, true},
        {"0 0 1401 100", 1401, 100, false},
        {"0 0 100 1401", 100, 1401, false},
        {"0 0 300 200", 300, 200, true},
    };
    for (const auto& c : cases) {
        auto doc = open_doc(one_page("0 g 0 0 10.25 2000 re f", c.box));
        ASSERT_TRUE(doc) << c.box;
        const auto image = render(doc.get(), 0, c.width, c.height);
        ASSERT_TRUE(image) << c.box;
        EXPECT_TRUE(image->is(9, c.height / 2, {0, 0, 0, 255})) << c.box;
        const std::uint8_t edge = image->at(10, c.height / 2)[0];
        if (c.supersampled)
            EXPECT_EQ(edge, 127) << c.box;
        else
            EXPECT_TRUE(edge == 0 || edge == 255) << c.box << ": " << int(edge);
        EXPECT_TRUE(image->is(12, c.height / 2, kWhite)) << c.box;
    }
}

TEST(RenderPage, TwoByTwoReductionRoundsDown)
{
    // Two output pixels over a 4 × 2 raster held as two bands of one row; the second output
    // row reads rows 2 and 3, of which only row 2 exists in the bands.
    const std::vector<Bytes> bands = {
        {0, 0, 0, 0, 1, 1, 1, 1, 255, 255, 255, 255, 254, 254, 254, 254},
        {1, 1, 1, 1, 1, 1, 1, 1, 255, 255, 255, 255, 255, 255, 255, 254},
        {8, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9},
    };
    Bytes out(2 * 2 * 4, 0x77);
    lib::downsample_2x2(out, 2, 1, 4, bands);
    const Bytes expected = {0, 0, 0, 0, 254, 254, 254, 254, 4, 4, 4, 4, 4, 4, 4, 4};
    EXPECT_EQ(out, expected);
}

TEST(RenderPage, QualityTierOfTheScale)
{
    const struct {
        double scale;
        QualityTier tier;
    } cases[] = {{0.29, 0}, {0.3, 1}, {0.69, 1}, {0.7, 2}, {1.0, 2}, {1.49, 2}, {1.5, 3}, {8.0, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(lib::quality_tier(c.scale), c.tier) << c.scale;
}

TEST(RenderPage, BandsCoverTheirRowsAndOnlyThem)
{
    // An output of height 1 supersampled is 2 raster rows: 4 bands of ceil(2 / 4) = 1 row.
    const DisplayList list;
    const FontCache glyphs;
    const std::size_t rows[] = {1, 1, 0, 0};
    for (std::uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(lib::render_band(k, 1, 2, 6, 792, 2.0 / 792, list, glyphs).size(), rows[k] * 6 * 4) << k;

    // The same page on pools of 1, 3 and 12 threads gives the same bytes: every band places
    // the page, its patterns and its text by its own top row.
    std::string content =
        "0.2 0.6 0.3 rg 40 40 m 560 700 l 300 760 l f "
        "0 0 1 RG 6 w 20 20 m 590 770 l S "
        "q 50 300 400 200 re W n /Pattern cs /P scn 50 300 400 200 re f Q";
    EnginePdf pdf;
    const int cell = pdf.add_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 37 29] /XStep 37 "
                                    "/YStep 29 /Resources << >>",
                                    "1 0 0 rg 0 0 18 14 re f 0 0 1 rg 18 14 19 15 re f");
    const std::string file = pages_pdf(pdf, {content}, "0 0 612 792", "<< /Pattern << /P " + ref(cell) + " >> >>");
    std::optional<Image> reference;
    for (int threads : {1, 3, 7}) {
        for (const auto& [w, h] : {std::pair{306u, 396u}, std::pair{1500u, 1941u}}) {
            std::optional<Image> image;
            tbb::task_arena(threads).execute([&] {
                auto doc = open_doc(file);
                ASSERT_TRUE(doc);
                image = render(doc.get(), 0, w, h);
            });
            ASSERT_TRUE(image);
            auto again = open_doc(file);
            EXPECT_EQ(render(again.get(), 0, w, h)->rgba, image->rgba) << threads << " threads at " << w;
            if (w == 306 && threads == 1)
                keep(*image, "render-bands");
        }
    }
}

// A page that reaches one of its shares is drawn as far as the share goes and said to be
// incomplete: quarnel_render_page still answers true (every pixel written), the status
// tells the caller not to show it, and the page cache never keeps it.
TEST(RenderPage, PageCutByABudgetIsIncompleteAndNotCached)
{
    // 100 fills over the top tenth of the page paint it 10 times its area, more than the
    // rows of the band that holds it may paint; the last fill is blue, the others red.
    std::string heavy;
    for (int i = 0; i < 100; ++i)
        heavy += std::string(i == 99 ? "0 0 1 rg" : "1 0 0 rg") + " 0 712 612 80 re f ";
    // Twenty large distinct glyphs: more than the render's glyph share.
    std::string glyphs = "BT /F1 900 Tf 0 0 Td (ABCDEFGHIJKLMNOPQRST) Tj ET";
    EnginePdf pdf;
    const std::string file =
        pages_pdf(pdf, {"0 g 100 100 200 200 re f", heavy, glyphs}, "0 0 612 792",
                  "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
    auto doc = open_doc(file);
    ASSERT_TRUE(doc);
    const struct {
        const char* what;
        std::uint32_t page;
        std::int32_t status;
    } cases[] = {
        {"ordinary page", 0, QUARNEL_RENDER_COMPLETE},
        {"painting past the band's share", 1, QUARNEL_RENDER_INCOMPLETE},
        {"glyphs past the render's share", 2, QUARNEL_RENDER_INCOMPLETE},
    };
    for (const auto& c : cases) {
        Bytes rgba(std::size_t{612} * 792 * 4);
        EXPECT_EQ(quarnel_render_page_status(doc.get(), c.page, 612, 792, rgba.data()), c.status) << c.what;
        EXPECT_TRUE(quarnel_render_page(doc.get(), c.page, 612, 792, rgba.data())) << c.what;
        EXPECT_EQ(doc->page_cache.count(lib::page_cache_key(c.page, lib::quality_tier(1.0))),
                  c.status == QUARNEL_RENDER_COMPLETE ? 1u : 0u)
            << c.what;
    }
    EXPECT_EQ(doc->page_cache_hits.load(), 1u);  // the ordinary page's second render only
}

// What a band may paint follows from the page's rows, not from the machine: a page cut by
// its painting share comes out the same on a pool of one thread and of many.
TEST(RenderPage, PageCutByABudgetIsTheSameOnEveryPool)
{
    std::string heavy;
    for (int i = 0; i < 100; ++i)
        heavy += std::string(i == 99 ? "0 0 1 rg" : "1 0 0 rg") + " 0 712 612 80 re f ";
    heavy += "0 1 0 rg 0 0 612 100 re f";
    const std::string file = one_page(heavy);
    std::optional<Image> reference;
    for (int threads : {1, 2, 5, 7}) {
        std::optional<Image> image;
        tbb::task_arena(threads).execute([&] {
            auto doc = open_doc(file);
            ASSERT_TRUE(doc);
            image = render(doc.get(), 0, 306, 396);
        });
        ASSERT_TRUE(image);
        if (!reference) {
            reference = image;
            keep(*image, "render-budget-cut");
            // The bottom of the page is drawn; the top is cut before its last fill.
            EXPECT_TRUE(reference->is(150, 390, {0, 255, 0, 255}));
            EXPECT_TRUE(reference->is(150, 2, {255, 0, 0, 255}));
            continue;
        }
        EXPECT_EQ(image->rgba, reference->rgba) << threads << " threads";
    }
}

TEST(RenderPage, PageCacheAnswersTheSameRequestAndOnlyThat)
{
    EnginePdf pdf;
    auto doc = open_doc(pages_pdf(pdf, {"1 0 0 rg 10 10 300 300 re f", "0 1 0 rg 10 10 300 300 re f"}));
    ASSERT_TRUE(doc);

    const auto first = render(doc.get(), 0, 200, 100);
    ASSERT_TRUE(first);
    EXPECT_EQ(doc->page_cache_hits.load(), 0u);
    const auto second = render(doc.get(), 0, 200, 100);
    ASSERT_TRUE(second);
    EXPECT_EQ(doc->page_cache_hits.load(), 1u);
    EXPECT_EQ(second->rgba, first->rgba);

    // Same page and tier (scale 0.126 and 0.163), same area, other proportions: drawn anew
    // and stored in place of the first.
    const auto tall = render(doc.get(), 0, 100, 200);
    ASSERT_TRUE(tall);
    EXPECT_EQ(doc->page_cache_hits.load(), 1u);
    ASSERT_EQ(doc->page_cache.size(), 1u);
    const CachedPage& entry = doc->page_cache.at(lib::page_cache_key(0, 0));
    EXPECT_EQ(entry.width, 100u);
    EXPECT_EQ(entry.height, 200u);
    EXPECT_EQ(entry.rgba, tall->rgba);

    // Another tier of the same page is an entry of its own; another page too.
    ASSERT_TRUE(render(doc.get(), 0, 612, 792));
    ASSERT_TRUE(render(doc.get(), 1, 612, 792));
    EXPECT_EQ(doc->page_cache.size(), 3u);
    EXPECT_EQ(lib::page_cache_bytes(doc->page_cache), (100u * 200 + 2 * 612 * 792) * 4);
    EXPECT_EQ(doc->page_cache_hits.load(), 1u);
}

TEST(RenderPage, PageCacheIsEmptiedBeforeAnInsertionPastItsLimit)
{
    EnginePdf pdf;
    auto doc = open_doc(pages_pdf(pdf, {"", "", ""}));
    ASSERT_TRUE(doc);
    ASSERT_TRUE(render(doc.get(), 2, 100, 100));
    ASSERT_TRUE(render(doc.get(), 0, 4000, 4000));
    EXPECT_EQ(doc->page_cache.size(), 2u);
    EXPECT_EQ(lib::page_cache_bytes(doc->page_cache), 64'000'000u + 40'000);

    // 128,000,000 bytes would pass 80 MiB: everything goes before page 1 is stored.
    ASSERT_TRUE(render(doc.get(), 1, 4000, 4000));
    ASSERT_EQ(doc->page_cache.size(), 1u);
    EXPECT_TRUE(doc->page_cache.count(lib::page_cache_key(1, 3)));

    // An output larger than the limit by itself is still kept, alone.
    ASSERT_TRUE(render(doc.get(), 2, 5000, 5000));
    ASSERT_EQ(doc->page_cache.size(), 1u);
    EXPECT_EQ(lib::page_cache_bytes(doc->page_cache), 100'000'000u);
}

TEST(RenderPage, FailureValues)
{
    EnginePdf pdf;
    auto doc = open_doc(pages_pdf(pdf, {"0 g 0 0 10 10 re f"}));
    ASSERT_TRUE(doc);
    auto narrow = open_doc(one_page("0 g 0 0 10 10 re f", "0 0 0.5 100"));
    ASSERT_TRUE(narrow);
    auto low = open_doc(one_page("0 g 0 0 10 10 re f", "0 0 100 0.5"));
    ASSERT_TRUE(low);
    Bytes buffer(64 * 64 * 4);
    const struct {
        const char* what;
        QuarnelDoc* doc;
        std::uint32_t page, width, height;
        std::uint8_t* rgba;
    } cases[] = {
        {"NULL handle", nullptr, 0, 64, 64, buffer.data()},
        {"NULL buffer", doc.get(), 0, 64, 64, nullptr},
        {"zero width", doc.get(), 0, 0, 64, buffer.data()},
        {"zero height", doc.get(), 0, 64, 0, buffer.data()},
        {"page equal to the count", doc.get(), 1, 64, 64, buffer.data()},
        {"page far past the count", doc.get(), UINT32_MAX, 64, 64, buffer.data()},
        {"page 0.5 points wide", narrow.get(), 0, 64, 64, buffer.data()},
        {"page 0.5 points high", low.get(), 0, 64, 64, buffer.data()},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(quarnel_render_page(c.doc, c.page, c.width, c.height, c.rgba)) << c.what;
        EXPECT_EQ(quarnel_render_page_status(c.doc, c.page, c.width, c.height, c.rgba), QUARNEL_RENDER_FAILED)
            << c.what;
    }
    EXPECT_TRUE(quarnel_render_page(doc.get(), 0, 64, 64, buffer.data()));

    // A page in the failed-page set answers false at once.
    doc->failed_pages.insert(0);
    EXPECT_FALSE(quarnel_render_page(doc.get(), 0, 64, 64, buffer.data()));
}

namespace {

std::atomic<lib::RenderStep> g_faultStep{lib::RenderStep::LoadResources};
std::atomic<bool> g_outOfMemory{false};  // throw an allocation failure instead of a fault

void fault_at_step(lib::RenderStep step)
{
    if (step != g_faultStep.load())
        return;
    if (g_outOfMemory)
        throw std::bad_alloc();
    throw EngineFault("injected");
}

}  // namespace

TEST(RenderPage, FaultsBreakOnlyTheLockTheyHappenUnder)
{
    RenderSettings restore;
    const struct {
        const char* what;
        lib::RenderStep step;
        bool outOfMemory;
        bool rendersAfter;  // later renders of the handle still work
        bool cacheAfter;    // and still use the page cache
    } cases[] = {
        {"loading resources", lib::RenderStep::LoadResources, false, false, false},
        {"rasterising glyphs", lib::RenderStep::Prerasterize, false, false, false},
        {"looking up the cache", lib::RenderStep::CacheLookup, false, true, false},
        {"storing in the cache", lib::RenderStep::CacheStore, false, true, false},
        {"drawing a band", lib::RenderStep::Band, false, true, true},
        // Running out of memory fails the render that ran out, and breaks no lock.
        {"no memory loading resources", lib::RenderStep::LoadResources, true, true, true},
        {"no memory rasterising glyphs", lib::RenderStep::Prerasterize, true, true, true},
        {"no memory looking up the cache", lib::RenderStep::CacheLookup, true, true, true},
        {"no memory storing in the cache", lib::RenderStep::CacheStore, true, true, true},
        {"no memory drawing a band", lib::RenderStep::Band, true, true, true},
    };
    // The font is registered under the font-cache lock when the content first selects it.
    EnginePdf pdf;
    const std::optional<int> font = add_dejavu(pdf);
    if (!font)
        GTEST_SKIP() << kDejaVu << " is not installed";
    const std::string file = pages_pdf(pdf, {"BT /F1 12 Tf 10 700 Td (x) Tj ET 0 0 1 rg 10 10 100 100 re f"},
                                       "0 0 612 792", "<< /Font << /F1 " + ref(*font) + " >> >>");
    for (const auto& c : cases) {
        auto doc = open_doc(file);
        ASSERT_TRUE(doc);
        const auto before = render(doc.get(), 0, 120, 160);
        ASSERT_TRUE(before) << c.what;
        doc->page_cache.clear();

        g_faultStep = c.step;
        g_outOfMemory = c.outOfMemory;
        lib::set_render_fault_hook(fault_at_step);
        EXPECT_FALSE(render(doc.get(), 0, 120, 160)) << c.what;
        lib::set_render_fault_hook(nullptr);
        g_outOfMemory = false;

        const std::uint64_t hits = doc->page_cache_hits.load();
        const auto after = render(doc.get(), 0, 120, 160);
        ASSERT_EQ(after.has_value(), c.rendersAfter) << c.what;
        EXPECT_EQ(doc->font_cache_lock.broken(), !c.rendersAfter) << c.what;
        char text[16];
        if (!c.rendersAfter) {
            // Text extraction shares the broken lock.
            EXPECT_EQ(quarnel_page_text(doc.get(), 0, text, sizeof text), 0u) << c.what;
            continue;
        }
        EXPECT_EQ(quarnel_page_text(doc.get(), 0, text, sizeof text), 1u) << c.what;
        EXPECT_EQ(after->rgba, before->rgba) << c.what;
        ASSERT_TRUE(render(doc.get(), 0, 120, 160)) << c.what;
        EXPECT_EQ(doc->page_cache_hits.load() - hits, c.cacheAfter ? 1u : 0u) << c.what;
        EXPECT_EQ(doc->page_cache_lock.broken(), !c.cacheAfter) << c.what;
    }
}

TEST(RenderPage, ConcurrentRendersOfOneHandleMatchSerialRenders)
{
    EnginePdf pdf;
    const std::optional<int> font = add_dejavu(pdf);
    const std::string resources = font ? "<< /Font << /F1 " + ref(*font) + " >> >>" : "<< >>";
    const std::string text = font ? "0 g BT /F1 36 Tf 40 600 Td (Velmora) Tj ET " : "";
    const std::string file = pages_pdf(pdf,
                                       {text + "1 0 0 rg 50 50 200 200 re f",
                                        text + "0 0.5 0 rg 100 100 m 500 150 l 300 700 c f",
                                        "0 0 1 RG 9 w 1 J 30 30 m 580 760 l S " + text},
                                       "0 0 612 792", resources);
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{153, 198}, {306, 396}, {612, 792}};

    // Serial references, from a handle of their own.
    auto serial = open_doc(file);
    ASSERT_TRUE(serial);
    std::vector<Bytes> expected;
    for (std::uint32_t page = 0; page < 3; ++page) {
        for (const auto& [w, h] : sizes) {
            auto image = render(serial.get(), page, w, h);
            ASSERT_TRUE(image);
            expected.push_back(std::move(image->rgba));
        }
    }

    // Once with the page cache, once with it switched off by a fault under its lock, so
    // that every render draws its bands while the others do.
    RenderSettings restore;
    for (const bool cached : {true, false}) {
        auto doc = open_doc(file);
        ASSERT_TRUE(doc);
        if (!cached) {
            g_faultStep = lib::RenderStep::CacheLookup;
            lib::set_render_fault_hook(fault_at_step);
            EXPECT_FALSE(render(doc.get(), 0, 10, 10));
            lib::set_render_fault_hook(nullptr);
            ASSERT_TRUE(doc->page_cache_lock.broken());
        }
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                // Half the threads keep to page 0, the others go through every page.
                for (int round = 0; round < 6; ++round) {
                    const std::uint32_t page = t % 2 ? 0 : std::uint32_t(round + t) % 3;
                    const std::size_t size = std::size_t(round + t / 2) % 3;
                    const auto image = render(doc.get(), page, sizes[size].first, sizes[size].second);
                    if (!image || image->rgba != expected[page * 3 + size])
                        ++mismatches;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(mismatches.load(), 0) << (cached ? "with" : "without") << " the page cache";
        EXPECT_EQ(doc->page_cache_hits.load() > 0, cached);
    }
}

TEST(RenderPage, RepeatedRendersReuseTheEmbeddedFontAndItsGlyphs)
{
    EnginePdf pdf;
    const std::optional<int> font = add_dejavu(pdf);
    if (!font)
        GTEST_SKIP() << kDejaVu << " is not installed";
    auto doc = open_doc(pages_pdf(pdf, {"BT /F1 18 Tf 20 700 Td (Glyphs once) Tj ET"}, "0 0 612 792",
                              "<< /Font << /F1 " + ref(*font) + " >> >>"));
    ASSERT_TRUE(doc);
    const auto first = render(doc.get(), 0, 153, 198);
    ASSERT_TRUE(first);
    ASSERT_GT(first->dark(0, 0, 153, 30), 0);
    const auto counts = [&] {
        const FontCache snapshot = doc->font_cache.glyph_snapshot();
        return std::array<std::size_t, 5>{doc->font_cache.font_count(), doc->font_cache.char_glyph_count(),
                                          doc->font_cache.index_glyph_count(),
                                          snapshot.char_glyph_count() + snapshot.index_glyph_count(),
                                          std::size_t(doc->font_cache.next_font_id())};
    };
    const auto after_first = counts();
    for (int i = 0; i < 999; ++i)
        ASSERT_TRUE(render(doc.get(), 0, 153, 198)) << i;
    EXPECT_EQ(counts(), after_first);
}

// Page 0 draws red text only inside a tiling cell (its embedded font) and through a
// soft-mask group (the fallback font, white text masking a red fill); page 1 draws the
// same text at top level, at the same pixel sizes.
std::optional<std::string> text_in_cell_and_mask_pages()
{
    EnginePdf pdf;
    const std::optional<int> font = add_dejavu(pdf);
    if (!font)
        return std::nullopt;
    const std::string fonts = "/Font << /F1 " + ref(*font) + " >>";
    const int cell = pdf.add_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 612 100] /XStep 612 "
                                    "/YStep 100",
                                    "1 0 0 rg BT /F1 30 Tf 20 40 Td (HELLO WORLD) Tj ET");
    const int group = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]",
                                     "1 g BT /F0 30 Tf 20 700 Td (HELLO WORLD) Tj ET");
    const int mask = pdf.add("<< /Type /ExtGState /SMask << /S /Luminosity /G " + ref(group) + " >> >>");
    return pages_pdf(pdf,
                     {"q 0 0 612 300 re W n /Pattern cs /P scn 0 0 612 300 re f Q "
                      "q /M gs 1 0 0 rg 0 600 612 192 re f Q",
                      "1 0 0 rg BT /F1 30 Tf 20 240 Td (HELLO WORLD) Tj ET "
                      "BT /F0 30 Tf 20 700 Td (HELLO WORLD) Tj ET"},
                     "0 0 612 792",
                     "<< " + fonts + " /Pattern << /P " + ref(cell) + " >> /ExtGState << /M " + ref(mask) + " >> >>");
}

int red_pixels(const Image& image, std::uint32_t y0, std::uint32_t y1)
{
    int count = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.at(x, y);
            count += p[0] > 200 && p[1] < 60 && p[2] < 60;
        }
    }
    return count;
}

TEST(RenderPage, PixelsDoNotDependOnWhatWasRenderedBefore)
{
    const std::optional<std::string> file = text_in_cell_and_mask_pages();
    if (!file)
        GTEST_SKIP() << kDejaVu << " is not installed";

    // Page 0 rendered first: the text in the cell and in the mask's group is drawn.
    auto first = open_doc(*file);
    ASSERT_TRUE(first);
    const auto alone = render(first.get(), 0, 612, 792);
    ASSERT_TRUE(alone);
    keep(*alone, "render-text-in-cell-and-mask");
    EXPECT_GT(red_pixels(*alone, 0, 192), 300) << "the soft mask's text";
    EXPECT_GT(red_pixels(*alone, 492, 792), 300) << "the cell's text";

    // After page 1, whose top-level text has the same glyphs, page 0 is the same.
    auto second = open_doc(*file);
    ASSERT_TRUE(second);
    const auto other = render(second.get(), 1, 612, 792);
    ASSERT_TRUE(other);
    const auto after = render(second.get(), 0, 612, 792);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->rgba, alone->rgba);

    // Eight threads rendering both pages in turns, without the page cache, each at the
    // sizes the serial renders had.
    RenderSettings restore;
    auto shared = open_doc(*file);
    ASSERT_TRUE(shared);
    g_faultStep = lib::RenderStep::CacheLookup;
    lib::set_render_fault_hook(fault_at_step);
    EXPECT_FALSE(render(shared.get(), 0, 10, 10));
    lib::set_render_fault_hook(nullptr);
    ASSERT_TRUE(shared->page_cache_lock.broken());
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                const std::uint32_t page = std::uint32_t(round + t) % 2;
                const auto image = render(shared.get(), page, 612, 792);
                if (!image || image->rgba != (page == 0 ? alone->rgba : other->rgba))
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// What the engine leaves out by design is not shown as a drawn page: one small page per
// construct, each rendered through the C interface, with a page beside it that differs only
// in what the engine does draw.
TEST(RenderPage, PagesUsingWhatTheEngineLeavesOutAreIncomplete)
{
    const std::string image = "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8";
    const std::string pixels("\x00\x80\xff\x40", 4);
    const std::string calculator = "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]";
    const struct {
        const char* what;
        std::string content;
        std::string resources;  // the page's, given the objects below
        bool complete;
    } cases[] = {
        {"form using the page's resources", "/Fm Do", "/XObject << /Fm FORM >>", true},
        {"form with resources of its own, read as its own", "/Fm Do", "/XObject << /Fm FORMRES >>", true},
        {"soft-mask group without resources", "/Gs gs 0 0 100 100 re f", "/ExtGState << /Gs << /SMask << /S "
                                                                         "/Luminosity /G GROUP >> >> >>",
         true},
        {"soft-mask group with resources", "/Gs gs 0 0 100 100 re f",
         "/ExtGState << /Gs << /SMask << /S /Luminosity /G GROUPRES >> >> >>", false},
        {"upright image", "q 50 0 0 40 10 10 cm /Im Do Q", "/XObject << /Im IMAGE >>", true},
        {"rotated image", "q 0 50 -40 0 60 10 cm /Im Do Q", "/XObject << /Im IMAGE >>", false},
        {"mirrored image", "q 50 0 0 -40 10 50 cm /Im Do Q", "/XObject << /Im IMAGE >>", false},
        {"skewed image", "q 50 0 10 40 10 10 cm /Im Do Q", "/XObject << /Im IMAGE >>", false},
        {"rotated inline image", "q 0 50 -40 0 60 10 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q", "", false},
        {"shading of an exponential function", "/Sh sh",
         "/Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << "
         "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>",
         true},
        {"shading of a calculator function", "/Sh sh",
         "/Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function CALC >> >>", false},
        {"shading stitching a calculator function", "/Sh sh",
         "/Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << /FunctionType 3 "
         "/Domain [0 1] /Bounds [] /Encode [0 1] /Functions [CALC] >> >> >>",
         false},
        {"separation tinted by a calculator function", "/Cs cs 0.5 scn 0 0 100 100 re f",
         "/ColorSpace << /Cs [/Separation /Spot /DeviceRGB CALC] >>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EnginePdf pdf;
        std::string resources = c.resources;
        const auto put = [&](const std::string& key, int number) {
            for (std::size_t at; (at = resources.find(key)) != std::string::npos;)
                resources.replace(at, key.size(), ref(number));
        };
        put("FORMRES", pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /ExtGState "
                                      "<< >> /Font << >> >>",
                                      "0 0 1 rg 0 0 50 50 re f"));
        put("FORM", pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 1 rg 0 0 50 50 re f"));
        put("GROUPRES", pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency "
                                       ">> /Resources << /XObject << >> >>",
                                       "1 g 0 0 100 100 re f"));
        put("GROUP", pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >>",
                                    "1 g 0 0 100 100 re f"));
        put("IMAGE", pdf.add_stream(image, pixels));
        put("CALC", pdf.add_stream(calculator, "{ 0 exch dup 1 exch sub }"));
        const std::string file = pages_pdf(pdf, {c.content}, "0 0 200 200", "<< " + resources + " >>");
        auto doc = open_doc(file);
        ASSERT_TRUE(doc);
        Bytes rgba(100 * 100 * 4);
        EXPECT_EQ(quarnel_render_page_status(doc.get(), 0, 100, 100, rgba.data()),
                  c.complete ? QUARNEL_RENDER_COMPLETE : QUARNEL_RENDER_INCOMPLETE);
    }
}

namespace {

// A glyph load that waits until the test lets it go: the first GlyphLoad of any render
// says it has arrived and blocks.
std::latch* g_loadArrived = nullptr;
std::latch* g_loadRelease = nullptr;
std::atomic<bool> g_loadHeld{false};

void hold_first_glyph_load(lib::RenderStep step)
{
    if (step != lib::RenderStep::GlyphLoad || g_loadHeld.exchange(true))
        return;
    g_loadArrived->count_down();
    g_loadRelease->wait();
}

}  // namespace

// Glyphs are loaded without the document's font-cache lock: while one page's glyph load is
// held, another page of the same document renders (and its text is read), and the held
// glyph reaches the document's cache once it is loaded.
TEST(RenderPage, AGlyphLoadHoldsUpNoOtherPage)
{
    EnginePdf pdf;
    const std::optional<int> font = add_dejavu(pdf);
    if (!font)
        GTEST_SKIP() << kDejaVu << " is not installed";
    auto doc = open_doc(pages_pdf(pdf, {"BT /F1 40 Tf 20 700 Td (Held) Tj ET", "0 0 1 rg 10 10 300 300 re f"},
                                  "0 0 612 792", "<< /Font << /F1 " + ref(*font) + " >> >>"));
    ASSERT_TRUE(doc);
    RenderSettings restore;
    std::latch arrived(1), release(1);
    g_loadArrived = &arrived;
    g_loadRelease = &release;
    g_loadHeld = false;
    lib::set_render_fault_hook(hold_first_glyph_load);

    std::optional<Image> text;
    std::thread held([&] { text = render(doc.get(), 0, 153, 198); });
    arrived.wait();
    const auto square = render(doc.get(), 1, 153, 198);
    ASSERT_TRUE(square);
    EXPECT_TRUE(square->is(40, 150, {0, 0, 255, 255}));
    EXPECT_EQ(quarnel_page_text(doc.get(), 1, nullptr, 0), 0u);
    EXPECT_EQ(doc->font_cache.char_glyph_count(), 0u);  // nothing published yet
    release.count_down();
    held.join();
    lib::set_render_fault_hook(nullptr);
    ASSERT_TRUE(text);
    EXPECT_GT(text->dark(0, 0, 153, 40), 0);
    EXPECT_EQ(doc->font_cache.index_glyph_count(), 4u);  // H, e, l, d
}

// Every glyph a render draws counts as work before it is loaded, also an empty one: text
// asking for one space at ten thousand sizes loads at most the share's worth of glyphs and
// says the page is incomplete, where a hundred sizes draw whole.
TEST(RenderPage, GlyphLoadsAreCountedAgainstThePage)
{
    const auto sizes_page = [](int sizes) {
        std::string content = "BT";
        for (int i = 0; i < sizes; ++i)
            content += " /F1 " + std::to_string(10 + i / 100) + "." + (i % 100 < 10 ? "0" : "") +
                       std::to_string(i % 100) + " Tf 0 0 Td ( ) Tj";
        return content + " ET";
    };
    EnginePdf pdf;
    const std::optional<int> font = add_dejavu(pdf);
    if (!font)
        GTEST_SKIP() << kDejaVu << " is not installed";
    const std::string file = pages_pdf(pdf, {sizes_page(100), sizes_page(10'000)}, "0 0 612 792",
                                       "<< /Font << /F1 " + ref(*font) + " >> >>");
    // Each load is worth kGlyphLoadCost of the page's 16 MiB share, besides its bytes.
    const std::size_t most = (std::size_t{16} << 20) / kGlyphLoadCost;
    const struct {
        std::uint32_t page;
        std::int32_t status;
        std::size_t fewest, loaded;
    } cases[] = {
        {0, QUARNEL_RENDER_COMPLETE, 100, 100},
        {1, QUARNEL_RENDER_INCOMPLETE, most * 3 / 4, most},
    };
    for (const auto& c : cases) {
        auto doc = open_doc(file);
        ASSERT_TRUE(doc);
        Bytes rgba(std::size_t{612} * 792 * 4);
        EXPECT_EQ(quarnel_render_page_status(doc.get(), c.page, 612, 792, rgba.data()), c.status) << c.page;
        EXPECT_GE(doc->font_cache.index_glyph_count(), c.fewest) << c.page;
        EXPECT_LE(doc->font_cache.index_glyph_count(), c.loaded) << c.page;
    }
}

namespace {

std::atomic<int> g_glyphWalks{0};
std::atomic<int> g_glyphLoads{0};

void count_glyph_work(lib::RenderStep step)
{
    if (step == lib::RenderStep::GlyphWalk)
        ++g_glyphWalks;
    else if (step == lib::RenderStep::GlyphLoad)
        ++g_glyphLoads;
}

// A Type0 font showing glyph ids, its program a bare CFF font (FontFile3).
int add_cff_font(EnginePdf& pdf, const std::string& program)
{
    const int file = pdf.add_stream("/Subtype /Type1C", program);
    return pdf.add("<< /Type /Font /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts [<< /Type "
                   "/Font /Subtype /CIDFontType0 /BaseFont /T /FontDescriptor << /FontFile3 " +
                   ref(file) + " >> >>] >>");
}

}  // namespace

// A glyph whose charstring fans out through subroutines (3 wide: 3^deep calls) is walked
// once per document, whatever its sizes, never handed to FreeType past the walk's bound or
// the format's nesting limit, and its page is reported incomplete at every render; a
// glyph within the bound is loaded at each of its sizes until the page's share of steps
// is spent.
TEST(RenderPage, CostlyCharstringsAreRefusedBeforeFreeType)
{
    const auto sizes_page = [](int sizes) {
        std::string content = "BT";
        for (int size = 10; size < 10 + sizes; ++size)
            content += " /F1 " + std::to_string(size) + " Tf <0001> Tj";
        return content + " ET";
    };
    const struct {
        const char* what;
        int deep;
        int sizes;
        std::int32_t status;
    } cases[] = {
        {"3 wide, 12 deep: 531,441 calls", 12, 10, QUARNEL_RENDER_INCOMPLETE},
        {"3 wide, 10 deep: 59,049 calls", 10, 10, QUARNEL_RENDER_INCOMPLETE},
        {"3 wide, 3 deep", 3, 10, QUARNEL_RENDER_COMPLETE},
        {"3 wide, 7 deep at 10 sizes", 7, 10, QUARNEL_RENDER_COMPLETE},
        {"3 wide, 7 deep at 60 sizes: past the page's share", 7, 60, QUARNEL_RENDER_INCOMPLETE},
    };
    RenderSettings restore;
    lib::set_render_fault_hook(count_glyph_work);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EnginePdf pdf;
        const int font = add_cff_font(pdf, CffFont::fan_out(3, c.deep).bare());
        auto doc = open_doc(
            pages_pdf(pdf, {sizes_page(c.sizes)}, "0 0 612 792", "<< /Font << /F1 " + ref(font) + " >> >>"));
        ASSERT_TRUE(doc);
        // Drawn at 1 pixel a point: every size loads at a factor of 1.
        Bytes rgba(std::size_t{306} * 396 * 4);
        for (const int walks : {1, 0}) {
            g_glyphWalks = 0;
            g_glyphLoads = 0;
            EXPECT_EQ(quarnel_render_page_status(doc.get(), 0, 306, 396, rgba.data()), c.status);
            EXPECT_EQ(g_glyphWalks.load(), walks);
            const std::optional<charstring::GlyphWork> work = doc->font_cache.known_glyph_work(1, 1);
            ASSERT_TRUE(work);
            EXPECT_LE(work->steps, charstring::kMaxGlyphSteps + 1);
            const bool refused = work->verdict == charstring::GlyphWork::Verdict::Refused;
            const auto fit = static_cast<int>(std::min<std::uint64_t>(c.sizes, BudgetLimits{}.glyph_steps / work->steps));
            // Then every glyph that fits is held by the document.
            EXPECT_EQ(g_glyphLoads.load(), walks && !refused ? fit : 0);
        }
    }
    lib::set_render_fault_hook(nullptr);
}

// Glyphs of an ordinary CFF font, one drawn through subroutines, are walked and drawn
// exactly as FreeType draws them without a walk.
TEST(RenderPage, OrdinaryCffGlyphsDrawAsBefore)
{
    using F = CffFont;
    CffFont program = F::fan_out(3, 3);
    program.glyphs.push_back(F::number(100) + F::number(100) + F::op(21) + F::number(500) + F::op(6) +
                             F::number(500) + F::op(7) + F::number(-500) + F::op(6) + F::op(14));
    const std::string bytes = program.bare();
    EnginePdf pdf;
    const int font = add_cff_font(pdf, bytes);
    auto doc = open_doc(pages_pdf(pdf, {"BT /F1 40 Tf 20 600 Td <00010002> Tj ET"}, "0 0 612 792",
                                  "<< /Font << /F1 " + ref(font) + " >> >>"));
    ASSERT_TRUE(doc);
    const auto page = render(doc.get(), 0, 612, 792);
    ASSERT_TRUE(page);
    Bytes rgba(std::size_t{612} * 792 * 4);
    EXPECT_EQ(quarnel_render_page_status(doc.get(), 0, 612, 792, rgba.data()), QUARNEL_RENDER_COMPLETE);
    EXPECT_GT(page->dark(0, 0, 612, 792), 0);

    // 612 × 792 is drawn at twice its size before its reduction.
    const float size = rasterizer::glyph_pixel_size(Matrix{1, 0, 0, 1, 20, 600}, 40, 2.0);
    FontCache plain;
    const EmbeddedFont loaded = plain.load_embedded_font(as_bytes(bytes));
    ASSERT_TRUE(loaded.loaded);
    for (const std::uint16_t glyph : {1, 2}) {
        SCOPED_TRACE(glyph);
        const CachedGlyph* drawn = doc->font_cache.find_glyph(1, glyph, size);
        const CachedGlyph* expected = plain.rasterize_glyph(loaded.font_id, glyph, size);
        ASSERT_TRUE(drawn && expected);
        EXPECT_GT(drawn->width * drawn->height, 0u);
        EXPECT_EQ(drawn->bitmap, expected->bitmap);
        EXPECT_EQ(std::tie(drawn->width, drawn->height, drawn->left, drawn->top),
                  std::tie(expected->width, expected->height, expected->left, expected->top));
        const auto work = doc->font_cache.known_glyph_work(1, glyph);
        ASSERT_TRUE(work);
        EXPECT_EQ(work->verdict, charstring::GlyphWork::Verdict::Within);
    }
}

namespace {

std::string hex_of(const std::string& data)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : data) {
        out += kHex[static_cast<std::uint8_t>(c) >> 4];
        out += kHex[static_cast<std::uint8_t>(c) & 15];
    }
    return out + ">";
}

const std::string kBlueSquare = "0 0 1 rg 300 390 20 20 re f";
const std::string kHelvetica = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

// One page of the content with the resources, whose objects the caller added to pdf.
std::string page_with(EnginePdf& pdf, const std::string& content, const std::string& resources = "<< >>",
                      const std::string& filter = "")
{
    const int stream = filter.empty() ? pdf.add_stream("", content) : pdf.add_stream(filter, content);
    return pdf.build(pdf.add_catalog_with_pages(
        {"<< /Type /Page /MediaBox [0 0 612 792] /Resources " + resources + " /Contents " + ref(stream) + " >>"}));
}

// A page drawing the image XObject over the whole page, then the blue square.
std::string image_page(const std::string& imageDict, const std::string& data)
{
    EnginePdf pdf;
    const int image = pdf.add_stream("/Type /XObject /Subtype /Image " + imageDict, data);
    return page_with(pdf, "q 612 0 0 792 0 0 cm /Im Do Q " + kBlueSquare, "<< /XObject << /Im " + ref(image) + " >> >>");
}

// Resources naming DejaVu Sans, embedded, as F1 (the caller checked it is installed).
std::string embedded_font(EnginePdf& pdf)
{
    return "<< /Font << /F1 " + ref(*add_dejavu(pdf)) + " >> >>";
}

bool all_white(const Image& image)
{
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
        if (image.rgba[i] != 255 || image.rgba[i + 1] != 255 || image.rgba[i + 2] != 255)
            return false;
    return true;
}

}  // namespace

// A page the engine does not draw as the file says is never reported complete, so that
// the caller draws it another way; where reading the file right is a small matter, the
// engine reads it right and the page is complete. A row per construct.
TEST(RenderPage, PagesDrawnOtherwiseThanTheFileSaysAreIncomplete)
{
    {
        EnginePdf probe;
        if (!add_dejavu(probe))
            GTEST_SKIP() << kDejaVu << " is not installed";
    }
    using Check = std::function<void(QuarnelDoc*, const Image&)>;
    const auto blueAtCentre = [](QuarnelDoc*, const Image& image) {
        const std::uint8_t* p = image.at(153, 198);
        EXPECT_LT(p[0], 60);
        EXPECT_LT(p[1], 60);
        EXPECT_GT(p[2], 200);
    };
    const Check nothing = [](QuarnelDoc*, const Image&) {};
    const struct {
        const char* what;
        std::function<std::string()> build;
        int32_t status;
        Check check;
    } rows[] = {
        // Read as the file says.
        {"content behind two filters",
         [] {
             EnginePdf pdf;
             return page_with(pdf, hex_of(EnginePdf::deflate(kBlueSquare)), "<< >>",
                              "/Filter [/ASCIIHexDecode /FlateDecode]");
         },
         QUARNEL_RENDER_COMPLETE, blueAtCentre},
        {"a JPEG behind ASCIIHexDecode",
         [] {
             const Bytes jpeg = image_test::jpeg_quadrants(16, 16, {{0, 0, 255}, {0, 0, 255}, {0, 0, 255}, {0, 0, 255}}, 3);
             return image_page("/Width 16 /Height 16 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                               "/Filter [/ASCIIHexDecode /DCTDecode]",
                               hex_of(std::string(jpeg.begin(), jpeg.end())));
         },
         QUARNEL_RENDER_COMPLETE,
         [](QuarnelDoc*, const Image& image) {
             const std::uint8_t* p = image.at(20, 20);  // the image, away from the square
             EXPECT_LT(p[0], 60);
             EXPECT_GT(p[2], 200);
         }},
        {"resources inherited from the page tree",
         [] {
             EnginePdf pdf;
             const int content = pdf.add_stream("", "/Half gs " + kBlueSquare);
             const int pages = pdf.reserve();
             const int page = pdf.add("<< /Type /Page /Parent " + ref(pages) + " /Contents " + ref(content) + " >>");
             pdf.set(pages, "<< /Type /Pages /MediaBox [0 0 612 792] /Resources << /ExtGState << /Half << /ca 0.5 >> >> "
                            ">> /Kids [" + ref(page) + "] /Count 1 >>");
             return pdf.build(pdf.add("<< /Type /Catalog /Pages " + ref(pages) + " >>"));
         },
         QUARNEL_RENDER_COMPLETE,
         [](QuarnelDoc*, const Image& image) {
             const std::uint8_t* p = image.at(153, 198);
             EXPECT_NEAR(p[0], 127, 2);
             EXPECT_EQ(p[2], 255);
         }},
        {"a MediaBox given by reference",
         [] {
             EnginePdf pdf;
             const int box = pdf.add("[0 0 300 400]");
             const int content = pdf.add_stream("", kBlueSquare);
             return pdf.build(pdf.add_catalog_with_pages(
                 {"<< /Type /Page /MediaBox " + ref(box) + " /Contents " + ref(content) + " >>"}));
         },
         QUARNEL_RENDER_COMPLETE,
         [](QuarnelDoc* doc, const Image&) {
             double w = 0, h = 0;
             ASSERT_TRUE(quarnel_page_size(doc, 0, &w, &h));
             EXPECT_EQ(w, 300);
             EXPECT_EQ(h, 400);
         }},
        {"Q restores the fill colour",
         [] {
             EnginePdf pdf;
             return page_with(pdf, "0 0 1 rg q 1 0 0 rg Q 300 390 20 20 re f");
         },
         QUARNEL_RENDER_COMPLETE, blueAtCentre},
        {"Q restores the font size",
         [] {
             EnginePdf pdf;
             return page_with(pdf, "BT /F1 20 Tf q /F1 300 Tf Q 0 0 Td (I) Tj ET", embedded_font(pdf));
         },
         QUARNEL_RENDER_COMPLETE,
         [](QuarnelDoc*, const Image& image) {
             // A 20-point I at the origin stays in the bottom-left corner.
             EXPECT_EQ(image.at(153, 198)[0], 255);
             EXPECT_FALSE(all_white(image));
         }},
        {"text in mode 3 is not painted",
         [] {
             EnginePdf pdf;
             return page_with(pdf, "BT /F1 300 Tf 3 Tr 150 300 Td (MW) Tj ET", kHelvetica);
         },
         QUARNEL_RENDER_COMPLETE,
         [](QuarnelDoc* doc, const Image& image) {
             EXPECT_TRUE(all_white(image));
             char text[16] = {};
             quarnel_page_text(doc, 0, text, sizeof text);
             EXPECT_STREQ(text, "MW");
         }},
        {"octal escapes in a shown string",
         [] {
             EnginePdf pdf;
             return page_with(pdf, "BT /F1 12 Tf 72 700 Td (de\\146ined) Tj ET", embedded_font(pdf));
         },
         QUARNEL_RENDER_COMPLETE,
         [](QuarnelDoc* doc, const Image&) {
             char text[16] = {};
             quarnel_page_text(doc, 0, text, sizeof text);
             EXPECT_STREQ(text, "defined");
         }},
        {"a form drawn under a cm",
         [] {
             EnginePdf pdf;
             const int form = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]", kBlueSquare);
             return page_with(pdf, "q 0.5 0 0 0.5 0 0 cm /Fm Do Q", "<< /XObject << /Fm " + ref(form) + " >> >>");
         },
         QUARNEL_RENDER_COMPLETE,
         [](QuarnelDoc*, const Image& image) {
             // The square at half its place and size: 150 to 160 by 195 to 205 points.
             EXPECT_EQ(image.at(77, 296)[0], 0);
             EXPECT_EQ(image.at(153, 198)[0], 255);
         }},
        {"a form with its own Matrix",
         [] {
             EnginePdf pdf;
             const int form = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [0 1 -1 0 612 0]",
                                             "0 0 1 rg 0 0 100 50 re f");
             return page_with(pdf, "/Fm Do", "<< /XObject << /Fm " + ref(form) + " >> >>");
         },
         QUARNEL_RENDER_COMPLETE,
         [](QuarnelDoc*, const Image& image) {
             // Turned a quarter: x from 562 to 612, y from 0 to 100 points.
             EXPECT_EQ(image.at(295, 380)[0], 0);
             EXPECT_EQ(image.at(20, 380)[0], 255);
         }},
        {"character spacing",
         [] {
             EnginePdf pdf;
             return page_with(pdf, "BT /F1 40 Tf 30 Tc 72 400 Td (II) Tj ET", embedded_font(pdf));
         },
         QUARNEL_RENDER_COMPLETE, [](QuarnelDoc*, const Image& image) { EXPECT_FALSE(all_white(image)); }},
        // Left out or drawn otherwise: incomplete.
        {"a Separation image whose tint transform is a calculator function",
         [] {
             EnginePdf pdf;
             const int tint = pdf.add_stream("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]", "{dup dup}");
             const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                                              "/ColorSpace [/Separation /Spot /DeviceRGB " + ref(tint) + "]",
                                              std::string(4, '\x80'));
             return page_with(pdf, "q 612 0 0 792 0 0 cm /Im Do Q", "<< /XObject << /Im " + ref(image) + " >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, nothing},
        {"a soft-mask group naming the page's image",
         [] {
             EnginePdf pdf;
             const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                              "/ColorSpace /DeviceGray", std::string(1, '\xFF'));
             const int group = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency >>",
                                              "q 612 0 0 792 0 0 cm /Im Do Q");
             return page_with(pdf, "/GS gs " + kBlueSquare,
                              "<< /XObject << /Im " + ref(image) + " >> /ExtGState << /GS << /SMask << /S /Luminosity /G " +
                                  ref(group) + " >> >> >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, nothing},
        {"a Group 4 fax image",
         [] {
             return image_page("/Width 8 /Height 8 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode "
                               "/DecodeParms << /K -1 /Columns 8 /Rows 8 >>",
                               std::string("\x26\xA0\x00\x10\x01", 5));
         },
         QUARNEL_RENDER_INCOMPLETE, nothing},
        {"a JPEG 2000 image",
         [] {
             return image_page("/Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /JPXDecode",
                               std::string("\xFF\x4F\xFF\x51", 4));
         },
         QUARNEL_RENDER_INCOMPLETE, nothing},
        {"a triangle mesh with its colours in the data",
         [] {
             EnginePdf pdf;
             std::string data;
             for (const char* vertex : {"\x00\x00\x00\xFF\x00\x00", "\x00\xFF\x00\x00\xFF\x00", "\x00\x00\xFF\x00\x00\xFF"})
                 data += std::string("\x00", 1) + std::string(vertex + 1, 2) + std::string(vertex + 3, 3);
             const int shading = pdf.add_stream("/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
                                                "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 612 0 792 0 1 0 1 0 1]",
                                                data);
             return page_with(pdf, "/Sh sh", "<< /Shading << /Sh " + ref(shading) + " >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, nothing},
        {"text in a Type 3 font",
         [] {
             EnginePdf pdf;
             const int glyph = pdf.add_stream("", "1000 0 0 0 750 750 d1 0 0 750 750 re f");
             return page_with(pdf, "BT /T3 12 Tf 72 700 Td (a) Tj ET",
                              "<< /Font << /T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 750 750] "
                              "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a " + ref(glyph) +
                                  " >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] "
                                  ">> >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, nothing},
        {"a dashed line",
         [] {
             EnginePdf pdf;
             return page_with(pdf, "[6 3] 0 d 0 0 1 RG 10 w 100 396 m 500 396 l S");
         },
         QUARNEL_RENDER_INCOMPLETE, nothing},
        {"stroked text",
         [] {
             EnginePdf pdf;
             return page_with(pdf, "BT /F1 40 Tf 1 Tr 72 400 Td (A) Tj ET", kHelvetica);
         },
         QUARNEL_RENDER_INCOMPLETE, nothing},
        {"text in a font the file does not embed, drawn in the fallback font",
         [] {
             EnginePdf pdf;
             return page_with(pdf, "BT /F1 12 Tf 72 400 Td (AB) Tj ET", kHelvetica);
         },
         QUARNEL_RENDER_INCOMPLETE, nothing},
        {"a Type 1 font whose glyphs reach their width only after unbounded work",
         [] {
             EnginePdf pdf;
             const int file = pdf.add_stream("", Type1Font::fan_out(8, 10, true).pfa());
             return page_with(pdf, "BT /T 12 Tf 72 400 Td (x) Tj ET",
                              "<< /Font << /T << /Type /Font /Subtype /Type1 /BaseFont /QuarnelTest /FontDescriptor "
                              "<< /Type /FontDescriptor /FontName /QuarnelTest /Flags 32 /FontFile " +
                                  ref(file) + " >> >> >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, nothing},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ScopedDoc doc = open_doc(row.build());
        ASSERT_NE(doc, nullptr);
        Image image{306, 396, Bytes(std::size_t{306} * 396 * 4, 0x5a)};
        EXPECT_EQ(quarnel_render_page_status(doc.get(), 0, 306, 396, image.rgba.data()), row.status);
        row.check(doc.get(), image);
    }
}

// A glyph its walk admits but FreeType gives up on (here a Type 1 call of an othersubr
// FreeType does not know) is remembered as refused: no other size hands it to FreeType
// again, every size asked pays the per-glyph bound, and the page is incomplete.
TEST(RenderPage, AGlyphFreeTypeGaveUpOnIsChargedAtEverySizeAndNotTriedAgain)
{
    using T1 = Type1Font;
    Type1Font font;
    font.glyphs = {{"x", T1::number(0) + T1::number(500) + T1::op(13) + T1::number(7) + T1::number(1) +
                             T1::number(20) + T1::op(1216) + T1::op(1217) + T1::op(14)}};
    EnginePdf pdf;
    const int file = pdf.add_stream("", font.pfa());
    std::string content = "BT";
    for (const int size : {10, 20, 30, 40})
        content += " /T " + std::to_string(size) + " Tf 72 " + std::to_string(10 * size) + " Td (x) Tj";
    const std::string pdfFile = page_with(pdf, content + " ET",
                                          "<< /Font << /T << /Type /Font /Subtype /Type1 /BaseFont /QuarnelTest "
                                          "/FontDescriptor << /Type /FontDescriptor /FontName /QuarnelTest /Flags 32 "
                                          "/FontFile " + ref(file) + " >> >> >> >>");
    const ScopedDoc doc = open_doc(pdfFile);
    ASSERT_NE(doc, nullptr);
    RenderBudget::WorkMeter meter;
    RenderBudget::set_work_meter(&meter);
    std::vector<unsigned char> rgba(std::size_t{306} * 396 * 4);
    EXPECT_EQ(quarnel_render_page_status(doc.get(), 0, 306, 396, rgba.data()), QUARNEL_RENDER_INCOMPLETE);
    EXPECT_GE(meter.of(RenderBudget::Kind::GlyphSteps), 4 * charstring::kMaxGlyphSteps);
    RenderBudget::set_work_meter(nullptr);
}
