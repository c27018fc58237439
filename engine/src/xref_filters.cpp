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

namespace quarnel::xref {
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
    // Appends the string of n (whose prefix chain lies in the table), cut at the cap.
    bool append(const Node& n, Bytes& out) const
    {
        const std::size_t room = kMaxDecodedStreamSize - out.size();
        const std::size_t take = std::min<std::size_t>(n.length, room);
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

namespace {

thread_local std::size_t t_inflateSizeHint = 0;

}  // namespace

InflateSizeHint::InflateSizeHint(std::size_t expected)
{
    t_inflateSizeHint = expected;
}

InflateSizeHint::~InflateSizeHint()
{
    t_inflateSizeHint = 0;
}

std::optional<Bytes> inflate(ByteView raw, bool zlibHeader)
{
    // Room for the end of the stream beyond the expected size, so that a buffer filled
    // exactly is not doubled only to learn that the data ended.
    const std::size_t hinted = t_inflateSizeHint ? std::min(t_inflateSizeHint + 4096, kMaxDecodedStreamSize) : 0;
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
            if (out.size() >= kMaxDecodedStreamSize)
                break;
            // Start near the usual compression ratio and double: a fixed large first
            // buffer would cost a page of zero-filling per small content stream.
            const std::size_t first =
                std::max(hinted, std::min<std::size_t>(std::max<std::size_t>(raw.size() * 4, 1024), 1 << 20));
            out.resize(std::min(kMaxDecodedStreamSize, out.empty() ? first : out.size() * 2));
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

Bytes lzw_decode(ByteView raw, bool earlyChange)
{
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
        if (!table.append(entry, out))
            break;  // output cap reached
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

Bytes ascii85_decode(ByteView raw)
{
    Bytes out;
    std::uint32_t value = 0;
    int digits = 0;
    for (std::uint8_t c : raw) {
        if (pdf_object::is_whitespace(c))
            continue;
        if (c == 'z' && digits == 0) {
            if (out.size() + 4 > kMaxDecodedStreamSize)
                break;
            out.insert(out.end(), 4, 0);
            continue;
        }
        if (c < '!' || c > 'u')
            break;  // "~", "z" inside a group and every foreign byte end the data
        value = value * 85 + (c - '!');  // modulo 2^32 by unsigned wrap-around
        if (++digits == 5) {
            if (out.size() + 4 > kMaxDecodedStreamSize)
                break;
            for (int k = 3; k >= 0; --k)
                out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
            value = 0;
            digits = 0;
        }
    }
    if (digits >= 2) {
        for (int k = digits; k < 5; ++k)
            value = value * 85 + 84;
        for (int k = 0; k < digits - 1; ++k)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * (3 - k))));
    }
    return out;
}

Bytes ascii_hex_decode(ByteView raw)
{
    Bytes digits;
    for (std::uint8_t c : raw) {
        if (c == '>')
            break;
        if (!pdf_object::is_whitespace(c))
            digits.push_back(c);
    }
    if (digits.size() % 2)
        digits.push_back('0');
    return pdf_object::hex_to_bytes(digits);
}

Bytes run_length_decode(ByteView raw)
{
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
        const std::size_t produce = n < 128 ? need : 257 - n;
        if (out.size() + produce > kMaxDecodedStreamSize)
            break;
        if (n < 128)
            out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(i + 1),
                       raw.begin() + static_cast<std::ptrdiff_t>(i + 1 + need));
        else
            out.insert(out.end(), produce, raw[i + 1]);
        i += 1 + need;
    }
    return out;
}

Bytes apply_predictor_params(Bytes data, const PdfDict* params)
{
    const std::int64_t predictor = int_param(params, "Predictor", 1);
    const std::uint64_t colors = size_param(int_param(params, "Colors", 1));
    const std::uint64_t bpc = size_param(int_param(params, "BitsPerComponent", 8));
    const std::uint64_t columns = size_param(int_param(params, "Columns", 1));

    using namespace numeric;
    const std::uint64_t rowLength = saturating_add(saturating_mul(saturating_mul(columns, colors), bpc), 7) / 8;
    const std::uint64_t bpp = std::max<std::uint64_t>(1, saturating_add(saturating_mul(colors, bpc), 7) / 8);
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

    const std::uint64_t stride = saturating_add(rowLength, 1);
    const std::uint64_t rows = data.size() / stride;
    if (rows == 0)
        return {};
    const std::size_t rowLen = static_cast<std::size_t>(rowLength);
    Bytes out(static_cast<std::size_t>(rows) * rowLen);
    const Bytes zeros(rowLen, 0);
    const std::size_t distance = static_cast<std::size_t>(std::min<std::uint64_t>(bpp, rowLen + 1));
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* src = data.data() + r * (rowLen + 1);
        std::uint8_t* dst = out.data() + r * rowLen;
        std::copy(src + 1, src + 1 + rowLen, dst);
        undo_png_row(src[0], dst, r == 0 ? zeros.data() : dst - rowLen, rowLen, distance);
    }
    return out;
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

Bytes decode_one(const std::string& name, const PdfDict* params, Bytes data)
{
    if (name == "FlateDecode") {
        auto inflated = inflate(data, true);
        if (!inflated || inflated->empty())
            inflated = inflate(data, false);
        if (!inflated || inflated->empty())
            return data;
        return apply_predictor_params(std::move(*inflated), params);
    }
    if (name == "LZWDecode") {
        bool early = true;
        if (const PdfObject* e = params ? params->get("EarlyChange") : nullptr)
            if (const std::int64_t* v = e->as_integer())
                early = *v == 1;
        return apply_predictor_params(lzw_decode(data, early), params);
    }
    if (name == "ASCII85Decode")
        return ascii85_decode(data);
    if (name == "ASCIIHexDecode")
        return ascii_hex_decode(data);
    if (name == "RunLengthDecode")
        return run_length_decode(data);
    return data;
}

}  // namespace

Bytes decode_stream(const PdfDict& dict, ByteView raw)
{
    Bytes data(raw.begin(), raw.end());
    const PdfObject* filter = dict.get("Filter");
    if (!filter)
        return data;
    if (const std::string* name = filter->as_name())
        return is_image_codec(*name) ? data : decode_one(*name, params_at(dict, 0), std::move(data));
    const auto* items = filter->as_array();
    if (!items)
        return data;
    // Each filter in turn, up to an image codec; a filter that is not a name ends the chain.
    for (std::size_t i = 0; i < items->size(); ++i) {
        const std::string* name = (*items)[i].as_name();
        if (!name || is_image_codec(*name))
            break;
        data = decode_one(*name, params_at(dict, i), std::move(data));
    }
    return data;
}

}  // namespace quarnel::xref
