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
//
// The renders and text extractions of one document, on any number of threads, also hold
// their memory shares against one ceiling of the document's (MemoryGate): each share is
// taken from the gate when it is charged and given back when the budget goes, so that N
// threads on one document stay within what one heavy page may hold.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

namespace quarnel {

// The shares of one page. The fields' order is fixed: tests name them with designated
// initialisers.
struct BudgetLimits
{
    std::uint64_t forms = 100'000;                   // forms, cells and soft-mask groups interpreted
    std::uint64_t content = std::uint64_t{32} << 20;  // bytes of content lexed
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
    // Bytes the display lists hold: each item's record with its vector's room for it, and
    // the path segments, codes and glyph ids it carries.
    std::uint64_t list_bytes = std::uint64_t{96} << 20;
    // Interpretation work: every token lexed, operand or operator, counts one, and an
    // inline image's dictionary key a few more (interpreter::kInlineKeyWork).
    std::uint64_t operators = 6'000'000;
    // Charstring steps of the glyphs one render loads (charstring::glyph_work, counted for
    // every glyph drawn at every size): about half a second of FreeType's work at its
    // slowest, sixteen glyphs at the per-glyph bound, thousands of ordinary ones.
    std::uint64_t glyph_steps = std::uint64_t{1} << 20;
    // Glyphs one band's runs walk, each a glyph-cache lookup whether it lands on the band
    // or not (set per band: rasterizer::kGlyphVisitsPerBand).
    std::uint64_t glyph_visits = std::numeric_limits<std::uint64_t>::max();
};

// What the renders and text extractions of one document hold together at most, whatever
// the number of threads: below the 512 MiB one heavy page may take, leaving room for the
// rasters.
inline constexpr std::uint64_t kDocumentMemoryCeiling = std::uint64_t{320} << 20;

// The memory one document's renders and text extractions hold together, on every thread.
class MemoryGate
{
public:
    explicit MemoryGate(std::uint64_t ceiling) : m_left(ceiling) {}
    MemoryGate(const MemoryGate&) = delete;
    MemoryGate& operator=(const MemoryGate&) = delete;

    bool take(std::uint64_t amount)
    {
        std::uint64_t have = m_left.load(std::memory_order_relaxed);
        do {
            if (have < amount)
                return false;
        } while (!m_left.compare_exchange_weak(have, have - amount, std::memory_order_relaxed));
        return true;
    }
    void give(std::uint64_t amount) { m_left.fetch_add(amount, std::memory_order_relaxed); }
    std::uint64_t left() const { return m_left.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_left;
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
        ListBytes,
        Operators,
        GlyphSteps,
        GlyphVisits,
    };
    static constexpr std::size_t kKinds = 12;

    // What every budget of the process charged, by kind: the work the engine's tests and
    // benchmarks count instead of timing it. Set for tests and benchmarks only.
    struct WorkMeter {
        std::array<std::atomic<std::uint64_t>, kKinds> charged{};
        std::uint64_t of(Kind kind) const { return charged[static_cast<std::size_t>(kind)].load(); }
        void reset()
        {
            for (auto& c : charged)
                c.store(0);
        }
    };
    static void set_work_meter(WorkMeter* meter) { s_meter.store(meter, std::memory_order_release); }

    explicit RenderBudget(const BudgetLimits& limits = {}, std::shared_ptr<MemoryGate> gate = nullptr)
        : m_limits(limits), m_gate(std::move(gate))
    {
        const std::uint64_t values[kKinds] = {limits.forms,          limits.content,         limits.entries,
                                              limits.image_bytes,    limits.resource_bytes,  limits.glyph_bytes,
                                              limits.clip_mask_bytes, limits.painted_pixels, limits.list_bytes,
                                              limits.operators,      limits.glyph_steps,     limits.glyph_visits};
        for (std::size_t k = 0; k < kKinds; ++k)
            m_left[k].store(values[k], std::memory_order_relaxed);
    }
    ~RenderBudget()
    {
        if (m_gate)
            m_gate->give(m_gateHeld.load(std::memory_order_relaxed));
    }
    RenderBudget(const RenderBudget&) = delete;
    RenderBudget& operator=(const RenderBudget&) = delete;

