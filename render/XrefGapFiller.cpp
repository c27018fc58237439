#include "XrefGapFiller.h"

#include <QBuffer>
#include <QByteArrayView>
#include <QDebug>
#include <QFileDevice>

#include <cstdio>
#include <map>
#include <vector>

namespace {

// A table with more numbers than it has entries by this much is not filled: a file whose
// objects carry huge numbers would get a table of gigabytes.
constexpr qint64 kMostFreeEntries = 4'000'000;

bool isWhite(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == '\0';
}

struct Cursor
{
    const QByteArray& text;
    qsizetype at = 0;

    void skipWhite()
    {
        while (at < text.size() && isWhite(text[at]))
            ++at;
    }
    // A run of digits after white space; false when there is none or it is too long.
    bool number(qint64* value)
    {
        skipWhite();
        const qsizetype start = at;
        qint64 n = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 18)
            n = n * 10 + (text[at++] - '0');
        *value = n;
        return at > start && (at >= text.size() || text[at] < '0' || text[at] > '9');
    }
    // A view, not a copy of the rest: a table of many subsections asks this once for each.
    bool startsWith(const char* word) const { return QByteArrayView(text).sliced(at).startsWith(word); }
};

struct Entry
{
    qint64 offset = 0;
    qint64 generation = 0;
    char type = 'f';
};

// The value of a key in a trailer whose value is an integer; -1 when absent.
qint64 trailerInteger(const QByteArray& trailer, const char* key)
{
    const qsizetype at = trailer.indexOf(key);
    if (at < 0)
        return -1;
    Cursor c{trailer, at + qsizetype(qstrlen(key))};
    qint64 value = -1;
    return c.number(&value) ? value : -1;
}

}  // namespace

void XrefGapFiller::written(const char* data, qint64 size)
{
    m_total += size;
    if (size >= kTailBytes) {
        m_tail = QByteArray(data + (size - kTailBytes), kTailBytes);
        return;
    }
    m_tail.append(data, qsizetype(size));
    if (m_tail.size() > 2 * kTailBytes)
        m_tail.remove(0, m_tail.size() - kTailBytes);
}

QByteArray XrefGapFiller::filled(const QByteArray& section)
{
    if (!section.startsWith("xref"))
        return {};
    // The line end the writer used, for the lines written anew.
    Cursor c{section, 4};
    QByteArray lineEnd;
    while (c.at < section.size() && (section[c.at] == '\r' || section[c.at] == '\n') && lineEnd.size() < 2)
        lineEnd += section[c.at++];
    if (lineEnd.isEmpty())
        return {};

    std::map<qint64, Entry> entries;
    int subsections = 0;
    while (true) {
        c.skipWhite();
        if (c.at >= section.size())
            return {};
        if (c.startsWith("trailer"))
            break;
        qint64 first = 0;
        qint64 count = 0;
        if (!c.number(&first) || !c.number(&count) || count > section.size() / 18)
            return {};
        ++subsections;
        for (qint64 k = 0; k < count; ++k) {
            Entry entry;
            if (!c.number(&entry.offset) || !c.number(&entry.generation))
                return {};
            c.skipWhite();
            if (c.at >= section.size() || (section[c.at] != 'n' && section[c.at] != 'f'))
                return {};
            entry.type = section[c.at++];
            entries[first + k] = entry;
        }
    }
    const QByteArray trailer = section.mid(c.at);
    const qsizetype dictionaryEnd = trailer.indexOf("startxref");
    const QByteArray dictionary = trailer.left(dictionaryEnd < 0 ? trailer.size() : dictionaryEnd);
    // An update's gaps are the earlier sections' objects: free entries would hide them.
    if (dictionary.contains("/Prev") || dictionary.contains("/XRefStm"))
        return {};
    const qint64 size = trailerInteger(dictionary, "/Size");
    if (size <= 0 || entries.empty() || entries.begin()->first < 0 || entries.rbegin()->first >= size)
        return {};
    if (subsections == 1 && qint64(entries.size()) == size)
        return {};
    if (size - qint64(entries.size()) > kMostFreeEntries)
        return {};

    // The free entries form a list through their offset fields, from entry 0 on.
    std::vector<qint64> freeNumbers;
    for (qint64 n = 0; n < size; ++n) {
        const auto found = entries.find(n);
        if (found == entries.end() || found->second.type == 'f')
            freeNumbers.push_back(n);
    }
    if (freeNumbers.empty() || freeNumbers.front() != 0)
        return {};   // object 0 in use: no table to trust

    const QByteArray entryEnd = lineEnd.size() == 2 ? lineEnd : QByteArray(" ") + lineEnd;
    QByteArray table;
    table.reserve(qsizetype(64 + size * 20) + trailer.size());
    table += "xref" + lineEnd + "0 " + QByteArray::number(size) + lineEnd;
    size_t nextFree = 1;
    char line[32];
    for (qint64 n = 0; n < size; ++n) {
        const auto found = entries.find(n);
        if (found != entries.end() && found->second.type == 'n') {
            std::snprintf(line, sizeof line, "%010lld %05lld n", static_cast<long long>(found->second.offset),
                          static_cast<long long>(found->second.generation));
        } else {
            const qint64 next = nextFree < freeNumbers.size() ? freeNumbers[nextFree] : 0;
            ++nextFree;
            // A number never used gets generation 0; a freed one keeps the generation its
            // entry gave (65535 for entry 0).
            const qint64 generation = found != entries.end() ? found->second.generation : 0;
            std::snprintf(line, sizeof line, "%010lld %05lld f", static_cast<long long>(next),
                          static_cast<long long>(generation));
        }
        table += line;
        table += entryEnd;
    }
    table += trailer;
    return table;
}

bool XrefGapFiller::mend(QIODevice& device) const
{
    const qint64 tailStart = m_total - m_tail.size();
    const qsizetype at = m_tail.lastIndexOf("startxref");
    if (at < 0)
        return true;
    Cursor c{m_tail, at + 9};
    qint64 tableAt = -1;
    if (!c.number(&tableAt) || tableAt >= m_total)
        return true;
    if (tableAt < tailStart) {
        qDebug() << "[save] cross-reference table of" << (m_total - tableAt) << "bytes left as written";
        return true;
    }
    const QByteArray table = filled(m_tail.mid(qsizetype(tableAt - tailStart)));
    if (table.isEmpty())
        return true;
    if (!device.seek(tableAt) || device.write(table) != table.size())
        return false;
    const qint64 end = tableAt + table.size();
    if (end < m_total) {
        if (auto* file = qobject_cast<QFileDevice*>(&device))
            return file->resize(end);
        if (auto* buffer = qobject_cast<QBuffer*>(&device)) {
            buffer->buffer().resize(qsizetype(end));
            return true;
        }
        return false;
    }
    return true;
}
