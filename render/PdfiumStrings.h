#pragma once

#include <QString>

#include "PdfiumApi.h"

// Conversions between Qt strings and PDFium's UTF-16LE strings.
namespace pdfium {

// The returned pointer lives as long as the QString it came from.
inline FPDF_WIDESTRING wide(const QString& s)
{
    return reinterpret_cast<FPDF_WIDESTRING>(s.utf16());
}

// Reads a UTF-16LE string from a PDFium getter that is called once for the length in
// bytes (terminator included) and once more to fill the buffer. The text ends at its
// first NUL, as a C string would: a value with a NUL inside reads as what precedes it.
template <typename Getter>
QString readUtf16(Getter getter)
{
    const unsigned long bytes = getter(nullptr, 0);
    if (bytes <= 2)
        return {};
    // Rounded down to whole units, plus a terminator of our own should PDFium fill the
    // buffer to its last byte.
    QByteArray buf(static_cast<qsizetype>((bytes & ~1ul) + 2), '\0');
    getter(buf.data(), bytes);
    const auto* units = reinterpret_cast<const char16_t*>(buf.constData());
    qsizetype length = 0;
    while (units[length] != 0)
        ++length;
    return QString::fromUtf16(units, length);
}

// Same for getters that return single-byte strings (metadata-free names, sub-filters).
template <typename Getter>
QByteArray readBytes(Getter getter)
{
    const unsigned long bytes = getter(nullptr, 0);
    if (bytes == 0)
        return {};
    QByteArray buf(static_cast<qsizetype>(bytes), '\0');
    getter(buf.data(), bytes);
    if (!buf.isEmpty() && buf.back() == '\0')
        buf.chop(1);
    return buf;
}

}  // namespace pdfium
