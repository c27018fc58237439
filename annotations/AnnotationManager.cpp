/*
 * Holds the current PDFium document for annotation work and supplies what creating and finding
 * annotations needs: ids, lookup by uid, parsing of stored strings, and the content marks that tie
 * page objects to a note. Uids and note ids draw on one counter, which the first takeNoteId() for
 * a document raises past the largest note id found there. setDocument() has to come first, because
 * lookup and regeneration do nothing while the handle is null. Functions that are given a PDFium
 * handle take no lock themselves, while findAnnotByUid() and regeneratePage() do.
 */
#include "AnnotationManager.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QStringList>

#include <climits>

#include "AnnotKeys.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "PdfiumStrings.h"

AnnotationManager::AnnotationManager(QObject* parent)
    : QObject(parent)
{
    // Queued signals copy their arguments through the meta-type system, so the types are
    // registered before any signal of this object can be connected.
    qRegisterMetaType<AnnotInfo>("AnnotInfo");
    qRegisterMetaType<QList<AnnotInfo>>("QList<AnnotInfo>");
    qRegisterMetaType<AnnotStyle>("AnnotStyle");
    qRegisterMetaType<AnnotTool>("AnnotTool");
}

AnnotationManager::~AnnotationManager() = default;

void AnnotationManager::setDocument(FPDF_DOCUMENT document, const QString& filePath)
{
    // Reading every page's note ids here would stall each open and each save (which
    // points the manager at a temporary path); takeNoteId() reads them when first needed.
    if (document != m_document.load()) {
        // Only a different handle resets the per-document state. A save that passes the same
        // document with a temporary path keeps the ids read, the note font, a pending tidy and
        // m_sourcePath, while m_filePath follows every call. The id counter is not reset here, so
        // it carries on from one document to the next.
        m_noteIdsRead = false;
        m_noteFont.reset();
        m_tidyOnSave = false;
        m_sourcePath = filePath;
    }
    m_document.store(document);
    m_filePath = filePath;
    m_scanCancelled.store(false);
}

void AnnotationManager::generateContent(FPDF_PAGE page)
{
    FPDFPage_GenerateContent(page);
    m_tidyOnSave = true;
}

void AnnotationManager::setLastError(const char* text)
{
    m_lastError = text ? QString::fromUtf8(text) : QString();
}

QString AnnotationManager::makeUid()
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    // The counter separates ids made in the same millisecond, and the time separates ids made when
    // a counter value comes round again. Counter 7 at 1700000000000 ms gives "7_1700000000000".
    // Each uid uses up a number, so note ids can have gaps.
    const quint32 n = m_idCounter++;
    return QString::number(n) + QLatin1Char('_') + QString::number(ms);
}

quint32 AnnotationManager::takeNoteId(PdfiumLocker& lock)
{
    if (!m_noteIdsRead) {
        // Set even when there is no document; setDocument() clears it once the handle changes, so
        // the next document still gets its scan.
        m_noteIdsRead = true;
        const FPDF_DOCUMENT doc = m_document.load();
        if (doc) {
            QElapsedTimer timer;
            timer.start();
            QSet<int> textBoxPages;
            const quint32 largest = largestNoteId(doc, lock, &textBoxPages);
            m_noteFont.addTextBoxPages(textBoxPages);
            // The counter is only ever raised here: with 12 as the largest id, a counter at 5
            // moves to 13 and one at 20 stays.
            if (largest >= m_idCounter)
                m_idCounter = largest + 1;
            qDebug() << "[annot] note ids start at" << m_idCounter << "largest in document="
                     << largest << "ms=" << timer.elapsed();
        }
    }
    // 0 means "no note objects"; only reachable after the counter wrapped.
    if (m_idCounter == 0)
        m_idCounter = 1;
    return m_idCounter++;
}

quint32 AnnotationManager::largestNoteId(FPDF_DOCUMENT document, PdfiumLocker& lock, QSet<int>* textBoxPages)
{
    quint32 largest = 0;
    const int pages = FPDF_GetPageCount(document);
    for (int p = 0; p < pages; ++p) {
        // A long document would otherwise keep every render waiting for all its pages.
        if (p > 0)
            lock.letOthersIn();
        // The handles of one round are closed before the next round lets others in, so this scan
        // holds no page open while other code uses PDFium.
        pdfium::ScopedPage page(FPDF_LoadPage(document, p));
        if (!page)
            continue;
        const int count = FPDFPage_GetAnnotCount(page.get());
        for (int i = 0; i < count; ++i) {
            pdfium::ScopedAnnotation annot(FPDFPage_GetAnnot(page.get(), i));
            if (!annot || !FPDFAnnot_HasKey(annot.get(), AnnotKeys::kNoteId))
                continue;
            const quint32 id = AnnotKeys::parseNoteId(annotString(annot.get(), AnnotKeys::kNoteId));
            // A text box with a readable id marks its page even if that id is too large for the
            // counter. INT_MAX itself is passed over below as well, so largest + 1 still fits a
            // signed int.
            if (id != 0 && FPDFAnnot_GetSubtype(annot.get()) == FPDF_ANNOT_FREETEXT)
                textBoxPages->insert(p);
            // The content mark stores the id as a signed int: an id beyond that range was
            // not written by us and must not push the counter to where marks cannot follow.
            if (id < static_cast<quint32>(INT_MAX) && id > largest)
                largest = id;
        }
    }
    return largest;
}

