/*
 * Builds the bytes that, appended to a PDF file, give some of its objects new values while the
 * bytes already there stay as they are. build() turns down files it cannot extend, takes each
 * object's text from body() and passes the texts to section() with the trailer entries to carry
 * over. section() lays out the objects, a cross-reference section listing just those, and the
 * closing startxref. Its /Prev takes the offset lastSection() found in the file, which chains the
 * new section to the older ones. Offsets count from the start of the whole file, so the result
 * fits only directly after the bytes it was built for.
 */
#include "IncrementalUpdate.h"

#include "PdfValue.h"

#include <QList>
#include <QPair>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <memory>

namespace {

using QOH = QPDFObjectHandle;

struct LastSection
{
    qint64 offset = -1;   // -1: none found
    bool isStream = false;
};

// The cross-reference section that the file's last "startxref" names, when a table
// ("xref") or a stream object ("n g obj") starts there.
LastSection lastSection(const QByteArray& file)
{
    const qsizetype keyword = file.lastIndexOf("startxref");
    if (keyword < 0)
        return {};
    // Nine is the length of "startxref".
    qsizetype i = keyword + 9;
    while (i < file.size() && PdfValue::isSpace(file.at(i)))
        ++i;
    qint64 offset = 0;
    int digits = 0;
    // Eighteen digits at most keep the sum within a qint64. A longer number is cut there and then
    // fails the comparison with the file's size.
    for (; i < file.size() && PdfValue::isDigit(file.at(i)) && digits < 18; ++i, ++digits)
        offset = offset * 10 + (file.at(i) - '0');
    if (digits == 0 || offset >= file.size())
        return {};
    // White space is skipped only to look at what stands there: the offset returned stays the
    // number the file gives, and that number goes into /Prev.
    qsizetype at = qsizetype(offset);
    while (at < file.size() && PdfValue::isSpace(file.at(at)))
        ++at;
    if (file.mid(at, 4) == "xref")
        return {offset, false};
    // "n g obj": two numbers, then the keyword.
    for (int number = 0; number < 2; ++number) {
        const qsizetype start = at;
        while (at < file.size() && PdfValue::isDigit(file.at(at)))
            ++at;
        if (at == start)
            return {};
        while (at < file.size() && PdfValue::isSpace(file.at(at)))
            ++at;
    }
    if (file.mid(at, 3) != "obj")
        return {};
    return {offset, true};
}

// Runs of consecutive object numbers, each (first number, count): the subsections of a
// table and the /Index of a stream.
QList<QPair<int, int>> runsOf(const std::vector<incrementalupdate::WrittenObject>& objects)
{
    // Expects objects sorted by number, since each is compared with the last run alone: 3, 4, 5, 9
    // gives (3, 3) and (9, 1).
    QList<QPair<int, int>> runs;
    for (const auto& object : objects) {
        if (!runs.isEmpty() && runs.last().first + runs.last().second == object.number)
            ++runs.last().second;
        else
            runs.append({object.number, 1});
    }
    return runs;
}

// The generation a freed number takes: one more, up to the last one a table can hold.
int nextGeneration(int generation)
{
    return std::min(generation + 1, 65535);
}

// One classic entry: ten digits of offset, five of generation, "n" (or "f" for a freed
// number, whose offset is 0: no next free number), a two-byte line end.
void appendTableEntry(QByteArray& out, qint64 offset, int generation, bool freed = false)
{
    // Filled from the last digit backwards, with leading zeros: offset 1234 and generation 0 give
    // "0000001234 00000 n" and the line end, exactly 20 bytes. Readers find an entry by
    // multiplying its index, so the length may not vary.
    char entry[20];
    for (int k = 9; k >= 0; --k, offset /= 10)
        entry[k] = char('0' + offset % 10);
    entry[10] = ' ';
    for (int k = 15; k >= 11; --k, generation /= 10)
        entry[k] = char('0' + generation % 10);
    std::memcpy(entry + 16, freed ? " f\r\n" : " n\r\n", 4);
    out.append(entry, sizeof entry);
}

void appendDecimal(QByteArray& out, long long value)
{
    // The longest long long takes 20 characters with its sign, so the conversion cannot run out of
    // room.
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;
    out.append(digits, end - digits);
}

void appendBigEndian(QByteArray* out, quint64 value, int width)
{
    // The highest byte goes first: 258 in a width of 2 becomes the bytes 1 and 2.
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        out->append(char((value >> shift) & 0xff));
}

}  // namespace

