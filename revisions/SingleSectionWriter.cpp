/*
 * Writes a PDF again as one whole file with a single classic cross-reference table, putting
 * changed objects in place of the old ones instead of appending them. of() turns the table's
 * offsets into spans, sorted by place, that run without gaps from the first object to the table,
 * and declines files this cannot describe. write() walks those spans, copies the kept ones in long
 * runs, puts new bodies where replaced ones stood, then adds new objects, table and trailer. A
 * running output position supplies the offsets for the table, so bytes have to be counted in the
 * order they go out.
 */
#include "SingleSectionWriter.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "ObjectIndex.h"
#include "PdfValue.h"

namespace {

// The number written in decimal at pos (nothing before it), or -1.
long long decimalAt(QByteArrayView bytes, qsizetype& pos)
{
    // Stops after ten digits, so the value cannot overflow; an eleventh digit stays unread and
    // makes the caller's next test fail.
    long long value = 0;
    const qsizetype start = pos;
    while (pos < bytes.size() && PdfValue::isDigit(bytes[pos]) && pos - start < 10)
        value = value * 10 + (bytes[pos++] - '0');
    return pos == start ? -1 : value;
}

bool skipWhiteSpace(QByteArrayView bytes, qsizetype& pos)
{
    const qsizetype start = pos;
    while (pos < bytes.size() && PdfValue::isSpace(bytes[pos]))
        ++pos;
    return pos > start;
}

// Whether bytes begin with the object's own "number generation obj".
bool opensObject(QByteArrayView bytes, int number, int generation)
{
    qsizetype pos = 0;
    if (decimalAt(bytes, pos) != number || !skipWhiteSpace(bytes, pos) || decimalAt(bytes, pos) != generation)
        return false;
    // White space is optional here but not between the two numbers. "12 0 obj<<" passes; "12 0
    // object" does not, since a blank, a delimiter or the end has to follow "obj".
    skipWhiteSpace(bytes, pos);
    return bytes.sliced(pos).startsWith("obj") && (pos + 3 == bytes.size() || PdfValue::isSpace(bytes[pos + 3]) ||
                                                PdfValue::isDelimiter(bytes[pos + 3]));
}

// Whether bytes end with "endobj" and blanks after it.
bool closesObject(QByteArrayView bytes)
{
    // A replaced span is dropped up to the next object's start, so anything but blanks after the
    // last "endobj" makes of() decline the file.
    qsizetype end = bytes.size();
    while (end > 0 && PdfValue::isSpace(bytes[end - 1]))
        --end;
    return bytes.first(end).endsWith("endobj");
}

void appendInteger(QByteArray& out, long long value)
{
    // Room for any 64-bit number with its sign (20 characters at most), which is why the error can
    // be ignored.
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;
    out.append(digits, end - digits);
}

// One entry of a classic table: ten digits, five digits, the kind, a two-byte line end.
void appendEntry(QByteArray& out, long long field, int generation, char kind)
{
    // Filled from the right, with zeros in front: 1234, 0 and 'n' give "0000001234 00000 n" and
    // the line end, 20 bytes in all, the fixed width readers count on to find an entry by its
    // number.
    char entry[20];
    for (int k = 9; k >= 0; --k, field /= 10)
        entry[k] = char('0' + field % 10);
    entry[10] = ' ';
    for (int k = 15; k >= 11; --k, generation /= 10)
        entry[k] = char('0' + generation % 10);
    entry[16] = ' ';
    entry[17] = kind;
    entry[18] = '\r';
    entry[19] = '\n';
    out.append(entry, sizeof entry);
}

}  // namespace

