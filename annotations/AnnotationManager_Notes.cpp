#include "AnnotationManager.h"

#include <QDebug>

#include <algorithm>

#include "AnnotKeys.h"
#include "PageMapping.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "PdfiumStrings.h"
#include "WinAnsi.h"

namespace {

constexpr float kIconSize = 40.0f;
const QColor kIconFill(255, 220, 0);
const QColor kIconBorder(180, 140, 0);
const QColor kIconLines(120, 90, 0);
const QColor kNoteBackground(255, 255, 150, 200);
// How far a text box's text starts in from the box's left edge on screen (textMatrix).
constexpr double kTextInset = 4;
// The appearance's names of the two fonts a text box's text can be drawn with.
const QByteArray kStandardFontName = QByteArrayLiteral("Helv");
const QByteArray kSubsetFontName = NoteFont::kAppearanceName;

struct Matrix {
    float a, b, c, d, e, f;
};

// The sticky-note icon stands upright on the displayed page and fills the user-space
// square (p.x .. p.x + 40) x (p.y .. p.y + 40) on every rotation.
Matrix iconMatrix(int rotation, FS_POINTF p)
{
    switch (rotation) {
    case 1: return {0, 1, -1, 0, p.x + kIconSize, p.y};
    case 2: return {-1, 0, 0, -1, p.x + kIconSize, p.y + kIconSize};
    case 3: return {0, -1, 1, 0, p.x, p.y + kIconSize};
    default: return {1, 0, 0, 1, p.x, p.y};
    }
}

// The text's baseline start, upright on the displayed page, inside the note's box.
Matrix textMatrix(int rotation, float fs, float xmin, float xmax, float ymin, float ymax)
{
    switch (rotation) {
    case 1: return {0, 1, -1, 0, xmin + fs + 2, ymin + 4};
    case 2: return {-1, 0, 0, -1, xmax - 4, ymax - 2};
    case 3: return {0, -1, 1, 0, xmax - fs - 2, ymax - 4};
    default: return {1, 0, 0, 1, xmin + 4, ymin + 2};
    }
}

void transform(FPDF_PAGEOBJECT object, const Matrix& m)
{
    FPDFPageObj_Transform(object, m.a, m.b, m.c, m.d, m.e, m.f);
}

// PDFium mutex held. The standard font text boxes in WinAnsi are drawn with.
FPDF_FONT loadStandardNoteFont(FPDF_DOCUMENT doc)
{
    FPDF_FONT font = FPDFText_LoadStandardFont(doc, "Helvetica");
    return font ? font : FPDFText_LoadStandardFont(doc, "Helv");
}

// The appearance's show-text operand: the codes the page's text object draws, in the
// same font (the saved file gives the appearance that font as its resource). For the
// embedded subset the codes are its glyph numbers, two bytes each.
QByteArray appearanceString(const QString& text, const FontSubset* subset)
{
    if (!subset)
        return "(" + winansi::literal(text) + ")";
    return subset->glyphString(text);
}

QByteArray fraction(int component)
{
    return QByteArray::number(component / 255.0, 'f', 3);
}

// The normal appearance stream of an inline note of w x h user units.
QByteArray inlineAppearance(int rotation, float w, float h, float fittedSize, const QColor& color,
                            const QByteArray& fontName, const QByteArray& shown)
{
    QByteArray ap = "q\n";
    switch (rotation) {
    case 1: ap += "0 -1 1 0 0 " + QByteArray::number(h, 'f', 2) + " cm\n"; break;
    case 2: ap += "-1 0 0 -1 " + QByteArray::number(w, 'f', 2) + " " + QByteArray::number(h, 'f', 2) + " cm\n"; break;
    case 3: ap += "0 1 -1 0 " + QByteArray::number(w, 'f', 2) + " 0 cm\n"; break;
    default: break;
    }
    ap += "BT\n";
    ap += "/" + fontName + " " + QByteArray::number(fittedSize, 'f', 1) + " Tf\n";
    ap += fraction(color.red()) + " " + fraction(color.green()) + " " + fraction(color.blue()) + " rg\n";
    ap += QByteArray::number(4.0, 'f', 1) + " " + QByteArray::number(fittedSize + 2, 'f', 1) + " Td\n";
    ap += shown + " Tj\n";
    ap += "ET\nQ";
    return ap;
}

// The font size at which the text fits the box's width on screen, at least 6.
float fittedFontSize(float fontSize, float available, qsizetype units)
{
    const double n = double(units);
    if (n * fontSize * 0.6 > available - 8)
        return float(std::max(6.0, (available - 8) / (std::max(n, 1.0) * 0.6)));
    return fontSize;
}

// PDFium mutex held. Marks the object as part of the note and puts it on the page, which
// owns it from then on.
void insertNoteObject(FPDF_DOCUMENT doc, FPDF_PAGE page, FPDF_PAGEOBJECT object, quint32 id)
{
    AnnotationManager::addNoteMark(doc, object, id);
    FPDFPage_InsertObject(page, object);
}

FPDF_PAGEOBJECT iconPath(const QList<QPointF>& points, bool closed)
{
    FPDF_PAGEOBJECT path = FPDFPageObj_CreateNewPath(float(points[0].x()), float(points[0].y()));
    if (!path)
        return nullptr;
    for (qsizetype i = 1; i < points.size(); ++i)
        FPDFPath_LineTo(path, float(points[i].x()), float(points[i].y()));
    if (closed)
        FPDFPath_Close(path);
    return path;
}

void setStroke(FPDF_PAGEOBJECT path, const QColor& color, float width)
{
    FPDFPageObj_SetStrokeColor(path, color.red(), color.green(), color.blue(), 255);
    FPDFPageObj_SetStrokeWidth(path, width);
    FPDFPath_SetDrawMode(path, FPDF_FILLMODE_NONE, 1);
}

}  // namespace

