#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>
#include <vector>

#include "IncrementalUpdate.h"

class ObjectIndex;

// A file of one revision written again with an update's objects in place of the ones
// they change: the objects the update leaves alone copied byte for byte, in the order
// the file has them, the changed ones written where they stood, the new ones after them,
// the freed ones left out, then one cross-reference table listing every number. Each
// object is then in the file once, where an appended update would leave every object it
// changes twice (a merge's links are nearly all changed, and made up a third of its
// file). Only a file whose objects all lie in one classic table can be written so (what
// PDFium's whole save writes); others take the update appended after their bytes.
// The file's bytes are only read; the new file goes out in pieces, never held whole.
// One thread at a time; the bytes must outlive the writer.
class SingleSectionWriter
{
public:
    // The layout of file as index reads it, when it can be written again this way: its
    // newest section is a table without /Prev or /XRefStm, every object in use starts
    // with its own "n g obj" where the table puts it and ends with "endobj" before the
    // next one starts (or the table). nullopt otherwise: the file is not damaged for it,
    // it only takes an appended update instead.
    static std::optional<SingleSectionWriter> of(QByteArrayView file, const ObjectIndex& index);

    // Writes the file again, in order, through out (which returns false when it could not
    // take a piece: the writing stops there and false is returned). objects: an update's
    // objects as UpdateObjects::take() gives them (new, changed or freed); trailerEntries:
    // the trailer's keys but /Size, as PDF text without the dictionary's brackets; size:
    // one more than the highest number the file or the objects use.
    bool write(std::vector<incrementalupdate::WrittenObject> objects, const QByteArray& trailerEntries,
               long long size, const std::function<bool(QByteArrayView)>& out) const;

private:
    // One object of the file: its bytes from "n g obj" up to the next object (or the
    // table), so that what lies between objects goes with them.
    struct Span {
        int number = 0;
        int generation = 0;
        qsizetype start = 0;
        qsizetype end = 0;
    };

    SingleSectionWriter() = default;

    QByteArrayView m_file;
    // The header and anything else before the first object.
    qsizetype m_lead = 0;
    std::vector<Span> m_spans;   // in the order of the file
};
