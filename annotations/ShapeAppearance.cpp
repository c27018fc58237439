/*
 * Builds PDF drawing operators for square, circle and ink annotations, stores them through PDFium
 * as the normal appearance, and reads fill, stroke, width and dash back from such appearances.
 * Writing settles /Rect first, then joins fill, stroke state and outline into one string that
 * replaces the appearance. Reading goes through the first path object that fills or strokes,
 * except for the dash, which is searched for in the stream's text. Everything that lasts between
 * calls is held in the annotation itself.
 */
#include "ShapeAppearance.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <vector>

#include "PdfiumStrings.h"

namespace {

// Control-point distance of a quarter ellipse drawn with one cubic Bézier curve.
constexpr double kKappa = 0.5522847498;

// Fixed notation matters: PDF numbers have no exponent form, and QString::number always writes a
// point, whatever the locale. 0.5 becomes "0.500".
QString num(double v)
{
    return QString::number(v, 'f', 3);
}

// Gives the three operands only, each from 0 to 1; the caller adds rg for filling or RG for
// stroking. Pure red is "1.000 0.000 0.000".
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
    // Stays all zero when PDFium reports no rectangle, which gives an empty box.
    FS_RECTF r{};
    FPDFAnnot_GetRect(annot, &r);
    const double inset = std::max(0.0, double(width) / 2);
    Box b{std::min(r.left, r.right) + inset, std::min(r.top, r.bottom) + inset, std::max(r.left, r.right) - inset,
          std::max(r.top, r.bottom) - inset};
    // A border wider than the rectangle would turn the box inside out. With x from 0 to 4 and
    // width 10 the inset is 5, so x0 is 5 and x1 is -1; x1 is raised to 5 and the box has no
    // extent.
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
    // Every subtype other than Square gets an ellipse, begun at its rightmost point and run
    // counterclockwise through top, left and bottom. For a box from 0,0 to 100,50 it starts at
    // 100,25, kx is 27.614, and the first curve ends at 50,50.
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

// The stroke of a border: its width, colour and dash.
QString strokeState(const QColor& stroke, float width, const QString& dash)
{
    // These operators must come before the path, since PDF allows no graphics state operators
    // between building a path and painting it.
    QString state = num(width) + QStringLiteral(" w\n") + rgb(stroke) + QStringLiteral(" RG\n");
    if (!dash.isEmpty())
        state += dash + '\n';
    return state;
}

// /Rect with its corners in order, as PDFium wants it before it takes an appearance (it
// takes the appearance's bounding box from it).
bool orderRect(FPDF_ANNOTATION annot)
{
    FS_RECTF r{};
    if (!FPDFAnnot_GetRect(annot, &r))
        return false;
    // FS_RECTF takes left, top, right, bottom, and top is the larger y because user space points
    // upwards.
    const FS_RECTF ordered{std::min(r.left, r.right), std::max(r.top, r.bottom), std::max(r.left, r.right),
                           std::min(r.top, r.bottom)};
    return FPDFAnnot_SetRect(annot, &ordered);
}

// The strokes of an ink annotation as path operators, and their box grown by half the
// width into /Rect; empty when it has none.
QString inkPaths(FPDF_ANNOTATION annot, float width)
{
    QString paths;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    for (const std::vector<FS_POINTF>& points : ShapeAppearance::inkStrokes(annot)) {
        const size_t n = points.size();
        for (size_t k = 0; k < n; ++k) {
            const FS_POINTF& p = points[k];
            paths += QStringLiteral("%1 %2 %3\n").arg(num(p.x), num(p.y), k == 0 ? QStringLiteral("m") : QStringLiteral("l"));
            // A lone m operator makes no segment, so a stroke of one point gets a line back to
            // that same point.
            if (n == 1)
                paths += QStringLiteral("%1 %2 l\n").arg(num(p.x), num(p.y));
            // The first point seeds the box; otherwise the zeros above would pull the box to the
            // page origin.
            x0 = any ? std::min(x0, double(p.x)) : p.x;
            y0 = any ? std::min(y0, double(p.y)) : p.y;
            x1 = any ? std::max(x1, double(p.x)) : p.x;
            y1 = any ? std::max(y1, double(p.y)) : p.y;
            any = true;
        }
        paths += QStringLiteral("S\n");
    }
    if (!any)
        return {};
    // One point of room beyond half the width, and at least one even for a negative width: width 4
    // grows the box by 3 on each side.
    const double grow = std::max(1.0, double(width) / 2 + 1);
    const FS_RECTF box{float(x0 - grow), float(y1 + grow), float(x1 + grow), float(y0 - grow)};
    // A side effect the caller relies on: /Rect must already hold the new box when the appearance
    // is set. With no points at all /Rect is left alone.
    FPDFAnnot_SetRect(annot, &box);
    return paths;
}

// The first path the annotation's normal appearance strokes (stroked) or fills; null when
// it has no appearance or no such path.
FPDF_PAGEOBJECT firstPath(FPDF_ANNOTATION annot, bool stroked)
{
    if (!annot || !FPDFAnnot_HasKey(annot, "AP"))
        return nullptr;
    const int count = FPDFAnnot_GetObjectCount(annot);
    for (int i = 0; i < count; ++i) {
        FPDF_PAGEOBJECT object = FPDFAnnot_GetObject(annot, i);
        if (!object || FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_PATH)
            continue;
        // Mode 0 means the path is not filled. A path that both fills and strokes answers to
        // either request.
        int fillMode = 0;
        FPDF_BOOL strokes = false;
        if (FPDFPath_GetDrawMode(object, &fillMode, &strokes) && (stroked ? bool(strokes) : fillMode != 0))
            return object;
    }
    return nullptr;
}

}  // namespace

