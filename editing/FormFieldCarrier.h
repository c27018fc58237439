#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <future>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

class QPDF;

// Gives a file made of pages imported from other files (page operations, Extract All) the
// form fields of those pages. PDFium's page import copies a page's widget annotations but
// not the document's /AcroForm, and it leaves each widget's /Parent at the number its
// parent field had in the source, which in the new file is some other object: the fields
// are dead there. Where the import copied a page's annotations one for one, the carrier
// keeps those copies, giving them back what the import left out (dropped entries, an
// emptied appearance): each widget gets copies of its source fields as parents (one set for
// each taking of a source page, so a field whose widgets lie on several pages stays one
// field), pop-ups get back the annotation they belong to, and the top-level fields are
// registered in the output's form (a field whose name is taken gets "+1", "+2" ...). Where
// it did not, the annotations of every page that holds a widget are copied again from
// their sources with qpdf, which rebuilds the field tree. Either way the form gets the
// sources' defaults (/DA, /Q, /NeedAppearances), default resources and calculation order
// (/CO) as far as their fields came along. No signature covers the bytes of such a file, so the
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
    // Starts reading the source on a thread of its own, so that the reading goes on while
    // the caller works (the merge imports pages meanwhile); the first call that needs the
    // source waits for it. Nothing happens for a source read or asked for already, nor
    // while kMaxReadingAhead sources are still being read ahead (a merge of hundreds of
    // forms would start as many threads): such a source is read when it is needed.
    void readAhead(const QString& sourcePath);
    static constexpr size_t kMaxReadingAhead = 4;
    // The sources being read ahead, or read ahead and not yet taken: at most kMaxReadingAhead.
    size_t readingAhead() const { return m_reading.size(); }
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

    // For a process that ends once its work is written: the files read so far (qpdf's
    // object trees) are left to the end of the process instead of being taken apart, after
    // the reads still going on have ended. The carrier reads them again if asked after.
    void leaveReadingsToProcessEnd();

private:
    struct Source;
    // What the two ways of giving the output its fields find out on the way: the sources
    // in the order they first give pages, the copy each source field got (its first one),
    // and whether a signature field came along.
    struct Carried;
    Source* source(const QString& path);
    // The source of a listed page when that page holds a widget there, else null.
    Source* widgetSource(const PageOrigin& origin);
    // Keeps the widgets PDFium's import copied and gives them their fields; false, with
    // nothing changed, when a page's annotations were not copied one for one.
    bool linkCopiedWidgets(QPDF& out, const QList<PageOrigin>& pages, const std::vector<QPDFObjectHandle>& outPages,
                           std::set<QPDFObjGen>& changed, Carried& carried);
    // Copies every annotation of the pages again with qpdf, which rebuilds their fields.
    void copyAnnotationsAgain(QPDF& out, const QList<PageOrigin>& pages, const std::vector<QPDFObjectHandle>& outPages,
                              std::set<QPDFObjGen>& changed, Carried& carried);

    // Runs on the carrier's thread or on a read-ahead thread: touches nothing but the
    // source it makes from the file.
    static std::unique_ptr<Source> read(QString path);

    std::map<QString, std::unique_ptr<Source>> m_sources;
    // Sources being read ahead, each handed over once through its future; the map itself
    // is the carrier's thread's only. Threads still reading are joined when it goes.
    std::map<QString, std::future<std::unique_ptr<Source>>> m_reading;
};
