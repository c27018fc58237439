/*
 * Builds whole PDF files in memory that cost far more to process than their size suggests, through
 * repetition, nested forms or streams that inflate enormously. Each builder fills its own
 * EnginePdf and splices the object numbers it gets back into the dictionaries that refer to them,
 * so an object has to be added before the text naming it is written. Pages with a single content
 * stream are finished by page_of, while those with several pages or a /Contents array write their
 * page dictionaries themselves. The builders share only the twice-deflated data and the filter
 * entry that goes with it.
 */
#include "HostilePages.h"

#include "EnginePdf.h"
#include "Type1Font.h"

#include <vector>

namespace hostile_pages {

namespace {

// Joins the copies with nothing between them, so text that ends in an operator needs its own
// trailing space. A count of zero or less gives an empty string.
std::string repeated(const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

// Finishes a one-page file. The resources are entries only, since the enclosing << >> is added
// here, and the objects they name must already be in the same pdf.
std::string page_of(EnginePdf& pdf, const std::string& content, const std::string& resources)
{
    // Deflating keeps the file small however often an operator is repeated in the content.
    const int stream = pdf.add_stream("/Filter /FlateDecode", EnginePdf::deflate(content));
    const int catalog = pdf.add_catalog_with_pages({"<< /Type /Page /MediaBox [0 0 612 792] /Resources << " +
                                                    resources + " >> /Contents " + std::to_string(stream) +
                                                    " 0 R >>"});
    return pdf.build(catalog);
}

}  // namespace

// A form of 1000 `q Q` pairs drawn through a form 200 times, which the page draws 100
// times: twenty thousand forms of pairs that paint nothing.
std::string save_restore_pairs_in_forms()
{
    EnginePdf pdf;
    // The pairs multiply to 1000 x 200 x 100, or 20 million, from two short streams.
    const int pairs = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode",
                                     EnginePdf::deflate(repeated("q Q ", 1000)));
    // This form has a /Resources of its own, so /A is resolved there and not through the page.
    const int often = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /A " +
                                         std::to_string(pairs) + " 0 R >> >> /Filter /FlateDecode",
                                     EnginePdf::deflate(repeated("/A Do ", 200)));
    // The fill covers the whole MediaBox and comes before the forms, so it is already painted when
    // the costly part starts.
    return page_of(pdf, "0 0 1 rg 0 0 612 792 re f " + repeated("/B Do ", 100),
                   "/XObject << /A " + std::to_string(pairs) + " 0 R /B " + std::to_string(often) + " 0 R >>");
}

// As above with a clip to an empty path inside each pair: every item is kept until the
// list's bytes run out.
std::string empty_clips_in_forms()
{
    EnginePdf pdf;
    // W only marks the current path as a clip and n makes it take effect. No path has been built,
    // so the clip is empty, and Q drops it again before the next pair.
    const int clips = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode",
                                     EnginePdf::deflate(repeated("q W n Q ", 1000)));
    // Without a /Resources entry here, /A is defined only in the page's dictionary and has to stay
    // listed there.
    const int often = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode",
                                     EnginePdf::deflate(repeated("/A Do ", 200)));
    return page_of(pdf, "0 0 1 rg 0 0 612 792 re f " + repeated("/B Do ", 100),
                   "/XObject << /A " + std::to_string(clips) + " 0 R /B " + std::to_string(often) + " 0 R >>");
}

// 95 KB of inline images drawn at a zero matrix, in a form the page draws 1000 times.
std::string inline_images_at_a_zero_matrix()
{
    EnginePdf pdf;
    // The four bytes "abcd" are exactly the 2 x 2 samples of 8-bit gray. A change of size or depth
    // must change them too, or EI is no longer where the data ends.
    const std::string image = "BI /W 2 /H 2 /BPC 8 /CS /G ID abcd EI ";
    // One image takes 38 bytes, so 95,000 / 38 gives 2500 copies, and 1000 drawings of the form
    // make 2.5 million images. The cm stands once at the front and applies to all of them.
    const int form = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]",
                                    "0 0 0 0 0 0 cm " + repeated(image, 95'000 / image.size()));
    return page_of(pdf, "0 0 1 rg 0 0 612 792 re f " + repeated("/F Do ", 1000),
                   "/XObject << /F " + std::to_string(form) + " 0 R >>");
}

