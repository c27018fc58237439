#include "AnnotationManager.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "AnnotKeys.h"
#include "DraftAppearance.h"
#include "PageAnnotation.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "PdfiumStrings.h"
#include "ShapeAppearance.h"
#include "TextBoxFit.h"

namespace {

// A note's page objects a deletion removes at most.
constexpr int kMaxNoteObjects = 6;

QString defaultAppearanceColour(const QColor& color)
{
    return QStringLiteral("%1 %2 %3 rg")
        .arg(color.redF(), 0, 'f', 3)
        .arg(color.greenF(), 0, 'f', 3)
        .arg(color.blueF(), 0, 'f', 3);
}

// Whether the annotation has a border style: written in it, or an object of its own that
// other annotations may share (a restyle's width is then written into a copy of it, see
// SavedFileTidy).
bool hasBorderStyle(FPDF_ANNOTATION a)
{
    const FPDF_OBJECT_TYPE type = FPDFAnnot_GetValueType(a, "BS");
    return type == FPDF_OBJECT_DICTIONARY || type == FPDF_OBJECT_REFERENCE;
}

}  // namespace

bool AnnotationManager::canRecreate(int subtype)
{
    PdfiumLocker lock;
    return FPDFAnnot_IsSupportedSubtype(subtype);
}

FPDF_ANNOTATION AnnotationManager::createAnnotation(FPDF_PAGE page, int subtype)
{
    if (m_failNextCreation) {
        m_failNextCreation = false;
        return nullptr;
    }
    return FPDFPage_CreateAnnot(page, subtype);
}

AnnotSnapshot AnnotationManager::readAnnotInfo(int pageIndex, int annotIndex)
{
    AnnotSnapshot s;
    PdfiumLocker lock;
    const PageAnnotation loaded = PageAnnotation::load(m_document.load(), pageIndex, annotIndex);
    if (!loaded)
        return s;
    FPDF_ANNOTATION a = loaded.annot.get();
    s.subtype = FPDFAnnot_GetSubtype(a);
    FS_RECTF r{};
    if (FPDFAnnot_GetRect(a, &r))
        s.rect = {r.left, r.top, r.right, r.bottom};
    AnnotSnapshot::Rgba c;
    s.hasColor = FPDFAnnot_HasKey(a, "C") &&
                 FPDFAnnot_GetColor(a, FPDFANNOT_COLORTYPE_Color, &c.red, &c.green, &c.blue, &c.alpha);
    if (s.hasColor)
        s.color = c;
    const QColor fill = ShapeAppearance::shownFill(a);
    s.hasFill = fill.alpha() > 0;
    if (s.hasFill)
        s.fillColor = {unsigned(fill.red()), unsigned(fill.green()), unsigned(fill.blue()), unsigned(fill.alpha())};
    if (!s.hasColor) {
        // PDFium hides C behind an appearance stream; the colour the user chose is kept
        // in our own key.
        const QColor vlc = AnnotKeys::parseColor(annotString(a, AnnotKeys::kColor));
        if (vlc.isValid()) {
            s.color = {unsigned(vlc.red()), unsigned(vlc.green()), unsigned(vlc.blue()), 255};
            s.hasColor = true;
        }
    }
    float hr = 0, vr = 0, width = 0;
    if (FPDFAnnot_GetBorder(a, &hr, &vr, &width))
        s.borderWidth = width;
    s.contents = annotString(a, "Contents");
    s.uid = annotString(a, AnnotKeys::kUid);
    s.tool = annotString(a, AnnotKeys::kTool);
    s.defaultAppearance = annotString(a, "DA");
    for (const std::vector<FS_POINTF>& points : ShapeAppearance::inkStrokes(a)) {
        QList<QPointF> stroke;
        for (const FS_POINTF& p : points)
            stroke.append(QPointF(p.x, p.y));
        s.inkPaths.append(stroke);
    }
    const size_t quads = FPDFAnnot_CountAttachmentPoints(a);
    for (size_t j = 0; j < quads; ++j) {
        FS_QUADPOINTSF q{};
        if (FPDFAnnot_GetAttachmentPoints(a, j, &q))
            s.quads.append(QPolygonF({{q.x1, q.y1}, {q.x2, q.y2}, {q.x3, q.y3}, {q.x4, q.y4}}));
    }
    s.signatureDraft = FPDFAnnot_HasKey(a, AnnotKeys::kSignatureDraft);
    s.valid = true;
    return s;
}

