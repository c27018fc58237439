// quarnel_render_page's work: interpretation, glyph pre-rasterisation, bands on oneTBB's
// pool, the 2 × 2 reduction and the page cache.
//
// Locks are taken one at a time, in this order: failed pages, font cache (resources), font
// cache (glyphs listed), font cache (loaded glyphs published), page cache (lookup), page
// cache (store). Glyphs missing from the document's cache are loaded without the lock. Interpretation and
// band work run without any lock: the bands share only two read-only snapshots, the
// display list and the glyphs, and each writes its own pixmap.
#include "render_driver.h"

#include "annotations.h"
#include "charstring_work.h"
#include "display_list.h"
#include "fault.h"
#include "font_cache.h"
#include "interpreter.h"
#include "numeric.h"
#include "rasterizer.h"
#include "render_budget.h"
#include "resources.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace quarnel::lib {

namespace {

std::atomic<RenderFaultHook> g_faultHook{nullptr};

void reach(RenderStep step)
{
    if (RenderFaultHook hook = g_faultHook.load(std::memory_order_acquire))
        hook(step);
}

// Runs job(k) for k = 0 .. n − 1 on the pool and answers the results in index order. The
// calling thread works on the range too until every piece has run, so several renders
// waiting at once share the pool instead of blocking it.
template <typename Job>
std::vector<Bytes> parallel_collect(std::uint32_t n, Job&& job)
{
    std::vector<Bytes> results(n);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, n, 1), [&](const tbb::blocked_range<std::uint32_t>& r) {
        for (std::uint32_t k = r.begin(); k != r.end(); ++k)
            results[k] = job(k);
    });
    return results;
}

// One glyph a render draws: its key in the document's cache (a glyph index when byIndex),
// the glyph once the render has it, and the program of its font when it must be loaded.
struct GlyphWant {
    bool byIndex = false;
    GlyphKey key;
    std::optional<FontCache::SharedGlyph> glyph;
    bool loaded = false;  // by this render, to be published into the document's cache
    // The glyph index the key draws, none for a font id without a program, and the
    // charstring verdict of that glyph when the document knows it.
    std::optional<std::uint32_t> index;
    std::optional<charstring::GlyphWork> work;
    bool walked = false;  // by this render, to be published with the glyphs
};

// Lists, in the order they are first drawn, the glyphs of the list's runs wherever the
// runs are: at top level, in pattern cells (at the scale the cell is drawn at) and in
// soft-mask groups (at the band's), down to the depth the executor draws. The caller holds
// the font-cache lock: character keys depend on the fallback font.
void list_glyphs(const FontCache& fonts, const DisplayList& list, double scale, int depth, std::vector<GlyphWant>& wants,
                 std::unordered_set<GlyphKey, GlyphKeyHash>& chars, std::unordered_set<GlyphKey, GlyphKeyHash>& indices)
{
    for (const DisplayItem& item : list.items) {
        if (const auto* run = std::get_if<DisplayItem::GlyphRun>(&item.value())) {
            const float size = rasterizer::glyph_pixel_size(run->matrix, run->font_size, scale);
            for (std::uint32_t c : run->code_points) {
                if (c < 0x20)
                    continue;
                const GlyphKey key = fonts.char_key(run->font_id, c, size);
                if (chars.insert(key).second)
                    wants.push_back(GlyphWant{false, key, std::nullopt, false, std::nullopt, std::nullopt, false});
            }
            for (std::uint16_t g : run->glyph_ids) {
                const GlyphKey key{run->font_id, g, font_cache::size_key(size)};
                if (indices.insert(key).second)
                    wants.push_back(GlyphWant{true, key, std::nullopt, false, std::nullopt, std::nullopt, false});
            }
        } else if (const auto* tiling = std::get_if<DisplayItem::TilingPattern>(&item.value())) {
            const double cellScale = rasterizer::cell_scale(*tiling, scale);
            if (depth < rasterizer::kMaxExecuteDepth && cellScale > 0)
                list_glyphs(fonts, tiling->cell, cellScale, depth + 1, wants, chars, indices);
        } else if (const auto* path = std::get_if<DisplayItem::Path>(&item.value())) {
            if (depth < rasterizer::kMaxExecuteDepth && path->soft_mask && path->soft_mask->list)
                list_glyphs(fonts, *path->soft_mask->list, scale, depth + 1, wants, chars, indices);
        }
    }
}

