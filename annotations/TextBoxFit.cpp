#include "TextBoxFit.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <functional>

#include "PdfiumHandles.h"
#include "PdfiumStrings.h"

namespace {

// A reader draws a text box without a size of its own in the default appearance at a
// size of its own choosing; this one is the common choice.
constexpr float kUnsizedFontPt = 12.0f;
// The distance from one baseline to the next, per point of size: readers lay lines at
// 1.15 to 1.2 times the size.
constexpr float kLinePitch = 1.2f;
// Readers keep the text twice the border's width inside the box; the extra points on each
// side absorb the small differences between their measures of the same glyphs.
constexpr float kMeasureSlackPt = 2.0f;

struct DefaultLook {
    QByteArray font = "Helvetica";
    float size = kUnsizedFontPt;
};

// The standard font that stands for a form font name (the names forms give the standard
// fonts, or a font's own name); any other font is measured as Helvetica, which readers
// also fall back to.
QByteArray standardFontFor(const QString& name)
{
    const QString n = name.toLower();
    const bool bold = n.contains(QLatin1String("bold")) || n == QLatin1String("hebo") ||
                      n == QLatin1String("tibo") || n == QLatin1String("cobo");
    if (n.startsWith(QLatin1String("cour")) || n == QLatin1String("cobo"))
        return bold ? "Courier-Bold" : "Courier";
    if (n.startsWith(QLatin1String("times")) || n == QLatin1String("tiro") || n == QLatin1String("tibo"))
        return bold ? "Times-Bold" : "Times-Roman";
    return bold ? "Helvetica-Bold" : "Helvetica";
}

DefaultLook readDefaultLook(const QString& da)
{
    DefaultLook out;
    const QStringList tokens = da.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 2; i < tokens.size(); ++i) {
        if (tokens[i] != QLatin1String("Tf"))
            continue;
        out.font = standardFontFor(tokens[i - 2].mid(tokens[i - 2].startsWith(QLatin1Char('/')) ? 1 : 0));
        bool read = false;
        const float size = tokens[i - 1].toFloat(&read);
        // Size 0 asks the reader to fit the text to the box: it needs no more room.
        out.size = read ? size : kUnsizedFontPt;
    }
    return out;
}

// Lines of text broken between words so that each fits width (a word wider than that
// stands alone); measure gives a piece of text's width.
int wrappedLines(const QStringList& lines, float width, const std::function<float(const QString&)>& measure)
{
    int count = 0;
    for (const QString& line : lines) {
        ++count;
        QString current;
        for (const QString& word : line.split(QLatin1Char(' '))) {
            const QString longer = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
            if (!current.isEmpty() && measure(longer) > width) {
                ++count;
                current = word;
            } else {
                current = longer;
            }
        }
    }
    return count;
}

}  // namespace

namespace TextBoxFit {

FS_RECTF fit(const FS_RECTF& rect, const QString& da, const QString& text, float border, float rightEdge)
{
    const float left = std::min(rect.left, rect.right);
    const float right = std::max(rect.left, rect.right);
    const float bottom = std::min(rect.top, rect.bottom);
    const float top = std::max(rect.top, rect.bottom);
    const DefaultLook look = readDefaultLook(da);
    if (look.size <= 0)
        return rect;

    // Measured apart from the document, which gains no font object by it.
    pdfium::ScopedDocument scratch(FPDF_CreateNewDocument());
    pdfium::ScopedFont font(scratch ? FPDFText_LoadStandardFont(scratch.get(), look.font.constData()) : nullptr);
    if (!font)
        return rect;
    const auto measure = [&](const QString& piece) {
        if (piece.isEmpty())
            return 0.0f;
        pdfium::ScopedPageObject object(FPDFPageObj_CreateTextObj(scratch.get(), font.get(), look.size));
        float l = 0, b = 0, r = 0, t = 0;
        if (!object || !FPDFText_SetText(object.get(), pdfium::wide(piece)) ||
            !FPDFPageObj_GetBounds(object.get(), &l, &b, &r, &t))
            return 0.0f;
        // From the text's origin: the pen starts there, whatever the first glyph's bearing.
        return std::max(r, 0.0f);
    };

    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = text.split(breaks);
    float widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, measure(line));

    // Readers keep the text twice the border's width inside the box.
    const float margin = 2 * std::max(border, 0.0f);
    const float inset = margin + kMeasureSlackPt;
    const float current = right - left;
    float width = std::max(current, widest + 2 * inset);
    int lineCount = int(lines.size());
    // Wider than the page leaves room for: as wide as it goes, the text broken between words.
    const float limit = std::max(current, rightEdge - left);
    if (width > limit) {
        width = limit;
        lineCount = wrappedLines(lines, width - 2 * inset, measure);
    }
    const float height = std::max(top - bottom, lineCount * kLinePitch * look.size + 2 * margin);

    FS_RECTF out{};
    out.left = left;
    out.right = left + width;
    out.top = top;
    out.bottom = top - height;
    return out;
}

}  // namespace TextBoxFit