bool AnnotationManager::createFromInfo(int pageIndex, const AnnotSnapshot& s)
{
    const FPDF_DOCUMENT doc = m_document.load();
    if (!doc || !s.valid)
        return false;
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
    if (!page)
        return false;
    pdfium::ScopedAnnotation annot(createAnnotation(page.get(), s.subtype));
    if (!annot)
        return false;
    FPDF_ANNOTATION a = annot.get();
    const FS_RECTF rect{s.rect.left, s.rect.top, s.rect.right, s.rect.bottom};
    FPDFAnnot_SetRect(a, &rect);
    if (s.hasColor) {
        FPDFAnnot_SetColor(a, FPDFANNOT_COLORTYPE_Color, s.color.red, s.color.green, s.color.blue, s.color.alpha);
        FPDFAnnot_SetStringValue(a, AnnotKeys::kColor,
                                 pdfium::wide(AnnotKeys::formatColor(QColor(int(s.color.red), int(s.color.green),
                                                                            int(s.color.blue)))));
    }
    if (s.hasFill) {
        // PDFium writes one opacity (/CA) with either colour: the interior colour carries
        // the stroke's alpha so that it leaves the annotation's opacity alone.
        FPDFAnnot_SetColor(a, FPDFANNOT_COLORTYPE_InteriorColor, s.fillColor.red, s.fillColor.green,
                           s.fillColor.blue, s.color.alpha);
    }
    FPDFAnnot_SetBorder(a, 0, 0, s.borderWidth);
    if (s.hasFill && s.fillColor.alpha < 255 &&
        ShapeAppearance::write(a, s.subtype, QColor(int(s.color.red), int(s.color.green), int(s.color.blue)),
                               s.borderWidth,
                               QColor(int(s.fillColor.red), int(s.fillColor.green), int(s.fillColor.blue),
                                      int(s.fillColor.alpha))))
        m_tidyOnSave = true;
    if (!s.contents.isEmpty())
        FPDFAnnot_SetStringValue(a, "Contents", pdfium::wide(s.contents));
    if (!s.defaultAppearance.isEmpty())
        FPDFAnnot_SetStringValue(a, "DA", pdfium::wide(s.defaultAppearance));
    if (!s.uid.isEmpty())
        FPDFAnnot_SetStringValue(a, AnnotKeys::kUid, pdfium::wide(s.uid));
    if (!s.tool.isEmpty())
        FPDFAnnot_SetStringValue(a, AnnotKeys::kTool, pdfium::wide(s.tool));
    if (s.signatureDraft) {
        FPDFAnnot_SetStringValue(a, AnnotKeys::kSignatureDraft, pdfium::wide(QStringLiteral("1")));
        if (s.subtype == FPDF_ANNOT_FREETEXT)
            DraftAppearance::write(a, s.contents);
    }
    for (const QList<QPointF>& stroke : s.inkPaths) {
        if (stroke.size() < 2)
            continue;
        std::vector<FS_POINTF> points;
        for (const QPointF& p : stroke)
            points.push_back(FS_POINTF{float(p.x()), float(p.y())});
        FPDFAnnot_AddInkStroke(a, points.data(), points.size());
    }
    for (const QPolygonF& quad : s.quads) {
        if (quad.size() != 4)
            continue;
        const FS_QUADPOINTSF q{float(quad[0].x()), float(quad[0].y()), float(quad[1].x()), float(quad[1].y()),
                               float(quad[2].x()), float(quad[2].y()), float(quad[3].x()), float(quad[3].y())};
        FPDFAnnot_AppendAttachmentPoints(a, &q);
    }
    return true;
}

bool AnnotationManager::deleteAnnotation(int pageIndex, int annotIndex)
{
    const FPDF_DOCUMENT doc = m_document.load();
    if (!doc)
        return false;
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
    if (!page)
        return false;
    bool isNote = false;
    {
        pdfium::ScopedAnnotation annot(FPDFPage_GetAnnot(page.get(), annotIndex));
        if (annot) {
            const int subtype = FPDFAnnot_GetSubtype(annot.get());
            isNote = subtype == FPDF_ANNOT_TEXT || subtype == FPDF_ANNOT_FREETEXT;
            const quint32 id = isNote ? AnnotKeys::parseNoteId(annotString(annot.get(), AnnotKeys::kNoteId)) : 0;
            if (id != 0) {
                std::vector<FPDF_PAGEOBJECT> found;
                const int count = FPDFPage_CountObjects(page.get());
                for (int i = 0; i < count && int(found.size()) < kMaxNoteObjects; ++i) {
                    FPDF_PAGEOBJECT object = FPDFPage_GetObject(page.get(), i);
                    if (object && noteMarkId(object) == id)
                        found.push_back(object);
                }
                for (FPDF_PAGEOBJECT object : found)
                    if (FPDFPage_RemoveObject(page.get(), object))
                        FPDFPageObj_Destroy(object);
            }
        }
    }
    const bool removed = FPDFPage_RemoveAnnot(page.get(), annotIndex);
    if (isNote && removed)
        generateContent(page.get());
    return removed;
}

