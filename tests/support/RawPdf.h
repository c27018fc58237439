#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QVector>

// Writes PDF files byte by byte, for structures PDFium's creation API cannot make
// (outlines, forms, embedded thumbnails, broken objects). build() lays the objects out
// with a correct classic cross-reference table.
class RawPdf
{
public:
    // Reserves the next object number; fill it with set() or setStream().
    int reserve();
    // Adds an object whose body is given without "N 0 obj" / "endobj"; returns its number.
    int add(const QByteArray& body);
    void set(int number, const QByteArray& body);
    // A stream object: dictionary entries without the surrounding << >> and without
    // /Length, which is filled in.
    int addStream(const QByteArray& dictEntries, const QByteArray& data);
    void setStream(int number, const QByteArray& dictEntries, const QByteArray& data);

    // A catalog with a page tree of pages of the given sizes (each with an empty content
    // stream, or the matching entry of contents), plus extra catalog entries. Returns
    // the catalog's number; pageObjects() lists the page objects in order.
    int addCatalogWithPages(const QVector<QSizeF>& sizes, const QByteArray& extraCatalogEntries = {},
                            const QVector<QByteArray>& contents = {});
    const QVector<int>& pageObjects() const { return m_pageObjects; }
    int pagesObject() const { return m_pagesObject; }

    // The file: header, objects in number order, xref, trailer (with /Root, /Size and any
    // extra trailer entries), startxref.
    QByteArray build(int rootObject, const QByteArray& extraTrailerEntries = {},
                     const QByteArray& version = "1.7") const;

    // A PDF string literal with (, ) and \ escaped; hexString for UTF-16BE text with a BOM.
    static QByteArray literal(const QByteArray& text);
    static QByteArray utf16Hex(const QString& text);

private:
    QVector<QByteArray> m_objects;   // index = number - 1
    QVector<int> m_pageObjects;
    int m_pagesObject = 0;
};
