/*
 * Exercises the quarnel_ functions on a small PDF generated in memory: what open refuses, what the
 * page queries answer, and what comes back for bad arguments or a fault inside the engine. Failure
 * shows as a null, zero or false result, with the caller's output variables left alone, so the
 * tests preset those to marker values and check them afterwards. Some tests also look inside
 * QuarnelDoc, at its caches and locks.
 */
#include "ScopedDoc.h"
#include "EnginePdf.h"
#include "fault.h"
#include "quarnel.h"
#include "quarnel_doc.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>

using namespace quarnel;

namespace {



// The other tests rely on these three boxes. A quarter turn swaps the sides, so the reported sizes
// are 612 × 792, 100 × 200 (from 200 × 100 at 90) and 400 × 300 (from 300 × 400 at 270).
std::string three_pages()
{
    EnginePdf pdf;
    return pdf.build(pdf.add_catalog_with_pages({
        "<< /Type /Page /MediaBox [0 0 612 792] >>",
        "<< /Type /Page /MediaBox [0 0 200 100] /Rotate 90 >>",
        "<< /Type /Page /MediaBox [0 0 300 400] /Rotate 270 >>",
    }));
}

}  // namespace

TEST(QuarnelInterface, OpenRefusesWhatIsNotALoadablePdf)
{
    const std::string good = three_pages();
    EXPECT_EQ(quarnel_open(nullptr, 100), nullptr);
    EXPECT_EQ(quarnel_open(reinterpret_cast<const unsigned char*>(good.data()), 0), nullptr);
    EXPECT_EQ(quarnel_open(reinterpret_cast<const unsigned char*>(good.data()), 3), nullptr);
    // Each case spoils one thing. The other header replaces nine bytes with nine, so later bytes
    // keep their offsets and only the header differs, while the leading blank shifts everything by
    // one. The truncated file loses its tail, where a PDF keeps startxref.
    const struct {
        const char* what;
        std::string bytes;
    } refused[] = {
        {"empty", ""},
        {"three bytes", "%PD"},
        {"blank before the header", " " + good},
        {"another header", "%FDF-1.2\n" + good.substr(9)},
        {"no startxref", "%PDF-1.7\n1 0 obj << >> endobj\n%%EOF\n"},
        {"truncated", good.substr(0, good.size() / 2)},
    };
    for (const auto& r : refused)
        EXPECT_EQ(open_doc(r.bytes), nullptr) << r.what;
}

TEST(QuarnelInterface, OpensAGeneratedPdfAndReportsPageSizes)
{
    const ScopedDoc doc = open_doc(three_pages());
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(quarnel_page_count(doc.get()), 3u);
    const struct {
        std::uint32_t page;
        double width, height;
    } sizes[] = {{0, 612, 792}, {1, 100, 200}, {2, 400, 300}};
    for (const auto& s : sizes) {
        double width = -1, height = -1;
        EXPECT_TRUE(quarnel_page_size(doc.get(), s.page, &width, &height));
        EXPECT_EQ(width, s.width) << s.page;
        EXPECT_EQ(height, s.height) << s.page;
    }

    double width = -1, height = -1;
    // With three pages, 3 is the first index out of range, and UINT32_MAX would wrap to 0 if one
    // were added to it. Neither call may write to the outputs.
    EXPECT_FALSE(quarnel_page_size(doc.get(), 3, &width, &height));
    EXPECT_FALSE(quarnel_page_size(doc.get(), UINT32_MAX, &width, &height));
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
    // Either output pointer may be null; the call still succeeds and fills the other one.
    EXPECT_TRUE(quarnel_page_size(doc.get(), 0, nullptr, nullptr));
    EXPECT_TRUE(quarnel_page_size(doc.get(), 1, nullptr, &height));
    EXPECT_EQ(height, 200);
    EXPECT_TRUE(quarnel_page_size(doc.get(), 1, &width, nullptr));
    EXPECT_EQ(width, 100);

    // What later issues will fill in answers its failure value for now.
    int32_t kind = 7;
    EXPECT_FALSE(quarnel_render_page(doc.get(), 0, 0, 0, nullptr));
    EXPECT_EQ(quarnel_page_text(doc.get(), 0, nullptr, 0), 0u);
    EXPECT_EQ(quarnel_page_text_plain(doc.get(), 0, nullptr, 0), 0u);
    EXPECT_EQ(quarnel_form_field_count(doc.get()), 0u);
    EXPECT_FALSE(quarnel_form_field(doc.get(), 0, nullptr, 0, nullptr, 0, &kind));
    EXPECT_EQ(kind, 7);
}

