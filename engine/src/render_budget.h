// What one render (or one text extraction) of a page may spend, shared by everything that
// spends on it: the interpreter with its forms, cells and soft-mask groups, the resources
// loaded on first use, the images decoded, the glyph bitmaps the render draws, and the
// band jobs. Every consumer charges before it spends, from a size it knows beforehand (an
// image's declared size, a glyph's measured box); past its share the item is skipped and
// the page draws what fits, as for damaged data.
//
// A hostile page multiplies work through the pieces that reuse each other (forms drawing
// forms, one bomb named sixty times, text at three hundred sizes), so a bound set per
// piece is no bound for the page: the page spends from one account.
//
// Charges are thread-safe, but what the band jobs spend must not come out of one shared
// account: which band found it empty would depend on how the pool ran them, and so would
// the pixels. A band charges a budget of its own, made from the render's limits
// (for_band).
//
// A page that did not draw whole says so: every share that runs out (a charge refused, a
// take cut short, a share exhausted) and every construct the engine leaves out marks the
// budget incomplete (mark_incomplete). The render reports that to its caller, which then
// draws the page another way, and an incomplete page is never cached.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

namespace quarnel {

// The shares of one page. The fields' order is fixed: tests name them with designated
// initialisers.
struct BudgetLimits
{
    std::uint64_t forms = 100'000;                   // forms, cells and soft-mask groups interpreted
    std::uint64_t content = std::uint64_t{1} << 30;  // bytes of content lexed
    std::uint64_t entries = 4'194'304;               // display items and path segments appended
    // Decoded image pixels (RGBA bytes) the page's list holds, charged from each image's
    // declared size before it is decoded: one image at the decode cap.
    std::uint64_t image_bytes = std::uint64_t{256} << 20;
    // Decoded data of the resource streams the page reads (forms, image data, pattern
    // cells, soft-mask groups, font programs, ToUnicode maps), each object once.
    std::uint64_t resource_bytes = std::uint64_t{256} << 20;
    // Coverage bytes of the glyph bitmaps one render draws.
    std::uint64_t glyph_bytes = std::uint64_t{16} << 20;
    // Clip-mask bytes alive at once on one band.
    std::uint64_t clip_mask_bytes = std::numeric_limits<std::uint64_t>::max();
    // Pixels painted by fills and strokes on one band.
    std::uint64_t painted_pixels = std::numeric_limits<std::uint64_t>::max();
    // Charstring steps of the glyphs one render loads (charstring::glyph_work, counted for
    // every glyph drawn at every size): about half a second of FreeType's work at its
    // slowest, sixteen glyphs at the per-glyph bound, thousands of ordinary ones.
    std::uint64_t glyph_steps = std::uint64_t{1} << 20;
};

class RenderBudget
{
public:
    enum class Kind : std::uint8_t {
        Forms,
        Content,
        Entries,
        ImageBytes,
        ResourceBytes,
        GlyphBytes,
        ClipMaskBytes,
        PaintedPixels,
        GlyphSteps,
    };
    static constexpr std::size_t kKinds = 9;

    explicit RenderBudget(const BudgetLimits& limits = {}) : m_limits(limits)
    {
        const std::uint64_t values[kKinds] = {limits.forms,       limits.content,        limits.entries,
                                              limits.image_bytes, limits.resource_bytes, limits.glyph_bytes,
                                              limits.clip_mask_bytes, limits.painted_pixels, limits.glyph_steps};
        for (std::size_t k = 0; k < kKinds; ++k)
            m_left[k].store(values[k], std::memory_order_relaxed);
    }
    RenderBudget(const RenderBudget&) = delete;
    RenderBudget& operator=(const RenderBudget&) = delete;

    // Why a render did not draw all of its page; a bit set of these.
    enum Incomplete : std::uint32_t {
        BudgetReached = 1u << 0,  // a share ran out and something was skipped or cut
        Unsupported = 1u << 1,    // the page uses what the engine does not draw
    };

    // Takes amount when all of it fits; otherwise takes nothing, marks the render
    // incomplete and answers false.
    bool charge(Kind kind, std::uint64_t amount)
    {
        std::atomic<std::uint64_t>& left = slot(kind);
        std::uint64_t have = left.load(std::memory_order_relaxed);
        do {
            if (have < amount) {
                mark_incomplete(BudgetReached);
                return false;
            }
        } while (!left.compare_exchange_weak(have, have - amount, std::memory_order_relaxed));
        return true;
    }
    // Takes as much of amount as is left and answers what it took.
    std::uint64_t take_up_to(Kind kind, std::uint64_t amount)
    {
        std::atomic<std::uint64_t>& left = slot(kind);
        std::uint64_t have = left.load(std::memory_order_relaxed);
        std::uint64_t taken = 0;
        do {
            taken = have < amount ? have : amount;
        } while (!left.compare_exchange_weak(have, have - taken, std::memory_order_relaxed));
        if (taken < amount)
            mark_incomplete(BudgetReached);
        return taken;
    }
    // Gives back what a consumer no longer holds (a clip mask dropped, an image charged at
    // its declared size that decoded smaller).
    void refund(Kind kind, std::uint64_t amount)
    {
        std::atomic<std::uint64_t>& left = slot(kind);
        std::uint64_t have = left.load(std::memory_order_relaxed);
        std::uint64_t next = 0;
        do {
            next = have > std::numeric_limits<std::uint64_t>::max() - amount ? std::numeric_limits<std::uint64_t>::max()
                                                                               : have + amount;
        } while (!left.compare_exchange_weak(have, next, std::memory_order_relaxed));
    }
    // Spends what is left: after a consumer went past its share by an amount it could not
    // know beforehand, nothing more of that kind is started.
    void exhaust(Kind kind)
    {
        slot(kind).store(0, std::memory_order_relaxed);
        mark_incomplete(BudgetReached);
    }
    std::uint64_t left(Kind kind) const { return m_left[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed); }
    bool spent(Kind kind) const { return left(kind) == 0; }

    // The render did not draw all of its page (reasons: a set of Incomplete bits). Any
    // consumer that skips or cuts drawing for a reason other than damaged data calls it.
    void mark_incomplete(std::uint32_t reasons = BudgetReached)
    {
        m_incomplete.fetch_or(reasons, std::memory_order_relaxed);
    }
    bool incomplete() const { return m_incomplete.load(std::memory_order_relaxed) != 0; }
    std::uint32_t incomplete_reasons() const { return m_incomplete.load(std::memory_order_relaxed); }

    const BudgetLimits& limits() const { return m_limits; }
    // The limits a band job's own budget starts from.
    BudgetLimits for_band() const { return m_limits; }

private:
    std::atomic<std::uint64_t>& slot(Kind kind) { return m_left[static_cast<std::size_t>(kind)]; }

    BudgetLimits m_limits;
    std::array<std::atomic<std::uint64_t>, kKinds> m_left;
    std::atomic<std::uint32_t> m_incomplete{0};
};

}  // namespace quarnel
