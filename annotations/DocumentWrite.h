#pragma once

#include <QList>
#include <QString>

#include <functional>

#include "PdfiumApi.h"

// One write of an open document into a file, with everything it reads copied when it is
// made: a writer on a pool thread then reads nothing that the GUI thread may point
// elsewhere meanwhile (the manager's file, its document after a reload).
struct DocumentWrite {
    FPDF_DOCUMENT document = nullptr;
    QString path;
    // The document's own bytes stay and the changes follow them as an incremental update,
    // so that signatures over the earlier bytes stay valid.
    bool keepRevisions = false;
    // Notes were placed, changed or removed: the pages' resources are mended and only
    // what is still used is kept (SavedFileTidy), from the file the document was read from.
    bool tidy = false;
    QString sourcePath;
    // Run with the PDFium mutex held right before PDFium writes: the manager's own last
    // change to the document (its text boxes drawn with one font subset), giving the pages
    // it drew again, which pagesRedrawn is told once the mutex is let go. Either may be
    // empty.
    std::function<QList<int>(FPDF_DOCUMENT document)> beforeWrite;
    std::function<void(const QList<int>& pages)> pagesRedrawn;
    // Told the number of bytes PDFium has handed over so far, on the writing thread.
    std::function<void(qint64 bytes)> progress;

    // The steps after PDFium's writing, each told as it starts, on the writing thread:
    // the tidy (no measure of its length), the tidied file's write (whose bytes are told
    // through tidiedProgress, with the tidied size), and the flush to disk before the file
    // takes its name (no measure either).
    enum class Step { Tidying, WritingTidied, Syncing };
    std::function<void(Step step)> stepStarted;
    std::function<void(qint64 done, qint64 total)> tidiedProgress;
};
