/*
 * Converts between the text stored under the private annotation keys and the values the program
 * uses: note ids, colours and tool names. Numbers inside ids and colours pass through one strict
 * digit reader, so damaged text ends as a defined fallback value, not as an error. Nothing here
 * keeps state or calls PDFium.
 */
#include "AnnotKeys.h"

#include <QStringList>

namespace AnnotKeys {

namespace {

// Strict unsigned decimal: digits only (no sign, no spaces), at most 32 bits.
bool parseUnsigned(const QString& text, quint32* value)
{
    if (text.isEmpty())
        return false;
    quint64 n = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        n = n * 10 + static_cast<quint64>(c.unicode() - '0');
        // Checked after each digit, so n is at most 4294967295 before the next multiplication and
        // the 64-bit value cannot overflow; "4294967296" fails on its last digit.
        if (n > 0xffffffffULL)
            return false;
    }
    *value = static_cast<quint32>(n);
    return true;
}

}  // namespace

quint32 parseNoteId(const QString& text)
{
    quint32 id = 0;
    return parseUnsigned(text, &id) ? id : 0;
}

QString formatColor(const QColor& color)
{
    return QStringLiteral("%1,%2,%3").arg(color.red()).arg(color.green()).arg(color.blue());
}

QColor parseColor(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return QColor();
    int rgb[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        quint32 v = 0;
        // Clamped while still unsigned, so the cast to int cannot go negative: "300,x,7" gives
        // 255, 0, 7.
        if (parseUnsigned(parts[i], &v))
            rgb[i] = static_cast<int>(qMin<quint32>(v, 255));
    }
    return QColor(rgb[0], rgb[1], rgb[2]);
}

QString toolName(AnnotTool tool)
{
    switch (tool) {
    case AnnotTool::Comment: return QStringLiteral("Note");
    case AnnotTool::Highlight: return QStringLiteral("Highlight");
    case AnnotTool::Underline: return QStringLiteral("Underline");
    case AnnotTool::Strikethrough: return QStringLiteral("Strikethrough");
    case AnnotTool::Arrow: return QStringLiteral("Arrow");
    case AnnotTool::Rectangle: return QStringLiteral("Rectangle");
    case AnnotTool::Ellipse: return QStringLiteral("Ellipse");
    case AnnotTool::Line: return QStringLiteral("Line");
    case AnnotTool::Freehand: return QStringLiteral("Freehand");
    case AnnotTool::Cloud: return QStringLiteral("Cloud");
    case AnnotTool::Select:
    case AnnotTool::Stamp:
        break;
    }
    return QString();
}

}  // namespace AnnotKeys
