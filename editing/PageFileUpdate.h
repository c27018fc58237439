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
// one pass that reads only the objects it changes: the destinations of the links of its
// pages (LinkDestinations), the form fields of the pages it took from other files
// (FormFieldLinker; FormFieldCarrier where that declines), and an outline. The file is then written again once with the
// changed objects in place of the ones they change (SingleSectionWriter), so that it
// holds each object once: an update appended after PDFium's bytes would hold nearly every
// link twice. Only a file that is not of one revision (which PDFium's save never writes)
// gets the update appended after its bytes instead. The written file and the pages'
// sources are read with the program's own reader (ObjectIndex); qpdf reads them only for
// the form fields of a source that reader cannot follow or of a page whose annotations
// PDFium did not copy, on a view of the few objects they touch.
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

    enum class Result {
        // Written, or nothing was to change.
        Done,
        // The file is as it was (cut back to it), the failure logged and *why set: it
        // cannot take the update (encrypted, not readable as it stands) or a write failed
        // before any of its own bytes were replaced.
        Refused,
        // A write failed while the file written again took the place of the file's own
        // bytes: neither is left whole (logged, *why set). The file must not be kept.
        Damaged,
    };
    // Gives file (complete, open for reading and writing, unbuffered) the update. The new
    // file is written after the file's own bytes first and only then moved to its start,
    // so that any failure before that leaves the file as it was. Where the disk has no
    // room for it, the update alone is appended after the file's bytes (the objects it
    // changes then stand beside their earlier versions) rather than lost.
    // Links or fields that cannot be given (a page that does not hold what its source
    // does, a source that cannot be read) are logged and left as PDFium wrote them.
    static Result apply(QFile& file, const Work& work, PageSources& sources, QString* why = nullptr);

    // The time all calls of apply() in this process have taken so far, in nanoseconds:
    // what the benchmarks set beside a whole operation. Any thread.
    static qint64 nanosecondsSpent();
};