std::optional<SingleSectionWriter> SingleSectionWriter::of(QByteArrayView file, const ObjectIndex& index,
                                                           const std::vector<incrementalupdate::WrittenObject>& objects)
{
    // The one table has to list every object: Prev would lead to an older section, XRefStm to a
    // stream with further entries.
    if (index.lastSectionIsStream() || index.trailer().has("Prev") || index.trailer().has("XRefStm"))
        return std::nullopt;
    const qsizetype table = qsizetype(index.lastSection());
    // Number 0 heads the free list; a file that uses it is not one to write again.
    if (table <= 0 || table > file.size() || index.offset(0) >= 0)
        return std::nullopt;
    SingleSectionWriter writer;
    for (int number = 1; number < index.size(); ++number) {
        const std::int64_t offset = index.offset(number);
        if (offset >= 0)
            writer.m_spans.push_back({number, index.generation(number), qsizetype(offset), 0});
    }
    if (writer.m_spans.empty())
        return std::nullopt;
    // The index goes by number, but a span's end is known only from its neighbour in the file.
    std::sort(writer.m_spans.begin(), writer.m_spans.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<qsizetype> spanOf(size_t(index.size()), -1);
    for (size_t k = 0; k < writer.m_spans.size(); ++k) {
        Span& span = writer.m_spans[k];
        // With objects at 15 and 80 and the table at 200, the spans are [15, 80) and [80, 200).
        span.end = k + 1 < writer.m_spans.size() ? writer.m_spans[k + 1].start : table;
        // Two entries at one place, or an object after the table.
        if (span.end <= span.start)
            return std::nullopt;
        spanOf[size_t(span.number)] = qsizetype(k);
    }
    // Only spans about to be replaced or freed are checked, as the others are copied byte for
    // byte. Numbers without a span are new objects and have nothing to check.
    for (const incrementalupdate::WrittenObject& object : objects) {
        if (object.number < 0 || object.number >= index.size() || spanOf[size_t(object.number)] < 0)
            continue;
        const Span& span = writer.m_spans[size_t(spanOf[size_t(object.number)])];
        const QByteArrayView bytes = file.sliced(span.start, span.end - span.start);
        if (!opensObject(bytes, span.number, span.generation) || !closesObject(bytes))
            return std::nullopt;
    }
    // What stands before the first object, the header included, is copied as it is.
    writer.m_lead = writer.m_spans.front().start;
    return writer;
}

// Returns false as soon as the output refuses a piece, leaving what was already written. The
// objects should be those of() was given, since it checked no other spans.
bool SingleSectionWriter::write(const std::vector<incrementalupdate::WrittenObject>& objects,
                                const QByteArray& trailerEntries, long long size, const Output& out) const
{
    // Every number needs a slot in the vectors below: a size of 10 with an object 12 becomes 13.
    for (const Span& span : m_spans)
        size = std::max<long long>(size, span.number + 1);
    for (const auto& object : objects)
        size = std::max<long long>(size, object.number + 1);
    // By number: where the object now starts (-1: free), its generation, and the update's
    // object that takes its place (-1: none).
    std::vector<qint64> offsets(size_t(size), -1);
    std::vector<int> generations(size_t(size), 0);
    std::vector<int> given(size_t(size), -1);
    // If a number comes twice, the later object counts and the earlier is not written.
    for (size_t k = 0; k < objects.size(); ++k) {
        given[size_t(objects[k].number)] = int(k);
        generations[size_t(objects[k].number)] = objects[k].generation;
    }

    qint64 at = 0;
    // The file's bytes still to copy: the range [copyFrom, copyTo) goes out as one piece
    // when something else is to follow it.
    qsizetype copyFrom = 0;
    qsizetype copyTo = 0;
    // Leaves the output position alone: the copied bytes were counted when their span was added to
    // the range.
    const auto flushCopy = [&] {
        const qint64 from = copyFrom;
        const qint64 length = copyTo - copyFrom;
        copyFrom = copyTo;
        return length == 0 || out.copy(from, length);
    };
    const auto put = [&](QByteArrayView bytes) {
        at += bytes.size();
        return bytes.isEmpty() || out.write(bytes);
    };
    QByteArray written;
    const auto putObject = [&](const incrementalupdate::WrittenObject& object) {
        // Taken before put() moves the position on, so it points at the object's number.
        offsets[size_t(object.number)] = at;
        written.clear();
        appendInteger(written, object.number);
        written += ' ';
        appendInteger(written, object.generation);
        written += " obj\n";
        return put(written) && put(object.body) && put("\nendobj\n");
    };
    std::vector<bool> placed(objects.size(), false);

    copyTo = m_lead;
    at = m_lead;
    for (const Span& span : m_spans) {
        const int k = given[size_t(span.number)];
        if (k < 0) {
            offsets[size_t(span.number)] = at;
            generations[size_t(span.number)] = span.generation;
            if (copyTo != span.start) {
                if (!flushCopy())
                    return false;
                copyFrom = span.start;
            }
            copyTo = span.end;
            at += span.end - span.start;
            continue;
        }
        placed[size_t(k)] = true;
        if (!flushCopy())
            return false;
        // The old bytes are skipped by starting the next range after them. With spans [15, 80),
        // [80, 200) and [200, 260) and the middle one replaced, [0, 80) is copied, the new object
        // written, then [200, 260) copied. A freed object writes nothing and its offset stays -1,
        // which marks it free in the table.
        copyFrom = copyTo = span.end;
        if (!objects[size_t(k)].freed && !putObject(objects[size_t(k)]))
            return false;
    }
    if (!flushCopy())
        return false;
    // The new objects, in the order of their numbers.
    for (long long n = 0; n < size; ++n) {
        const int k = given[size_t(n)];
        if (k >= 0 && !placed[size_t(k)] && !objects[size_t(k)].freed && !putObject(objects[size_t(k)]))
            return false;
    }

    // One subsection from 0: the free numbers are linked from entry 0 in ascending order,
    // each freed one with the generation a new use of its number takes.
    const qint64 tableAt = at;
    QByteArray table;
    table.reserve(64 + qsizetype(size) * 20);
    table += "xref\n0 ";
    appendInteger(table, size);
    table += '\n';
    // Gives 0 after the last free number, which closes the list. With 2 and 5 free, entry 0 points
    // to 2, 2 to 5 and 5 to 0.
    const auto nextFree = [&](long long from) {
        for (long long n = from + 1; n < size; ++n)
            if (offsets[size_t(n)] < 0)
                return n;
        return 0LL;
    };
    long long free = nextFree(0);
    appendEntry(table, free, 65535, 'f');
    for (long long n = 1; n < size; ++n) {
        if (offsets[size_t(n)] >= 0) {
            appendEntry(table, offsets[size_t(n)], generations[size_t(n)], 'n');
            continue;
        }
        const int k = given[size_t(n)];
        // An object freed at generation 3 gets 4, capped at 65535, the largest the format allows;
        // a number that was merely unused gets 0.
        const int generation = k >= 0 && objects[size_t(k)].freed ? std::min(objects[size_t(k)].generation + 1, 65535) : 0;
        free = nextFree(n);
        appendEntry(table, free, generation, 'f');
    }
    table += "trailer\n<< /Size ";
    appendInteger(table, size);
    table += ' ';
    table += trailerEntries;
    table += " >>\nstartxref\n";
    // The position saved before the table was put out, where "xref" begins.
    appendInteger(table, tableAt);
    table += "\n%%EOF\n";
    return put(table);
}
