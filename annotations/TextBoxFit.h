#pragma once

#include <QString>

#include "PdfiumApi.h"

// The room a text box (FreeText) needs to show its text whole where readers draw it from
// its default appearance, as they do once its appearance stream is gone: the font and size
// the default appearance names (a standard font stands in for the form font it names),
// lines broken where the text breaks them and, past the page's right edge, between words.
// PDFium mutex held by the caller.
namespace TextBoxFit {

// rect: the box in user space; da: its default appearance; border: the width of its border.
// The box keeps its left and top edges and never shrinks: it widens to the widest line (at
// most to rightEdge, the page's right edge in user space) and grows downwards to hold the
// lines. A text that cannot be measured (no font could be loaded) leaves rect as it is.
FS_RECTF fit(const FS_RECTF& rect, const QString& da, const QString& text, float border, float rightEdge);

}  // namespace TextBoxFit
