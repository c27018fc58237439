#pragma once

#include <QByteArray>
#include <QString>

// WinAnsiEncoding, the encoding the standard fonts are written in: which text it can
// carry and the bytes it carries it as.
namespace winansi {

// The character's code, or -1 when WinAnsiEncoding has none for it.
int code(char32_t codePoint);

// Whether every character of the text has a code; control characters, which no font
// draws, are let through.
bool fits(const QString& text);

// The text as the body of a PDF literal string: \ ( ) escaped, printable ASCII as is and
// every other code as an octal escape, so the string stays 7-bit whatever carries it.
// A character without a code becomes "?".
QByteArray literal(const QString& text);

}  // namespace winansi
