#pragma once

#include <QImage>

class PdfDocument;

// A first look at a page for the moment its document opens, ahead of the full-quality
// render: drawn at the given scale (at most 2000 pixels on the long side) only when PDFium
// finishes within budgetMs, so that a heavy page holds the PDFium lock, and the full
// render behind it, no longer than that. Null otherwise, and for a page with annotations,
// which only its full render shows. Takes the PDFium lock.
QImage renderPagePreview(PdfDocument& document, int pageIndex, double scale, int budgetMs);
