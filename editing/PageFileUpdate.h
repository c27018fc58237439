#pragma once

#include <QList>
#include <QtGlobal>
#include <QString>

#include <optional>
#include <utility>

#include "OutlineNode.h"
#include "PageOrigin.h"

class PageSources;
class QFile;

// The one update a file PDFium has just written gets before it takes its name, built in
// one pass that reads only the objects it changes and writes each of them once: the
// destinations of the links of its pages (LinkDestinations), the form fields of the pages
// it took from other files (FormFieldCarrier), and an outline. The file's own bytes are
// never rewritten; the update is appended after them. The written file and the pages'
// sources are read with the program's own reader (ObjectIndex), the form fields with
// qpdf, on a view of the few objects they touch.
// Any thread; no PDFium call.
class PageFileUpdate
{
public:
    enum class OutlineChange {
        // The file's outline stays as PDFium wrote it.
        Keep,
        // The outline given takes the place of any the file has (an empty one changes
        // nothing).
        Replace,
        // The outline given follows the file's own top-level items, which stay as they
        // are but for generic titles ("Page N") on items that lead to a page directly:
        // these get the number of the page they now lead to (pages were inserted before
        // it). A file without an outline gets the one given as with Replace.
        Append,
    };
    struct Work {
        Work() = default;
        explicit Work(QList<PageOrigin> pageOrigins, QList<OutlineNode> newOutline = {},
                      OutlineChange change = OutlineChange::Keep)
            : origins(std::move(pageOrigins)), outline(std::move(newOutline)), outlineChange(change)
        {
        }

        // Page i of the file came from origins[i]; empty: no page is given anything back.
        QList<PageOrigin> origins;
        QList<OutlineNode> outline;
        OutlineChange outlineChange = OutlineChange::Keep;
        // The file is a document PDFium saved whole after changing it in place: no
        // signature covers its bytes any more, so its form no longer asks to be saved by
        // appending (/SigFlags keeps only "signature fields exist").
        bool documentRewritten = false;
        // The document's /Producer as it was before PDFium's page import, which writes
        // its own name there: written back (an empty text takes the entry away). None:
        // left as written.
        std::optional<QString> producer;
        // The file PDFium read the document from before changing it in place (pages moved
        // or deleted; object numbers kept): a page that now stands under another node is
        // given what it took from the nodes above it there. Empty: no page was moved.
        QString inPlaceOf;
    };

    // Appends the update to file (complete, open for reading and writing, unbuffered):
    // true when it was written or nothing was to change. False, with the file cut back
    // to what it was, the failure logged and *why (when given) set, when the file cannot
    // take such an update (encrypted, not readable as it stands) or the write fails.
    // Links or fields that cannot be given (a page that does not hold what its source
    // does, a source that cannot be read) are logged and left as PDFium wrote them.
    static bool append(QFile& file, const Work& work, PageSources& sources, QString* why = nullptr);

    // The time all calls of append() in this process have taken so far, in nanoseconds:
    // what the benchmarks set beside a whole operation. Any thread.
    static qint64 nanosecondsSpent();
};
