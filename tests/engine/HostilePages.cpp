#include "HostilePages.h"

#include "EnginePdf.h"
#include "Type1Font.h"

#include <vector>

namespace hostile_pages {

namespace {

std::string repeated(const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

std::string page_of(EnginePdf& pdf, const std::string& content, const std::string& resources)
{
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
    const int pairs = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode",
                                     EnginePdf::deflate(repeated("q Q ", 1000)));
    const int often = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /A " +
                                         std::to_string(pairs) + " 0 R >> >> /Filter /FlateDecode",
                                     EnginePdf::deflate(repeated("/A Do ", 200)));
    return page_of(pdf, "0 0 1 rg 0 0 612 792 re f " + repeated("/B Do ", 100),
                   "/XObject << /A " + std::to_string(pairs) + " 0 R /B " + std::to_string(often) + " 0 R >>");
}

// As above with a clip to an empty path inside each pair: every item is kept until the
// list's bytes run out.
std::string empty_clips_in_forms()
{
    EnginePdf pdf;
    const int clips = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode",
                                     EnginePdf::deflate(repeated("q W n Q ", 1000)));
    const int often = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode",
                                     EnginePdf::deflate(repeated("/A Do ", 200)));
    return page_of(pdf, "0 0 1 rg 0 0 612 792 re f " + repeated("/B Do ", 100),
                   "/XObject << /A " + std::to_string(clips) + " 0 R /B " + std::to_string(often) + " 0 R >>");
}

// 95 KB of inline images drawn at a zero matrix, in a form the page draws 1000 times.
std::string inline_images_at_a_zero_matrix()
{
    EnginePdf pdf;
    const std::string image = "BI /W 2 /H 2 /BPC 8 /CS /G ID abcd EI ";
    const int form = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]",
                                    "0 0 0 0 0 0 cm " + repeated(image, 95'000 / image.size()));
    return page_of(pdf, "0 0 1 rg 0 0 612 792 re f " + repeated("/F Do ", 1000),
                   "/XObject << /F " + std::to_string(form) + " 0 R >>");
}

// A form of 250,000 `1 w` (deflated to a kilobyte or two) drawn 1000 times.
std::string line_widths_in_a_form_drawn_often()
{
    EnginePdf pdf;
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
    int inner = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode",
                               EnginePdf::deflate(repeated("1 w ", 20'000)));
    names += "/F6 " + std::to_string(inner) + " 0 R ";
    for (int level = 5; level >= 1; --level) {
        inner = pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]",
                               repeated("/F" + std::to_string(level + 1) + " Do ", 10));
        names += "/F" + std::to_string(level) + " " + std::to_string(inner) + " 0 R ";
    }
    return page_of(pdf, "0 0 1 rg 0 0 612 792 re f /F1 Do", "/XObject << " + names + ">>");
}

// One inline image with 8192 keys in a form drawn 3000 times.
std::string inline_image_of_8192_keys_drawn_often()
{
    EnginePdf pdf;
    std::string image = "BI /W 1 /H 1 /BPC 8 /CS /G ";
    for (int i = 0; i < 8192; ++i)
        image += "/K" + std::to_string(i) + " 1 ";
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
    const std::string zeros = EnginePdf::deflate(std::string(std::size_t{6000} * 6000 * 3, '\0'));
    std::vector<std::string> pages;
    for (int i = 0; i < 8; ++i) {
        const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 6000 /Height 6000 "
                                         "/BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode",
                                         zeros);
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
    std::string content = "0 0 1 rg 300 390 20 20 re f BT";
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

std::string type1_where_readers_part(Type1Font::Parting shape)
{
    return type1_program_at_sizes(Type1Font::parting(shape).pfa());
}

// /Contents naming one stream that inflates to 8 MiB of spaces, 130 times.
std::string content_stream_named_often()
{
    EnginePdf pdf;
    const int stream = pdf.add_stream("/Filter /FlateDecode", EnginePdf::deflate(std::string(std::size_t{8} << 20, ' ')));
    std::string refs;
    for (int i = 0; i < 130; ++i)
        refs += std::to_string(stream) + " 0 R ";
    const int catalog = pdf.add_catalog_with_pages({"<< /Type /Page /MediaBox [0 0 612 792] /Contents [" + refs + "] >>"});
    return pdf.build(catalog);
}

// 31 strings of 1 MiB, each shown with Tj, after a blue square.
std::string long_strings_shown()
{
    std::string content = "0 0 1 rg 300 390 20 20 re f";
    const std::string letters(std::size_t{1} << 20, 'a');
    for (int i = 0; i < 31; ++i)
        content += " BT /F 10 Tf 10 10 Td (" + letters + ") Tj ET";
    EnginePdf pdf;
    return page_of(pdf, content, "");
}

// 300 TJ arrays of 4096 one-letter strings with kerning between them.
std::string long_tj_arrays()
{
    std::string array;
    for (int i = 0; i < 4096; ++i)
        array += "(a) -10 ";
    std::string content = "0 0 1 rg 300 390 20 20 re f BT /F 10 Tf";
    for (int i = 0; i < 300; ++i)
        content += " 0 -12 Td [" + array + "] TJ";
    EnginePdf pdf;
    return page_of(pdf, content + " ET", "");
}

}  // namespace hostile_pages