// A form of 250,000 `1 w` (deflated to a kilobyte or two) drawn 1000 times.
std::string line_widths_in_a_form_drawn_often()
{
    EnginePdf pdf;
    // Each drawing runs through a million bytes of content, which makes 250 million operators over
    // the page.
    const int form = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode",
                                    EnginePdf::deflate(repeated("1 w ", 250'000)));
    return page_of(pdf, "0 0 1 rg 0 0 612 792 re f " + repeated("/F Do ", 1000),
                   "/XObject << /F " + std::to_string(form) + " 0 R >>");
}

// Forms ten wide and five deep whose leaves set the line width 20,000 times.
std::string forms_ten_wide_five_deep_painting_nothing()
{
    EnginePdf pdf;
    std::string names;
    // The leaf is the sixth form, /F6, below the five levels that the loop adds.
    int inner = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode",
                               EnginePdf::deflate(repeated("1 w ", 20'000)));
    names += "/F6 " + std::to_string(inner) + " 0 R ";
    // Runs from the deepest level outwards, each form drawing the next one ten times. The page
    // draws /F1 once, so the leaf is drawn 10^5 times and its operators run 2 billion times.
    for (int level = 5; level >= 1; --level) {
        inner = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]",
                               repeated("/F" + std::to_string(level + 1) + " Do ", 10));
        // The forms carry no /Resources, so every level's name is gathered here for the page's
        // dictionary.
        names += "/F" + std::to_string(level) + " " + std::to_string(inner) + " 0 R ";
    }
    return page_of(pdf, "0 0 1 rg 0 0 612 792 re f /F1 Do", "/XObject << " + names + ">>");
}

// One inline image with 8192 keys in a form drawn 3000 times.
std::string inline_image_of_8192_keys_drawn_often()
{
    EnginePdf pdf;
    std::string image = "BI /W 1 /H 1 /BPC 8 /CS /G ";
    // The keys are all different, /K0 to /K8191, so a dictionary cannot merge them. Parsing them
    // anew for each of the 3000 drawings would mean about 24.6 million entries.
    for (int i = 0; i < 8192; ++i)
        image += "/K" + std::to_string(i) + " 1 ";
    // The single byte "a" is the one sample that a 1 x 1 gray image needs.
    image += "ID a EI";
    const int form = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode",
                                    EnginePdf::deflate(image));
    return page_of(pdf, "0 0 1 rg 0 0 612 792 re f " + repeated("/F Do ", 3000),
                   "/XObject << /F " + std::to_string(form) + " 0 R >>");
}

// Eight pages, each drawing an image XObject of its own: 6000 x 6000 RGB samples, 108 MB
// once inflated, over the whole page.
std::string eight_pages_of_large_images()
{
    EnginePdf pdf;
    // Deflated once and reused, since the eight images hold the same bytes.
    const std::string zeros = EnginePdf::deflate(std::string(std::size_t{6000} * 6000 * 3, '\0'));
    std::vector<std::string> pages;
    for (int i = 0; i < 8; ++i) {
        // Each page gets a separate image object, so a cache keyed by object finds nothing to
        // share, and the samples come to 864 MB in all.
        const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 6000 /Height 6000 "
                                         "/BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode",
                                         zeros);
        // The matrix scales the unit square to 600 x 780 and moves it by 6, leaving a margin of 6
        // units on each side of the 612 x 792 page.
        const int content = pdf.add_stream("", "q 600 0 0 780 6 6 cm /Im Do Q");
        pages.push_back("<< /Type /Page /MediaBox [0 0 612 792] /Resources << /XObject << /Im " +
                        std::to_string(image) + " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
    }
    return pdf.build(pdf.add_catalog_with_pages(pages));
}


namespace {

// A Type 1 font program shown at 52 sizes beside a blue square.
std::string type1_program_at_sizes(const std::string& program)
{
    EnginePdf pdf;
    const int file = pdf.add_stream("", program);
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /QuarnelTest /FontDescriptor << /Type "
                             "/FontDescriptor /FontName /QuarnelTest /Flags 32 /FontFile " +
                             std::to_string(file) + " 0 R >> >>");
    // BT stays open through the loop below, and the ET added in the last line closes it.
    std::string content = "0 0 1 rg 300 390 20 20 re f BT";
    // The sizes run from 8 to 59, all different, so a glyph cached for one size does not serve the
    // next. Td counts from the start of the previous line, so the lines climb diagonally to (520,
    // 520), still on the page.
    for (int i = 0; i < 52; ++i)
        content += " /T " + std::to_string(8 + i) + " Tf 10 10 Td (xAx) Tj";
    return page_of(pdf, content + " ET", "/Font << /T " + std::to_string(font) + " 0 R >>");
}

}  // namespace

// A Type 1 font whose glyph "x" calls subroutines 8 wide and 10 deep (after its width, or
// before it, where FreeType's metrics pass runs them when it opens the font), shown at
// 52 sizes beside a blue square.
std::string type1_glyph_at_sizes(bool beforeWidth)
{
    return type1_program_at_sizes(Type1Font::fan_out(8, 10, beforeWidth).pfa());
}

// Uses the same page as type1_glyph_at_sizes, so the two differ only in the font program.
std::string type1_where_readers_part(Type1Font::Parting shape)
{
    return type1_program_at_sizes(Type1Font::parting(shape).pfa());
}

