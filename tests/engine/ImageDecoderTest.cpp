// The image front end: dispatch by dictionary, the engine's own sample unpacking, the
// codecs it hands data to (libjpeg, Little CMS, the fax, JBIG2 and JPEG 2000 decoders),
// and images whose declared size must be refused before anything is allocated.
#include "FaxTiff.h"
#include "ImageTestData.h"
#include "J2kTestEncoder.h"
#include "Jbig2TestEncoder.h"
#include "image_decoder.h"
#include "j2k.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

using namespace quarnel;
using image_test::dict;
using image_test::Rgb;

namespace {

// The image's pixels as RGB triples; fails when any alpha is not 255.
std::vector<Rgb> rgb_of(const DecodedImage& image)
{
    std::vector<Rgb> out;
    for (std::size_t i = 0; i + 3 < image.data.size(); i += 4) {
        EXPECT_EQ(image.data[i + 3], 255) << "alpha of pixel " << i / 4;
        out.push_back({image.data[i], image.data[i + 1], image.data[i + 2]});
    }
    return out;
}

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

std::vector<Rgb> grays(std::initializer_list<int> levels)
{
    std::vector<Rgb> out;
    for (const int l : levels)
        out.push_back({static_cast<std::uint8_t>(l), static_cast<std::uint8_t>(l), static_cast<std::uint8_t>(l)});
    return out;
}

PdfDict with(PdfDict d, const std::string& key, PdfObject value)
{
    d.set(key, std::move(value));
    return d;
}

}  // namespace