bool AnnotationManager::addStickyNote(int pageIndex, const QString& text, const QString& author, double x, double y)
{
    const FPDF_DOCUMENT doc = m_document.load();
    if (!doc)
        return false;
    AnnotInfo record;
    {
        PdfiumLocker lock;
        // Taken before the page is loaded: the first id of a document reads every page.
        const quint32 id = takeNoteId(lock);
        pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
        if (!page) {
            setLastError("Cannot load page");
            return false;
        }
        const PageMapping mapping = PageMapping::forPage(page.get());
        const QPointF userPoint = mapping.toPdf(QPointF(x, y));
        const FS_POINTF p{float(userPoint.x()), float(userPoint.y())};

        // The annotation comes first: when it cannot be made, the page is untouched.
        pdfium::ScopedAnnotation annot(createAnnotation(page.get(), FPDF_ANNOT_TEXT));
        if (!annot) {
            setLastError("Cannot create annotation");
            return false;
        }

        const Matrix m = iconMatrix(mapping.rotation(), p);
        const QList<QPointF> square{{0, 0}, {40, 0}, {40, 40}, {0, 40}};
        if (FPDF_PAGEOBJECT fill = iconPath(square, true)) {
            FPDFPageObj_SetFillColor(fill, kIconFill.red(), kIconFill.green(), kIconFill.blue(), 255);
            FPDFPath_SetDrawMode(fill, FPDF_FILLMODE_ALTERNATE, 0);
            transform(fill, m);
            insertNoteObject(doc, page.get(), fill, id);
        }
        if (FPDF_PAGEOBJECT border = iconPath(square, true)) {
            setStroke(border, kIconBorder, 1.5f);
            transform(border, m);
            insertNoteObject(doc, page.get(), border, id);
        }
        for (const float lineY : {12.0f, 20.0f, 28.0f}) {
            if (FPDF_PAGEOBJECT line = iconPath({{8, lineY}, {32, lineY}}, false)) {
                setStroke(line, kIconLines, 1.5f);
                transform(line, m);
                insertNoteObject(doc, page.get(), line, id);
            }
        }
        generateContent(page.get());

        FPDF_ANNOTATION a = annot.get();
        const FS_RECTF rect{p.x, p.y, p.x + kIconSize, p.y + kIconSize};
        FPDFAnnot_SetRect(a, &rect);
        FPDFAnnot_SetColor(a, FPDFANNOT_COLORTYPE_Color, kIconFill.red(), kIconFill.green(), kIconFill.blue(), 255);
        FPDFAnnot_SetStringValue(a, "Contents", pdfium::wide(text));
        if (!author.isEmpty())
            FPDFAnnot_SetStringValue(a, "T", pdfium::wide(author));
        FPDFAnnot_SetStringValue(a, AnnotKeys::kNoteId, pdfium::wide(QString::number(id)));
        m_lastUid = makeUid();
        FPDFAnnot_SetStringValue(a, AnnotKeys::kUid, pdfium::wide(m_lastUid));
        // The page objects draw the note; the annotation only carries its data.
        FPDFAnnot_SetFlags(a, FPDFAnnot_GetFlags(a) | FPDF_ANNOT_FLAG_HIDDEN);
        annot.reset();
        generateContent(page.get());

        record.pageIndex = pageIndex;
        record.type = QStringLiteral("Note");
        record.contents = text;
        record.author = author;
        record.rect = QRectF(x, y, kIconSize, kIconSize);
        record.color = kIconFill;
    }
    emit annotationAdded(pageIndex, record);
    return true;
}

