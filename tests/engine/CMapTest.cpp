/*
 * Pins down how CMap text becomes a map from character codes to code points, and how that map then
 * turns bytes into text. Small builders wrap mapping lines in section keywords, the parser runs on
 * the result, and the whole map is compared, so an unexpected extra entry fails as surely as a
 * missing one. Later tests cover the limits on huge ranges, the hex helpers by themselves, and
 * decoding with a filled, empty or null map.
 */
#include "cmap.h"
#include "decode_text.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace quarnel;

namespace {

// Copying into an ordered std::map lets expectations be written as literals, independent of how
// CMap orders its entries.
std::map<std::uint32_t, std::uint32_t> parse(std::string_view text)
{
    const CMap cmap = cmap::parse_cmap(as_bytes(text));
    return {cmap.begin(), cmap.end()};
}

// The count stays 2 however many lines are passed, so cases with one or five lines also show that
// it is not enforced. The codespace pair looks like a mapping, yet must add no entry because it
// precedes beginbfchar.
std::string bfchar(std::string_view lines)
{
    return "/CIDInit /ProcSet findresource begin\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
           "2 beginbfchar\n" + std::string(lines) + "\nendbfchar\nendcmap\n";
}

std::string bfrange(std::string_view lines)
{
    return "begincmap\n1 beginbfrange\n" + std::string(lines) + "\nendbfrange\nendcmap\n";
}

}  // namespace

TEST(CMapParse, MappingTable)
{
    using Map = std::map<std::uint32_t, std::uint32_t>;
    // Surrogate pairs combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 for D83DDE00. In the
    // array continued over lines, <0007> and <0008> are destinations for codes 1 and 2, not the
    // start of a new range, because the bracket is still open.
    const struct Case {
        const char* what;
        std::string text;
        Map expected;
    } cases[] = {
        {"bfchar", bfchar("<01> <0041>\n<0002> <00E9>"), {{1, 0x41}, {2, 0xE9}}},
        {"several characters keep their first", bfchar("<0003> <00660069>"), {{3, 0x66}}},
        {"surrogate pair", bfchar("<0003> <D83DDE00>"), {{3, 0x1F600}}},
        {"lone high surrogate", bfchar("<0003> <D83D>"), {{3, 0xFFFD}}},
        {"lone low surrogate", bfchar("<0003> <DC00>"), {}},
        {"high surrogate without partner", bfchar("<0003> <D83D0041>"), {}},
        {"24-bit destination", bfchar("<01> <01F600>\n<02> <110000>"), {{1, 0x1F600}}},
        {"odd digits", bfchar("<1> <41>\n<2> <041>"), {{1, 0x41}, {2, 0x41}}},
        {"one mapping a line", bfchar("<01> <0041> <02> <0042>"), {{1, 0x41}}},
        {"later replaces earlier", bfchar("<01> <0041>\n<01> <0042>"), {{1, 0x42}}},
        {"long code counts by its last eight digits", bfchar("<0000000041> <0042>"), {{0x41, 0x42}}},
        {"malformed lines are skipped", bfchar("<01>\n<> <0041>\n(x) <02> <0043>\n<03> <>\n<04> <0044>"),
         {{2, 0x43}, {4, 0x44}}},
        {"plain range", bfrange("<0000> <0002> <0041>"), {{0, 0x41}, {1, 0x42}, {2, 0x43}}},
        {"range ending below its start", bfrange("<0005> <0003> <0041>"), {{5, 0x41}}},
        {"range base of two characters", bfrange("<0000> <0001> <00410042>"), {}},
        {"range base a surrogate", bfrange("<0000> <0001> <D800>"), {}},
        {"range base a surrogate pair", bfrange("<0000> <0001> <D83DDE00>"), {{0, 0x1F600}, {1, 0x1F601}}},
        {"range skips surrogate destinations", bfrange("<0000> <0002> <D7FF>"), {{0, 0xD7FF}}},
        {"array range", bfrange("<0000> <0003> [<0041> <0042>]"), {{0, 0x41}, {1, 0x42}}},
        {"array longer than its range", bfrange("<0005> <0003> [<0041> <0042>]"), {{5, 0x41}}},
        {"array continued over lines",
         bfrange("<0000> <0003> [<0041>\n<0007> <0008> <0061>]\n<0010> <0010> <0050>"),
         {{0, 0x41}, {1, 7}, {2, 8}, {3, 0x61}, {0x10, 0x50}}},
        {"array never closed", bfrange("<0000> <0003> [<0041>\n<0042>"), {}},
        {"keyword on the line hides its mapping", "1 beginbfchar <01> <0041> endbfchar\n", {}},
        {"CR alone does not end a line", "1 beginbfchar\r<01> <0041>\rendbfchar\r", {}},
        {"CR LF ends a line", "1 beginbfchar\r\n<01> <0041>\r\nendbfchar\r\n", {{1, 0x41}}},
        {"outside any section", "<01> <0041>\n1 beginbfchar\nendbfchar\n<02> <0042>\n", {}},
        {"sections switch", "beginbfrange\nbeginbfchar\n<01> <02> <0041>\n", {{1, 2}}},
        {"invalid UTF-8 around the data", "\xff\xfe\n1 beginbfchar\n<01> <0041> \xc3\n", {{1, 0x41}}},
        {"not a CMap", "\x89PNG\r\n\x1a\n", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.text), c.expected) << c.what;
}

