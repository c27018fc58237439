// A page is answered COMPLETE only when the engine drew it as the file says: one small page
// per construct. What the engine reads right is drawn as pdftoppm draws it at the same
// size; what it does not draw as the file says leaves the page INCOMPLETE (and its text,
// where the construct is one of text).
#include "EnginePdf.h"
#include "ScopedDoc.h"
#include "Type1Font.h"
#include "quarnel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// At one pixel per point, the coordinates in a page's content can be read directly as pixel
// positions. Columns match x, but rows count down from the top while PDF heights count up, so the
// strip from y 40 to y 41 is row 59. The pixel checks in the tables depend on this.
constexpr std::uint32_t kSide = 100;  // the pages are 100 points square, drawn at 100 pixels
// Both tests try to open this path first and skip when it fails, so the helpers further down can
// take the font as present.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The generation is fixed at 0, so ref(12) gives "12 0 R". The number must come from the same
// EnginePdf the text is put into.
std::string ref(int number)
{
    return std::to_string(number) + " 0 R";
}

// Builds a whole one-page file around objects the caller may already have added to pdf. The extra
// strings are pasted inside the catalog and page dictionaries, so they must be well-formed entries
// with a leading space.
std::string page(EnginePdf& pdf, const std::string& content, const std::string& resources = "<< >>",
                 const std::string& catalogExtra = "", const std::string& pageExtra = "")
{
    const int stream = pdf.add_stream("", content);
    // The page names its parent and the parent lists the page, so one number has to exist before
    // either object is written. The Pages object gets its number here and its body once the page's
    // number is known.
    const int pages = pdf.reserve();
    const int pageObject = pdf.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 100 100] /Resources " +
                                   resources + " /Contents " + ref(stream) + pageExtra + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + ref(pageObject) + "] /Count 1 >>");
    // The catalog goes in last because build takes its number as the root of the file.
    return pdf.build(pdf.add("<< /Type /Catalog /Pages " + ref(pages) + catalogExtra + " >>"));
}

// For content that names no resource: the page gets an empty resource dictionary, so an operator
// such as Do or gs would find nothing here.
std::string plain(const std::string& content)
{
    EnginePdf pdf;
    return page(pdf, content);
}

// Encodes for ASCIIHexDecode: two digits for each byte and then the ">" that ends the data, so the
// bytes ff 00 become "ff00>".
std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned because a plain char may be negative from 0x80 up, and the
    // shift would then index before the start of digits.
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

// An image XObject drawn over the page, with the blue square beside it.
std::string image_page(const std::string& dict, const std::string& data, const std::string& before = "")
{
    // An image fills the unit square, so the matrix 100 0 0 100 0 0 stretches it over the page: a
    // 2 × 1 image puts its first sample in columns 0 to 49 and its second in 50 to 99. The before
    // text runs outside the q and Q pair, which is where a fill colour for an image mask is set.
    EnginePdf pdf;
    const int image = pdf.add_stream("/Type /XObject /Subtype /Image " + dict, data);
    return page(pdf, before + "q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im " + ref(image) + " >> >>");
}

// DejaVu Sans as a FontFile2 stream; none when the font is not installed.
std::optional<int> dejavu_file(EnginePdf& pdf)
{
    // A stream that failed to open yields no characters, so a missing font and an empty file both
    // end as an empty program and the nullopt below.
    std::ifstream in(kDejaVu, std::ios::binary);
    const std::string program(std::istreambuf_iterator<char>(in), {});
    if (program.empty())
        return std::nullopt;
    return pdf.add_stream("/Filter /FlateDecode", EnginePdf::deflate(program));
}

// The given entries go straight into the font dictionary, which lets a row choose its own Encoding
// or Widths while the font program stays the same. Flags 32 declares the font nonsymbolic, so its
// codes are read through an encoding.
std::optional<int> add_dejavu(EnginePdf& pdf, const std::string& fontEntries)
{
    const std::optional<int> file = dejavu_file(pdf);
    if (!file)
        return std::nullopt;
    return pdf.add("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans " + fontEntries +
                   " /FontDescriptor << /Flags 32 /FontFile2 " + ref(*file) + " >> >>");
}

std::string text_page(const std::string& content, const std::string& fontEntries)
{
    EnginePdf pdf;
    const std::optional<int> font = add_dejavu(pdf, fontEntries);
    // Without the font this would refer to object 0, which is no usable font. The tests skip
    // before reaching this when the font file cannot be opened.
    return page(pdf, content, "<< /Font << /F1 " + ref(font.value_or(0)) + " >> >>");
}

// A picture as packed red, green and blue bytes, row after row from the top. Both readers'
// drawings are brought to this form so that they can be compared byte by byte.
struct Rgb {
    std::vector<std::uint8_t> pixels;  // kSide × kSide × 3
    // The coordinates are not checked: x and y must be below kSide and pixels must be filled. For
    // x 25 and y 50 the pixel starts at byte (50 × 100 + 25) × 3 = 15075.
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return pixels.data() + (y * kSide + x) * 3; }
};

// pdftoppm's drawing of the file at kSide × kSide pixels.
std::optional<Rgb> poppler(const std::string& file)
{
    // mkstemp writes the name it chose over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char path[] = "/tmp/quarnel-complete-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return std::nullopt;
    // A short write counts as a failure: pdftoppm is then not started and the function returns
    // nothing, rather than comparing against the drawing of a truncated file.
    const bool written = write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
    close(fd);
    std::optional<Rgb> out;
    // With no output name given, pdftoppm writes the picture as a PPM to standard output, where
    // the pipe reads it. Its messages are discarded, so a file it cannot draw shows up just as
    // missing or short output.
    const std::string command = "pdftoppm -singlefile -scale-to-x " + std::to_string(kSide) + " -scale-to-y " +
                                std::to_string(kSide) + " " + path + " 2>/dev/null";
    if (FILE* pipe = written ? popen(command.c_str(), "r") : nullptr) {
        unsigned width = 0, height = 0, maximum = 0;
        // A binary PPM starts with P6, the width, the height and the largest channel value. A
        // picture of another size is refused, since the buffer and the comparison assume kSide ×
        // kSide pixels.
        if (std::fscanf(pipe, "P6 %u %u %u", &width, &height, &maximum) == 3 && width == kSide && height == kSide) {
            // One whitespace byte separates the header from the pixels. Left unread, it would
            // become the first channel and shift all the others by one.
            std::fgetc(pipe);
            Rgb rgb{std::vector<std::uint8_t>(kSide * kSide * 3)};
            // Only a complete raster is accepted; after a short read out stays empty and the
            // caller sees no drawing.
            if (std::fread(rgb.pixels.data(), 1, rgb.pixels.size(), pipe) == rgb.pixels.size())
                out = std::move(rgb);
        }
        pclose(pipe);
    }
    // Reached whether or not the drawing worked, so the temporary file goes away once mkstemp has
    // made it.
    unlink(path);
    return out;
}