TEST(ImageDecoder, SampleUnpackingTable)
{
    const Bytes profile = image_test::srgb_profile();
    PdfDict lookupByReference = dict("<< /Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 7 0 R] >>");
    PdfDict lookupStream = dict("<< /Width 3 /Height 1 >>");
    lookupStream.set("ColorSpace", PdfObject::array({PdfObject::name("Indexed"), PdfObject::name("DeviceRGB"),
                                                     PdfObject::integer(1),
                                                     PdfObject::stream({10, 20, 30, 40, 50, 60}, PdfDict())}));
    const struct {
        const char* name;
        PdfDict dict;
        Bytes data;
        std::optional<std::vector<Rgb>> pixels;  // none: no image
    } cases[] = {
        // Raw 8-bit samples; BitsPerComponent defaults to 8, surplus bytes are ignored.
        {"gray 3x2", dict("<< /Width 3 /Height 2 /ColorSpace /DeviceGray >>"), {0, 50, 100, 150, 200, 250},
         grays({0, 50, 100, 150, 200, 250})},
        {"gray short", dict("<< /Width 3 /Height 2 /ColorSpace /DeviceGray >>"), {0, 50, 100, 150, 200}, std::nullopt},
        {"gray surplus", dict("<< /Width 3 /Height 2 /ColorSpace /DeviceGray >>"), {0, 50, 100, 150, 200, 250, 9},
         grays({0, 50, 100, 150, 200, 250})},
        {"gray short name", dict("<< /Width 1 /Height 1 /ColorSpace /Gray >>"), {7}, grays({7})},
        // Inline abbreviations are expanded by the interpreter, not here.
        {"abbreviation", dict("<< /Width 1 /Height 1 /ColorSpace /G >>"), {7}, std::nullopt},
        {"rgb by default", dict("<< /Width 2 /Height 1 >>"), {1, 2, 3, 4, 5, 6},
         std::vector<Rgb>{{1, 2, 3}, {4, 5, 6}}},
        {"cmyk", dict("<< /Width 4 /Height 1 /ColorSpace /DeviceCMYK >>"),
         {0, 0, 0, 255, 255, 0, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0},
         std::vector<Rgb>{kBlack, {0, 255, 255}, {126, 255, 255}, kWhite}},
        {"cmyk short", dict("<< /Width 1 /Height 1 /ColorSpace /CMYK >>"), {1, 2, 3}, std::nullopt},
        {"iccbased array", dict("<< /Width 1 /Height 1 /ColorSpace [/ICCBased 5 0 R] >>"), {1, 2, 3}, std::nullopt},
        {"resource name", dict("<< /Width 1 /Height 1 /ColorSpace /CS0 >>"), {1, 2, 3}, std::nullopt},
        // A calibrated space is drawn as its device family.
        {"calrgb", dict("<< /Width 1 /Height 1 /ColorSpace [/CalRGB << >>] >>"), {1, 2, 3},
         std::vector<Rgb>{{1, 2, 3}}},
        {"separation", dict("<< /Width 1 /Height 1 /ColorSpace [/Separation /S /DeviceGray 4 0 R] >>"), {1},
         std::nullopt},
        {"16 bits", dict("<< /Width 1 /Height 1 /BitsPerComponent 16 >>"), Bytes(6, 0), std::nullopt},
        {"2 bits", dict("<< /Width 1 /Height 1 /BitsPerComponent 2 >>"), Bytes(6, 0), std::nullopt},
        {"no width", dict("<< /Height 1 >>"), {1, 2, 3}, std::nullopt},
        {"real height", dict("<< /Width 1 /Height 1.0 >>"), {1, 2, 3}, std::nullopt},
        // Width and Height keep their low 32 bits: 2^32 + 1 is 1.
        {"wide integer", dict("<< /Width 4294967297 /Height 1 >>"), {1, 2, 3}, std::vector<Rgb>{{1, 2, 3}}},
        // 4-bit gray: rows on byte boundaries, the fourth nibble of each row padding;
        // pixels without data stay white.
        {"gray4", dict("<< /Width 3 /Height 2 /BitsPerComponent 4 /ColorSpace /DeviceGray >>"),
         {0x0F, 0xF0, 0xF0, 0x0F}, grays({0, 255, 255, 255, 0, 0})},
        {"gray4 short", dict("<< /Width 3 /Height 2 /BitsPerComponent 4 >>"), {0x12, 0x30, 0x45},
         grays({17, 34, 51, 68, 85, 255})},
        // 1-bit: a 10-pixel row takes two bytes; 1 is white unless Decode starts with 1;
        // a missing byte reads as 0.
        {"bits", dict("<< /Width 10 /Height 2 /BitsPerComponent 1 /ColorSpace /DeviceGray >>"),
         {0xA5, 0x7F, 0x00, 0xC0},
         grays({255, 0, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255})},
        {"bits inverted", dict("<< /Width 10 /Height 2 /BitsPerComponent 1 /Decode [1 0] >>"),
         {0xA5, 0x7F, 0x00, 0xC0},
         grays({0, 255, 0, 255, 255, 0, 255, 0, 255, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0})},
        {"bits short", dict("<< /Width 3 /Height 2 /BitsPerComponent 1 /Decode [0.0 1.0] >>"), {0xE0},
         grays({255, 255, 255, 0, 0, 0})},
        {"bits short by rows", dict("<< /Width 3 /Height 4 /BitsPerComponent 1 /ColorSpace /DeviceGray >>"), {0xA0},
         grays({255, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0})},

        // Palettes: hival 1 and nine lookup bytes keep two entries, index 2 is black;
        // pixels without data stay white.
        {"indexed 8", dict("<< /Width 4 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <0a141e28323c465064>] >>"),
         {1, 0, 2}, std::vector<Rgb>{{40, 50, 60}, {10, 20, 30}, kBlack, kWhite}},
        {"indexed 4", dict("<< /Width 3 /Height 2 /BitsPerComponent 4 /ColorSpace [/Indexed /RGB 2 <0a141e28323c>] >>"),
         {0x01, 0x20, 0x10},
         std::vector<Rgb>{{10, 20, 30}, {40, 50, 60}, kBlack, {40, 50, 60}, {10, 20, 30}, kWhite}},
        {"indexed 1", dict("<< /Width 9 /Height 1 /BitsPerComponent 1 /ColorSpace [/Indexed /RGB 1 <ff000000ff00>] >>"),
         {0x81, 0x80},
         std::vector<Rgb>{{0, 255, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0},
                          {0, 255, 0}, {0, 255, 0}}},
        // The entries are in the base space: one byte each over gray, four over CMYK.
        {"indexed over gray", dict("<< /Width 3 /Height 1 /ColorSpace [/Indexed /DeviceGray 1 <40c0>] >>"), {1, 0, 1},
         grays({192, 64, 192})},
        {"indexed over cmyk", dict("<< /Width 2 /Height 1 /ColorSpace [/Indexed /DeviceCMYK 1 <ff000000000000ff>] >>"),
         {0, 1}, std::vector<Rgb>{{0, 255, 255}, kBlack}},
        // A Decode array maps samples to indices: [1 0] swaps a two-entry palette.
        {"indexed decode", dict("<< /Width 2 /Height 1 /BitsPerComponent 1 /Decode [1 0] "
                                "/ColorSpace [/Indexed /DeviceRGB 1 <ff0000 0000ff>] >>"),
         {0x40}, std::vector<Rgb>{{0, 0, 255}, {255, 0, 0}}},
        {"indexed hival missing", dict("<< /Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB /X <0102>] >>"),
         {0, 1}, std::vector<Rgb>{{1, 2, 0}, kBlack}},
        {"indexed lookup stream", lookupStream, {1, 0, 5}, std::vector<Rgb>{{40, 50, 60}, {10, 20, 30}, kBlack}},
        {"indexed lookup by reference", lookupByReference, {0}, std::nullopt},
        {"indexed three elements", dict("<< /Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1] >>"), {0},
         std::nullopt},
        {"indexed name only", dict("<< /Width 1 /Height 1 /ColorSpace /Indexed >>"), {0}, std::nullopt},
        {"indexed 2 bits", dict("<< /Width 4 /Height 1 /BitsPerComponent 2 /ColorSpace [/Indexed /RGB 3 "
                                "<000000 ff0000 00ff00 0000ff>] >>"),
         {0x1B}, std::vector<Rgb>{kBlack, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}}},
        // Samples of any depth and component count, through the Decode array.
        {"rgb 4 bits", dict("<< /Width 2 /Height 1 /BitsPerComponent 4 /ColorSpace /DeviceRGB >>"), {0xF0, 0x0F, 0x80},
         std::vector<Rgb>{{255, 0, 0}, {255, 136, 0}}},
        {"gray 16 bits", dict("<< /Width 2 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceGray >>"),
         {0xFF, 0xFF, 0x80, 0x00}, grays({255, 127})},
        {"gray 2 bits", dict("<< /Width 4 /Height 1 /BitsPerComponent 2 /ColorSpace /DeviceGray >>"), {0x1B},
         grays({0, 85, 170, 255})},
        {"gray decode", dict("<< /Width 2 /Height 1 /ColorSpace /DeviceGray /Decode [1 0] >>"), {0, 255},
         grays({255, 0})},
        {"rgb decode", dict("<< /Width 1 /Height 1 /ColorSpace /DeviceRGB /Decode [1 0 0 1 0 0.5] >>"), {255, 255, 255},
         std::vector<Rgb>{{0, 255, 127}}},
        {"16 bits short", dict("<< /Width 2 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceGray >>"), {0xFF, 0xFF, 0x80},
         std::nullopt},
        // Lab: always 8-bit samples; without Range, (255, 128, 128) is white.
        {"lab", dict("<< /Width 2 /Height 1 /ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] >>] >>"),
         {255, 128, 128, 0, 128, 128}, std::vector<Rgb>{kWhite, kBlack}},
        {"lab range", dict("<< /Width 1 /Height 1 /ColorSpace /Lab /Range [0 0 -128 127] >>"), {255, 128, 128},
         std::vector<Rgb>{kBlack}},
        {"lab short", dict("<< /Width 1 /Height 1 /ColorSpace /Lab >>"), {255, 128}, std::nullopt},
        // An embedded sRGB profile gives the samples back; a garbage one is skipped and
        // the raw path decides; _ICCN keeps its low 8 bits (259 is 3).
        {"icc", with(dict("<< /Width 2 /Height 1 >>"), "_ICCProfile", PdfObject::string(profile)),
         {10, 200, 30, 250, 128, 0}, std::vector<Rgb>{{10, 200, 30}, {250, 128, 0}}},
        {"icc garbage", with(dict("<< /Width 1 /Height 1 /ColorSpace /DeviceGray >>"), "_ICCProfile",
                             PdfObject::string(image_test::bytes_of("not a profile"))),
         {77}, grays({77})},
        {"icc 259", with(dict("<< /Width 1 /Height 1 /ColorSpace /DeviceGray /_ICCN 259 >>"), "_ICCProfile",
                         PdfObject::string(profile)),
         {10, 200, 30}, std::vector<Rgb>{{10, 200, 30}}},
        {"icc gray", with(dict("<< /Width 1 /Height 1 /ColorSpace /CS9 /_ICCN 1 >>"), "_ICCProfile",
                          PdfObject::string(profile)),
         {90}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<DecodedImage> image = image_decoder::decode_image(c.dict, c.data);
        ASSERT_EQ(image.has_value(), c.pixels.has_value());
        if (!image)
            continue;
        const std::vector<Rgb> got = rgb_of(*image);
        ASSERT_EQ(got.size(), c.pixels->size());
        EXPECT_EQ(std::uint64_t{image->width} * image->height, got.size());
        // Little CMS may move a level, and the Lab white point comes out a hair under 1,
        // which truncates to 254; everything else is exact.
        const int tolerance = c.dict.contains("_ICCProfile") || std::string_view(c.name).starts_with("lab") ? 1 : 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got[i][k], (*c.pixels)[i][k], tolerance) << "pixel " << i << " channel " << k;
    }
}

