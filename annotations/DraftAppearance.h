#pragma once

#include <QString>

#include "PdfiumApi.h"

// The normal appearance of the signature draft box: PDFium draws no free-text annotation
// without one, so on a page whose annotations PDFium draws (one with a form field or a
// link) the box would not show at all. A pale blue box with a thin blue frame and the
// draft's text in blue, one line per line of the text. Callers hold the PDFium mutex.
namespace DraftAppearance {

// Puts /Rect's corners in order (PDFium takes the appearance's box from it) and writes
// the appearance; false when PDFium refused it.
bool write(FPDF_ANNOTATION annot, const QString& text);

}  // namespace DraftAppearance