namespace {

// Whether PDFium can create the annotation's subtype and move all of its geometry: the
// kinds changed in place are those a re-creation could make, so that nothing is changed
// here that the rest of the program cannot make again.
bool changeableInPlace(FPDF_ANNOTATION a)
{
    return FPDFAnnot_IsSupportedSubtype(FPDFAnnot_GetSubtype(a)) && !FPDFAnnot_HasKey(a, "L") &&
           !FPDFAnnot_HasKey(a, "Vertices") && !FPDFAnnot_HasKey(a, "CL");
}

// The stroke colour as shown: C (PDFium reads it only without an appearance), else the
// colour kept in the private key, else the colour the appearance strokes, else black.
QColor strokeColour(FPDF_ANNOTATION a)
{
    unsigned r = 0, g = 0, b = 0, alpha = 0;
    if (FPDFAnnot_HasKey(a, "C") && FPDFAnnot_GetColor(a, FPDFANNOT_COLORTYPE_Color, &r, &g, &b, &alpha))
        return QColor(int(r), int(g), int(b));
    const QColor kept = AnnotKeys::parseColor(AnnotationManager::annotString(a, AnnotKeys::kColor));
    if (kept.isValid())
        return kept;
    const QColor stroked = ShapeAppearance::readStroke(a);
    return stroked.isValid() ? stroked : QColor(Qt::black);
}

}  // namespace

bool AnnotationManager::loadForChange(int pageIndex, int annotIndex, PageAnnotation* loaded, FS_RECTF* rect)
{
    *loaded = PageAnnotation::load(m_document.load(), pageIndex, annotIndex);
    if (!*loaded) {
        setLastError(loaded->missing);
        return false;
    }
    if (!changeableInPlace(loaded->annot.get()) || !FPDFAnnot_GetRect(loaded->annot.get(), rect)) {
        setLastError("This annotation cannot be changed");
        return false;
    }
    return true;
}