TEST(QuarnelInterface, OpenCopiesTheCallersBytes)
{
    const std::string file = three_pages();
    // A heap block of exactly the file's size, so AddressSanitizer would also notice a read past
    // its end during open.
    auto buffer = std::make_unique<unsigned char[]>(file.size());
    std::copy(file.begin(), file.end(), buffer.get());
    const ScopedDoc doc(quarnel_open(buffer.get(), static_cast<std::uint32_t>(file.size())));
    ASSERT_NE(doc, nullptr);
    std::fill_n(buffer.get(), file.size(), 'x');
    buffer.reset();  // AddressSanitizer reports any later read of it

    EXPECT_EQ(quarnel_page_count(doc.get()), 3u);
    double width = 0, height = 0;
    EXPECT_TRUE(quarnel_page_size(doc.get(), 2, &width, &height));
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);
    EXPECT_TRUE(doc->document.resolve(1).has_value());
}

TEST(QuarnelInterface, NullHandleAnswersTheFailureValues)
{
    double width = -1, height = -1;
    char text[8] = "unset";
    int32_t kind = 7;
    unsigned char rgba[4] = {1, 2, 3, 4};
    quarnel_close(nullptr);
    EXPECT_EQ(quarnel_page_count(nullptr), 0u);
    EXPECT_FALSE(quarnel_page_size(nullptr, 0, &width, &height));
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
    EXPECT_FALSE(quarnel_render_page(nullptr, 0, 1, 1, rgba));
    EXPECT_EQ(quarnel_page_text(nullptr, 0, text, sizeof text), 0u);
    EXPECT_EQ(quarnel_page_text_plain(nullptr, 0, text, sizeof text), 0u);
    // Neither text call may write even a terminator, although the buffer has room for one.
    EXPECT_STREQ(text, "unset");
    EXPECT_EQ(quarnel_form_field_count(nullptr), 0u);
    EXPECT_FALSE(quarnel_form_field(nullptr, 0, text, sizeof text, text, sizeof text, &kind));
    EXPECT_EQ(kind, 7);
}

TEST(QuarnelInterface, OpenedDocumentHasAnEmptyFontCacheWithTheFallbackFont)
{
    const ScopedDoc doc = open_doc(three_pages());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->font_cache.next_font_id(), 1u);
    EXPECT_EQ(doc->font_cache.char_glyph_count(), 0u);
    // Holds with or without a fallback font: one font that is the fallback gives true on both
    // sides, an empty cache gives false on both.
    EXPECT_EQ(doc->font_cache.has_font(FALLBACK_FONT_ID), doc->font_cache.font_count() == 1);
    EXPECT_TRUE(doc->page_cache.empty());
    EXPECT_FALSE(doc->form_fields.has_value());
    for (BreakableMutex* lock : {&doc->font_cache_lock, &doc->failed_pages_lock, &doc->page_cache_lock,
                                 &doc->form_field_lock})
        EXPECT_FALSE(lock->broken());
}

// A fault in the middle of an operation, after it has built a document, loaded fonts and
// rasterised glyphs, answers the failure value; LeakSanitizer checks that everything it
// built was released.
TEST(QuarnelInterface, FaultInsideAnOperationIsAnsweredWithTheFailureValue)
{
    const std::string file = three_pages();
    const auto faulting_open = [&] {
        auto doc = lib::open_document(as_bytes(file));
        doc->font_cache.rasterize_char(0, 'A', 24.0f);
        doc->font_cache.rasterize_char(3, 'B', 24.0f);
        // Index 4 of an empty vector faults while doc still owns the document, so unwinding has to
        // free it. The release() below is not reached and only gives the lambda its return type.
        const std::vector<int> none;
        (void)checked_at(none, 4);
        return doc.release();
    };
    EXPECT_EQ(lib::guarded<QuarnelDoc*>(nullptr, faulting_open), nullptr);
    // guarded must also turn a standard exception into the failure value, not just the engine's
    // own fault.
    EXPECT_EQ(lib::guarded<std::uint32_t>(0, []() -> std::uint32_t { throw std::bad_alloc(); }), 0u);

    // A fault while the font-cache lock is held breaks that lock for good; the page
    // queries take no lock and keep working.
    const ScopedDoc doc = open_doc(file);
    ASSERT_NE(doc, nullptr);
    const bool answered = lib::guarded(false, [&] {
        // The lock is a local of the lambda, so it is destroyed while the exception unwinds, and
        // that is when the mutex becomes broken. Throwing before this line would leave it whole.
        BreakableLock lock(doc->font_cache_lock);
        doc->font_cache.rasterize_char(0, 'C', 12.0f);
        throw EngineFault("injected");
        // Not reached, but it makes the lambda return bool, matching the false given to guarded.
        return true;
    });
    EXPECT_FALSE(answered);
    EXPECT_TRUE(doc->font_cache_lock.broken());
    EXPECT_FALSE(doc->page_cache_lock.broken());
    EXPECT_EQ(quarnel_page_count(doc.get()), 3u);
    EXPECT_TRUE(quarnel_page_size(doc.get(), 0, nullptr, nullptr));
}
