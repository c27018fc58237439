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
// changes twice (a merge changes nearly every link of its pages). Only a file whose objects all lie in one classic table can be written so (what
// PDFium's whole save writes); others take the update appended after their bytes.
// The file's bytes are only read, and only those of the objects the update replaces; the
// new file goes out in pieces, never held whole.
// One thread at a time; keeps nothing of the file but where its objects lie.
class SingleSectionWriter
{
public:
    // The layout of file as index reads it, when it can be written again this way with
    // objects (an update's, as UpdateObjects::take() gives them) in place: its newest
    // section is a table without /Prev or /XRefStm, no two objects in use start at one
    // place, and each object the update replaces or frees starts with its own "n g obj"
    // where the table puts it and ends with "endobj" before the next one starts (or the
    // table), so that taking it out takes nothing else with it. The objects left alone
    // are not read here: their bytes are copied as they stand. nullopt otherwise: the
    // file is not damaged for it, it only takes an appended update instead.
    static std::optional<SingleSectionWriter> of(QByteArrayView file, const ObjectIndex& index,
                                                 const std::vector<incrementalupdate::WrittenObject>& objects);

    // Where the file written again goes, piece by piece in order: bytes made here, and
    // ranges of the file's own bytes (the objects left alone, neighbours in one range),
    // which the caller copies without mapping them into its memory. Each returns false
    // when it could not take its piece: the writing stops there.
    struct Output {
        std::function<bool(QByteArrayView bytes)> write;
        std::function<bool(qint64 offset, qint64 length)> copy;
    };

    // Writes the file again through out (the file's bytes are not read here: they may be
    // unmapped by now); false when out refused a piece. objects: those given to of();
    // trailerEntries: the trailer's keys but /Size, as PDF text without the dictionary's
    // brackets; size: one more than the highest number the file or the objects use.
    bool write(const std::vector<incrementalupdate::WrittenObject>& objects, const QByteArray& trailerEntries,
               long long size, const Output& out) const;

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

    // The header and anything else before the first object.
    qsizetype m_lead = 0;
    std::vector<Span> m_spans;   // in the order of the file
};
