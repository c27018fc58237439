/*
 * Reads a page's annotations into AnnotInfo records, with rectangles converted from PDF user space
 * to page coordinates. The reading itself happens in listPageLocked, which needs the PDFium mutex
 * held: listPage waits for it, tryListPageAnnots gives up when it is taken. Listing the whole
 * document and looking for a signature draft both go through the waiting path, one page per lock.
 */
#include "AnnotationManager.h"

#include <QThread>

#include "AnnotKeys.h"
#include "PageMapping.h"
#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"

QList<AnnotInfo> AnnotationManager::listPageAnnots(int pageIndex)
{
    return listPage(m_document.load(), pageIndex);
}

// False means only that the mutex is held elsewhere, and *list is then left as it was. Having no
// document is a final answer, not a reason to retry: true, with the list emptied.
bool AnnotationManager::tryListPageAnnots(int pageIndex, QList<AnnotInfo>* list)
{
    const FPDF_DOCUMENT document = m_document.load();
    if (!document) {
        list->clear();
        return true;
    }
    const PdfiumLocker lock(std::try_to_lock);
    if (!lock.owns())
        return false;
    *list = listPageLocked(document, pageIndex);
    return true;
}

QList<AnnotInfo> AnnotationManager::listPage(FPDF_DOCUMENT document, int pageIndex)
{
    if (!document)
        return {};
    const PdfiumLocker lock;
    return listPageLocked(document, pageIndex);
}

// A page that cannot be loaded gives an empty list, the same as a page without annotations.
QList<AnnotInfo> AnnotationManager::listPageLocked(FPDF_DOCUMENT document, int pageIndex)
{
    QList<AnnotInfo> list;
    pdfium::ScopedPage page(FPDF_LoadPage(document, pageIndex));
    if (!page)
        return list;
    const PageMapping mapping = PageMapping::forPage(page.get());
    const int count = FPDFPage_GetAnnotCount(page.get());
    for (int i = 0; i < count; ++i) {
        // A null handle (an /Annots entry that is not a dictionary) leaves a gap: the
        // records after it keep their PDFium index.
        pdfium::ScopedAnnotation annot(FPDFPage_GetAnnot(page.get(), i));
        if (!annot)
            continue;
        FPDF_ANNOTATION a = annot.get();
        const int subtype = FPDFAnnot_GetSubtype(a);

        AnnotInfo info;
        info.pageIndex = pageIndex;
        info.annotIndex = i;
        info.type = subtypeName(subtype);
        // A stored tool name wins over the name derived from the PDF subtype.
        const QString tool = annotString(a, AnnotKeys::kTool);
        if (!tool.isEmpty())
            info.type = tool;
        info.contents = annotString(a, "Contents");
        info.author = annotString(a, "T");

        FS_RECTF r{};
        if (FPDFAnnot_GetRect(a, &r))
            info.rect = mapping.toPage(QRectF(QPointF(r.left, r.bottom), QPointF(r.right, r.top)));

        // PDFium refuses the colour of an annotation with an appearance stream; that one
        // lists as opaque black.
        unsigned int red = 0, green = 0, blue = 0, alpha = 255;
        FPDFAnnot_GetColor(a, FPDFANNOT_COLORTYPE_Color, &red, &green, &blue, &alpha);
        info.color = QColor(int(red), int(green), int(blue), int(alpha));
        // A text box lists with its text colour, taken from DA; if that does not parse, the colour
        // read above stands.
        if (subtype == FPDF_ANNOT_FREETEXT) {
            QColor daColor;
            if (parseDefaultAppearance(annotString(a, "DA"), &daColor, nullptr))
                info.color = daColor;
        } else if (subtype == FPDF_ANNOT_TEXT) {
            info.color = QColor(255, 220, 0, 255);
        }

        info.signatureDraft = FPDFAnnot_HasKey(a, AnnotKeys::kSignatureDraft);
        info.uid = annotString(a, AnnotKeys::kUid);
        list.append(info);
    }
    return list;
}

QList<AnnotInfo> AnnotationManager::listAllAnnots(int pageCount)
{
    QList<AnnotInfo> all;
    for (int p = 0; p < pageCount; ++p) {
        all += listPageAnnots(p);
        // The mutex is free between pages, so yielding gives a thread waiting for PDFium its turn.
        QThread::yieldCurrentThread();
    }
    return all;
}

// The first draft in index order wins. With none, the result is a zero rectangle and *annotIndex
// is -1; annotIndex may be null.
QRectF AnnotationManager::findSignatureDraft(int pageIndex, int* annotIndex)
{
    const QList<AnnotInfo> list = listPageAnnots(pageIndex);
    for (const AnnotInfo& info : list) {
        if (info.signatureDraft) {
            if (annotIndex)
                *annotIndex = info.annotIndex;
            return info.rect;
        }
    }
    if (annotIndex)
        *annotIndex = -1;
    return QRectF(0, 0, 0, 0);
}
