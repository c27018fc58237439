/*
 * Turns PDFium's view of a document into per-page annotation summaries, and hands them to a
 * PageSources when its own reading does not agree. For each page that loads, the annotations are
 * walked in order; links go through linkOf, which resolves the destination to a page index and has
 * viewOf spell the view as PDF text. The PDFium lock is held throughout, except while PageSources
 * reads the file by itself.
 */
#include "PdfiumPageLinks.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "PdfiumHandles.h"
#include "PdfiumLibrary.h"
#include "PdfValue.h"

namespace {

// The view kinds FPDFDest_GetView returns, by their number.
const char* const kViewKinds[] = {nullptr, "/XYZ", "/Fit", "/FitH", "/FitV", "/FitR", "/FitB", "/FitBH", "/FitBV"};

// Whole values are written without decimals and others with four: 612.0 gives "612", 70.5 gives
// "70.5000".
QByteArray numberText(float value)
{
    if (!std::isfinite(value))
        return "0";
    const double v = double(value);
    // The 1e9 bound keeps the integer cast in range; larger values fall through to fixed notation,
    // since PDF numbers have no exponent form.
    if (v == std::floor(v) && std::fabs(v) < 1e9)
        return QByteArray::number(qlonglong(v));
    return QByteArray::number(v, 'f', 4);
}

// The view after the page, as a destination writes it: kind first, then its numbers
// (an /XYZ coordinate left to the viewer stays null).
std::string viewOf(FPDF_DEST dest)
{
    unsigned long count = 0;
    FS_FLOAT params[4] = {0, 0, 0, 0};
    const unsigned long kind = FPDFDest_GetView(dest, &count, params);
    // Guards the table lookup: slot 0 holds a null pointer, and a kind past the end has no name.
    if (kind == 0 || kind >= std::size(kViewKinds))
        return "/Fit";
    QByteArray view = kViewKinds[kind];
    if (kind == PDFDEST_VIEW_XYZ) {
        FPDF_BOOL hasX = 0, hasY = 0, hasZoom = 0;
        FS_FLOAT x = 0, y = 0, zoom = 0;
        if (!FPDFDest_GetLocationInPage(dest, &hasX, &hasY, &hasZoom, &x, &y, &zoom))
            return "/XYZ null null null";
        view += ' ' + (hasX ? numberText(x) : QByteArray("null"));
        view += ' ' + (hasY ? numberText(y) : QByteArray("null"));
        // PDFium reads a zoom of 0 as none: both keep the viewer's zoom.
        view += ' ' + (hasZoom ? numberText(zoom) : QByteArray("null"));
        return view.toStdString();
    }
    // Bounded by params as well as by count; kind 5 with four numbers gives, say, "/FitR 0 0 200
    // 100.5000".
    for (unsigned long k = 0; k < count && k < 4; ++k)
        view += ' ' + numberText(params[k]);
    return view.toStdString();
}

// The target keeps its default when there is no link handle or the action is not a GoTo; it
// becomes Nowhere only when a destination was expected but yields no page.
PageSources::Annotation linkOf(FPDF_DOCUMENT document, FPDF_ANNOTATION annot)
{
    using Annotation = PageSources::Annotation;
    Annotation annotation;
    annotation.subtype = "/Link";
    const FPDF_LINK link = FPDFAnnot_GetLink(annot);
    if (!link)
        return annotation;
    FPDF_DEST dest = nullptr;
    if (FPDFAnnot_HasKey(annot, "Dest")) {
        dest = FPDFLink_GetDest(document, link);
    } else {
        const FPDF_ACTION action = FPDFLink_GetAction(link);
        if (!action || FPDFAction_GetType(action) != PDFACTION_GOTO)
            return annotation;
        annotation.throughAction = true;
        dest = FPDFAction_GetDest(document, action);
    }
    // Set before the page lookup, so that the early return below leaves a dead link marked as
    // such.
    annotation.target = Annotation::Target::Nowhere;
    const int page = dest ? FPDFDest_GetDestPageIndex(document, dest) : -1;
    if (page < 0)
        return annotation;
    annotation.target = Annotation::Target::Page;
    annotation.page = page;
    annotation.view = PdfValue::raw(viewOf(dest));
    return annotation;
}

}  // namespace

std::vector<PageSources::Page> PdfiumPageLinks::read(PdfiumLocker& /*lock*/, FPDF_DOCUMENT document)
{
    const int count = FPDF_GetPageCount(document);
    std::vector<PageSources::Page> pages(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        const pdfium::ScopedPage page(FPDF_LoadPage(document, i));
        if (!page)
            continue;
        PageSources::Page& summary = pages[size_t(i)];
        const int annotations = FPDFPage_GetAnnotCount(page.get());
        // Sized up front so that index k here is the annotation's index on the page, even when
        // entries are skipped.
        summary.annotations.resize(size_t(std::max(annotations, 0)));
        for (int k = 0; k < annotations; ++k) {
            const pdfium::ScopedAnnotation annot(FPDFPage_GetAnnot(page.get(), k));
            // An item that is no annotation dictionary keeps its place, as an empty one.
            if (!annot)
                continue;
            switch (FPDFAnnot_GetSubtype(annot.get())) {
            case FPDF_ANNOT_LINK:
                summary.annotations[size_t(k)] = linkOf(document, annot.get());
                break;
            case FPDF_ANNOT_WIDGET:
                summary.annotations[size_t(k)].subtype = "/Widget";
                break;
            default:
                summary.annotations[size_t(k)].subtype = "/Annot";
                break;
            }
        }
    }
    return pages;
}

PageSources::Reading PdfiumPageLinks::readWhereReaderDiffers(PdfiumLocker& lock, FPDF_DOCUMENT document,
                                                             const QString& path, PageSources& sources)
{
    // Counted while the lock is still held, because the reader runs without it and needs the
    // number to compare.
    const int count = FPDF_GetPageCount(document);
    lock.unlock();
    const PageSources::Reading reading = sources.readingBeside(path, count);
    lock.relock();
    if (reading != PageSources::Reading::Agrees)
        sources.adopt(path, read(lock, document));
    return reading;
}
