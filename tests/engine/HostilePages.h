// Small pages built to make the engine interpret, keep or decode far more than they hold,
// shared by the amplification tests and the budget benchmark. Each answers a whole PDF
// file; the page (or pages) paint a blue background first, then the costly part.
#pragma once

#include "Type1Font.h"

#include <string>

namespace hostile_pages {

// A form of 1000 `q Q` pairs drawn through a form 200 times, which the page draws 100
// times: twenty thousand forms of pairs that paint nothing.
std::string save_restore_pairs_in_forms();
// As above with a clip to an empty path inside each pair.
std::string empty_clips_in_forms();
// 95 KB of inline images drawn at a zero matrix, in a form the page draws 1000 times.
std::string inline_images_at_a_zero_matrix();
// A form of 250,000 `1 w` (deflated to under 2 KB) drawn 1000 times.
std::string line_widths_in_a_form_drawn_often();
// Forms ten wide and five deep whose leaves set the line width 20,000 times.
std::string forms_ten_wide_five_deep_painting_nothing();
// One inline image with 8192 keys in a form drawn 3000 times.
std::string inline_image_of_8192_keys_drawn_often();
// Eight pages, each drawing an image XObject of its own, 6000 x 6000 RGB samples (108 MB
// once inflated), over the whole page.
std::string eight_pages_of_large_images();

// A Type 1 font whose glyph "x" calls subroutines 8 wide and 10 deep (after its width, or
// before it), shown at 52 sizes beside a blue square.
std::string type1_glyph_at_sizes(bool beforeWidth);
// The same glyph "x" hidden behind a cheap one in a program two readers could read apart
// (Type1Font::parting, as PFA text), shown the same way.
std::string type1_where_readers_part(Type1Font::Parting shape);
// /Contents naming one stream that inflates to 8 MiB of spaces, 130 times.
std::string content_stream_named_often();
// 31 strings of 1 MiB, each shown with Tj, after a blue square.
std::string long_strings_shown();
// 300 TJ arrays of 4096 one-letter strings with kerning between them, after a blue square.
std::string long_tj_arrays();

// Streams of about a kilobyte that inflate twice over to 256 MiB of zeros (two FlateDecode
// filters), each used as the page uses such a stream, after a blue square at the page's
// centre:
// an Indexed lookup shared by 40 images;
std::string indexed_lookup_inflating_far();
// an ICC profile of a fill colour and of 40 images;
std::string icc_profile_inflating_far();
// the samples of a sampled function shading the page, and a function of 8192 x 8192
// samples over a few bytes;
std::string sampled_function_inflating_far();
// the ToUnicode map of a font whose text is shown;
std::string to_unicode_inflating_far();
// the page's content and a form's;
std::string content_inflating_far();
// a TrueType program (FontFile2) whose text is shown;
std::string font_file_inflating_far();
// the samples of eight 1 x 1 images, drawn.
std::string image_data_inflating_far();

}  // namespace hostile_pages
