// A generated page with one image of every kind the engine decodes, image XObjects and
// inline images side by side: each must reach the display list at its place, and the
// rendered page must show its pixels there, checked at the centre of every source pixel.
#include "EnginePdf.h"
#include "FaxTiff.h"
#include "ImageTestData.h"
#include "J2kTestEncoder.h"
#include "Jbig2TestEncoder.h"
#include "PngWriter.h"
#include "document.h"
#include "quarnel.h"
#include "font_cache.h"
#include "interpreter.h"
#include "rasterizer.h"
#include "resources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace quarnel;
using image_test::Rgb;

namespace {

constexpr double kCell = 40;   // each image is drawn into a 40 × 40 point square
constexpr double kPitch = 48;  // cells sit on this grid, 8 points apart
constexpr int kColumns = 5;
// One 8-point margin plus five pitches, 248 points. The integer 48 repeats kPitch, so the two must
// change together.
constexpr std::uint32_t kPageWidth = 8 + kColumns * 48;
// Three rows of five give 15 cells, and page_images() fills 14. A sixteenth image, k = 15, would
// get y = 152 - 8 - 40 - 144 = -40 and fall below the page, so a fourth row must be added here
// first.
constexpr std::uint32_t kPageHeight = 8 + 3 * 48;

// One cell of the page: how the image is written into the PDF and what must be seen once it is
// drawn.
struct PageImage
{
    std::string name;
    // Being empty is what marks an inline image: image_page() then copies `data` straight into the
    // content stream.
    std::string xobject;  // the image XObject's stream dictionary entries, or empty
    std::string data;     // its stream data, or the inline image's dictionary, ID, data and EI
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Must hold exactly width × height entries; the test asserts this before it indexes them.
    std::vector<Rgb> pixels;  // expected, row by row from the top
    // The largest difference allowed per colour channel: 0 for exact kinds, more where a lossy
    // codec or a colour conversion may round.
    int tolerance = 0;
};

// Expects 0 to 255; the cast would wrap a larger level.
Rgb gray(int level)
{
    const auto l = static_cast<std::uint8_t>(level);
    return {l, l, l};
}

// Copies by iterator range, so zero bytes inside the image data are kept and do not end the
// string.
std::string text_of(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The lower-left corner of cell k in page space.
std::pair<double, double> cell_origin(std::size_t k)
{
    // PDF y grows upwards, so rows are counted down from the page top. Cell 0 lies at (8, 104);
    // cell 7 is column 2 of row 1, at (8 + 2 · 48, 104 - 48) = (104, 56).
    const double x = 8 + static_cast<double>(k % kColumns) * kPitch;
    const double y = kPageHeight - 8 - kCell - static_cast<double>(k / kColumns) * kPitch;
    return {x, y};
}

std::vector<PageImage> page_images()
{
    std::vector<PageImage> images;
    // No /BitsPerComponent is given, and the expected pixels hold the engine to reading one byte
    // per sample.
    images.push_back({"gray", "/Width 3 /Height 2 /ColorSpace /DeviceGray", text_of({0, 60, 120, 180, 240, 30}), 3, 2,
                      {gray(0), gray(60), gray(120), gray(180), gray(240), gray(30)}});
    images.push_back({"rgb", "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB",
                      text_of({255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 200, 10}), 2, 2,
                      {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 200, 10}}});
    // The first pixel is full black ink alone, the second full cyan alone, which must come out as
    // red 0 with green and blue full.
    images.push_back({"cmyk", "/Width 2 /Height 1 /ColorSpace /DeviceCMYK", text_of({0, 0, 0, 255, 255, 0, 0, 0}), 2,
                      1, {{0, 0, 0}, {0, 255, 255}}});
    // The table has two entries. Index 1 picks 0080ff and index 0 picks ff8000, while index 9 lies
    // past the table and must show black.
    images.push_back({"indexed", "/Width 3 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <ff8000 0080ff>]",
                      text_of({1, 0, 9}), 3, 1, {{0, 128, 255}, {255, 128, 0}, {0, 0, 0}}});
    // Ten pixels need two bytes a row, the last six bits being padding. 0xA5 0x40 reads 10100101
    // 01 from the highest bit down; 0xFF 0x80 gives nine ones and a zero. A reader that did not
    // restart each row on a byte would shift the second row.
    images.push_back({"1-bit", "/Width 10 /Height 2 /BitsPerComponent 1 /ColorSpace /DeviceGray",
                      text_of({0xA5, 0x40, 0xFF, 0x80}), 10, 2, {}});
    for (const int bit : {1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0})
        images.back().pixels.push_back(gray(bit * 255));
    // Each row takes two bytes, the last half byte being padding. A 4-bit sample scales by 255 /
    // 15 = 17, so 0x0F 0x80 gives 0, 15 and 8, shown as 0, 255 and 136.
    images.push_back({"4-bit", "/Width 3 /Height 2 /BitsPerComponent 4 /ColorSpace /DeviceGray",
                      text_of({0x0F, 0x80, 0x35, 0xA0}), 3, 2,
                      {gray(0), gray(255), gray(136), gray(51), gray(85), gray(170)}});
    // With the default range of -100 to 100, the byte 128 means a* and b* of about 0.4, not quite
    // neutral. That is why white and black are given a tolerance of 1.
    images.push_back({"lab", "/Width 2 /Height 1 /ColorSpace [/Lab << /WhitePoint [0.9642 1 0.8249] >>]",
                      text_of({255, 128, 128, 0, 128, 128}), 2, 1, {gray(255), gray(0)}, 1});
    const std::vector<Rgb> quadrants = {{250, 20, 20}, {20, 250, 20}, {20, 20, 250}, {200, 200, 60}};
    // Each quadrant is exactly one 8 × 8 JPEG block, so no block mixes two colours and the loss
    // stays small enough for a tolerance of 4.
    images.push_back({"dct", "/Width 16 /Height 16 /ColorSpace /DeviceRGB /Filter /DCTDecode",
                      text_of(image_test::jpeg_quadrants(16, 16, quadrants, 3)), 16, 16, {}, 4});
    // Quadrants are ordered top left, top right, bottom left, bottom right: x = 9, y = 3 gives 0 ·
    // 2 + 1, the second colour.
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            images.back().pixels.push_back(quadrants[(y / 8) * 2 + x / 8]);
    std::string profile;
    // The binary profile is spelled as hex digits so that it can stand in the dictionary as a
    // <...> string, where raw bytes could break the syntax.
    for (const std::uint8_t b : image_test::srgb_profile()) {
        static const char* hex = "0123456789abcdef";
        profile += hex[b >> 4];
        profile += hex[b & 15];
    }
    // An sRGB profile should leave RGB samples as they are, apart from rounding.
    images.push_back({"icc", "/Width 2 /Height 1 /ColorSpace /DeviceRGB /_ICCN 3 /_ICCProfile <" + profile + ">",
                      text_of({10, 200, 30, 250, 128, 0}), 2, 1, {{10, 200, 30}, {250, 128, 0}}, 1});

    // The bilevel codecs share one 16 × 3 picture: black at 0-3 of row 0 and 4-11 of row 1.
    const Bytes bits = {0xF0, 0x00, 0x0F, 0xF0, 0x00, 0x00};
    // The same bits feed both encoders and the expected pixels, so the CCITT and JBIG2 cells must
    // look alike.
    std::vector<Rgb> bilevel;
    Jbig2Bitmap bitmap(16, 3);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            // A set bit is black, and the highest bit is the leftmost pixel. For x = 5, y = 1 the
            // byte is bits[2] = 0x0F, shifted right by 2, which gives 1: black.
            const int black = (bits[y * 2 + x / 8] >> (7 - x % 8)) & 1;
            bilevel.push_back(gray(black ? 0 : 255));
            bitmap.set_pixel(x, y, black);
        }
    const std::optional<Bytes> g3 = fax_test::group3_data(16, 3, bits);
    // If the encoder gives nothing, the entry is still added with empty data, so the cells after
    // it keep their numbers.
    images.push_back({"ccitt", "/Width 16 /Height 3 /BitsPerComponent 1 /Filter /CCITTFaxDecode",
                      g3 ? text_of(*g3) : std::string(), 16, 3, bilevel});
    codec_test::GenericRegion region;
    region.bitmap = bitmap;
    images.push_back({"jbig2", "/Width 16 /Height 3 /BitsPerComponent 1 /Filter /JBIG2Decode",
                      text_of(codec_test::jbig2_file(codec_test::page_segments(16, 3, {region}))), 16, 3, bilevel});