// /Contents naming one stream that inflates to 8 MiB of spaces, 130 times.
std::string content_stream_named_often()
{
    EnginePdf pdf;
    // The file stores this stream once, yet 130 references to 8 MiB add up to 1040 MiB, just over
    // 1 GiB of content made of white space alone.
    const int stream = pdf.add_stream("/Filter /FlateDecode", EnginePdf::deflate(std::string(std::size_t{8} << 20, ' ')));
    std::string refs;
    for (int i = 0; i < 130; ++i)
        refs += std::to_string(stream) + " 0 R ";
    // Written without page_of because /Contents is an array here, whose streams are read one after
    // another as a single content.
    const int catalog = pdf.add_catalog_with_pages({"<< /Type /Page /MediaBox [0 0 612 792] /Contents [" + refs + "] >>"});
    return pdf.build(catalog);
}

// 31 strings of 1 MiB, each shown with Tj, after a blue square.
std::string long_strings_shown()
{
    std::string content = "0 0 1 rg 300 390 20 20 re f";
    // Plain letters need no escaping inside a PDF string, where a parenthesis or backslash would.
    const std::string letters(std::size_t{1} << 20, 'a');
    for (int i = 0; i < 31; ++i)
        content += " BT /F 10 Tf 10 10 Td (" + letters + ") Tj ET";
    EnginePdf pdf;
    return page_of(pdf, content, "");
}

// 300 TJ arrays of 4096 one-letter strings with kerning between them.
std::string long_tj_arrays()
{
    // One array is 4096 x 8 bytes, or 32 KiB, and 300 of them show 1,228,800 strings. A TJ number
    // is subtracted in thousandths of the font size, so -10 at size 10 adds a gap of 0.1 units.
    std::string array;
    for (int i = 0; i < 4096; ++i)
        array += "(a) -10 ";
    std::string content = "0 0 1 rg 300 390 20 20 re f BT /F 10 Tf";
    // Each Td moves down 12 units from an origin at the page's bottom edge, so the baselines run
    // from -12 to -3600, below the MediaBox.
    for (int i = 0; i < 300; ++i)
        content += " 0 -12 Td [" + array + "] TJ";
    EnginePdf pdf;
    return page_of(pdf, content + " ET", "");
}

namespace {

// 256 MiB of zeros deflated twice: about a kilobyte, made once per process.
const std::string& inflating_far()
{
    // The first call allocates the full 256 MiB and deflates it, and later calls return the same
    // string. The reference stays valid until the process ends.
    static const std::string data =
        EnginePdf::deflate(EnginePdf::deflate(std::string(std::size_t{256} << 20, '\0')));
    return data;
}

// Filters apply in the order listed, the first undoing the outer deflate and the second the inner
// one. Data from inflating_far needs both.
const std::string kTwiceDeflated = "/Filter [/FlateDecode /FlateDecode]";

// The square is centred on the page: 296 + 10 is half of 612 and 386 + 10 is half of 792. It is
// painted before the content given.
std::string blue_page_of(EnginePdf& pdf, const std::string& content, const std::string& resources)
{
    return page_of(pdf, "0 0 1 rg 296 386 20 20 re f " + content, resources);
}

// Forty image XObjects of 1 x 1 in the colour space, each drawn.
std::string forty_images(EnginePdf& pdf, const std::string& space, std::string& names)
{
    // The result draws the images by the names appended to the names argument, so the caller must
    // put both on the same page.
    std::string content;
    for (int i = 0; i < 40; ++i) {
        // Four sample bytes are enough for one pixel of up to four components, so the same data
        // serves the Indexed space, which reads one, and the ICC space, which reads three.
        const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                         "/ColorSpace " + space,
                                         std::string(4, '\x01'));
        names += "/I" + std::to_string(i) + " " + std::to_string(image) + " 0 R ";
        // Images 10 units wide stand 12 apart in a row, the last ending at x = 488, so none
        // overlap or leave the page.
        content += "q 10 0 0 10 " + std::to_string(10 + 12 * i) + " 20 cm /I" + std::to_string(i) + " Do Q ";
    }
    return content;
}

}  // namespace

std::string indexed_lookup_inflating_far()
{
    EnginePdf pdf;
    // A palette of 256 RGB entries needs only 768 bytes of what this stream inflates to.
    const int lookup = pdf.add_stream(kTwiceDeflated, inflating_far());
    std::string names;
    // Kept as a statement of its own because the call fills names, which the next line reads.
    // Within one argument list the order of evaluation would not be fixed.
    const std::string content =
        forty_images(pdf, "[/Indexed /DeviceRGB 255 " + std::to_string(lookup) + " 0 R]", names);
    return blue_page_of(pdf, content, "/XObject << " + names + ">>");
}

