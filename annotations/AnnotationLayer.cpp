#include "AnnotationLayer.h"

#include <QMap>

#include <algorithm>
#include <cmath>
#include <vector>

#include "AnnotKeys.h"
#include "AnnotationManager.h"
#include "PageMapping.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "PdfiumStrings.h"
#include "ShapeAppearance.h"

namespace {

using Stroke = std::vector<FS_POINTF>;

// Margins of the ink rectangle form around the stroke's extent: half a typical border for
// lines and arrows, less for freehand, and a scallop's height (9) plus 2 for clouds.
constexpr float kLineMargin = 5.0f;
constexpr float kFreehandMargin = 3.0f;
constexpr float kCloudMargin = 9.0f + 2.0f;
// What the area an annotation paints on adds to its geometry, per point of stroke width
// and in all (points).
constexpr double kPaintMarginPerWidth = 5.0;
constexpr double kPaintMargin = 2.0;
// Arrow barbs: 18 points long, 25 degrees off the shaft.
constexpr float kArrowHeadLength = 18.0f;
constexpr float kArrowHeadAngle = 0.43633232f;
// Cloud scallops: half-sine arches 9 high over segments of 18 to 36 units.
constexpr float kScallopHeight = 9.0f;
constexpr float kScallopLength = 18.0f;
// A highlight's rectangle grows to at least this in each direction.
constexpr float kHighlightMinSize = 6.0f;

int subtypeFor(AnnotTool tool)
{
    switch (tool) {
    case AnnotTool::Comment: return FPDF_ANNOT_TEXT;
    case AnnotTool::Highlight: return FPDF_ANNOT_HIGHLIGHT;
    case AnnotTool::Underline: return FPDF_ANNOT_UNDERLINE;
    case AnnotTool::Strikethrough: return FPDF_ANNOT_STRIKEOUT;
    case AnnotTool::Rectangle: return FPDF_ANNOT_SQUARE;
    case AnnotTool::Ellipse: return FPDF_ANNOT_CIRCLE;
    case AnnotTool::Arrow:
    case AnnotTool::Line:
    case AnnotTool::Freehand:
    case AnnotTool::Cloud:
        return FPDF_ANNOT_INK;
    case AnnotTool::Select:
    case AnnotTool::Stamp:
        break;
    }
    return -1;
}

bool takesFill(AnnotTool tool)
{
    return tool == AnnotTool::Comment || tool == AnnotTool::Underline || tool == AnnotTool::Strikethrough ||
           tool == AnnotTool::Rectangle || tool == AnnotTool::Ellipse;
}

// Extent of points in single precision.
struct Extent {
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;

    static Extent of(const Stroke& points)
    {
        Extent e{points.front().x, points.front().x, points.front().y, points.front().y};
        for (const FS_POINTF& p : points) {
            e.xmin = std::min(e.xmin, p.x);
            e.xmax = std::max(e.xmax, p.x);
            e.ymin = std::min(e.ymin, p.y);
            e.ymax = std::max(e.ymax, p.y);
        }
        return e;
    }

