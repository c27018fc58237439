#pragma once

#include <QByteArrayView>
#include <QList>

#include <vector>

#include "IncrementalUpdate.h"
#include "ObjectIndex.h"
#include "PageOrigin.h"
#include "PageSources.h"
#include "PdfValue.h"

// Gives a file written by PDFium from pages of other files the form fields of those
// pages, as FormFieldCarrier does, but on the program's own reading of the written file
// and of the sources: the work of the common case, where PDFium's import copied every
// annotation of each widget page one for one. The widgets PDFium copied are kept and
// given back what the import left out, each gets copies of its source fields as parents
// (one set for each taking of a source page), pop-ups get back the annotation they
// belong to, top-level fields are registered in the output's form ("name+1" for a name
// taken), and the form gets the sources' defaults, default resources and calculation
// order, with /SigFlags saying only that signature fields exist. Objects a copied value
// names are copied from the source once each, stream data as it stands; a page named
// by one becomes null.
//
// It declines, changing nothing, where the work is the qpdf carrier's: a source the
// program's reader does not follow (qpdf mends it), a page whose annotations PDFium did
// not copy at all (qpdf copies them again and rebuilds their fields), an object that
// cannot be read.
//
// Touches nothing but its arguments. One thread at a time (which may start helpers of its
// own).
class FormFieldLinker
{
public:
    enum class Outcome {
        // The fields are in objects (none when no page needs any).
        Linked,
        // Nothing was given: the qpdf carrier is to do the work.
        Declined,
    };

    // bytes: the written file, file: its reading; pages: its page objects in page order,
    // page i made from origins[i]. The objects an update of it writes to give it the fields
    // (new ones numbered from the file's size on) are added to objects. Thousands of
    // widgets are read on a few threads of its own, each reading the bytes.
    static Outcome link(QByteArrayView bytes, ObjectIndex& file, const std::vector<PdfValue>& pages,
                        const QList<PageOrigin>& origins, PageSources& sources,
                        std::vector<incrementalupdate::WrittenObject>& objects);
};