    // A flat grey picture with one differing sample, at x = 1, y = 1, so that a decoder that loses
    // detail or shifts the picture can be told from a correct one.
    std::vector<std::uint8_t> samples(16 * 12, 130);
    samples[17] = 120;  // the test encoder's windows hold only a little detail
    const std::optional<Bytes> codestream = codec_test::encode_codestream({samples}, 16, 12, 1, 2);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(codestream);
    // Neither a colour space nor a bit depth is given: a JPEG 2000 codestream describes its own
    // components.
    images.push_back({"jpx", "/Width 16 /Height 12 /Filter /JPXDecode", codestream ? text_of(*codestream) : "", 16, 12,
                      {}, 2});
    for (const std::uint8_t s : samples)
        images.back().pixels.push_back(gray(s));

    // Inline images: short filter names are expanded and applied, alone or in an array.
    images.push_back({"inline AHx", "", "BI /W 2 /H 1 /BPC 8 /CS /G /F /AHx ID ff40> EI", 2, 1, {gray(255), gray(64)}});
    // The hex digits 41 and 42 become the samples 0x41 and 0x42. Were the filter left unapplied,
    // the characters themselves would be read as samples.
    images.push_back({"inline [AHx]", "", "BI /W 2 /H 1 /BPC 8 /CS /G /F [/AHx] ID 4142> EI", 2, 1,
                      {gray(0x41), gray(0x42)}});
    return images;
}