bool AnnotationManager::addInlineNote(int pageIndex, const QString& text, const QString& author,
                                      bool withBackground, float fontSize, QRectF rect, QColor color)
{
    const FPDF_DOCUMENT doc = m_document.load();
    if (!doc)
        return false;
    const QColor c = color.isValid() ? color.toRgb() : QColor(Qt::black);
    AnnotInfo record;
    {
        PdfiumLocker lock;
        // Taken before the page is loaded: the first id of a document reads every page.
        const quint32 id = takeNoteId(lock);
        // Also before the page: a new font subset redraws the text boxes of every page.
        NoteFont::Use embedded;
        if (!winansi::fits(text)) {
            embedded = m_noteFont.acquire(doc, text, pageIndex);
            if (!embedded.font)
                qWarning() << "[inote] no font has the glyphs of" << text;
        }
        pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
        if (!page) {
            setLastError("Cannot load page");
            return false;
        }
        const PageMapping mapping = PageMapping::forPage(page.get());
        const int r = mapping.rotation();
        qDebug().noquote() << "[inote] enter page=" << pageIndex << "rot=" << r << "disp=" << mapping.width() << "x"
                           << mapping.height() << "text=" << text;

        float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
        const auto takeBox = [&](const QRectF& box) {
            const QPointF corners[4] = {mapping.toPdf(box.topLeft()), mapping.toPdf(box.topRight()),
                                        mapping.toPdf(box.bottomLeft()), mapping.toPdf(box.bottomRight())};
            xmin = xmax = float(corners[0].x());
            ymin = ymax = float(corners[0].y());
            for (const QPointF& corner : corners) {
                xmin = std::min(xmin, float(corner.x()));
                xmax = std::max(xmax, float(corner.x()));
                ymin = std::min(ymin, float(corner.y()));
                ymax = std::max(ymax, float(corner.y()));
            }
        };
        takeBox(rect);
        // The width on screen the text's size is fitted to, as the caller asked for it.
        const float available = (r == 1 || r == 3) ? ymax - ymin : xmax - xmin;
        qDebug().noquote() << "[inote] rectU x[" << xmin << "," << xmax << "] y[" << ymin << "," << ymax
                           << "] w=" << xmax - xmin << "h=" << ymax - ymin;

        // The annotation comes first: when it cannot be made, the page and the document
        // are untouched.
        pdfium::ScopedAnnotation annot(createAnnotation(page.get(), FPDF_ANNOT_FREETEXT));
        if (!annot) {
            setLastError("Cannot create annotation");
            return false;
        }
        pdfium::ScopedFont standardFont;
        FPDF_FONT font = embedded.font;
        if (!font) {
            standardFont.reset(loadStandardNoteFont(doc));
            font = standardFont.get();
        }
        qDebug().noquote() << "[inote] font loaded=" << (font ? "true" : "false");

        QRectF frame = rect;
        if (font) {
            if (withBackground) {
                // Behind the text, filled.
                if (FPDF_PAGEOBJECT background = FPDFPageObj_CreateNewRect(xmin, ymin, xmax - xmin, ymax - ymin)) {
                    FPDFPageObj_SetFillColor(background, kNoteBackground.red(), kNoteBackground.green(),
                                             kNoteBackground.blue(), kNoteBackground.alpha());
                    FPDFPath_SetDrawMode(background, FPDF_FILLMODE_ALTERNATE, 0);
                    insertNoteObject(doc, page.get(), background, id);
                }
            }
            FPDF_PAGEOBJECT textObject = FPDFPageObj_CreateTextObj(doc, font, fontSize);
            qDebug().noquote() << "[inote] textObj created=" << (textObject ? "true" : "false");
            if (textObject) {
                FPDFText_SetText(textObject, pdfium::wide(text));
                FPDFPageObj_SetFillColor(textObject, c.red(), c.green(), c.blue(), 255);
                const Matrix m = textMatrix(r, fontSize, xmin, xmax, ymin, ymax);
                transform(textObject, m);
                qDebug().noquote() << "[inote] transform a=" << m.a << "b=" << m.b << "c=" << m.c << "d=" << m.d
                                   << "tx=" << m.e << "ty=" << m.f;
                insertNoteObject(doc, page.get(), textObject, id);
                qDebug().noquote() << "[inote] text page object inserted";
                // The caller's box comes from an average letter width: wide letters (W, M,
                // CJK) run past it. The frame the user selects and moves reaches to the
                // text's end, as far past it as the text starts in.
                float l = 0, b = 0, rt = 0, t = 0;
                if (FPDFPageObj_GetBounds(textObject, &l, &b, &rt, &t)) {
                    const QRectF shown = mapping.toPage(QRectF(QPointF(l, b), QPointF(rt, t))).normalized();
                    if (shown.right() + kTextInset > frame.right()) {
                        frame.setRight(shown.right() + kTextInset);
                        takeBox(frame);
                    }
                }
                if (embedded.font)
                    m_noteFont.usedOn(pageIndex);
            }
            generateContent(page.get());
        }

        FPDF_ANNOTATION a = annot.get();
        // Written with the larger y as top: PDFium refuses an appearance stream for a
        // /Rect whose top lies below its bottom.
        const FS_RECTF annotRect{xmin, ymax, xmax, ymin};
        FPDFAnnot_SetRect(a, &annotRect);
        qDebug().noquote() << "[inote] annot created rect=" << annotRect.left << annotRect.bottom << annotRect.right
                           << annotRect.top;
        const QString da = QStringLiteral("/Helv %1 Tf %2 %3 %4 rg")
                               .arg(double(fontSize), 0, 'f', 1)
                               .arg(QString::fromLatin1(fraction(c.red())))
                               .arg(QString::fromLatin1(fraction(c.green())))
                               .arg(QString::fromLatin1(fraction(c.blue())));
        FPDFAnnot_SetStringValue(a, "DA", pdfium::wide(da));
        FPDFAnnot_SetStringValue(a, "Contents", pdfium::wide(text));
        if (!author.isEmpty())
            FPDFAnnot_SetStringValue(a, "T", pdfium::wide(author));
        if (withBackground)
            FPDFAnnot_SetColor(a, FPDFANNOT_COLORTYPE_Color, kNoteBackground.red(), kNoteBackground.green(),
                               kNoteBackground.blue(), kNoteBackground.alpha());
        else
            FPDFAnnot_SetBorder(a, 0, 0, 0);
        FPDFAnnot_SetStringValue(a, AnnotKeys::kNoteId, pdfium::wide(QString::number(id)));
        m_lastUid = makeUid();
        FPDFAnnot_SetStringValue(a, AnnotKeys::kUid, pdfium::wide(m_lastUid));
        FPDFAnnot_SetFlags(a, FPDFAnnot_GetFlags(a) | FPDF_ANNOT_FLAG_HIDDEN);

        const float w = xmax - xmin, h = ymax - ymin;
        const float fitted = fittedFontSize(fontSize, available, text.size());
        const bool subsetFont = embedded.font != nullptr;
        const QByteArray ap = inlineAppearance(r, w, h, fitted, c, subsetFont ? kSubsetFontName : kStandardFontName,
                                               appearanceString(text, subsetFont ? &embedded.subset : nullptr));
        qDebug().noquote() << "[inote] apContent=" << QString::fromLatin1(ap.left(300));
        const bool set = FPDFAnnot_SetAP(a, FPDF_ANNOT_APPEARANCEMODE_NORMAL, pdfium::wide(QString::fromLatin1(ap)));
        const unsigned long apLength = FPDFAnnot_GetAP(a, FPDF_ANNOT_APPEARANCEMODE_NORMAL, nullptr, 0);
        qDebug().noquote() << "[inote] SetAP returned=" << (set ? "true" : "false") << "apLenAfter=" << apLength;
        annot.reset();
        generateContent(page.get());
        qDebug().noquote() << "[inote] done annotCount=" << FPDFPage_GetAnnotCount(page.get());

        record.pageIndex = pageIndex;
        record.type = QStringLiteral("FreeText");
        record.contents = text;
        record.author = author;
        record.rect = frame;
        record.color = kNoteBackground;
    }
    emit annotationAdded(pageIndex, record);
    return true;
}
