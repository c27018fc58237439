/*
 * Checks how a raw JPEG 2000 codestream becomes parameters, tile data and finally RGBA pixels.
 * Streams come from three sources: small builders that join hand-made marker segments, the
 * opj_compress tool, and the project's own test encoder. The parameter test runs opj_compress,
 * then opj_dump on its output, and parses the printed text to compare it with
 * j2k::read_parameters. Other tests go through j2k::decode_codestream to see which streams give an
 * image, or fill decoder planes directly to test colour conversion alone. The tool-based test
 * needs both programs on the PATH and fails without them.
 */
#include "J2kTestEncoder.h"
#include "j2k.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace quarnel;
namespace fs = std::filesystem;

namespace {

// Appends the low 16 bits with the high byte first, the byte order of codestream fields. Higher
// bits are dropped by the cast, so 0x12345 would be written as 23 45.
void put16(Bytes& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put32(Bytes& out, std::uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Builds a SIZ segment whose tile is as large as the image and whose offsets are all 0, so the
// stream has a single tile. The default ssiz of 7 means unsigned 8-bit samples, because the field
// stores the depth minus one and uses its top bit for the sign.
Bytes siz(std::uint32_t w, std::uint32_t h, std::uint32_t components, std::uint8_t ssiz = 7)
{
    Bytes out = {0xFF, 0x51};
    // The length counts itself but not the marker: 2 for the length, 2 for capabilities, 32 for
    // the eight sizes and 2 for the component count make 38, plus 3 per component. Three
    // components give 47.
    put16(out, 38 + 3 * components);
    put16(out, 0);
    // The order is fixed by the format: image size, image offset, tile size, tile offset, each as
    // x then y.
    for (std::uint32_t v : {w, h, 0u, 0u, w, h, 0u, 0u})
        put32(out, v);
    put16(out, components);
    for (std::uint32_t c = 0; c < components; ++c)
        out.insert(out.end(), {ssiz, 1, 1});
    return out;
}

// Builds a COD segment without precinct sizes. The two 4s are code-block exponents, stored as the
// exponent minus 2, so blocks are 64 × 64. Levels are written unchecked, which lets tests declare
// counts such as 33 or 255.
Bytes cod(std::uint8_t levels, std::uint16_t layers = 1, std::uint8_t transform = 1, std::uint8_t mct = 0)
{
    // The length 0x0C covers 2 length bytes, the style, the progression, 2 layer bytes, the
    // component transform and the 5 bytes from levels to transform. Adding a field means changing
    // it.
    Bytes out = {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00};
    put16(out, layers);
    out.insert(out.end(), {mct, levels, 4, 4, 0, transform});
    return out;
}

// 0x20 holds one guard bit above style 0, and 0x40 is exponent 8 shifted left by 3.
const Bytes kQcd = {0xFF, 0x5C, 0x00, 0x04, 0x20, 0x40};  // style 0, one exponent
// The four zero bytes after the tile index are the tile-part length; 0 means it runs to the end of
// the codestream, so tile data of any size can follow without patching this segment.
const Bytes kSot = {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
const Bytes kSod = {0xFF, 0x93};

// Puts SOC in front and joins the parts exactly as given. No EOC is added, so whatever follows SOD
// is tile data to the last byte, and a test can leave out, repeat or damage any segment.
Bytes codestream(const std::vector<Bytes>& parts)
{
    Bytes out = {0xFF, 0x4F};
    for (const Bytes& part : parts)
        append(out, part);
    return out;
}

// Repeatable filler, not encoded image data: 5, 42, 79 and so on. The first 0xFF would come at i =
// 242 (8959 = 34 × 256 + 255), so the lengths used here, at most 64, never contain something that
// looks like a marker.
Bytes tile_bytes(std::size_t n)
{
    Bytes out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(i * 37 + 5));
    return out;
}

// A scratch directory for the command-line oracles, removed afterwards.
class ScratchDir
{
public:
    ScratchDir()
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string, and path_ is taken only after the call succeeds.
        std::string pattern = (fs::temp_directory_path() / "velmora-j2k-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // Runs on early returns from ASSERT macros as well, so a failed case leaves no files behind.
    ~ScratchDir() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

void write_file(const fs::path& path, const Bytes& bytes)
{
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before an external tool opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const fs::path& path)
{
    // Stream buffer iterators copy every byte, whitespace included. A file that cannot be opened
    // gives an empty result, not an error.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path& path)
{
    const Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// A test image: components interleaved, samples of `depth` bits.
Bytes pnm(int channels, std::uint32_t w, std::uint32_t h, std::uint32_t maxval)
{
    // Binary PNM: P5 for one channel, P6 otherwise, with width, height and the maximum value as
    // text before the samples.
    std::string header = (channels == 1 ? "P5\n" : "P6\n") + std::to_string(w) + " " +
                         std::to_string(h) + "\n" + std::to_string(maxval) + "\n";
    Bytes out(header.begin(), header.end());
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                // A gradient with a different start for each channel, wrapped into 0 to maxval. In
                // the 19 × 11 image with maxval 4095, the last pixel is 18 × 7 + 10 × 13 = 256,
                // written as 01 00.
                const std::uint32_t v = (x * 7 + y * 13 + static_cast<std::uint32_t>(c) * 50) % (maxval + 1);
                // PNM samples take two bytes, high byte first, once the maximum exceeds 255.
                if (maxval > 255)
                    out.push_back(static_cast<std::uint8_t>(v >> 8));
                out.push_back(static_cast<std::uint8_t>(v));
            }
    return out;
}

// The "key=value" facts opj_dump prints about a codestream.
struct Dump
{
    std::map<std::string, std::string> values;  // first occurrence of each key
    // Precisions and signs have one entry per component in printed order, since their keys repeat
    // and a map would keep just one.
    std::vector<int> precisions;
    std::vector<int> signs;
    std::vector<std::pair<int, int>> steps;       // (mantissa, exponent)
    std::vector<std::pair<int, int>> precincts;   // (w, h) exponents
};

// The "(a,b)" pairs of a line, after its first "=".
std::vector<std::pair<int, int>> number_pairs(const std::string& line)
{
    std::vector<std::pair<int, int>> pairs;
    // Starting at the equals sign passes over any brackets in the label before it. A line without
    // one yields no pairs.
    std::size_t at = line.find('=');
    while (at != std::string::npos && (at = line.find('(', at)) != std::string::npos) {
        int a = 0, b = 0;
        // Only a bracket followed by two integers counts; anything else is skipped and the search
        // goes on.
        if (std::sscanf(line.c_str() + at, "(%d,%d)", &a, &b) == 2)
            pairs.emplace_back(a, b);
        // Steps past the current bracket; without this the next find would return the same
        // position forever.
        ++at;
    }
    return pairs;
}

Dump parse_dump(const std::string& text)
{
    Dump dump;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The two list lines are handled first and skip the word loop, since their values are
        // bracketed pairs and not single numbers.
        if (line.find("stepsizes") != std::string::npos) {
            dump.steps = number_pairs(line);
            continue;
        }
        if (line.find("preccintsize") != std::string::npos) {
            dump.precincts = number_pairs(line);
            continue;
        }
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            const std::size_t eq = word.find('=');
            if (eq == std::string::npos || eq == 0)
                continue;
            const std::string key = word.substr(0, eq);
            std::string value = word.substr(eq + 1);
            // Facts on one line are separated by commas, so "x1=37," must become 37 before it is
            // converted.
            if (!value.empty() && value.back() == ',')
                value.pop_back();
            if (key == "prec")
                dump.precisions.push_back(std::stoi(value));
            else if (key == "sgnd")
                dump.signs.push_back(std::stoi(value));
            else
                dump.values.emplace(key, value);
        }
    }
    return dump;
}

// Returns a printed fact as a number, and for a power such as 2^6 returns the exponent 6. A
// missing key throws, so a change in the tool's output fails the test instead of comparing against
// a made-up 0.
int dump_int(const Dump& d, const std::string& key)
{
    const auto it = d.values.find(key);
    if (it == d.values.end())
        throw std::runtime_error("opj_dump printed no " + key);
    std::string v = it->second;
    if (v.rfind("2^", 0) == 0)
        return std::stoi(v.substr(2));
    // Base 0 accepts both decimal and 0x-prefixed values.
    return static_cast<int>(std::stoul(v, nullptr, 0));
}

}  // namespace

// A failed read still moves the cursor. After the first four bytes two are left, so the second
// read takes them, runs out on the third and stops at 7; a caller cannot retry from the old
// position.
TEST(J2kCodestream, ReadsU32BigEndian)
{
    const Bytes data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    j2k::ByteCursor cursor{data, 0};
    EXPECT_EQ(j2k::read_u32_be(cursor), 0x12345678u);
    EXPECT_EQ(cursor.position, 4u);
    EXPECT_FALSE(j2k::read_u32_be(cursor));
    EXPECT_EQ(cursor.position, 7u);  // one past the first missing byte
}

// The parameters handed to band decoding against what opj_compress was asked for and
// what opj_dump reads from the same file.
TEST(J2kCodestream, ParametersMatchOpjCompressAndOpjDump)
{
    struct Case
    {
        std::string name;
        Bytes input;
        std::string extension;
        std::string options;
        std::uint8_t levels;
        std::uint8_t block_w, block_h;  // exponents as stored (size 2^(e+2))
        std::uint8_t transform;
        std::uint16_t layers;
        std::uint8_t progression;
    };
    // Headerless samples, one byte each: 37 × 23 pixels of 4 components, 3404 bytes. The -F option
    // of that case must state the same dimensions.
    Bytes raw4;
    for (std::uint32_t i = 0; i < 37 * 23 * 4; ++i)
        raw4.push_back(static_cast<std::uint8_t>(i * 11));
    // The numbers after the options are what those options should produce. In the first row -n 3
    // asks for 3 resolutions, hence 2 levels; -b 16,32 gives exponents 2 and 3, as 16 = 2^(2+2)
    // and 32 = 2^(3+2); -I selects transform 0; the three rates give 3 layers; RPCL is progression
    // 2. Without -n the tool uses 6 resolutions, so 5 levels.
    const Case cases[] = {
        {"gray-tiled", pnm(1, 37, 23, 255), "pgm",
         "-n 3 -b 16,32 -I -r 20,10,1 -p RPCL -c [64,64],[32,32] -SOP -EPH -t 16,16 -C hello",
         2, 2, 3, 0, 3, 2},
        {"rgb-default", pnm(3, 64, 48, 255), "ppm", "-p LRCP", 5, 4, 4, 1, 1, 0},
        {"rgb-irreversible", pnm(3, 40, 30, 255), "ppm", "-I -n 2 -b 4,8 -mct 0 -r 10 -p PCRL",
         1, 0, 1, 0, 1, 3},
        {"cmyk-raw", raw4, "raw", "-F 37,23,4,8,u -n 4 -p CPRL -M 1", 3, 4, 4, 1, 1, 4},
        {"gray-12bit", pnm(1, 19, 11, 4095), "pgm", "-n 1 -p RLCP", 0, 4, 4, 1, 1, 1},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = dir / (c.name + "." + c.extension), out = dir / (c.name + ".j2k"),
                       dump = dir / (c.name + ".txt");
        write_file(in, c.input);
        const std::string compress = "opj_compress -i " + in.string() + " -o " + out.string() + " " +
                                     c.options + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(compress.c_str()), 0) << compress;
        const std::string dump_cmd = "opj_dump -i " + out.string() + " -o " + dump.string() + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(dump_cmd.c_str()), 0) << dump_cmd;
        const Dump d = parse_dump(read_text(dump));
        // Must outlive params, whose tile_data points into these bytes.
        const Bytes stream = read_file(out);

        const auto params = j2k::read_parameters(stream);
        ASSERT_TRUE(params);
        const J2kSize& size = params->size;
        const J2kCoding& coding = params->coding;
        // x1 and y1 are the far edges of the image area. They equal width and height because no
        // case asks for an image offset.
        EXPECT_EQ(size.width, static_cast<std::uint32_t>(dump_int(d, "x1")));
        EXPECT_EQ(size.height, static_cast<std::uint32_t>(dump_int(d, "y1")));
        EXPECT_EQ(size.components, dump_int(d, "numcomps"));
        EXPECT_EQ(size.tile_width, static_cast<std::uint32_t>(dump_int(d, "tdx")));
        EXPECT_EQ(size.tile_height, static_cast<std::uint32_t>(dump_int(d, "tdy")));
        // Asserted before the loop because the same index is used on both lists.
        ASSERT_EQ(size.depths.size(), d.precisions.size());
        for (std::size_t i = 0; i < size.depths.size(); ++i) {
            EXPECT_EQ(size.depths[i], d.precisions[i]);
            EXPECT_EQ(size.signed_flags[i], d.signs[i]);
        }
        EXPECT_EQ(coding.levels, c.levels);
        EXPECT_EQ(coding.levels + 1, dump_int(d, "numresolutions"));
        EXPECT_EQ(coding.block_width_exp, c.block_w);
        // The dump prints the real block size as a power of two, which dump_int reduces to its
        // exponent, so the stored value needs 2 added: 4 + 2 matches 2^6.
        EXPECT_EQ(coding.block_width_exp + 2, dump_int(d, "cblkw"));
        EXPECT_EQ(coding.block_height_exp, c.block_h);
        EXPECT_EQ(coding.block_height_exp + 2, dump_int(d, "cblkh"));
        EXPECT_EQ(coding.block_style, dump_int(d, "cblksty"));
        EXPECT_EQ(coding.transform, c.transform);
        EXPECT_EQ(coding.transform, dump_int(d, "qmfbid"));
        EXPECT_EQ(coding.layers, c.layers);
        EXPECT_EQ(coding.layers, dump_int(d, "numlayers"));
        EXPECT_EQ(coding.progression, c.progression);
        EXPECT_EQ(coding.progression, dump_int(d, "prg"));
        EXPECT_EQ(coding.component_transform, dump_int(d, "mct") != 0);
        // Bit 0 of the coding style says that the segment carries precinct sizes. When it is clear
        // the parser must leave its list empty, whatever the dump prints.
        if ((dump_int(d, "csty") & 1) != 0) {
            ASSERT_EQ(coding.precincts.size(), d.precincts.size());
            for (std::size_t i = 0; i < d.precincts.size(); ++i)
                EXPECT_EQ(coding.precincts[i], std::make_pair(static_cast<std::uint8_t>(d.precincts[i].first),
                                                              static_cast<std::uint8_t>(d.precincts[i].second)));
        } else {
            EXPECT_TRUE(coding.precincts.empty());
        }
        EXPECT_EQ(params->quant.style, dump_int(d, "qntsty"));
        // Style 1 stores a single step from which the others are derived, so only the first
        // printed step is compared.
        ASSERT_EQ(params->quant.steps.size(), params->quant.style == 1 ? 1 : d.steps.size());
        for (std::size_t i = 0; i < params->quant.steps.size(); ++i) {
            const auto [mantissa, exponent] = d.steps[i];
            // Rebuilds the stored form. Style 0 keeps just an exponent in the top five bits of a
            // byte, so 8 becomes 64. Other styles put the exponent above an 11-bit mantissa:
            // exponent 9 with mantissa 1024 is 19456.
            const std::uint32_t expected = params->quant.style == 0
                                               ? static_cast<std::uint32_t>(exponent << 3)
                                               : static_cast<std::uint32_t>((exponent << 11) | mantissa);
            EXPECT_EQ(params->quant.steps[i], expected) << "step " << i;
        }
        // The tile data begins right after the first SOD that follows the first SOT.
        std::size_t sot = 2;
        while (!(stream[sot] == 0xFF && stream[sot + 1] == 0x90))
            ++sot;
        // The search starts at SOT, so an FF 93 pair within the main header cannot be taken for
        // the start of the data.
        std::size_t sod = sot;
        while (!(stream[sod] == 0xFF && stream[sod + 1] == 0x93))
            ++sod;
        // Comparing addresses, not contents, also shows that tile_data is a view of the stream and
        // not a copy.
        EXPECT_EQ(params->tile_data.data(), stream.data() + sod + 2);
        // The view runs to the end of the file. In the tiled case, 37 × 23 in 16 × 16 tiles, it
        // therefore includes the headers and data of the later tiles.
        EXPECT_EQ(params->tile_data.size(), stream.size() - sod - 2);

        // Decoded under the engine's own scheme: an image of the declared size.
        const auto image = j2k::decode_codestream(stream);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, size.width);
        EXPECT_EQ(image->height, size.height);
        // Four bytes per pixel whatever the component count. Only the shape is checked here, not
        // pixel values.
        EXPECT_EQ(image->data.size(), std::size_t{size.width} * size.height * 4);
    }

