#pragma once

#include <QString>

// What one editor call on the pool hands back to its handler on the GUI thread: its
// success, its count (pages written, for Extract All) and its own failure text, so that a
// handler never reads a text another call wrote meanwhile.
struct EditOutcome {
    bool ok = false;
    int count = 0;
    QString error;
};
