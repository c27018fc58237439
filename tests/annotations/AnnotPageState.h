/*
 * Writes one line of text for each annotation and each page object, in index order, so that two
 * dumps can be compared as strings and a mismatch shows which entry changed. pageState() takes the
 * PDFium lock and loads the page itself, while noteObjects() works on a page the caller already
 * holds open and takes no lock. Only the listed properties are compared: a change to any other
 * entry, such as a border style, does not show in the dump.
 */
#pragma once

// A readable dump of everything on a page that the annotation edits may change, so that
// a test can tell whether an operation left the page as it was.
#include <QString>
#include <QStringList>

#include "AnnotKeys.h"
#include "AnnotationManager.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"

namespace annottest {

inline QString pageState(FPDF_DOCUMENT doc, int pageIndex)
{
    QStringList out;
    // Declared before the page, so that the page is closed while the lock is still held.
    PdfiumLocker lock;
    pdfium::ScopedPage page(FPDF_LoadPage(doc, pageIndex));
    if (!page)
        return QStringLiteral("no page");
    const int annots = FPDFPage_GetAnnotCount(page.get());
    for (int i = 0; i < annots; ++i) {
        pdfium::ScopedAnnotation a(FPDFPage_GetAnnot(page.get(), i));
        // Zeroed, so a rectangle that cannot be read gives the same dump each time.
        FS_RECTF r{};
        FPDFAnnot_GetRect(a.get(), &r);
        out << QStringLiteral("annot %1 subtype=%2 rect=%3,%4,%5,%6 flags=%7 uid=%8 id=%9 contents=%10 da=%11 quads=%12 ink=%13")
                   .arg(i)
                   .arg(FPDFAnnot_GetSubtype(a.get()))
                   .arg(r.left).arg(r.top).arg(r.right).arg(r.bottom)
                   .arg(FPDFAnnot_GetFlags(a.get()))
                   .arg(AnnotationManager::annotString(a.get(), AnnotKeys::kUid),
                        AnnotationManager::annotString(a.get(), AnnotKeys::kNoteId),
                        AnnotationManager::annotString(a.get(), "Contents"),
                        AnnotationManager::annotString(a.get(), "DA"))
                   .arg(FPDFAnnot_CountAttachmentPoints(a.get()))
                   .arg(FPDFAnnot_GetInkListCount(a.get()));
    }
    const int objects = FPDFPage_CountObjects(page.get());
    for (int i = 0; i < objects; ++i) {
        FPDF_PAGEOBJECT o = FPDFPage_GetObject(page.get(), i);
        // Bounds that cannot be read stay 0 for the same reason.
        float l = 0, b = 0, r = 0, t = 0;
        FPDFPageObj_GetBounds(o, &l, &b, &r, &t);
        out << QStringLiteral("object %1 type=%2 bounds=%3,%4,%5,%6 note=%7")
                   .arg(i)
                   .arg(FPDFPageObj_GetType(o))
                   .arg(l).arg(b).arg(r).arg(t)
                   .arg(AnnotationManager::noteMarkId(o));
    }
    return out.join(QLatin1Char('\n'));
}

// The page objects marked with the note id.
inline QList<FPDF_PAGEOBJECT> noteObjects(FPDF_PAGE page, quint32 id)
{
    // The handles belong to the page and are valid only while the caller keeps it open.
    QList<FPDF_PAGEOBJECT> found;
    for (int i = 0; i < FPDFPage_CountObjects(page); ++i)
        if (AnnotationManager::noteMarkId(FPDFPage_GetObject(page, i)) == id)
            found.append(FPDFPage_GetObject(page, i));
    return found;
}

}  // namespace annottest
