/*
 * Composes a PDF file from object bodies given as raw bytes. Callers reserve or add objects, which
 * are numbered by their place in m_objects, may replace a body later by its number, and finally
 * call build() to join them and compute the offsets. Bodies are not checked, so deliberately
 * malformed objects pass through unchanged. addCatalogWithPages() creates the usual catalog and
 * page tree on top of the same calls.
 */
#include "RawPdf.h"

#include <QString>

#include <cmath>

namespace {

// A PDF number: no exponent form, which PDF syntax does not have.
QByteArray pdfNumber(double v)
{
    // Whole values are written without a decimal point, 612.0 as "612"; the bound keeps the cast
    // within the range of qint64.
    if (v == std::trunc(v) && std::abs(v) < 1e15)
        return QByteArray::number(static_cast<qint64>(v));
    // At most four decimals are kept and trailing zeros go, so 595.5 passes through "595.5000" and
    // ends as "595.5".
    QByteArray text = QByteArray::number(v, 'f', 4);
    while (text.endsWith('0'))
        text.chop(1);
    return text;
}

}  // namespace

int RawPdf::reserve()
{
    // The size after the append is the new object's number, so numbering starts at 1. An object
    // that is never filled is still written, with an empty body.
    m_objects.append(QByteArray());
    return m_objects.size();
}

int RawPdf::add(const QByteArray& body)
{
    const int n = reserve();
    set(n, body);
    return n;
}

void RawPdf::set(int number, const QByteArray& body)
{
    // The number must come from an earlier reserve() or add, as the list does not grow here.
    m_objects[number - 1] = body;
}

int RawPdf::addStream(const QByteArray& dictEntries, const QByteArray& data)
{
    const int n = reserve();
    setStream(n, dictEntries, data);
    return n;
}

void RawPdf::setStream(int number, const QByteArray& dictEntries, const QByteArray& data)
{
    // /Length counts the data alone; the line break before endstream is not part of it.
    QByteArray body = "<< " + dictEntries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n";
    body += data;
    body += "\nendstream";
    set(number, body);
}

int RawPdf::addCatalogWithPages(const QVector<QSizeF>& sizes, const QByteArray& extraCatalogEntries,
                                const QVector<QByteArray>& contents)
{
    // The page tree's number is needed by the catalog and by each page's /Parent, but its /Kids
    // needs the page numbers, so it is reserved first and filled last.
    m_pagesObject = reserve();
    const int catalog = add("<< /Type /Catalog /Pages " + QByteArray::number(m_pagesObject) + " 0 R " +
                            extraCatalogEntries + " >>");
    QByteArray kids;
    m_pageObjects.clear();
    for (int i = 0; i < sizes.size(); ++i) {
        const int content = addStream({}, contents.value(i));
        const int page = add("<< /Type /Page /Parent " + QByteArray::number(m_pagesObject) +
                             " 0 R /MediaBox [0 0 " + pdfNumber(sizes[i].width()) + " " +
                             pdfNumber(sizes[i].height()) + "] /Contents " +
                             QByteArray::number(content) + " 0 R /Resources << /Font << /F1 << /Type /Font "
                             "/Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
        m_pageObjects.append(page);
        kids += QByteArray::number(page) + " 0 R ";
    }
    set(m_pagesObject, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(sizes.size()) + " >>");
    return catalog;
}

QByteArray RawPdf::build(int rootObject, const QByteArray& extraTrailerEntries, const QByteArray& version) const
{
    QByteArray out = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
    QVector<qsizetype> offsets;
    for (int i = 0; i < m_objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + m_objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The count includes entry 0, the head of the free list, so three objects give "0 4".
    out += "xref\n0 " + QByteArray::number(m_objects.size() + 1) + "\n";
    out += "0000000000 65535 f \n";
    // The space before the line feed pads each entry to the 20 bytes the format requires.
    for (qsizetype off : offsets)
        out += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(m_objects.size() + 1) + " /Root " +
           QByteArray::number(rootObject) + " 0 R " + extraTrailerEntries + " >>\n";
    out += "startxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray RawPdf::literal(const QByteArray& text)
{
    QByteArray out = "(";
    // A backslash goes before each special character, so a(b) becomes (a\(b\)).
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

QByteArray RawPdf::utf16Hex(const QString& text)
{
    QByteArray out = "<FEFF";
    // Writes four hex digits for each UTF-16 unit, so "A" gives <FEFF0041> and a character outside
    // the basic plane gives eight digits.
    for (QChar c : text)
        out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return out + ">";
}
