#pragma once

#include <QByteArray>
#include <QString>

#include <set>

#include <qpdf/QPDFObjGen.hh>

class QPDF;

// One more revision for a PDF file, written as an incremental update: the objects given,
// a cross-reference section in the style of the file's last one (a table after a table,
// a stream after a stream) and a trailer whose /Prev points back at that section, so
// readers find every earlier revision through it. The file's bytes are never changed:
// the revision is appended after them, and signatures over them stay valid.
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
};

struct Revision
{
    Outcome outcome = Outcome::Unreadable;
    // The bytes to append to the file, when built.
    QByteArray bytes;
    QString detail;
};

// file: the whole file pdf was read from. objects: the new and changed objects of pdf,
// written as pdf holds them now (stream data raw, as read or as provided). Builds no
// revision for an encrypted document.
Revision build(const QByteArray& file, QPDF& pdf, const std::set<QPDFObjGen>& objects);

}  // namespace incrementalupdate