std::string icc_profile_inflating_far()
{
    EnginePdf pdf;
    const int profile = pdf.add_stream("/N 3 " + kTwiceDeflated, inflating_far());
    // The same array serves the images and the page's /C, so both lead to one profile object.
    const std::string space = "[/ICCBased " + std::to_string(profile) + " 0 R]";
    std::string names;
    const std::string content = forty_images(pdf, space, names);
    return blue_page_of(pdf, "/C cs 0.5 0.5 0.5 sc 10 100 50 50 re f " + content,
                        "/ColorSpace << /C " + space + " >> /XObject << " + names + ">>");
}

std::string sampled_function_inflating_far()
{
    EnginePdf pdf;
    // The function declares 65,536 samples of three 8-bit outputs, 196,608 bytes, while the stream
    // behind it inflates to 256 MiB.
    const int samples = pdf.add_stream("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [65536] "
                                       "/BitsPerSample 8 " + kTwiceDeflated,
                                       inflating_far());
    // This one goes the other way: its /Size declares 67,108,864 one-byte samples and the stream
    // holds four bytes.
    const int wide = pdf.add_stream("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [8192 8192] "
                                    "/BitsPerSample 8",
                                    "abcd");
    const std::string shading = "/ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 612 0] /Function ";
    const int first = pdf.add("<< " + shading + std::to_string(samples) + " 0 R >>");
    const int second = pdf.add("<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 1 0 1] /Function " +
                               std::to_string(wide) + " 0 R >>");
    // sh paints everything inside the current clip, so without the first one the axial shading
    // would cover the blue square. The Q between them matters too, because clips intersect and
    // these two squares share only an edge.
    return blue_page_of(pdf, "q 0 0 100 100 re W n /A sh Q q 100 0 100 100 re W n /B sh Q",
                        "/Shading << /A " + std::to_string(first) + " 0 R /B " + std::to_string(second) + " 0 R >>");
}

std::string to_unicode_inflating_far()
{
    EnginePdf pdf;
    const int map = pdf.add_stream(kTwiceDeflated, inflating_far());
    // Helvetica is a standard font and needs no embedded program, which leaves the map as the only
    // large stream. A ToUnicode map gives the text's characters and is not needed to paint the
    // glyphs.
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode " +
                             std::to_string(map) + " 0 R >>");
    return blue_page_of(pdf, "BT /F 12 Tf 10 10 Td (text) Tj ET", "/Font << /F " + std::to_string(font) + " 0 R >>");
}

std::string content_inflating_far()
{
    EnginePdf pdf;
    const int form = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + kTwiceDeflated,
                                    inflating_far());
    // A separate object from the form, though its bytes are the same, so the page leads to two
    // large streams. Zero bytes count as white space in PDF content, so neither paints anything.
    const int padding = pdf.add_stream(kTwiceDeflated, inflating_far());
    const int content = pdf.add_stream("", "0 0 1 rg 296 386 20 20 re f /X Do");
    // The short stream comes first in /Contents, so the square and the form are reached before the
    // padding.
    const int catalog = pdf.add_catalog_with_pages(
        {"<< /Type /Page /MediaBox [0 0 612 792] /Resources << /XObject << /X " + std::to_string(form) +
         " 0 R >> >> /Contents [" + std::to_string(content) + " 0 R " + std::to_string(padding) + " 0 R] >>"});
    return pdf.build(catalog);
}

std::string font_file_inflating_far()
{
    EnginePdf pdf;
    // Zeros are not a valid TrueType header, so inflating this stream yields no usable font.
    const int file = pdf.add_stream(kTwiceDeflated, inflating_far());
    const int font = pdf.add("<< /Type /Font /Subtype /TrueType /BaseFont /T /FontDescriptor << /Type "
                             "/FontDescriptor /FontName /T /Flags 32 /FontFile2 " +
                             std::to_string(file) + " 0 R >> >>");
    return blue_page_of(pdf, "BT /F 12 Tf 10 10 Td (text) Tj ET", "/Font << /F " + std::to_string(font) + " 0 R >>");
}

std::string image_data_inflating_far()
{
    EnginePdf pdf;
    std::string names, content;
    for (int i = 0; i < 8; ++i) {
        // A pixel needs three bytes of its stream. Each image has its own, unlike the shared
        // lookup and profile above, so inflating all eight in full would produce 2 GiB.
        const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                         "/ColorSpace /DeviceRGB " + kTwiceDeflated,
                                         inflating_far());
        names += "/I" + std::to_string(i) + " " + std::to_string(image) + " 0 R ";
        content += "q 10 0 0 10 " + std::to_string(10 + 12 * i) + " 20 cm /I" + std::to_string(i) + " Do Q ";
    }
    return blue_page_of(pdf, content, "/XObject << " + names + ">>");
}

}  // namespace hostile_pages
