// Stream filters and predictors. Only the first filter of a stream is applied; image
// filters (DCT, JPX, CCITT, JBIG2) and unknown names pass the bytes on for the image
// decoders. Nothing here fails: damaged data decode as far as they go.
#include "xref.h"

#include "numeric.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace quarnel::xref {

namespace {

thread_local std::size_t t_inflateSizeHint = 0;
thread_local DecodeGate* t_gate = nullptr;
// What the decode under way on this thread holds taken, and whether the gate refused it.
thread_local std::uint64_t t_held = 0;
thread_local bool t_refused = false;

// Grows out's room to capacity, the new buffer taken from the thread's gate before it is
// allocated and the old one given back once freed; false (out unchanged) when refused.
bool grow_to(Bytes& out, std::size_t capacity)
{
    const std::size_t old = out.capacity();
    if (capacity <= old)
        return true;
    if (!take_decoded(capacity)) {
        t_refused = true;
        return false;
    }
    t_held += capacity;
    out.reserve(capacity);
    give_decoded(old);
    t_held -= std::min<std::uint64_t>(t_held, old);
    return true;
}

// Room for extra more bytes in out, doubling; false when refused.
bool room_for(Bytes& out, std::size_t extra)
{
    const std::size_t need = out.size() + extra;
    if (need <= out.capacity())
        return true;
    return grow_to(out, std::max<std::size_t>(need, std::max<std::size_t>(out.capacity() * 2, 256)));
}

}  // namespace
namespace {

std::int64_t int_param(const PdfDict* params, std::string_view key, std::int64_t fallback)
{
    if (!params)
        return fallback;
    const PdfObject* v = params->get(key);
    const std::int64_t* i = v ? v->as_integer() : nullptr;
    return i ? *i : fallback;
}

// A size parameter from the file as an unsigned count; a negative one counts as
// unboundedly large, so that the rows it implies never fit the data.
std::uint64_t size_param(std::int64_t v)
{
    return v < 0 ? UINT64_MAX : static_cast<std::uint64_t>(v);
}

void undo_png_row(std::uint8_t type, std::uint8_t* row, const std::uint8_t* above, std::size_t len, std::size_t bpp)
{
    switch (type) {
    case 1:  // Sub
        for (std::size_t i = bpp; i < len; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
        break;
    case 2:  // Up
        for (std::size_t i = 0; i < len; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
        break;
    case 3:  // Average
        for (std::size_t i = 0; i < len; ++i) {
            const unsigned left = i >= bpp ? row[i - bpp] : 0;
            row[i] = static_cast<std::uint8_t>(row[i] + (left + above[i]) / 2);
        }
        break;
    case 4:  // Paeth
        for (std::size_t i = 0; i < len; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = above[i];
            const int c = i >= bpp ? above[i - bpp] : 0;
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            row[i] = static_cast<std::uint8_t>(row[i] + pred);
        }
        break;
    default:  // None, and every unknown type, leaves the row as it is
        break;
    }
}

// The LZW string table. Codes are at most 12 bits wide, so only the first 4096 entries
// can ever be named by a code; the table's size keeps counting past that (it decides
// nothing once the width is 12) but no more strings are stored, which bounds memory.
class LzwTable
{
public:
    static constexpr std::uint16_t kNone = 0xFFFF;
    struct Node {
        std::uint16_t prefix;  // kNone for a one-byte string
        std::uint8_t last;
        std::uint8_t first;
        std::uint32_t length;
    };

    LzwTable() { reset(); }
    void reset()
    {
        m_nodes.resize(258);
        for (unsigned i = 0; i < 256; ++i)
            m_nodes[i] = Node{kNone, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 1};
        m_nodes[256] = m_nodes[257] = Node{kNone, 0, 0, 0};
        m_size = 258;
    }
    std::uint64_t size() const { return m_size; }
    const Node& node(std::size_t code) const { return m_nodes[code]; }
    void add(const Node& n)
    {
        if (m_size < kStored)
            m_nodes.push_back(n);
        ++m_size;
    }
    // Appends the string of n (whose prefix chain lies in the table), cut at the limit
    // or where the decode gate refuses more room.
    bool append(const Node& n, Bytes& out, std::size_t limit) const
    {
        const std::size_t room = limit - std::min(limit, out.size());
        const std::size_t take = std::min<std::size_t>(n.length, room);
        if (!room_for(out, take))
            return false;
        const std::size_t base = out.size();
        out.resize(base + take);
        std::size_t index = n.length;
        const Node* cur = &n;
        for (;;) {
            --index;
            if (index < take)
                out[base + index] = cur->last;
            if (cur->prefix == kNone)
                break;
            cur = &m_nodes[cur->prefix];
        }
        return take == n.length;
    }

private:
    static constexpr std::size_t kStored = 4096;
    std::vector<Node> m_nodes;
    std::uint64_t m_size = 258;
};

}  // namespace


ScopedDecodeGate::ScopedDecodeGate(DecodeGate* gate) : m_previous(t_gate)
{
    t_gate = gate;
}

ScopedDecodeGate::~ScopedDecodeGate()
{
    t_gate = m_previous;
}

bool take_decoded(std::uint64_t bytes)
{
    return !t_gate || bytes == 0 || t_gate->take(bytes);
}

void give_decoded(std::uint64_t bytes)
{
    if (t_gate && bytes)
        t_gate->give(bytes);
}

TransientDecodeGate::TransientDecodeGate() : m_outer(t_gate), m_scope(m_outer ? this : nullptr) {}

TransientDecodeGate::~TransientDecodeGate()
{
    if (m_outer && m_held)
        m_outer->give(m_held);
}

bool TransientDecodeGate::take(std::uint64_t bytes)
{
    if (!m_outer->take(bytes))
        return false;
    m_held += bytes;
    return true;
}

void TransientDecodeGate::give(std::uint64_t bytes)
{
    const std::uint64_t back = std::min(bytes, m_held);
    m_held -= back;
    m_outer->give(back);
}

InflateSizeHint::InflateSizeHint(std::size_t expected)
{
    t_inflateSizeHint = expected;
}

InflateSizeHint::~InflateSizeHint()
{
    t_inflateSizeHint = 0;
}

std::optional<Bytes> inflate(ByteView raw, bool zlibHeader, std::size_t limit)
{
    limit = std::min(limit, kMaxDecodedStreamSize);
    // Room for the end of the stream beyond the expected size, so that a buffer filled
    // exactly is not doubled only to learn that the data ended.
    const std::size_t hinted = t_inflateSizeHint ? std::min(t_inflateSizeHint + 4096, limit) : 0;
    t_inflateSizeHint = 0;
    z_stream s{};
    if (inflateInit2(&s, zlibHeader ? 15 : -15) != Z_OK)
        return std::nullopt;
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&s};
    if (zlibHeader)
        inflateValidate(&s, 0);  // a wrong Adler-32 alone does not discard good data

    Bytes out;
    std::size_t used = 0;
    std::size_t fed = 0;
    for (;;) {
        if (used == out.size()) {
            if (out.size() >= limit)
                break;
            // Start near the usual compression ratio and double: a fixed large first
            // buffer would cost a page of zero-filling per small content stream.
            const std::size_t first =
                std::max(hinted, std::min<std::size_t>(std::max<std::size_t>(raw.size() * 4, 1024), 1 << 20));
            const std::size_t next = std::min(limit, out.empty() ? first : out.size() * 2);
            if (!grow_to(out, next))
                break;
            out.resize(next);
        }
        if (s.avail_in == 0 && fed < raw.size()) {
            const std::size_t chunk = std::min<std::size_t>(raw.size() - fed, UINT_MAX);
            s.next_in = const_cast<Bytef*>(raw.data() + fed);
            s.avail_in = static_cast<uInt>(chunk);
            fed += chunk;
        }
        const std::size_t room = std::min<std::size_t>(out.size() - used, UINT_MAX);
        s.next_out = out.data() + used;
        s.avail_out = static_cast<uInt>(room);
        const int rc = ::inflate(&s, Z_NO_FLUSH);
        used += room - s.avail_out;
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_OK)
            continue;
        if (rc == Z_BUF_ERROR && s.avail_in == 0 && fed == raw.size())
            break;  // cut short before the final block: keep what was inflated
        if (rc == Z_BUF_ERROR)
            continue;
        return std::nullopt;
    }
    out.resize(used);
    return out;
}

