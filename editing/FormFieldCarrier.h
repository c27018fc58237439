#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include <qpdf/QPDFObjGen.hh>

class QPDF;

// Gives a file made of pages imported from other files (page operations, Extract All) the
// form fields of those pages. PDFium's page import copies a page's widget annotations but
// not the document's /AcroForm, and it leaves each widget's /Parent at the number its
// parent field had in the source, which in the new file is some other object: the fields
// are dead there. The carrier copies the annotations of every page that holds a widget
// again from its source with qpdf, which rebuilds the field tree, and registers the fields
// in the output's form (renaming a field whose name another source already uses), with
// the source form's defaults (/DA, /Q, /NeedAppearances) and its calculation order (/CO)
// as far as its fields came along. No signature covers the bytes of such a file, so the
// form never says that it must be saved by appending (/SigFlags keeps only "signature
// fields exist", when one came along). The fields are written as an incremental update
// holding only the objects the form needs: the file's own bytes stay as written.
//
// qpdf work only: no PDFium call, any lock state. One thread at a time; a carrier keeps
// each source it has read open for its own life.
class FormFieldCarrier
{
public:
    struct PageOrigin {
        QString sourcePath;
        int page = -1;   // 0-based, in the source; -1: a page without fields (no source read)
    };

    FormFieldCarrier();
    ~FormFieldCarrier();
    FormFieldCarrier(const FormFieldCarrier&) = delete;
    FormFieldCarrier& operator=(const FormFieldCarrier&) = delete;

    // The origins of the listed pages of one source, in that order.
    static QList<PageOrigin> run(const QString& sourcePath, const QList<int>& pages);

    // Whether the source has a form. Reads it the first time: call it before taking the
    // PDFium mutex, so that the reading does not hold up renders.
    bool hasForm(const QString& sourcePath);
    // Whether any of the listed pages holds a widget in its source. A source that cannot
    // be read holds none.
    bool anyWidgets(const QList<PageOrigin>& pages);

    // output: a written file whose page i was made from pages[i]. Returns the update to
    // append to it that gives it the fields, or a null array when no page holds a widget,
    // or when qpdf fails (logged; the caller keeps the file as written).
    QByteArray carry(const QByteArray& output, const QList<PageOrigin>& pages);

    // The same work on a file already read into out, for an update that holds more (the
    // merge's outline too): out is the file whose page i was made from pages[i], or a
    // view of it (pagetreeview) made for widgetPages(pages), whose page objects the view
    // gave (pageObjects; null: out's page tree is walked). changed gets every object
    // made or changed. False, with nothing changed (logged), when out's pages are not
    // those listed. Throws what qpdf throws.
    bool carryInto(QPDF& out, const QList<PageOrigin>& pages, std::set<QPDFObjGen>& changed,
                   const std::vector<QPDFObjGen>* pageObjects = nullptr);
    // The 0-based indices of the listed pages that hold a widget in their source: the
    // pages whose objects an update giving the fields writes back.
    std::vector<int> widgetPages(const QList<PageOrigin>& pages);

private:
    struct Source;
    Source* source(const QString& path);

    std::map<QString, std::unique_ptr<Source>> m_sources;
};
