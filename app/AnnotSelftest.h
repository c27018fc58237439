#pragma once

#include <QString>

#include <cstdio>

// The command line's annotation self-test: a new one-page document gets five markup
// shapes, a sticky note and an inline note through the annotation services, is saved as
// "annot_selftest.pdf" in dir, opened again and counted, and its page is rendered to
// "annot_selftest.png" (1224 x 1584). Progress lines and the verdict go to out.
// Returns the exit code: 0 when the reopened file holds at least six annotations, else 1.
int runAnnotSelftest(const QString& dir, FILE* out);
