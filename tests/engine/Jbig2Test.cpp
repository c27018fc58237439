/*
 * Tests the JBIG2 decoder on streams built by the test-side encoder, mostly by comparing the
 * decoded page with the bitmap that went in. The broadest test also runs the external jbig2dec
 * tool on the same bytes through a scratch directory, which gives an opinion independent of this
 * code base. Others compare two decoding paths of the library with each other, or expect that no
 * image comes back. Streams take two forms, with a file header or as bare segments for embedded
 * use, and several tests run both. Fixed seeds make a failure repeatable.
 */
#include "Jbig2TestEncoder.h"
#include "jbig2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace quarnel;
namespace fs = std::filesystem;

namespace {

// Random pixels, with some rows repeating the one above so that typical prediction has
// rows to skip.
Jbig2Bitmap random_bitmap(std::mt19937& rng, std::uint32_t w, std::uint32_t h)
{
    Jbig2Bitmap b(w, h);
    std::bernoulli_distribution black(0.3), repeat(0.3);
    for (std::uint32_t y = 0; y < h; ++y) {
        // Row 0 has nothing above it, so y > 0 stops the test before a draw. A repeated row draws
        // no pixel values either, so changing this order changes the bitmaps a seed gives.
        const bool same = y > 0 && repeat(rng);
        for (std::uint32_t x = 0; x < w; ++x)
            b.set_pixel(x, y, same ? b.pixel(x, y - 1) : black(rng));
    }
    return b;
}

Jbig2Bitmap filled(std::uint32_t w, std::uint32_t h, int value)
{
    Jbig2Bitmap b(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            b.set_pixel(x, y, value);
    return b;
}

// Owns a fresh temporary directory for the files exchanged with jbig2dec. The constructor creates
// it or throws, and the destructor removes it with everything inside, so it has to outlive each
// use of a path obtained from it.
class ScratchDir
{
public:
    ScratchDir()
    {
        std::string pattern = (fs::temp_directory_path() / "velmora-jbig2-XXXXXX").string();
        // mkdtemp replaces the trailing X characters in place, so it needs the string's writable
        // buffer, and the real name can be kept only after the call.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

void write_file(const fs::path& path, const Bytes& bytes)
{
    // The stream is a temporary, flushed and closed at the end of this statement, so the file is
    // complete before another process opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// jbig2dec's PBM output for the data, as a bitmap; absent when it fails.
std::optional<Jbig2Bitmap> jbig2dec(const ScratchDir& dir, const Bytes& data, bool embedded)
{
    const fs::path in = dir / "in.jb2", out = dir / "out.pbm";
    // The name is reused from call to call. Without the removal, a run that writes nothing could
    // be judged by the previous run's picture.
    fs::remove(out);
    write_file(in, data);
    const std::string cmd = std::string("jbig2dec -q ") + (embedded ? "-e " : "") + "-t pbm -o " +
                            out.string() + " " + in.string() + " >/dev/null 2>&1";
    // A missing jbig2dec also lands here, because the shell then exits with a nonzero status. The
    // caller sees an absent bitmap in both cases.
    if (std::system(cmd.c_str()) != 0)
        return std::nullopt;
    std::ifstream pbm(out, std::ios::binary);
    std::string magic;
    std::uint32_t w = 0, h = 0;
    pbm >> magic >> w >> h;
    pbm.get();  // the single whitespace before the raster
    if (magic != "P4")
        return std::nullopt;
    Jbig2Bitmap b(w, h);
    // The raster goes straight into the bitmap's storage, which works because both pack 8 pixels
    // to a byte and pad each row to whole bytes: 37 pixels take 5 bytes. A short file sets the
    // stream's fail state, tested next.
    pbm.read(reinterpret_cast<char*>(b.data.data()), static_cast<std::streamsize>(b.data.size()));
    if (!pbm)
        return std::nullopt;
    return b;
}

std::string describe(const jbig2::AtPixel& p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }

// Causal AT pixels off the nominal places, per template.
std::vector<jbig2::AtPixel> other_at(int templ)
{
    // Template 0 takes four AT pixels and the others one. Causal means on an earlier row or to the
    // left on the same row, as (-5, 0) is, so the pixel is already decoded when it is read.
    switch (templ) {
    case 0:
        return {{4, -1}, {-5, 0}, {3, -2}, {-4, -3}};
    case 1:
        return {{-4, 0}};
    case 2:
        return {{3, -1}};
    default:
        return {{-5, -1}};
    }
}

void expect_same(const Jbig2Bitmap& a, const Jbig2Bitmap& b, const std::string& what)
{
    // The sizes are compared first so that the loops stay inside both bitmaps. A fatal failure
    // leaves only this helper, and the calling test continues.
    ASSERT_EQ(a.width, b.width) << what;
    ASSERT_EQ(a.height, b.height) << what;
    for (std::uint32_t y = 0; y < a.height; ++y)
        for (std::uint32_t x = 0; x < a.width; ++x)
            ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << what << " at " << x << "," << y;
}

}  // namespace

TEST(Jbig2, AgreesWithJbig2decForEveryTemplateAndOption)
{
    ScratchDir dir;
    std::mt19937 rng(42);
    const char* artifacts = std::getenv("VELMORA_TEST_ARTIFACTS");
    struct Size
    {
        std::uint32_t w, h;
    };
    for (const Size size : {Size{37, 23}, Size{1728, 120}}) {
        for (int templ = 0; templ < 4; ++templ)
            for (bool tpgdon : {false, true})
                for (bool nominal : {true, false}) {
                    // The fax-width page runs once per template, with both options on.
                    if (size.w == 1728 && (!tpgdon || nominal))
                        continue;
                    codec_test::GenericRegion region;
                    region.bitmap = random_bitmap(rng, size.w, size.h);
                    region.templ = templ;
                    region.tpgdon = tpgdon;
                    // An empty list stands for the nominal places, so it is filled only for the
                    // other case. The trace text below has to make the same substitution to print
                    // the positions in use.
                    if (!nominal)
                        region.at = other_at(templ);
                    std::string what = std::to_string(size.w) + "x" + std::to_string(size.h) + " template " +
                                       std::to_string(templ) + (tpgdon ? " TPGDON" : "") + " AT";
                    for (const auto& p : region.at.empty() ? jbig2::nominal_at_pixels(templ) : region.at)
                        what += describe(p);
                    const Bytes segments = codec_test::page_segments(size.w, size.h, {region});
                    const Bytes file = codec_test::jbig2_file(segments);
                    // Files are written only when the environment variable is set: 4 templates
                    // with and without typical prediction, each in both forms, make 16 files.
                    if (artifacts && size.w == 37 && nominal) {
                        // Seeds for the fuzz target.
                        const std::string base = "jbig2-t" + std::to_string(templ) + (tpgdon ? "-tpgdon" : "");
                        fs::create_directories(artifacts);
                        write_file(fs::path(artifacts) / (base + ".jb2"), file);
                        write_file(fs::path(artifacts) / (base + "-embedded.jb2"), segments);
                    }
                    for (bool embedded : {false, true}) {
                        SCOPED_TRACE(what + (embedded ? " embedded" : " file"));
                        const Bytes& data = embedded ? segments : file;
                        // The outside decoder runs first and must succeed, so a malformed stream
                        // from the encoder shows up here and is not blamed on the decoder under
                        // test.
                        const auto oracle = jbig2dec(dir, data, embedded);
                        ASSERT_TRUE(oracle) << "jbig2dec failed";
                        const auto ours = embedded ? jbig2::decode_embedded(data, size.w, size.h)
                                                   : jbig2::decode_file(data, size.w, size.h);
                        ASSERT_TRUE(ours);
                        expect_same(*ours, *oracle, "against jbig2dec");
                        // Both comparisons are kept because they separate causes. If the decoders
                        // agree with each other but not with this bitmap, the encoder is the one
                        // to look at.
                        expect_same(*ours, region.bitmap, "against the encoded bitmap");
                        // Here decode has to recognise the form by itself from the leading bytes.
                        // Only the presence of an image is checked, as the pixels were compared
                        // above.
                        EXPECT_TRUE(jbig2::decode(data, size.w, size.h)) << "file id dispatch";
                    }
                }
    }
}

TEST(Jbig2, FileHeaderFlagsPlaceTheFirstSegment)
{
    std::mt19937 rng(1);
    codec_test::GenericRegion region;
    region.bitmap = random_bitmap(rng, 16, 9);
    const Bytes segments = codec_test::page_segments(16, 9, {region});
    for (std::uint8_t flags : {0x01, 0x03}) {
        const Bytes file = codec_test::jbig2_file(segments, flags);
        // The header is 8 id bytes and 1 flag byte, 9 in all, plus a 4-byte page count unless bit
        // 1 of the flags is set, which makes 13. Misjudging that bit would start the first segment
        // four bytes off.
        EXPECT_EQ(file.size() - segments.size(), flags == 0x03 ? 9u : 13u);
        const auto page = jbig2::decode_file(file, 16, 9);
        ASSERT_TRUE(page);
        expect_same(*page, region.bitmap, "flags " + std::to_string(flags));
    }
}

TEST(Jbig2, RegionIsClippedToThePage)
{
    // 100 × 50 black at x 90 on a page 120 wide: only columns 90 to 119 change.
    codec_test::GenericRegion region;
    region.bitmap = filled(100, 50, 1);
    region.x = 90;
    region.y = 5;
    const auto page = jbig2::decode_file(codec_test::jbig2_file(codec_test::page_segments(120, 60, {region})), 120, 60);
    ASSERT_TRUE(page);
    // The region spans x 90 to 189 and y 5 to 54. Since 90 is not a multiple of 8, its bits also
    // have to be shifted against the page's bytes.
    for (std::uint32_t y = 0; y < 60; ++y)
        for (std::uint32_t x = 0; x < 120; ++x)
            ASSERT_EQ(page->pixel(x, y), x >= 90 && y >= 5 && y < 55) << x << "," << y;
}

TEST(Jbig2, CombinationOperators)
{
    // The page gets d = 0 0 1 1 by REPLACE, then the region s = 0 1 0 1 under each
    // operator.
    Jbig2Bitmap page_bits(4, 1), region_bits(4, 1);
    page_bits.set_pixel(2, 0, 1);
    page_bits.set_pixel(3, 0, 1);
    region_bits.set_pixel(1, 0, 1);
    region_bits.set_pixel(3, 0, 1);
    // Indexed by operator, then by pixel. The four pixels run through the pairs (d, s) = (0, 0),
    // (0, 1), (1, 0), (1, 1), so each row is the operator's truth table.
    const std::vector<std::vector<int>> expected = {
        {0, 1, 1, 1},  // OR
        {0, 0, 0, 1},  // AND
        {0, 1, 1, 0},  // XOR
        {1, 0, 0, 1},  // XNOR: white with white gives black
        {0, 1, 0, 1},  // REPLACE, and 5 to 7 alike
        {0, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1},
    };
    for (int op = 0; op < 8; ++op) {
        codec_test::GenericRegion first, second;
        first.bitmap = page_bits;
        // REPLACE sets the page to d whatever it held before, so the first region does not depend
        // on the operator being tested.
        first.op = 4;
        second.bitmap = region_bits;
        second.op = op;
        const auto page = jbig2::decode_file(codec_test::jbig2_file(codec_test::page_segments(4, 1, {first, second})), 4, 1);
        ASSERT_TRUE(page);
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(page->pixel(x, 0), expected[op][x]) << "operator " << op << " pixel " << x;
    }
}

TEST(Jbig2, SegmentsThatDrawNothingAreSkippedAndRegionsNotDecodedRefused)
{
    std::mt19937 rng(3);
    codec_test::GenericRegion region;
    region.bitmap = random_bitmap(rng, 20, 10);
    const Bytes page = codec_test::jbig2_segment(0, 48, codec_test::page_information(20, 10));
    // The contents are filler, so the stream decodes only if the segment is passed over by its
    // declared length and not parsed.
    const Bytes dictionary = codec_test::jbig2_segment(1, 0, Bytes(40, 0x5A));  // a symbol dictionary
    const Bytes stripe = codec_test::jbig2_segment(2, 50, {0, 0, 0, 9});         // end of stripe
    // Type 38 stands where page_segments writes 39, and this stream has no end-of-page segment, so
    // the page must come back without one.
    const Bytes generic = codec_test::jbig2_segment(3, 38, codec_test::generic_region_data(region));
    const Bytes eof = codec_test::jbig2_segment(4, 51, {});
    Bytes segments;
    for (const Bytes* part : {&page, &dictionary, &stripe, &generic, &eof})
        segments.insert(segments.end(), part->begin(), part->end());
    const auto from_file = jbig2::decode_file(codec_test::jbig2_file(segments), 20, 10);
    ASSERT_TRUE(from_file);
    expect_same(*from_file, region.bitmap, "file");
    const auto embedded = jbig2::decode_embedded(segments, 20, 10);
    ASSERT_TRUE(embedded);
    expect_same(*embedded, region.bitmap, "embedded");

    // A text region would be left white: the stream gives no image.
    const Bytes text = codec_test::jbig2_segment(1, 6, Bytes(40, 0x5A));
    Bytes withText;
    // The generic region that follows would decode on its own. The result shows that one region
    // left undrawn withholds the whole page, instead of giving a partly white one.
    for (const Bytes* part : {&page, &text, &generic, &eof})
        withText.insert(withText.end(), part->begin(), part->end());
    EXPECT_FALSE(jbig2::decode_file(codec_test::jbig2_file(withText), 20, 10));
    EXPECT_FALSE(jbig2::decode_embedded(withText, 20, 10));

    // Only the flag changes; the coded data stays arithmetic-coded. Reading it anyway would mean
    // guessing the coding, so no image is expected in either form.
    region.mmr = true;
    const Bytes mmr = codec_test::page_segments(20, 10, {region});
    EXPECT_FALSE(jbig2::decode_file(codec_test::jbig2_file(mmr), 20, 10));
    EXPECT_FALSE(jbig2::decode_embedded(mmr, 20, 10));
}

TEST(Jbig2, WithoutAPageDataIsReadAsOneRawRegion)
{
    std::mt19937 rng(4);
    codec_test::GenericRegion region;
    region.bitmap = random_bitmap(rng, 24, 12);
    // A file whose only segment is a region: no page, so the whole file (header
    // included) is taken as coded data.
    const Bytes file = codec_test::jbig2_file(codec_test::jbig2_segment(0, 39, codec_test::generic_region_data(region)));
    // Taking the header as coded data gives meaningless pixels, so the result is compared with
    // decode_raw on the same bytes and not with the bitmap that was encoded.
    const auto fallback = jbig2::decode_file(file, 24, 12);
    const auto raw = jbig2::decode_raw(file, 24, 12);
    ASSERT_TRUE(fallback && raw);
    expect_same(*fallback, *raw, "file without page information");

    // Embedded streams whose first header does not parse.
    const Bytes coded = codec_test::encode_generic_region(region.bitmap, 0, false, jbig2::nominal_at_pixels(0));
    const Bytes undefined_type = [] {
        // The header is well formed and the length correct; the type number alone must send the
        // data to the raw reading.
        Bytes b = codec_test::jbig2_segment(0, 63, Bytes(30, 0x11));
        return b;
    }();
    // The header promises 5000 bytes where 19 follow, so the segment would run past the end of the
    // data.
    const Bytes long_length = codec_test::jbig2_segment(0, 48, codec_test::page_information(24, 12), 5000);
    // 0xFFFFFFFF marks an unknown length, which JBIG2 allows for an immediate generic region but
    // not for page information.
    const Bytes unknown_page_length = codec_test::jbig2_segment(0, 48, codec_test::page_information(24, 12), 0xFFFFFFFF);
    for (const Bytes* data : {&coded, &undefined_type, &long_length, &unknown_page_length}) {
        const auto embedded = jbig2::decode_embedded(*data, 24, 12);
        const auto direct = jbig2::decode_raw(*data, 24, 12);
        // Arithmetic decoding yields a decision for whatever bytes it is given, so an image is
        // expected even from those that were never coded pixels.
        ASSERT_TRUE(embedded && direct);
        expect_same(*embedded, *direct, "raw reading");
    }
    // The raw reading of a plain coded stream is the encoded bitmap.
    expect_same(*jbig2::decode_embedded(coded, 24, 12), region.bitmap, "coded data alone");
    // Segments that parse but build no page: no image.
    EXPECT_FALSE(jbig2::decode_embedded(codec_test::jbig2_segment(0, 49, {}), 24, 12));
    EXPECT_FALSE(jbig2::decode_embedded(coded, 0, 12));
    // Only the first of these bytes agrees with the file id. Without the id decode_file gives no
    // image, unlike the file above, whose id is right and which falls back to the raw reading.
    EXPECT_FALSE(jbig2::decode_file(Bytes(8, 0x97), 24, 12));
}

TEST(Jbig2, ExhaustedDataDecodesFromFedBits)
{
    std::mt19937 rng(5);
    const Jbig2Bitmap bitmap = random_bitmap(rng, 40, 30);
    Bytes coded = codec_test::encode_generic_region(bitmap, 1, true, jbig2::nominal_at_pixels(1));
    // Keeping a third of the bytes makes the decoder run out partway down the bitmap, after some
    // rows have been decoded from real data.
    coded.resize(coded.size() / 3);
    Bytes padded = coded;
    // An FF followed by a byte above 8F reads as a marker: the MQ decoder stays there and feeds 1
    // bits. Explicit FF bytes therefore have to give the same picture as the end of the data.
    padded.insert(padded.end(), {0xFF, 0xFF, 0xFF});
    MqDecoder short_data(coded), fed(padded);
    const Jbig2Bitmap a = jbig2::decode_generic_region(short_data, 40, 30, 1, true, jbig2::nominal_at_pixels(1));
    const Jbig2Bitmap b = jbig2::decode_generic_region(fed, 40, 30, 1, true, jbig2::nominal_at_pixels(1));
    expect_same(a, b, "truncated against padded with FF");
    MqDecoder empty(ByteView{});
    // With no input at all the bitmap still has its full size: 50 pixels round up to 7 bytes a
    // row, for 50 rows.
    EXPECT_EQ(jbig2::decode_generic_region(empty, 50, 50, 2, false, jbig2::nominal_at_pixels(2)).data.size(), 7u * 50u);
}

TEST(Jbig2, HostileSizesEndAtOnce)
{
    std::mt19937 rng(6);
    codec_test::GenericRegion small;
    small.bitmap = random_bitmap(rng, 8, 8);
    // A page declared 0xFFFFFFF0 on both sides is cut to the image.
    {
        const Bytes segments = codec_test::page_segments(0xFFFFFFF0, 0xFFFFFFF0, {small});
        // The declared sides would need about 2^61 bytes, so the image size passed in has to limit
        // the page before anything is allocated.
        const auto page = jbig2::decode_file(codec_test::jbig2_file(segments), 1000, 1000);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->width, 1000u);
        EXPECT_EQ(page->height, 1000u);
        EXPECT_EQ(page->pixel(0, 0), small.bitmap.pixel(0, 0));
    }
    // A region far beyond the page, or at a position that would wrap, writes nothing.
    for (std::uint32_t x : {1000u, 0xFFFFFFF0u}) {
        codec_test::GenericRegion beyond = small;
        beyond.x = x;
        const auto page = jbig2::decode_file(codec_test::jbig2_file(codec_test::page_segments(1000, 1000, {beyond})), 1000, 1000);
        ASSERT_TRUE(page);
        EXPECT_TRUE(std::all_of(page->data.begin(), page->data.end(), [](std::uint8_t b) { return b == 0; }));
    }
    // A 60000 × 60000 region in a stream of under 100 bytes, for a 1000 × 1000 image.
    Bytes region_data;
    for (std::uint32_t v : {60000u, 60000u, 0u, 0u})
        for (int shift = 24; shift >= 0; shift -= 8)
            region_data.push_back(static_cast<std::uint8_t>(v >> shift));
    region_data.insert(region_data.end(), {0x00, 0x00, 3, 0xFF, 2, 0xFE, 0xFE, 0xFE, 0xFD, 0x12, 0x34});
    // The page is declared 0 × 0, yet the result is expected at the image's size: 1000 pixels are
    // 125 bytes a row, for 1000 rows. The region's own bitmap, built whole, would take 450 MB.
    Bytes segments = codec_test::jbig2_segment(0, 48, codec_test::page_information(0, 0));
    const Bytes region_segment = codec_test::jbig2_segment(1, 38, region_data);
    segments.insert(segments.end(), region_segment.begin(), region_segment.end());
    EXPECT_LT(segments.size(), 100u);
    for (bool embedded : {false, true}) {
        const Bytes data = embedded ? segments : codec_test::jbig2_file(segments);
        const auto page = embedded ? jbig2::decode_embedded(data, 1000, 1000) : jbig2::decode_file(data, 1000, 1000);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->data.size(), 125u * 1000u);
    }
    // A long-form referred-to count of 2^29 - 1 runs past the data: the walk ends.
    const Bytes long_form = {0, 0, 0, 1, 48, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    EXPECT_FALSE(jbig2::read_segment_header(long_form, 0));
}

TEST(Jbig2, RowWindowsMatchTheContextOfEveryPixel)
{
    // Any AT pixel a file may name, causal or not, reads what the per-pixel context reads:
    // pixels outside the bitmap and pixels not yet decoded as 0.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> offset(-128, 127), small(-4, 3), byte(0, 255);
    for (int templ = 0; templ < 4; ++templ)
        for (int round = 0; round < 6; ++round) {
            std::vector<jbig2::AtPixel> at;
            for (std::size_t i = 0; i < (templ == 0 ? 4u : 1u); ++i) {
                // Rounds 0 to 4 keep offsets between -4 and 3, near the pixel being decoded, where
                // positions to the right or below are not decoded yet. Round 5 draws from the
                // whole signed-byte range and mostly lands outside a 29 × 17 bitmap.
                const bool wide = round == 5;
                at.push_back({static_cast<std::int8_t>(wide ? offset(rng) : small(rng)),
                              static_cast<std::int8_t>(wide ? offset(rng) : small(rng))});
            }
            // Random bytes are enough: both paths must make the same decisions from them, and one
            // differing context soon throws the rest apart.
            Bytes coded(64);
            for (auto& b : coded)
                b = static_cast<std::uint8_t>(byte(rng));
            const std::uint32_t w = 29, h = 17;
            const bool tpgdon = round % 2 == 1;
            MqDecoder fast_decoder(coded);
            const Jbig2Bitmap fast = jbig2::decode_generic_region(fast_decoder, w, h, templ, tpgdon, at);

            // A second decoder and new contexts are needed because decoding moves through the data
            // and adapts the contexts. 65536 entries hold template 0's 16-bit contexts, and the
            // other templates use fewer.
            MqDecoder decoder(coded);
            std::vector<MqContext> contexts(65536);
            Jbig2Bitmap reference(w, h);
            int ltp = 0;
            for (std::uint32_t y = 0; y < h; ++y) {
                if (tpgdon) {
                    // The decoded bit says whether the typical state changes, not what it is, so
                    // ltp has to survive from row to row.
                    ltp ^= jbig2::mq_decode(decoder, contexts[jbig2::sltp_context(templ)]);
                    if (ltp) {
                        // In row 0 the condition y > 0 keeps the loop from running, so a typical
                        // first row stays white, as if copied from a white row above.
                        for (std::uint32_t x = 0; x < w && y > 0; ++x)
                            reference.set_pixel(x, y, reference.pixel(x, y - 1));
                        continue;
                    }
                }
                for (std::uint32_t x = 0; x < w; ++x)
                    reference.set_pixel(x, y,
                                        jbig2::mq_decode(decoder, contexts[jbig2::generic_context(reference, x, y, templ, at)]));
            }
            std::string what = "template " + std::to_string(templ) + (tpgdon ? " TPGDON" : "") + " AT";
            for (const auto& p : at)
                what += describe(p);
            expect_same(fast, reference, what);
        }
}

TEST(Jbig2, DecodingWorkIsBoughtByTheDataAndThePagesSpare)
{
    // Five bytes asking for an 8192 × 8192 region: 67 million decisions, past what the
    // bytes and the spare buy. The stream ends at once, without an image.
    const Bytes five = {0x12, 0x34, 0x56, 0x78, 0x9A};
    EXPECT_FALSE(jbig2::decode_embedded(five, 8192, 8192));

    // A blank page codes to a few bytes and still decodes, from the page's spare.
    codec_test::GenericRegion blank;
    blank.bitmap = Jbig2Bitmap(1000, 1000);
    const Bytes blank_file = codec_test::jbig2_file(codec_test::page_segments(1000, 1000, {blank}));
    EXPECT_LT(blank_file.size(), 200u);
    // The first decode makes 1,000,000 decisions and its few bytes pay for little, so roughly half
    // a million of the spare remains. That is too little for the same image again.
    DecodeAllowance page(1'500'000);
    const auto first = jbig2::decode_file(blank_file, 1000, 1000, &page);
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::all_of(first->data.begin(), first->data.end(), [](std::uint8_t b) { return b == 0; }));
    // The page's images share the spare: the same image again finds too little of it
    // left, and is refused before it spends any.
    const std::uint64_t left = page.spare();
    EXPECT_LT(left, 600'000u);
    EXPECT_FALSE(jbig2::decode_file(blank_file, 1000, 1000, &page));
    // An unchanged balance shows that the check comes before the spending, so a refused image
    // takes nothing from those after it.
    EXPECT_EQ(page.spare(), left);
    // Data that codes its pixels pays for itself even with the spare spent.
    std::mt19937 rng(12);
    codec_test::GenericRegion busy;
    busy.bitmap = random_bitmap(rng, 300, 200);
    const Bytes busy_file = codec_test::jbig2_file(codec_test::page_segments(300, 200, {busy}));
    const auto paid = jbig2::decode_file(busy_file, 300, 200, &page);
    ASSERT_TRUE(paid);
    expect_same(*paid, busy.bitmap, "decoded on its own bytes");

    // Full-page regions of typical prediction cost a decision a row each, but are
    // combined into the page pixel by pixel: past four times the image's area, no image.
    codec_test::GenericRegion copied;
    copied.bitmap = Jbig2Bitmap(1000, 1000);
    copied.tpgdon = true;
    for (std::size_t count : {4u, 5u}) {
        // Each region adds 1,000,000 pixels of combining. Four reach exactly four times the
        // image's area and are accepted; the fifth goes over.
        const std::vector<codec_test::GenericRegion> regions(count, copied);
        const Bytes file = codec_test::jbig2_file(codec_test::page_segments(1000, 1000, regions));
        EXPECT_LT(file.size(), 1000u);
        EXPECT_EQ(jbig2::decode_file(file, 1000, 1000).has_value(), count == 4u) << count << " regions";
    }
}