    // The box form: the "top" field holds the smaller y.
    FS_RECTF boxForm() const { return FS_RECTF{xmin, ymin, xmax, ymax}; }
    // The ink form: grown by the margin, "top" holding the larger y.
    FS_RECTF inkForm(float margin) const
    {
        return FS_RECTF{xmin - margin, ymax + margin, xmax + margin, ymin - margin};
    }
};

// The tools whose annotations PDFium draws within their rectangle and strokes; a note's
// icon, for one, has a size of its own.
bool paintsWithinItsGeometry(AnnotTool tool)
{
    switch (tool) {
    case AnnotTool::Arrow:
    case AnnotTool::Rectangle:
    case AnnotTool::Ellipse:
    case AnnotTool::Cloud:
    case AnnotTool::Line:
    case AnnotTool::Freehand:
    case AnnotTool::Highlight:
        return true;
    default:
        return false;
    }
}

FS_POINTF pointF(const QPointF& p)
{
    return FS_POINTF{float(p.x()), float(p.y())};
}

Stroke arrowHead(FS_POINTF from, FS_POINTF to)
{
    const float a = std::atan2(to.y - from.y, to.x - from.x);
    const auto barb = [&](float angle) {
        return FS_POINTF{to.x - kArrowHeadLength * std::cos(angle), to.y - kArrowHeadLength * std::sin(angle)};
    };
    return {barb(a - kArrowHeadAngle), to, barb(a + kArrowHeadAngle)};
}

Stroke cloudStroke(const Extent& e)
{
    struct Side {
        FS_POINTF start, end, outward;
    };
    const Side sides[4] = {
        {{e.xmin, e.ymin}, {e.xmax, e.ymin}, {0, -1}},
        {{e.xmax, e.ymin}, {e.xmax, e.ymax}, {1, 0}},
        {{e.xmax, e.ymax}, {e.xmin, e.ymax}, {0, 1}},
        {{e.xmin, e.ymax}, {e.xmin, e.ymin}, {-1, 0}},
    };
    static const float kPi = 3.14159265358979f;
    Stroke points;
    for (const Side& side : sides) {
        const float dx = side.end.x - side.start.x, dy = side.end.y - side.start.y;
        const float length = std::sqrt(dx * dx + dy * dy);
        if (length < 1.0f)
            continue;
        const int n = std::max(1, int(length / kScallopLength));
        const float sx = dx / length * (length / float(n)), sy = dy / length * (length / float(n));
        for (int i = 0; i < n; ++i) {
            const float bx = side.start.x + float(i) * sx, by = side.start.y + float(i) * sy;
            for (int k = 0; k <= 6; ++k) {
                const float t = float(k) / 6.0f;
                const float bulge = kScallopHeight * std::sin(float(k) * kPi / 6.0f);
                points.push_back(FS_POINTF{bx + t * sx + side.outward.x * bulge, by + t * sy + side.outward.y * bulge});
            }
        }
    }
    return points;
}

// The text lines under a selection, one quadrilateral per line (lowest line first), and
// the selection grown over them. The caller holds the PDFium mutex.
struct HighlightGeometry {
    std::vector<FS_QUADPOINTSF> quads;
    Extent extent;
};

HighlightGeometry highlightGeometry(FPDF_PAGE page, FS_POINTF p1, FS_POINTF p2)
{
    HighlightGeometry g;
    Extent& e = g.extent;
    e = Extent::of({p1, p2});
    pdfium::ScopedTextPage text(FPDFText_LoadPage(page));
    if (text) {
        // Characters are grouped by the sum of their box's top and bottom rounded to 10
        // (the middle to 5 points), one quadrilateral per group. Glyph boxes are tight,
        // so a line whose tall and short letters round apart gets overlapping
        // quadrilaterals, which still cover it.
        QMap<double, QList<int>> lines;
        const int count = FPDFText_CountChars(text.get());
        for (int i = 0; i < count; ++i) {
            double left = 0, right = 0, bottom = 0, top = 0;
            if (!FPDFText_GetCharBox(text.get(), i, &left, &right, &bottom, &top))
                continue;
            if (left < e.xmax && right > e.xmin && top < e.ymax && bottom > e.ymin)
                lines[std::round((top + bottom) / 10.0) * 10.0].append(i);
        }
        for (const QList<int>& line : std::as_const(lines)) {
            double L = 0, R = 0, B = 0, T = 0;
            bool first = true;
            for (int i : line) {
                double left = 0, right = 0, bottom = 0, top = 0;
                FPDFText_GetCharBox(text.get(), i, &left, &right, &bottom, &top);
                L = first ? left : std::min(L, left);
                R = first ? right : std::max(R, right);
                B = first ? bottom : std::min(B, bottom);
                T = first ? top : std::max(T, top);
                first = false;
            }
            g.quads.push_back(FS_QUADPOINTSF{float(L), float(T), float(R), float(T), float(L), float(B), float(R),
                                             float(B)});
            e.xmin = std::min(e.xmin, float(L));
            e.xmax = std::max(e.xmax, float(R));
            e.ymin = std::min(e.ymin, float(B));
            e.ymax = std::max(e.ymax, float(T));
        }
    }
    const float w = e.xmax - e.xmin, h = e.ymax - e.ymin;
    if (w < 1.0f && h < 1.0f)
        return g;
    if (h < kHighlightMinSize) {
        e.ymin -= (kHighlightMinSize - h) / 2;
        e.ymax += (kHighlightMinSize - h) / 2;
    }
    if (w < kHighlightMinSize) {
        e.xmin -= (kHighlightMinSize - w) / 2;
        e.xmax += (kHighlightMinSize - w) / 2;
    }
    // Nothing under the selection (an image, an empty area, a page whose text does not
    // load): a highlight without quadrilaterals is invisible to PDFium and other readers,
    // so the rectangle itself becomes the one quadrilateral.
    if (g.quads.empty())
        g.quads.push_back(FS_QUADPOINTSF{e.xmin, e.ymax, e.xmax, e.ymax, e.xmin, e.ymin, e.xmax, e.ymin});
    return g;
}

}  // namespace

AnnotationLayer::AnnotationLayer(QObject* parent)
    : QObject(parent)
{
}

AnnotationLayer::~AnnotationLayer() = default;