    // A JP2 file (box structure) is not a raw codestream.
    const fs::path in = dir / "box.pgm", out = dir / "box.jp2";
    write_file(in, pnm(1, 64, 64, 255));
    const std::string compress = "opj_compress -i " + in.string() + " -o " + out.string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(compress.c_str()), 0);
    const Bytes jp2 = read_file(out);
    ASSERT_GT(jp2.size(), 8u);
    // The first four bytes are the box length, so the box type starts at index 4. The size
    // assertion above keeps this index in range.
    EXPECT_EQ(jp2[4], 0x6A);  // the signature box
    EXPECT_FALSE(j2k::decode_codestream(jp2));
}

TEST(J2kCodestream, MarkerCases)
{
    const Bytes tile = tile_bytes(64);
    struct Case
    {
        std::string name;
        Bytes data;
        bool image;
    };
    // Most rows change one thing in a small valid stream. The short SIZ row lowers the length from
    // 41 to 37, under the minimum of 38. An FF 93 before SOT is read as an ordinary segment, so
    // its length of 2 is enough to step over it. The width rows fix the limit at 16384, and the
    // level rows fix it at 32.
    const Case cases[] = {
        {"SOC then EOC", {0xFF, 0x4F, 0xFF, 0xD9}, false},
        {"too short", {0xFF, 0x4F, 0xFF}, false},
        {"JP2 signature", {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A}, false},
        {"no SOT", codestream({siz(8, 8, 1), cod(1), kQcd}), false},
        {"SOT without SOD", codestream({siz(8, 8, 1), cod(1), kQcd, kSot}), false},
        {"EOC before SOD", codestream({siz(8, 8, 1), kSot, {0xFF, 0xD9}, kSod, tile}), false},
        {"no SIZ", codestream({cod(1), kQcd, kSot, kSod, tile}), false},
        {"two components", codestream({siz(8, 8, 2), kSot, kSod, tile}), false},
        {"five components", codestream({siz(8, 8, 5), kSot, kSod, tile}), false},
        {"gray", codestream({siz(8, 8, 1), kSot, kSod, tile}), true},
        {"zero width", codestream({siz(0, 8, 1), kSot, kSod, tile}), false},
        {"16384 wide", codestream({siz(16384, 2, 1), kSot, kSod, tile}), true},
        {"16385 wide", codestream({siz(16385, 2, 1), kSot, kSod, tile}), false},
        {"16385 high", codestream({siz(2, 16385, 1), kSot, kSod, tile}), false},
        {"nothing after SOD", codestream({siz(8, 8, 1), kSot, kSod}), false},
        {"COM between SOT and SOD", codestream({siz(8, 8, 1), kSot, {0xFF, 0x64, 0x00, 0x05, 0x00, 0x01, 0x41}, kSod, tile}), true},
        {"SOD before SOT is skipped", codestream({siz(8, 8, 1), {0xFF, 0x93, 0x00, 0x02}, kSot, kSod, tile}), true},
        {"short SIZ length", [&] { Bytes s = siz(8, 8, 1); s[3] = 37; return codestream({s, kSot, kSod, tile}); }(), false},
        {"truncated SIZ", [] { Bytes s = codestream({siz(8, 8, 3)}); s.erase(s.end() - 2, s.end()); return s; }(), false},
        {"truncated COD", codestream({siz(8, 8, 1), {0xFF, 0x52, 0x00, 0x0C, 0x00}}), false},
        {"truncated QCD", codestream({siz(8, 8, 1), {0xFF, 0x5C, 0x00}}), false},
        {"32 levels", codestream({siz(8, 8, 1), cod(32), kQcd, kSot, kSod, tile}), true},
        {"33 levels", codestream({siz(8, 8, 1), cod(33), kQcd, kSot, kSod, tile}), false},
        {"missing length", codestream({siz(8, 8, 1), {0xFF, 0x64, 0x00}}), false},
    };
    for (const Case& c : cases) {
        const auto image = j2k::decode_codestream(c.data);
        EXPECT_EQ(image.has_value(), c.image) << c.name;
        if (image) {
            EXPECT_EQ(image->data.size(), std::size_t{image->width} * image->height * 4) << c.name;
            // Every row that yields an image has one component, so red, green and blue must be
            // equal and alpha opaque. The filler data has no expected pixel values.
            for (std::size_t i = 0; i < image->data.size(); i += 4) {
                ASSERT_EQ(image->data[i], image->data[i + 1]) << c.name;
                ASSERT_EQ(image->data[i], image->data[i + 2]) << c.name;
                ASSERT_EQ(image->data[i + 3], 255) << c.name;
            }
        }
    }
    // The COM in the tile-part header is not part of the tile data.
    const Bytes with_com = codestream({siz(8, 8, 1), kSot, {0xFF, 0x64, 0x00, 0x05, 0x00, 0x01, 0x41}, kSod, tile});
    // The stream is a named variable because tile_data is read after this call and points into it.
    const auto params = j2k::read_parameters(with_com);
    ASSERT_TRUE(params);
    EXPECT_EQ(Bytes(params->tile_data.begin(), params->tile_data.end()), tile);
}

