#include "PageTreeView.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace pagetreeview {

using QOH = QPDFObjectHandle;

namespace {

// The indirect objects named anywhere inside the object's own (direct) values.
void namedObjects(QOH object, std::set<QPDFObjGen>& named)
{
    std::vector<QOH> values{object.isStream() ? object.getDict() : object};
    bool top = true;
    while (!values.empty()) {
        QOH value = values.back();
        values.pop_back();
        if (value.isIndirect() && !top) {
            named.insert(value.getObjGen());
            continue;
        }
        top = false;
        if (value.isDictionary()) {
            for (const auto& [key, item] : value.ditems())
                values.push_back(item);
        } else if (value.isArray()) {
            for (int k = 0; k < value.getArrayNItems(); ++k)
                values.push_back(value.getArrayItem(k));
        }
    }
}

// Tells a page from an inner node of the page tree by its bytes where that is plain to
// see, so that the walk need not have qpdf parse a thousand page dictionaries (most of
// the view's cost on a merged file): an object listed at an offset of its own that starts
// there as "N G obj <<" and whose bytes, up to where the next listed object starts, hold
// no "/Kids" and no "stream" at all is a dictionary without /Kids. Anything else is left
// to qpdf.
class PlainDictionaries
{
public:
    PlainDictionaries(QByteArrayView file, const std::map<QPDFObjGen, QPDFXRefEntry>& table)
        : m_file(file), m_table(table)
    {
        for (const auto& [id, entry] : table)
            if (entry.getType() == 1)
                m_starts.push_back(entry.getOffset());
        std::sort(m_starts.begin(), m_starts.end());
    }