// Puts into the render's snapshot every glyph the list draws. Under the font-cache lock,
// only briefly: the glyphs are listed, those the document's cache holds are taken from
// it with the charstring verdicts it knows, and the programs of the fonts the others need
// are shared. Without the lock, in the order they are drawn, each glyph is charged
// kGlyphLoadCost and its charstring steps (its charstring walked first when the document
// has no verdict, once per glyph whatever its sizes), loaded into a cache of the render's
// own when the document's had none, and charged its bytes, so that what a page draws
// never depends on what was rendered before; a glyph the walk refused is never handed to
// FreeType and draws nothing, and past a share the remaining glyphs draw nothing (the
// last one loaded is published all the same). Under the lock again the loaded glyphs and
// the verdicts found are published into the document's cache. False when the lock is
// broken.
bool collect_glyphs(QuarnelDoc& doc, FontCache& snapshot, const DisplayList& list, double scale, RenderBudget& budget)
{
    std::vector<GlyphWant> wants;
    std::unordered_map<std::uint64_t, std::shared_ptr<const Bytes>, SeededHash> programs;
    {
        BreakableLock lock(doc.font_cache_lock);
        if (!lock.usable())
            return false;
        lock.run([&] {
            reach(RenderStep::Prerasterize);
            std::unordered_set<GlyphKey, GlyphKeyHash> chars, indices;
            list_glyphs(doc.font_cache, list, scale, 0, wants, chars, indices);
            for (GlyphWant& want : wants) {
                want.glyph = doc.font_cache.cached(want.byIndex, want.key);
                want.index = doc.font_cache.glyph_index(want.byIndex, want.key);
                if (want.index)
                    want.work = doc.font_cache.known_glyph_work(want.key.font_id, *want.index);
                if ((!want.glyph || (want.index && !want.work)) && !programs.count(want.key.font_id))
                    programs.emplace(want.key.font_id, doc.font_cache.font_program(want.key.font_id));
            }
        });
    }

    FontCache loader;
    loader.set_glyph_byte_limit(std::numeric_limits<std::uint64_t>::max());
    std::size_t admitted = 0;
    for (GlyphWant& want : wants) {
        if (!budget.charge(RenderBudget::Kind::GlyphBytes, kGlyphLoadCost)) {
            budget.exhaust(RenderBudget::Kind::GlyphBytes);
            break;
        }
        if (!want.glyph || (want.index && !want.work)) {
            if (const auto program = programs.find(want.key.font_id); program != programs.end() && program->second)
                loader.adopt_font_program(want.key.font_id, program->second);
        }
        if (want.index && !want.work) {
            want.work = loader.known_glyph_work(want.key.font_id, *want.index);
            if (!want.work && loader.has_font(want.key.font_id)) {
                reach(RenderStep::GlyphWalk);
                want.work = loader.glyph_work(want.key.font_id, *want.index);
                want.walked = true;
            }
        }
        if (want.work) {
            // A refused glyph costs its walk; one handed to FreeType its load at its size.
            const bool refused = want.work->verdict == charstring::GlyphWork::Verdict::Refused;
            const std::uint64_t steps =
                refused ? want.work->steps
                        : charstring::load_steps(*want.work, font_cache::canonical_size(want.key.size_key));
            if (!budget.charge(RenderBudget::Kind::GlyphSteps, steps)) {
                budget.exhaust(RenderBudget::Kind::GlyphSteps);
                ++admitted;  // its verdict is published
                break;
            }
            if (refused) {
                budget.mark_incomplete(RenderBudget::BudgetReached);
                want.glyph.reset();
                ++admitted;
                continue;
            }
        }
        if (!want.glyph) {
            reach(RenderStep::GlyphLoad);
            want.glyph = loader.load(want.byIndex, want.key);
            want.loaded = want.glyph.has_value();
            // FreeType gave up on the glyph after work the walk could not bound (a format
            // not walked): the loader keeps it refused, so that no other size tries it
            // again, and the page pays the per-glyph bound for it, at every size asked.
            if (want.index) {
                const auto after = loader.known_glyph_work(want.key.font_id, *want.index);
                if (after && after->verdict == charstring::GlyphWork::Verdict::Refused &&
                    (!want.work || want.work->verdict != charstring::GlyphWork::Verdict::Refused)) {
                    want.work = after;
                    want.walked = true;
                    budget.mark_incomplete(RenderBudget::BudgetReached);
                    if (!budget.charge(RenderBudget::Kind::GlyphSteps, after->steps)) {
                        budget.exhaust(RenderBudget::Kind::GlyphSteps);
                        ++admitted;
                        break;
                    }
                }
            }
        }
        ++admitted;
        if (!want.glyph)
            continue;
        if (!budget.charge(RenderBudget::Kind::GlyphBytes, glyph_cost(*want.glyph->glyph))) {
            budget.exhaust(RenderBudget::Kind::GlyphBytes);
            break;
        }
        if (want.byIndex)
            snapshot.adopt_glyph(*want.glyph);
        else
            snapshot.adopt_char(*want.glyph);
    }

    BreakableLock lock(doc.font_cache_lock);
    if (!lock.usable())
        return false;
    lock.run([&] {
        for (std::size_t i = 0; i < admitted; ++i) {
            const GlyphWant& want = wants[i];
            if (want.walked)
                doc.font_cache.adopt_glyph_work(want.key.font_id, *want.index, *want.work);
            if (!want.loaded)
                continue;
            if (want.byIndex)
                doc.font_cache.adopt_glyph(*want.glyph);
            else
                doc.font_cache.adopt_char(*want.glyph);
        }
    });
    return true;
}

