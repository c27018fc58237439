#include "IncrementalUpdate.h"

#include <QList>
#include <QPair>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <exception>
#include <memory>

namespace {

using QOH = QPDFObjectHandle;

bool isPdfSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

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
    qsizetype i = keyword + 9;
    while (i < file.size() && isPdfSpace(file.at(i)))
        ++i;
    qint64 offset = 0;
    int digits = 0;
    for (; i < file.size() && isDigit(file.at(i)) && digits < 18; ++i, ++digits)
        offset = offset * 10 + (file.at(i) - '0');
    if (digits == 0 || offset >= file.size())
        return {};
    qsizetype at = qsizetype(offset);
    while (at < file.size() && isPdfSpace(file.at(at)))
        ++at;
    if (file.mid(at, 4) == "xref")
        return {offset, false};
    // "n g obj": two numbers, then the keyword.
    for (int number = 0; number < 2; ++number) {
        const qsizetype start = at;
        while (at < file.size() && isDigit(file.at(at)))
            ++at;
        if (at == start)
            return {};
        while (at < file.size() && isPdfSpace(file.at(at)))
            ++at;
    }
    if (file.mid(at, 3) != "obj")
        return {};
    return {offset, true};
}

QByteArray objectText(QOH object)
{
    const QPDFObjGen id = object.getObjGen();
    QByteArray text = QByteArray::number(id.getObj()) + ' ' + QByteArray::number(id.getGen()) + " obj\n";
    if (object.isStream()) {
        const std::shared_ptr<Buffer> data = object.getRawStreamData();
        QOH dict = object.getDict();
        dict.replaceKey("/Length", QOH::newInteger(qint64(data->getSize())));
        text += QByteArray::fromStdString(dict.unparse()) + "\nstream\n";
        text += QByteArray(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
        text += "\nendstream";
    } else {
        text += QByteArray::fromStdString(object.unparseResolved());
    }
    return text + "\nendobj\n";
}

// Runs of consecutive object numbers, each (first number, count): the subsections of a
// table and the /Index of a stream.
QList<QPair<int, int>> runsOf(const QList<QPair<QPDFObjGen, qint64>>& written)
{
    QList<QPair<int, int>> runs;
    for (const auto& entry : written) {
        const int number = entry.first.getObj();
        if (!runs.isEmpty() && runs.last().first + runs.last().second == number)
            ++runs.last().second;
        else
            runs.append({number, 1});
    }
    return runs;
}

// One classic entry: ten digits of offset, five of generation, "n", a two-byte line end.
QByteArray tableEntry(qint64 offset, int generation)
{
    return QByteArray::number(offset).rightJustified(10, '0') + ' ' +
           QByteArray::number(generation).rightJustified(5, '0') + " n\r\n";
}

QByteArray table(const QList<QPair<QPDFObjGen, qint64>>& written)
{
    QByteArray out = "xref\n";
    qsizetype i = 0;
    for (const auto& [first, count] : runsOf(written)) {
        out += QByteArray::number(first) + ' ' + QByteArray::number(count) + '\n';
        for (int k = 0; k < count; ++k, ++i)
            out += tableEntry(written[i].second, written[i].first.getGen());
    }
    return out;
}

void appendBigEndian(QByteArray* out, quint64 value, int width)
{
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        out->append(char((value >> shift) & 0xff));
}

// A cross-reference stream at `at`, numbered `number`, that lists itself last; every entry
// is "in use at an offset" (type 1).
QByteArray stream(QList<QPair<QPDFObjGen, qint64>> written, int number, qint64 at, QOH trailerKeys)
{
    written.append({QPDFObjGen(number, 0), at});
    int offsetWidth = 1;
    while (offsetWidth < 8 && (quint64(at) >> (8 * offsetWidth)) != 0)
        ++offsetWidth;
    constexpr int kGenerationWidth = 2;
    QByteArray entries;
    for (const auto& [id, offset] : written) {
        appendBigEndian(&entries, 1, 1);
        appendBigEndian(&entries, quint64(offset), offsetWidth);
        appendBigEndian(&entries, quint64(id.getGen()), kGenerationWidth);
    }
    QOH index = QOH::newArray();
    for (const auto& [first, count] : runsOf(written)) {
        index.appendItem(QOH::newInteger(first));
        index.appendItem(QOH::newInteger(count));
    }
    QOH widths = QOH::newArray();
    for (int w : {1, offsetWidth, kGenerationWidth})
        widths.appendItem(QOH::newInteger(w));
    QOH dict = trailerKeys;
    dict.replaceKey("/Type", QOH::newName("/XRef"));
    dict.replaceKey("/Size", QOH::newInteger(number + 1));
    dict.replaceKey("/Index", index);
    dict.replaceKey("/W", widths);
    dict.replaceKey("/Length", QOH::newInteger(entries.size()));
    return QByteArray::number(number) + " 0 obj\n" + QByteArray::fromStdString(dict.unparse()) + "\nstream\n" +
           entries + "\nendstream\nendobj\n";
}

}  // namespace

namespace incrementalupdate {

Revision build(const QByteArray& file, QPDF& pdf, const std::set<QPDFObjGen>& objects)
{
    Revision revision;
    if (pdf.isEncrypted()) {
        revision.outcome = Outcome::Encrypted;
        return revision;
    }
    const LastSection previous = lastSection(file);
    if (previous.offset < 0) {
        revision.outcome = Outcome::NoCrossReference;
        return revision;
    }

    QByteArray& out = revision.bytes;
    if (!file.endsWith('\n') && !file.endsWith('\r'))
        out += '\n';
    // std::set keeps them sorted by number: consecutive numbers share one subsection.
    QList<QPair<QPDFObjGen, qint64>> written;
    try {
        for (const QPDFObjGen& id : objects) {
            written.append({id, file.size() + out.size()});
            out += objectText(pdf.getObject(id));
        }
    } catch (const std::exception& e) {
        revision.outcome = Outcome::Unreadable;
        revision.detail = QString::fromUtf8(e.what());
        revision.bytes.clear();
        return revision;
    }
    // Warnings of the file's reading and of the objects' reading alike.
    if (pdf.anyWarnings()) {
        revision.outcome = Outcome::Damaged;
        revision.detail = QString::fromUtf8(pdf.getWarnings().front().what());
        revision.bytes.clear();
        return revision;
    }

    QOH oldTrailer = pdf.getTrailer();
    long long size = oldTrailer.getKey("/Size").isInteger() ? oldTrailer.getKey("/Size").getIntValue() : 0;
    for (const QPDFObjGen& id : objects)
        size = std::max<long long>(size, id.getObj() + 1);
    QOH trailer = QOH::newDictionary();
    for (const char* key : {"/Root", "/Info", "/ID"})
        if (oldTrailer.hasKey(key))
            trailer.replaceKey(key, oldTrailer.getKey(key));
    trailer.replaceKey("/Prev", QOH::newInteger(previous.offset));

    const qint64 sectionAt = file.size() + out.size();
    if (previous.isStream) {
        out += stream(written, int(size), sectionAt, trailer);
    } else {
        trailer.replaceKey("/Size", QOH::newInteger(size));
        out += table(written) + "trailer\n" + QByteArray::fromStdString(trailer.unparse()) + '\n';
    }
    out += "startxref\n" + QByteArray::number(sectionAt) + "\n%%EOF\n";
    revision.outcome = Outcome::Built;
    return revision;
}

}  // namespace incrementalupdate
