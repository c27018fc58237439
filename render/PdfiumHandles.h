#pragma once

#include <memory>
#include <type_traits>

#include "PdfiumApi.h"

// Scoped owners for PDFium handles: every path out of a function closes what it opened.
// They must be destroyed while the PDFium mutex is held, like any other PDFium call.
namespace pdfium {

template <typename Handle, void (*Close)(Handle)>
struct Closer {
    void operator()(Handle h) const
    {
        if (h)
            Close(h);
    }
};

template <typename Handle, void (*Close)(Handle)>
using Scoped = std::unique_ptr<std::remove_pointer_t<Handle>, Closer<Handle, Close>>;

using ScopedDocument = Scoped<FPDF_DOCUMENT, FPDF_CloseDocument>;
using ScopedPage = Scoped<FPDF_PAGE, FPDF_ClosePage>;
using ScopedTextPage = Scoped<FPDF_TEXTPAGE, FPDFText_ClosePage>;
using ScopedBitmap = Scoped<FPDF_BITMAP, FPDFBitmap_Destroy>;
using ScopedAnnotation = Scoped<FPDF_ANNOTATION, FPDFPage_CloseAnnot>;
using ScopedSearch = Scoped<FPDF_SCHHANDLE, FPDFText_FindClose>;
using ScopedFont = Scoped<FPDF_FONT, FPDFFont_Close>;
using ScopedFormHandle = Scoped<FPDF_FORMHANDLE, FPDFDOC_ExitFormFillEnvironment>;
// A page object not (yet) owned by a page or annotation; release() once it is handed over.
using ScopedPageObject = Scoped<FPDF_PAGEOBJECT, FPDFPageObj_Destroy>;

}  // namespace pdfium