TEST(J2kCodestream, DefaultsWithoutCodAndQcd)
{
    for (std::uint32_t components : {1u, 3u, 4u}) {
        // The codestream is a temporary that ends with this statement, so tile_data must not be
        // read below; only the parsed settings are.
        const auto params = j2k::read_parameters(codestream({siz(8, 8, components), kSot, kSod, tile_bytes(8)}));
        ASSERT_TRUE(params);
        EXPECT_EQ(params->coding.levels, 5);
        EXPECT_EQ(params->coding.block_width_exp, 4);
        EXPECT_EQ(params->coding.block_height_exp, 4);
        EXPECT_EQ(params->coding.transform, 0);  // the 9/7 wavelet
        EXPECT_EQ(params->coding.layers, 1);
        // Without a COD segment, the component transform is on for exactly three components.
        EXPECT_EQ(params->coding.component_transform, components == 3);
        EXPECT_EQ(params->quant.style, 0);
        EXPECT_TRUE(params->quant.steps.empty());
    }
    // A later segment replaces an earlier one.
    const auto params = j2k::read_parameters(
        codestream({siz(4, 4, 1), cod(3), siz(9, 7, 3), cod(2, 1, 1, 1), kSot, kSod, tile_bytes(8)}));
    // The stream held 4 × 4 with 3 levels first, then 9 × 7 with 2 levels. Seeing 9 and 2 shows
    // that the last segment of each kind wins.
    ASSERT_TRUE(params);
    EXPECT_EQ(params->size.width, 9u);
    EXPECT_EQ(params->size.components, 3);
    EXPECT_EQ(params->coding.levels, 2);
    EXPECT_TRUE(params->coding.component_transform);
}