// What the engine answered for one file. Both statuses start as failed, so a document that does
// not open cannot pass for complete or for incomplete.
struct Rendered {
    int32_t status = QUARNEL_RENDER_FAILED;
    int32_t text = QUARNEL_RENDER_FAILED;
    std::string characters;
    Rgb rgb;
};

Rendered engine(const std::string& file)
{
    Rendered out;
    // The engine reads the file from memory through its C interface; ScopedDoc holds the handle
    // for the rest of this function.
    const ScopedDoc doc(quarnel_open(reinterpret_cast<const unsigned char*>(file.data()),
                                     static_cast<uint32_t>(file.size())));
    // Here the picture is still empty and both statuses still say failed, which is what the
    // caller's status check then reports.
    if (!doc)
        return out;
    // The engine fills four bytes for each pixel, and this buffer has to be the full size before
    // the call.
    std::vector<unsigned char> rgba(kSide * kSide * 4);
    out.status = quarnel_render_page_status(doc.get(), 0, kSide, kSide, rgba.data());
    out.rgb.pixels.resize(kSide * kSide * 3);
    // Copies the first three bytes of each pixel and drops the fourth, so that the result has the
    // same layout as the PPM raster.
    for (std::size_t i = 0; i < kSide * kSide; ++i)
        std::copy_n(rgba.data() + i * 4, 3, out.rgb.pixels.data() + i * 3);
    // The buffer starts zeroed, so characters becomes an empty string if the call writes nothing.
    // The string is taken up to the first zero byte, and length is there because the call asks for
    // it.
    char text[256] = {};
    uint32_t length = 0;
    out.text = quarnel_page_text_status(doc.get(), 0, false, text, sizeof text, &length);
    out.characters = text;
    return out;
}

// Whether any pixel of columns x0 to x1 and rows y0 to y1 is dark.
bool dark_in(const Rendered& r, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1)
{
    // Both bounds are included. The test looks at the red channel alone, so black and pure blue
    // count as dark, while white and pure red do not.
    for (std::uint32_t y = y0; y <= y1; ++y)
        for (std::uint32_t x = x0; x <= x1; ++x)
            if (r.rgb.at(x, y)[0] < 128)
                return true;
    return false;
}

// The share of pixels whose channels differ by more than a third of their range: edges
// drawn by both readers differ in a few, a construct drawn otherwise in many.
double differing(const Rgb& a, const Rgb& b)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < kSide * kSide; ++i) {
        // A pixel is judged by its worst channel, so a change of hue counts even when the other
        // two channels agree.
        int most = 0;
        for (int k = 0; k < 3; ++k)
            most = std::max(most, std::abs(int(a.pixels[i * 3 + k]) - int(b.pixels[i * 3 + k])));
        // 85 is a third of 255 and the comparison is strict: channels of 200 and 115 still agree,
        // 200 and 114 do not.
        count += most > 85;
    }
    // Given as a fraction of the page's 10000 pixels, so 800 differing pixels make 0.08.
    return double(count) / (kSide * kSide);
}

}  // namespace