TEST(ImageDecoder, PaletteAndFilterHelpers)
{
    using image_decoder::Palette;
    EXPECT_EQ(image_decoder::chunk_rows(Bytes{1, 2, 3, 4, 5, 6, 7}, 5), (Palette{{1, 2, 3}, {4, 5, 6}, {7, 0, 0}}));
    EXPECT_EQ(image_decoder::chunk_rows(Bytes{1, 2, 3, 4, 5, 6, 7}, 1), (Palette{{1, 2, 3}}));
    EXPECT_TRUE(image_decoder::chunk_rows(Bytes{1, 2, 3}, 0).empty());

    const PdfObject inArray = dict("<< /F [/FlateDecode /DCTDecode] >>").get("F")->clone();
    EXPECT_TRUE(image_decoder::has_dct_filter(&inArray));
    const PdfObject alone = PdfObject::name("DCTDecode");
    EXPECT_FALSE(image_decoder::has_dct_filter(&alone));
    const PdfObject shortName = dict("<< /F [/DCT] >>").get("F")->clone();
    EXPECT_FALSE(image_decoder::has_dct_filter(&shortName));
    EXPECT_FALSE(image_decoder::has_dct_filter(nullptr));
}

TEST(ImageDecoder, DctImagesTakeTheirOwnSize)
{
    const std::vector<Rgb> quadrants = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}, {240, 240, 240}};
    const Bytes rgbJpeg = image_test::jpeg_quadrants(32, 16, quadrants, 3);
    const Bytes grayJpeg =
        image_test::jpeg_quadrants(16, 24, {{30, 30, 30}, {220, 220, 220}, {90, 90, 90}, {160, 160, 160}}, 1);
    // The dictionary's size, colour space and depth do not enter a DCT image.
    for (const char* entries : {"/Filter /DCTDecode /ColorSpace /DeviceCMYK", "/Filter /DCT",
                                "/Filter [/FlateDecode /DCTDecode]", "/Filter [/DCTDecode]"}) {
        SCOPED_TRACE(entries);
        const PdfDict d = dict("<< /Width 1 /Height 1 " + std::string(entries) + " >>");
        for (const auto& [jpeg, w, h, gray] : {std::tuple{&rgbJpeg, 32u, 16u, false}, {&grayJpeg, 16u, 24u, true}}) {
            const std::optional<DecodedImage> image = image_decoder::decode_image(d, *jpeg);
            ASSERT_TRUE(image);
            ASSERT_EQ(image->width, w);
            ASSERT_EQ(image->height, h);
            const std::vector<Rgb> px = rgb_of(*image);
            // The centre of each quadrant, within JPEG's loss.
            for (int q = 0; q < 4; ++q) {
                const std::uint32_t x = (q % 2) * w / 2 + w / 4, y = (q / 2) * h / 2 + h / 4;
                const Rgb want = gray ? grays({30, 220, 90, 160})[q] : quadrants[q];
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(px[y * w + x][k], want[k], 6) << "quadrant " << q;
            }
        }
    }
    const PdfDict dct = dict("<< /Width 32 /Height 16 /Filter /DCTDecode >>");
    EXPECT_FALSE(image_decoder::decode_image(dct, Bytes(rgbJpeg.begin(), rgbJpeg.begin() + 100))) << "cut header";
    EXPECT_FALSE(image_decoder::decode_image(dct, Bytes(96 * 3 * 16, 0x80))) << "raw samples under a DCT filter";
    // Data cut inside the scan still decodes: libjpeg fills what is missing.
    const std::size_t sos = image_test::find_marker(rgbJpeg, 0xDA);
    ASSERT_NE(sos, 0u);
    EXPECT_TRUE(image_decoder::decode_image(dct, Bytes(rgbJpeg.begin(), rgbJpeg.begin() + (sos + rgbJpeg.size()) / 2)));
    // Progressive files decode; one that makes libjpeg walk the image a few thousand
    // times is refused.
    EXPECT_TRUE(image_decoder::decode_image(dct, image_test::jpeg_quadrants(16, 16, quadrants, 3,
                                                                            image_test::JpegScans::progressive)));
    EXPECT_FALSE(image_decoder::decode_image(dct, image_test::jpeg_quadrants(16, 16, quadrants, 3,
                                                                             image_test::JpegScans::every_bit)));
    EXPECT_TRUE(image_decoder::decode_image(dct, image_test::jpeg_quadrants(16, 16, quadrants, 1,
                                                                            image_test::JpegScans::every_bit)))
        << "gray: fewer than a thousand scans";
    // A header that claims more pixels than the cap is refused before decompressing.
    Bytes huge = rgbJpeg;
    const std::size_t sof = image_test::find_marker(huge, 0xC0);
    ASSERT_NE(sof, 0u);
    huge[sof + 5] = huge[sof + 6] = huge[sof + 7] = huge[sof + 8] = 0xFF;  // 65535 × 65535
    EXPECT_FALSE(image_decoder::decode_image(dct, huge));
}

