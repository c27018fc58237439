#include "EnginePdf.h"
#include "xref.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quarnel;

namespace {

Bytes b(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

PdfDict dict(std::string_view text)
{
    std::uint64_t pos = 0;
    auto o = pdf_object::parse_object(as_bytes(text), pos);
    return o && o->as_dict() ? *o->as_dict() : PdfDict{};
}

Bytes decode(std::string_view dictText, std::string_view raw)
{
    return xref::decode_stream(dict(dictText), as_bytes(raw));
}

// LZW codes written most significant bit first at the widths a decoder expects.
std::string lzw_pack(const std::vector<std::pair<unsigned, unsigned>>& codes)
{
    std::string out;
    std::uint64_t acc = 0;
    unsigned bits = 0;
    for (auto [code, width] : codes) {
        acc = acc << width | code;
        bits += width;
        while (bits >= 8) {
            out += static_cast<char>(acc >> (bits - 8));
            bits -= 8;
        }
    }
    if (bits)
        out += static_cast<char>(acc << (8 - bits));
    return out;
}

}  // namespace

TEST(StreamFilters, FlateZlibRawAndFallback)
{
    const std::string text = "BT /F1 12 Tf (Hello) Tj ET";
    EXPECT_EQ(decode("<< /Filter /FlateDecode >>", EnginePdf::deflate(text)), b(text));
    EXPECT_EQ(decode("<< /Filter /FlateDecode >>", EnginePdf::deflate(text, false)), b(text));
    EXPECT_EQ(decode("<< /Filter /FlateDecode >>", "not deflate data"), b("not deflate data"));
    // Only the first filter applies: the JPEG bytes come out still encoded.
    EXPECT_EQ(decode("<< /Filter [/FlateDecode /DCTDecode] >>", EnginePdf::deflate("\xFF\xD8jpeg")), b("\xFF\xD8jpeg"));
    // A stream cut short still gives what was inflated; a wrong checksum is tolerated.
    std::string big(20000, 'x');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + (i * 7919) % 26);
    const std::string packed = EnginePdf::deflate(big);
    const Bytes cut = decode("<< /Filter /FlateDecode >>", packed.substr(0, packed.size() / 2));
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut, Bytes(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(cut.size())));
    std::string badSum = EnginePdf::deflate(text);
    badSum.back() ^= 0x55;
    EXPECT_EQ(decode("<< /Filter /FlateDecode >>", badSum), b(text));
    // Other filters and names pass through; abbreviations are not recognised here.
    EXPECT_EQ(decode("<< /Filter /AHx >>", "41>"), b("41>"));
    EXPECT_EQ(decode("<< /Filter 5 >>", "raw"), b("raw"));
    EXPECT_EQ(decode("<< /Filter [] >>", "raw"), b("raw"));
}

TEST(StreamFilters, Lzw)
{
    // "ABABABA": 65 66 258 260, then end of data.
    const std::string data = lzw_pack({{256, 9}, {65, 9}, {66, 9}, {258, 9}, {260, 9}, {257, 9}});
    EXPECT_EQ(xref::lzw_decode(as_bytes(data), true), b("ABABABA"));
    EXPECT_EQ(decode("<< /Filter /LZWDecode >>", data), b("ABABABA"));
    EXPECT_TRUE(xref::lzw_decode(as_bytes(std::string("\x80\x0B", 2)), true).empty());
    // A clear code resets the width to 9 and forgets the previous entry.
    const std::string cleared = lzw_pack({{65, 9}, {256, 9}, {66, 9}, {257, 9}});
    EXPECT_EQ(xref::lzw_decode(as_bytes(cleared), true), b("AB"));
    // A code beyond the table with no previous entry stops the decoding.
    EXPECT_TRUE(xref::lzw_decode(as_bytes(lzw_pack({{300, 9}, {65, 9}, {257, 9}})), true).empty());
}