bool AnnotationManager::moveAnnotation(int pageIndex, int annotIndex, QPointF shift)
{
    PdfiumLocker lock;
    PageAnnotation loaded;
    FS_RECTF r{};
    if (!loadForChange(pageIndex, annotIndex, &loaded, &r))
        return false;
    FPDF_ANNOTATION a = loaded.annot.get();
    const float dx = float(shift.x());
    const float dy = float(shift.y());
    // The appearance is placed by the rectangle: it moves along.
    const FS_RECTF moved{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    FPDFAnnot_SetRect(a, &moved);
    // PDFium changes a stroke only by writing them all again: every one, a single point's
    // included, comes back in its order.
    std::vector<std::vector<FS_POINTF>> strokes = ShapeAppearance::inkStrokes(a);
    if (!strokes.empty()) {
        FPDFAnnot_RemoveInkList(a);
        for (std::vector<FS_POINTF>& stroke : strokes) {
            for (FS_POINTF& p : stroke) {
                p.x += dx;
                p.y += dy;
            }
            FPDFAnnot_AddInkStroke(a, stroke.data(), stroke.size());
        }
    }
    const size_t quads = FPDFAnnot_CountAttachmentPoints(a);
    for (size_t j = 0; j < quads; ++j) {
        FS_QUADPOINTSF q{};
        if (!FPDFAnnot_GetAttachmentPoints(a, j, &q))
            continue;
        q.x1 += dx, q.x2 += dx, q.x3 += dx, q.x4 += dx;
        q.y1 += dy, q.y2 += dy, q.y3 += dy, q.y4 += dy;
        FPDFAnnot_SetAttachmentPoints(a, j, &q);
    }
    return true;
}

bool AnnotationManager::retextAnnotation(int pageIndex, int annotIndex, const QString& text)
{
    PdfiumLocker lock;
    PageAnnotation loaded;
    FS_RECTF r{};
    if (!loadForChange(pageIndex, annotIndex, &loaded, &r))
        return false;
    FPDF_ANNOTATION a = loaded.annot.get();
    FPDFAnnot_SetStringValue(a, "Contents", pdfium::wide(text));
    if (FPDFAnnot_GetSubtype(a) == FPDF_ANNOT_FREETEXT) {
        // Its appearance showed the old text: readers draw the new one from the default
        // appearance, in a box that keeps its size while the text fits and otherwise
        // grows to show it whole.
        float hr = 0, vr = 0;
        const float border = ShapeAppearance::shownBorderWidth(a, &hr, &vr);
        FS_RECTF shown{};
        const float rightEdge = FPDF_GetPageBoundingBox(loaded.page.get(), &shown) ? shown.right : r.right;
        FPDFAnnot_SetAP(a, FPDF_ANNOT_APPEARANCEMODE_NORMAL, nullptr);
        const FS_RECTF fitted = TextBoxFit::fit(r, annotString(a, "DA"), text, border, rightEdge);
        FPDFAnnot_SetRect(a, &fitted);
    }
    return true;
}

bool AnnotationManager::restyleAnnotation(int pageIndex, int annotIndex, QColor color, bool fill, float width,
                                          int fillAlpha, int parts)
{
    PdfiumLocker lock;
    PageAnnotation loaded = PageAnnotation::load(m_document.load(), pageIndex, annotIndex);
    if (!loaded)
        return false;
    FPDF_ANNOTATION a = loaded.annot.get();
    if (!changeableInPlace(a)) {
        setLastError("This annotation cannot be changed");
        return false;
    }
    const int subtype = FPDFAnnot_GetSubtype(a);

    // The look wanted: what the annotation shows now, with the parts named changed. The
    // fill takes the stroke colour, as the dialog offers no colour of its own for it.
    QColor stroke = strokeColour(a);
    float hr = 0, vr = 0;
    float border = ShapeAppearance::shownBorderWidth(a, &hr, &vr);
    QColor interior = ShapeAppearance::shownFill(a);
    float opacity = 1.0f;
    if (FPDFAnnot_GetValueType(a, "CA") == FPDF_OBJECT_NUMBER)
        FPDFAnnot_GetNumberValue(a, "CA", &opacity);
    // A translucent fill of this program carries the fill's alpha as /CA in memory.
    if (interior.alpha() > 0 && interior.alpha() < 255 && ShapeAppearance::appliesTo(subtype))
        opacity = 1.0f;
    if (parts & StrokeColour)
        stroke = color.toRgb();
    if (parts & BorderWidth)
        border = width;
    if (parts & (StrokeColour | Fill)) {
        const QColor c = color.toRgb();
        interior = fill && fillAlpha > 0 ? QColor(c.red(), c.green(), c.blue(), std::clamp(fillAlpha, 0, 255))
                                         : QColor(Qt::transparent);
    }
    const unsigned alpha = unsigned(std::lround(std::clamp(opacity, 0.0f, 1.0f) * 255));

    // The old appearance shows the old look: PDFium draws the annotation anew from its
    // entries (and refuses to set a colour while one is there). Its dash is the border
    // style's, which PDFium offers no other way to read.
    const QString dash = ShapeAppearance::readDash(a);
    FPDFAnnot_SetAP(a, FPDF_ANNOT_APPEARANCEMODE_NORMAL, nullptr);
    if (parts & BorderWidth) {
        FPDFAnnot_SetBorder(a, hr, vr, border);
        // A border style's width comes before /Border in every reader, and PDFium cannot
        // change it in memory: the saved file gets it (SavedFileTidy).
        if (hasBorderStyle(a)) {
            FPDFAnnot_SetStringValue(a, AnnotKeys::kBorderWidth, pdfium::wide(QString::number(double(border))));
            m_tidyOnSave = true;
        }
    }
    FPDFAnnot_SetColor(a, FPDFANNOT_COLORTYPE_Color, unsigned(stroke.red()), unsigned(stroke.green()),
                       unsigned(stroke.blue()), alpha);
    FPDFAnnot_SetStringValue(a, AnnotKeys::kColor, pdfium::wide(AnnotKeys::formatColor(stroke)));
    bool drawn = false;
    if (interior.alpha() > 0) {
        // PDFium writes one opacity (/CA) with either colour: the interior colour carries
        // the stroke's so that it leaves the annotation's opacity alone.
        FPDFAnnot_SetColor(a, FPDFANNOT_COLORTYPE_InteriorColor, unsigned(interior.red()), unsigned(interior.green()),
                           unsigned(interior.blue()), alpha);
        if (interior.alpha() < 255 && ShapeAppearance::write(a, subtype, stroke, border, interior, dash)) {
            m_tidyOnSave = true;
            drawn = true;
        }
    } else if (ShapeAppearance::hasInteriorColour(a)) {
        // PDFium cannot remove an entry: an empty one stands for none (every reader takes
        // an /IC that is no array as none), and the saved file goes without it.
        FPDFAnnot_SetStringValue(a, "IC", pdfium::wide(QString()));
        m_tidyOnSave = true;
    }
    // A border style whose width this or an earlier restyle changed would be drawn at its
    // old width: the appearance is written here, as the saved file's border style has it.
    if (!drawn && FPDFAnnot_HasKey(a, AnnotKeys::kBorderWidth) &&
        hasBorderStyle(a) && ShapeAppearance::drawsBorderStyle(subtype))
        ShapeAppearance::writeBorder(a, subtype, stroke, border, interior, opacity, dash);
    if (subtype == FPDF_ANNOT_FREETEXT && (parts & StrokeColour)) {
        // The text takes the colour; the font size goes back to 11.
        FPDFAnnot_SetStringValue(a, "DA", pdfium::wide(QStringLiteral("/Helv 11 Tf ") + defaultAppearanceColour(stroke)));
    }
    return true;
}

AnnotationManager::Recreation AnnotationManager::recreate(int pageIndex, int annotIndex,
                                                          const std::function<bool()>& placeNew)
{
    if (!placeNew())
        return Recreation::NotMade;
    return deleteAnnotation(pageIndex, annotIndex) ? Recreation::Replaced : Recreation::OriginalKept;
}

void AnnotationManager::withLastAnnotation(int pageIndex, const std::function<void(FPDF_PAGE page, int index)>& use)
{
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(m_document.load(), pageIndex));
    if (page)
        use(page.get(), FPDFPage_GetAnnotCount(page.get()) - 1);
}

