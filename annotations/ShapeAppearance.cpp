#include "ShapeAppearance.h"

#include <QString>

#include <algorithm>

#include "PdfiumStrings.h"

namespace {

// Control-point distance of a quarter ellipse drawn with one cubic Bézier curve.
constexpr double kKappa = 0.5522847498;

QString num(double v)
{
    return QString::number(v, 'f', 3);
}

QString rgb(const QColor& c)
{
    return num(c.redF()) + ' ' + num(c.greenF()) + ' ' + num(c.blueF());
}

struct Box {
    double x0, y0, x1, y1;
};

// The annotation's rectangle shrunk by half the border, so the border's outer edge
// stays within /Rect as PDFium's own appearances keep it.
Box innerBox(FPDF_ANNOTATION annot, float width)
{
    FS_RECTF r{};
    FPDFAnnot_GetRect(annot, &r);
    const double inset = std::max(0.0, double(width) / 2);
    Box b{std::min(r.left, r.right) + inset, std::min(r.top, r.bottom) + inset, std::max(r.left, r.right) - inset,
          std::max(r.top, r.bottom) - inset};
    b.x1 = std::max(b.x1, b.x0);
    b.y1 = std::max(b.y1, b.y0);
    return b;
}

QString path(int subtype, const Box& b)
{
    if (subtype == FPDF_ANNOT_SQUARE)
        return QStringLiteral("%1 %2 %3 %4 re\n").arg(num(b.x0), num(b.y0), num(b.x1 - b.x0), num(b.y1 - b.y0));
    const double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    const double rx = (b.x1 - b.x0) / 2, ry = (b.y1 - b.y0) / 2;
    const double kx = kKappa * rx, ky = kKappa * ry;
    QString p = QStringLiteral("%1 %2 m\n").arg(num(cx + rx), num(cy));
    const auto curve = [&](double a, double b2, double c, double d, double e, double f) {
        p += QStringLiteral("%1 %2 %3 %4 %5 %6 c\n").arg(num(a), num(b2), num(c), num(d), num(e), num(f));
    };
    curve(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    curve(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    curve(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    curve(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    return p + QStringLiteral("h\n");
}

}  // namespace

namespace ShapeAppearance {

bool appliesTo(int subtype)
{
    return subtype == FPDF_ANNOT_SQUARE || subtype == FPDF_ANNOT_CIRCLE;
}

bool write(FPDF_ANNOTATION annot, int subtype, const QColor& stroke, float width, const QColor& fill)
{
    const QColor f = fill.toRgb();
    if (!annot || !appliesTo(subtype) || !f.isValid() || f.alpha() <= 0 || f.alpha() >= 255)
        return false;
    // /CA below 1 is what makes PDFium give the appearance its ExtGState, named GS.
    FPDFAnnot_SetColor(annot, FPDFANNOT_COLORTYPE_InteriorColor, unsigned(f.red()), unsigned(f.green()),
                       unsigned(f.blue()), unsigned(f.alpha()));
    // PDFium takes the appearance's bounding box from /Rect and refuses one whose corners
    // are not in order: the rectangle is written again with them in order.
    FS_RECTF r{};
    if (!FPDFAnnot_GetRect(annot, &r))
        return false;
    const FS_RECTF ordered{std::min(r.left, r.right), std::max(r.top, r.bottom), std::max(r.left, r.right),
                           std::min(r.top, r.bottom)};
    FPDFAnnot_SetRect(annot, &ordered);
    const Box box = innerBox(annot, width);
    QString content = QString::fromLatin1(kFillPrologue) + rgb(f) + QStringLiteral(" rg\n") + path(subtype, box) +
                      QStringLiteral("f\nQ\n");
    const QColor s = stroke.toRgb();
    if (width > 0 && s.isValid())
        content += num(width) + QStringLiteral(" w\n") + rgb(s) + QStringLiteral(" RG\n") + path(subtype, box) +
                   QStringLiteral("S\n");
    return FPDFAnnot_SetAP(annot, FPDF_ANNOT_APPEARANCEMODE_NORMAL, pdfium::wide(content));
}

QColor readFill(FPDF_ANNOTATION annot)
{
    if (!annot || !FPDFAnnot_HasKey(annot, "AP"))
        return {};
    const int count = FPDFAnnot_GetObjectCount(annot);
    for (int i = 0; i < count; ++i) {
        FPDF_PAGEOBJECT object = FPDFAnnot_GetObject(annot, i);
        if (!object || FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_PATH)
            continue;
        int fillMode = 0;
        FPDF_BOOL stroked = false;
        unsigned r = 0, g = 0, b = 0, a = 0;
        if (FPDFPath_GetDrawMode(object, &fillMode, &stroked) && fillMode != 0 &&
            FPDFPageObj_GetFillColor(object, &r, &g, &b, &a))
            return QColor(int(r), int(g), int(b), int(a));
    }
    return {};
}

bool hasInteriorColour(FPDF_ANNOTATION annot)
{
    return FPDFAnnot_GetValueType(annot, "IC") == FPDF_OBJECT_ARRAY;
}

QColor shownFill(FPDF_ANNOTATION annot)
{
    unsigned int r = 0, g = 0, b = 0, a = 0;
    if (hasInteriorColour(annot) &&
        FPDFAnnot_GetColor(annot, FPDFANNOT_COLORTYPE_InteriorColor, &r, &g, &b, &a) && a != 0)
        return QColor(int(r), int(g), int(b), int(a));
    // An appearance hides /IC; a translucent fill is read from what it paints.
    const QColor painted = readFill(annot);
    return painted.isValid() && painted.alpha() > 0 ? painted : QColor(Qt::transparent);
}

}  // namespace ShapeAppearance