// Runs a table of small files through the engine. Each row builds a file and names the status
// expected, and may also ask for a comparison with pdftoppm, for a look at chosen pixels, or for
// both. The lambdas ahead of the table build the pages that several rows share.
TEST(CompleteStatus, EveryConstructIsDrawnAsTheFileSaysOrNoted)
{
    {
        // The skip leaves the whole test, and the rows that dereference the optional font without
        // a check depend on it.
        std::ifstream in(kDejaVu);
        if (!in)
            GTEST_SKIP() << kDejaVu << " is not installed";
    }
    // A one-pixel image serves as a probe: if pdftoppm gives no picture for it, the test stops
    // here with one clear message instead of failing at the first row that compares.
    ASSERT_TRUE(poppler(image_page("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "\x80")))
        << "pdftoppm is not installed";
    // Two nested squares, the inner one wound the given way.
    const auto frame = [](bool innerClockwise) {
        // The outer ring runs up, right and down, which is clockwise. A clockwise inner ring
        // brings the winding number in the middle to 2, so f fills it; the other direction gives 1
        // − 1 = 0 and leaves a hole. With f* the two crossings leave a hole in either case.
        const std::string inner = innerClockwise ? "30 30 m 30 70 l 70 70 l 70 30 l h" : "30 30 m 70 30 l 70 70 l 30 70 l h";
        return "10 10 m 10 90 l 90 90 l 90 10 l h " + inner;
    };
    // The content under an optional content group switched off or on; resources makes the
    // page's resources given the group.
    const auto optional_content = [](const std::string& content,
                                     const std::function<std::string(EnginePdf&, const std::string&)>& resources,
                                     bool off) {
        EnginePdf pdf;
        const int group = pdf.add("<< /Type /OCG /Name (Hidden) >>");
        // The default configuration under /D lists the group as OFF or ON. The same content can
        // thus be tried in both states, and an engine that ignored groups would fail the rows that
        // switch one off.
        const std::string state = off ? "/OFF [" + ref(group) + "]" : "/ON [" + ref(group) + "]";
        // Called once the group has a number, because the resources may need it in a Properties
        // entry or in the /OC entry of an XObject. The callback can add such objects to the same
        // file.
        const std::string res = resources(pdf, ref(group));
        return page(pdf, content, res, " /OCProperties << /OCGs [" + ref(group) + "] /D << " + state + " >> >>");
    };
    // BDC with the tag /OC looks its second operand up in Properties, so content marked "/OC /Oc
    // BDC" belongs to the group put here under the name /Oc.
    const auto properties = [](EnginePdf&, const std::string& group) {
        return "<< /Properties << /Oc " + group + " >> >>";
    };
    // A page whose content is given, with one annotation (its dictionary's entries) whose
    // normal appearance is a form of the given entries and content.
    const auto annotated = [](const std::string& content, const std::string& annotation, const std::string& form,
                              const std::string& formContent, const std::string& catalogExtra = "") {
        EnginePdf pdf;
        // The appearance stream comes first because the annotation refers to it by number. The
        // annotation is then hung on the page through /Annots, outside the page's own content.
        const int appearance = pdf.add_stream("/Type /XObject /Subtype /Form " + form, formContent);
        const int annot = pdf.add("<< /Type /Annot " + annotation + " /AP << /N " + ref(appearance) + " >> >>");
        return page(pdf, content, "<< >>", catalogExtra, " /Annots [" + ref(annot) + "]");
    };
    // B A in DejaVu Sans as a composite font (CIDs 37 and 36) with the given W array: the
    // width of B places the A.
    const auto cid_widths = [](const std::string& w) {
        EnginePdf pdf;
        // Dereferenced unchecked: the test has already skipped if the font could not be opened.
        const int file = *dejavu_file(pdf);
        // Identity-H reads two bytes for each code, so the string holds CIDs 0x25 and 0x24. At 30
        // points a width w moves the pen by w × 30 / 1000 from x 5: the DW of 700 puts the A at
        // 26, a width of 2000 puts it at 65. The position of the A therefore tells which width was
        // used for the B.
        return page(pdf, "BT /F1 30 Tf 5 40 Td <00250024> Tj ET",
                    "<< /Font << /F1 << /Type /Font /Subtype /Type0 /BaseFont /D /Encoding /Identity-H "
                    "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /D /CIDToGIDMap /Identity "
                    "/DW 700 /W " + w + " /FontDescriptor << /Flags 32 /FontFile2 " + ref(file) + " >> >>] >> >> >>");
    };
    // A square glyph of a Type 1 program at 40 points: 300 units wide, from 100 units.
    const auto type1_square = [](const Type1Font& font) {
        // The dictionary gives no Widths and no Encoding, so what the page shows rests on the font
        // program itself.
        EnginePdf pdf;
        const int file = pdf.add_stream("", font.pfa());
        return page(pdf, "BT /T 40 Tf 10 10 Td (A) Tj ET",
                    "<< /Font << /T << /Type /Font /Subtype /Type1 /BaseFont /QuarnelTest /FontDescriptor << /Type "
                    "/FontDescriptor /FontName /QuarnelTest /Flags 32 /FontFile " + ref(file) + " >> >> >> >>");
    };
    // A Type 1 charstring: hsbw (13) sets side bearing 0 and width 500, rmoveto (21) goes to 100,
    // 100, then hlineto (6), vlineto (7) and hlineto (6) draw three sides, closepath (9) draws the
    // fourth and endchar (14) ends it. The square spans 100 to 400 units both ways.
    const std::string squareGlyph = Type1Font::number(0) + Type1Font::number(500) + Type1Font::op(13) +
                                    Type1Font::number(100) + Type1Font::number(100) + Type1Font::op(21) +
                                    Type1Font::number(300) + Type1Font::op(6) + Type1Font::number(300) +
                                    Type1Font::op(7) + Type1Font::number(-300) + Type1Font::op(6) + Type1Font::op(9) +
                                    Type1Font::op(14);
    Type1Font doubledMatrix;
    doubledMatrix.glyphs = {{"A", squareGlyph}};
    // With 0.002 at 40 points a unit is 0.08 points, so the square runs from 10 + 8 = 18 to 10 +
    // 32 = 42. The usual 0.001 would end it at 26, which is why the row looks for ink in columns
    // 34 to 40.
    doubledMatrix.clearText = "/FontMatrix [0.002 0 0 0.002 0 0] readonly def\n";
    // Starts as a copy to keep the glyph, and then drops the matrix text so that the Subrs are
    // what this row tests.
    Type1Font subrPastCount = doubledMatrix;
    subrPastCount.clearText.clear();
    subrPastCount.subrs = {{5, Type1Font::op(11)}};
    // A declared count of 5 covers the indices 0 to 4, so the entry at index 5, whose body is a
    // lone return (11), is the first one past it.
    subrPastCount.declaredSubrs = 5;
    // A blue square, then a black image 50 points wide whose left edge is at x.
    const auto offpage_image = [](const std::string& x) {
        EnginePdf pdf;
        // The samples are built by count, since a string literal of zero bytes would be cut at the
        // first one.
        const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
                                         "/ColorSpace /DeviceGray", std::string(2, '\0'));
        // The image is 50 points wide: -60 puts it from -60 to -10 and 110 puts it from 110 to
        // 160, both clear of the page. The blue square must survive either way, which the rows
        // check at its middle.
        return page(pdf, "0 0 1 rg 10 10 80 80 re f q 50 0 0 50 " + x + " 20 cm /Im Do Q",
                    "<< /XObject << /Im " + ref(image) + " >> >>");
    };
    // One row of the table. build runs when the row's turn comes, status is compared for each row,
    // and check may be left empty when the status and the comparison say enough.
    const struct {
        const char* what;
        std::function<std::string()> build;
        int32_t status;
        bool compare;  // with pdftoppm, where the engine draws it right
        std::function<void(const Rendered&)> check;
    } rows[] = {
        // Read right: complete, and drawn as pdftoppm draws it.
        {"an Indexed image whose lookup is a stream",
         [] {
             EnginePdf pdf;
             // Two palette entries of three bytes, red and then blue. The length is given because
             // the bytes include zeros, which would end a plain literal early.
             const int lookup = pdf.add_stream("", std::string("\xff\x00\x00\x00\x00\xff", 6));
             const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
                                              "/ColorSpace [/Indexed /DeviceRGB 1 " + ref(lookup) + "]",
                                              std::string("\x00\x01", 2));
             return page(pdf, "q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im " + ref(image) + " >> >>");
         },
         QUARNEL_RENDER_COMPLETE, true, {}},
        {"an Indexed image over a CMYK base",
         [] {
             // The highest index is 1, so the lookup holds two entries of four inks each: full
             // cyan, then full magenta.
             return image_page("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceCMYK 1 <ff00000000ff0000>]",
                               std::string("\x00\x01", 2));
         },
         // CMYK inks as the engine converts them everywhere: 1 − ink, times 1 − black.
         QUARNEL_RENDER_COMPLETE, false,
         [](const Rendered& r) {
             // Columns 25 and 75 are the middles of the two samples, away from the edge between
             // them. Full cyan gives red (1 − 1) × (1 − 0) = 0 and leaves green and blue at 255;
             // full magenta does the same to green.
             EXPECT_EQ(std::vector<int>(r.rgb.at(25, 50), r.rgb.at(25, 50) + 3), (std::vector<int>{0, 255, 255}));
             EXPECT_EQ(std::vector<int>(r.rgb.at(75, 50), r.rgb.at(75, 50) + 3), (std::vector<int>{255, 0, 255}));
         }},
        {"an image mask, painted in the fill colour",
         [] { return image_page("/Width 2 /Height 2 /ImageMask true", std::string("\x40\x80", 2), "1 0 0 rg "); },
         QUARNEL_RENDER_COMPLETE, true,
         [](const Rendered& r) {
             // A mask sample of 0 paints and 1 leaves the page alone, and each row of bits starts
             // a new byte. 0x40 begins with the bits 0 1 and 0x80 with 1 0, so the top left and
             // bottom right quarters are painted.
             EXPECT_EQ(r.rgb.at(25, 25)[0], 255);  // painted: red
             EXPECT_EQ(r.rgb.at(25, 25)[1], 0);
             EXPECT_EQ(r.rgb.at(75, 25)[1], 255);  // not painted: the white page
         }},
        {"an image mask with Decode [1 0]",
         [] {
             // The same bits as in the row before, with the meaning turned over: now 1 paints, so
             // the top right and bottom left quarters become blue.
             return image_page("/Width 2 /Height 2 /ImageMask true /Decode [1 0]", std::string("\x40\x80", 2), "0 0 1 rg ");
         },
         QUARNEL_RENDER_COMPLETE, true, {}},
        {"a gray image with Decode [1 0]",
         [] { return image_page("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Decode [1 0]", "\x20\xe0"); },
         QUARNEL_RENDER_COMPLETE, true, {}},
        {"a 16-bit RGB image",
         [] {
             // Each channel takes two bytes, high byte first, so two pixels need 12 bytes: the
             // first is pure red, the second has no red, half green and full blue.
             return image_page("/Width 2 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceRGB",
                               std::string("\xff\xff\x00\x00\x00\x00\x00\x00\x80\x00\xff\xff", 12));
         },
         QUARNEL_RENDER_COMPLETE, true, {}},
        {"a 4-bit RGB image",
         [] { return image_page("/Width 2 /Height 1 /BitsPerComponent 4 /ColorSpace /DeviceRGB", "\xf0\x0f\x80"); },
         QUARNEL_RENDER_COMPLETE, true, {}},
        {"an ICC image whose profile cannot be read, drawn in its alternate",
         [] {
             EnginePdf pdf;
             // The stream's data is plain text and no ICC profile. /N 3 and /Alternate still say
             // how to read the samples, and falling back to the alternate counts as drawing what
             // the file says.
             const int profile = pdf.add_stream("/N 3 /Alternate /DeviceRGB", "not a profile");
             const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
                                              "/ColorSpace [/ICCBased " + ref(profile) + "]",
                                              std::string("\xff\x00\x00\x00\x00\xff", 6));
             return page(pdf, "q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im " + ref(image) + " >> >>");
         },
         QUARNEL_RENDER_COMPLETE, true, {}},
        {"an ICC colour whose profile cannot be read, drawn in its alternate",
         [] {
             EnginePdf pdf;
             const int profile = pdf.add_stream("/N 3 /Alternate /DeviceRGB", "not a profile");
             // The same fallback for a colour set by cs and scn, instead of for the samples of an
             // image.
             return page(pdf, "/Cs cs 0 0.5 0 scn 10 10 80 80 re f",
                         "<< /ColorSpace << /Cs [/ICCBased " + ref(profile) + "] >> >>");
         },
         QUARNEL_RENDER_COMPLETE, true, {}},
        {"even-odd fill of a frame", [frame] { return plain(frame(true) + " f*"); },
         QUARNEL_RENDER_COMPLETE, true, [](const Rendered& r) { EXPECT_EQ(r.rgb.at(50, 50)[0], 255); }},
        {"nonzero fill, rings wound against each other",
         [frame] { return plain(frame(false) + " f"); }, QUARNEL_RENDER_COMPLETE, true,
         [](const Rendered& r) { EXPECT_EQ(r.rgb.at(50, 50)[0], 255); }},
        {"nonzero fill, rings wound the same way",
         [frame] { return plain(frame(true) + " f"); }, QUARNEL_RENDER_COMPLETE, true,
         [](const Rendered& r) { EXPECT_EQ(r.rgb.at(50, 50)[0], 0); }},
        {"optional content switched off, in marked content",
         [optional_content, properties] {
             return optional_content("/OC /Oc BDC 0 0 1 rg 10 10 80 80 re f EMC", properties, true);
         },
         QUARNEL_RENDER_COMPLETE, true, [](const Rendered& r) { EXPECT_EQ(r.rgb.at(50, 50)[0], 255); }},
        {"optional content switched on, in marked content",
         [optional_content, properties] {
             // Same content as the row before with the group on, which shows that the white page
             // there came from the group and not from content that fails to draw.
             return optional_content("/OC /Oc BDC 0 0 1 rg 10 10 80 80 re f EMC", properties, false);
         },
         QUARNEL_RENDER_COMPLETE, true, [](const Rendered& r) { EXPECT_EQ(r.rgb.at(50, 50)[0], 0); }},
        {"optional content switched off, on an image",
         [optional_content] {
             return optional_content("q 100 0 0 100 0 0 cm /Im Do Q", [](EnginePdf& pdf, const std::string& group) {
                 // Here the group hangs on the image's own /OC entry, with no marked content
                 // around the Do. The sample is black, so drawing it by mistake would turn the
                 // checked pixel from white to black.
                 const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                                  "/ColorSpace /DeviceGray /OC " + group, std::string(1, '\0'));
                 return "<< /XObject << /Im " + ref(image) + " >> >>";
             }, true);
         },
         QUARNEL_RENDER_COMPLETE, true, [](const Rendered& r) { EXPECT_EQ(r.rgb.at(50, 50)[0], 255); }},
        {"optional content switched off, on a form",
         [optional_content] {
             return optional_content("/Fm Do", [](EnginePdf& pdf, const std::string& group) {
                 const int form = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /OC " + group,
                                                 "10 10 80 80 re f");
                 return "<< /XObject << /Fm " + ref(form) + " >> >>";
             }, true);
         },
         QUARNEL_RENDER_COMPLETE, true, [](const Rendered& r) { EXPECT_EQ(r.rgb.at(50, 50)[0], 255); }},
        {"line width, cap and join set through gs",
         [] {
             EnginePdf pdf;
             // A width of 20 around y 50 covers y 40 to 60, so row 45 is black; at the default
             // width of 1 it would stay white. The round cap and join match what the engine's
             // stroker draws, unlike the butt caps and miter joins of a later row.
             return page(pdf, "/Wide gs 10 50 m 90 50 l 90 80 l S",
                         "<< /ExtGState << /Wide << /LW 20 /LC 1 /LJ 1 >> >> >>");
         },
         QUARNEL_RENDER_COMPLETE, true, [](const Rendered& r) { EXPECT_EQ(r.rgb.at(50, 45)[0], 0); }},
        {"a form clipped to its BBox, placed by its Matrix",
         [] {
             EnginePdf pdf;
             // The matrix doubles the box of 20 and moves it by 10, so the form may mark 10 to 50
             // both ways. Its content fills far beyond that, up to 210, so the checked pixel at
             // column 80 stays white only if the clip holds.
             const int form = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20] /Matrix [2 0 0 2 10 10]",
                                             "0 0 1 rg 0 0 100 100 re f");
             return page(pdf, "/Fm Do", "<< /XObject << /Fm " + ref(form) + " >> >>");
         },
         QUARNEL_RENDER_COMPLETE, true, [](const Rendered& r) { EXPECT_EQ(r.rgb.at(80, 20)[0], 255); }},
        {"a form with resources of its own",
         [] {
             EnginePdf pdf;
             // /Own exists in the form's resources and not in the page's, so the thick line
             // appears only when names are looked up in the form's own dictionary.
             const int form = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << "
                                             "/ExtGState << /Own << /LW 30 /LC 1 >> >> >>",
                                             "1 j /Own gs 10 50 m 90 50 l S");
             return page(pdf, "/Fm Do", "<< /XObject << /Fm " + ref(form) + " >> >>");
         },
         QUARNEL_RENDER_COMPLETE, true, {}},
        {"a tiling pattern placed from the page, not the CTM",
         [] {
             EnginePdf pdf;
             // The pattern's matrix counts from the page's own space. The squares must come out 10
             // points wide, 20 apart and shifted by 5, although the page has halved its CTM;
             // following the CTM would give squares of 5 points, 10 apart.
             const int cell = pdf.add_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 "
                                             "/YStep 20 /Matrix [1 0 0 1 5 5] /Resources << >>",
                                             "1 0 0 rg 0 0 10 10 re f");
             return page(pdf, "0.5 0 0 0.5 0 0 cm /Pattern cs /P scn 0 0 200 200 re f",
                         "<< /Pattern << /P " + ref(cell) + " >> >>");
         },
         QUARNEL_RENDER_COMPLETE, true, {}},
        {"an axial shading with an exponent",
         [] {
             EnginePdf pdf;
             // The exponent bends the ramp: halfway across, the value is 0.5 cubed = 0.125, a gray
             // of about 32, where a linear ramp would give about 128.
             return page(pdf, "/Sh sh",
                         "<< /Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function << "
                         "/FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 3 >> /Extend [true true] >> >> >>");
         },
         QUARNEL_RENDER_COMPLETE, true, {}},
        {"an inline image behind abbreviated filters in an array",
         [] {
             EnginePdf pdf;
             // Decoding applies the filters in the order listed, first the hex and then the
             // inflating, so the data is prepared the other way round: deflated first and written
             // as hex after that.
             return page(pdf, "q 100 0 0 100 0 0 cm BI /W 2 /H 1 /BPC 8 /CS /RGB /F [/AHx /Fl] ID " +
                                  hex(EnginePdf::deflate(std::string("\xff\x00\x00\x00\x80\x00", 6))) + " EI Q");
         },
         QUARNEL_RENDER_COMPLETE, true, {}},
        {"text whose encoding renames codes",
         [] {
             // Differences starting at 65 rename code 65 to Z and 66 to Y. The shown string AB
             // must therefore be drawn and also read as ZY.
             return text_page("BT /F1 40 Tf 10 30 Td (AB) Tj ET",
                              "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /Z /Y] >>");
         },
         QUARNEL_RENDER_COMPLETE, true, [](const Rendered& r) { EXPECT_EQ(r.characters, "ZY"); }},
        {"text spaced by the font's widths, with spacing and rise",
         [] {
             // Widths must hold one number for each code from FirstChar to LastChar, here 59. Code
             // 73, the letter I, gets 800, which sets it apart from the 300 of all the others.
             std::string widths = "/FirstChar 32 /LastChar 90 /Widths [";
             for (int c = 32; c <= 90; ++c)
                 widths += c == 73 ? "800 " : "300 ";
             return text_page("BT /F1 30 Tf 2 Tc 5 Ts 5 30 Td [(I) -200 (I) 100 (II)] TJ ET", widths + "]");
         },
         QUARNEL_RENDER_COMPLETE, true, {}},
        {"a form whose own resources give the page's form name to another form",
         [] {
             EnginePdf pdf;
             const int inner = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]",
                                              "0 0 1 rg 20 20 60 60 re f");
             // Inside this form /Fm0 means the inner form, while on the page it means this one.
             // Looking the name up in the page's resources, or remembering forms by name alone,
             // would find the outer form again and never reach the blue square.
             const int outer = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << "
                                              "/XObject << /Fm0 " + ref(inner) + " >> >>",
                                              "1 0 0 rg 0 0 100 10 re f /Fm0 Do");
             return page(pdf, "/Fm0 Do", "<< /XObject << /Fm0 " + ref(outer) + " >> >>");
         },
         QUARNEL_RENDER_COMPLETE, true, [](const Rendered& r) { EXPECT_EQ(r.rgb.at(50, 50)[0], 0); }},
        {"a pattern whose cell's own resources give its name to another pattern",
         [] {
             EnginePdf pdf;
             const int inner = pdf.add_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 25 25] /XStep 25 "
                                              "/YStep 25 /Resources << >>",
                                              "0 0 1 rg 0 0 15 15 re f");
             // The same clash of names for patterns: /P on the page is this cell, /P within the
             // cell is the smaller pattern of blue squares.
             const int outer = pdf.add_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 50 50] /XStep 50 "
                                              "/YStep 50 /Resources << /Pattern << /P " + ref(inner) + " >> >>",
                                              "/Pattern cs /P scn 0 0 50 50 re f");
             return page(pdf, "/Pattern cs /P scn 0 0 100 100 re f", "<< /Pattern << /P " + ref(outer) + " >> >>");
         },
         QUARNEL_RENDER_COMPLETE, true, {}},
        {"an annotation's appearance, its box mapped onto its Rect",
         [annotated] {
             // The box of 10 × 10 is stretched to the Rect of 60 × 40, by 6 across and 4 up. The
             // colour change at x 5 of the form therefore lands at 20 + 5 × 6 = 50 on the page.
             return annotated("", "/Subtype /Square /Rect [20 30 80 70]", "/BBox [0 0 10 10]",
                              "0 0 1 rg 0 0 5 10 re f 1 0 0 rg 5 0 5 10 re f");
         },
         QUARNEL_RENDER_COMPLETE, true,
         [](const Rendered& r) {
             EXPECT_EQ(r.rgb.at(30, 50)[2], 255);  // blue on the left
             EXPECT_EQ(r.rgb.at(70, 50)[0], 255);  // red on the right
             EXPECT_EQ(r.rgb.at(70, 50)[1], 0);
         }},
        {"an annotation's appearance turned by its Matrix, over a clip the page left open",
         [annotated] {
             // The page leaves a clip of 10 × 10 points behind, which must not reach the
             // annotation. The matrix sends (x, y) to (-y, x), so the box becomes 10 wide and 20
             // high before it is fitted to the Rect. Blue and red both have no green, so the check
             // tells an appearance from the bare page.
             return annotated("0 0 10 10 re W n", "/Subtype /Stamp /Rect [10 10 60 90]",
                              "/BBox [0 0 20 10] /Matrix [0 1 -1 0 0 0]",
                              "0 0 1 rg 0 0 10 10 re f 1 0 0 rg 10 0 10 10 re f");
         },
         QUARNEL_RENDER_COMPLETE, true, [](const Rendered& r) { EXPECT_EQ(r.rgb.at(35, 50)[1], 0); }},
        {"an annotation's appearance chosen by its state",
         [] {
             EnginePdf pdf;
             const int on = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 1 rg 0 0 10 10 re f");
             const int off = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "1 0 0 rg 0 0 10 10 re f");
             // /N holds a dictionary of states here instead of a single stream, and /AS picks one
             // of them. The colours tell the choice: On is blue, Off is red.
             const int annot = pdf.add("<< /Type /Annot /Subtype /Widget /Rect [20 20 80 80] /AS /On /AP << /N << /On " +
                                       ref(on) + " /Off " + ref(off) + " >> >> >>");
             return page(pdf, "", "<< >>", "", " /Annots [" + ref(annot) + "]");
         },
         QUARNEL_RENDER_COMPLETE, true, [](const Rendered& r) { EXPECT_EQ(r.rgb.at(50, 50)[2], 255); }},
        {"a hidden annotation",
         [annotated] {
             // Bit value 2 in /F is the Hidden flag. The appearance itself is sound and would be
             // black, so a white middle shows that the flag was obeyed.
             return annotated("", "/Subtype /Square /F 2 /Rect [20 20 80 80]", "/BBox [0 0 10 10]", "0 0 10 10 re f");
         },
         QUARNEL_RENDER_COMPLETE, true, [](const Rendered& r) { EXPECT_EQ(r.rgb.at(50, 50)[0], 255); }},
        {"a pattern cell whose resources cannot be read, drawn with none of the page's",
         [] {
             EnginePdf pdf;
             // Object 999 is not in the file, so /Thick cannot be found from the cell, although
             // the page has that name. The line keeps its width of 1 around y 25; a width of 20
             // would reach from y 15 to 35 and darken the checked row 65.
             const int cell = pdf.add_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 50 50] /XStep 50 "
                                             "/YStep 50 /Resources 999 0 R",
                                             "/Thick gs 0 0 1 RG 5 25 m 45 25 l S");
             return page(pdf, "/Pattern cs /P scn 0 0 100 100 re f",
                         "<< /Pattern << /P " + ref(cell) + " >> /ExtGState << /Thick << /LW 20 >> >> >>");
         },
         QUARNEL_RENDER_COMPLETE, true, [](const Rendered& r) { EXPECT_EQ(r.rgb.at(25, 65)[0], 255); }},  // a thin line
        {"widths of a composite font whose entries overlap",
         [cid_widths] { return cid_widths("[30 40 100 36 [1500] 38 39 900]"); }, QUARNEL_RENDER_COMPLETE, true,
         [](const Rendered& r) { EXPECT_TRUE(dark_in(r, 38, 46, 50, 60)); }},  // B takes DW: A from x 26
        {"widths of a composite font with an element that starts no entry",
         [cid_widths] { return cid_widths("[/Bad 37 [2000]]"); }, QUARNEL_RENDER_COMPLETE, true,
         [](const Rendered& r) { EXPECT_TRUE(dark_in(r, 75, 85, 40, 60)); }},  // B 2000 wide: A from x 65
        {"a Type 1 font matrix given twice: the last counts",
         [type1_square, doubledMatrix] { return type1_square(doubledMatrix); }, QUARNEL_RENDER_COMPLETE, true,
         [](const Rendered& r) { EXPECT_TRUE(dark_in(r, 34, 40, 62, 70)); }},  // 24 points wide from x 18
        // What falls off the page draws nothing there, and the rest of the page is drawn.
        {"an image wholly left of the page",
         [offpage_image] {
             return offpage_image("-60");
         },
         QUARNEL_RENDER_COMPLETE, true, [](const Rendered& r) { EXPECT_EQ(r.rgb.at(50, 50)[2], 255); }},
        {"an image wholly right of the page",
         [offpage_image] {
             return offpage_image("110");
         },
         QUARNEL_RENDER_COMPLETE, true, [](const Rendered& r) { EXPECT_EQ(r.rgb.at(50, 50)[2], 255); }},
        // Left out or drawn otherwise: incomplete.
        {"a form that draws itself",
         [] {
             EnginePdf pdf;
             // The form's resources refer to the form itself, so its number has to be known before
             // its body is written.
             const int form = pdf.reserve();
             const std::string content = "10 10 80 80 re f /Again Do";
             // set takes the whole object as text, so the dictionary, its Length and the stream
             // keywords are written out here, and Length must match the content's size.
             pdf.set(form, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Again " +
                               ref(form) + " >> >> /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                               content + "\nendstream");
             return page(pdf, "/Fm Do", "<< /XObject << /Fm " + ref(form) + " >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"forms nested deeper than the engine draws",
         [] {
             EnginePdf pdf;
             // The innermost form is the one that paints; each pass wraps the last form in a new
             // one, which makes 21 forms one inside the other.
             int form = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "10 10 80 80 re f");
             for (int level = 0; level < 20; ++level)
                 form = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << "
                                       "/Fm " + ref(form) + " >> >>",
                                       "/Fm Do");
             return page(pdf, "/Fm Do", "<< /XObject << /Fm " + ref(form) + " >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"an annotation without an appearance, which other readers make one for",
         [] {
             EnginePdf pdf;
             // There is no /AP entry, only a colour from which a reader could draw a square of its
             // own. The engine has no appearance to follow, so the page may not count as complete.
             const int annot = pdf.add("<< /Type /Annot /Subtype /Square /Rect [20 20 80 80] /C [1 0 0] >>");
             return page(pdf, "", "<< >>", "", " /Annots [" + ref(annot) + "]");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"a field of a form that asks for new appearances",
         [annotated] {
             // The field does have an appearance, but NeedAppearances in the catalog's AcroForm
             // says that appearances are to be made anew, so drawing the stored one is not enough
             // for a complete page.
             return annotated("", "/Subtype /Widget /Rect [20 20 80 80]", "/BBox [0 0 10 10]", "0 0 10 10 re f",
                              " /AcroForm << /Fields [] /NeedAppearances true >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"a pattern cell without resources that draws a form of the page's",
         [] {
             EnginePdf pdf;
             const int form = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 50 50]", "0 0 30 30 re f");
             // This cell has no Resources entry at all, unlike the earlier one whose entry points
             // to a missing object. The form it names exists in the page's resources alone.
             const int cell = pdf.add_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 50 50] /XStep 50 "
                                             "/YStep 50",
                                             "/Fm Do");
             return page(pdf, "/Pattern cs /P scn 0 0 100 100 re f",
                         "<< /Pattern << /P " + ref(cell) + " >> /XObject << /Fm " + ref(form) + " >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"a Type 1 font whose Subrs hold an index past the count declared",
         [type1_square, subrPastCount] { return type1_square(subrPastCount); }, QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"a thick line with butt caps and miter joins, which the stroker ends round",
         [] { return plain("20 w 10 50 m 90 50 l 90 80 l S"); }, QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"a dash pattern set through gs",
         [] {
             EnginePdf pdf;
             // An entry of /D holds the dash array and then the phase: 6 points drawn, 3 left out,
             // starting at 0. The d operator is not involved.
             return page(pdf, "/Dash gs 10 50 m 90 50 l S", "<< /ExtGState << /Dash << /D [[6 3] 0] >> >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"an image with a soft mask",
         [] {
             EnginePdf pdf;
             // The mask is an image of its own and is added first, because the image refers to it
             // by number.
             const int mask = pdf.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                             "/ColorSpace /DeviceGray", "\x80");
             const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                              "/ColorSpace /DeviceGray /SMask " + ref(mask), "\x00");
             return page(pdf, "q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im " + ref(image) + " >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"an image with a colour-key mask",
         [] {
             // A /Mask given as an array is a range of sample values to leave unpainted, here 0 to
             // 10, not a separate mask image.
             return image_page("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Mask [0 10]", "\x00\xff");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"a DeviceN image",
         [] {
             EnginePdf pdf;
             // The tint function turns the single /Spot ink into DeviceRGB, from white at 0 to red
             // at 1. The 8-bit sample 0xff stands for 1, so the file asks for red.
             const int tint = pdf.add("<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>");
             const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                              "/ColorSpace [/DeviceN [/Spot] /DeviceRGB " + ref(tint) + "]",
                                              "\xff");
             return page(pdf, "q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im " + ref(image) + " >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"a Separation colour with an exponential tint",
         [] {
             EnginePdf pdf;
             // The same tint as in the DeviceN row, but for a fill colour: a tint of 1 asks for a
             // red square. The function needs no stream, so it is written in place.
             return page(pdf, "/Cs cs 1 scn 10 10 80 80 re f",
                         "<< /ColorSpace << /Cs [/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] "
                         "/C0 [1 1 1] /C1 [1 0 0] /N 1 >>] >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"the blend mode Screen",
         [] {
             EnginePdf pdf;
             // Red screened onto the white page gives white, since each channel is b + s − b × s
             // with b = 1. Painted as Normal, the square would be red.
             return page(pdf, "/Bm gs 1 0 0 rg 10 10 80 80 re f", "<< /ExtGState << /Bm << /BM /Screen >> >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"the blend mode Difference",
         [] {
             EnginePdf pdf;
             // Difference takes red from the white page and leaves cyan, again far from the red
             // that Normal would paint.
             return page(pdf, "/Bm gs 1 0 0 rg 10 10 80 80 re f", "<< /ExtGState << /Bm << /BM /Difference >> >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"a transfer function",
         [] {
             EnginePdf pdf;
             // The function maps 0 to 1 and 1 to 0, so it turns the tones over: the black fill
             // would come out white.
             return page(pdf, "/Tr gs 10 10 80 80 re f",
                         "<< /ExtGState << /Tr << /TR << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> >> >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"an ExtGState key the engine does not read",
         [] {
             EnginePdf pdf;
             return page(pdf, "/G1 gs 10 10 80 80 re f", "<< /ExtGState << /G1 << /Unknown 1 >> >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"a Group 4 fax image whose K is given by reference",
         [] {
             EnginePdf pdf;
             // The -1 is an object of its own, so the image's parameters hold a reference where a
             // number is usually written. A negative K selects Group 4 coding.
             const int k = pdf.add("-1");
             const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 1 "
                                              "/ColorSpace /DeviceGray /Filter /CCITTFaxDecode /DecodeParms << /K " +
                                                  ref(k) + " /Columns 8 /Rows 8 >>",
                                              std::string("\x26\xA0\x00\x10\x01", 5));
             return page(pdf, "q 100 0 0 100 0 0 cm /Im Do Q", "<< /XObject << /Im " + ref(image) + " >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"an inline fax image, whose parameters are written in place",
         [] {
             EnginePdf pdf;
             // The data is made with its length because it includes a zero byte, at which a plain
             // literal would end and lose the rest.
             return page(pdf, "q 100 0 0 100 0 0 cm BI /W 8 /H 8 /BPC 1 /CS /G /F /CCF /DP << /K -1 /Columns 8 >> ID " +
                                  std::string("\x26\xA0\x00\x10\x01", 5) + " EI Q");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"optional content by a visibility expression",
         [] {
             EnginePdf pdf;
             const int group = pdf.add("<< /Type /OCG /Name (G) >>");
             // The membership has no list of groups, just the expression Not applied to a group
             // that is switched off. By the file the content is therefore visible.
             const int membership = pdf.add("<< /Type /OCMD /VE [/Not " + ref(group) + "] >>");
             return page(pdf, "/OC /Md BDC 10 10 80 80 re f EMC", "<< /Properties << /Md " + ref(membership) + " >> >>",
                         " /OCProperties << /OCGs [" + ref(group) + "] /D << /OFF [" + ref(group) + "] >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"text in a font the file does not embed",
         [] {
             EnginePdf pdf;
             // Helvetica is named without any font program, so whatever is drawn comes from a
             // substitute.
             return page(pdf, "BT /F1 20 Tf 10 40 Td (Ab) Tj ET",
                         "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"turned text",
         [] { return text_page("BT /F1 20 Tf 0 1 -1 0 50 10 Tm (Ab) Tj ET", ""); }, QUARNEL_RENDER_INCOMPLETE, false,
         {}},
        {"a glyph-id font whose CIDs map to other glyphs",
         [] {
             EnginePdf pdf;
             const int file = *dejavu_file(pdf);
             // The map holds two bytes for each CID, high byte first: CID 0 goes to glyph 0 and
             // CID 1 to glyph 0x24 = 36, the A. Taking the CID as the glyph number would draw
             // glyph 1 instead.
             const int map = pdf.add_stream("", std::string("\x00\x00\x00\x24", 4));
             return page(pdf, "BT /F1 20 Tf 10 40 Td <0001> Tj ET",
                         "<< /Font << /F1 << /Type /Font /Subtype /Type0 /BaseFont /D /Encoding /Identity-H "
                         "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /D /CIDToGIDMap " +
                             ref(map) + " /FontDescriptor << /Flags 32 /FontFile2 " + ref(file) + " >> >>] >> >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"a tiling pattern turned by its Matrix",
         [] {
             EnginePdf pdf;
             // A quarter turn: the matrix sends (x, y) to (-y, x). The earlier pattern row, which
             // is complete, has a matrix that just moves the cell.
             const int cell = pdf.add_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 "
                                             "/YStep 20 /Matrix [0 1 -1 0 0 0]",
                                             "1 0 0 rg 0 0 10 10 re f");
             return page(pdf, "/Pattern cs /P scn 0 0 100 100 re f", "<< /Pattern << /P " + ref(cell) + " >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"a shading in a Separation space",
         [] {
             EnginePdf pdf;
             // The shading's function yields a tint from 0 to 1, and the colour space's own
             // function then turns it into a gray of 1 − tint. By the file the page runs from
             // white on the left to black on the right.
             return page(pdf, "/Sh sh",
                         "<< /Shading << /Sh << /ShadingType 2 /ColorSpace [/Separation /Spot /DeviceGray << "
                         "/FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>] /Coords [0 0 100 0] /Function << "
                         "/FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"a luminosity soft mask over a backdrop other than black",
         [] {
             EnginePdf pdf;
             const int group = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S "
                                              "/Transparency >>",
                                              "0.5 g 20 20 60 60 re f");
             // /BC [1] makes the mask's backdrop white, so outside the gray square the mask lets
             // the blue through fully. Over a black backdrop it would hide the blue there.
             return page(pdf, "/M gs 0 0 1 rg 0 0 100 100 re f",
                         "<< /ExtGState << /M << /SMask << /S /Luminosity /G " + ref(group) +
                             " /BC [1] >> >> >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
        {"text under a fill alpha",
         [] {
             EnginePdf pdf;
             // Dereferenced without a check, as the test skips when the font cannot be opened.
             const int font = *add_dejavu(pdf, "");
             return page(pdf, "/Half gs BT /F1 30 Tf 10 40 Td (A) Tj ET",
                         "<< /ExtGState << /Half << /ca 0.5 >> >> /Font << /F1 " + ref(font) + " >> >>");
         },
         QUARNEL_RENDER_INCOMPLETE, false, {}},
    };
    for (const auto& row : rows) {
        // Adds the row's description to any failure reported below, since the line numbers are the
        // same for all the rows.
        SCOPED_TRACE(row.what);
        // Built once, so that both readers are given the same bytes.
        const std::string file = row.build();
        const Rendered got = engine(file);
        EXPECT_EQ(got.status, row.status);
        if (row.compare) {
            const std::optional<Rgb> expected = poppler(file);
            // This one ends the whole test, because the next line dereferences the drawing; the
            // other checks let the remaining rows run.
            ASSERT_TRUE(expected);
            // Allows fewer than 800 differing pixels out of 10000, enough for edges that the two
            // readers smooth differently.
            EXPECT_LT(differing(got.rgb, *expected), 0.08);
        }
        // Calling an empty std::function throws, so rows without a check of their own are passed
        // over here.
        if (row.check)
            row.check(got);
    }
}

// The text of a page says INCOMPLETE where the codes' characters are not read: neither a
// ToUnicode entry nor an encoding names them. Where the encoding names them, ligatures are
// written out.
TEST(CompleteStatus, TextIsReadAsTheEncodingNamesIt)
{
    {
        std::ifstream in(kDejaVu);
        if (!in)
            GTEST_SKIP() << kDejaVu << " is not installed";
    }
    // Each row shows a string under its own font entries and names both the status of the text and
    // its exact bytes. The drawing's status is not looked at here.
    const struct {
        const char* what;
        std::string fontEntries;
        std::string shown;
        int32_t status;
        // Expected in UTF-8: code 0xE9 (octal 351) is é in WinAnsi, the bytes C3 A9. A code named
        // fi comes out as the two letters f and i. With the unknown name g123 the code itself,
        // 0x01, stays in the text and the status says so.
        std::string text;
    } rows[] = {
        {"WinAnsi", "/Encoding /WinAnsiEncoding", "(Ab\\351)", QUARNEL_RENDER_COMPLETE, "Ab\xC3\xA9"},
        {"a ligature by name", "/Encoding << /Differences [1 /fi] >>", "(\\001t)", QUARNEL_RENDER_COMPLETE, "fit"},
        {"a name the engine does not know", "/Encoding << /Differences [1 /g123] >>", "(\\001t)",
         QUARNEL_RENDER_INCOMPLETE, "\x01t"},
        {"words apart by the font's widths", "/FirstChar 32 /LastChar 126 /Widths [" + [] {
             // Builds 95 widths of 500, for the codes 32 to 126, so at 10 points a letter advances
             // 5. The -600 between the two strings then opens a gap of 6 points, which has to be
             // read as a space.
             std::string w;
             for (int c = 32; c <= 126; ++c)
                 w += "500 ";
             return w;
         }() + "]",
         "[(ab) -600 (cd)]", QUARNEL_RENDER_COMPLETE, "ab cd"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A string in brackets is an array for TJ; the others are shown with Tj. The first
        // character of shown decides, so a new row needs no extra field for it.
        const Rendered got = engine(text_page("BT /F1 10 Tf 10 50 Td " + row.shown + (row.shown[0] == '[' ? " TJ" : " Tj") + " ET",
                                              row.fontEntries));
        EXPECT_EQ(got.text, row.status);
        EXPECT_EQ(got.characters, row.text);
    }
}
