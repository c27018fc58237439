/*
 * Edits notes by making them again: the old note's data is read into an OldNote, a new note is
 * placed with the changed text, font or position, and the old one's page objects are removed by
 * its note id. The edits that redraw a note go through replaceNote, which also carries the old uid
 * over to the new annotation. Only a sticky note's text is changed in place. The file also creates
 * the text box that serves as a signature draft.
 */
#include "AnnotationManager.h"

#include <QStringList>

#include <algorithm>
#include <vector>

#include "AnnotKeys.h"
#include "DraftAppearance.h"
#include "PageAnnotation.h"
#include "PageMapping.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "PdfiumStrings.h"

namespace {

// What a note's replacement keeps of it, read under the PDFium mutex.
struct OldNote {
    int subtype = 0;
    QRectF pageRect;        // page points, normalised
    QPointF madeAt;         // sticky note: the page point it was placed at
    QString contents, author, uid;
    quint32 id = 0;
    QString da;
};

}  // namespace

// Returns how many objects went. Without a document, with an id of 0 or less, or when the page
// does not load, that is 0 and nothing changes.
int AnnotationManager::removeNoteObjects(int pageIndex, int noteId)
{
    const FPDF_DOCUMENT doc = m_document.load();
    if (!doc || noteId <= 0)
        return 0;
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
    if (!page)
        return 0;
    // Collected first and removed afterwards, since removing an object while counting through the
    // page would shift the indexes of those behind it.
    std::vector<FPDF_PAGEOBJECT> found;
    const int count = FPDFPage_CountObjects(page.get());
    for (int i = 0; i < count; ++i) {
        FPDF_PAGEOBJECT object = FPDFPage_GetObject(page.get(), i);
        if (object && noteMarkId(object) == quint32(noteId))
            found.push_back(object);
    }
    int removed = 0;
    for (FPDF_PAGEOBJECT object : found) {
        if (FPDFPage_RemoveObject(page.get(), object)) {
            // A removed object no longer belongs to the page, so it has to be destroyed here.
            FPDFPageObj_Destroy(object);
            ++removed;
        }
    }
    if (removed > 0)
        generateContent(page.get());
    return removed;
}

// placeNew must add the new note and return false if it could not; the old note's objects are then
// left alone. They are removed only after the new note is in place, so a failed edit does not lose
// the note.
bool AnnotationManager::replaceNote(int pageIndex, int annotIndex, const NoteData& old,
                                    const std::function<bool()>& placeNew)
{
    const Recreation done = recreate(pageIndex, annotIndex, [&] {
        if (!placeNew())
            return false;
        // Every object drawing the old note goes; deleteAnnotation alone stops at six.
        if (old.id != 0)
            removeNoteObjects(pageIndex, int(old.id));
        return true;
    });
    if (done == Recreation::NotMade)
        return false;
    // addInlineNote and addStickyNote give each annotation a fresh uid. Writing the old one back
    // lets the note be found under the same uid after the edit, and m_lastUid follows so that it
    // names the uid actually stored. A note that had none keeps the fresh one.
    if (!old.uid.isEmpty()) {
        withLastAnnotation(pageIndex, [&](FPDF_PAGE page, int index) {
            pdfium::ScopedAnnotation annot(FPDFPage_GetAnnot(page, index));
            if (annot && FPDFAnnot_SetStringValue(annot.get(), AnnotKeys::kUid, pdfium::wide(old.uid)))
                m_lastUid = old.uid;
        });
    }
    return true;
}

namespace {

// Takes the PDFium mutex for the read. False without a document, or when the annotation
// is missing or not one of the subtypes.
bool readOldNote(FPDF_DOCUMENT doc, int pageIndex, int annotIndex, bool stickyToo, OldNote* out)
{
    PdfiumLocker lock;
    const PageAnnotation loaded = PageAnnotation::load(doc, pageIndex, annotIndex);
    if (!loaded)
        return false;
    FPDF_ANNOTATION a = loaded.annot.get();
    out->subtype = FPDFAnnot_GetSubtype(a);
    if (out->subtype != FPDF_ANNOT_FREETEXT && !(stickyToo && out->subtype == FPDF_ANNOT_TEXT))
        return false;
    FS_RECTF r{};
    FPDFAnnot_GetRect(a, &r);
    out->contents = AnnotationManager::annotString(a, "Contents");
    out->author = AnnotationManager::annotString(a, "T");
    out->uid = AnnotationManager::annotString(a, AnnotKeys::kUid);
    out->id = AnnotKeys::parseNoteId(AnnotationManager::annotString(a, AnnotKeys::kNoteId));
    out->da = AnnotationManager::annotString(a, "DA");
    const PageMapping mapping = PageMapping::forPage(loaded.page.get());
    out->pageRect = mapping.toPage(QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom)));
    // The corner with the smallest user-space x and y is the point addStickyNote draws the icon
    // from on every rotation. Mapped to the page and passed back in, it lands on the same spot.
    out->madeAt = mapping.toPage(QPointF(std::min(r.left, r.right), std::min(r.top, r.bottom)));
    return true;
}

// Font size and colour come back from a DA in the form notes write; anything else keeps
// the defaults given.
void noteFont(const QString& da, float* fontSize, QColor* color)
{
    const QStringList parts = da.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // "/Helv 11.0 Tf 1.000 0.000 0.000 rg" splits into seven parts: the size is part 1 and red,
    // green and blue are parts 3 to 5, each from 0 to 1.
    if (parts.size() > 5 && parts[0] == QLatin1String("/Helv") && parts[2] == QLatin1String("Tf")) {
        *fontSize = parts[1].toFloat();
        *color = QColor::fromRgbF(parts[3].toFloat(), parts[4].toFloat(), parts[5].toFloat(), 1.0f);
    }
}

}  // namespace

