#pragma once

#include <QByteArray>
#include <QString>

#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "PdfValue.h"

class ObjectIndex;
class QPDF;
class QPDFAcroFormDocumentHelper;

// The files whose pages a written file was made of, each read once with qpdf for the
// life of the object, and what the update of the written file needs of their pages: for
// each page, its annotations in the order the page lists them, the destination of every
// link among them, and whether a form field's widget is among them. A source is read
// when first asked for, or ahead on a thread of its own while the caller works (a merge
// imports pages meanwhile).
//
// qpdf work only: no PDFium call, any lock state. One thread at a time; a source read
// ahead is handed over to that thread whole.
class PageSources
{
public:
    // One annotation of a source page.
    struct Annotation {
        // Its /Subtype ("/Link", "/Widget", ...); empty for an item that is no dictionary.
        std::string subtype;
        // What a link leads to inside the document: nothing (no link, or one that leaves
        // the document: a web address, another file), a page of the source, or nowhere
        // the source holds (a destination that cannot be read, a name it does not define).
        enum class Target { None, Page, Nowhere };
        Target target = Target::None;
        int page = -1;   // Target::Page: the page, 0-based, in the source
        // Target::Page: the view after the page, kind first (/XYZ, /Fit, ...), as the
        // values to write after the page in a destination.
        PdfValue view;
        // The destination is the /D of a GoTo action rather than the link's /Dest.
        bool throughAction = false;
    };
    struct Page {
        std::vector<Annotation> annotations;
        // One of the annotations is a widget of the source's form.
        bool hasWidget = false;
    };

    struct Source;

    PageSources();
    ~PageSources();
    PageSources(const PageSources&) = delete;
    PageSources& operator=(const PageSources&) = delete;

    // The source read (now, or taken from its reading ahead); null when it cannot be read
    // (logged once).
    Source* source(const QString& path);
    // Page index (0-based) of the source; null when the source cannot be read or has no
    // such page. Worked out the first time it is asked for.
    const Page* page(const QString& path, int index);

    // Starts reading the source on a thread of its own and working out all its pages, so
    // that the reading goes on while the caller works; the first call that needs the
    // source waits for it. bytes: the file's content when the caller holds it already
    // (empty: read from the file). Nothing happens for a source read or asked for already,
    // nor while kMaxReadingAhead sources are still being read ahead: such a source is read
    // when it is needed.
    void readAhead(const QString& path, const QByteArray& bytes = {});
    static constexpr size_t kMaxReadingAhead = 4;
    // The sources being read ahead, or read ahead and not yet taken: at most kMaxReadingAhead.
    size_t readingAhead() const { return m_reading.size(); }

    // Whether the source has a form with widgets on one of its pages. Reads it the first
    // time: call it before taking the PDFium mutex, so that the reading holds up no renders.
    bool hasForm(const QString& path);

    // The source read with qpdf (made when first asked for: only the form carrier needs
    // it, to copy fields), one of its pages, and its form. Throw what qpdf throws.
    static QPDF& pdf(Source& source);
    static QPDFObjectHandle pageObject(Source& source, int index);
    static QPDFAcroFormDocumentHelper& form(Source& source);
    // The number of pages of the source, as its page tree lists them.
    static int pageCount(const Source& source);

    // The program's own reading of the source (made again from its bytes when the reading
    // ahead let it go), for the form fields: null when the source is read through qpdf
    // (the program's reader could not follow it, or its bytes are not held), or cannot be
    // read again. Its catalogue, the reference of one of its pages, and whether an object
    // is one of its pages.
    static ObjectIndex* objects(Source& source);
    // What the reading of the source kept of its form for objects(): the pages holding a
    // widget, their annotations and the fields above the widgets, by number, each with
    // whether it is a stream; for the caller to read more objects of the source into
    // (they live as long as the source).
    static std::unordered_map<int, std::pair<PdfValue, bool>>& formObjects(Source& source);
    static PdfValue catalogue(const Source& source);
    static PdfValue pageReference(const Source& source, int index);
    static bool isPage(const Source& source, int number);

    // How the reading of a source (made now, or taken from its reading ahead) stands
    // beside PDFium's, which found pdfiumPages pages. Its page summaries are good only
    // where the two agree page for page: a page listed twice in a /Kids array, or a page
    // dictionary written inside one, is one page more for PDFium, and every link after it
    // would lead a page off. Works out every page.
    enum class Reading {
        Agrees,
        // The pages are not those PDFium read (another count, a page whose annotations
        // cannot be listed): to be read as PDFium reads them (adopt()).
        Differs,
        // The reader cannot read the source at all: the same.
        Unreadable,
        // The file's pages cannot be read as it lists them: its page tree leads back into
        // itself (PDFium repeats pages there), or PDFium reads fewer pages than it lists.
        PagesLost,
    };
    Reading readingBeside(const QString& path, int pdfiumPages);
    // The summaries of the source's pages as PDFium read them (PdfiumPageLinks) take the
    // place of the reader's: its links lead where PDFium resolves them. Its form fields are
    // not carried then (the form carrier finds its fields by the reader's pages).
    void adopt(const QString& path, std::vector<Page> pages);

    // The update could not give the links of a page of this source back (the written
    // page does not list its annotations as the source does, or the update failed): they
    // stay as PDFium copied them, and the operation tells the user.
    void linksNotKept(const QString& path) { m_linksNotKept.insert(path); }
    // Those sources, by path.
    const std::set<QString>& linksNotKept() const { return m_linksNotKept; }

    // For a process that ends once its work is written: the sources read so far (qpdf's
    // object trees) are left to the end of the process instead of being taken apart,
    // after the readings still going on have ended.
    void leaveReadingsToProcessEnd();

private:
    // Runs on the caller's thread or on a read-ahead thread: touches nothing but the
    // source it makes from the file. wholeFile: every page is worked out at once.
    static std::unique_ptr<Source> read(QString path, QByteArray bytes, bool wholeFile);

    std::map<QString, std::unique_ptr<Source>> m_sources;
    // Sources being read ahead, each handed over once through its future; the map itself
    // is the owner's thread's only. Threads still reading are joined when it goes.
    std::map<QString, std::future<std::unique_ptr<Source>>> m_reading;
    std::set<QString> m_linksNotKept;
};
