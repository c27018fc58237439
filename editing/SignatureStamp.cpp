/*
 * Turns the stamp's text and the form's choices into PDF drawing operators. The list from lines()
 * is what needsEmbeddedFont() tests and content() draws; content() first asks layout() for the
 * sizes. Nothing is kept between calls, and content() passes its own font on to layout(), so text
 * is measured with the font that draws it.
 */
#include "SignatureStamp.h"

#include "FontSubset.h"
#include "WinAnsi.h"

#include <algorithm>
#include <cmath>

namespace signaturestamp {

namespace {

constexpr double kMinAutoSize = 4;
constexpr double kMaxAutoSize = 12;
constexpr double kMargin = 2;        // points between the text and the stamp's edges
constexpr double kLeading = 1.2;     // line distance as a multiple of the font size
constexpr double kAverageGlyph = 0.5;  // Helvetica's average advance per font size

// Never gives an exponent or a decimal comma, neither of which PDF numbers allow.
QByteArray fixed(double value, int decimals)
{
    return QByteArray::number(value, 'f', decimals);
}

// Scales 0-255 to PDF's 0-1: 255, 245, 200 gives "1.000 0.961 0.784 rg".
QByteArray colour(int r, int g, int b)
{
    return fixed(r / 255.0, 3) + ' ' + fixed(g / 255.0, 3) + ' ' + fixed(b / 255.0, 3) + " rg\n";
}

}  // namespace

QStringList lines(const QString& commonName, const QDateTime& now, const SignParams& params)
{
    QStringList out{commonName, QStringLiteral("Date: ") + now.toString(QStringLiteral("yyyy.MM.dd HH:mm:ss"))};
    if (!params.reason.isEmpty())
        out << QStringLiteral("Reason: ") + params.reason;
    if (!params.location.isEmpty())
        out << QStringLiteral("Location: ") + params.location;
    return out;
}

Layout layout(double width, double height, const QStringList& lines, double fontSize, const FontSubset* font)
{
    double size = fontSize;
    // Written as a negation so that NaN is auto-sized too.
    if (!(fontSize > 0)) {
        // The longest line's width in ems.
        double longest = kAverageGlyph;
        for (const QString& line : lines)
            longest = std::max(longest, font ? font->advanceOf(line) / 1000.0 : kAverageGlyph * double(line.size()));
        const int count = std::max<int>(1, int(lines.size()));
        // In a 150 x 50 box, three lines of at most 30 characters in Helvetica allow 46 / 3.6 =
        // 12.8 by height and 146 / 15 = 9.7 by width, so 9.7 is used.
        size = std::min((height - 2 * kMargin) / (kLeading * count), (width - 2 * kMargin) / longest);
        if (size > kMaxAutoSize)
            size = kMaxAutoSize;
        else if (!(size > kMinAutoSize))   // also catches NaN
            size = kMinAutoSize;
    }
    return {size, height - size - kMargin, kLeading * size};
}

QByteArray escapeLine(const QString& line)
{
    return winansi::literal(line);
}

bool needsEmbeddedFont(const QStringList& lines)
{
    // One line that does not fit switches the whole stamp to the embedded font.
    return !std::all_of(lines.begin(), lines.end(), [](const QString& line) { return winansi::fits(line); });
}

QByteArray content(const QStringList& lines, const SignParams& params, const FontSubset* font)
{
    const double w = params.rect.width();
    const double h = params.rect.height();
    const Layout l = layout(w, h, lines, params.fontSize, font);

    QByteArray out = "q\n";
    // The fill goes first so that the text lies on top of it; both use the same fill colour
    // operator, so the text colour must follow.
    if (params.fillBackground) {
        out += colour(params.fillR, params.fillG, params.fillB);
        out += "0 0 " + fixed(w, 2) + ' ' + fixed(h, 2) + " re f\n";
    }
    out += colour(params.textR, params.textG, params.textB);
    out += "BT\n";
    out += (font ? "/VLFont " : "/Helv ") + fixed(l.fontSize, 1) + " Tf\n";
    out += fixed(kMargin, 1) + ' ' + fixed(l.firstBaseline, 1) + " Td\n";
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Td moves relative to the start of the previous line, so x stays 0 and only the line
        // distance is given.
        if (i > 0)
            out += "0 -" + fixed(l.lineDistance, 1) + " Td\n";
        out += (font ? font->glyphString(lines.at(i)) : '(' + escapeLine(lines.at(i)) + ')') + " Tj\n";
    }
    out += "ET Q";
    return out;
}

}  // namespace signaturestamp