namespace incrementalupdate {

// Returns only what is to be appended, not the whole file. The objects are taken by value because
// they are sorted here and, for a stream section, joined by one more.
QByteArray section(qint64 fileSize, bool fileEndsWithLine, qint64 previous, bool previousIsStream,
                   std::vector<WrittenObject> objects, const QByteArray& trailerEntries, long long size)
{
    std::sort(objects.begin(), objects.end(),
              [](const WrittenObject& a, const WrittenObject& b) { return a.number < b.number; });
    QByteArray out;
    qsizetype bytes = 64;
    for (const WrittenObject& object : objects)
        bytes += object.body.size() + 64;
    out.reserve(bytes);
    // Goes into out before any offset is taken, so the offsets below count this byte too.
    if (!fileEndsWithLine)
        out += '\n';
    std::vector<qint64> offsets;
    offsets.reserve(objects.size());
    for (const WrittenObject& object : objects) {
        // A freed object gets an offset as well, though none of its text is written: offsets and
        // objects must stay parallel, as both are read with the same index below.
        offsets.push_back(fileSize + out.size());
        if (object.freed)
            continue;
        appendDecimal(out, object.number);
        out += ' ';
        appendDecimal(out, object.generation);
        out += " obj\n";
        out += object.body;
        out += "\nendobj\n";
        // /Size has to exceed the highest number written: with size 10, writing object 12 raises
        // it to 13.
        size = std::max<long long>(size, object.number + 1);
    }
    // Taken before the section itself is added: startxref and the stream's entry for itself both
    // need the place where it begins.
    const qint64 sectionAt = fileSize + out.size();
    const QByteArray prev = "/Prev " + QByteArray::number(previous);
    // The new section is of the same kind as the one it follows.
    if (previousIsStream) {
        // A stream that lists itself last; every entry is "in use at an offset" (type 1).
        const int number = int(size);
        // The stream takes the number size, which is above every object written, so adding it at
        // the end keeps the order runsOf() relies on. Its own offset is added alongside.
        objects.push_back({number, 0, {}});
        offsets.push_back(sectionAt);
        // The section lies behind all the objects, so a width that holds its offset holds theirs.
        // For 70000 the loop stops at 3 bytes, as 70000 >> 16 is 1 and 70000 >> 24 is 0.
        int offsetWidth = 1;
        while (offsetWidth < 8 && (quint64(sectionAt) >> (8 * offsetWidth)) != 0)
            ++offsetWidth;
        constexpr int kGenerationWidth = 2;
        QByteArray entries;
        for (size_t k = 0; k < objects.size(); ++k) {
            // A free entry: no next free object, and the generation the number takes if
            // it is used again.
            appendBigEndian(&entries, objects[k].freed ? 0 : 1, 1);
            appendBigEndian(&entries, objects[k].freed ? 0 : quint64(offsets[k]), offsetWidth);
            appendBigEndian(&entries, quint64(objects[k].freed ? nextGeneration(objects[k].generation)
                                                               : objects[k].generation),
                            kGenerationWidth);
        }
        QByteArray index;
        for (const auto& [first, count] : runsOf(objects))
            index += (index.isEmpty() ? "" : " ") + QByteArray::number(first) + ' ' + QByteArray::number(count);
        out += QByteArray::number(number) + " 0 obj\n<< " + trailerEntries + ' ' + prev + " /Type /XRef /Size " +
               QByteArray::number(number + 1) + " /Index [" + index + "] /W [1 " + QByteArray::number(offsetWidth) +
               ' ' + QByteArray::number(kGenerationWidth) + "] /Length " + QByteArray::number(entries.size()) +
               " >>\nstream\n" + entries + "\nendstream\nendobj\n";
    } else {
        out += "xref\n";
        // Runs on across the subsections, since the runs taken together cover objects in order.
        size_t k = 0;
        for (const auto& [first, count] : runsOf(objects)) {
            appendDecimal(out, first);
            out += ' ';
            appendDecimal(out, count);
            out += '\n';
            for (int i = 0; i < count; ++i, ++k)
                appendTableEntry(out, objects[k].freed ? 0 : offsets[k],
                                 objects[k].freed ? nextGeneration(objects[k].generation) : objects[k].generation,
                                 objects[k].freed);
        }
        out += "trailer\n<< " + trailerEntries + ' ' + prev + " /Size " + QByteArray::number(size) + " >>\n";
    }
    out += "startxref\n" + QByteArray::number(sectionAt) + "\n%%EOF\n";
    return out;
}

QByteArray body(QPDF& pdf, const QPDFObjGen& id)
{
    QOH object = pdf.getObject(id);
    // unparseResolved() gives the value itself, where unparse() on an indirect object would give
    // just its reference.
    if (!object.isStream())
        return QByteArray::fromStdString(object.unparseResolved());
    // The data as stored, with its filters still applied, so it goes on matching the /Filter the
    // dictionary names.
    const std::shared_ptr<Buffer> data = object.getRawStreamData();
    QOH dict = object.getDict();
    // A direct number replaces whatever /Length was, a reference included. The dictionary is
    // shared with pdf, so the document in memory changes too.
    dict.replaceKey("/Length", QOH::newInteger(qint64(data->getSize())));
    return QByteArray::fromStdString(dict.unparse()) + "\nstream\n" +
           QByteArray(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize())) + "\nendstream";
}