// Keeps the file together with its expectations: cell k of the PDF is images[k].
struct Page
{
    std::string pdf;
    std::vector<PageImage> images;
};

// Writes each image into its cell and wraps the result in a one-page PDF. Streams are added first
// because the page dictionary refers to them by the object numbers that add_stream returns.
Page image_page()
{
    Page page{{}, page_images()};
    EnginePdf pdf;
    std::string xobjects;
    std::string content;
    for (std::size_t k = 0; k < page.images.size(); ++k) {
        const PageImage& image = page.images[k];
        const auto [x, y] = cell_origin(k);
        // An image fills the unit square, so `cm` both sizes it to the cell and moves it there.
        // The q and Q around each image undo the matrix; without them each cell would be scaled
        // again by the ones before it.
        content += "q " + std::to_string(kCell) + " 0 0 " + std::to_string(kCell) + " " + std::to_string(x) + " " +
                   std::to_string(y) + " cm ";
        if (image.xobject.empty()) {
            content += image.data;
        } else {
            // Names are numbered by cell, so inline images simply leave their numbers unused in
            // the resource dictionary.
            const std::string name = "/Im" + std::to_string(k);
            xobjects += name + " " +
                        std::to_string(pdf.add_stream("/Type /XObject /Subtype /Image " + image.xobject, image.data)) +
                        " 0 R ";
            content += name + " Do";
        }
        content += " Q\n";
    }
    const int contents = pdf.add_stream("", content);
    const int catalog = pdf.add_catalog_with_pages(
        {"<< /Type /Page /MediaBox [0 0 " + std::to_string(kPageWidth) + " " + std::to_string(kPageHeight) +
         "] /Resources << /XObject << " + xobjects + ">> >> /Contents " + std::to_string(contents) + " 0 R >>"});
    page.pdf = pdf.build(catalog);
    return page;
}

}  // namespace

