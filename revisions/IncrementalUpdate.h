#pragma once

#include <QByteArray>
#include <QString>

#include <set>
#include <vector>

#include <qpdf/QPDFObjGen.hh>

class QPDF;

// One more revision for a PDF file, written as an incremental update: the objects given,
// a cross-reference section and a trailer whose /Prev points back at the file's last
// section, so readers find every earlier revision through it. The file's bytes are never
// changed: the revision is appended after them, and signatures over them stay valid.
//
// This is the program's one writer of appended cross-reference sections (the signer, the
// save of a document whose revisions are kept, the merge's outline). Its rules:
// - the section is of the kind the file's last one is: a stream after a stream, a table
//   after a table. A hybrid file (a table whose trailer names a stream by /XRefStm) gets
//   a table; the new trailer names no /XRefStm, and readers of either kind reach the
//   hybrid section and its stream through /Prev;
// - nothing is built for a file that qpdf read with any warning (an object it could not
//   parse, a length it mended, a cross-reference section it had to reconstruct), nor
//   when reading the objects to write gave one: the update would build on something
//   other than what the file holds. The caller writes the file another way or gives up;
// - nothing is built for an encrypted document: new objects would need its key.
// Any thread; touches nothing but its arguments.
namespace incrementalupdate {

enum class Outcome {
    Built,
    // New objects would have to be encrypted with the document's key: not done.
    Encrypted,
    // The file's last "startxref" names no cross-reference section.
    NoCrossReference,
    // qpdf could not read an object to write (detail says why).
    Unreadable,
    // qpdf warned while reading the file or the objects (detail holds the first warning).
    Damaged,
};

struct Revision
{
    Outcome outcome = Outcome::Unreadable;
    // The bytes to append to the file, when built.
    QByteArray bytes;
    QString detail;
};

// One object of an update: its number and generation, and what stands between
// "n g obj" and "endobj" (the value, with a stream's data after it).
struct WrittenObject
{
    int number = 0;
    int generation = 0;
    QByteArray body;
    // The object is taken out of the file in this revision (listed as free, with the
    // next generation); it has no body.
    bool freed = false;
};

// The bytes to append to a file of fileSize bytes (whose last byte is a line end, or
// not) that add (or take out) the objects as its newest revision: the objects, then a cross-reference
// section of the kind the file's newest one is (previousIsStream), at previous, with a
// trailer holding trailerEntries (the keys /Root, /Info, /ID ... as PDF text, without the
// dictionary's brackets), /Prev and /Size. size: one more than the highest object number
// the file or the objects use. Objects are written in the order of their numbers.
QByteArray section(qint64 fileSize, bool fileEndsWithLine, qint64 previous, bool previousIsStream,
                   std::vector<WrittenObject> objects, const QByteArray& trailerEntries, long long size);

// The object of pdf written as an update holds it (raw stream data, as read or provided).
// Throws what qpdf throws reading it.
QByteArray body(QPDF& pdf, const QPDFObjGen& id);

// file: the whole file pdf was read from (qpdf's warnings of that reading are kept in
// pdf: do not take them with getWarnings() before). objects: the new and changed objects
// of pdf, written as pdf holds them now (stream data raw, as read or as provided; new
// objects made with pdf.makeIndirectObject). /Root, /Info and /ID of pdf's trailer go
// into the new trailer.
Revision build(const QByteArray& file, QPDF& pdf, const std::set<QPDFObjGen>& objects);

}  // namespace incrementalupdate