int AnnotationManager::findAnnotByUid(int pageIndex, const QString& uid)
{
    const FPDF_DOCUMENT doc = m_document.load();
    // An annotation without the key reads as empty text, so an empty uid would match the first
    // such annotation on the page.
    if (!doc || uid.isEmpty())
        return -1;
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
    if (!page)
        return -1;
    const int count = FPDFPage_GetAnnotCount(page.get());
    for (int i = 0; i < count; ++i) {
        pdfium::ScopedAnnotation annot(FPDFPage_GetAnnot(page.get(), i));
        if (annot && annotString(annot.get(), AnnotKeys::kUid) == uid)
            return i;
    }
    return -1;
}

void AnnotationManager::regeneratePage(int pageIndex)
{
    const FPDF_DOCUMENT doc = m_document.load();
    if (!doc)
        return;
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
    if (page)
        FPDFPage_GenerateContent(page.get());
}

QString AnnotationManager::annotString(FPDF_ANNOTATION annotation, const char* key)
{
    return pdfium::readUtf16([annotation, key](char* buffer, unsigned long size) {
        return FPDFAnnot_GetStringValue(annotation, key, reinterpret_cast<FPDF_WCHAR*>(buffer), size);
    });
}

QString AnnotationManager::subtypeName(int subtype)
{
    switch (subtype) {
    case FPDF_ANNOT_TEXT: return QStringLiteral("Note");
    case FPDF_ANNOT_FREETEXT: return QStringLiteral("FreeText");
    case FPDF_ANNOT_LINE: return QStringLiteral("Line");
    case FPDF_ANNOT_SQUARE: return QStringLiteral("Rectangle");
    case FPDF_ANNOT_CIRCLE: return QStringLiteral("Ellipse");
    case FPDF_ANNOT_HIGHLIGHT: return QStringLiteral("Highlight");
    case FPDF_ANNOT_UNDERLINE: return QStringLiteral("Underline");
    case FPDF_ANNOT_STRIKEOUT: return QStringLiteral("Strikethrough");
    // Lines, arrows and clouds are created as ink too; only the stored tool name tells them apart
    // from freehand strokes.
    case FPDF_ANNOT_INK: return QStringLiteral("Freehand");
    case FPDF_ANNOT_WIDGET: return QStringLiteral("Widget");
    default: return QStringLiteral("Annotation");
    }
}

bool AnnotationManager::parseDefaultAppearance(const QString& da, QColor* color, float* fontSize)
{
    // Operands stand before their operator, so each operator looks back: "/Helv 12 Tf 1 0 0 rg"
    // gives size 12 and red. A later operator overrides an earlier one. The result is true when
    // either is found, so an output whose operator is absent keeps the caller's value.
    const QStringList tokens = da.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool found = false;
    for (int i = 0; i < tokens.size(); ++i) {
        if (tokens[i] == QLatin1String("Tf") && i >= 1) {
            if (fontSize)
                *fontSize = tokens[i - 1].toFloat();   // 0 when not a number
            found = true;
        } else if (tokens[i] == QLatin1String("rg") && i >= 3) {
            if (color)
                *color = QColor::fromRgbF(tokens[i - 3].toFloat(), tokens[i - 2].toFloat(),
                                          tokens[i - 1].toFloat(), 1.0f);
            found = true;
        }
    }
    return found;
}

quint32 AnnotationManager::noteMarkId(FPDF_PAGEOBJECT object)
{
    const int marks = FPDFPageObj_CountMarks(object);
    for (int m = 0; m < marks; ++m) {
        FPDF_PAGEOBJECTMARK mark = FPDFPageObj_GetMark(object, static_cast<unsigned long>(m));
        if (!mark)
            continue;
        // "VLNote" and its terminator are 14 bytes of UTF-16; a longer name is another mark.
        FPDF_WCHAR name[16] = {};
        unsigned long nameBytes = 0;
        if (!FPDFPageObjMark_GetName(mark, name, sizeof(name), &nameBytes) || nameBytes > sizeof(name))
            continue;
        if (QString::fromUtf16(reinterpret_cast<const char16_t*>(name)) !=
            QLatin1String(AnnotKeys::kNoteMark))
            continue;
        int id = 0;
        // A matching mark without a positive id does not end the search, as a later mark on the
        // object may carry one.
        if (FPDFPageObjMark_GetParamIntValue(mark, AnnotKeys::kNoteMarkParam, &id) && id > 0)
            return static_cast<quint32>(id);
    }
    return 0;
}

bool AnnotationManager::addNoteMark(FPDF_DOCUMENT document, FPDF_PAGEOBJECT object, quint32 noteId)
{
    // noteMarkId() returns 0 for "no mark" and ignores negative values, which is what an id above
    // INT_MAX would become in the cast below.
    if (noteId == 0 || noteId > static_cast<quint32>(INT_MAX))
        return false;
    FPDF_PAGEOBJECTMARK mark = FPDFPageObj_AddMark(object, AnnotKeys::kNoteMark);
    return mark && FPDFPageObjMark_SetIntParam(document, object, mark, AnnotKeys::kNoteMarkParam,
                                               static_cast<int>(noteId));
}
