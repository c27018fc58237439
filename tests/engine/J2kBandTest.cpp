#include "J2kTestEncoder.h"
#include "j2k.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace quarnel;

namespace {

std::string read_bits(j2k::HeaderBitReader& reader, int count)
{
    std::string bits;
    for (int i = 0; i < count; ++i)
        bits += static_cast<char>('0' + reader.read_bit());
    return bits;
}

Bytes bits_to_bytes(const std::string& bits)
{
    Bytes out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    return out;
}

J2kSize size_of(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> depths)
{
    J2kSize size;
    size.width = w;
    size.height = h;
    size.components = static_cast<std::uint16_t>(depths.size());
    size.depths = std::move(depths);
    return size;
}

std::vector<std::int32_t> random_values(std::mt19937& rng, std::size_t n, std::uint32_t planes,
                                        double density)
{
    std::bernoulli_distribution nonzero(density);
    const std::int32_t top = (1 << planes) - 1;
    std::uniform_int_distribution<std::int32_t> magnitude(1, top);
    std::vector<std::int32_t> values(n, 0);
    for (auto& v : values)
        if (nonzero(rng))
            v = (rng() & 1) ? magnitude(rng) : -magnitude(rng);
    return values;
}

}  // namespace

TEST(J2kBands, HeaderBitReaderTable)
{
    struct Case
    {
        Bytes data;
        int count;
        std::string bits;
    };
    const Case cases[] = {
        {{0xFF, 0x7F, 0x00}, 15, "1111111" "00000000"},           // FF 7F: seven ones
        {{0xFF, 0x80}, 16, "11111111" "10000000"},                // FF 80: all eight
        {{0xA5}, 16, "10100101" "00000000"},                      // past the end: zeros
        {{0xFF, 0x7F}, 15, "1111111" "00000000"},                 // FF 7F at the very end
        {{0xFF}, 12, "11111111" "0000"},                          // FF with nothing after
        {{0x12, 0xFF, 0x7F, 0x80}, 23, "00010010" "1111111" "10000000"},
    };
    for (const Case& c : cases) {
        j2k::HeaderBitReader reader(c.data);
        EXPECT_EQ(read_bits(reader, c.count), c.bits);
    }
}

TEST(J2kBands, PassCountCodesAndTheirLengthFields)
{
    struct Case
    {
        std::string code;
        std::uint32_t passes;
        int length_bits;
    };
    const Case cases[] = {
        {"1", 1, 3},           {"01", 2, 4},          {"00000", 3, 4},
        {"00110", 6, 5},       {"0000100000", 7, 5},  {"0010100011", 74, 9},
        {"0011111111", 134, 10},
    };
    for (const Case& c : cases) {
        // The code, its length field (all ones here), then a marker bit 0 and a 1.
        const std::string stream = c.code + std::string(static_cast<std::size_t>(c.length_bits), '1') + "01";
        const Bytes data = bits_to_bytes(stream);
        j2k::HeaderBitReader reader(data);
        const std::uint32_t n = j2k::read_pass_count(reader);
        EXPECT_EQ(n, c.passes) << c.code;
        EXPECT_EQ(j2k::length_bits(n), c.length_bits) << c.code;
        reader.read_bits(j2k::length_bits(n));
        EXPECT_EQ(read_bits(reader, 2), "01") << c.code;
    }
}

TEST(J2kBands, ZeroPlaneCountStopsAfter65Zeros)
{
    {
        const Bytes data = bits_to_bytes(std::string(64, '0') + "1" + "1");
        j2k::HeaderBitReader reader(data);
        EXPECT_EQ(j2k::read_zero_planes(reader), 64u);
        EXPECT_EQ(reader.read_bit(), 1);
    }
    {
        // The 66th bit is not taken: it is the next field's.
        const Bytes data = bits_to_bytes(std::string(65, '0') + "1");
        j2k::HeaderBitReader reader(data);
        EXPECT_EQ(j2k::read_zero_planes(reader), 0u);
        EXPECT_EQ(reader.read_bit(), 1);
    }
    {
        const Bytes data = bits_to_bytes("0001");
        j2k::HeaderBitReader reader(data);
        EXPECT_EQ(j2k::read_zero_planes(reader), 3u);
    }
}