namespace ShapeAppearance {

bool appliesTo(int subtype)
{
    return subtype == FPDF_ANNOT_SQUARE || subtype == FPDF_ANNOT_CIRCLE;
}

bool write(FPDF_ANNOTATION annot, int subtype, const QColor& stroke, float width, const QColor& fill,
           const QString& dash)
{
    // Both limits of alpha are refused: 0 paints nothing, and 255 is the opaque case that needs no
    // such appearance. The check runs before anything in the annotation is changed.
    const QColor f = fill.toRgb();
    if (!annot || !appliesTo(subtype) || !f.isValid() || f.alpha() <= 0 || f.alpha() >= 255)
        return false;
    // /CA below 1 is what makes PDFium give the appearance its ExtGState, named GS.
    FPDFAnnot_SetColor(annot, FPDFANNOT_COLORTYPE_InteriorColor, unsigned(f.red()), unsigned(f.green()),
                       unsigned(f.blue()), unsigned(f.alpha()));
    if (!orderRect(annot))
        return false;
    const Box box = innerBox(annot, width);
    // The outline is built here and once more for the border, because f ends the current path. A
    // single fill-and-stroke operator would not do, as Q has to restore the full-strength state
    // between the two.
    QString content = QString::fromLatin1(kFillPrologue) + rgb(f) + QStringLiteral(" rg\n") + path(subtype, box) +
                      QStringLiteral("f\nQ\n");
    const QColor s = stroke.toRgb();
    // Width 0 has to be skipped and not written: in PDF it means the thinnest line a device can
    // draw, not no line.
    if (width > 0 && s.isValid())
        content += strokeState(s, width, dash) + path(subtype, box) + QStringLiteral("S\n");
    return FPDFAnnot_SetAP(annot, FPDF_ANNOT_APPEARANCEMODE_NORMAL, pdfium::wide(content));
}

std::vector<std::vector<FS_POINTF>> inkStrokes(FPDF_ANNOTATION annot)
{
    std::vector<std::vector<FS_POINTF>> strokes;
    const unsigned long count = FPDFAnnot_GetInkListCount(annot);
    for (unsigned long i = 0; i < count; ++i) {
        // Without a buffer PDFium only returns the number of points, which sizes the vector for
        // the second call.
        const unsigned long n = FPDFAnnot_GetInkListPath(annot, i, nullptr, 0);
        if (n == 0)
            continue;
        std::vector<FS_POINTF> points(n);
        // Taking the smaller count means the resize can only drop points the second call did not
        // deliver, never add zero ones.
        points.resize(std::min(FPDFAnnot_GetInkListPath(annot, i, points.data(), n), n));
        strokes.push_back(std::move(points));
    }
    return strokes;
}

bool drawsBorderStyle(int subtype)
{
    return appliesTo(subtype) || subtype == FPDF_ANNOT_INK;
}

QString readDash(FPDF_ANNOTATION annot)
{
    if (!annot || !FPDFAnnot_HasKey(annot, "AP"))
        return {};
    const unsigned long bytes = FPDFAnnot_GetAP(annot, FPDF_ANNOT_APPEARANCEMODE_NORMAL, nullptr, 0);
    if (bytes < 2)
        return {};
    // The spare zero element guarantees a terminator, which fromUtf16 needs to know where the text
    // ends.
    std::vector<FPDF_WCHAR> buffer(bytes / sizeof(FPDF_WCHAR) + 1, 0);
    FPDFAnnot_GetAP(annot, FPDF_ANNOT_APPEARANCEMODE_NORMAL, buffer.data(), bytes);
    const QString content = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.data()));
    // At least one number is required between the brackets, so the solid pattern "[] 0 d" does not
    // match. The lookahead keeps the d from being the start of a longer operator such as d0 or d1.
    static const QRegularExpression dashOperator(
        QStringLiteral(R"(\[\s*((?:[0-9.]+\s*)+)\]\s*([0-9.]+)\s+d(?![A-Za-z0-9]))"));
    const QRegularExpressionMatch m = dashOperator.match(content);
    if (!m.hasMatch())
        return {};
    // Normalised so the result can be passed straight back as the dash argument of write() or
    // writeBorder(): "[ 3  2 ] 0 d" becomes "[3 2] 0 d".
    return QStringLiteral("[%1] %2 d").arg(m.captured(1).simplified(), m.captured(2));
}