Bytes lzw_decode(ByteView raw, bool earlyChange, std::size_t limit)
{
    limit = std::min(limit, kMaxDecodedStreamSize);
    Bytes out;
    if (raw.size() < 3)
        return out;
    LzwTable table;
    unsigned width = 9;
    int prev = -1;  // index of the previous entry, -1 for none
    std::uint64_t bit = 0;
    const std::uint64_t early = earlyChange ? 1 : 0;
    while (bit / 8 + 2 < raw.size()) {
        const std::size_t b = bit / 8;
        const std::uint32_t window = std::uint32_t{raw[b]} << 16 | std::uint32_t{raw[b + 1]} << 8 | raw[b + 2];
        const unsigned shift = 24 - static_cast<unsigned>(bit % 8) - width;
        const std::uint32_t code = (window >> shift) & ((1u << width) - 1);
        bit += width;
        if (code == 256) {
            table.reset();
            width = 9;
            prev = -1;
            continue;
        }
        if (code == 257)
            break;
        LzwTable::Node entry;
        std::uint16_t entryIndex;
        if (code < table.size()) {
            entry = table.node(code);
            entryIndex = static_cast<std::uint16_t>(code);
        } else {
            if (prev < 0)
                break;
            // Not in the table yet: the previous string plus its own first byte. That is
            // exactly the entry added below, at index size() (below 4096 here, because
            // a code of at most 4095 was not below the size).
            const LzwTable::Node& p = table.node(static_cast<std::size_t>(prev));
            entry = LzwTable::Node{static_cast<std::uint16_t>(prev), p.first, p.first, p.length + 1};
            entryIndex = static_cast<std::uint16_t>(table.size());
        }
        if (!table.append(entry, out, limit))
            break;  // at the limit, or refused
        if (prev >= 0) {
            const LzwTable::Node& p = table.node(static_cast<std::size_t>(prev));
            table.add(LzwTable::Node{static_cast<std::uint16_t>(prev), entry.first, p.first, p.length + 1});
        }
        if (width < 12 && table.size() + early >= (std::uint64_t{1} << width))
            ++width;
        prev = entryIndex;
    }
    return out;
}