TEST(J2kBands, SopSegmentsAtTheBaseAreSkipped)
{
    struct Case
    {
        Bytes data;
        int bits_before;  // read before the SOP check
        std::string expected;
    };
    const Case cases[] = {
        {{0xFF, 0x91, 0x00, 0x04, 0x00, 0x00, 0xC0}, 0, "1100"},
        // The reader restarts at the new base, dropping the bits it had pending.
        {{0xFF, 0x91, 0x00, 0x04, 0x00, 0x00, 0x40}, 3, "0100"},
        {{0xFF, 0x91, 0x00, 0x04, 0x00, 0x00, 0xFF, 0x91, 0x00, 0x04, 0x00, 0x01, 0xA0}, 0, "1010"},
        // Fewer than six bytes from the SOP: the base moves to the end.
        {{0xFF, 0x91, 0x00, 0x04}, 0, "0000"},
        // No SOP at the base: nothing moves, pending bits stay.
        {{0xF0, 0xFF, 0x91}, 2, "1100"},
    };
    for (const Case& c : cases) {
        j2k::HeaderBitReader reader(c.data);
        reader.read_bits(c.bits_before);
        reader.skip_sop();
        EXPECT_EQ(read_bits(reader, 4), c.expected);
    }
}

TEST(J2kBands, DataWindowAndRunningPosition)
{
    const auto full = j2k::block_window(0, 64 * 64, 100000);
    EXPECT_EQ(full.length, 16384u);
    EXPECT_EQ(full.next, 2048u);
    const auto shorter = j2k::block_window(5000, 64 * 64, 6000);
    EXPECT_EQ(shorter.start, 5000u);
    EXPECT_EQ(shorter.length, 1000u);
    EXPECT_EQ(shorter.next, 5125u);
    const auto at_end = j2k::block_window(6000, 16, 6000);
    EXPECT_EQ(at_end.length, 0u);
    EXPECT_EQ(at_end.next, 6000u);
}

TEST(J2kBands, BitPlaneCountsAndQuantisationSteps)
{
    const J2kSize size = size_of(8, 8, {8, 12, 20});
    struct KCase
    {
        std::uint32_t component, zero_planes, k;
    };
    for (const KCase& c : {KCase{0, 0, 8}, KCase{0, 8, 0}, KCase{0, 9, 0}, KCase{0, 3, 5},
                           KCase{1, 0, 12}, KCase{2, 0, 16}, KCase{2, 4, 16}, KCase{2, 5, 15},
                           KCase{3, 0, 8}, KCase{0, 0xFFFFFFFF, 0}})
        EXPECT_EQ(j2k::bitplane_count(size, c.component, c.zero_planes), c.k)
            << c.component << " " << c.zero_planes;

    J2kQuant none;
    EXPECT_EQ(j2k::quant_step(none, 2, 1), 1.0f);
    J2kQuant expounded;
    expounded.style = 2;
    expounded.steps = {8 << 11, 0, 0, 0, 9 << 11, (7 << 11) | 1024};
    EXPECT_EQ(j2k::quant_step(expounded, 0, 0), 1.0f);    // steps[0]: exponent 8
    EXPECT_EQ(j2k::quant_step(expounded, 2, 0), 0.5f);    // HL of r 2: steps[4], exponent 9
    EXPECT_EQ(j2k::quant_step(expounded, 2, 1), 3.0f);    // steps[5]: 2 × 1.5
    EXPECT_EQ(j2k::quant_step(expounded, 5, 2), 256.0f);  // beyond the list: v = 0
    J2kQuant derived = expounded;
    derived.style = 1;
    EXPECT_EQ(j2k::quant_step(derived, 2, 0), 1.0f);  // always steps[0]
}

