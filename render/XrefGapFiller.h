#pragma once

#include <QByteArray>
#include <QtGlobal>

class QIODevice;

// PDFium writes a whole file (a save that is no incremental update) with the object
// numbers the document had, and lists in its cross-reference table only the numbers in
// use: unused ones between them are left out, so the table falls into many subsections
// with gaps between them. Readers differ on such a table (poppler rebuilds the table of a
// large one from a scan and warns), while one that lists every number from 0 up to /Size,
// the unused ones as free entries, reads everywhere. The filler watches what PDFium
// writes, keeping the file's last bytes, and afterwards writes the table again, gaps
// filled, in its place at the end of the file. Nothing before the table moves, so every
// offset (and startxref) stays right.
//
// One writer's; any thread.
class XrefGapFiller
{
public:
    // The table must lie within this many last bytes of the file to be mended: room for
    // a table of some 800,000 objects.
    static constexpr qsizetype kTailBytes = qsizetype(16) << 20;

    // Each block written to the file, in order.
    void written(const char* data, qint64 size);

    // Writes the table again on device, which holds the whole file written so far
    // (a file or a buffer, open for writing): true when the file is right now (mended, or
    // nothing to mend: no gap, an incremental update, a table it cannot read), false when
    // writing on the device failed.
    bool mend(QIODevice& device) const;

    // The file's last section (from "xref" to the end of the file) with one subsection
    // from 0 to /Size, or an empty array when it needs no change or is none that can be
    // filled: an incremental update (its trailer has /Prev: the numbers it leaves out are
    // the earlier sections'), a cross-reference stream, or a table that cannot be read.
    static QByteArray filled(const QByteArray& section);

private:
    QByteArray m_tail;   // the last bytes written (at most twice kTailBytes)
    qint64 m_total = 0;  // bytes written in all
};