// Four-component JPEGs hold CMYK ink and convert as raw CMYK samples do: stored plainly,
// or inverted as Adobe writes them (CMYK or YCCK) with the Decode array that says so, at
// full size or reduced. Adobe's marker alone inverts nothing.
TEST(ImageDecoder, DctCmykConvertsAsRawCmykSamples)
{
    using image_test::CmykJpeg;
    const std::vector<image_test::Cmyk> inks = {{255, 0, 0, 0}, {0, 200, 255, 0}, {60, 20, 200, 40}, {0, 0, 0, 255}};
    // The raw path's colours for the inks, one pixel each, and for the inks inverted.
    const auto raw_colours = [&](bool inverted) {
        Bytes raw;
        for (const auto& ink : inks)
            for (const std::uint8_t v : ink)
                raw.push_back(inverted ? static_cast<std::uint8_t>(255 - v) : v);
        const auto image = image_decoder::decode_image(
            dict("<< /Width 4 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8 >>"), raw);
        EXPECT_TRUE(image);
        return image ? rgb_of(*image) : std::vector<Rgb>(4);
    };
    const std::vector<Rgb> straight = raw_colours(false), inverted = raw_colours(true);
    ASSERT_EQ(straight[0], (Rgb{0, 255, 255}));
    ASSERT_EQ(straight[3], kBlack);

    const std::string invert = " /Decode [1 0 1 0 1 0 1 0]";
    const struct {
        const char* what;
        CmykJpeg layout;
        std::string entries;
        DrawnSize drawn;
        std::uint32_t side;
        const std::vector<Rgb>& want;
    } cases[] = {
        {"plain", CmykJpeg::plain, "", {}, 32, straight},
        {"Adobe, inverted, with Decode", CmykJpeg::adobe, invert, {}, 32, straight},
        {"Adobe, YCCK, with Decode", CmykJpeg::adobe_ycck, invert, {}, 32, straight},
        {"Adobe, reduced by libjpeg", CmykJpeg::adobe, invert, {8, 8}, 8, straight},
        {"Adobe, without Decode", CmykJpeg::adobe, "", {}, 32, inverted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PdfDict d =
            dict("<< /Width 32 /Height 32 /ColorSpace /DeviceCMYK /Filter /DCTDecode" + c.entries + " >>");
        const Bytes jpeg = image_test::jpeg_cmyk_quadrants(32, 32, inks, c.layout);
        const std::optional<DecodedImage> image = image_decoder::decode_image(d, jpeg, nullptr, c.drawn);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, c.side);
        ASSERT_EQ(image->height, c.side);
        const std::vector<Rgb> px = rgb_of(*image);
        for (int q = 0; q < 4; ++q) {
            const std::uint32_t x = (q % 2) * c.side / 2 + c.side / 4, y = (q / 2) * c.side / 2 + c.side / 4;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(px[y * c.side + x][k], c.want[q][k], 6) << "quadrant " << q << " channel " << k;
        }
    }
}

