#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "PdfValue.h"

// The objects of a PDF file as its cross-reference sections place them (tables and
// streams, each section's /Prev and a table's /XRefStm followed, objects inside object
// streams included), each read with PdfValue when asked for. It takes the file as its
// sections say it is, and refuses what it cannot follow exactly: a section or object
// that is not where the file says, an encrypted file, a stream filter other than Flate.
// Readers that mend such files (qpdf) are the way to read those; this one is for the
// passes that read thousands of small objects of ordinary files, which it does at a
// fraction of their cost. What it costs is bounded by the file's size, whatever the file
// says: the streams it inflates and the text it parses each draw on a budget of the
// index's life, an object stream that needs itself to be read is refused, and an object
// read once is not read again for each link that names it (TooCostly past a budget).
// One thread at a time; the bytes must outlive the index.
class ObjectIndex
{
public:
    // Why a file or an object cannot be read here.
    struct Unreadable : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // A file that would cost more to read than its size allows (streams inflating past
    // their budget, objects read past theirs): no reader should take it further.
    struct TooCostly : Unreadable {
        using Unreadable::Unreadable;
    };

    // Reads the cross-reference sections. Throws Unreadable.
    explicit ObjectIndex(QByteArrayView file);
    // Reads a file whose sections cannot be followed (damaged as readers mend such files:
    // a startxref a few bytes off, a table cut short) by its objects where they stand:
    // every "n g obj" of the file, a later one in a number's place, the objects of each
    // object stream found where no such object stands at an offset of its own, and the
    // last trailer (or cross-reference stream's dictionary). For reading only: what it
    // says of the file's sections (lastSection()) names none. Throws Unreadable (no
    // trailer to be found, an encrypted file).
    struct Reconstruct {};
    ObjectIndex(QByteArrayView file, Reconstruct);
    ~ObjectIndex();
    ObjectIndex(const ObjectIndex&) = delete;
    ObjectIndex& operator=(const ObjectIndex&) = delete;

    // The newest section's trailer.
    const PdfValue& trailer() const { return m_trailer; }
    // One more than the highest object number the sections give or the trailer's /Size
    // names: where new objects are numbered from.
    int size() const { return m_size; }
    // Where the file's newest cross-reference section starts, and whether it is a stream.
    std::int64_t lastSection() const { return m_lastSection; }
    bool lastSectionIsStream() const { return m_lastSectionIsStream; }

    // The object numbered so (its dictionary, for a stream); null for a number the file
    // does not use. Throws Unreadable when the file places it where no such object is.
    PdfValue object(int number);
    // The same, telling whether it is a stream (whose dictionary it is) on the way; with
    // topLevel, a dictionary's values are kept as their text (PdfValue::parseTopLevel).
    PdfValue object(int number, bool* isStream, bool topLevel = false);
    // The object's text as it stands in the file or its object stream, up to where the
    // next object may start ("endobj", the next object of the stream): more than its value
    // when bytes follow it (a stream's data). Empty for a number the file does not use.
    // Valid until the next call. Throws Unreadable.
    std::string_view text(int number);
    // The data of the stream numbered so as the file holds it (still encoded, to be copied
    // as it stands). Throws Unreadable for an object that is no stream of the file.
    std::string_view streamData(int number);
    // The value itself, or the object it refers to (null for a reference whose
    // generation the file does not have).
    PdfValue resolve(const PdfValue& value);
    // The generation the file gives the object numbered so (0 for an unused number).
    int generation(int number) const;
    // Where the object numbered so starts, when it has an offset of its own (not inside an
    // object stream); -1 otherwise.
    std::int64_t offset(int number) const;
    // The highest number of an object in use; -1 when there is none.
    int highestNumber() const;

private:
    struct Entry {
        std::uint8_t type = 0;   // 0: unused, 1: at an offset, 2: in an object stream
        std::uint16_t generation = 0;
        std::int64_t where = 0;   // type 1: the offset; type 2: the object stream's number
        int index = 0;            // type 2: the place in the object stream
    };
    struct ObjectStream;
    struct Located {
        PdfValue value;
        bool stream = false;
        size_t dataStart = 0;
        size_t dataLength = 0;
        size_t end = 0;   // where the value ends
    };

    void readSections(std::int64_t offset);
    std::int64_t readTable(size_t pos, PdfValue& trailer);
    void readStreamSection(std::int64_t offset, PdfValue& trailer);
    void set(int number, const Entry& entry);
    // Where the value of the object numbered so starts, after its "n g obj" at offset.
    // Throws Unreadable when no such object starts there.
    size_t bodyStart(int number, std::int64_t offset) const;
    Located objectAt(int number, std::int64_t offset, bool withData, bool topLevel = false);
    std::string decodedData(const Located& stream);
    ObjectStream& objectStream(int number);
    // The object stream that entry (of object number, type 2) places the object in,
    // checked to hold it at that place. Throws Unreadable.
    ObjectStream& streamHolding(int number, const Entry& entry);
    // The value of object number at pos of bytes, charged to m_parseBudget. Throws
    // Unreadable.
    PdfValue parseObject(int number, std::string_view bytes, size_t& pos, bool topLevel);
    // Keeps a parsed object whose text is long enough to be worth keeping.
    void keep(int number, const PdfValue& value, bool stream, size_t text);

    std::string_view m_file;
    std::vector<Entry> m_entries;
    std::vector<bool> m_given;   // by number: a newer section gave its entry already
    PdfValue m_trailer;
    int m_size = 0;
    std::int64_t m_lastSection = -1;
    bool m_lastSectionIsStream = false;
    // The object streams held inflated, and the order they were last read in (oldest
    // first), within kHeldStreamBytes.
    std::unordered_map<int, std::unique_ptr<ObjectStream>> m_objectStreams;
    std::list<int> m_streamUse;
    size_t m_heldStreamBytes = 0;
    // The object streams being opened, the innermost last: one met again is a loop.
    std::set<int> m_opening;
    // What streams may still inflate to, all told: a file that inflates past it is
    // refused (decodedData).
    size_t m_decodedBudget = 0;
    // What text parsing may still read, all told.
    size_t m_parseBudget = 0;
    // The long objects of object streams read so far, whole, within kKeptObjectsText.
    std::unordered_map<int, std::pair<PdfValue, bool>> m_kept;   // value, and whether a stream
    size_t m_keptText = 0;
    // The objects refused, why, and whether for their cost.
    std::unordered_map<int, std::pair<std::string, bool>> m_refused;
};
