#include "AnnotationManager.h"

#include <QDebug>
#include <QElapsedTimer>

#include <utility>
#include <vector>

#include "AnnotKeys.h"
#include "PageMapping.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "ShapeAppearance.h"

namespace {

// Bit n set: the views draw subtype n (1, 3, 4, 5, 6, 7, 9 and 15).
constexpr unsigned kDrawableSubtypes = 0x82fa;

// The key PDFium puts in an annotation's dictionary when it writes an appearance for one
// that had none (on the first render of its page with annotations).
constexpr char kPdfiumMadeAppearance[] = "PDFIUM_HasGeneratedAP";

// The stroke colour. PDFium refuses C for an annotation with an appearance stream; the
// colour the user chose then comes from our own key, when it is well formed, and another
// program's from what its appearance strokes (or, for a highlight, fills).
QColor strokeColor(FPDF_ANNOTATION annot, int subtype)
{
    unsigned int r = 0, g = 0, b = 0, a = 0;
    if (FPDFAnnot_GetColor(annot, FPDFANNOT_COLORTYPE_Color, &r, &g, &b, &a))
        return QColor(int(r), int(g), int(b), int(a));
    const QColor kept = AnnotKeys::parseColor(AnnotationManager::annotString(annot, AnnotKeys::kColor));
    if (kept.isValid())
        return kept;
    const QColor drawn = subtype == FPDF_ANNOT_HIGHLIGHT ? ShapeAppearance::readFill(annot)
                                                         : ShapeAppearance::readStroke(annot);
    return drawn.isValid() ? QColor(drawn.red(), drawn.green(), drawn.blue()) : QColor(Qt::red);
}

QList<QPointF> mapPoints(const PageMapping& mapping, const std::vector<FS_POINTF>& points)
{
    QList<QPointF> out;
    out.reserve(qsizetype(points.size()));
    for (const FS_POINTF& p : points)
        out.append(mapping.toPage(QPointF(p.x, p.y)));
    return out;
}

void readInk(FPDF_ANNOTATION annot, const PageMapping& mapping, AnnotVisual& v)
{
    // A single point is kept: the record then says what the file holds, and the views
    // skip strokes they cannot draw.
    for (const std::vector<FS_POINTF>& points : ShapeAppearance::inkStrokes(annot))
        v.inkPaths.append(mapPoints(mapping, points));
}

void readPolygon(FPDF_ANNOTATION annot, const PageMapping& mapping, AnnotVisual& v)
{
    const unsigned long n = FPDFAnnot_GetVertices(annot, nullptr, 0);
    if (n == 0)
        return;
    std::vector<FS_POINTF> points(n);
    const unsigned long got = FPDFAnnot_GetVertices(annot, points.data(), n);
    points.resize(std::min(got, n));
    v.inkPaths.append(mapPoints(mapping, points));
}

void readQuads(FPDF_ANNOTATION annot, const PageMapping& mapping, AnnotVisual& v)
{
    const size_t count = FPDFAnnot_CountAttachmentPoints(annot);
    for (size_t j = 0; j < count; ++j) {
        FS_QUADPOINTSF q{};
        if (!FPDFAnnot_GetAttachmentPoints(annot, j, &q))
            continue;
        const QPointF corners[4] = {mapping.toPage(QPointF(q.x1, q.y1)), mapping.toPage(QPointF(q.x2, q.y2)),
                                    mapping.toPage(QPointF(q.x3, q.y3)), mapping.toPage(QPointF(q.x4, q.y4))};
        double left = corners[0].x(), right = left, top = corners[0].y(), bottom = top;
        for (const QPointF& c : corners) {
            left = std::min(left, c.x());
            right = std::max(right, c.x());
            top = std::min(top, c.y());
            bottom = std::max(bottom, c.y());
        }
        v.quads.append(QRectF(QPointF(left, top), QPointF(right, bottom)));
    }
}

AnnotVisual readVisual(FPDF_ANNOTATION annot, int subtype, int pageIndex, const PageMapping& mapping)
{
    AnnotVisual v;
    v.pageIndex = pageIndex;
    v.subtype = subtype;
    v.uid = AnnotationManager::annotString(annot, AnnotKeys::kUid);
    FS_RECTF r{};
    if (FPDFAnnot_GetRect(annot, &r))
        v.rect = mapping.toPage(QRectF(QPointF(r.left, r.bottom), QPointF(r.right, r.top)));
    v.color = strokeColor(annot, subtype);
    v.fillColor = ShapeAppearance::shownFill(annot);
    float hr = 0, vr = 0;
    v.width = ShapeAppearance::shownBorderWidth(annot, &hr, &vr);

    switch (subtype) {
    case FPDF_ANNOT_INK:
        readInk(annot, mapping, v);
        break;
    case FPDF_ANNOT_HIGHLIGHT:
        readQuads(annot, mapping, v);
        break;
    case FPDF_ANNOT_POLYGON:
        readPolygon(annot, mapping, v);
        break;
    case FPDF_ANNOT_LINE: {
        FS_POINTF start{}, end{};
        if (FPDFAnnot_GetLine(annot, &start, &end)) {
            const QPointF s = mapping.toPage(QPointF(start.x, start.y));
            const QPointF e = mapping.toPage(QPointF(end.x, end.y));
            v.rect = QRectF(s, QSizeF(e.x() - s.x(), e.y() - s.y()));
        }
        break;
    }
    case FPDF_ANNOT_TEXT:
    case FPDF_ANNOT_FREETEXT:
        v.contents = AnnotationManager::annotString(annot, "Contents");
        if (subtype == FPDF_ANNOT_FREETEXT) {
            QColor daColor;
            float daSize = 0;
            if (AnnotationManager::parseDefaultAppearance(AnnotationManager::annotString(annot, "DA"), &daColor,
                                                          &daSize)) {
                if (daSize > 0)
                    v.fontSize = daSize;
                if (daColor.isValid())
                    v.color = daColor;
            }
        }
        break;
    default:
        break;
    }
    return v;
}

// Another program's annotation (no unique id of ours) that brings its own appearance
// shows what that appearance draws: an opacity, dashes, a border inside the rectangle, a
// blend mode, an icon or a text box of its own, none of which a record carries. PDFium
// draws it into the page image, as other readers do. An appearance PDFium made up itself
// (it marks those) shows only what the record holds.
bool drawnByOwnAppearance(FPDF_ANNOTATION annot, const AnnotVisual& visual)
{
    return visual.uid.isEmpty() && FPDFAnnot_HasKey(annot, "AP") && !FPDFAnnot_HasKey(annot, kPdfiumMadeAppearance);
}

void logVisuals(int pageIndex, qsizetype count, bool capable, qint64 ms)
{
    qDebug().noquote() << QStringLiteral("[perf] loadPageVisuals page=%1 count=%2 capable=%3 ms=%4")
                              .arg(pageIndex)
                              .arg(count)
                              .arg(capable ? 1 : 0)
                              .arg(ms);
}

}  // namespace