// A JPEG drawn small is decoded by libjpeg at a reduced scale that still covers the drawn
// pixels, then sampled to them: the quadrants stay where they were, and a side drawn
// larger than the file keeps the file's size.
TEST(ImageDecoder, DctDrawnSmallDecodesReduced)
{
    EXPECT_EQ(image_decoder::dct_scale_eighths(800, 0), 8u);
    EXPECT_EQ(image_decoder::dct_scale_eighths(800, 100), 1u);
    EXPECT_EQ(image_decoder::dct_scale_eighths(800, 101), 2u);
    EXPECT_EQ(image_decoder::dct_scale_eighths(801, 101), 1u);  // libjpeg rounds up: 801 / 8 gives 101
    EXPECT_EQ(image_decoder::dct_scale_eighths(800, 401), 8u);
    EXPECT_EQ(image_decoder::dct_scale_eighths(800, 900), 8u);

    const std::vector<Rgb> quadrants = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}, {240, 240, 240}};
    const Bytes jpeg = image_test::jpeg_quadrants(256, 128, quadrants, 3);
    const PdfDict d = dict("<< /Width 256 /Height 128 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode >>");
    const struct {
        DrawnSize drawn;
        std::uint32_t width, height;
    } cases[] = {{{40, 20}, 40, 20}, {{33, 200}, 33, 128}, {{256, 128}, 256, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.drawn.columns) + " x " + std::to_string(c.drawn.rows));
        const std::optional<DecodedImage> image = image_decoder::decode_image(d, jpeg, nullptr, c.drawn);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, c.width);
        ASSERT_EQ(image->height, c.height);
        EXPECT_EQ(image->data.size(), image_decoder::decode_cost(d, c.drawn)) << "the budget's charge";
        const std::vector<Rgb> px = rgb_of(*image);
        for (int q = 0; q < 4; ++q) {
            const std::uint32_t x = (q % 2) * c.width / 2 + c.width / 4, y = (q / 2) * c.height / 2 + c.height / 4;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(px[y * c.width + x][k], quadrants[q][k], 8) << "quadrant " << q;
        }
    }
}

