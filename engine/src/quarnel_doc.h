// The engine document behind the C interface's opaque handle, and the helpers the
// interface functions share.
//
// The document never changes after quarnel_open and is read without a lock. Every mutable
// member has a lock of its own, and no operation ever holds two of them at once. A fault
// that unwinds through a held lock breaks it for good (BreakableMutex).
#pragma once

#include "breakable_mutex.h"
#include "bytes.h"
#include "document.h"
#include "font_cache.h"
#include "fault.h"
#include "interpreter.h"
#include "render_budget.h"
#include "render_turns.h"
#include "resources.h"
#include "seeded_hash.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quarnel {

// The scale band of a rendered page (pixels per point): 0 below 0.3, 1 below 0.7, 2 below
// 1.5, 3 above.
using QualityTier = std::uint8_t;

struct CachedPage {
    std::uint32_t width = 0;   // pixels
    std::uint32_t height = 0;
    Bytes rgba;                // width × height × 4
};

// Rendered pages by (page index, quality tier), packed as page << 8 | tier.
using PageCache = std::unordered_map<std::uint64_t, CachedPage, SeededHash>;

// 1 button, 2 choice, 3 signature, 0 anything else.
using FieldKind = std::int32_t;

struct FormField {
    std::string name;   // UTF-8, the field's own partial name
    std::string value;  // UTF-8
    FieldKind kind = 0;
};

}  // namespace quarnel

struct QuarnelDoc {
    QuarnelDoc(quarnel::Document loaded, quarnel::FontCache fonts)
        : document(std::move(loaded)), font_cache(std::move(fonts))
    {
    }

    // Never changed after opening; read by any thread without a lock.
    const quarnel::Document document;

    // Fonts are parsed into the cache when a page's resources load; glyphs are rasterised
    // into it before a render's bands start. Broken: renders and text extraction fail.
    quarnel::BreakableMutex font_cache_lock;
    quarnel::FontCache font_cache;

    // Pages that renders refuse at once. Broken: ignored.
    quarnel::BreakableMutex failed_pages_lock;
    std::unordered_set<std::uint32_t> failed_pages;

    // Broken: renders neither look up nor store pages.
    quarnel::BreakableMutex page_cache_lock;
    quarnel::PageCache page_cache;
    // Renders answered from the page cache, so that tests and benchmarks can tell a hit
    // from a render that drew the same bytes again.
    std::atomic<std::uint64_t> page_cache_hits{0};

    // The memory every render and text extraction of the document holds together, on any
    // number of threads (their image, resource, glyph and display-list shares).
    std::shared_ptr<quarnel::MemoryGate> memory_gate =
        std::make_shared<quarnel::MemoryGate>(quarnel::kDocumentMemoryCeiling);
    // Every render and text extraction runs in a shared turn; one the gate refused memory
    // that its siblings held runs once more alone.
    quarnel::RenderTurns render_turns;
    // Absent until first asked for, then built once. Broken: no fields.
    quarnel::BreakableMutex form_field_lock;
    std::optional<std::vector<quarnel::FormField>> form_fields;
};

namespace quarnel::lib {

// Registers a page's embedded fonts in the handle's cache, taking the font-cache lock for
// each registration alone: the rest of loading resources (resolving, inflating) and the
// interpretation run without it. A broken lock ends the operation with an EngineFault,
// thrown outside the lock. whileLocked, when given, runs under the lock first (the tests'
// fault hook).
class LockedFontRegistry final : public FontRegistry
{
public:
    explicit LockedFontRegistry(QuarnelDoc& doc, void (*whileLocked)() = nullptr)
        : m_doc(doc), m_whileLocked(whileLocked)
    {
    }
private:
    template <typename Section>
    auto locked(Section&& section)
    {
        BreakableLock lock(m_doc.font_cache_lock);
        if (!lock.usable())
            throw EngineFault("font cache unusable");
        return lock.run([&] {
            if (m_whileLocked)
                m_whileLocked();
            return section();
        });
    }