Bytes ascii85_decode(ByteView raw, std::size_t limit)
{
    limit = std::min(limit, kMaxDecodedStreamSize);
    Bytes out;
    std::uint32_t value = 0;
    int digits = 0;
    // Writes the first count bytes of word, as many as the limit takes; false when it
    // took fewer or the gate refused.
    const auto write = [&](std::uint32_t word, int count) {
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(count), limit - out.size());
        if (!room_for(out, take))
            return false;
        for (std::size_t k = 0; k < take; ++k)
            out.push_back(static_cast<std::uint8_t>(word >> (8 * (3 - k))));
        return take == static_cast<std::size_t>(count);
    };
    for (std::uint8_t c : raw) {
        if (pdf_object::is_whitespace(c))
            continue;
        if (c == 'z' && digits == 0) {
            if (!write(0, 4))
                return out;
            continue;
        }
        if (c < '!' || c > 'u')
            break;  // "~", "z" inside a group and every foreign byte end the data
        value = value * 85 + (c - '!');  // modulo 2^32 by unsigned wrap-around
        if (++digits == 5) {
            if (!write(value, 4))
                return out;
            value = 0;
            digits = 0;
        }
    }
    if (digits >= 2) {
        for (int k = digits; k < 5; ++k)
            value = value * 85 + 84;
        write(value, digits - 1);
    }
    return out;
}

Bytes ascii_hex_decode(ByteView raw, std::size_t limit)
{
    limit = std::min(limit, kMaxDecodedStreamSize);
    const auto digit = [](std::uint8_t c) -> std::uint8_t {
        if (c >= '0' && c <= '9')
            return static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<std::uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return static_cast<std::uint8_t>(c - 'A' + 10);
        return 0;
    };
    Bytes out;
    int high = -1;  // the first digit of a pair, while its second is awaited
    for (std::uint8_t c : raw) {
        if (c == '>')
            break;
        if (pdf_object::is_whitespace(c))
            continue;
        if (high < 0) {
            high = digit(c);
            continue;
        }
        if (out.size() >= limit || !room_for(out, 1))
            return out;
        out.push_back(static_cast<std::uint8_t>(high << 4 | digit(c)));
        high = -1;
    }
    if (high >= 0 && out.size() < limit && room_for(out, 1))
        out.push_back(static_cast<std::uint8_t>(high << 4));
    return out;
}

