/*
 * Loads the page, then the annotation from it, and stops at the first step that fails; a page
 * whose annotation is missing is still returned loaded.
 */
#include "PageAnnotation.h"

PageAnnotation PageAnnotation::load(FPDF_DOCUMENT doc, int pageIndex, int annotIndex)
{
    PageAnnotation loaded;
    if (!doc) {
        loaded.missing = "No document";
        return loaded;
    }
    loaded.page.reset(FPDF_LoadPage(doc, pageIndex));
    if (!loaded.page) {
        loaded.missing = "Cannot load page";
        return loaded;
    }
    loaded.annot.reset(FPDFPage_GetAnnot(loaded.page.get(), annotIndex));
    if (!loaded.annot)
        loaded.missing = "Annotation not found";
    return loaded;
}
