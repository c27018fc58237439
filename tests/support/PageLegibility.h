#pragma once

// How legible a page view draws small text: a page of ten-point lines, PDFium's own
// render of it at the size shown, and the mean grey difference of two pictures.
#include <QByteArray>
#include <QImage>

class PdfDocument;

namespace legibility {

// A letter page of 10-point text, line under line, as in the body of a paper.
QByteArray tenPointPage();
// Page 0 as PDFium draws it straight at w x h pixels, with the renderer's flags.
QImage pdfiumRender(PdfDocument& doc, int w, int h);
double grey(QRgb c);
// Mean absolute grey difference of two images of one size.
double meanDifference(const QImage& a, const QImage& b);
// The bound both page views keep to at a fitted zoom (about 8 with filtered
// minification, 13 with plain bilinear sampling of the full image).
constexpr double kFittedTextBound = 10.0;

}  // namespace legibility
