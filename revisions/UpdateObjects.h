#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <map>
#include <optional>

#include "IncrementalUpdate.h"
#include "ObjectIndex.h"
#include "PdfValue.h"

// The objects an update of a file writes, kept while the update is built: each read from
// the file once, when first changed, and changed in place after that; objects written
// by another step of the same update (text it made, a stream perhaps) taken as they are;
// new objects numbered past every object of the file. Whoever reads the file while the
// update is built reads it through here, so that each step sees what the steps before
// it made.
// One thread at a time (take() may start helpers of its own); the index must outlive it.
class UpdateObjects
{
public:
    explicit UpdateObjects(ObjectIndex& file);

    // The value itself or, for a reference, the object as the update has it now.
    PdfValue read(const PdfValue& value);
    // The object numbered so, to be changed in place: it will be written. Throws
    // ObjectIndex::Unreadable for an object it cannot hold as a value (a stream).
    PdfValue& edit(int number);
    // The same for an object of which only the top level changes: a dictionary's values
    // are held as their text (PdfValue::parseTopLevel), read with PdfValue::parsed() where
    // needed. For the many objects of an update that change a key or two each (a page's
    // links), at a fraction of reading them whole.
    PdfValue& editTopLevel(int number);
    // The same as edit() (editTopLevel() with topLevel) for an object the caller has read
    // from the file already (value, as the file holds it, read whole or, with topLevel,
    // by its top level): it is not read again. An object the update holds is changed as
    // the update has it.
    PdfValue& edit(int number, const PdfValue& value, bool topLevel = false);
    // Whether the update holds the object numbered so (changed, written, new or freed).
    bool holds(int number) const { return m_objects.count(number) > 0; }
    // A new object; its reference.
    PdfValue add(PdfValue value);
    // The object numbered so, changed, is held as text from here on, not as a value:
    // for the many objects of an update that change once (a page's links), whose values
    // would hold far more memory than their text. A later edit reads the text again.
    void settle(int number);
    // An object written as text by another step: taken as it is (number and generation
    // its own) unless a later edit asks for its value.
    void put(const incrementalupdate::WrittenObject& object);

    // A value taken out of an object (a link's action, say): every object it names is
    // named once less. Objects left named by nothing are taken out of the file by
    // freeUnnamed(), so that none is left reached from nothing.
    void dropped(const PdfValue& value);
    // The object numbered so is taken out of the file: listed as free in the update.
    void free(int number);
    // Takes out of the file every object named by a dropped value that nothing else of
    // the file (its bytes, file) names any more, and then what those named, in turn. A
    // count of names taken from the bytes can only be too high (a stream's data that
    // happens to read as one), which keeps an object rather than free it.
    void freeUnnamed(QByteArrayView file);

    bool empty() const { return m_objects.empty(); }
    int size() const { return m_next; }
    // Every object to write, in number order, handed over (the objects are empty after).
    // From kWrittenApart objects on, they are written on up to kWritingThreads threads.
    std::vector<incrementalupdate::WrittenObject> take();
    static constexpr size_t kWrittenApart = 2000;
    static constexpr unsigned kWritingThreads = 4;

private:
    struct Held {
        int generation = 0;
        std::optional<PdfValue> value;
        bool topLevel = false;   // value holds its dictionary's values as text
        QByteArray text;         // when not held as a value
        bool freed = false;
    };
    Held& hold(int number, bool topLevel);

    ObjectIndex& m_file;
    std::map<int, Held> m_objects;
    int m_next = 0;
    // Objects of the file named by dropped values, and how many times.
    std::map<int, int> m_dropped;
};
