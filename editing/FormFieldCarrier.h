#pragma once

#include <QByteArrayView>
#include <QList>

#include <set>
#include <vector>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "IncrementalUpdate.h"
#include "PageOrigin.h"
#include "PageSources.h"

class QPDF;

// Gives a file written by PDFium from pages of other files the form fields of those pages.
// PDFium's page import copies a page's widget annotations but not the document's
// /AcroForm, and it leaves each widget's /Parent at the number its parent field had in the
// source, which in the new file is some other object: the fields are dead there. The
// carrier keeps the copies PDFium made, giving them back what the import left out
// (dropped entries, an emptied appearance): each widget gets copies of its source fields
// as parents (one set for each taking of a source page, so a field whose widgets lie on
// several pages stays one field), pop-ups get back the annotation they belong to, and the
// top-level fields are registered in the output's form (a field whose name is taken gets
// "+1", "+2" ...). A page whose annotations PDFium did not copy at all has them copied
// again from its source with qpdf, which rebuilds the field tree. Either way the form gets
// the sources' defaults (/DA, /Q, /NeedAppearances), default resources and calculation
// order (/CO) as far as their fields came along. No signature covers the bytes of such a
// file, so the form never says that it must be saved by appending (/SigFlags keeps only
// "signature fields exist", when one came along). Pages kept in place keep their form as
// it is.
//
// qpdf work only: no PDFium call, any lock state. One thread at a time.
class FormFieldCarrier
{
public:
    // The 0-based indices of the written file's pages that get fields: those made from a
    // page that holds a widget in its source.
    static std::vector<int> widgetPages(const QList<PageOrigin>& origins, PageSources& sources);

    // file: a written file whose page i was made from origins[i]. The objects an update
    // of it writes to give it the fields (new ones numbered from the file's /Size on), in
    // objects; false, with nothing given (logged), when qpdf cannot read the file as it
    // stands or its pages are not those listed.
    static bool carry(QByteArrayView file, const QList<PageOrigin>& origins, PageSources& sources,
                      std::vector<incrementalupdate::WrittenObject>& objects);

    // The same work on a file read into out, or a view of it (pagetreeview) made for
    // widgetPages(), whose page objects the view gave (pageObjects; null: out's page tree
    // is walked). changed gets every object made or changed. False, with nothing changed
    // (logged), when out's pages are not those listed. Throws what qpdf throws.
    static bool carryInto(QPDF& out, const QList<PageOrigin>& origins, PageSources& sources,
                          std::set<QPDFObjGen>& changed, const std::vector<QPDFObjGen>* pageObjects = nullptr);
};