// Checks the page in two passes. The first runs the interpreter and compares the display list's
// geometry, which tells a misplaced image from a badly decoded one; the second renders the same
// bytes through the C interface and compares colours.
TEST(ImagePage, EveryKindOfImageShowsItsPixelsAtItsPlace)
{
    const Page page = image_page();
    auto loaded = Document::load(EnginePdf::bytes(page.pdf));
    const Document* doc = std::get_if<Document>(&loaded);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->pages().size(), 1u);
    const PageInfo& info = doc->pages()[0];
    FontCache fonts;
    Interpreter interpreter(info.width, info.height);
    // Resources go in before run(), since the content stream's Do operators look their names up
    // there.
    interpreter.set_resources(Resources::load(info.dict(), doc->xref(), doc->file(), fonts));
    const DisplayList& list = interpreter.run(info.content());
    EXPECT_FALSE(interpreter.image_failed());

    // Pointers into the display list, valid while `list` is neither changed nor destroyed.
    std::vector<const DisplayItem::Image*> items;
    for (const DisplayItem& item : list.items)
        if (const auto* image = std::get_if<DisplayItem::Image>(&item.value()))
            items.push_back(image);
    // Fatal, because the loop below indexes page.images by item number. It relies on items coming
    // in the order they are drawn.
    ASSERT_EQ(items.size(), page.images.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
        SCOPED_TRACE(page.images[k].name);
        const auto [x, y] = cell_origin(k);
        // Exact comparison of doubles works because every coordinate is a small whole number,
        // which survives being written as decimal text.
        EXPECT_EQ(items[k]->x, x);
        EXPECT_EQ(items[k]->y, y);
        EXPECT_EQ(items[k]->w, kCell);
        EXPECT_EQ(items[k]->h, kCell);
        // No device scale was set, so the items must carry the full source size.
        EXPECT_EQ(items[k]->width, page.images[k].width);
        EXPECT_EQ(items[k]->height, page.images[k].height);
    }

    // The page through the C interface at two pixels a point.
    constexpr std::uint32_t kScale = 2;
    constexpr std::uint32_t width = kPageWidth * kScale, height = kPageHeight * kScale;
    QuarnelDoc* handle = quarnel_open(reinterpret_cast<const unsigned char*>(page.pdf.data()),
                                      static_cast<std::uint32_t>(page.pdf.size()));
    ASSERT_NE(handle, nullptr);
    // Four bytes a pixel with no padding between rows. Starting from zero makes an unpainted pixel
    // fail the alpha check below.
    Bytes rgba(std::size_t{width} * height * 4, 0);
    const bool rendered = quarnel_render_page(handle, 0, width, height, rgba.data());
    // Closed before the result is asserted, so that a failed render does not leak the handle.
    quarnel_close(handle);
    ASSERT_TRUE(rendered);
    // Written before the pixels are compared, so the picture is there to look at when a comparison
    // ends the test.
    if (const char* artifacts = std::getenv("VELMORA_TEST_ARTIFACTS"))
        png_writer::write_rgba(std::string(artifacts) + "/image-page.png", rgba, width, height);
    for (std::size_t k = 0; k < page.images.size(); ++k) {
        const PageImage& image = page.images[k];
        SCOPED_TRACE(image.name);
        ASSERT_EQ(image.pixels.size(), std::size_t{image.width} * image.height);
        const auto [x, y] = cell_origin(k);
        // Rendered rows run downwards, so the cell's top edge is measured from the page top: for
        // cell 0, 152 - (104 + 40) = 8.
        const double top = kPageHeight - (y + kCell);
        for (std::uint32_t j = 0; j < image.height; ++j) {
            for (std::uint32_t i = 0; i < image.width; ++i) {
                // The centre of source column i, in device pixels. For the 16-pixel images a
                // source pixel is 5 device pixels wide: i = 0 gives 2 · (8 + 1.25) = 18.5, so 18,
                // the middle of 16 to 20. Staying off the edges keeps the check independent of how
                // borders are rounded.
                const auto px = static_cast<std::uint32_t>(std::floor(kScale * (x + (i + 0.5) * kCell / image.width)));
                const auto py =
                    static_cast<std::uint32_t>(std::floor(kScale * (top + (j + 0.5) * kCell / image.height)));
                const std::uint8_t* got = rgba.data() + (std::size_t{py} * width + px) * 4;
                const Rgb& want = image.pixels[std::size_t{j} * image.width + i];
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(got[c], want[c], image.tolerance)
                        << "source pixel " << i << "," << j << " at " << px << "," << py << " channel " << c;
                // Alpha gets no tolerance: the page must be opaque wherever an image is drawn.
                ASSERT_EQ(got[3], 255);
            }
        }
    }
}