TEST(J2kCodestream, EveryPrefixOfAValidCodestreamIsAnImageOrNone)
{
    std::vector<std::vector<std::uint8_t>> gray = {std::vector<std::uint8_t>(16 * 12, 130)};
    // One sample differs from the flat 130, at x = 1, y = 1, so the image is not constant.
    gray[0][17] = 120;
    const std::optional<Bytes> stream = codec_test::encode_codestream(gray, 16, 12, 1, 2);
    ASSERT_TRUE(stream);
    // Covers the empty prefix and the full stream. A cut stream may give no image, but if it gives
    // one, it must have the full declared size of 768 bytes.
    for (std::size_t n = 0; n <= stream->size(); ++n) {
        const auto image = j2k::decode_codestream(ByteView(stream->data(), n));
        if (image) {
            EXPECT_EQ(image->data.size(), 16u * 12u * 4u);
        }
    }
}

// Samples are centred on 0, so 128 is added and the result clamped to 0 to 255: 200 becomes 328,
// then 255. NaN gives 0. In the irreversible row fractions are dropped, not rounded: 99.96 gives
// 99, 138.84 gives 138 and 145.72 gives 145.
TEST(J2kCodestream, ConversionTable)
{
    const J2kSize size;
    const J2kQuant quant;
    auto convert = [&](std::vector<std::vector<float>> planes, bool mct, std::uint8_t transform) {
        J2kCoding coding;
        coding.component_transform = mct;
        coding.transform = transform;
        // A 1 × 1 decoder with no tile data. Its planes are set by hand, so only the conversion
        // runs. A refused conversion becomes an empty Bytes, which the table can compare like any
        // other result.
        J2kDecoder decoder(ByteView{}, coding, quant, size, 1, 1);
        decoder.planes = std::move(planes);
        const auto image = j2k::planes_to_rgba(decoder);
        return image ? image->data : Bytes{};
    };
    using P = std::vector<std::vector<float>>;
    EXPECT_EQ(convert(P{{-128}}, false, 1), (Bytes{0, 0, 0, 255}));
    EXPECT_EQ(convert(P{{0}}, false, 1), (Bytes{128, 128, 128, 255}));
    EXPECT_EQ(convert(P{{200}}, false, 1), (Bytes{255, 255, 255, 255}));
    EXPECT_EQ(convert(P{{std::nanf("")}}, false, 1), (Bytes{0, 0, 0, 255}));
    EXPECT_EQ(convert(P{{-128}, {0}, {127}}, false, 0), (Bytes{0, 128, 255, 255}));
    // Reversible: G' = 0 - floor(-3 / 4) = 1.
    EXPECT_EQ(convert(P{{0}, {-1}, {-2}}, true, 1), (Bytes{127, 129, 128, 255}));
    // These values round to 0, -1 and -2, and must give the same pixel as those integers.
    EXPECT_EQ(convert(P{{0.4f}, {-1.4f}, {-2.4f}}, true, 1), (Bytes{127, 129, 128, 255}));
    // Irreversible: R = 128 - 28.04, G = 128 - 3.44136 + 14.28272, B = 128 + 17.72.
    EXPECT_EQ(convert(P{{0}, {10}, {-20}}, true, 0), (Bytes{99, 138, 145, 255}));
    // Four planes are treated as ink amounts: 127 is full ink in each, which gives black, and -128
    // in each is no ink, which gives white.
    EXPECT_EQ(convert(P{{127}, {127}, {127}, {127}}, false, 1), (Bytes{0, 0, 0, 255}));
    EXPECT_EQ(convert(P{{-128}, {-128}, {-128}, {-128}}, false, 1), (Bytes{255, 255, 255, 255}));
    // Two planes have no colour meaning here, so no image is produced.
    EXPECT_EQ(convert(P{{0}, {0}}, false, 1), Bytes{});
    // A plane shorter than the image reads as 0.
    EXPECT_EQ(convert(P{{}}, false, 1), (Bytes{128, 128, 128, 255}));
}