Bytes run_length_decode(ByteView raw, std::size_t limit)
{
    limit = std::min(limit, kMaxDecodedStreamSize);
    Bytes out;
    std::size_t i = 0;
    while (i < raw.size()) {
        const unsigned n = raw[i];
        if (n == 128)
            break;
        const std::size_t need = n < 128 ? n + 1 : 1;
        if (raw.size() - i - 1 < need) {
            ++i;  // the run is incomplete: skip its length byte
            continue;
        }
        const std::size_t produce = std::min<std::size_t>(n < 128 ? need : 257 - n, limit - out.size());
        if (produce == 0 || !room_for(out, produce))
            break;
        if (n < 128)
            out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(i + 1),
                       raw.begin() + static_cast<std::ptrdiff_t>(i + 1 + produce));
        else
            out.insert(out.end(), produce, raw[i + 1]);
        i += 1 + need;
    }
    return out;
}

namespace {

struct PredictorShape {
    std::int64_t predictor = 1;
    std::uint64_t row = 0;  // bytes a row holds, without a PNG row's type byte
    std::uint64_t bpp = 1;  // bytes a pixel holds, at least 1
};

PredictorShape predictor_shape(const PdfDict* params)
{
    const std::uint64_t colors = size_param(int_param(params, "Colors", 1));
    const std::uint64_t bpc = size_param(int_param(params, "BitsPerComponent", 8));
    const std::uint64_t columns = size_param(int_param(params, "Columns", 1));
    using namespace numeric;
    PredictorShape shape;
    shape.predictor = int_param(params, "Predictor", 1);
    shape.row = saturating_add(saturating_mul(saturating_mul(columns, colors), bpc), 7) / 8;
    shape.bpp = std::max<std::uint64_t>(1, saturating_add(saturating_mul(colors, bpc), 7) / 8);
    return shape;
}

bool png_predictor(const PredictorShape& shape)
{
    return shape.row != 0 && shape.predictor >= 10;
}

// The filter's own output a predicted result of limit bytes needs: a PNG row carries a
// type byte more than it gives.
std::size_t predicted_input_limit(const PdfDict* params, std::size_t limit)
{
    const PredictorShape shape = predictor_shape(params);
    if (!png_predictor(shape) || limit >= kMaxDecodedStreamSize)
        return limit;
    const std::uint64_t rows = limit / shape.row + (limit % shape.row != 0);
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(numeric::saturating_mul(rows, numeric::saturating_add(shape.row, 1)), kMaxDecodedStreamSize));
}

}  // namespace