namespace {

// Images of every kind that samples its pixels itself, 53 × 37 pixels of noise each.
constexpr std::uint32_t kNoiseWidth = 53;
constexpr std::uint32_t kNoiseHeight = 37;

// A linear congruential generator whose unsigned overflow is well defined, so a seed gives the
// same bytes on every run. It takes bits 16 to 23 because the low bits of such a generator repeat
// after short periods.
std::string noise(std::size_t bytes, std::uint32_t seed)
{
    std::string out(bytes, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return out;
}

// Pairs of dictionary entries and stream data. There are no expected colours, because the test
// compares two renderings of the same page. The order matters: the caller names entry k /Nk and
// draws /N3, the plain 1-bit image, again at other sizes.
std::vector<std::pair<std::string, std::string>> noise_images()
{
    const std::uint32_t w = kNoiseWidth, h = kNoiseHeight;
    const std::size_t pixels = std::size_t{w} * h;
    const std::string size = "/Width " + std::to_string(w) + " /Height " + std::to_string(h);
    // Rows start on a byte: 53 bits take (53 + 7) / 8 = 7 bytes, the last 3 bits unused. The 4-bit
    // images likewise take (53 + 1) / 2 = 27 bytes a row.
    const std::size_t bitRow = (w + 7) / 8;
    // Shared by the three raw 1-bit images and the CCITT and JBIG2 ones, so the kinds differ in
    // how they are decoded and not in their picture.
    const std::string bits = noise(bitRow * h, 5);
    std::string profile;
    for (const std::uint8_t b : image_test::srgb_profile()) {
        static const char* hex = "0123456789abcdef";
        profile += hex[b >> 4];
        profile += hex[b & 15];
    }
    Jbig2Bitmap bitmap(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            bitmap.set_pixel(x, y, (static_cast<std::uint8_t>(bits[y * bitRow + x / 8]) >> (7 - x % 8)) & 1);
    codec_test::GenericRegion region;
    region.bitmap = bitmap;
    const std::optional<Bytes> g3 = fax_test::group3_data(w, h, Bytes(bits.begin(), bits.end()));
    EXPECT_TRUE(g3);
    // Four colours, indices 0 to 3. Noise at 8 or 4 bits also yields indices past the table, so
    // that case is covered at reduced size too; 1-bit data reaches just the first two.
    const std::string indexed = "/ColorSpace [/Indexed /DeviceRGB 3 <ff0000 00ff00 0000ff 808080>]";
    return {
        {size + " /BitsPerComponent 8 /ColorSpace /DeviceGray", noise(pixels, 1)},
        {size + " /BitsPerComponent 8 /ColorSpace /DeviceRGB", noise(pixels * 3, 2)},
        {size + " /BitsPerComponent 8 /ColorSpace /DeviceCMYK", noise(pixels * 4, 3)},
        {size + " /BitsPerComponent 1 /ColorSpace /DeviceGray", bits},
        {size + " /BitsPerComponent 1 /ColorSpace /DeviceGray /Decode [1 0]", bits},
        {size + " /BitsPerComponent 4 /ColorSpace /DeviceGray", noise((w + 1) / 2 * h, 6)},
        {size + " /BitsPerComponent 8 " + indexed, noise(pixels, 7)},
        {size + " /BitsPerComponent 4 " + indexed, noise((w + 1) / 2 * h, 8)},
        {size + " /BitsPerComponent 1 " + indexed, bits},
        {size + " /BitsPerComponent 8 /ColorSpace [/Lab << /WhitePoint [0.9642 1 0.8249] >>]", noise(pixels * 3, 9)},
        {size + " /BitsPerComponent 8 /ColorSpace /DeviceRGB /_ICCN 3 /_ICCProfile <" + profile + ">",
         noise(pixels * 3, 10)},
        {size + " /BitsPerComponent 1 /Filter /CCITTFaxDecode", g3 ? text_of(*g3) : std::string()},
        {size + " /BitsPerComponent 1 /Filter /JBIG2Decode",
         text_of(codec_test::jbig2_file(codec_test::page_segments(w, h, {region})))},
    };
}

// What one rendering leaves behind, for two of them to be compared.
struct Rendered
{
    Bytes pixels;
    std::uint64_t image_bytes = 0;  // charged to the budget
    // Copies and not pointers, because the display list belongs to an interpreter that is gone
    // when render_list() returns.
    std::vector<DisplayItem::Image> images;
};

// The page's list made without (0) or for a device scale, drawn at `scale`.
Rendered render_list(const Document& doc, double deviceScale, double scale)
{
    const PageInfo& info = doc.pages()[0];
    FontCache fonts;
    // Shared with the interpreter, and kept here so that what is left can be read after the run.
    auto budget = std::make_shared<RenderBudget>();
    Interpreter interpreter(info.width, info.height);
    // Budget, device scale and resources must all be set before run(), which is where images are
    // decoded and charged.
    interpreter.set_render_budget(budget);
    interpreter.set_device_scale(deviceScale);
    interpreter.set_resources(Resources::load(info.dict(), doc.xref(), doc.file(), fonts));
    const DisplayList& list = interpreter.run(info.content());
    EXPECT_FALSE(interpreter.image_failed());
    Rendered out;
    // The amount spent is the default limit less what remains, so this holds while a default-made
    // RenderBudget starts from BudgetLimits{}.
    out.image_bytes = BudgetLimits{}.image_bytes - budget->left(RenderBudget::Kind::ImageBytes);
    for (const DisplayItem& item : list.items)
        if (const auto* image = std::get_if<DisplayItem::Image>(&item.value()))
            out.images.push_back(*image);
    // Rounded up so that a page ending inside a pixel still gets that pixel: 180 points at 0.73 is
    // 131.4, so 132 rows.
    Pixmap pixmap = rasterizer::new_white_pixmap(static_cast<std::uint32_t>(std::ceil(info.width * scale)),
                                                 static_cast<std::uint32_t>(std::ceil(info.height * scale)));
    rasterizer::execute_display_list(pixmap, list.items, fonts, info.height, scale,
                                     {0, 0, info.width, info.height});
    out.pixels = std::move(pixmap.pixels);
    return out;
}

}  // namespace

// A list made for the scale it is drawn at decodes only the pixels each draw shows, and
// shows exactly the page a list of whole images shows: every kind, cells narrower or
// shorter than the image or both, an XObject drawn again larger and at a third size, an
// inline image drawn twice at one size and once larger.
TEST(ImagePage, ImagesDecodedAtTheirDrawnSizeShowTheSamePage)
{
    const auto images = noise_images();
    EnginePdf pdf;
    std::string xobjects, content;
    // Thirteen images, six to a row on a grid of 30 × 40 points. Widths of 12 to 24 points and
    // heights of 36 down to 12 stay inside it, so no image hides another.
    for (std::size_t k = 0; k < images.size(); ++k) {
        const std::string name = "/N" + std::to_string(k);
        xobjects += name + " " +
                    std::to_string(pdf.add_stream("/Type /XObject /Subtype /Image " + images[k].first,
                                                  images[k].second)) +
                    " 0 R ";
        // Cell k is 12 + k points wide and 36 - 2k high: at 1.5 pixels a point the first
        // are reduced in width only, the later in both.
        content += "q " + std::to_string(12 + k) + " 0 0 " + std::to_string(36 - 2 * k) + " " +
                   std::to_string(4 + 30 * (k % 6)) + " " + std::to_string(4 + 40 * (k / 6)) + " cm " + name +
                   " Do Q\n";
    }
    // At 1.5 pixels a point the first draw covers 90 × 60 pixels, more than the 53 × 37 source.
    // The two 9 × 7 draws need the same reduced size at different places, so a result kept from
    // one draw must not bring its position or a wrong size to another.
    content += "q 60 0 0 40 10 130 cm /N3 Do Q q 9 0 0 7 80 130 cm /N3 Do Q q 9 0 0 7 100 130 cm /N3 Do Q\n";
    // Hex keeps the noise from containing the bytes of EI, which could end the inline image early.
    // The size 53 × 37 is written out and must follow kNoiseWidth and kNoiseHeight.
    const std::string inlineImage = "BI /W 53 /H 37 /BPC 8 /CS /G /F /AHx ID " +
                                    [&] {
                                        std::string hex;
                                        for (const char c : noise(std::size_t{53} * 37, 11)) {
                                            static const char* digits = "0123456789abcdef";
                                            hex += digits[static_cast<std::uint8_t>(c) >> 4];
                                            hex += digits[c & 15];
                                        }
                                        return hex;
                                    }() +
                                    "> EI";
    content += "q 11 0 0 13 120 130 cm " + inlineImage + " Q q 11 0 0 13 120 150 cm " + inlineImage +
               " Q q 50 0 0 30 140 130 cm " + inlineImage + " Q\n";
    const int contents = pdf.add_stream("", content);
    const int catalog = pdf.add_catalog_with_pages({"<< /Type /Page /MediaBox [0 0 200 180] /Resources << /XObject << " +
                                                    xobjects + ">> >> /Contents " + std::to_string(contents) +
                                                    " 0 R >>"});
    auto loaded = Document::load(EnginePdf::bytes(pdf.build(catalog)));
    const Document* doc = std::get_if<Document>(&loaded);
    ASSERT_TRUE(doc);

    // At 1.5, image 0 is 54 pixels high and keeps its 37 rows, while image 6 is 36 high and loses
    // one. At 0.73 even the tallest cell, about 26 pixels, is reduced.
    for (const double scale : {1.5, 0.73}) {
        SCOPED_TRACE(scale);
        // Both lists are drawn at the same scale; they differ just in whether the interpreter knew
        // it while decoding.
        const Rendered whole = render_list(*doc, 0, scale);
        const Rendered reduced = render_list(*doc, scale, scale);
        // Six more than the named images: three further draws of /N3 and three inline ones.
        ASSERT_EQ(reduced.images.size(), images.size() + 6);
        // Compared inside EXPECT_TRUE so that a failure prints the message and not both pixel
        // buffers.
        EXPECT_TRUE(reduced.pixels == whole.pixels) << "a reduced image shows other pixels";
        EXPECT_LT(reduced.image_bytes, whole.image_bytes);
        // The thirteen images are drawn first, so item k is images[k]; the six extra draws come
        // after them and are not looked at here.
        for (std::size_t k = 0; k < images.size(); ++k) {
            SCOPED_TRACE(images[k].first);
            const DisplayItem::Image& image = reduced.images[k];
            // The decoded side is the drawn side in device pixels, capped at the source side:
            // reduction must not turn into enlargement.
            EXPECT_EQ(image.width, std::min(image_device_side(image.w, scale), kNoiseWidth));
            EXPECT_EQ(image.height, std::min(image_device_side(image.h, scale), kNoiseHeight));
        }
    }
}

// The budget is charged the size decoded, before decoding: an 8192 × 8192 image drawn on a
// few hundred pixels fits a budget its whole pixels would pass by far.
TEST(ImagePage, BudgetChargesTheDrawnSize)
{
    EnginePdf pdf;
    // One byte stands in for the 1024 × 8192 that the dictionary announces. Pixel values are not
    // checked, but the pass at scale 2 expects no failure, so a stream this short must still
    // decode.
    const int image = pdf.add_stream(
        "/Type /XObject /Subtype /Image /Width 8192 /Height 8192 /BitsPerComponent 1 /ColorSpace /DeviceGray", "\x55");
    const int contents = pdf.add_stream("", "q 100 0 0 100 0 0 cm /Im Do Q");
    const int catalog = pdf.add_catalog_with_pages({"<< /Type /Page /MediaBox [0 0 100 100] /Resources << /XObject "
                                                    "<< /Im " + std::to_string(image) + " 0 R >> >> /Contents " +
                                                    std::to_string(contents) + " 0 R >>"});
    auto loaded = Document::load(EnginePdf::bytes(pdf.build(catalog)));
    const Document* doc = std::get_if<Document>(&loaded);
    ASSERT_TRUE(doc);
    const PageInfo& info = doc->pages()[0];
    BudgetLimits limits;
    // 1 MiB lies between the two demands: 200 × 200 × 4 = 160,000 bytes drawn, against 8192 × 8192
    // × 4 for the whole image.
    limits.image_bytes = std::uint64_t{1} << 20;
    for (const double deviceScale : {0.0, 2.0}) {
        SCOPED_TRACE(deviceScale);
        FontCache fonts;
        // A fresh budget for each pass, so that one pass's charge does not count against the next.
        auto budget = std::make_shared<RenderBudget>(limits);
        Interpreter interpreter(info.width, info.height);
        interpreter.set_render_budget(budget);
        interpreter.set_device_scale(deviceScale);
        interpreter.set_resources(Resources::load(info.dict(), doc->xref(), doc->file(), fonts));
        interpreter.run(info.content());
        // Whole, the image asks for 256 MiB and is refused before it is decoded.
        EXPECT_EQ(interpreter.image_failed(), deviceScale == 0);
        const std::uint64_t spent = limits.image_bytes - budget->left(RenderBudget::Kind::ImageBytes);
        // A refused image must leave the budget untouched, while the reduced one is charged 4
        // bytes for each of its 200 × 200 pixels.
        EXPECT_EQ(spent, deviceScale == 0 ? 0 : 200u * 200 * 4);
    }
}

// CMYK JPEGs on a page, each beside a raw CMYK image of the inks its data means, and
// poppler's rendering of the same file as the oracle of that meaning: in both renders each
// JPEG quadrant shows its raw twin's colour. The colour formula is each reader's own, so
// the renders are compared with themselves, not with each other.
TEST(ImagePage, CmykJpegsReadAsPopplerReadsThem)
{
    using image_test::CmykJpeg;
    // One ink set per quadrant, in the order top left, top right, bottom left, bottom right.
    const std::vector<image_test::Cmyk> inks = {{255, 0, 0, 0}, {0, 200, 255, 0}, {60, 20, 200, 40}, {30, 0, 90, 160}};
    const std::string invert = " /Decode [1 0 1 0 1 0 1 0]";
    // The /Decode array turns stored 255 - ink back into ink, so those twins hold the inks
    // themselves. In the last case nothing asks for the inversion, so the stored values count as
    // they are: ink 200 is stored as 55 and the twin holds 55 too.
    const struct {
        CmykJpeg layout;
        std::string entries;
        bool inverted;  // the data holds 255 − ink, and nothing says so
    } cases[] = {
        {CmykJpeg::plain, "", false},
        {CmykJpeg::adobe, invert, false},
        {CmykJpeg::adobe_ycck, invert, false},
        {CmykJpeg::adobe, "", true},
    };
    // Each case takes 144 points: a 64-point JPEG, a gap of 8, its 64-point twin and another gap
    // of 8.
    constexpr std::uint32_t kWidth = 4 * 144, kHeight = 64;
    EnginePdf pdf;
    std::string xobjects, content;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Bytes jpeg = image_test::jpeg_cmyk_quadrants(32, 32, inks, cases[k].layout);
        // The twin is 2 × 2 pixels, one per quadrant, so at the same drawn size its colours fall
        // in the same places as the JPEG's.
        std::string raw;
        for (const int q : {0, 1, 2, 3})
            for (const std::uint8_t v : inks[q])
                raw.push_back(static_cast<char>(cases[k].inverted ? 255 - v : v));
        const std::string dct = "/Im" + std::to_string(k), twin = "/Raw" + std::to_string(k);
        xobjects += dct + " " +
                    std::to_string(pdf.add_stream("/Type /XObject /Subtype /Image /Width 32 /Height 32 "
                                                  "/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode" +
                                                      cases[k].entries,
                                                  text_of(jpeg))) +
                    " 0 R " + twin + " " +
                    std::to_string(pdf.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                                  "/ColorSpace /DeviceCMYK /BitsPerComponent 8",
                                                  raw)) +
                    " 0 R ";
        const std::string x = std::to_string(k * 144);
        content += "q 64 0 0 64 " + x + " 0 cm " + dct + " Do Q q 64 0 0 64 " + std::to_string(k * 144 + 72) +
                   " 0 cm " + twin + " Do Q\n";
    }
    const int contents = pdf.add_stream("", content);
    const std::string file = pdf.build(pdf.add_catalog_with_pages(
        {"<< /Type /Page /MediaBox [0 0 " + std::to_string(kWidth) + " " + std::to_string(kHeight) +
         "] /Resources << /XObject << " + xobjects + ">> >> /Contents " + std::to_string(contents) + " 0 R >>"}));