// Text boxes only. The text, author and top left corner stay; the box is sized anew for the font.
bool AnnotationManager::editInlineNote(int pageIndex, int annotIndex, QColor color, float fontSize)
{
    OldNote old;
    if (!readOldNote(m_document.load(), pageIndex, annotIndex, false, &old))
        return false;
    const double n = double(old.contents.size());
    // The width is estimated at 0.55 of the font size per character plus 8, and is at least 24.
    // Ten characters at size 12 give 74 by 22; two would give 21.2, so 24 is used.
    const QRectF rect(old.pageRect.topLeft(),
                      QSizeF(std::max(n * fontSize * 0.55 + 8, 24.0), double(fontSize) * 1.5 + 4));
    return replaceNote(pageIndex, annotIndex, NoteData{old.id, old.uid}, [&] {
        return addInlineNote(pageIndex, old.contents, old.author, false, fontSize, rect, color);
    });
}

// dx and dy are in page points, with dy counted against the page's y: a dy of 10 takes a note at y
// 100 to y 90.
bool AnnotationManager::moveNote(int pageIndex, int annotIndex, double dx, double dy)
{
    OldNote old;
    if (!readOldNote(m_document.load(), pageIndex, annotIndex, true, &old))
        return false;
    const NoteData data{old.id, old.uid};
    if (old.subtype == FPDF_ANNOT_TEXT) {
        return replaceNote(pageIndex, annotIndex, data, [&] {
            return addStickyNote(pageIndex, old.contents, old.author, old.madeAt.x() + dx, old.madeAt.y() - dy);
        });
    }
    // Size 11 and black apply when the DA is not in the form noteFont reads.
    float fontSize = 11;
    QColor color(Qt::black);
    noteFont(old.da, &fontSize, &color);
    const QRectF rect = old.pageRect.translated(dx, -dy);
    return replaceNote(pageIndex, annotIndex, data, [&] {
        return addInlineNote(pageIndex, old.contents, old.author, false, fontSize, rect, color);
    });
}

// The rectangle is written as given, without a PageMapping, so it must already be in user space.
bool AnnotationManager::addTextBox(int pageIndex, const QString& text, QRectF rect)
{
    const FPDF_DOCUMENT doc = m_document.load();
    if (!doc)
        return false;
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
    if (!page) {
        setLastError("Cannot load page");
        return false;
    }
    pdfium::ScopedAnnotation annot(createAnnotation(page.get(), FPDF_ANNOT_FREETEXT));
    if (!annot) {
        setLastError("Cannot create annotation");
        return false;
    }
    FPDF_ANNOTATION a = annot.get();
    const FS_RECTF r{float(rect.x()), float(rect.y()), float(rect.x() + rect.width()),
                     float(rect.y() + rect.height())};
    FPDFAnnot_SetRect(a, &r);
    FPDFAnnot_SetStringValue(a, "DA", pdfium::wide(QStringLiteral("/Helv 9 Tf 0 0 1 rg")));
    FPDFAnnot_SetStringValue(a, "Contents", pdfium::wide(text));
    FPDFAnnot_SetColor(a, FPDFANNOT_COLORTYPE_Color, 220, 235, 255, 255);
    FPDFAnnot_SetBorder(a, 0, 0, 1);
    // This key is what listPageLocked reports as signatureDraft and findSignatureDraft looks for.
    FPDFAnnot_SetStringValue(a, AnnotKeys::kSignatureDraft, pdfium::wide(QStringLiteral("1")));
    m_lastUid = makeUid();
    FPDFAnnot_SetStringValue(a, AnnotKeys::kUid, pdfium::wide(m_lastUid));
    DraftAppearance::write(a, text);
    annot.reset();
    generateContent(page.get());
    return true;
}

// 0 stands for no note: no document, no such annotation, another subtype, or no id stored.
quint32 AnnotationManager::noteId(int pageIndex, int annotIndex)
{
    OldNote old;
    return readOldNote(m_document.load(), pageIndex, annotIndex, true, &old) ? old.id : 0;
}

bool AnnotationManager::editNoteText(int pageIndex, int annotIndex, const QString& text)
{
    const FPDF_DOCUMENT doc = m_document.load();
    if (!doc) {
        setLastError("No document");
        return false;
    }
    OldNote old;
    // An id is required here, since without one the old text's page objects could not be found and
    // would stay under the new text.
    if (!readOldNote(doc, pageIndex, annotIndex, true, &old) || old.id == 0) {
        setLastError("Not a note");
        return false;
    }
    // A sticky note draws only its icon: its text lives in Contents alone.
    if (old.subtype == FPDF_ANNOT_TEXT)
        return setContents(pageIndex, annotIndex, text);
    // A text box draws its text as page objects: those are made again with the new text.
    float fontSize = 11;
    QColor color(Qt::black);
    noteFont(old.da, &fontSize, &color);
    const double n = double(text.size());
    // The width follows the new text while the height is kept: 20 characters at size 11 give a
    // width of 129.
    const QRectF rect(old.pageRect.topLeft(),
                      QSizeF(std::max(n * fontSize * 0.55 + 8, 24.0), old.pageRect.height()));
    return replaceNote(pageIndex, annotIndex, NoteData{old.id, old.uid}, [&] {
        return addInlineNote(pageIndex, text, old.author, false, fontSize, rect, color);
    });
}