Revision build(const QByteArray& file, QPDF& pdf, const std::set<QPDFObjGen>& objects)
{
    Revision revision;
    // Bodies are written unencrypted and no /Encrypt is carried over, so an encrypted file cannot
    // be continued this way.
    if (pdf.isEncrypted()) {
        revision.outcome = Outcome::Encrypted;
        return revision;
    }
    const LastSection previous = lastSection(file);
    if (previous.offset < 0) {
        revision.outcome = Outcome::NoCrossReference;
        return revision;
    }
    std::vector<WrittenObject> written;
    // One object that fails ends the build with no bytes at all, never with a partial update.
    try {
        for (const QPDFObjGen& id : objects)
            written.push_back({id.getObj(), id.getGen(), body(pdf, id)});
    } catch (const std::exception& e) {
        revision.outcome = Outcome::Unreadable;
        revision.detail = QString::fromUtf8(e.what());
        return revision;
    }
    // Warnings of the file's reading and of the objects' reading alike.
    if (pdf.anyWarnings()) {
        revision.outcome = Outcome::Damaged;
        // getWarnings() also empties the document's list, so a caller finds the first warning in
        // detail and none left in pdf.
        revision.detail = QString::fromUtf8(pdf.getWarnings().front().what());
        return revision;
    }
    QOH oldTrailer = pdf.getTrailer();
    // Without an integer /Size this starts from 0, and section() raises it past the objects it
    // writes.
    const long long size = oldTrailer.getKey("/Size").isInteger() ? oldTrailer.getKey("/Size").getIntValue() : 0;
    QByteArray entries;
    // No separator is needed between entries, as the slash of the next key ends the value before
    // it. /Size and /Prev are left out because section() writes its own.
    for (const char* key : {"/Root", "/Info", "/ID"})
        if (oldTrailer.hasKey(key))
            entries += QByteArray(key) + ' ' + QByteArray::fromStdString(oldTrailer.getKey(key).unparse());
    revision.bytes = section(file.size(), file.endsWith('\n') || file.endsWith('\r'), previous.offset,
                             previous.isStream, std::move(written), entries, size);
    revision.outcome = Outcome::Built;
    return revision;
}

}  // namespace incrementalupdate
