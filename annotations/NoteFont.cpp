#include "NoteFont.h"

#include <QDebug>
#include <QHash>
#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <utility>
#include <vector>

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
    m_pages.clear();
    m_made = false;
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
    const QSet<char32_t> wanted = FontSubset::charactersOf(text);
    if (m_subset.isValid() && m_subset.covers(wanted)) {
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
    // The characters of the text boxes placed since the document was read come along, so
    // that the next one likely finds its glyphs; the older subsets stay until unify().
    QSet<char32_t> characters = wanted;
    if (m_subset.isValid()) {
        const QList<char32_t> held = m_subset.characters();
        characters.unite(QSet<char32_t>(held.begin(), held.end()));
    }
    return make(doc, characters);
}

NoteFont::Use NoteFont::make(FPDF_DOCUMENT doc, const QSet<char32_t>& characters)
{
    Use use;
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
    m_subset = subset;
    m_page = -1;
    m_made = true;
    return use;
}

QList<int> NoteFont::unify(FPDF_DOCUMENT doc)
{
    // Without a subset made since the document was read, its text boxes share the one
    // the last save left them.
    if (!m_made)
        return {};
    QList<int> pages(m_pages.begin(), m_pages.end());
    std::sort(pages.begin(), pages.end());

    // Every text box's text and font, the pages kept loaded until all are redrawn: the
    // font chosen may be reached only through a page's text object.
    struct PageTexts {
        int index = 0;
        pdfium::ScopedPage page;
        QList<std::pair<FPDF_PAGEOBJECT, QString>> texts;
    };
    std::vector<PageTexts> loaded;
    QSet<char32_t> characters;
    QSet<QByteArray> fonts;
    FPDF_FONT current = nullptr;
    for (const int p : pages) {
        PageTexts entry;
        entry.index = p;
        entry.page.reset(FPDF_LoadPage(doc, p));
        if (!entry.page)
            continue;
        const QList<FPDF_PAGEOBJECT> objects = embeddedNoteTexts(entry.page.get());
        if (objects.isEmpty())
            continue;
        {
            pdfium::ScopedTextPage textPage(FPDFText_LoadPage(entry.page.get()));
            for (FPDF_PAGEOBJECT object : objects)
                entry.texts.append({object, textOf(object, textPage.get())});
        }
        for (const auto& [object, text] : entry.texts) {
            characters.unite(FontSubset::charactersOf(text));
            FPDF_FONT font = FPDFTextObj_GetFont(object);
            const QByteArray data = fontData(font);
            fonts.insert(data);
            if (!current && m_subset.isValid() && data == m_subset.data())
                current = font;
        }
        loaded.push_back(std::move(entry));
    }
    qDebug().noquote() << "[inote] text box pages read=" << pages.size() << "fonts=" << fonts.size();
    if (fonts.size() <= 1)
        return {};

    Use use;
    if (current && m_subset.covers(characters)) {
        use.font = current;
        use.subset = m_subset;
    } else {
        use = make(doc, characters);
        if (!use.font)
            return {};
    }
    const QByteArray chosen = use.subset.data();
    QList<int> redrawn;
    for (PageTexts& entry : loaded) {
        QHash<quint32, QString> byNote;
        for (const auto& [object, text] : entry.texts) {
            if (fontData(FPDFTextObj_GetFont(object)) == chosen)
                continue;
            byNote.insert(AnnotationManager::noteMarkId(object), text);
            redraw(doc, entry.page.get(), object, text, use.font);
        }
        if (byNote.isEmpty())
            continue;
        FPDFPage_GenerateContent(entry.page.get());
        rewriteAppearances(entry.page.get(), byNote, use.subset);
        redrawn.append(entry.index);
    }
    // The pages must close before the font made here is let go: theirs keep it alive.
    loaded.clear();
    m_made = false;
    return redrawn;
}