// The page's list and glyph snapshot: the content interpreted without a lock (font
// programs are registered under the font-cache lock one at a time), then the glyphs;
// absent when the lock is broken.
struct PageSnapshots {
    std::shared_ptr<const DisplayList> list;
    std::shared_ptr<const FontCache> glyphs;
    std::shared_ptr<RenderBudget> budget;
};

std::optional<PageSnapshots> prepare(QuarnelDoc& doc, const PageInfo& info, double renderScale)
{
    if (doc.font_cache_lock.broken())
        return std::nullopt;
    auto budget = std::make_shared<RenderBudget>(BudgetLimits{}, doc.memory_gate);
    // The page's dictionary and content are read from the file on their first use, its
    // resources when the content first names them; only registering a font program takes
    // the font-cache lock. The document never changes while the handle is open, so its
    // content bytes are read in place rather than copied.
    const PdfObject* pageResources = info.resources();
    auto list = std::make_shared<DisplayList>();
    {
        // Whatever the page decodes on this thread, its resources and their functions,
        // profiles and programs, its inline images and content, is charged before it is made.
        BudgetDecodeGate decodeGate(*budget);
        const xref::ScopedDecodeGate decoding(&decodeGate);
        LockedFontRegistry fonts(doc, [] { reach(RenderStep::LoadResources); });
        Interpreter interpreter(info.width, info.height);
        interpreter.set_render_budget(budget);
        interpreter.set_device_scale(renderScale);
        interpreter.set_base_matrix(info.placement_matrix());
        Resources resources =
            Resources::on_demand(pageResources, doc.document.xref(), doc.document.file(), fonts, *budget);
        resources.set_catalog(&doc.document.catalog());
        interpreter.set_resources(std::move(resources));
        const PdfDict& pageDict = info.dict();
        const bool annotated = annotations::listed(pageDict);
        if (annotated)
            interpreter.open_page_clip();
        if (const ByteView content = page_content(info, *budget); !content.empty())
            interpreter.run(content);
        if (annotated)
            annotations::draw(interpreter, pageDict, doc.document.catalog(), doc.document.xref(), doc.document.file(),
                              fonts, *budget);
        // The interpreter goes here: its list is taken, not copied.
        *list = interpreter.take_display_list();
    }

    auto glyphs = std::make_shared<FontCache>();
    glyphs->set_glyph_byte_limit(std::numeric_limits<std::uint64_t>::max());
    if (!collect_glyphs(doc, *glyphs, *list, renderScale, *budget))
        return std::nullopt;
    return PageSnapshots{std::move(list), std::move(glyphs), std::move(budget)};
}