    // Why a render did not draw all of its page; a bit set of these.
    enum Incomplete : std::uint32_t {
        BudgetReached = 1u << 0,  // a share ran out and something was skipped or cut
        Unsupported = 1u << 1,    // the page uses what the engine does not draw
    };

    // Takes amount when all of it fits (in the share and, for memory, in the document's
    // gate); otherwise takes nothing, marks the render incomplete and answers false.
    bool charge(Kind kind, std::uint64_t amount)
    {
        if (try_charge(kind, amount))
            return true;
        mark_incomplete(BudgetReached);
        return false;
    }
    // As charge, but a refusal leaves the render complete: for a reservation the caller
    // can do without (it then charges what it really spends).
    bool try_charge(Kind kind, std::uint64_t amount)
    {
        std::atomic<std::uint64_t>& left = slot(kind);
        std::uint64_t have = left.load(std::memory_order_relaxed);
        do {
            if (have < amount)
                return false;
        } while (!left.compare_exchange_weak(have, have - amount, std::memory_order_relaxed));
        if (gated(kind)) {
            if (!m_gate->take(amount)) {
                left.fetch_add(amount, std::memory_order_relaxed);
                m_gateRefused.store(true, std::memory_order_relaxed);
                return false;
            }
            m_gateHeld.fetch_add(amount, std::memory_order_relaxed);
        }
        meter(kind, amount);
        return true;
    }
    // Takes as much of amount as is left and answers what it took; taking less marks the
    // render incomplete. Not for the gated (memory) kinds.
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
        meter(kind, taken);
        return taken;
    }
    // Gives back what a consumer no longer holds (a clip mask dropped, an image charged at
    // its declared size that decoded smaller, a display item dropped again).
    void refund(Kind kind, std::uint64_t amount)
    {
        std::atomic<std::uint64_t>& left = slot(kind);
        std::uint64_t have = left.load(std::memory_order_relaxed);
        std::uint64_t next = 0;
        do {
            next = have > std::numeric_limits<std::uint64_t>::max() - amount ? std::numeric_limits<std::uint64_t>::max()
                                                                               : have + amount;
        } while (!left.compare_exchange_weak(have, next, std::memory_order_relaxed));
        if (gated(kind)) {
            std::uint64_t held = m_gateHeld.load(std::memory_order_relaxed);
            std::uint64_t back = 0;
            do {
                back = held < amount ? held : amount;
            } while (!m_gateHeld.compare_exchange_weak(held, held - back, std::memory_order_relaxed));
            m_gate->give(back);
        }
        if (WorkMeter* m = s_meter.load(std::memory_order_acquire))
            m->charged[static_cast<std::size_t>(kind)].fetch_sub(amount, std::memory_order_relaxed);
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
    // A charge was refused by the document's gate although the page's own share had room:
    // what the page missed, its siblings held (RenderTurns).
    bool gate_refused() const { return m_gateRefused.load(std::memory_order_relaxed); }
    std::uint32_t incomplete_reasons() const { return m_incomplete.load(std::memory_order_relaxed); }

    const BudgetLimits& limits() const { return m_limits; }
    // The limits a band job's own budget starts from.
    BudgetLimits for_band() const { return m_limits; }
    // The memory this budget holds in its document's gate.
    std::uint64_t gate_held() const { return m_gateHeld.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t>& slot(Kind kind) { return m_left[static_cast<std::size_t>(kind)]; }
    bool gated(Kind kind) const
    {
        return m_gate && (kind == Kind::ImageBytes || kind == Kind::ResourceBytes || kind == Kind::GlyphBytes ||
                          kind == Kind::ListBytes);
    }
    static void meter(Kind kind, std::uint64_t amount)
    {
        if (WorkMeter* m = s_meter.load(std::memory_order_acquire))
            m->charged[static_cast<std::size_t>(kind)].fetch_add(amount, std::memory_order_relaxed);
    }

    static inline std::atomic<WorkMeter*> s_meter{nullptr};

    BudgetLimits m_limits;
    std::array<std::atomic<std::uint64_t>, kKinds> m_left;
    std::shared_ptr<MemoryGate> m_gate;
    std::atomic<std::uint64_t> m_gateHeld{0};
    std::atomic<std::uint32_t> m_incomplete{0};
    std::atomic<bool> m_gateRefused{false};
};

}  // namespace quarnel