bool AnnotationManager::readStyle(int pageIndex, int annotIndex, QString* typeName, QColor* color, float* width,
                                  float* fontSize, bool* hasFill, int* fillAlpha)
{
    PdfiumLocker lock;
    const PageAnnotation loaded = PageAnnotation::load(m_document.load(), pageIndex, annotIndex);
    if (!loaded)
        return false;
    FPDF_ANNOTATION a = loaded.annot.get();
    const int subtype = FPDFAnnot_GetSubtype(a);
    QString name = subtypeName(subtype);
    float w = 2.0f, size = 0;
    QColor col;

    unsigned r = 0, g = 0, b = 0, al = 0;
    if (FPDFAnnot_HasKey(a, "C") && FPDFAnnot_GetColor(a, FPDFANNOT_COLORTYPE_Color, &r, &g, &b, &al)) {
        col = QColor(int(r), int(g), int(b), int(al));
    } else if (subtype == FPDF_ANNOT_FREETEXT) {
        QColor daColor;
        float daSize = 0;
        if (parseDefaultAppearance(annotString(a, "DA"), &daColor, &daSize)) {
            col = daColor;
            if (daSize > 0)
                size = daSize;
        } else {
            col = QColor(Qt::black);
        }
        if (size <= 0)
            size = 11;
    } else if (subtype == FPDF_ANNOT_TEXT) {
        col = QColor(255, 220, 0);
    } else {
        col = strokeColour(a);
    }
    float hr = 0, vr = 0;
    w = ShapeAppearance::shownBorderWidth(a, &hr, &vr);
    if (subtype == FPDF_ANNOT_FREETEXT && size <= 0) {
        float daSize = 0;
        parseDefaultAppearance(annotString(a, "DA"), nullptr, &daSize);
        size = daSize > 0 ? daSize : 11;
    }
    unsigned fr = 0, fg = 0, fb = 0, fa = 0;
    bool fillRead = ShapeAppearance::hasInteriorColour(a) &&
                          FPDFAnnot_GetColor(a, FPDFANNOT_COLORTYPE_InteriorColor, &fr, &fg, &fb, &fa);
    if (!fillRead) {
        const QColor painted = ShapeAppearance::readFill(a);
        if (painted.isValid()) {
            fa = unsigned(painted.alpha());
            fillRead = true;
        }
    }
    if (hasFill)
        *hasFill = fillRead && fa != 0;
    if (fillAlpha)
        *fillAlpha = fillRead ? int(fa) : 255;
    if (typeName)
        *typeName = name;
    if (color)
        *color = col;
    if (width)
        *width = w;
    if (fontSize)
        *fontSize = size;
    return true;
}

bool AnnotationManager::setContents(int pageIndex, int annotIndex, const QString& text)
{
    PdfiumLocker lock;
    PageAnnotation loaded = PageAnnotation::load(m_document.load(), pageIndex, annotIndex);
    if (!loaded) {
        setLastError(loaded.missing);
        return false;
    }
    FPDFAnnot_SetStringValue(loaded.annot.get(), "Contents", pdfium::wide(text));
    loaded.annot.reset();
    generateContent(loaded.page.get());
    return true;
}
