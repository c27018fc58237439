#pragma once

#include <qpdf/QPDF.hh>

class FontSubset;

// A font subset embedded for the signature stamp, whose lines need characters the
// standard Helvetica cannot show: a composite font (Type0 over a CIDFontType2, codes =
// the subset's glyph numbers, two bytes each) with its widths, its program and a
// ToUnicode map, so that readers draw the glyphs and extract the text.
namespace stampfont {

// The font dictionary, made indirect in pdf.
QPDFObjectHandle embed(QPDF& pdf, const FontSubset& subset);

}  // namespace stampfont
