#pragma once

#include <vector>

#include "PageSources.h"
#include "PdfiumApi.h"

class PdfiumLocker;

// A source's pages as PDFium read them, in the form PageSources gives the update: for
// each page its annotations in the order the page lists them, and where each link leads
// by PDFium's own resolution of it (its destination, its GoTo action, a named destination
// looked up in the source). For a source the program's reader cannot follow, or whose
// pages it counts otherwise than PDFium (which numbers the pages the import copies): the
// links then lead where they led in the source as PDFium shows it. Widgets are not
// marked: the form carrier finds fields by the reader's pages.
class PdfiumPageLinks
{
public:
    // PDFium mutex held (lock). Every page of document; a page PDFium cannot load gives
    // an empty summary.
    static std::vector<PageSources::Page> read(PdfiumLocker& lock, FPDF_DOCUMENT document);

    // PDFium mutex held (lock; let go while the reader reads the source, document being
    // the caller's own and left untouched meanwhile). Before document's pages (read from
    // path) are imported or changed in place: where the program's reader does not read
    // them as PDFium does (PageSources::readingBeside), sources takes PDFium's reading of
    // them instead. Returns how the reader's reading stood; on PagesLost PDFium's reading
    // is taken too, for a caller that goes on.
    static PageSources::Reading readWhereReaderDiffers(PdfiumLocker& lock, FPDF_DOCUMENT document,
                                                       const QString& path, PageSources& sources);
};