TEST(ImageDecoder, FaxJbig2AndJpeg2000Data)
{
    // An 16 × 3 bilevel picture: row 0 has black at 0-3, row 1 at 4-11, row 2 is white.
    const Bytes bits = {0xF0, 0x00, 0x0F, 0xF0, 0x00, 0x00};
    std::vector<Rgb> coded;  // the coded picture, black as black
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 16; ++c)
            coded.push_back((bits[r * 2 + c / 8] >> (7 - c % 8)) & 1 ? kBlack : kWhite);
    std::vector<Rgb> swapped = coded;
    for (Rgb& p : swapped)
        p = p == kBlack ? kWhite : kBlack;

    // Group 3 data from libtiff. BitsPerComponent 1 does not send it down the raw path.
    const std::optional<Bytes> g3 = fax_test::group3_data(16, 3, bits);
    ASSERT_TRUE(g3);
    const struct {
        const char* dict;
        std::optional<std::vector<Rgb>> pixels;
    } fax[] = {
        {"<< /Width 16 /Height 3 /Filter /CCITTFaxDecode /BitsPerComponent 1 >>", coded},
        {"<< /Width 16 /Height 3 /Filter /CCF /DecodeParms << /K 0 /BlackIs1 true >> >>", swapped},
        {"<< /Width 16 /Height 3 /Filter [/CCITTFaxDecode] /DecodeParms [<< /BlackIs1 true >>] >>", swapped},
        {"<< /Width 16 /Height 3 /Filter /CCITTFaxDecode /DecodeParms << /BlackIs1 1 >> >>", coded},
        // Group 4 rows are not decoded: they stay white.
        {"<< /Width 16 /Height 3 /Filter /CCITTFaxDecode /DecodeParms << /K -1 >> >>", std::vector<Rgb>(48, kWhite)},
        {"<< /Height 3 /Filter /CCITTFaxDecode >>", std::nullopt},
    };
    for (const auto& f : fax) {
        SCOPED_TRACE(f.dict);
        const std::optional<DecodedImage> image = image_decoder::decode_image(dict(f.dict), *g3);
        ASSERT_EQ(image.has_value(), f.pixels.has_value());
        if (image) {
            EXPECT_EQ(rgb_of(*image), *f.pixels);
        }
    }

    // JBIG2: a file (with the file id) and the same segments embedded; the image's own
    // BlackIs1 swaps the colours, DecodeParms' does not.
    Jbig2Bitmap bitmap(16, 3);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            bitmap.set_pixel(x, y, (bits[y * 2 + x / 8] >> (7 - x % 8)) & 1);
    codec_test::GenericRegion region;
    region.bitmap = bitmap;
    const Bytes segments = codec_test::page_segments(16, 3, {region});
    const Bytes file = codec_test::jbig2_file(segments);
    const struct {
        const char* entries;
        const Bytes* data;
        std::optional<std::vector<Rgb>> pixels;
    } jbig2[] = {
        {"/Filter /JBIG2Decode", &file, coded},
        {"/Filter /JBIG2Decode /BitsPerComponent 8", &segments, coded},
        {"/Filter [/JBIG2Decode] /BlackIs1 true", &file, swapped},
        {"/Filter /JBIG2Decode /DecodeParms << /BlackIs1 true >>", &segments, coded},
    };
    for (const auto& j : jbig2) {
        SCOPED_TRACE(j.entries);
        const std::optional<DecodedImage> image =
            image_decoder::decode_image(dict("<< /Width 16 /Height 3 " + std::string(j.entries) + " >>"), *j.data);
        ASSERT_EQ(image.has_value(), j.pixels.has_value());
        if (image) {
            EXPECT_EQ(rgb_of(*image), *j.pixels);
        }
    }
    // A page narrower than the image is read at its own row length.
    const Bytes narrow = codec_test::jbig2_file(codec_test::page_segments(8, 3, {region}));
    const std::optional<DecodedImage> wide =
        image_decoder::decode_image(dict("<< /Width 16 /Height 3 /Filter /JBIG2Decode >>"), narrow);
    ASSERT_TRUE(wide);
    std::vector<Rgb> left = coded;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (i % 16 >= 8)
            left[i] = kWhite;
    EXPECT_EQ(rgb_of(*wide), left);

    // JPEG 2000: the codestream's own answer, whatever the dictionary says.
    std::vector<std::uint8_t> gray(16 * 12, 130);
    gray[17] = 60;
    const std::optional<Bytes> codestream = codec_test::encode_codestream({gray}, 16, 12, 1, 2);
    ASSERT_TRUE(codestream);
    const std::optional<DecodedImage> jpx = image_decoder::decode_image(
        dict("<< /Width 1 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceCMYK /Filter /JPXDecode >>"), *codestream);
    ASSERT_TRUE(jpx);
    EXPECT_EQ(*jpx, *j2k::decode_codestream(*codestream));
    EXPECT_EQ(jpx->width, 16u);
    EXPECT_FALSE(image_decoder::decode_image(dict("<< /Width 12 /Height 8 /Filter /JPXDecode >>"), Bytes(96, 0)));
}