bool copy_from_cache(QuarnelDoc& doc, std::uint64_t key, std::uint32_t width, std::uint32_t height,
                     std::uint8_t* rgba)
{
    BreakableLock lock(doc.page_cache_lock);
    if (!lock.usable())
        return false;
    return lock.run([&] {
        reach(RenderStep::CacheLookup);
        const auto found = doc.page_cache.find(key);
        if (found == doc.page_cache.end() || found->second.width != width || found->second.height != height)
            return false;
        std::memcpy(rgba, found->second.rgba.data(), found->second.rgba.size());
        doc.page_cache_hits.fetch_add(1, std::memory_order_relaxed);
        return true;
    });
}

void store_in_cache(QuarnelDoc& doc, std::uint64_t key, std::uint32_t width, std::uint32_t height,
                    const std::uint8_t* rgba, std::size_t bytes)
{
    // The copy is made before the lock is taken: its allocation may fail, and then the
    // render fails with the cache as it was.
    CachedPage page{width, height, Bytes(rgba, rgba + bytes)};
    BreakableLock lock(doc.page_cache_lock);
    if (!lock.usable())
        return;
    lock.run([&] {
        reach(RenderStep::CacheStore);
        if (page_cache_bytes(doc.page_cache) + bytes > kPageCacheLimit)
            doc.page_cache.clear();
        doc.page_cache.insert_or_assign(key, std::move(page));
    });
}

}  // namespace

QualityTier quality_tier(double scale)
{
    if (scale < 0.3)
        return 0;
    if (scale < 0.7)
        return 1;
    if (scale < 1.5)
        return 2;
    return 3;
}

std::uint64_t page_cache_bytes(const PageCache& cache)
{
    std::uint64_t total = 0;
    for (const auto& [key, entry] : cache)
        total += entry.rgba.size();
    return total;
}

void set_render_fault_hook(RenderFaultHook hook)
{
    g_faultHook.store(hook, std::memory_order_release);
}

Bytes render_band(std::uint32_t k, std::uint32_t bandHeight, std::uint32_t height, std::uint32_t width,
                  double pageHeight, double scale, const DisplayList& list, const FontCache& glyphs,
                  const BudgetLimits& limits, bool* incomplete)
{
    const std::uint64_t start = std::uint64_t{k} * bandHeight;
    const std::uint64_t end = std::min<std::uint64_t>(height, start + bandHeight);
    if (end <= start)
        return {};
    reach(RenderStep::Band);
    const auto rows = static_cast<std::uint32_t>(end - start);
    // The band's own budget: what it may paint and hold follows from its own area, so that
    // a band draws the same whichever bands run beside it. Made before the pixmap, whose
    // clips give their bytes back to it when they go.
    BudgetLimits bandLimits = limits;
    const std::uint64_t pixels = std::uint64_t{width} * rows;
    bandLimits.painted_pixels =
        std::min(bandLimits.painted_pixels, numeric::saturating_mul(pixels, rasterizer::kPaintedAreaFactor));
    bandLimits.clip_mask_bytes =
        std::min(bandLimits.clip_mask_bytes, numeric::saturating_mul(pixels, rasterizer::kClipBytesPerPixel));
    bandLimits.glyph_visits = std::min(bandLimits.glyph_visits, rasterizer::kGlyphVisitsPerBand);
    RenderBudget budget(bandLimits);
    Pixmap pixmap = rasterizer::new_white_pixmap(width, rows);
    // The whole raster in page units, the same for every band, so that pattern tiles line
    // up across band edges.
    const rasterizer::PageBox page{0, pageHeight - height / scale, width / scale, pageHeight};
    rasterizer::execute_display_list(pixmap, list.items, glyphs, pageHeight - double(start) / scale, scale, page, 0,
                                     &budget);
    if (incomplete)
        *incomplete = budget.incomplete();
    return std::move(pixmap.pixels);
}

