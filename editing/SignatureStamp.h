#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "SignParams.h"

// The text and drawing of the visible signature stamp: its lines, their size and the
// appearance stream content that draws them in Helvetica (/Helv).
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
// between 4 and 12 points.
Layout layout(double width, double height, const QStringList& lines, double fontSize);

// One line as the bytes of a PDF literal string in WinAnsiEncoding, the stamp font's
// encoding: \ ( ) escaped, printable ASCII as is, other WinAnsi characters as octal
// escapes, every other character (line breaks and controls too) as "?".
QByteArray escapeLine(const QString& line);

// The appearance stream content for the stamp rectangle of params.
QByteArray content(const QStringList& lines, const SignParams& params);

}  // namespace signaturestamp
