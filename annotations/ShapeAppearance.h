#pragma once

#include <QColor>
#include <QString>

#include <vector>

#include "PdfiumApi.h"

// The normal appearance (/AP /N) of a rectangle or ellipse whose fill is translucent.
//
// PDF gives an annotation a single opacity (/CA) for all it draws, so a fill alpha of its
// own can only live in the appearance: the fill is painted inside q ... Q under an
// ExtGState whose /ca is the fill's alpha, the border after it at full strength. PDFium
// builds that ExtGState only from the annotation's /CA (both /ca and /CA take it) and
// offers no way to change /CA once an appearance exists, so in memory the annotation
// carries the fill's alpha as its /CA; a saved file gets /CA 1 again (SavedFileTidy), so
// that readers applying /CA do not fade the border.
//
// Callers hold the PDFium mutex.
namespace ShapeAppearance {

// How such an appearance begins: the fill's graphics state.
inline constexpr char kFillPrologue[] = "q\n/GS gs\n";

// True for the subtypes whose fill gets an alpha of its own: Square and Circle.
bool appliesTo(int subtype);

// Writes the appearance of an annotation whose /Rect is set, for a fill of alpha 1 to 254
// (an opaque fill needs none: PDFium draws /IC itself). Sets /IC and /CA on the way. dash:
// the border's dash operator ("[3 2] 0 d"), empty for a solid border. False when PDFium
// refused it or there is nothing to write.
bool write(FPDF_ANNOTATION annot, int subtype, const QColor& stroke, float width, const QColor& fill,
           const QString& dash = {});

// The strokes of an ink annotation's /InkList in user space, each as many points as it
// has (a stroke of no point is left out).
std::vector<std::vector<FS_POINTF>> inkStrokes(FPDF_ANNOTATION annot);

// True for the subtypes whose appearance PDFium draws anew from a border style's width
// (/BS /W) when it has none: Square, Circle and Ink.
bool drawsBorderStyle(int subtype);

// The dash operator ("[3 2] 0 d") of the annotation's normal appearance; empty when it has
// none or draws solid lines.
QString readDash(FPDF_ANNOTATION annot);

// Writes the appearance of a Square, Circle or Ink annotation with a border of the given
// width, for an annotation whose border style holds another one: PDFium would draw it from
// the border style, whose width it cannot change in memory. fill: an opaque interior
// colour, or none (a translucent one goes through write()); opacity: the annotation's /CA.
// An ink annotation's /Rect becomes its strokes' box grown by half the width. False when
// PDFium refused it.
bool writeBorder(FPDF_ANNOTATION annot, int subtype, const QColor& stroke, float width, const QColor& fill,
                 float opacity, const QString& dash);

// The fill the annotation's normal appearance paints, with its alpha; invalid when the
// annotation has no appearance or the appearance paints no fill.
QColor readFill(FPDF_ANNOTATION annot);

// The colour of the first line the annotation's normal appearance strokes, and its width
// into *width when given; invalid when it has no appearance or strokes nothing. PDFium
// reads /C only while there is none, and a border style's width never.
QColor readStroke(FPDF_ANNOTATION annot, float* width = nullptr);

// The border width the annotation shows: /Border's, else the width its appearance strokes
// with (a border style's, which PDFium does not read), else 2. hr and vr take /Border's
// corner radii when it has one.
float shownBorderWidth(FPDF_ANNOTATION annot, float* hr, float* vr);

// Whether the annotation has an interior colour: an /IC array. An /IC that is no array (a
// restyle without fill leaves an empty one, PDFium having no way to remove an entry) is
// none, as in every reader.
bool hasInteriorColour(FPDF_ANNOTATION annot);

// The fill the annotation shows: /IC when PDFium reports it with an alpha above 0, else
// the translucent fill its appearance paints; transparent when it has neither.
QColor shownFill(FPDF_ANNOTATION annot);

}  // namespace ShapeAppearance