void downsample_2x2(std::span<std::uint8_t> out, std::uint32_t width, std::uint32_t bandHeight,
                    std::uint32_t sourceWidth, const std::vector<Bytes>& bands)
{
    const std::size_t rowBytes = std::size_t{width} * 4;
    if (rowBytes == 0 || bandHeight == 0)
        return;
    const std::size_t rows = out.size() / rowBytes;
    // Source row r lies in band r / bandHeight at row r mod bandHeight; *valid gets how many
    // of its pixels the band holds (none for a row past the bands).
    const auto sourceRow = [&](std::uint64_t r, std::uint64_t* valid) -> const std::uint8_t* {
        *valid = 0;
        const std::uint64_t band = r / bandHeight;
        if (band >= bands.size())
            return nullptr;
        const std::uint64_t start = (r % bandHeight) * sourceWidth * 4;
        const std::uint64_t size = bands[band].size();
        if (start >= size)
            return nullptr;
        *valid = std::min<std::uint64_t>(sourceWidth, (size - start) / 4);
        return bands[band].data() + start;
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t y = r.begin(); y != r.end(); ++y) {
            std::uint64_t valid0 = 0, valid1 = 0;
            const std::uint8_t* top = sourceRow(2 * std::uint64_t{y}, &valid0);
            const std::uint8_t* bottom = sourceRow(2 * std::uint64_t{y} + 1, &valid1);
            // A pixel outside the band buffers counts as 0 in every channel.
            const auto value = [](const std::uint8_t* row, std::uint64_t valid, std::uint64_t column, int c) {
                return column < valid ? unsigned{row[column * 4 + c]} : 0u;
            };
            std::uint8_t* outRow = out.data() + y * rowBytes;
            if (valid0 >= 2 * std::uint64_t{width} && valid1 >= 2 * std::uint64_t{width}) {
                // Both source rows whole: no pixel falls outside the bands.
                for (std::size_t x = 0; x < width; ++x) {
                    const std::uint8_t* a = top + 8 * x;
                    const std::uint8_t* b = bottom + 8 * x;
                    std::uint8_t* o = outRow + 4 * x;
                    for (int c = 0; c < 4; ++c)
                        o[c] = static_cast<std::uint8_t>((unsigned{a[c]} + a[c + 4] + b[c] + b[c + 4]) / 4);
                }
                continue;
            }
            for (std::uint64_t x = 0; x < width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    const unsigned sum = value(top, valid0, 2 * x, c) + value(top, valid0, 2 * x + 1, c) +
                                         value(bottom, valid1, 2 * x, c) + value(bottom, valid1, 2 * x + 1, c);
                    outRow[x * 4 + c] = static_cast<std::uint8_t>(sum / 4);
                }
            }
        }
    });
}

