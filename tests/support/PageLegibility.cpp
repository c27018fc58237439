/*
 * Draws a dense page of small text through PdfBuilder, has PDFium render page 0 of an open
 * document, and reduces two images to one mean grey difference.
 */
#include "PageLegibility.h"

#include <cmath>

#include "PdfBuilder.h"
#include "PdfDocument.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"

namespace legibility {

QByteArray tenPointPage()
{
    PdfBuilder b;
    b.addPage(612, 792);
    const QString line = QStringLiteral("Abstract. We illustrate thin strokes in ten point type: iljft mmw 0123456789");
    // The last baseline is 750 - 12 * 57 = 66, so all 58 lines start on the 792-point page.
    for (int i = 0; i < 58; ++i)
        b.addText(0, 54, 750 - 12.0 * i, line, 10, i % 2 ? "Times-Roman" : "Helvetica");
    return b.bytes();
}

QImage pdfiumRender(PdfDocument& doc, int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::white);
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc.handle(), 0));
    // The bitmap wraps the QImage's own pixels, so PDFium draws straight into image. Being
    // declared after the lock, page and bitmap are released while the mutex is still held.
    pdfium::ScopedBitmap bitmap(FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, image.bits(), int(image.bytesPerLine())));
    if (!page || !bitmap)
        return {};
    FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, w, h, 0, FPDF_ANNOT | FPDF_RENDER_LIMITEDIMAGECACHE);
    return image;
}

double grey(QRgb c)
{
    return 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c);
}

double meanDifference(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(grey(a.pixel(x, y)) - grey(b.pixel(x, y)));
    return sum / (double(a.width()) * a.height());
}

}  // namespace legibility
