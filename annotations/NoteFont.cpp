#include "NoteFont.h"

#include <QDebug>
#include <QHash>
#include <QList>
#include <QRegularExpression>

#include <utility>

#include "AnnotKeys.h"
#include "AnnotationManager.h"
#include "PdfiumStrings.h"

namespace {

// The data of an embedded font, as the document holds it; empty for a standard font.
QByteArray fontData(FPDF_FONT font)
{
    if (!font || FPDFFont_GetIsEmbedded(font) != 1)
        return {};
    size_t size = 0;
    if (!FPDFFont_GetFontData(font, nullptr, 0, &size) || size == 0)
        return {};
    QByteArray data(qsizetype(size), '\0');
    if (!FPDFFont_GetFontData(font, reinterpret_cast<unsigned char*>(data.data()), size, &size))
        return {};
    data.truncate(qsizetype(size));
    return data;
}

// A text object drawing a note's text with an embedded font.
bool isEmbeddedNoteText(FPDF_PAGEOBJECT object)
{
    if (FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_TEXT || AnnotationManager::noteMarkId(object) == 0)
        return false;
    FPDF_FONT font = FPDFTextObj_GetFont(object);
    return font && FPDFFont_GetIsEmbedded(font) == 1;
}

QList<FPDF_PAGEOBJECT> embeddedNoteTexts(FPDF_PAGE page)
{
    QList<FPDF_PAGEOBJECT> out;
    const int count = FPDFPage_CountObjects(page);
    for (int i = 0; i < count; ++i) {
        FPDF_PAGEOBJECT object = FPDFPage_GetObject(page, i);
        if (object && isEmbeddedNoteText(object))
            out.append(object);
    }
    return out;
}

QString textOf(FPDF_PAGEOBJECT object, FPDF_TEXTPAGE textPage)
{
    return pdfium::readUtf16([&](char* buffer, unsigned long size) {
        return FPDFTextObj_GetText(object, textPage, reinterpret_cast<FPDF_WCHAR*>(buffer), size);
    });
}

// The same text, colour, size, place and note mark, drawn with font; replaces object on
// the page.
void redraw(FPDF_DOCUMENT doc, FPDF_PAGE page, FPDF_PAGEOBJECT object, const QString& text, FPDF_FONT font)
{
    float size = 0;
    FS_MATRIX matrix{};
    unsigned int r = 0, g = 0, b = 0, a = 255;
    if (!FPDFTextObj_GetFontSize(object, &size) || !FPDFPageObj_GetMatrix(object, &matrix))
        return;
    FPDFPageObj_GetFillColor(object, &r, &g, &b, &a);
    pdfium::ScopedPageObject made(FPDFPageObj_CreateTextObj(doc, font, size));
    if (!made || !FPDFText_SetText(made.get(), pdfium::wide(text)))
        return;
    FPDFPageObj_SetFillColor(made.get(), r, g, b, a);
    FPDFPageObj_SetMatrix(made.get(), &matrix);
    AnnotationManager::addNoteMark(doc, made.get(), AnnotationManager::noteMarkId(object));
    if (!FPDFPage_RemoveObject(page, object))
        return;
    FPDFPageObj_Destroy(object);
    FPDFPage_InsertObject(page, made.release());
}

// The glyph codes of the text boxes' appearances on the page that show text in the
// subset font, made again for the new subset.
void rewriteAppearances(FPDF_PAGE page, const QHash<quint32, QString>& texts, const FontSubset& subset)
{
    static const QRegularExpression shown(QStringLiteral("<[0-9A-Fa-f]*> Tj"));
    const QString fontOperand = QStringLiteral("/%1 ").arg(QLatin1String(NoteFont::kAppearanceName));
    const int count = FPDFPage_GetAnnotCount(page);
    for (int i = 0; i < count; ++i) {
        pdfium::ScopedAnnotation annot(FPDFPage_GetAnnot(page, i));
        if (!annot || FPDFAnnot_GetSubtype(annot.get()) != FPDF_ANNOT_FREETEXT)
            continue;
        const quint32 id = AnnotKeys::parseNoteId(AnnotationManager::annotString(annot.get(), AnnotKeys::kNoteId));
        if (id == 0 || !texts.contains(id))
            continue;
        QString ap = pdfium::readUtf16([&](char* buffer, unsigned long size) {
            return FPDFAnnot_GetAP(annot.get(), FPDF_ANNOT_APPEARANCEMODE_NORMAL,
                                   reinterpret_cast<FPDF_WCHAR*>(buffer), size);
        });
        if (!ap.contains(fontOperand))
            continue;
        ap.replace(shown, QString::fromLatin1(subset.glyphString(texts.value(id)) + " Tj"));
        FPDFAnnot_SetAP(annot.get(), FPDF_ANNOT_APPEARANCEMODE_NORMAL, pdfium::wide(ap));
    }
}

}  // namespace