TEST(J2kCodestream, TestEncoderStreamsDecodeToTheirPixels)
{
    // One generator feeds all cases in turn, so adding or reordering cases changes the samples of
    // those after it.
    std::mt19937 rng(41);
    std::uniform_int_distribution<int> small(-3, 3);
    std::bernoulli_distribution sometimes(0.2);
    // About one sample in five moves by up to 3 from the base. With bases 126, 128 and 130, values
    // stay within 123 to 133, or -5 to 5 once centred, so the coded blocks need few bit-planes.
    auto samples = [&](std::size_t n, int base) {
        std::vector<std::uint8_t> out(n);
        for (auto& v : out)
            v = static_cast<std::uint8_t>(base + (sometimes(rng) ? small(rng) : 0));
        return out;
    };
    struct Case
    {
        std::string name;
        std::uint32_t w, h, components;
        std::uint8_t levels, block_exp;
    };
    const Case cases[] = {
        {"gray", 40, 28, 1, 1, 3},
        {"rgb", 48, 40, 3, 1, 3},
    };
    // Optional: when the variable is set, the encoded streams are also kept as files for use with
    // other tools. The checks are the same either way.
    const char* artifacts = std::getenv("VELMORA_TEST_ARTIFACTS");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::uint8_t>> components;
        for (std::uint32_t k = 0; k < c.components; ++k)
            components.push_back(samples(std::size_t{c.w} * c.h, 126 + 2 * static_cast<int>(k)));
        const std::optional<Bytes> stream = codec_test::encode_codestream(components, c.w, c.h, c.levels, c.block_exp);
        ASSERT_TRUE(stream) << "a block's data does not fit its window";
        if (artifacts) {
            fs::create_directories(artifacts);
            write_file(fs::path(artifacts) / ("j2k-encoder-" + c.name + ".j2k"), *stream);
        }
        const auto image = j2k::decode_codestream(*stream);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, c.w);
        ASSERT_EQ(image->height, c.h);
        // Equality is exact, so encoding and decoding together must lose nothing. A gray image has
        // one plane, which all three colour channels must repeat.
        for (std::size_t i = 0; i < std::size_t{c.w} * c.h; ++i)
            for (std::size_t ch = 0; ch < 3; ++ch)
                ASSERT_EQ(image->data[4 * i + ch], components[c.components == 1 ? 0 : ch][i])
                    << "pixel " << i << " channel " << ch;
    }
}

