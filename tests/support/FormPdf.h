#pragma once

#include <QByteArray>
#include <QRectF>

// A 400 x 400 page whose only marks are two form widgets, each drawn by its own
// appearance stream (PDF space, origin bottom-left):
// - a text field filled in with "Jane", its appearance a blue box over kFilledFieldRect;
// - a signed signature field, its stamp a red box over kStampRect.
// The page's content stream is empty, so every coloured pixel is a widget's.
namespace formpdf {

inline const QRectF kFilledFieldRect(100, 250, 200, 50);
inline const QRectF kStampRect(100, 100, 200, 60);

// needAppearances: the form's /NeedAppearances flag, as forms filled by some tools carry it.
QByteArray widgetsPage(bool needAppearances = false);

// Two 400 x 400 pages of form fields, each widget drawn by its own appearance stream:
// page 1 holds "person.name" = "Jane" (a widget under a parent field "person") and an
// unsigned signature field "signature"; page 2 holds "city" = "Hanoi". The form asks
// readers to draw the fields anew (/NeedAppearances true) and carries default resources.
// calculated: the form also has a calculation order (/CO: city, then person.name) and
// /SigFlags 3 (signatures exist, save by appending only).
QByteArray twoPageForm(bool calculated = false);

}  // namespace formpdf
