// Cross-reference reading, object resolution and stream decoding.
//
// xref.cpp finds the cross-reference data (classic tables and streams along /Prev) and
// resolves objects stored at an offset or inside object streams; xref_filters.cpp turns
// raw stream bytes into decoded data (Flate, LZW, ASCII85, ASCIIHex, RunLength and the
// predictors).
#pragma once

#include "pdf_object.h"
#include "seeded_hash.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace quarnel {

class PageObject;

struct XrefEntry {
    struct Offset {
        std::uint64_t offset;  // of the "num gen obj" header
    };
    struct InObjectStream {
        std::uint32_t stream;
        std::uint64_t index;
    };
    std::variant<Offset, InObjectStream> location = Offset{0};
    std::uint16_t generation = 0;
    bool in_use = false;
};

namespace xref {
// Decoded object streams a table holds for its life, together (with their headers).
inline constexpr std::size_t kMaxHeldObjectStreamBytes = std::size_t{256} << 20;
}  // namespace xref

class XrefTable
{
public:
    XrefTable();
    ~XrefTable();
    XrefTable(XrefTable&&) noexcept;
    XrefTable& operator=(XrefTable&&) noexcept;

    // Stores the entry unless the number already has one: sections are read newest
    // first, so the newest section wins.
    void insert_if_absent(std::uint32_t number, const XrefEntry& entry);
    const XrefEntry* find(std::uint32_t number) const;
    std::size_t size() const { return m_size; }
    // Every number that has an entry, ascending.
    std::vector<std::uint32_t> numbers() const;
    // Most numbers with an entry lie below this bound, which is at most twice the count of
    // entries (or 1024): callers may index their own tables by number below it.
    std::size_t dense_bound() const { return m_dense.size(); }

    // Every object stream is decoded once and held for the table's life, up to this many
    // bytes of them together (xref::kMaxHeldObjectStreamBytes unless set); past that a
    // small one is kept while it is among the latest used and a large one (over 8 MiB) is
    // decoded that once, its members absent from then on. Lowering it below what is held
    // already keeps what is held. For tests.
    void set_object_stream_hold(std::size_t bytes);

    // The object with this number, read from the file (streams decoded), or absent. The
    // generation is never consulted. Safe to call from several threads at once. A stream
    // is decoded only up to limit bytes (what its use can read; the rest is never made),
    // and is absent when the thread's decode gate refused what decoding it needed
    // (xref::DecodeGate).
    std::optional<PdfObject> resolve(ByteView file, std::uint32_t number,
                                     std::size_t limit = kMaxDecodedStreamSize) const;
    // As resolve, but a dictionary keeps only the keys wanted answers true for
    // (pdf_object::parse_object_keys), and a stream's data are not decoded: its object
    // answers with empty data.
    std::optional<PdfObject> resolve_keys(ByteView file, std::uint32_t number, pdf_object::KeyFilter wanted) const;
    // A reference resolved (absent becomes Null); any other object copied.
    PdfObject resolve_if_ref(ByteView file, const PdfObject& object) const;

    // Appends every page below node, in order, at any depth, at most maxPages in all
    // (defined with the document). A page object listed several times appears several
    // times, as one shared page.
    void collect_pages(ByteView file, const PdfObject& node, std::vector<std::shared_ptr<const PageObject>>& pages,
                       std::uint64_t maxPages) const;