void NoteFont::reset()
{
    m_subset = FontSubset();
    m_page = -1;
}

FPDF_FONT NoteFont::findOnPage(FPDF_PAGE page) const
{
    for (FPDF_PAGEOBJECT object : embeddedNoteTexts(page)) {
        FPDF_FONT font = FPDFTextObj_GetFont(object);
        if (fontData(font) == m_subset.data())
            return font;
    }
    return nullptr;
}

NoteFont::Use NoteFont::acquire(FPDF_DOCUMENT doc, const QString& text, int pageIndex)
{
    if (m_subset.isValid() && m_subset.covers(FontSubset::charactersOf(text))) {
        // Where a text box with it was placed last, else where the new one goes.
        for (const int candidate : {m_page, pageIndex}) {
            if (candidate < 0)
                continue;
            Use use;
            use.sourcePage.reset(FPDF_LoadPage(doc, candidate));
            if (!use.sourcePage)
                continue;
            use.font = findOnPage(use.sourcePage.get());
            if (use.font) {
                use.subset = m_subset;
                return use;
            }
        }
    }
    return remake(doc, text);
}

NoteFont::Use NoteFont::remake(FPDF_DOCUMENT doc, const QString& text)
{
    Use use;
    QSet<char32_t> characters = FontSubset::charactersOf(text);
    QList<int> pagesInUse;
    const int pageCount = FPDF_GetPageCount(doc);
    for (int p = 0; p < pageCount; ++p) {
        pdfium::ScopedPage page(FPDF_LoadPage(doc, p));
        if (!page)
            continue;
        const QList<FPDF_PAGEOBJECT> texts = embeddedNoteTexts(page.get());
        if (texts.isEmpty())
            continue;
        pdfium::ScopedTextPage textPage(FPDFText_LoadPage(page.get()));
        for (FPDF_PAGEOBJECT object : texts)
            characters.unite(FontSubset::charactersOf(textOf(object, textPage.get())));
        pagesInUse.append(p);
    }

    const FontSubset subset = FontSubset::forCharacters(characters);
    if (!subset.isValid())
        return use;
    const QByteArray data = subset.data();
    use.madeFont.reset(FPDFText_LoadFont(doc, reinterpret_cast<const unsigned char*>(data.constData()),
                                         unsigned(data.size()), FPDF_FONT_TRUETYPE, 1));
    if (!use.madeFont) {
        qWarning() << "[inote] PDFium refused the font subset of" << subset.sourcePath();
        return use;
    }
    use.font = use.madeFont.get();
    use.subset = subset;
    qDebug().noquote() << "[inote] font subset of" << subset.sourcePath() << "glyphs=" << subset.glyphCount()
                       << "bytes=" << data.size();

    for (const int p : pagesInUse) {
        pdfium::ScopedPage page(FPDF_LoadPage(doc, p));
        if (!page)
            continue;
        // All texts are read before the first object goes: the text page refers to them.
        QList<std::pair<FPDF_PAGEOBJECT, QString>> texts;
        {
            pdfium::ScopedTextPage textPage(FPDFText_LoadPage(page.get()));
            for (FPDF_PAGEOBJECT object : embeddedNoteTexts(page.get()))
                texts.append({object, textOf(object, textPage.get())});
        }
        QHash<quint32, QString> byNote;
        for (const auto& [object, objectText] : texts) {
            byNote.insert(AnnotationManager::noteMarkId(object), objectText);
            redraw(doc, page.get(), object, objectText, use.font);
        }
        FPDFPage_GenerateContent(page.get());
        rewriteAppearances(page.get(), byNote, subset);
    }
    m_subset = subset;
    m_page = pagesInUse.isEmpty() ? -1 : pagesInUse.first();
    return use;
}