TEST(StreamFilters, LzwEarlyChangeSwitchesWidthAtTheRightCode)
{
    // Without a clear code the table grows by one per code after the first. With
    // EarlyChange 1 the width becomes 10 once it holds 511 entries: the 254th code is
    // the last 9-bit one. With EarlyChange 0 one code later.
    for (int early : {1, 0}) {
        std::vector<std::pair<unsigned, unsigned>> codes;
        const int nineBitCodes = early ? 254 : 255;
        for (int i = 0; i < nineBitCodes; ++i)
            codes.push_back({static_cast<unsigned>('a' + i % 26), 9});
        codes.push_back({'Z', 10});
        codes.push_back({257, 10});
        codes.push_back({0, 16});  // padding: the reader needs two bytes beyond a code
        const std::string data = lzw_pack(codes);
        const std::string dictText = "<< /Filter /LZWDecode /DecodeParms << /EarlyChange " + std::to_string(early) + " >> >>";
        const Bytes out = decode(dictText, data);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(nineBitCodes + 1)) << early;
        EXPECT_EQ(out.back(), 'Z') << early;
    }
}

TEST(StreamFilters, Ascii85)
{
    struct Case {
        std::string input;
        Bytes expected;
    } cases[] = {
        {"87cURD]j7BEbo80~>", b("Hello world!")},
        {"z!!!!!~>", Bytes{0, 0, 0, 0, 0, 0, 0, 0}},
        {"87cU", b("Hel")},  // three digits give two bytes, four give three
        {"87c", b("He")},
        {"8", Bytes{}},
        {"87 cU\nR D]j7B~>ignored", b("Hello wo")},
        {"87cUz!!", b("Hel")},  // z inside a group ends the data
        {"87cUR\x80" "D]j7B", b("Hell")},
        {"s8W-!", Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
        {"uuuuu", Bytes{0x08, 0x78, 0x0E, 0xC4}},  // wraps modulo 2^32
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode("<< /Filter /ASCII85Decode >>", c.input), c.expected) << c.input;
}

TEST(StreamFilters, AsciiHexAndRunLength)
{
    EXPECT_EQ(decode("<< /Filter /ASCIIHexDecode >>", "48656C6C6F>"), b("Hello"));
    EXPECT_EQ(decode("<< /Filter /ASCIIHexDecode >>", "4 8 6>"), (Bytes{0x48, 0x60}));
    EXPECT_EQ(decode("<< /Filter /ASCIIHexDecode >>", "4x"), (Bytes{0x40}));

    struct Case {
        std::string input;
        Bytes expected;
    } cases[] = {
        {std::string("\x02" "abc", 4), b("abc")},
        {std::string("\xFE" "z", 2), b("zzz")},
        {std::string("\x80" "\x00" "a", 3), Bytes{}},
        {std::string("\x00" "a" "\x80" "\x00" "b", 5), b("a")},
        // An incomplete literal run skips its length byte and goes on with the next.
        {std::string("\x05" "\x00" "q", 3), b("q")},
        {std::string("\x81", 1), Bytes{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode("<< /Filter /RunLengthDecode >>", c.input), c.expected);
}

TEST(StreamFilters, Predictors)
{
    const auto flate = [](std::string_view parms, const Bytes& data) {
        return decode("<< /Filter /FlateDecode /DecodeParms " + std::string(parms) + " >>",
                      EnginePdf::deflate(std::string(data.begin(), data.end())));
    };
    // PNG Up, Columns 3: the second row adds the first; a partial row is dropped.
    EXPECT_EQ(flate("<< /Predictor 12 /Columns 3 >>", Bytes{2, 1, 2, 3, 2, 1, 1, 1, 0, 9, 9}),
              (Bytes{1, 2, 3, 2, 3, 4}));
    // Sub, Average and Paeth with Colors 1.
    EXPECT_EQ(flate("<< /Predictor 15 /Columns 3 >>", Bytes{1, 5, 1, 1, 3, 4, 4, 4, 4, 1, 1, 1}),
              (Bytes{5, 6, 7, 6, 10, 12, 7, 11, 13}));
    // Rows shorter than one complete row give nothing.
    EXPECT_TRUE(flate("<< /Predictor 10 /Columns 8 >>", Bytes{0, 1, 2}).empty());
    // The parameters come from the first element of a /DecodeParms array.
    EXPECT_EQ(flate("[<< /Predictor 12 /Columns 1 >> null]", Bytes{2, 5, 2, 1}), (Bytes{5, 6}));
    // TIFF with Colors 3: the first three bytes stay, the rest add the byte three back.
    EXPECT_EQ(flate("<< /Predictor 2 /Colors 3 /Columns 2 >>", Bytes{1, 2, 3, 1, 1, 1, 9}),
              (Bytes{1, 2, 3, 2, 3, 4, 9}));
    // Predictor 1, 3 and huge or negative sizes change nothing or give nothing, without
    // reserving a row's worth of memory.
    const Bytes raw{0, 1, 2, 3};
    EXPECT_EQ(flate("<< /Predictor 3 /Columns 2 >>", raw), raw);
    EXPECT_EQ(flate("<< /Predictor 2 /Columns 9223372036854775807 /Colors 9223372036854775807 >>", raw), raw);
    EXPECT_TRUE(flate("<< /Predictor 12 /Columns -1 >>", raw).empty());
    EXPECT_EQ(flate("<< /Predictor 12 /Columns 0 >>", raw), raw);
    EXPECT_EQ(flate("<< /Predictor 12.0 /Columns 3 >>", raw), raw);  // a real is no parameter
}

namespace {

// Codes as an encoder writes them: each code after the first adds a table entry, and the
// width grows as the decoder's does (EarlyChange 1).
struct LzwWriter {
    std::vector<std::pair<unsigned, unsigned>> codes;
    unsigned width = 9;
    std::uint64_t size = 258;
    bool first = true;

    void put(unsigned code)
    {
        codes.push_back({code, width});
        if (!first)
            ++size;
        first = false;
        if (width < 12 && size + 1 >= (std::uint64_t{1} << width))
            ++width;
    }
    std::string finish()
    {
        codes.push_back({257, width});
        codes.push_back({0, 16});  // the reader needs two bytes beyond a code
        return lzw_pack(codes);
    }
};

}  // namespace

TEST(StreamFilters, LzwTableReachesItsLastEntryAndKeepsDecodingWhenFull)
{
    // "a", then each code names the entry about to be added (previous string plus its
    // first byte): entries 258 to 4095 hold runs of 2 to 3839 "a". Code 4095 is the last
    // a 12-bit code can name; once the table is full, codes still decode from it.
    LzwWriter w;
    w.put('a');
    std::size_t expected = 1;
    for (unsigned code = 258; code <= 4095; ++code) {
        w.put(code);
        expected += code - 256;
    }
    ASSERT_EQ(w.width, 12u);
    for (int i = 0; i < 3; ++i)
        w.put(4095);
    w.put('b');
    w.put(4000);
    expected += 3 * 3839 + 1 + 3744;
    const Bytes out = xref::lzw_decode(as_bytes(w.finish()), true);
    ASSERT_EQ(out.size(), expected);
    EXPECT_EQ(std::count(out.begin(), out.end(), 'a'), static_cast<std::ptrdiff_t>(expected - 1));
    EXPECT_EQ(out[expected - 3745], 'b');
}

TEST(StreamFilters, DecodersStopAtTheOutputCap)
{
    // Each input decodes to more than the cap; the output is the cap's worth of it.
    LzwWriter lzw;
    lzw.put('a');
    for (unsigned code = 258; code <= 4095; ++code)
        lzw.put(code);
    for (std::size_t i = 0; i < kMaxDecodedStreamSize / 3839; ++i)
        lzw.put(4095);
    std::string runs;
    for (std::size_t i = 0; i <= kMaxDecodedStreamSize / 128; ++i)
        runs += "\x81r";  // 128 times "r"
    struct Case {
        const char* filter;
        std::string input;
        std::uint8_t fill;
    } cases[] = {
        {"LZWDecode", lzw.finish(), 'a'},
        {"RunLengthDecode", runs, 'r'},
        {"ASCII85Decode", std::string(kMaxDecodedStreamSize / 4 + 100, 'z'), 0},
    };
    for (const Case& c : cases) {
        const Bytes out = decode(std::string("<< /Filter /") + c.filter + " >>", c.input);
        EXPECT_EQ(out.size(), kMaxDecodedStreamSize) << c.filter;
        for (std::size_t at : {std::size_t{0}, out.size() / 3, out.size() - 1})
            EXPECT_EQ(at < out.size() ? out[at] : -1, c.fill) << c.filter << " at " << at;
    }
}

namespace {

// A gate that lets decodes hold at most its allowance at once, and remembers the most they
// held.
class CountingGate final : public xref::DecodeGate
{
public:
    explicit CountingGate(std::uint64_t allowance) : m_allowance(allowance) {}
    bool take(std::uint64_t bytes) override
    {
        if (m_held + bytes > m_allowance)
            return false;
        m_held += bytes;
        m_peak = std::max(m_peak, m_held);
        return true;
    }
    void give(std::uint64_t bytes) override { m_held -= std::min(bytes, m_held); }
    std::uint64_t held() const { return m_held; }
    std::uint64_t peak() const { return m_peak; }

private:
    std::uint64_t m_allowance;
    std::uint64_t m_held = 0;
    std::uint64_t m_peak = 0;
};

}  // namespace

// A stream is decoded only as far as its use reads: each filter of a chain ends its output
// at the limit (a PNG predictor's rows with their type bytes), so that a kilobyte that
// inflates twice over to 16 MiB makes a few bytes.
TEST(StreamFilters, TheLastFilterStopsAtTheUsesLimit)
{
    const std::string zeros(std::size_t{16} << 20, '\0');
    const std::string twice = EnginePdf::deflate(EnginePdf::deflate(zeros));
    std::string rows;
    for (int r = 0; r < 1000; ++r)
        rows += std::string("\x01\x05\x05\x05", 4);  // Sub: 5, 10, 15
    const struct {
        const char* what;
        std::string dict;
        std::string raw;
        std::size_t limit;
        Bytes expected;
    } cases[] = {
        {"Flate twice", "<< /Filter [/FlateDecode /FlateDecode] >>", twice, 6, Bytes(6, 0)},
        {"PNG rows", "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 3 >> >>",
         EnginePdf::deflate(rows), 5, Bytes{5, 10, 15, 5, 10}},
        {"LZW", "<< /Filter /LZWDecode >>", lzw_pack({{65, 9}, {66, 9}, {65, 9}, {257, 9}}), 2, b("AB")},
        {"ASCII85", "<< /Filter /ASCII85Decode >>", "zzz~>", 7, Bytes(7, 0)},
        {"ASCIIHex", "<< /Filter /ASCIIHexDecode >>", "41 42 43>", 2, b("AB")},
        {"run length", "<< /Filter /RunLengthDecode >>", "\xFEr\x80", 2, b("rr")},
        {"no filter", "<< >>", "abcdef", 3, b("abc")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xref::decode_stream(dict(c.dict), as_bytes(c.raw), c.limit), c.expected) << c.what;
        EXPECT_EQ(xref::decode_stream(dict(c.dict), as_bytes(c.raw)).size() > c.limit, true) << c.what;
    }
}

// What a decode makes is taken from the thread's gate before it is made: a refusal ends
// the decode, answers nothing and gives back all it held; a decode that fits keeps its
// result's buffer taken and gives back the buffers it made on the way.
TEST(StreamFilters, DecodesAskTheThreadsGateBeforeTheyGrow)
{
    const PdfDict twice = dict("<< /Filter [/FlateDecode /FlateDecode] >>");
    const std::string raw = EnginePdf::deflate(EnginePdf::deflate(std::string(std::size_t{16} << 20, '\0')));

    CountingGate small(std::size_t{4} << 20);
    {
        const xref::ScopedDecodeGate scope(&small);
        bool refused = false;
        EXPECT_TRUE(xref::decode_stream(twice, as_bytes(raw), kMaxDecodedStreamSize, &refused).empty());
        EXPECT_TRUE(refused);
    }
    EXPECT_EQ(small.held(), 0u);
    EXPECT_LE(small.peak(), std::size_t{4} << 20);

    CountingGate large(std::size_t{64} << 20);
    Bytes out;
    {
        const xref::ScopedDecodeGate scope(&large);
        bool refused = true;
        out = xref::decode_stream(twice, as_bytes(raw), kMaxDecodedStreamSize, &refused);
        EXPECT_FALSE(refused);
    }
    EXPECT_EQ(out.size(), std::size_t{16} << 20);
    EXPECT_EQ(large.held(), out.capacity());
    EXPECT_GE(large.peak(), out.capacity());

    // Without a gate nothing is asked.
    bool refused = true;
    EXPECT_EQ(xref::decode_stream(twice, as_bytes(raw), kMaxDecodedStreamSize, &refused).size(),
              std::size_t{16} << 20);
    EXPECT_FALSE(refused);
}