namespace {

RenderOutcome render_once(QuarnelDoc& doc, std::uint32_t page, std::uint32_t width, std::uint32_t height,
                          std::uint8_t* rgba, bool& gateRefused)
{
    if (width == 0 || height == 0 || !rgba)
        return RenderOutcome::Failed;
    {
        BreakableLock lock(doc.failed_pages_lock);
        if (lock.usable() && doc.failed_pages.count(page))
            return RenderOutcome::Failed;
    }
    const std::vector<PageInfo>& pages = doc.document.pages();
    if (page >= pages.size())
        return RenderOutcome::Failed;
    const PageInfo& info = pages[page];
    const double pw = info.width;
    const double ph = info.height;
    if (!(pw >= kMinPageSide) || !(ph >= kMinPageSide))
        return RenderOutcome::Failed;

    double scale = std::min(width / pw, height / ph);
    if (std::isnan(scale))
        scale = width / pw;
    const bool supersampled = width < kSupersampleLimit && height < kSupersampleLimit;
    const std::uint32_t factor = supersampled ? 2 : 1;
    const std::uint32_t rasterWidth = width * factor;
    const std::uint32_t rasterHeight = height * factor;
    const double renderScale = scale * factor;

    std::optional<PageSnapshots> snapshots = prepare(doc, info, renderScale);
    if (!snapshots)
        return RenderOutcome::Failed;

    const QualityTier tier = quality_tier(scale);
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels >= kMaxOutputPixels)
        return RenderOutcome::Failed;
    // Only complete pages are stored, so a hit is one.
    const std::uint64_t key = page_cache_key(page, tier);
    if (copy_from_cache(doc, key, width, height, rgba))
        return RenderOutcome::Complete;

    const std::uint32_t t = kBandCount;
    const std::uint32_t bandHeight = rasterHeight / t + (rasterHeight % t != 0);
    std::vector<char> bandCut(t, 0);
    const std::vector<Bytes> bands = parallel_collect(t, [&](std::uint32_t k) {
        bool cut = false;
        Bytes bytes = render_band(k, bandHeight, rasterHeight, rasterWidth, ph, renderScale, *snapshots->list,
                                  *snapshots->glyphs, snapshots->budget->for_band(), &cut);
        bandCut[k] = cut;
        return bytes;
    });
    const bool incomplete =
        snapshots->budget->incomplete() || std::any_of(bandCut.begin(), bandCut.end(), [](char c) { return c != 0; });
    gateRefused = snapshots->budget->gate_refused();

    const std::size_t outBytes = static_cast<std::size_t>(pixels * 4);
    if (supersampled) {
        downsample_2x2(std::span(rgba, outBytes), width, bandHeight, rasterWidth, bands);
    } else {
        const std::size_t rowBytes = std::size_t{width} * 4;
        std::size_t row = 0;
        for (const Bytes& band : bands) {
            for (std::size_t at = 0; at + rowBytes <= band.size() && row < height; at += rowBytes, ++row)
                std::memcpy(rgba + row * rowBytes, band.data() + at, rowBytes);
        }
        if (row < height)
            throw EngineFault("bands do not cover the page");
    }

    // A page a budget cut short (the document's memory gate among them, which depends on
    // what other threads held) is not kept: a later render may draw it whole.
    if (incomplete)
        return RenderOutcome::Incomplete;
    store_in_cache(doc, key, width, height, rgba, outBytes);
    return RenderOutcome::Complete;
}

}  // namespace

RenderOutcome render_page(QuarnelDoc& doc, std::uint32_t page, std::uint32_t width, std::uint32_t height,
                          std::uint8_t* rgba)
{
    // Memory the siblings held is no reason to give the page up: it runs once more alone,
    // and what it leaves out then, it leaves out whatever else runs.
    return doc.render_turns.run([&](bool& retry) {
        bool gateRefused = false;
        const RenderOutcome outcome = render_once(doc, page, width, height, rgba, gateRefused);
        retry = outcome == RenderOutcome::Incomplete && gateRefused;
        return outcome;
    });
}

}  // namespace quarnel::lib