TEST(CMapParse, RangeOverTheWholeCodeSpaceKeepsTheCodesTextCanUse)
{
    // Only codes 0 to 0xFFFF are expanded, although the range asks for 2^32 of them.
    const auto map = parse(bfrange("<00000000> <FFFFFFFF> <0041>"));
    // Destinations 0x41 + code, minus the 2048 that fall on surrogates.
    EXPECT_EQ(map.size(), 0x10000u - 0x800u);
    EXPECT_EQ(map.at(0), 0x41u);
    EXPECT_EQ(map.at(0xFFFF), 0x10040u);
    // 0xD7BF + 0x41 = 0xD800, the first surrogate, so this is the lowest code left out.
    EXPECT_EQ(map.count(0xD7BF), 0u);

    // A range beyond 16 bits keeps its first mapping only: the map is not empty.
    EXPECT_EQ(parse(bfrange("<00010000> <FFFFFFFF> <0041>")), (std::map<std::uint32_t, std::uint32_t>{{0x10000, 0x41}}));
}

TEST(CMapParse, RangesPastTheStepBudgetAddNothing)
{
    // Sixteen full lines spend the budget exactly; the ranges after them add nothing,
    // while bfchar lines still map.
    std::string lines;
    // Odd and even lines use different bases, so the result shows which line wrote last: i = 15 is
    // odd and gives 0041.
    for (int i = 0; i < 16; ++i)
        lines += "<0000> <FFFF> <" + std::string(i % 2 ? "0041" : "0061") + ">\n";
    // Ties the loop count to the constant; if the budget changes, the test stops here rather than
    // checking the wrong boundary. Codes with surrogate destinations must count as steps too, or
    // sixteen lines would leave some budget over.
    ASSERT_EQ(16u * 0x10000u, cmap::kMaxRangeSteps);
    const std::string text = bfrange(lines + "<0000> <0001> <0030>\n<FFFF0000> <FFFF0000> <0031>") +
                             "1 beginbfchar\n<0002> <0032>\nendbfchar\n";
    const auto map = parse(text);
    EXPECT_EQ(map.at(0), 0x41u);  // from the sixteenth line
    EXPECT_EQ(map.at(1), 0x42u);
    // The ranges gave code 2 the value 0x43; the later bfchar line replaces it.
    EXPECT_EQ(map.at(2), 0x32u);
    EXPECT_EQ(map.count(0xFFFF0000), 0u);
}

TEST(CMapParse, HexTokensAndDestinations)
{
    // Spaces inside a token are dropped and letter case is kept, empty tokens vanish, and a token
    // left open at the end still counts.
    EXPECT_EQ(cmap::hex_tokens("<0A 1b> <> <x<41> <12"), (std::vector<std::string>{"0A1b", "41", "12"}));
    EXPECT_TRUE(cmap::hex_tokens("no tokens > here").empty());

    const struct {
        const char* hex;
        std::optional<std::uint32_t> value;
    } destinations[] = {
        {"", std::nullopt}, {"4", 0x04}, {"41", 0x41}, {"0041", 0x41}, {"D83D", 0xFFFD}, {"DC00", std::nullopt},
        {"01F600", 0x1F600}, {"D800DC00", 0x10000}, {"00660069", 0x66}, {"DBFFDFFF00", 0x10FFFF},
    };
    // Five-byte DBFFDFFF00 yields its leading pair, 0x10FFFF, and ignores the trailing byte.
    for (const auto& d : destinations)
        EXPECT_EQ(cmap::decode_destination(d.hex), d.value) << d.hex;
}

TEST(DecodeText, WithAndWithoutCMap)
{
    const auto decode = [](std::vector<std::uint8_t> bytes, const CMap* cmap) {
        return interpreter::decode_text(bytes, cmap);
    };
    using Points = std::vector<std::uint32_t>;
    CMap both;
    both[0x0102] = 0x41;
    both[0x01] = 0x42;
    CMap single;
    single[0x01] = 0x42;
    const CMap empty;

    // The two-byte code 0x0102 wins over the one-byte entry for 0x01.
    EXPECT_EQ(decode({0x01, 0x02}, &both), Points{0x41});
    // With no two-byte match, 0x01 is looked up alone; 0x02 has no entry and passes through as its
    // own value.
    EXPECT_EQ(decode({0x01, 0x02}, &single), (Points{0x42, 0x02}));
    EXPECT_EQ(decode({0x01, 0x02, 0x01}, &both), (Points{0x41, 0x42}));
    EXPECT_EQ(decode({0x01, 0x02}, &empty), (Points{0x01, 0x02}));
    EXPECT_EQ(decode({0xC3, 0xA9}, nullptr), Points{0xE9});
    // Without a map, bytes are read as UTF-8, and one that does not form a valid sequence stands
    // for itself.
    EXPECT_EQ(decode({0xE9}, nullptr), Points{0xE9});
    EXPECT_EQ(decode({0xF0, 0x9F, 0x98, 0x80, 0x41}, nullptr), (Points{0x1F600, 0x41}));
    EXPECT_EQ(decode({0x41, 0xC3}, nullptr), (Points{0x41, 0xC3}));
    EXPECT_TRUE(decode({}, &both).empty());
    EXPECT_TRUE(decode({}, nullptr).empty());
}