bool AnnotationManager::isDrawableSubtype(int subtype)
{
    return subtype >= 0 && subtype <= 16 && ((kDrawableSubtypes >> subtype) & 1u);
}

QList<AnnotVisual> AnnotationManager::loadPageVisuals(int pageIndex, bool* overlayCapable)
{
    const FPDF_DOCUMENT doc = m_document.load();
    if (!doc) {
        if (overlayCapable)
            *overlayCapable = false;
        return {};
    }
    // The timer starts before the lock: the logged time includes the wait for it.
    QElapsedTimer timer;
    timer.start();
    bool capable = false;
    bool loaded = false;
    QList<AnnotVisual> visuals;
    {
        const PdfiumLocker lock;
        visuals = pageVisualsLocked(doc, pageIndex, &capable, &loaded);
    }
    if (loaded)
        logVisuals(pageIndex, visuals.size(), capable, timer.elapsed());
    if (overlayCapable)
        *overlayCapable = capable;
    return visuals;
}

bool AnnotationManager::tryLoadPageVisuals(int pageIndex, QList<AnnotVisual>* visuals, bool* overlayCapable)
{
    const FPDF_DOCUMENT doc = m_document.load();
    if (!doc) {
        visuals->clear();
        *overlayCapable = false;
        return true;
    }
    QElapsedTimer timer;
    timer.start();
    bool loaded = false;
    {
        const PdfiumLocker lock(std::try_to_lock);
        if (!lock.owns())
            return false;
        *visuals = pageVisualsLocked(doc, pageIndex, overlayCapable, &loaded);
    }
    if (loaded)
        logVisuals(pageIndex, visuals->size(), *overlayCapable, timer.elapsed());
    return true;
}

QList<AnnotVisual> AnnotationManager::pageVisualsLocked(FPDF_DOCUMENT doc, int pageIndex, bool* overlayCapable,
                                                         bool* pageLoaded)
{
    QList<AnnotVisual> visuals;
    *overlayCapable = false;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
    *pageLoaded = bool(page);
    if (!page)
        return visuals;
    const PageMapping mapping = PageMapping::forPage(page.get());
    bool capable = true;
    const int count = FPDFPage_GetAnnotCount(page.get());
    for (int i = 0; i < count; ++i) {
        pdfium::ScopedAnnotation annot(FPDFPage_GetAnnot(page.get(), i));
        if (!annot)
            continue;
        const int subtype = FPDFAnnot_GetSubtype(annot.get());
        // Hidden annotations (a note's data annotation among them) are not on the page
        // for the user, whoever draws it.
        if (FPDFAnnot_GetFlags(annot.get()) & FPDF_ANNOT_FLAG_HIDDEN)
            continue;
        if (subtype == FPDF_ANNOT_POPUP)
            continue;
        if (!isDrawableSubtype(subtype)) {
            qDebug() << "[annot] page=" << pageIndex << "overlayCapable=0 reason=subtype=" << subtype;
            capable = false;
            continue;
        }
        AnnotVisual visual = readVisual(annot.get(), subtype, pageIndex, mapping);
        if (drawnByOwnAppearance(annot.get(), visual)) {
            qDebug() << "[annot] page=" << pageIndex << "overlayCapable=0 reason=appearance subtype=" << subtype;
            capable = false;
        }
        visuals.append(std::move(visual));
    }
    *overlayCapable = capable;
    return visuals;
}