TEST(ImageDecoder, HostileSizesGiveNoImageAtOnce)
{
    const Bytes ten(10, 0x55);
    const Bytes profile = image_test::srgb_profile();
    const char* paths[] = {
        "/ColorSpace /DeviceGray",
        "/ColorSpace /DeviceRGB",
        "/ColorSpace /DeviceCMYK",
        "/BitsPerComponent 1",
        "/BitsPerComponent 4",
        "/ColorSpace [/Indexed /DeviceRGB 255 <00>]",
        "/ColorSpace [/Indexed /DeviceRGB 1 <00>] /BitsPerComponent 4",
        "/ColorSpace [/Indexed /DeviceRGB 1 <00>] /BitsPerComponent 1",
        "/ColorSpace /Lab",
        "/ColorSpace /DeviceGray /_ICCN 1 /HasProfile true",
        "/Filter /CCITTFaxDecode",
        "/Filter /CCITTFaxDecode /DecodeParms << /K -1 >>",
        "/Filter /JBIG2Decode",
        "/Filter /JPXDecode",
        "/Filter /DCTDecode",
    };
    // 2^31 square, and the first sizes past the 256 MiB cap, each with ten bytes.
    const char* sizes[] = {"/Width 2147483648 /Height 2147483648", "/Width 8193 /Height 8192",
                           "/Width 1 /Height 67108865", "/Width 4294967295 /Height 4294967295"};
    for (const char* size : sizes) {
        for (const char* path : paths) {
            SCOPED_TRACE(std::string(size) + " " + path);
            PdfDict d = dict("<< " + std::string(size) + " " + path + " >>");
            if (d.contains("HasProfile"))
                d.set("_ICCProfile", PdfObject::string(profile));
            EXPECT_FALSE(image_decoder::decode_image(d, ten));
        }
    }
    // The cap itself is reachable: a row of 2^26 pixels is exactly 256 MiB.
    EXPECT_EQ(image_decoder::rgba_size(1 << 13, 1 << 13), std::size_t{256} << 20);
    EXPECT_FALSE(image_decoder::rgba_size(1 << 13, (1 << 13) + 1));
    EXPECT_FALSE(image_decoder::rgba_size(0xFFFFFFFF, 0xFFFFFFFF));
}