    struct ObjectStreamCache;
    struct ResolveGuard;
    // encodedLength, when given, receives the length in the file of a stream's raw data
    // (0 for anything else).
    std::optional<PdfObject> resolve_guarded(ByteView file, std::uint32_t number, ResolveGuard& guard,
                                             std::uint64_t* encodedLength = nullptr,
                                             pdf_object::KeyFilter wanted = nullptr,
                                             std::size_t limit = kMaxDecodedStreamSize) const;

private:
    // Entries by number. Files number their objects from 1 upwards with few gaps, so most
    // live in a table indexed by the number; it only grows to numbers below twice the
    // count of entries (a slot costs about what an entry of the map does), so that a file
    // naming a few huge numbers costs no more than their entries, which then go to the map.
    static constexpr std::size_t kDenseSlack = 2;
    static constexpr std::size_t kMinDense = 1024;
    std::vector<XrefEntry> m_dense;
    std::vector<bool> m_densePresent;
    std::unordered_map<std::uint32_t, XrefEntry, SeededHash> m_sparse;
    std::size_t m_size = 0;
    // Decoded object streams, so that the objects of one container do not each inflate it
    // again. Shared by every reader of the table; guarded by its own mutex.
    std::unique_ptr<ObjectStreamCache> m_objectStreams;
};

