#pragma once

#include <QString>

// What writing a document to its working copy and copying that over the target came to.
struct SaveOutcome {
    bool written = false;         // the working copy holds the document
    bool changedOnDisk = false;   // reads of the document's file failed meanwhile: the copy is incomplete
    bool placed = false;          // the target now holds the working copy's content
    // The writing stopped on an exception (memory running out while the whole file is
    // held for the tidy): nothing was placed, and error says why.
    bool aborted = false;
    QString error;                // why writing or placing failed, with the system's reason
    // A descriptor of the file the target named before (-1 when none): freeing a large
    // replaced file's blocks, which its last close does, is left to a pool thread.
    int replacedFile = -1;
};