TEST(J2kCodestream, HostileSizesEndWithoutAnImage)
{
    struct Case
    {
        std::string name;
        Bytes data;
    };
    // Each header is well formed in length but declares too much. The first asks for 16384 × 16384
    // × 4, over a thousand million samples, and the last for 9 million samples from 20 bytes of
    // data.
    const Case cases[] = {
        // Four 16384 × 16384 planes: far over the sample budget.
        {"16384 square, four components", codestream({siz(16384, 16384, 4), kSot, kSod, tile_bytes(4)})},
        {"33 levels", codestream({siz(64, 64, 1), cod(33), kSot, kSod, tile_bytes(16)})},
        {"255 levels", codestream({siz(64, 64, 1), cod(255), kSot, kSod, tile_bytes(16)})},
        {"8000 square", codestream({siz(8000, 8000, 1), kSot, kSod, tile_bytes(16)})},
        // Within the budget, but far more decoding work than 20 bytes can carry.
        {"3000 square, short data", codestream({siz(3000, 3000, 1), cod(5, 0), kSot, kSod, tile_bytes(20)})},
    };
    for (const Case& c : cases) {
        // Keeps the table to its purpose: the longest stream is 93 bytes, so the refusal concerns
        // what is declared and not the amount of input.
        EXPECT_LT(c.data.size(), 100u) << c.name;
        EXPECT_FALSE(j2k::decode_codestream(c.data)) << c.name;
    }
}