Bytes apply_predictor_params(Bytes data, const PdfDict* params)
{
    const PredictorShape shape = predictor_shape(params);
    const std::uint64_t rowLength = shape.row;
    const std::uint64_t bpp = shape.bpp;
    const std::int64_t predictor = shape.predictor;
    if (rowLength == 0 || predictor == 1 || (predictor != 2 && predictor < 10))
        return data;

    if (predictor == 2) {
        if (rowLength > data.size())
            return data;
        const std::size_t rowLen = static_cast<std::size_t>(rowLength);
        for (std::size_t start = 0; data.size() - start >= rowLen; start += rowLen) {
            std::uint8_t* row = data.data() + start;
            for (std::size_t i = bpp; i < rowLen; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
        }
        return data;
    }

    const std::uint64_t stride = numeric::saturating_add(rowLength, 1);
    const std::uint64_t rows = data.size() / stride;
    if (rows == 0)
        return {};
    const std::size_t rowLen = static_cast<std::size_t>(rowLength);
    // The rows are undone in place, each moved one byte back over its type byte: no
    // second buffer of the stream's size.
    const std::size_t distance = static_cast<std::size_t>(std::min<std::uint64_t>(bpp, rowLen + 1));
    Bytes zeros;
    if (!grow_to(zeros, rowLen))
        return {};
    zeros.assign(rowLen, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t type = data[r * (rowLen + 1)];
        std::uint8_t* dst = data.data() + r * rowLen;
        std::memmove(dst, data.data() + r * (rowLen + 1) + 1, rowLen);
        undo_png_row(type, dst, r == 0 ? zeros.data() : dst - rowLen, rowLen, distance);
    }
    give_decoded(zeros.capacity());
    t_held -= std::min<std::uint64_t>(t_held, zeros.capacity());
    data.resize(static_cast<std::size_t>(rows) * rowLen);
    return data;
}

bool is_image_codec(std::string_view name)
{
    return name == "DCTDecode" || name == "DCT" || name == "JPXDecode" || name == "CCITTFaxDecode" ||
           name == "CCF" || name == "JBIG2Decode";
}

namespace {

// The parameters of the filter at index in the chain: /DecodeParms as a dictionary for a
// single filter, or its element of a /DecodeParms array.
const PdfDict* params_at(const PdfDict& dict, std::size_t index)
{
    const PdfObject* parms = dict.get("DecodeParms");
    if (!parms)
        return nullptr;
    if (const PdfDict* d = parms->as_dict(); d && !d->empty())
        return index == 0 ? d : nullptr;
    if (const auto* items = parms->as_array(); items && index < items->size())
        if (const PdfDict* d = (*items)[index].as_dict(); d && !d->empty())
            return d;
    return nullptr;
}

// A copy of the bytes, at most limit of them, its buffer asked of the gate.
Bytes copy_of(ByteView in, std::size_t limit)
{
    Bytes out;
    const std::size_t size = std::min(in.size(), limit);
    if (grow_to(out, size))
        out.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(size));
    return out;
}

Bytes decode_one(const std::string& name, const PdfDict* params, ByteView in, std::size_t limit)
{
    if (name == "FlateDecode") {
        const std::size_t inflateLimit = predicted_input_limit(params, limit);
        auto inflated = inflate(in, true, inflateLimit);
        if (!t_refused && (!inflated || inflated->empty()))
            inflated = inflate(in, false, inflateLimit);
        if (t_refused)
            return {};
        if (!inflated || inflated->empty())
            return copy_of(in, limit);
        return apply_predictor_params(std::move(*inflated), params);
    }
    if (name == "LZWDecode") {
        bool early = true;
        if (const PdfObject* e = params ? params->get("EarlyChange") : nullptr)
            if (const std::int64_t* v = e->as_integer())
                early = *v == 1;
        return apply_predictor_params(lzw_decode(in, early, predicted_input_limit(params, limit)), params);
    }
    if (name == "ASCII85Decode")
        return ascii85_decode(in, limit);
    if (name == "ASCIIHexDecode")
        return ascii_hex_decode(in, limit);
    if (name == "RunLengthDecode")
        return run_length_decode(in, limit);
    return copy_of(in, limit);
}

}  // namespace

Bytes decode_stream(const PdfDict& dict, ByteView raw, std::size_t limit, bool* refused)
{
    limit = std::min(limit, kMaxDecodedStreamSize);
    // The filters applied: up to the first image codec or element that is not a name.
    std::vector<std::pair<const std::string*, const PdfDict*>> chain;
    if (const PdfObject* filter = dict.get("Filter")) {
        if (const std::string* name = filter->as_name()) {
            if (!is_image_codec(*name))
                chain.emplace_back(name, params_at(dict, 0));
        } else if (const auto* items = filter->as_array()) {
            for (std::size_t i = 0; i < items->size(); ++i) {
                const std::string* name = (*items)[i].as_name();
                if (!name || is_image_codec(*name))
                    break;
                chain.emplace_back(name, params_at(dict, i));
            }
        }
    }

    // A decode may run inside another's (nothing does so today, but the state is the
    // thread's): its own count starts afresh and the outer one's comes back after.
    const std::uint64_t outerHeld = t_held;
    const bool outerRefused = t_refused;
    t_held = 0;
    t_refused = false;
    Bytes data;
    if (chain.empty())
        data = copy_of(raw, limit);
    for (std::size_t i = 0; i < chain.size() && !t_refused; ++i) {
        const ByteView in = i == 0 ? raw : ByteView(data);
        Bytes next = decode_one(*chain[i].first, chain[i].second, in,
                                i + 1 == chain.size() ? limit : kMaxDecodedStreamSize);
        data = std::move(next);
        // The stage's input is gone: what stays taken is the output's buffer.
        if (t_held > data.capacity()) {
            give_decoded(t_held - data.capacity());
            t_held = data.capacity();
        }
    }
    const bool wasRefused = t_refused;
    if (wasRefused) {
        give_decoded(t_held);
        data = Bytes{};
    } else if (data.size() > limit) {
        data.resize(limit);
    }
    t_held = outerHeld;
    t_refused = outerRefused;
    if (refused)
        *refused = wasRefused;
    return data;
}

}  // namespace quarnel::xref
