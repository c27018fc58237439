#pragma once

#include "PdfiumHandles.h"

// One annotation with its page, loaded while the caller holds the PDFium mutex. False
// when the document, the page or the annotation is missing; missing names which, in the
// words the annotation manager reports.
struct PageAnnotation
{
    pdfium::ScopedPage page;
    pdfium::ScopedAnnotation annot;   // closed before its page
    const char* missing = nullptr;

    static PageAnnotation load(FPDF_DOCUMENT doc, int pageIndex, int annotIndex);
    explicit operator bool() const { return annot != nullptr; }
};
