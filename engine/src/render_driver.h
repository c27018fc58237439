// Page rendering behind quarnel_render_page: the page is interpreted once, its glyphs are
// rasterised once under the font-cache lock, and its display list is drawn in horizontal
// bands on oneTBB's shared pool, 2x supersampled for small outputs; finished pages go into
// the document's page cache.
//
// The setters at the end are for the engine's tests and benchmarks only: they change
// process-wide behaviour of every render.
#pragma once

#include "bytes.h"
#include "quarnel_doc.h"
#include "render_budget.h"

#include <cstdint>
#include <span>
#include <vector>

namespace quarnel {

class FontCache;
struct DisplayList;

namespace lib {

// A side must be below this many pixels for the render to be supersampled, which bounds
// the supersampled raster at 2800 × 2800 pixels.
inline constexpr std::uint32_t kSupersampleLimit = 1401;
// The page is cut into this many bands, whatever the processor count: what a band may
// spend follows from its rows, so the pixels of a page that reaches a share must not
// depend on the machine (the pool runs the bands on as many threads as it has).
inline constexpr std::uint32_t kBandCount = 8;
// The page cache is emptied whole before an insertion that would take it past 80 MiB.
inline constexpr std::uint64_t kPageCacheLimit = 83'886'080;
// Pages narrower or lower than this (points) are not rendered.
inline constexpr double kMinPageSide = 1.0;
// W × H at or above this could overflow the byte counts of the output.
inline constexpr std::uint64_t kMaxOutputPixels = std::uint64_t{1} << 62;

// 0 below a scale of 0.3 pixels per point, 1 below 0.7, 2 below 1.5, 3 otherwise.
QualityTier quality_tier(double scale);

// The page cache's key for a page at a tier.
inline std::uint64_t page_cache_key(std::uint32_t page, QualityTier tier)
{
    return (std::uint64_t{page} << 8) | tier;
}

// The bytes held by all entries.
std::uint64_t page_cache_bytes(const PageCache& cache);

// What a render answers; the values are the C interface's QUARNEL_RENDER_*.
enum class RenderOutcome : std::int32_t {
    Failed = 0,
    Complete = 1,
    Incomplete = 2,  // every pixel written, but part of the page was left out
};

// Draws band k of a render: device rows k × bandHeight up to min((k + 1) × bandHeight,
// height) of a width × height raster of the page at scale pixels per point, the page's
// top edge (pageHeight points) on the raster's first row. Answers the band's RGBA bytes,
// opaque white where nothing was drawn; empty for a band without rows. Runs on a pool
// thread: it only reads the list and the glyph snapshot, and spends from a budget of its
// own with the given limits (RenderBudget::for_band); *incomplete, when given, is set
// when that budget ran out.
Bytes render_band(std::uint32_t k, std::uint32_t bandHeight, std::uint32_t height, std::uint32_t width,
                  double pageHeight, double scale, const DisplayList& list, const FontCache& glyphs,
                  const BudgetLimits& limits = {}, bool* incomplete = nullptr);

// Reduces a supersampled raster of 2 × width columns, held as consecutive bands of
// bandHeight rows, into out (rows of width × 4 bytes): each output channel is the sum of
// its 2 × 2 source values divided by 4, rounded down. A source pixel outside the bands
// counts as 0. Output rows run in parallel on the pool.
void downsample_2x2(std::span<std::uint8_t> out, std::uint32_t width, std::uint32_t bandHeight,
                    std::uint32_t sourceWidth, const std::vector<Bytes>& bands);

// The render itself; faults propagate (the C interface catches them). An incomplete
// page is written to rgba but not stored in the page cache.
RenderOutcome render_page(QuarnelDoc& doc, std::uint32_t page, std::uint32_t width, std::uint32_t height,
                          std::uint8_t* rgba);

// The points of a render at which a test can inject a fault. The first four run while a
// lock is held (the font-cache lock, then the page-cache lock), Band inside a band job,
// GlyphLoad before each glyph the render loads itself, with no lock held.
enum class RenderStep : std::uint8_t {
    LoadResources,
    Prerasterize,
    CacheLookup,
    CacheStore,
    Band,
    GlyphLoad,
    GlyphWalk,  // a glyph's charstring walked before its first load in the document
};
// Called at each step of every render; a hook that throws makes the render fail there as
// a real fault would. nullptr removes it. For tests only.
using RenderFaultHook = void (*)(RenderStep step);
void set_render_fault_hook(RenderFaultHook hook);

}  // namespace lib
}  // namespace quarnel