TEST(J2kBands, NeighbourContextTable)
{
    // A 3 × 3 block around sample (1, 1): H from the left and right neighbours, V from
    // the ones above and below.
    struct Case
    {
        int left, right, up, down;  // 0 insignificant, else the sign
        int value, flip;
    };
    const Case cases[] = {
        {1, 0, 1, 0, 12, 0},  {1, 1, 0, 0, 11, 0},  {0, 1, -1, 0, 10, 0},
        {0, 0, 0, 1, 9, 0},   {0, 0, 0, 0, 8, 0},   {1, -1, -1, 0, 7, 1},
        {-1, 0, 0, 1, 6, 1},  {-1, -1, 1, -1, 5, 1}, {0, -1, -1, -1, 4, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> sig(9, 0);
        std::vector<std::int32_t> signs(9, 1);
        auto set = [&](std::size_t i, int s) {
            sig[i] = s != 0;
            signs[i] = s < 0 ? -1 : 1;
        };
        set(3, c.left);
        set(5, c.right);
        set(1, c.up);
        set(7, c.down);
        // Diagonals never count.
        set(0, -1);
        set(8, -1);
        EXPECT_EQ(j2k::neighbour_context(sig, signs, 1, 1, 3), std::make_pair(c.value, c.flip));
    }
    // Outside the block counts as insignificant.
    std::vector<std::uint8_t> sig(4, 1);
    std::vector<std::int32_t> signs(4, -1);
    EXPECT_EQ(j2k::neighbour_context(sig, signs, 0, 0, 2), std::make_pair(4, 1));
}

TEST(J2kBands, SingleCodeBlocksRoundTrip)
{
    struct Case
    {
        std::uint32_t w, h;
        std::uint8_t exp;
    };
    std::mt19937 rng(40);
    for (const Case& c : {Case{8, 8, 1}, Case{13, 7, 2}, Case{64, 64, 4}}) {
        for (std::uint32_t planes = 1; planes <= 6; ++planes) {
            for (double density : {0.1, 0.7}) {
                const std::vector<std::int32_t> values = random_values(rng, c.w * c.h, planes, density);
                const Bytes tile = codec_test::encode_block(values, c.w, c.h, planes);
                const J2kSize size = size_of(c.w, c.h, {static_cast<std::uint8_t>(planes)});
                J2kCoding coding;
                coding.layers = 0;
                coding.levels = 0;
                coding.transform = 1;
                coding.block_width_exp = c.exp;
                coding.block_height_exp = c.exp;
                const J2kQuant quant;
                J2kDecoder decoder(tile, coding, quant, size, c.w, c.h);
                ASSERT_TRUE(j2k::decode_planes(decoder));
                for (std::size_t i = 0; i < values.size(); ++i)
                    ASSERT_EQ(decoder.planes[0][i], static_cast<float>(values[i]))
                        << c.w << "x" << c.h << " planes " << planes << " sample " << i;
            }
        }
    }
}

TEST(J2kBands, SeveralBandsAndBlocksAtTheRunningPosition)
{
    // Two components, two levels, 8 × 8 code-blocks: LL is 5 × 4, resolution 1 has
    // 10 × 7 bands and resolution 2 the full 20 × 14, so bands hold several blocks,
    // including smaller ones on the right and bottom edges.
    const std::uint32_t w = 20, h = 14, levels = 2;
    std::mt19937 rng(41);
    const std::vector<std::uint32_t> planes = {2, 3};
    std::vector<std::vector<J2kBand>> components;
    for (std::uint32_t k : planes) {
        std::vector<J2kBand> bands;
        for (std::uint32_t r = 0; r <= levels; ++r)
            for (int b = 0; b < (r == 0 ? 1 : 3); ++b) {
                const auto [bw, bh] = j2k::band_size(w, h, levels, r);
                J2kBand band;
                band.width = bw;
                band.height = bh;
                band.coefficients = random_values(rng, std::size_t{bw} * bh, k, 0.15);
                bands.push_back(std::move(band));
            }
        components.push_back(std::move(bands));
    }
    const std::optional<Bytes> tile = codec_test::encode_tile(components, planes, 1, 1);
    ASSERT_TRUE(tile) << "a block's data does not fit its advance";

    const J2kSize size = size_of(w, h, {2, 3});
    J2kCoding coding;
    coding.layers = 0;
    coding.levels = levels;
    coding.transform = 1;
    coding.block_width_exp = 1;
    coding.block_height_exp = 1;
    const J2kQuant quant;
    J2kDecoder decoder(*tile, coding, quant, size, w, h);
    ASSERT_TRUE(j2k::decode_planes(decoder));
    for (std::size_t c = 0; c < components.size(); ++c) {
        std::vector<float> expected = j2k::place_bands(components[c], w, h, levels);
        j2k::inverse_dwt_2d(expected, w, h, levels, true);
        EXPECT_EQ(decoder.planes[c], expected) << "component " << c;
    }
}

TEST(J2kBands, FirstBlockHeaderSetsTheBandsBitPlanes)
{
    // One 8 × 8 band, one block, layers 1: the packet header says included, 8 zero
    // bit-planes, one pass. With 8-bit samples K is 0 and the band stays 0, although
    // the same bytes decode to a non-zero band when no header is read.
    const Bytes tile = [] {
        Bytes t = bits_to_bytes("1" "1" "000000001" "1" "000");
        for (int i = 0; i < 40; ++i)
            t.push_back(static_cast<std::uint8_t>(0x35 * i + 11));
        return t;
    }();
    const J2kSize size = size_of(8, 8, {8});
    const J2kQuant quant;
    J2kCoding coding;
    coding.levels = 0;
    coding.transform = 1;
    coding.block_width_exp = 1;
    coding.block_height_exp = 1;
    for (std::uint16_t layers : {1, 0}) {
        coding.layers = layers;
        J2kDecoder decoder(tile, coding, quant, size, 8, 8);
        ASSERT_TRUE(j2k::decode_planes(decoder));
        const bool all_zero = std::all_of(decoder.planes[0].begin(), decoder.planes[0].end(),
                                          [](float v) { return v == 0.0f; });
        EXPECT_EQ(all_zero, layers == 1) << "layers " << layers;
    }
    // A packet that starts with bit 0 leaves the count at 0: K is the full depth.
    const Bytes empty_packet = [] {
        Bytes t = bits_to_bytes("0");
        for (int i = 0; i < 40; ++i)
            t.push_back(static_cast<std::uint8_t>(0x35 * i + 11));
        return t;
    }();
    coding.layers = 1;
    J2kDecoder decoder(empty_packet, coding, quant, size, 8, 8);
    ASSERT_TRUE(j2k::decode_planes(decoder));
    EXPECT_FALSE(std::all_of(decoder.planes[0].begin(), decoder.planes[0].end(),
                             [](float v) { return v == 0.0f; }));
}

TEST(J2kBands, HugeLevelCountsOnASmallImageFinish)
{
    const Bytes tile(64, 0x5A);
    const J2kSize size = size_of(7, 5, {8});
    const J2kQuant quant;
    for (std::uint8_t levels : {40, 255}) {
        J2kCoding coding;
        coding.levels = levels;
        J2kDecoder decoder(tile, coding, quant, size, 7, 5);
        EXPECT_TRUE(j2k::decode_planes(decoder));
        EXPECT_EQ(decoder.planes[0].size(), 35u);
    }
}

TEST(J2kBands, WorkBoundRefusesShortDataDeclaringALargeImage)
{
    const Bytes tile(20, 0x00);
    const J2kSize size = size_of(4096, 4096, {8, 8, 8});
    J2kCoding coding;
    coding.layers = 0;
    const J2kQuant quant;
    J2kDecoder decoder(tile, coding, quant, size, 4096, 4096);
    EXPECT_FALSE(j2k::decode_planes(decoder));

    // 64 KiB of random tile data under a 2048 × 2048 colour image buys far fewer than the
    // hundred million sample bit-planes it declares.
    std::mt19937 rng(3);
    Bytes random(65536);
    for (auto& b : random)
        b = static_cast<std::uint8_t>(rng());
    const J2kSize colour_size = size_of(2048, 2048, {8, 8, 8});
    J2kDecoder colour(random, coding, quant, colour_size, 2048, 2048);
    EXPECT_FALSE(j2k::decode_planes(colour));
}

TEST(J2kBands, ImagesOfAPageShareTheSpareOfTheirAllowance)
{
    // A 300 × 300 image on 16 bytes takes about 3.6 million sample bit-planes, all from
    // the spare: it decodes once, and a second time on the same page finds it spent.
    const Bytes tile(16, 0x5A);
    J2kCoding coding;
    coding.layers = 0;
    const J2kQuant quant;
    const J2kSize size = size_of(300, 300, {8});
    DecodeAllowance page;
    for (bool expected : {true, false}) {
        J2kDecoder decoder(tile, coding, quant, size, 300, 300);
        EXPECT_EQ(j2k::decode_planes(decoder, &page), expected);
    }
    J2kDecoder fresh(tile, coding, quant, size, 300, 300);
    EXPECT_TRUE(j2k::decode_planes(fresh));
}