bool writeBorder(FPDF_ANNOTATION annot, int subtype, const QColor& stroke, float width, const QColor& fill,
                 float opacity, const QString& dash)
{
    if (!annot || !drawsBorderStyle(subtype))
        return false;
    // PDFium gives the appearance the ExtGState named GS only for an opacity below 1.
    QString content = opacity < 1.0f ? QStringLiteral("/GS gs\n") : QString();
    const QColor s = stroke.toRgb();
    if (subtype == FPDF_ANNOT_INK) {
        // inkPaths() must run before orderRect(), as it replaces /Rect with the strokes' box.
        const QString paths = inkPaths(annot, width);
        if (paths.isEmpty() || !orderRect(annot))
            return false;
        if (width > 0 && s.isValid())
            content += strokeState(s, width, dash) + paths;
        return FPDFAnnot_SetAP(annot, FPDF_ANNOT_APPEARANCEMODE_NORMAL, pdfium::wide(content));
    }
    if (!orderRect(annot))
        return false;
    const Box box = innerBox(annot, width);
    const QColor f = fill.toRgb();
    // Only the colour enters the stream; the fill's alpha just decides whether to paint. No q and
    // Q enclose the fill, so an opacity set above covers fill and border alike.
    if (f.isValid() && f.alpha() > 0)
        content += rgb(f) + QStringLiteral(" rg\n") + path(subtype, box) + QStringLiteral("f\n");
    if (width > 0 && s.isValid())
        content += strokeState(s, width, dash) + path(subtype, box) + QStringLiteral("S\n");
    return FPDFAnnot_SetAP(annot, FPDF_ANNOT_APPEARANCEMODE_NORMAL, pdfium::wide(content));
}

QColor readFill(FPDF_ANNOTATION annot)
{
    unsigned r = 0, g = 0, b = 0, a = 0;
    // write() and writeBorder() paint the fill before the border, so the first filled path is the
    // one they made.
    FPDF_PAGEOBJECT path = firstPath(annot, false);
    if (path && FPDFPageObj_GetFillColor(path, &r, &g, &b, &a))
        return QColor(int(r), int(g), int(b), int(a));
    return {};
}

QColor readStroke(FPDF_ANNOTATION annot, float* width)
{
    unsigned r = 0, g = 0, b = 0, a = 0;
    FPDF_PAGEOBJECT path = firstPath(annot, true);
    if (!path || !FPDFPageObj_GetStrokeColor(path, &r, &g, &b, &a))
        return {};
    if (width)
        FPDFPageObj_GetStrokeWidth(path, width);
    // The alpha is dropped, so the colour is opaque. On the invalid return above, *width keeps the
    // caller's value.
    return QColor(int(r), int(g), int(b));
}

float shownBorderWidth(FPDF_ANNOTATION annot, float* hr, float* vr)
{
    float width = 2.0f;
    // A /Border of width 0 counts as an answer and is returned as 0, without a look at the
    // appearance.
    if (FPDFAnnot_GetBorder(annot, hr, vr, &width))
        return width;
    float stroked = 0;
    if (readStroke(annot, &stroked).isValid() && stroked > 0)
        return stroked;
    return 2.0f;
}

bool hasInteriorColour(FPDF_ANNOTATION annot)
{
    return FPDFAnnot_GetValueType(annot, "IC") == FPDF_OBJECT_ARRAY;
}

QColor shownFill(FPDF_ANNOTATION annot)
{
    unsigned int r = 0, g = 0, b = 0, a = 0;
    // The array test comes first because PDFium reports a default colour when the entry is
    // missing.
    if (hasInteriorColour(annot) &&
        FPDFAnnot_GetColor(annot, FPDFANNOT_COLORTYPE_InteriorColor, &r, &g, &b, &a) && a != 0)
        return QColor(int(r), int(g), int(b), int(a));
    // An appearance hides /IC; a translucent fill is read from what it paints.
    const QColor painted = readFill(annot);
    // The result is always a valid colour: no fill comes back as alpha 0, which writeBorder()
    // leaves unpainted and write() refuses.
    return painted.isValid() && painted.alpha() > 0 ? painted : QColor(Qt::transparent);
}

}  // namespace ShapeAppearance