    // An array and not a string literal, because mkdtemp writes the name it chose over the X's.
    char pattern[] = "/tmp/velmora-cmyk-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::filesystem::path dir = pattern;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before pdftoppm opens it.
    std::ofstream(dir / "cmyk.pdf", std::ios::binary) << file;
    // At 72 dots an inch one point is one pixel, so the output has the size of the engine's
    // render. With -singlefile the name is out.ppm, without a page number.
    ASSERT_TRUE(fax_test::run_tool(
        {"pdftoppm", "-r", "72", "-singlefile", (dir / "cmyk.pdf").string(), (dir / "out").string()}))
        << "poppler-utils";
    // Read into memory before the directory is removed.
    const Bytes ppm = fax_test::read_file(dir / "out.ppm");
    std::filesystem::remove_all(dir);
    const std::string header = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    // Checked first, because the next line forms an iterator header.size() bytes into the file.
    ASSERT_GE(ppm.size(), header.size() + kWidth * kHeight * 3);
    ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<std::ptrdiff_t>(header.size())), header);

    Bytes rgba(std::size_t{kWidth} * kHeight * 4);
    QuarnelDoc* handle =
        quarnel_open(reinterpret_cast<const unsigned char*>(file.data()), static_cast<std::uint32_t>(file.size()));
    ASSERT_NE(handle, nullptr);
    const bool rendered = quarnel_render_page(handle, 0, kWidth, kHeight, rgba.data());
    quarnel_close(handle);
    ASSERT_TRUE(rendered);
    // Both readers take the same pixel index and hide the layouts: 3 bytes a pixel after the PPM
    // header here, 4 bytes from the start in the engine's buffer.
    const auto poppler = [&](std::size_t at, int c) { return int{ppm[header.size() + at * 3 + c]}; };
    const auto engine = [&](std::size_t at, int c) { return int{rgba[at * 4 + c]}; };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        for (int q = 0; q < 4; ++q) {
            // The centre of a 32-pixel quadrant. Case 1, quadrant 3 gives x = 144 + 32 + 16 = 192
            // and y = 48; the twin's matching point lies 72 pixels to the right, at 264.
            const std::uint32_t x = static_cast<std::uint32_t>(k * 144) + (q % 2) * 32 + 16, y = (q / 2) * 32 + 16;
            const std::size_t jpegAt = std::size_t{y} * kWidth + x, rawAt = jpegAt + 72;
            for (int c = 0; c < 3; ++c) {
                // Eight levels leave room for JPEG loss, while a reading with inks inverted would
                // be far outside it.
                EXPECT_NEAR(poppler(jpegAt, c), poppler(rawAt, c), 8)
                    << "poppler: case " << k << " quadrant " << q << " channel " << c;
                EXPECT_NEAR(engine(jpegAt, c), engine(rawAt, c), 8)
                    << "engine: case " << k << " quadrant " << q << " channel " << c;
            }
        }
    }
}