    bool withoutKids(QPDFObjGen id) const
    {
        const auto entry = m_table.find(id);
        if (entry == m_table.end() || entry->second.getType() != 1)
            return false;
        const qint64 start = entry->second.getOffset();
        const auto next = std::upper_bound(m_starts.begin(), m_starts.end(), start);
        const qint64 end = next == m_starts.end() ? m_file.size() : std::min<qint64>(*next, m_file.size());
        if (start < 0 || start >= end)
            return false;
        const QByteArrayView bytes(m_file.constData() + start, end - start);
        const QByteArray header = QByteArray::number(id.getObj()) + ' ' + QByteArray::number(id.getGen()) + " obj";
        if (!bytes.startsWith(header))
            return false;
        qsizetype at = header.size();
        while (at < bytes.size() && isWhite(bytes[at]))
            ++at;
        // A stream starts with its dictionary too: it is no page.
        return bytes.sliced(at).startsWith("<<") && !bytes.contains("/Kids") && !bytes.contains("stream");
    }

private:
    static bool isWhite(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

    QByteArrayView m_file;
    const std::map<QPDFObjGen, QPDFXRefEntry>& m_table;
    std::vector<qint64> m_starts;
};

}  // namespace

QByteArray of(QByteArrayView file, const std::vector<int>& writtenPages, std::vector<QPDFObjGen>* pageObjects,
              PageListing listing)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("view", file.data(), size_t(file.size()));
    const std::map<QPDFObjGen, QPDFXRefEntry> table = pdf.getXRefTable();
    if (table.empty() || pdf.isEncrypted())
        return {};
    QOH root = pdf.getRoot();
    std::set<QPDFObjGen> listed{root.getObjGen(), table.rbegin()->first};
    std::vector<QOH> written{root};
    // The form, its field list and its default resources (and their kinds, /Font ...)
    // take what the fields bring along.
    QOH form = root.getKey("/AcroForm");
    if (form.isIndirect())
        written.push_back(form);
    if (form.isDictionary()) {
        for (const char* key : {"/Fields", "/DR"})
            if (form.getKey(key).isIndirect())
                written.push_back(form.getKey(key));
        QOH resources = form.getKey("/DR");
        if (resources.isDictionary())
            for (const auto& [kind, entries] : resources.ditems())
                if (entries.isIndirect())
                    written.push_back(entries);
    }
    // The page tree in page order, walked with a stack of its own; a node met twice is
    // not entered again. The walk keeps its own record of the nodes met: the objects
    // listed already (the highest-numbered one may well be a page) are still pages.
    std::vector<QOH> pages;
    std::set<QPDFObjGen> met;
    const QOH top = root.getKey("/Pages");
    const PlainDictionaries plain(file, table);
    bool flat = true;   // no inner node below the root
    std::vector<QOH> nodes{top};
    while (!nodes.empty()) {
        QOH node = nodes.back();
        nodes.pop_back();
        if (!node.isIndirect() || met.count(node.getObjGen()))
            continue;
        // A page seen to be one by its bytes is not parsed (a reference alone is kept).
        if (!(node.getObjGen() == top.getObjGen()) && plain.withoutKids(node.getObjGen())) {
            met.insert(node.getObjGen());
            pages.push_back(node);
            continue;
        }
        if (!node.isDictionary())
            continue;
        met.insert(node.getObjGen());
        QOH kids = node.getKey("/Kids");
        const bool page = !node.hasKey("/Kids") && !(node.getObjGen() == top.getObjGen());
        if (page)
            pages.push_back(node);
        else
            listed.insert(node.getObjGen());
        flat = flat && (page || node.getObjGen() == top.getObjGen());
        for (int k = kids.isArray() ? kids.getArrayNItems() : 0; k > 0; --k)
            nodes.push_back(kids.getArrayItem(k - 1));
    }
    if (listing == PageListing::Every || (listing == PageListing::WrittenOnlyWhenFlat && !flat))
        for (const QOH& page : pages)
            listed.insert(page.getObjGen());
    // A page written back with its annotations: the list (when an object of its own)
    // and each annotation may be written back too.
    for (int index : writtenPages) {
        if (index < 0 || size_t(index) >= pages.size())
            continue;
        QOH page = pages[size_t(index)];
        written.push_back(page);
        QOH annots = page.getKey("/Annots");
        if (annots.isIndirect())
            written.push_back(annots);
        for (int k = 0; annots.isArray() && k < annots.getArrayNItems(); ++k)
            if (annots.getArrayItem(k).isIndirect())
                written.push_back(annots.getArrayItem(k));
    }
    // What the written objects name must be readable in the view: qpdf drops a key whose
    // value it cannot read when it writes the dictionary again.
    for (const QOH& object : written) {
        listed.insert(object.getObjGen());
        namedObjects(object, listed);
    }
    // A file qpdf mended while reading (a table rebuilt, an object it could not parse)
    // is read whole, so that whoever builds on it sees what qpdf saw.
    if (pdf.anyWarnings())
        return {};
    const bool lineEnded = file.endsWith('\n') || file.endsWith('\r');
    const qsizetype sectionAt = file.size() + (lineEnded ? 0 : 1);
    QByteArray section = lineEnded ? "xref\n" : "\nxref\n";
    for (const QPDFObjGen& id : listed) {
        const auto entry = table.find(id);
        if (entry == table.end())
            continue;   // named but not in the file: null in the view as in the file
        if (entry->second.getType() != 1)
            return {};
        section += QByteArray::number(id.getObj()) + " 1\n" +
                   QByteArray::number(qlonglong(entry->second.getOffset())).rightJustified(10, '0') + ' ' +
                   QByteArray::number(id.getGen()).rightJustified(5, '0') + " n\r\n";
    }
    QOH trailer = QOH::newDictionary();
    for (const char* key : {"/Size", "/Root", "/Info", "/ID"})
        if (pdf.getTrailer().hasKey(key))
            trailer.replaceKey(key, pdf.getTrailer().getKey(key));
    section += "trailer\n" + QByteArray::fromStdString(trailer.unparse()) + "\nstartxref\n" +
               QByteArray::number(sectionAt) + "\n%%EOF\n";
    if (pageObjects) {
        pageObjects->clear();
        pageObjects->reserve(pages.size());
        for (const QOH& page : pages)
            pageObjects->push_back(page.getObjGen());
    }
    return section;
}

}  // namespace pagetreeview
