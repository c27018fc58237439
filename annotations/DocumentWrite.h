#pragma once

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
    // Text boxes were placed: only what is still used is kept (SavedFileTidy).
    bool tidy = false;
    // Told the number of bytes PDFium has handed over so far, on the writing thread.
    std::function<void(qint64 bytes)> progress;
};
