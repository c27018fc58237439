#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "SignParams.h"

class FontSubset;

// The text and drawing of the visible signature stamp: its lines, their size and the
// appearance stream content that draws them in Helvetica (/Helv) or, for lines in other
// scripts, in an embedded font subset (/VLFont).
namespace signaturestamp {

// The lines drawn, top to bottom: the signer's common name (possibly empty, still a
// line), "Date: " and the time, then "Reason: " and "Location: " when given.
QStringList lines(const QString& commonName, const QDateTime& now, const SignParams& params);

struct Layout
{
    double fontSize = 0;
    double firstBaseline = 0;   // above the stamp's bottom edge
    double lineDistance = 0;
};

// Size and placement of the text in a stamp of width x height. A fontSize above 0 is used
// as given, even when the text overflows; otherwise the text is fitted to the box and kept
// between 4 and 12 points. Helvetica's lines are measured at half an em per character; a
// subset font's (see content()) by its glyphs' advances.
Layout layout(double width, double height, const QStringList& lines, double fontSize,
              const FontSubset* font = nullptr);

// One line as the bytes of a PDF literal string in WinAnsiEncoding, the stamp font's
// encoding: \ ( ) escaped, printable ASCII as is, other WinAnsi characters as octal
// escapes, every other character (line breaks and controls too) as "?".
QByteArray escapeLine(const QString& line);

// Whether the lines need a font beyond the standard Helvetica in WinAnsiEncoding.
bool needsEmbeddedFont(const QStringList& lines);

// The appearance stream content for the stamp rectangle of params. Without font, the text
// is shown in Helvetica (/Helv); with it, as that subset's glyph codes (/VLFont).
QByteArray content(const QStringList& lines, const SignParams& params, const FontSubset* font = nullptr);

}  // namespace signaturestamp