    QuarnelDoc& m_doc;
    void (*m_whileLocked)();

public:
    std::optional<EmbeddedFont> find(std::uint32_t key) override
    {
        return locked([&] { return m_doc.font_cache.find_embedded_font(key); });
    }
    EmbeddedFont load(ByteView program, std::optional<std::uint32_t> key) override
    {
        return locked([&] { return FontCacheRegistry(m_doc.font_cache).load(program, key); });
    }
    SimpleGlyphs simple_glyphs(std::uint64_t fontId, const SimpleEncoding& encoding) override
    {
        return locked([&] { return m_doc.font_cache.simple_glyphs(fontId, encoding); });
    }
};

// The page's content for one render or text extraction: its bytes are held in the
// document's memory gate for as long as the budget lives (a page of several threads holds
// them once each), and a page whose content was cut, or that the gate cannot hold, is
// incomplete (empty content when it does not fit at all).
inline ByteView page_content(const PageInfo& info, RenderBudget& budget)
{
    const Bytes& content = info.content();
    if (info.content_cut())
        budget.mark_incomplete(RenderBudget::BudgetReached);
    if (!budget.charge(RenderBudget::Kind::ResourceBytes, content.size()))
        return {};
    return content;
}

// Opens a document from the caller's bytes (copied): absent when they do not start with
// "%PDF" or do not load. Faults propagate; the C interface catches them.
std::unique_ptr<QuarnelDoc> open_document(ByteView data);

// Builds the handle's form-field list under its lock, unless it is built already or the
// lock is broken.
void form_fields(QuarnelDoc& doc);
// The leaves of the catalog's AcroForm field tree, depth first: empty without AcroForm,
// without Fields or with Fields that is not an array.
std::vector<FormField> read_acroform(const PdfDict& catalog, const XrefTable& xref, ByteView file);

// The field objects entered along one walk of the field tree, by object number: a Kids
// entry that leads back to one of them adds nothing.
struct FieldWalk {
    std::unordered_set<std::uint32_t, SeededHash> entered;
};
// The field tree walks at most this many levels below Fields; deeper kids add nothing.
inline constexpr int kMaxFieldDepth = 64;
// Appends the entries of one field (resolved when a reference): its leaves in order when
// it has an array of Kids, else itself. inherited is the parent's kind, absent at the top.
void collect_fields(const PdfObject& field, std::optional<FieldKind> inherited, const XrefTable& xref,
                    ByteView file, std::vector<FormField>& out, FieldWalk& walk, int depth);
// A field value as text: booleans, integers, reals with four decimals, names, strings
// (invalid UTF-8 replaced) and arrays of these joined with ", "; empty for anything else,
// references included.
std::string object_to_text(const PdfObject& object);

// The page's text runs joined top to bottom: larger y first, equal y left to right, a line
// feed between runs further apart in y than half the later run's size, else a space.
std::string plain_text(const std::vector<TextRun>& runs);

// The operations behind the C interface's page-text and form-field functions; faults
// propagate to the interface. (They live apart from the interface functions so that a
// test program replacing those functions does not link these.)
std::uint32_t page_text_into(QuarnelDoc& doc, std::uint32_t page, char* dst, std::uint32_t dst_len, bool plain);
// The same with the extraction's outcome (the values of QUARNEL_RENDER_*); *length, when
// given, gets what page_text_into answers.
std::int32_t page_text_status(QuarnelDoc& doc, std::uint32_t page, char* dst, std::uint32_t dst_len, bool plain,
                              std::uint32_t* length);
std::uint32_t form_field_count(QuarnelDoc& doc);
bool form_field(QuarnelDoc& doc, std::uint32_t index, char* name, std::uint32_t name_len, char* value,
                std::uint32_t value_len, std::int32_t* kind);

// Runs one operation of the C interface: any exception it throws (an EngineFault, an
// allocation failure) is caught here and answered with the failure value. Whatever the
// operation built is released by its own owners while the exception unwinds.
template <typename Result, typename Operation>
Result guarded(Result failure, Operation&& operation) noexcept
{
    try {
        return operation();
    } catch (...) {
        return failure;
    }
}

}  // namespace quarnel::lib
