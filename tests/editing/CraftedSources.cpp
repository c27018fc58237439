/*
 * Builds small PDF files in memory whose structure is unusual or costly for a reader: long action
 * chains, values shared by many links, repeated names, a self-dependent length, extreme
 * cross-reference fields. Most builders fill a map from object number to PDF text, often starting
 * from onePage, and hand it to inObjectStream, which packs it and writes the cross-reference
 * stream. Two builders write the file themselves because they need a layout that function does not
 * produce. startxrefOff instead alters a finished file.
 */
#include "CraftedSources.h"

namespace {

QByteArray ref(int number)
{
    return QByteArray::number(number) + " 0 R";
}

// Fills from the last byte backwards, so 300 in width 2 becomes 01 2C. Bits that do not fit the
// width are dropped.
QByteArray bigEndian(qint64 value, int width)
{
    QByteArray bytes(width, '\0');
    for (int k = width - 1; k >= 0; --k, value >>= 8)
        bytes[k] = char(value & 0xff);
    return bytes;
}

// objects with their pages: the catalogue (1), the tree (2) and the page (3) listing annots.
std::map<int, QByteArray> onePage(const QByteArray& annots, const QByteArray& catalogExtra = {})
{
    return {{1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots " + annots + " >>"}};
}

}  // namespace

// The map must not be empty, and number 1 must be the catalogue, because /Root is fixed to it. The
// container takes the highest number plus one and the cross-reference stream the next: objects 1
// to 3 give 4 and 5.
QByteArray CraftedSources::inObjectStream(const std::map<int, QByteArray>& objects)
{
    QByteArray header;
    QByteArray body;
    for (const auto& [number, value] : objects) {
        // Offsets count from /First, where the body starts: values of 2 and 5 bytes get offsets 0
        // and 3, the newline included.
        header += QByteArray::number(number) + ' ' + QByteArray::number(body.size()) + ' ';
        body += value + '\n';
    }
    // qCompress writes zlib's stream after four bytes of length.
    const QByteArray packed = qCompress(header + body, 9).mid(4);
    const int stream = objects.rbegin()->first + 1;
    const int xref = stream + 1;
    QByteArray out = "%PDF-1.7\n";
    const qsizetype streamAt = out.size();
    out += QByteArray::number(stream) + " 0 obj\n<< /Type /ObjStm /N " + QByteArray::number(qsizetype(objects.size())) +
           " /First " + QByteArray::number(header.size()) + " /Filter /FlateDecode /Length " +
           QByteArray::number(packed.size()) + " >>\nstream\n" + packed + "\nendstream\nendobj\n";
    const qsizetype xrefAt = out.size();
    QByteArray rows;
    std::map<int, int> place;
    int index = 0;
    // A type 2 row finds an object by its position in the stream, so this count must follow the
    // same map order as the header.
    for (const auto& entry : objects)
        place[entry.first] = index++;
    for (int n = 0; n <= xref; ++n) {
        // Rows are 7 bytes, matching /W [1 4 2]. Type 2 gives container and position, type 1 a
        // file offset and generation 0. Unused numbers need a type 0 row, since without /Index the
        // rows run from 0 without gaps.
        if (place.count(n))
            rows += char(2) + bigEndian(stream, 4) + bigEndian(place[n], 2);
        else if (n == stream)
            rows += char(1) + bigEndian(streamAt, 4) + bigEndian(0, 2);
        else if (n == xref)
            rows += char(1) + bigEndian(xrefAt, 4) + bigEndian(0, 2);
        else
            rows += char(0) + bigEndian(0, 4) + bigEndian(0, 2);
    }
    out += QByteArray::number(xref) + " 0 obj\n<< /Type /XRef /Size " + QByteArray::number(xref + 1) +
           " /W [1 4 2] /Root 1 0 R /Length " + QByteArray::number(rows.size()) + " >>\nstream\n" + rows +
           "\nendstream\nendobj\nstartxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
    return out;
}

// The link's /A starts the chain at object 10, and each action names the following one in /Next.
// Length 3 gives 10, 11 and 12, the last without /Next. Only the first is a GoTo. Object 5, the
// optional second page, stays below the chain's numbers.
QByteArray CraftedSources::actionChain(int length, bool withDest, bool secondPage)
{
    constexpr int first = 10;
    std::map<int, QByteArray> objects = onePage("[4 0 R]");
    if (secondPage) {
        objects[2] = "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>";
        objects[5] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
    }
    objects[4] = "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A " + ref(first) +
                 (withDest ? QByteArray(" /Dest [3 0 R /Fit]") : QByteArray()) + " >>";
    for (int k = 0; k < length; ++k) {
        const QByteArray next = k + 1 < length ? " /Next " + ref(first + k + 1) : QByteArray();
        objects[first + k] = k == 0 ? "<< /S /GoTo /D [3 0 R /Fit]" + next + " >>" : "<< /S /URI /URI (u)" + next + " >>";
    }
    return inObjectStream(objects);
}

namespace {

// The page's links links, all with /Dest naming object 5, which is value.
QByteArray linksNamingOneObject(int links, const QByteArray& value)
{
    constexpr int first = 10;
    QByteArray annots = "[";
    for (int k = 0; k < links; ++k)
        annots += ref(first + k) + ' ';
    std::map<int, QByteArray> objects = onePage(annots + "]");
    // The value is stored once however many links name it, so the file grows little per link,
    // while a reader that expands it for each link handles links times its size.
    objects[5] = value;
    for (int k = 0; k < links; ++k)
        objects[first + k] = "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest 5 0 R >>";
    return CraftedSources::inObjectStream(objects);
}

}  // namespace

QByteArray CraftedSources::sharedDestination(int links, int numbers)
{
    // /XYZ takes three numbers, so a larger count makes the array longer than any valid
    // destination.
    QByteArray dest = "[3 0 R /XYZ";
    for (int k = 0; k < numbers; ++k)
        dest += ' ' + QByteArray::number(k % 100);
    return linksNamingOneObject(links, dest + ']');
}

QByteArray CraftedSources::sharedString(int links, int length)
{
    return linksNamingOneObject(links, '(' + QByteArray(length, 'a') + ')');
}

// The link's name (k) is looked up through the catalogue's /Names (8) and its /Dests (6) in a
// single leaf, where every pair has that same key and the same target, object 7.
QByteArray CraftedSources::nameLeaf(int pairs)
{
    std::map<int, QByteArray> objects = onePage("[9 0 R]", "/Names 8 0 R");
    QByteArray leaf = "<< /Names [";
    for (int k = 0; k < pairs; ++k)
        leaf += "(k) 7 0 R ";
    objects[6] = leaf + "] >>";
    objects[7] = "[3 0 R /Fit]";
    objects[8] = "<< /Dests 6 0 R >>";
    objects[9] = "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (k) >>";
    return inObjectStream(objects);
}

// To read object 11 a reader must open stream 10, whose /Length is object 11 again. inObjectStream
// cannot make this, as it writes /Length as a direct number.
QByteArray CraftedSources::lengthInsideItself()
{
    // Object stream 10 (uncompressed) holds the page's objects and 11, its own /Length.
    const std::map<int, QByteArray> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                               {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                               {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
                                               {11, "0"}};
    QByteArray header;
    QByteArray body;
    for (const auto& [number, value] : objects) {
        header += QByteArray::number(number) + ' ' + QByteArray::number(body.size()) + ' ';
        body += value + '\n';
    }
    QByteArray out = "%PDF-1.7\n";
    const qsizetype streamAt = out.size();
    out += "10 0 obj\n<< /Type /ObjStm /N 4 /First " + QByteArray::number(header.size()) +
           " /Length 11 0 R >>\nstream\n" + header + body + "\nendstream\nendobj\n";
    const qsizetype xrefAt = out.size();
    QByteArray rows;
    // Indexed by object number: the position inside stream 10, or -1 for objects not in it. It
    // ends at 11, hence the n < 12 test before the lookup.
    const int places[] = {-1, 0, 1, 2, -1, -1, -1, -1, -1, -1, -1, 3};
    for (int n = 0; n <= 12; ++n) {
        if (n < 12 && places[n] >= 0)
            rows += char(2) + bigEndian(10, 4) + bigEndian(places[n], 2);
        else if (n == 10)
            rows += char(1) + bigEndian(streamAt, 4) + bigEndian(0, 2);
        else if (n == 12)
            rows += char(1) + bigEndian(xrefAt, 4) + bigEndian(0, 2);
        else
            rows += char(0) + bigEndian(0, 4) + bigEndian(0, 2);
    }
    out += "12 0 obj\n<< /Type /XRef /Size 13 /W [1 4 2] /Root 1 0 R /Length " + QByteArray::number(rows.size()) +
           " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
    return out;
}

QByteArray CraftedSources::inflating(int megabytes)
{
    std::map<int, QByteArray> objects = onePage("[]", "/Extra 5 0 R");
    // The cast comes before the shift so that 2048 or more megabytes do not overflow int. A run of
    // one character deflates to a tiny part of its size.
    objects[5] = '(' + QByteArray(qsizetype(megabytes) << 20, ' ') + ')';
    return inObjectStream(objects);
}

QByteArray CraftedSources::wideFields(bool farIndex)
{
    QByteArray out = "%PDF-1.7\n";
    const qsizetype catalogAt = out.size();
    out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const qsizetype xrefAt = out.size();
    // Two rows of 10 bytes for /W [1 8 1]. The first gives object 0 an offset with all 64 bits
    // set, the second holds the catalogue's real offset. With farIndex, /Index assigns that second
    // row to object 2^63 - 2, so object 1, named by /Root, has no row.
    const QByteArray rows = char(1) + QByteArray(8, char(0xff)) + char(0) + char(1) + bigEndian(catalogAt, 8) + char(0);
    out += "3 0 obj\n<< /Type /XRef /Size 4 /W [1 8 1] /Index [0 1 " +
           QByteArray(farIndex ? "9223372036854775806" : "1") + " 1] /Root 1 0 R /Length " +
           QByteArray::number(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" +
           QByteArray::number(xrefAt) + "\n%%EOF\n";
    return out;
}

QByteArray CraftedSources::startxrefOff(QByteArray file, int bytes)
{
    // The file must contain the keyword. The last one is taken, since a file with several
    // revisions has one for each, and 9 is its length. Only the digits are replaced: 998 with
    // bytes 5 becomes 1003, and the tail moves by one byte.
    const qsizetype keyword = file.lastIndexOf("startxref");
    qsizetype start = keyword + 9;
    while (start < file.size() && (file[start] == '\n' || file[start] == '\r' || file[start] == ' '))
        ++start;
    qsizetype end = start;
    while (end < file.size() && file[end] >= '0' && file[end] <= '9')
        ++end;
    const qint64 offset = file.mid(start, end - start).toLongLong();
    return file.replace(start, end - start, QByteArray::number(offset + bytes));
}
