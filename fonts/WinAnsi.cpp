#include "WinAnsi.h"

#include <QList>

#include <iterator>

namespace winansi {

namespace {

// Codes 0x80 to 0x9F; 0 where the encoding leaves the code unused.
constexpr char16_t kHighCodes[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

int code(char32_t codePoint)
{
    if ((codePoint >= 0x20 && codePoint < 0x7F) || (codePoint >= 0xA0 && codePoint <= 0xFF))
        return int(codePoint);
    if (codePoint == 0)
        return -1;
    for (int i = 0; i < int(std::size(kHighCodes)); ++i) {
        if (kHighCodes[i] == codePoint)
            return 0x80 + i;
    }
    return -1;
}

bool fits(const QString& text)
{
    // Control characters have no glyph in any font: they ask for no other font either.
    for (const char32_t cp : text.toUcs4()) {
        if (cp >= 0x20 && code(cp) < 0)
            return false;
    }
    return true;
}

QByteArray literal(const QString& text)
{
    QByteArray out;
    for (const char32_t cp : text.toUcs4()) {
        const int c = code(cp);
        if (c == '\\' || c == '(' || c == ')') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else if (c > 0) {
            out += '\\';
            out += QByteArray::number(c, 8);
        } else {
            out += '?';
        }
    }
    return out;
}

}  // namespace winansi
