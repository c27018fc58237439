#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

class ObjectIndex;

// How deep PDFium's page import recurses copying pages of a file, against the room the
// calling thread's stack has for it. The import copies a page and, depth first, every
// object the page's values name, one chain of stack frames per level (about 330 bytes of
// the stack each, measured on the pinned PDFium); it passes over /Parent (and /Prev and
// /First) and never enters another page or a page-tree node. A page whose annotation's
// action leads on through /Next 30,000 times ends an 8 MiB stack. A chain of references
// costs a few bytes each in an object stream, so no file size bounds the depth: it is
// measured before the import is started.
// Any thread; touches nothing but its arguments.
class ImportDepth
{
public:
    // An upper bound of the levels PDFium's import of the pages (0-based indices; all of
    // them when empty) of the file read by index recurses to: along the deepest chain of
    // references from a page, every object of a loop counted (the chain the import
    // follows through a loop is at most all of it, whatever order it takes the keys
    // in). Throws ObjectIndex::Unreadable (and its TooCostly) when an object cannot be
    // read.
    static std::int64_t of(ObjectIndex& index, const std::vector<int>& pages = {});

    // The levels of PDFium's import the calling thread's stack has room for, below where
    // it is called from.
    static std::int64_t roomOnThisThread();

    // Whether PDFium may import those pages of the file (its bytes, when held; read from
    // path otherwise) on the calling thread: false, logged, when the import would recurse
    // deeper than the thread's stack holds, or the file's objects cost more to read than
    // its size allows. A damaged file whose sections cannot be followed is measured by
    // its objects where they stand (every page of it), as PDFium mends it; an encrypted
    // one, or one that cannot be mended here, is left to PDFium.
    static bool survivable(const QString& path, const QByteArray& bytes, const std::vector<int>& pages = {});

    // Stack taken per level of the import: the 330 bytes measured, with a margin.
    static constexpr std::int64_t kStackPerLevel = 400;
    // Stack kept for what runs above and beside the recursion (the caller's frames,
    // PDFium's own way to it, a signal handler).
    static constexpr std::int64_t kStackReserve = std::int64_t(256) << 10;
};
