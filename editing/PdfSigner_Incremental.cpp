#include "PdfSigner.h"

#include <QList>
#include <QPair>

#include <qpdf/Buffer.hh>

#include <algorithm>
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

// Offset of the cross-reference section that the input's last "startxref" names, when a
// table ("xref") or a stream object ("n g obj") starts there; -1 otherwise. The new section
// points back to it, so readers find every earlier revision through it.
qint64 previousXrefOffset(const QByteArray& input)
{
    const qsizetype keyword = input.lastIndexOf("startxref");
    if (keyword < 0)
        return -1;
    qsizetype i = keyword + 9;
    while (i < input.size() && isPdfSpace(input.at(i)))
        ++i;
    qint64 offset = 0;
    int digits = 0;
    for (; i < input.size() && isDigit(input.at(i)) && digits < 18; ++i, ++digits)
        offset = offset * 10 + (input.at(i) - '0');
    if (digits == 0 || offset >= input.size())
        return -1;
    qsizetype at = qsizetype(offset);
    while (at < input.size() && isPdfSpace(input.at(at)))
        ++at;
    if (input.mid(at, 4) == "xref")
        return offset;
    // "n g obj": two numbers, then the keyword.
    for (int number = 0; number < 2; ++number) {
        const qsizetype start = at;
        while (at < input.size() && isDigit(input.at(at)))
            ++at;
        if (at == start)
            return -1;
        while (at < input.size() && isPdfSpace(input.at(at)))
            ++at;
    }
    return input.mid(at, 3) == "obj" ? offset : -1;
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

// One classic entry: ten digits of offset, five of generation, "n", a two-byte line end.
QByteArray xrefEntry(qint64 offset, int generation)
{
    return QByteArray::number(offset).rightJustified(10, '0') + ' ' +
           QByteArray::number(generation).rightJustified(5, '0') + " n\r\n";
}

}  // namespace

bool PdfSigner::buildIncrementalUpdate(QByteArray& image, qsizetype* searchFrom)
{
    // New objects would have to be encrypted with the document's key; the earlier
    // signature must not be given up for that, so such a document is not signed.
    if (m_qpdf.isEncrypted())
        return fail(QStringLiteral("Cannot add a signature to an encrypted signed PDF"));
    const qint64 previous = previousXrefOffset(m_input);
    if (previous < 0)
        return fail(QStringLiteral("Cannot add a signature: the signed PDF's cross-reference data is damaged"));

    image = m_input;
    if (!image.endsWith('\n') && !image.endsWith('\r'))
        image += '\n';
    *searchFrom = image.size();

    // Sorted by number: consecutive numbers share one subsection of the table.
    QList<QPair<QPDFObjGen, qint64>> written;
    for (const QPDFObjGen& id : m_changedObjects) {
        written.append({id, image.size()});
        image += objectText(m_qpdf.getObject(id));
    }

    const qint64 xrefAt = image.size();
    image += "xref\n";
    for (qsizetype first = 0; first < written.size();) {
        qsizetype last = first;
        while (last + 1 < written.size() &&
               written[last + 1].first.getObj() == written[last].first.getObj() + 1)
            ++last;
        image += QByteArray::number(written[first].first.getObj()) + ' ' +
                 QByteArray::number(last - first + 1) + '\n';
        for (qsizetype i = first; i <= last; ++i)
            image += xrefEntry(written[i].second, written[i].first.getGen());
        first = last + 1;
    }

    QOH oldTrailer = m_qpdf.getTrailer();
    long long size = oldTrailer.getKey("/Size").isInteger() ? oldTrailer.getKey("/Size").getIntValue() : 0;
    for (const QPDFObjGen& id : m_changedObjects)
        size = std::max<long long>(size, id.getObj() + 1);
    QOH trailer = QOH::newDictionary();
    trailer.replaceKey("/Size", QOH::newInteger(size));
    for (const char* key : {"/Root", "/Info", "/ID"})
        if (oldTrailer.hasKey(key))
            trailer.replaceKey(key, oldTrailer.getKey(key));
    trailer.replaceKey("/Prev", QOH::newInteger(previous));
    image += "trailer\n" + QByteArray::fromStdString(trailer.unparse()) + "\nstartxref\n" +
             QByteArray::number(xrefAt) + "\n%%EOF\n";

    if (image.size() >= kMaxSignableSize)
        return fail(QStringLiteral("PDF too large to sign (2 GiB or more)"));
    return true;
}
