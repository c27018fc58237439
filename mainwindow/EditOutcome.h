#pragma once

#include <QString>

// What one editor call on the pool hands back to its handler on the GUI thread: its
// success, its count (pages written, for Extract All), its own failure text, so that a
// handler never reads a text another call wrote meanwhile, and what a call that succeeded
// could not keep (the links of some files), to be told.
struct EditOutcome {
    bool ok = false;
    int count = 0;
    QString error;
    QString notice;
};
