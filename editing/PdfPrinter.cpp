#include "PdfPrinter.h"

#include <QImage>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <cmath>

#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "RenderTaskSupport.h"

PdfPrinter::PdfPrinter(QObject* parent)
    : QObject(parent)
{
}

QSize PdfPrinter::pagePixels(double widthPt, double heightPt, int dpi, qint64 budget)
{
    if (!(widthPt > 0) || !(heightPt > 0) || dpi < 1 || budget < 1)
        return {};
    double w = widthPt / 72.0 * dpi;
    double h = heightPt / 72.0 * dpi;
    const double budgetPx = static_cast<double>(budget);
    if (w * h > budgetPx) {
        const double scale = std::sqrt(budgetPx / (w * h));
        w *= scale;
        h *= scale;
    }
    // A side is raised to one pixel only when the other is at most the budget, so the
    // product stays within it; the cap also keeps a sliver page's long side in int range.
    const double cap = std::min(budgetPx, 1.0e9);
    const int width = static_cast<int>(std::clamp(std::trunc(w), 1.0, cap));
    const int height = static_cast<int>(std::clamp(std::trunc(h), 1.0, cap));
    return {width, height};
}

void PdfPrinter::printPage(FPDF_DOCUMENT document, QPrinter* printer, QPainter& painter, int pageIndex)
{
    if (!document || !printer)
        return;
    QImage image;
    {
        PdfiumLocker lock;
        pdfium::ScopedPage page(FPDF_LoadPage(document, pageIndex));
        if (!page)
            return;
        const QSize size = pagePixels(FPDF_GetPageWidth(page.get()), FPDF_GetPageHeight(page.get()),
                                      printer->resolution(), m_pixelBudget);
        if (size.isEmpty())
            return;
        image = rendertask::whiteTarget(size.width(), size.height());
        // An image Qt could not allocate has no pixels: PDFium must never draw into it.
        if (image.isNull())
            return;
        pdfium::ScopedBitmap bitmap(rendertask::wrapImage(image));
        if (!bitmap)
            return;
        FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, size.width(), size.height(), 0,
                              rendertask::renderFlags(true));
    }
    // The page was drawn on opaque white: telling the print engine so spares it a soft
    // mask for an alpha channel that holds nothing.
    image.reinterpretAsFormat(QImage::Format_RGB32);

    // The painter's origin already stands at the page rectangle's top-left corner (the
    // paper's corner when the printer prints the full page), so the rectangle is placed
    // at the origin; adding its offset again would push the page past the printable area.
    const QSizeF area = printer->pageRect(QPrinter::DevicePixel).size();
    const QSizeF target = QSizeF(image.size()).scaled(area, Qt::KeepAspectRatio);
    painter.drawImage(QRectF(QPointF(0, 0), target), image, QRectF(image.rect()));
}

PrintRun PdfPrinter::printPages(FPDF_DOCUMENT document, QPrinter* printer, const QList<int>& pageIndices,
                                const std::atomic<bool>* stop)
{
    PrintRun run;
    run.total = static_cast<int>(pageIndices.size());
    if (!document || !printer || pageIndices.isEmpty())
        return run;
    QPainter painter;
    if (!painter.begin(printer))
        return run;
    run.end = PrintRun::End::Finished;
    for (int i = 0; i < run.total; ++i) {
        if (stop && stop->load()) {
            run.end = PrintRun::End::Stopped;
            break;
        }
        if (i > 0 && !printer->newPage()) {
            run.end = PrintRun::End::PageRefused;
            break;
        }
        printPage(document, printer, painter, pageIndices[i]);
        if (printer->printerState() == QPrinter::Error) {
            run.end = PrintRun::End::PageFailed;
            break;
        }
        run.pagesDone = i + 1;
        emit progress(run.pagesDone, run.total);
    }
    if (!painter.end() && run.end == PrintRun::End::Finished)
        run.end = PrintRun::End::Unfinished;
    return run;
}

void PdfPrinter::printRange(FPDF_DOCUMENT document, QPrinter* printer, int first, int last)
{
    if (last < first)
        return;
    QList<int> pages;
    pages.reserve(last - first + 1);
    for (int index = first; index <= last; ++index)
        pages << index;
    printPages(document, printer, pages);
}

void PdfPrinter::printAll(FPDF_DOCUMENT document, QPrinter* printer)
{
    if (!document)
        return;
    int count = 0;
    {
        PdfiumLocker lock;
        count = FPDF_GetPageCount(document);
    }
    if (count > 0)
        printRange(document, printer, 0, count - 1);
}
