// The CCITT fax decoder on hand-coded bit strings. CcittOracleTest.cpp checks it against
// libtiff's encoder and decoder.
#include "ccitt.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace quarnel;

namespace {

// Bits written as '0' and '1' (anything else is ignored), packed most significant bit
// first; the last byte is padded with zero bits.
Bytes bits(std::string_view text)
{
    Bytes out;
    unsigned count = 0;
    for (const char c : text) {
        if (c != '0' && c != '1')
            continue;
        // The byte is opened before its first bit is written, so out.back() below exists; the ten
        // digits of kRow8 become 0x8E 0x00.
        if (count % 8 == 0)
            out.push_back(0);
        if (c == '1')
            out.back() |= static_cast<std::uint8_t>(0x80u >> (count % 8));
        ++count;
    }
    return out;
}

// A bitmap from each row's alternating run lengths, white first; rows not listed are
// white.
Bytes bitmap(std::uint32_t width, std::uint32_t height, const std::vector<std::vector<std::uint32_t>>& rows)
{
    const std::size_t stride = (width + 7) / 8;
    Bytes out(stride * height, 0);
    // rows may list at most height rows, because the write below is not checked against the
    // buffer's size.
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::size_t x = 0;
        bool black = false;
        for (const std::uint32_t run : rows[y]) {
            // A run that passes the right edge is cut there, so no bit lands in the row's padding
            // or in the next row.
            for (std::uint32_t i = 0; i < run && x < width; ++i, ++x) {
                if (black)
                    out[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
            }
            black = !black;
        }
    }
    return out;
}

// Eleven zeros and a one; bits() drops the spaces, which only keep joined pieces readable.
constexpr const char* kEol = " 000000000001 ";
// White 3, black 2, white 3: 00011000.
constexpr const char* kRow8 = " 1000 11 1000 ";

std::string repeat(std::string_view text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

}  // namespace

TEST(Ccitt, DecodesHandCodedGroup3Data)
{
    const std::string eol = kEol;
    const std::string row8 = kRow8;
    // White 0, black 1728 (make-up 1728 and terminating 0), white 72 (64 and 8).
    const std::string black1728 = "00110101 0000001100101 0000110111 11011 10011";
    // White 1800 needs the extended make-up code for 1792, which the tables leave out.
    const std::string white1800 = "00000001000 10011";
    struct Case
    {
        const char* name;
        std::string data;
        std::uint32_t width;
        std::uint32_t height;
        // With 2, a tag bit is expected after the EOL; with 0, that bit already belongs to the
        // row's first code, so the leading 1 of kRow8 must not be eaten.
        std::int32_t k;
        // Runs in the form bitmap() takes; an empty or missing row is expected white, which is how
        // rows lost to an early end show up.
        std::vector<std::vector<std::uint32_t>> rows;
    };
    // The fill cases fix a limit: twelve fill zeros and the EOL's eleven make 23 before the one
    // and are skipped, while thirteen make 24 and leave only the first row. In the overshooting
    // case white 3 and black 7 reach 10, so the black run is cut to 5 and the next row starts at
    // the next code. In the 1800 case the second row's unreadable code also costs the well-formed
    // third row.
    const Case cases[] = {
        {"white 3 black 2 white 3", row8, 8, 1, 0, {{3, 2, 3}}},
        {"white 1728 plus white 0 is one run", "010011011 00110101 11", 1730, 1, 0, {{1728, 2}}},
        {"run of 1800 ends decoding", black1728 + white1800 + black1728, 1800, 3, 0, {{0, 1728, 72}}},
        {"run overshooting the width stops at it", "1000 00011" + row8, 8, 2, 0, {{3, 5}, {3, 2, 3}}},
        {"width 10 leaves the low bits clear", "00110101 0000100" + repeat("00110101 0000100", 2), 10, 3, 0,
         {{0, 10}, {0, 10}, {0, 10}}},
        {"fill bits and EOL are skipped", "000" + eol + row8 + repeat("0", 12) + eol + row8, 8, 2, 0,
         {{3, 2, 3}, {3, 2, 3}}},
        {"white 0111 is a run, not fill", "0111 11 1011", 8, 1, 0, {{2, 2, 4}}},
        {"thirteen fill bits are not an EOL", row8 + repeat("0", 13) + eol + row8, 8, 2, 0, {{3, 2, 3}}},
        {"two EOLs end decoding", eol + row8 + eol + eol + eol + row8, 8, 3, 0, {{3, 2, 3}}},
        {"tag bit 0 leaves a white row and consumes nothing", eol + "1" + row8 + eol + "0" + eol + "1" + row8,
         8, 3, 2, {{3, 2, 3}, {}, {3, 2, 3}}},
        {"K 0 reads no tag bit", eol + row8 + eol + row8, 8, 2, 0, {{3, 2, 3}, {3, 2, 3}}},
        {"truncated data keeps the finished rows", row8 + "1000 11", 8, 3, 0, {{3, 2, 3}}},
        {"unreadable code drops the unfinished row", row8 + "1000 0000000", 8, 2, 0, {{3, 2, 3}}},
        {"rows stop at the height", repeat(row8, 3), 8, 2, 0, {{3, 2, 3}, {3, 2, 3}}},
        {"no data gives white", "", 8, 2, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole bitmaps also checks the size, the padding bits and the rows that were
        // not decoded.
        EXPECT_EQ(ccitt::decode_g3(bits(c.data), c.width, c.height, c.k), bitmap(c.width, c.height, c.rows));
    }
}

TEST(Ccitt, EmptyAndGroup4BitmapsHaveTheFullSize)
{
    std::mt19937 random(7);
    Bytes noise(300);
    for (auto& byte : noise)
        byte = static_cast<std::uint8_t>(random());
    // Group 4 input is expected to give white whatever its bytes hold: 10 pixels take 2 bytes, so
    // three rows make 6 zero bytes.
    EXPECT_EQ(ccitt::decode_g4(noise, 10, 3), Bytes(6, 0));
    EXPECT_EQ(ccitt::decode_g4(bits(kRow8), 8, 1), Bytes(1, 0));
    EXPECT_TRUE(ccitt::decode_g4(noise, 0, 5).empty());
    EXPECT_TRUE(ccitt::decode_g3(bits(kRow8), 0, 5, 0).empty());
    EXPECT_TRUE(ccitt::decode_g3(bits(kRow8), 8, 0, 0).empty());
    // Noise decodes to whatever it decodes to, but always at the full size.
    EXPECT_EQ(ccitt::decode_g3(noise, 1000, 50, 1).size(), 125u * 50);
}

TEST(Ccitt, NextRowPacksMostSignificantBitFirst)
{
    // One byte a pixel, any nonzero value being black: the first eight give 10010001, or 0x91, and
    // the next two 11, or 0xC0. Width 10 must leave out the eleventh pixel, which width 16 takes
    // in as 0xE0.
    const Bytes row = {1, 0, 0, 2, 0, 0, 0, 0xFF, 1, 1, 1};
    EXPECT_EQ(ccitt::next_row(row, 10), (Bytes{0x91, 0xC0}));
    EXPECT_EQ(ccitt::next_row(row, 3), (Bytes{0x80}));
    EXPECT_EQ(ccitt::next_row(row, 16), (Bytes{0x91, 0xE0}));  // past the buffer: white
}

TEST(Ccitt, ReadRunCombinesMakeUpAndTerminatingCodes)
{
    struct Case
    {
        const char* bits;
        bool black;
        // Empty when no code matches; consumed is then 0, since a failed read must leave the
        // reader where it was.
        std::optional<std::uint32_t> run;
        std::uint64_t consumed;
    };
    const Case cases[] = {
        {"11011 0111", false, 66, 9},           // make-up 64 + terminating 2
        {"11011 0000 0000", false, 64, 5},      // make-up alone, no terminating code after it
        {"0000001111 0000110111", true, 64, 20},
        {"000011001000 11", true, 130, 14},
        {"0000 0000 0000", false, std::nullopt, 0},
        {"011", true, 4, 3},
        {"00000011", true, std::nullopt, 0},  // every code with this prefix is longer than the data
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const Bytes data = bits(c.bits);
        CcittBitReader reader(data);
        // Only the difference is compared, so the zero bits that pad the last byte do not matter:
        // nine digits fill two bytes, yet 9 is the count expected.
        const std::uint64_t before = reader.bits_left();
        const auto run = c.black ? reader.read_run(ccitt::black_terminating_codes(), ccitt::black_makeup_codes())
                                 : reader.read_run(ccitt::white_terminating_codes(), ccitt::white_makeup_codes());
        EXPECT_EQ(run, c.run);
        EXPECT_EQ(before - reader.bits_left(), c.consumed);
    }
}
