/*
 * Builds the PDF in memory from hand-numbered objects: references are worked out from the page
 * index before their objects exist, so the order of the add calls must match them.
 */
#include "ImagePagesDocument.h"

#include "RawPdf.h"

QByteArray imagePagesDocument(int pages, const QByteArray& caption)
{
    constexpr int kImageSide = 256;
    // Objects: 1 catalog, 2 page tree, 3 font, then per page: page, content, image.
    RawPdf pdf;
    QByteArray kids;
    // Pages 0, 1 and 2 are objects 4, 7 and 10, three apart.
    for (int p = 0; p < pages; ++p)
        kids += QByteArray::number(4 + 3 * p) + " 0 R ";
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>");
    pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // A zero xorshift state would stay zero. The state carries over from page to page, so the
    // images differ yet repeat on every run.
    quint32 seed = 0x9e3779b9u;
    QByteArray pixels(kImageSide * kImageSide * 3, '\0');
    for (int p = 0; p < pages; ++p) {
        const QByteArray content = "BT /F1 14 Tf 72 740 Td (Page " + QByteArray::number(p + 1) + caption +
                                   ") Tj ET\nq 400 0 0 400 106 200 cm /Im1 Do Q";
        for (char& b : pixels) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            b = char(seed);
        }
        pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                "/XObject << /Im1 " + QByteArray::number(6 + 3 * p) + " 0 R >> >> /Contents " +
                QByteArray::number(5 + 3 * p) + " 0 R >>");
        // Content goes before image: for p = 1 the page is object 7 and refers to 8 and 9.
        pdf.addStream({}, content);
        pdf.addStream("/Type /XObject /Subtype /Image /Width " + QByteArray::number(kImageSide) + " /Height " +
                          QByteArray::number(kImageSide) + " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                      pixels);
    }
    return pdf.build(1);
}