namespace xref {

// A table holds at most one entry per byte of the file (kMinEntryLimit for small files):
// a real file spends far more than a byte on each object (its row and its own bytes),
// while a small cross-reference stream can name billions of numbers over rows of
// inflated zeros. Sections are read newest first, so at the limit the older ones are cut.
inline constexpr std::uint64_t kMinEntryLimit = 4096;
std::uint64_t max_entries(std::uint64_t fileSize);

// An object stream's members are parsed with a budget of this many values per byte of
// the container's raw data in the file (at least kMinObjectStreamBudget), the header's
// pairs included: inflated data can hold a thousand times more values than the file has
// bytes, and each parsed value costs a hundred bytes and more.
inline constexpr std::uint64_t kObjectStreamValuesPerByte = 8;
inline constexpr std::uint64_t kMinObjectStreamBudget = std::uint64_t{1} << 18;

struct StartxrefResult {
    XrefTable table;
    PdfDict trailer;
};

// Finds "startxref" near the end and reads every section along /Prev. Answers the table
// and the merged trailer, or one of the error texts.
std::variant<StartxrefResult, std::string> find_startxref(ByteView file);
// Reads one section (and its /Prev chain) at offset into table and trailer; answers an
// empty string on success or the error text.
std::string parse_xref_section(XrefTable& table, PdfDict& trailer, ByteView file, std::uint64_t offset, int depth);
// The raw stream bytes from start up to "endstream" (less one LF and one CR before it),
// or to the end of the file.
ByteView find_endstream(ByteView file, std::uint64_t start);
// One line from pos to CR, LF or CR LF, as trimmed text; pos moves past the line end.
std::string read_line(ByteView bytes, std::uint64_t& pos);
std::vector<std::uint64_t> default_index(const PdfDict& streamDict);
std::vector<std::uint64_t> as_u64_list(const std::vector<PdfObject>& items);
std::vector<std::uint32_t> as_u32_list(const std::vector<PdfObject>& items);

// What decoding may hold on this thread. Every buffer a filter makes or grows is asked for
// before it is allocated and given back once it is freed, so that a stream's decoded bytes
// count against the document's memory ceiling before they exist: a chain of two Flate
// filters turns a kilobyte into 256 MiB. A refusal ends the decode, and the stream then
// resolves as absent. The final result stays taken: whoever made the gate gives it back
// when the data go. Without a gate on the thread nothing is asked.
class DecodeGate
{
public:
    virtual bool take(std::uint64_t bytes) = 0;
    virtual void give(std::uint64_t bytes) = 0;

protected:
    ~DecodeGate() = default;
};

// Installs a gate for the decodes of this thread while it lives (null: none), restoring
// the one before.
class ScopedDecodeGate
{
public:
    explicit ScopedDecodeGate(DecodeGate* gate);
    ~ScopedDecodeGate();
    ScopedDecodeGate(const ScopedDecodeGate&) = delete;
    ScopedDecodeGate& operator=(const ScopedDecodeGate&) = delete;

private:
    DecodeGate* m_previous;
};

// Takes from the thread's gate (true without one) and gives back to it: for memory made
// from decoded data in proportion to what the file declares (a sampled function's values).
bool take_decoded(std::uint64_t bytes);
void give_decoded(std::uint64_t bytes);

// A gate of its own for the decodes of its life, with a fixed allowance whatever else
// runs: for data the document keeps once made (a page's content), whose making must not
// depend on what other renders hold at the time, since a refusal would stay with it.
class AllowanceDecodeGate final : public DecodeGate
{
public:
    explicit AllowanceDecodeGate(std::uint64_t allowance) : m_left(allowance), m_scope(this) {}
    AllowanceDecodeGate(const AllowanceDecodeGate&) = delete;
    AllowanceDecodeGate& operator=(const AllowanceDecodeGate&) = delete;
    bool take(std::uint64_t bytes) override
    {
        if (bytes > m_left) {
            m_refused = true;
            return false;
        }
        m_left -= bytes;
        return true;
    }
    void give(std::uint64_t bytes) override { m_left += bytes; }
    // Whether a decode was refused since the gate was made.
    bool refused() const { return m_refused; }

private:
    std::uint64_t m_left;
    bool m_refused = false;
    ScopedDecodeGate m_scope;
};

// Passes the decodes of its life on to the thread's gate and gives everything back when
// it goes: for data dropped once used (an inline image's samples once drawn).
class TransientDecodeGate final : public DecodeGate
{
public:
    TransientDecodeGate();
    ~TransientDecodeGate();
    TransientDecodeGate(const TransientDecodeGate&) = delete;
    TransientDecodeGate& operator=(const TransientDecodeGate&) = delete;
    bool take(std::uint64_t bytes) override;
    void give(std::uint64_t bytes) override;

private:
    DecodeGate* m_outer;
    std::uint64_t m_held = 0;
    ScopedDecodeGate m_scope;
};

// The raw bytes run through the filters of /Filter in order (each with its predictor), up
// to the first image codec (DCT, JPX, CCITT, JBIG2), which the image decoder undoes;
// unknown filters pass the bytes on unchanged. Each filter's output is capped at
// kMaxDecodedStreamSize, and the last one's at limit: what the use reads, so that no more
// is made. refused, when given, tells that the thread's gate ended the decode.
Bytes decode_stream(const PdfDict& dict, ByteView raw, std::size_t limit = kMaxDecodedStreamSize,
                    bool* refused = nullptr);
// Whether the filter decodes to image samples: the image decoder undoes it, so a chain
// stops before the first such filter.
bool is_image_codec(std::string_view name);
// The predictor of the given parameters (none: nothing to undo) undone.
Bytes apply_predictor_params(Bytes data, const PdfDict* params);

// The size the next stream inflated on this thread is expected to have (an image's
// samples, from its dictionary, which the caller charged before): its buffer starts there
// instead of doubling up to it, so that decoding holds the stream once, not three times
// over. A hint, never a limit; the first inflation on the thread uses it up.
class InflateSizeHint
{
public:
    explicit InflateSizeHint(std::size_t expected);
    ~InflateSizeHint();
    InflateSizeHint(const InflateSizeHint&) = delete;
    InflateSizeHint& operator=(const InflateSizeHint&) = delete;
};

// The individual filters, as decode_stream applies them (before any predictor), each
// stopping at limit bytes of output.
std::optional<Bytes> inflate(ByteView raw, bool zlibHeader, std::size_t limit = kMaxDecodedStreamSize);
Bytes lzw_decode(ByteView raw, bool earlyChange, std::size_t limit = kMaxDecodedStreamSize);
Bytes ascii85_decode(ByteView raw, std::size_t limit = kMaxDecodedStreamSize);
Bytes ascii_hex_decode(ByteView raw, std::size_t limit = kMaxDecodedStreamSize);
Bytes run_length_decode(ByteView raw, std::size_t limit = kMaxDecodedStreamSize);

}  // namespace xref
}  // namespace quarnel