bool AnnotationLayer::addAnnotation(int pageIndex, AnnotTool tool, const AnnotStyle& style,
                                    const QList<QPointF>& points, double x1, double y1, double x2, double y2)
{
    if (!m_document)
        return false;
    {
        PdfiumLocker lock;
        pdfium::ScopedPage page(FPDF_LoadPage(m_document, pageIndex));
        if (!page)
            return false;
        const PageMapping mapping = PageMapping::forPage(page.get());
        const int subtype = subtypeFor(tool);
        if (subtype < 0)
            return false;
        const FS_POINTF p1 = pointF(mapping.toPdf(QPointF(x1, y1)));
        const FS_POINTF p2 = pointF(mapping.toPdf(QPointF(x2, y2)));

        // Decided before the annotation exists, so that a gesture that makes nothing
        // leaves nothing behind.
        Stroke freehand;
        if (tool == AnnotTool::Freehand) {
            for (const QPointF& p : points)
                freehand.push_back(pointF(mapping.toPdf(p)));
            if (freehand.empty())
                return false;
        }
        HighlightGeometry highlight;
        if (tool == AnnotTool::Highlight) {
            highlight = highlightGeometry(page.get(), p1, p2);
            if (highlight.quads.empty())
                return false;
        }

        pdfium::ScopedAnnotation annot(FPDFPage_CreateAnnot(page.get(), subtype));
        if (!annot)
            return false;
        FPDF_ANNOTATION a = annot.get();

        FS_RECTF rect{};
        switch (tool) {
        case AnnotTool::Line:
        case AnnotTool::Arrow: {
            const Stroke shaft{p1, p2};
            FPDFAnnot_AddInkStroke(a, shaft.data(), shaft.size());
            if (tool == AnnotTool::Arrow && std::hypot(p2.x - p1.x, p2.y - p1.y) > 0.1f) {
                const Stroke head = arrowHead(p1, p2);
                FPDFAnnot_AddInkStroke(a, head.data(), head.size());
            }
            rect = Extent::of(shaft).inkForm(kLineMargin);
            break;
        }
        case AnnotTool::Freehand:
            FPDFAnnot_AddInkStroke(a, freehand.data(), freehand.size());
            rect = Extent::of(freehand).inkForm(kFreehandMargin);
            break;
        case AnnotTool::Cloud: {
            const Extent e = Extent::of({p1, p2});
            const Stroke cloud = cloudStroke(e);
            if (cloud.size() > 1)
                FPDFAnnot_AddInkStroke(a, cloud.data(), cloud.size());
            rect = e.inkForm(kCloudMargin);
            break;
        }
        case AnnotTool::Highlight:
            for (const FS_QUADPOINTSF& q : highlight.quads)
                FPDFAnnot_AppendAttachmentPoints(a, &q);
            rect = highlight.extent.boxForm();
            break;
        default:
            rect = Extent::of({p1, p2}).boxForm();
            break;
        }
        FPDFAnnot_SetRect(a, &rect);
        m_lastPaintArea = QRectF();
        if (paintsWithinItsGeometry(tool)) {
            Stroke reach{{rect.left, rect.top}, {rect.right, rect.bottom}, p1, p2};
            reach.insert(reach.end(), freehand.begin(), freehand.end());
            if (tool == AnnotTool::Arrow) {
                const Stroke head = arrowHead(p1, p2);
                reach.insert(reach.end(), head.begin(), head.end());
            }
            const Extent e = Extent::of(reach);
            // Mitred joins of sharp turns reach several widths past the path.
            const double grow = kPaintMarginPerWidth * std::max(style.lineWidth, 1.0f) + kPaintMargin;
            const QRectF pdfArea = QRectF(QPointF(e.xmin, e.ymin), QPointF(e.xmax, e.ymax))
                                       .adjusted(-grow, -grow, grow, grow);
            m_lastPaintArea = mapping.toPage(pdfArea).normalized();
        }

        QColor stroke = style.color.isValid() ? style.color.toRgb() : QColor(Qt::red);
        if (tool == AnnotTool::Highlight && stroke.red() == 255 && stroke.green() == 0)
            stroke.setGreen(stroke.blue() == 0 ? 255 : 0);
        const unsigned alpha = unsigned(255.0f * std::clamp(style.opacity, 0.0f, 1.0f));
        FPDFAnnot_SetColor(a, FPDFANNOT_COLORTYPE_Color, stroke.red(), stroke.green(), stroke.blue(), alpha);
        FPDFAnnot_SetStringValue(a, AnnotKeys::kColor, pdfium::wide(AnnotKeys::formatColor(stroke)));
        if (tool != AnnotTool::Highlight)
            FPDFAnnot_SetBorder(a, 0, 0, style.lineWidth);
        const QColor fill = style.fillColor.toRgb();
        if (takesFill(tool) && style.fillColor.isValid() && fill.alpha() > 0) {
            // PDFium keeps one opacity (/CA) per annotation and writes it with either
            // colour: the interior colour carries the stroke's alpha so that it leaves
            // the annotation's opacity as the style set it.
            FPDFAnnot_SetColor(a, FPDFANNOT_COLORTYPE_InteriorColor, fill.red(), fill.green(), fill.blue(), alpha);
            // A translucent fill keeps its own alpha only in an appearance of its own.
            if (fill.alpha() < 255 && ShapeAppearance::write(a, subtype, stroke, style.lineWidth, fill) && m_manager)
                m_manager->requestTidyOnSave();
        }
        if (tool == AnnotTool::Comment)
            FPDFAnnot_SetStringValue(a, "Contents", pdfium::wide(QStringLiteral("New Comment")));
        if (m_manager) {
            m_lastUid = m_manager->makeUid();
            FPDFAnnot_SetStringValue(a, AnnotKeys::kUid, pdfium::wide(m_lastUid));
        }
        FPDFAnnot_SetStringValue(a, AnnotKeys::kTool, pdfium::wide(AnnotKeys::toolName(tool)));
    }
    emit annotationAdded(pageIndex);
    return true;
}
