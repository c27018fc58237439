#include "PageFileUpdate.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <unistd.h>

#include "FileSync.h"
#include "FormFieldCarrier.h"
#include "FormFieldLinker.h"
#include "IncrementalUpdate.h"
#include "InheritedAttributes.h"
#include "LinkDestinations.h"
#include "ObjectIndex.h"
#include "PageSources.h"
#include "PageTree.h"
#include "PdfEditor.h"
#include "PdfValue.h"
#include "SingleSectionWriter.h"
#include "UpdateObjects.h"

namespace {

// Outline chains are followed this far at most; a damaged one ends there too.
constexpr int kMaxOutlineSiblings = 1 << 20;

// Makes the items of one sibling list (and, depth first, their children) under parent.
// Returns the first and the last item.
std::pair<PdfValue, PdfValue> makeItems(UpdateObjects& objects, const std::vector<PdfValue>& pages,
                                        const QList<OutlineNode>& nodes, const PdfValue& parent)
{
    std::vector<PdfValue> items;
    for (const OutlineNode& node : nodes) {
        PdfValue item = PdfValue::dictionary();
        item.set("Title", PdfValue::text(node.title));
        item.set("Parent", parent);
        if (node.pageIndex >= 0 && size_t(node.pageIndex) < pages.size())
            item.set("Dest", PdfValue::array({pages[size_t(node.pageIndex)], PdfValue::name("XYZ"), PdfValue(),
                                              PdfValue(), PdfValue()}));
        const PdfValue reference = objects.add(std::move(item));
        if (!items.empty()) {
            objects.edit(reference.objectNumber()).set("Prev", items.back());
            objects.edit(items.back().objectNumber()).set("Next", reference);
        }
        if (!node.children.isEmpty()) {
            const auto [first, last] = makeItems(objects, pages, node.children, reference);
            PdfValue& made = objects.edit(reference.objectNumber());
            made.set("First", first);
            made.set("Last", last);
            made.set("Count", PdfValue::integer(PdfEditor::countOutlineNodes(node.children)));
        }
        items.push_back(reference);
    }
    return {items.front(), items.back()};
}

// The file's outline dictionary (a reference) and its last top-level item, found by
// following the chain from /First as readers do; nullopt when the file has no outline
// that items can be added to.
std::optional<std::pair<PdfValue, PdfValue>> outlineEnd(UpdateObjects& objects, const PdfValue& catalog)
{
    const PdfValue reference = catalog.get("Outlines");
    const PdfValue outlines = objects.read(reference);
    if (!reference.isReference() || !outlines.isDictionary() || !outlines.get("First").isReference())
        return std::nullopt;
    std::set<int> met;
    PdfValue last = outlines.get("First");
    for (int k = 0; k < kMaxOutlineSiblings; ++k) {
        met.insert(last.objectNumber());
        const PdfValue next = objects.read(last).get("Next");
        if (!next.isReference() || met.count(next.objectNumber()) || !objects.read(next).isDictionary())
            break;
        last = next;
    }
    if (!objects.read(last).isDictionary())
        return std::nullopt;
    return std::make_pair(reference, last);
}

// A title as PDF stores it: UTF-16 after its byte-order mark, else PDFDocEncoding (read
// as Latin-1, which agrees with it on every character a generic title holds).
QString titleText(const PdfValue& title)
{
    const std::string& bytes = title.text();
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xfe && static_cast<unsigned char>(bytes[1]) == 0xff) {
        QString text;
        for (size_t k = 2; k + 1 < bytes.size(); k += 2)
            text += QChar(char16_t((static_cast<unsigned char>(bytes[k]) << 8) | static_cast<unsigned char>(bytes[k + 1])));
        return text;
    }
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

// The file's own items whose title is a generic "Page N" and whose destination names its
// page directly (as the outlines this program writes do) get the number of the page they
// now lead to: pages were inserted before theirs. Walked with a stack of its own; an item
// met twice is not entered again.
void renumberGenericTitles(UpdateObjects& objects, const PdfValue& outlines, const std::vector<PdfValue>& pages)
{
    std::map<int, int> pageIndex;
    for (size_t i = 0; i < pages.size(); ++i)
        pageIndex.emplace(pages[i].objectNumber(), int(i));
    std::vector<PdfValue> items{objects.read(outlines).get("First")};
    std::set<int> met;
    while (!items.empty() && met.size() < size_t(kMaxOutlineSiblings)) {
        const PdfValue reference = items.back();
        items.pop_back();
        if (!reference.isReference() || !met.insert(reference.objectNumber()).second)
            continue;
        const PdfValue item = objects.read(reference);
        if (!item.isDictionary())
            continue;
        items.push_back(item.get("Next"));
        items.push_back(item.get("First"));
        const PdfValue title = objects.read(item.get("Title"));
        if (title.kind() != PdfValue::Kind::String || !PdfEditor::isGenericPageTitle(titleText(title)))
            continue;
        const PdfValue dest = objects.read(item.get("Dest"));
        if (!dest.isArray() || dest.items().empty() || !dest.items()[0].isReference())
            continue;
        const auto page = pageIndex.find(dest.items()[0].objectNumber());
        if (page == pageIndex.end())
            continue;
        const QString renumbered = QStringLiteral("Page %1").arg(page->second + 1);
        if (titleText(title) != renumbered)
            objects.edit(reference.objectNumber()).set("Title", PdfValue::text(renumbered));
    }
}

void attachOutline(UpdateObjects& objects, const PdfValue& root, const std::vector<PdfValue>& pages,
                   const QList<OutlineNode>& outline, PageFileUpdate::OutlineChange change)
{
    const PdfValue catalog = objects.read(root);
    const long long count = PdfEditor::countOutlineNodes(outline);
    if (change == PageFileUpdate::OutlineChange::Append) {
        if (const auto end = outlineEnd(objects, catalog)) {
            const auto& [outlines, last] = *end;
            renumberGenericTitles(objects, outlines, pages);
            if (outline.isEmpty())
                return;
            const auto [first, newLast] = makeItems(objects, pages, outline, outlines);
            objects.edit(last.objectNumber()).set("Next", first);
            objects.edit(first.objectNumber()).set("Prev", last);
            PdfValue& dict = objects.edit(outlines.objectNumber());
            dict.set("Last", newLast);
            const PdfValue had = dict.get("Count");
            const long long shown = had.kind() == PdfValue::Kind::Integer ? had.integerValue() : 0;
            dict.set("Count", PdfValue::integer(shown < 0 ? shown - count : shown + count));
            return;
        }
    }
    if (outline.isEmpty())
        return;
    PdfValue outlinesDict = PdfValue::dictionary();
    outlinesDict.set("Type", PdfValue::name("Outlines"));
    const PdfValue outlines = objects.add(std::move(outlinesDict));
    const auto [first, last] = makeItems(objects, pages, outline, outlines);
    PdfValue& made = objects.edit(outlines.objectNumber());
    made.set("First", first);
    made.set("Last", last);
    made.set("Count", PdfValue::integer(count));
    objects.edit(root.objectNumber()).set("Outlines", outlines);
}


// The form's claim that signatures cover the file's bytes (/SigFlags bit 2) taken away.
void dropAppendOnly(UpdateObjects& objects, const PdfValue& root)
{
    const PdfValue listed = objects.read(root).get("AcroForm");
    const PdfValue form = objects.read(listed);
    const PdfValue flags = objects.read(form.get("SigFlags"));
    if (!form.isDictionary() || flags.kind() != PdfValue::Kind::Integer || !(flags.integerValue() & 2))
        return;
    PdfValue& edited = listed.isReference() ? objects.edit(listed.objectNumber())
                                            : *objects.edit(root.objectNumber()).find("AcroForm");
    if (flags.integerValue() & 1)
        edited.set("SigFlags", PdfValue::integer(1));
    else
        edited.remove("SigFlags");
}

// The cross-reference streams of the document PDFium read, which its whole save writes
// again as objects of their own that nothing names (its own sections are tables): taken
// out of the file.
void freeCarriedSections(UpdateObjects& objects, ObjectIndex& index, QByteArrayView file)
{
    if (index.lastSectionIsStream())
        return;
    std::vector<std::pair<std::int64_t, int>> starts;
    for (int number = 0; number < index.size(); ++number)
        if (index.offset(number) >= 0)
            starts.emplace_back(index.offset(number), number);
    std::sort(starts.begin(), starts.end());
    for (qsizetype at = file.indexOf("/XRef"); at >= 0; at = file.indexOf("/XRef", at + 5)) {
        const auto after = std::upper_bound(starts.begin(), starts.end(), std::make_pair(std::int64_t(at), INT_MAX));
        if (after == starts.begin())
            continue;
        const int number = std::prev(after)->second;
        bool stream = false;
        const PdfValue dict = index.object(number, &stream, true);
        // Named by nothing, it goes with the objects the update takes out (freeUnnamed).
        if (stream && dict.get("Type").parsed().isName("XRef"))
            objects.dropped(PdfValue::reference(number, index.generation(number)));
    }
}

// The document information's /Producer as it was (empty: none).
void restoreProducer(UpdateObjects& objects, const PdfValue& info, const QString& producer)
{
    if (!info.isReference())
        return;
    const PdfValue dict = objects.read(info);
    const PdfValue now = objects.read(dict.get("Producer"));
    if (!dict.isDictionary() || (now.kind() == PdfValue::Kind::String ? titleText(now) : QString()) == producer)
        return;
    PdfValue& edited = objects.edit(info.objectNumber());
    if (producer.isEmpty())
        edited.remove("Producer");
    else
        edited.set("Producer", PdfValue::text(producer));
}

// No link of the pages is given its destination: the sources of those that have links
// are told to the user.
void linksNotGiven(const QList<PageOrigin>& origins, PageSources& sources)
{
    for (const PageOrigin& origin : origins) {
        if (!origin.hasSource() || origin.inPlace)
            continue;
        const PageSources::Page* page = sources.page(origin.sourcePath, origin.page);
        if (!page) {
            sources.linksNotKept(origin.sourcePath);
            continue;
        }
        for (const PageSources::Annotation& annotation : page->annotations)
            if (annotation.target != PageSources::Annotation::Target::None)
                sources.linksNotKept(origin.sourcePath);
    }
}

// A file the pages of a written file came from, read with the program's own reader for
// what its pages take from the nodes above them.
class PageTreeReading
{
public:
    explicit PageTreeReading(const QString& path) : m_file(path)
    {
        if (!m_file.open(QIODevice::ReadOnly) || m_file.size() <= 0 || !(m_data = m_file.map(0, m_file.size())))
            throw std::runtime_error(("read " + path + ": " + m_file.errorString()).toStdString());
        m_index = std::make_unique<ObjectIndex>(QByteArrayView(reinterpret_cast<const char*>(m_data), m_file.size()));
        m_pages = pagetree::pagesOf(m_index->resolve(m_index->trailer().get("Root")), topLevelOf(*m_index));
        for (const PdfValue& page : m_pages)
            m_numbers.emplace(page.objectNumber(), page.generation());
        m_inherited = std::make_unique<InheritedAttributes>(topLevelOf(*m_index));
    }
    ~PageTreeReading()
    {
        m_inherited.reset();
        m_index.reset();
        if (m_data)
            m_file.unmap(m_data);
    }
    PageTreeReading(const PageTreeReading&) = delete;
    PageTreeReading& operator=(const PageTreeReading&) = delete;

    // An object read with its dictionary's values kept as their text.
    static std::function<PdfValue(const PdfValue&)> topLevelOf(ObjectIndex& file)
    {
        return [&file](const PdfValue& value) {
            bool stream = false;
            return value.isReference() ? file.object(value.objectNumber(), &stream, true) : value;
        };
    }

    // What the page object (a reference into this file) draws with; none when the file
    // has no such page.
    std::optional<InheritedAttributes::Values> ofObject(const PdfValue& page)
    {
        const auto found = m_numbers.find(page.objectNumber());
        if (found == m_numbers.end() || found->second != page.generation())
            return std::nullopt;
        return m_inherited->effective(topLevelOf(*m_index)(page));
    }
    // The same for the page at index (0-based).
    std::optional<InheritedAttributes::Values> ofPage(int index)
    {
        if (index < 0 || size_t(index) >= m_pages.size())
            return std::nullopt;
        return m_inherited->effective(topLevelOf(*m_index)(m_pages[size_t(index)]));
    }

private:
    QFile m_file;
    uchar* m_data = nullptr;
    std::unique_ptr<ObjectIndex> m_index;
    std::vector<PdfValue> m_pages;
    std::map<int, int> m_numbers;   // page object number -> generation
    std::unique_ptr<InheritedAttributes> m_inherited;
};

// Each page of a document changed in place (the file at keptFrom, whose object numbers
// PDFium keeps) that now draws with another size, turn, crop or resources than it did
// where it came from is given, on itself, what it drew with there: a page PDFium moved
// under another node, a page left under a node changed by another page's move, and a
// page PDFium imported under a node that gives what its source page never had (a turn, a
// crop). What a page had nowhere is given as its default (no turn, no resources, its
// media box as crop).
void keepInherited(UpdateObjects& objects, ObjectIndex& index, const std::vector<PdfValue>& pages,
                   const QString& keptFrom, const QList<PageOrigin>& origins)
{
    std::map<QString, std::unique_ptr<PageTreeReading>> readings;
    const auto reading = [&readings](const QString& path) -> PageTreeReading& {
        std::unique_ptr<PageTreeReading>& made = readings[path];
        if (!made)
            made = std::make_unique<PageTreeReading>(path);
        return *made;
    };
    PageTreeReading& kept = reading(keptFrom);
    const auto topLevel = PageTreeReading::topLevelOf(index);
    InheritedAttributes written(topLevel);
    for (size_t i = 0; i < pages.size(); ++i) {
        std::optional<InheritedAttributes::Values> wanted = kept.ofObject(pages[i]);
        // An imported page holds what its source gave it itself; only what the source
        // never had can come from the node it now stands under.
        const bool imported = !wanted;
        if (imported && qsizetype(i) < origins.size() && origins[qsizetype(i)].hasSource())
            wanted = reading(origins[qsizetype(i)].sourcePath).ofPage(origins[qsizetype(i)].page);
        if (!wanted)
            continue;
        const PdfValue page = topLevel(pages[i]);
        const InheritedAttributes::Values has = written.effective(page);
        for (int k = 0; k < InheritedAttributes::kKeyCount; ++k) {
            const char* key = InheritedAttributes::kKeys[k];
            const std::optional<PdfValue>& want = (*wanted)[size_t(k)];
            const std::optional<PdfValue>& got = has[size_t(k)];
            if (page.has(key) && !page.get(key).parsed().isNull())
                continue;   // the page's own value
            if (want ? (got && InheritedAttributes::same(*want, *got)) : !got)
                continue;
            PdfValue value;
            if (want && !imported)
                value = *want;
            else if (want)
                continue;   // named in its source's numbering
            else if (std::string_view(key) == "Rotate")
                value = PdfValue::integer(0);
            else if (std::string_view(key) == "Resources")
                value = PdfValue::dictionary();
            else if (std::string_view(key) == "CropBox" && has[1])
                value = *has[1];
            else
                continue;   // no media box anywhere: nothing sound to give
            objects.editTopLevel(pages[i].objectNumber()).set(key, value);
        }
    }
}

// Beads of article threads whose page is no longer in the file (deleted, or left out of
// a new order) are taken out of their threads: the chain closes over them, a thread
// starts at its next bead kept, and a thread left without beads goes from the catalogue.
// The beads taken out, and what only they named (the page left out), go from the file.
void dropBeadsOfGonePages(UpdateObjects& objects, const PdfValue& root, const std::vector<PdfValue>& pages)
{
    constexpr size_t kMaxBeads = size_t(1) << 20;
    std::set<int> inFile;
    for (const PdfValue& page : pages)
        inFile.insert(page.objectNumber());
    const PdfValue listed = objects.read(root).get("Threads");
    const PdfValue threads = objects.read(listed);
    if (!threads.isArray())
        return;
    std::vector<PdfValue> keptThreads;
    bool changed = false;
    for (const PdfValue& thread : threads.items()) {
        const PdfValue threadDict = objects.read(thread);
        if (!thread.isReference() || !threadDict.isDictionary()) {
            keptThreads.push_back(thread);
            continue;
        }
        std::vector<PdfValue> chain;
        std::set<int> met;
        for (PdfValue bead = threadDict.get("F"); bead.isReference() && chain.size() < kMaxBeads;
             bead = objects.read(bead).get("N")) {
            if (!met.insert(bead.objectNumber()).second || !objects.read(bead).isDictionary())
                break;
            chain.push_back(bead);
        }
        std::vector<PdfValue> keptBeads;
        for (const PdfValue& bead : chain) {
            const PdfValue page = objects.read(bead).get("P");
            if (page.isReference() && inFile.count(page.objectNumber()))
                keptBeads.push_back(bead);
        }
        if (keptBeads.size() == chain.size()) {
            keptThreads.push_back(thread);
            continue;
        }
        changed = true;
        for (const PdfValue& bead : chain) {
            const PdfValue page = objects.read(bead).get("P");
            if (page.isReference() && inFile.count(page.objectNumber()))
                continue;
            const PdfValue value = objects.read(bead);
            objects.free(bead.objectNumber());
            objects.dropped(value.get("P"));
        }
        if (keptBeads.empty()) {
            const PdfValue value = threadDict;
            objects.free(thread.objectNumber());
            objects.dropped(value.get("I"));
            continue;
        }
        for (size_t k = 0; k < keptBeads.size(); ++k) {
            PdfValue& bead = objects.edit(keptBeads[k].objectNumber());
            bead.set("N", keptBeads[(k + 1) % keptBeads.size()]);
            bead.set("V", keptBeads[(k + keptBeads.size() - 1) % keptBeads.size()]);
        }
        if (threadDict.get("F").objectNumber() != keptBeads.front().objectNumber())
            objects.edit(thread.objectNumber()).set("F", keptBeads.front());
        keptThreads.push_back(thread);
    }
    if (!changed)
        return;
    if (listed.isReference()) {
        objects.edit(listed.objectNumber()) = PdfValue::array(keptThreads);
    } else if (keptThreads.empty()) {
        objects.edit(root.objectNumber()).remove("Threads");
    } else {
        objects.edit(root.objectNumber()).set("Threads", PdfValue::array(keptThreads));
    }
}

// What an update of the file writes: its objects (none when nothing changes), the
// trailer's keys but /Size and /Prev, and the /Size.
struct Update {
    std::vector<incrementalupdate::WrittenObject> objects;
    QByteArray trailer;
    int size = 0;
};

// The update for the file index reads. Throws with the reason when the file cannot take
// one.
Update buildUpdate(QByteArrayView file, ObjectIndex& index, const PageFileUpdate::Work& work, PageSources& sources)
{
    UpdateObjects objects(index);
    const PdfValue root = index.trailer().get("Root");
    if (!root.isReference())
        throw std::runtime_error("the file names no catalogue");
    const std::vector<PdfValue> pages =
        pagetree::pagesOf(index.resolve(root), [&index](const PdfValue& value) { return index.resolve(value); });

    const QList<PageOrigin>& origins = work.origins;
    if (!origins.isEmpty() && pages.size() != size_t(origins.size())) {
        qWarning().noquote() << "[PdfEditor] links and fields not given: the file has" << pages.size()
                             << "pages, made from" << origins.size();
        linksNotGiven(origins, sources);
    } else if (!origins.isEmpty()) {
        // The fields first: their objects are what the links and the outline then build
        // on. The program's own reading does the common case; qpdf what it declines.
        std::vector<incrementalupdate::WrittenObject> fields;
        if (FormFieldLinker::link(file, index, pages, origins, sources, fields) == FormFieldLinker::Outcome::Linked ||
            FormFieldCarrier::carry(file, origins, sources, fields))
            for (const incrementalupdate::WrittenObject& object : fields)
                objects.put(object);
        const LinkDestinations links(origins);
        for (qsizetype i = 0; i < origins.size(); ++i) {
            if (!origins[i].hasSource())
                continue;
            const PageSources::Page* source = sources.page(origins[i].sourcePath, origins[i].page);
            if (!source) {
                sources.linksNotKept(origins[i].sourcePath);
                continue;
            }
            if (!links.changes(int(i), *source))
                continue;
            try {
                if (!links.mend(objects, pages, int(i), *source))
                    sources.linksNotKept(origins[i].sourcePath);
            } catch (const std::exception& e) {
                qWarning().noquote() << "[PdfEditor] links of page" << i + 1 << "not mended:" << e.what();
                sources.linksNotKept(origins[i].sourcePath);
            }
        }
    }
    if (!work.inPlaceOf.isEmpty()) {
        try {
            keepInherited(objects, index, pages, work.inPlaceOf, origins);
        } catch (const std::exception& e) {
            qWarning().noquote() << "[PdfEditor] what the moved pages inherit not given:" << e.what();
        }
        try {
            dropBeadsOfGonePages(objects, root, pages);
        } catch (const std::exception& e) {
            qWarning().noquote() << "[PdfEditor] beads of the pages left out not taken out:" << e.what();
        }
    }
    if (work.documentRewritten) {
        dropAppendOnly(objects, root);
        freeCarriedSections(objects, index, file);
    }
    if (work.producer)
        restoreProducer(objects, index.trailer().get("Info"), *work.producer);
    if (work.outlineChange != PageFileUpdate::OutlineChange::Keep && !pages.empty())
        attachOutline(objects, root, pages, work.outline, work.outlineChange);
    // What the links gave up (actions, destinations of their own) and nothing else names.
    objects.freeUnnamed(file);
    Update update;
    if (objects.empty())
        return update;
    update.size = objects.size();
    for (const char* key : {"Root", "Info", "ID"}) {
        if (!index.trailer().has(key))
            continue;
        update.trailer += '/';
        update.trailer += key;
        update.trailer += ' ';
        index.trailer().get(key).write(update.trailer);
    }
    update.objects = objects.take();
    return update;
}

// Copies length bytes of the descriptor's file from one offset to another, the two ranges
// apart, in the kernel where it can (nothing passes through this process's memory), else
// through a buffer. False (errno set) when a read or write failed.
bool copyWithinFile(int fd, qint64 from, qint64 to, qint64 length)
{
    bool kernel = true;
    QByteArray buffer;
    while (length > 0) {
        if (kernel) {
            off64_t in = from, out = to;
            const ssize_t n = ::copy_file_range(fd, &in, fd, &out, size_t(std::min<qint64>(length, qint64(1) << 30)), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0) {
                from += n;
                to += n;
                length -= n;
                continue;
            }
            // Not offered for this file (its system, the kernel), or the source ended.
            if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return false;
            kernel = false;
            buffer.resize(qsizetype(std::min<qint64>(length, qint64(1) << 20)));
        }
        const ssize_t got = ::pread(fd, buffer.data(), size_t(std::min<qint64>(length, buffer.size())), off_t(from));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            return false;
        }
        if (!filesync::writeAt(fd, QByteArray::fromRawData(buffer.constData(), got), to))
            return false;
        from += got;
        to += got;
        length -= got;
    }
    return true;
}

// The pieces of a file being written after the bytes of another on one descriptor: those
// made here gathered into writes of a size the system takes at little cost per byte, the
// ranges of the earlier file copied within it.
class TailWriter
{
public:
    TailWriter(int fd, qint64 at) : m_fd(fd), m_at(at) { m_buffer.reserve(kBuffer); }

    bool add(QByteArrayView bytes)
    {
        if (m_buffer.size() + bytes.size() > kBuffer && !flush())
            return false;
        if (bytes.size() >= kBuffer)
            return put(QByteArray::fromRawData(bytes.data(), bytes.size()));
        m_buffer.append(bytes);
        return true;
    }
    bool copy(qint64 from, qint64 length)
    {
        if (!flush() || !copyWithinFile(m_fd, from, m_at + m_written, length))
            return false;
        m_written += length;
        return true;
    }
    bool flush()
    {
        const bool done = m_buffer.isEmpty() || put(m_buffer);
        m_buffer.clear();
        return done;
    }
    qint64 written() const { return m_written; }

private:
    static constexpr qsizetype kBuffer = qsizetype(1) << 20;

    bool put(const QByteArray& bytes)
    {
        if (!filesync::writeAt(m_fd, bytes, m_at + m_written))
            return false;
        m_written += bytes.size();
        return true;
    }

    int m_fd;
    qint64 m_at;
    qint64 m_written = 0;
    QByteArray m_buffer;
};

// The length bytes at from moved to the start of the descriptor's file, which then ends
// after them. Each piece is read before anything is written where it lay: the pieces are
// no longer than from, and the writing stays that far behind the reading.
bool moveToStart(int fd, qint64 from, qint64 length)
{
    const qint64 piece = std::min<qint64>(from, qint64(1) << 30);
    for (qint64 done = 0; done < length; done += piece)
        if (!copyWithinFile(fd, from + done, done, std::min(piece, length - done)))
            return false;
    return ::ftruncate(fd, off_t(length)) == 0;
}

}  // namespace

namespace {

std::atomic<qint64> spent{0};

// Adds the time of its scope to spent.
struct Spending {
    QElapsedTimer clock;
    Spending() { clock.start(); }
    ~Spending() { spent.fetch_add(clock.nsecsElapsed()); }
};

}  // namespace

qint64 PageFileUpdate::nanosecondsSpent()
{
    return spent.load();
}

PageFileUpdate::Result PageFileUpdate::apply(QFile& file, const Work& work, PageSources& sources, QString* why)
{
    const Spending spending;
    const bool outline = work.outlineChange == OutlineChange::Append ||
                         (work.outlineChange == OutlineChange::Replace && !work.outline.isEmpty());
    if (work.origins.isEmpty() && !outline && !work.documentRewritten && !work.producer)
        return Result::Done;
    // Everything goes to the descriptor itself, so that nothing of it waits in a buffer
    // that a later flush could write after the file was cut back.
    (void)file.flush();
    const int fd = file.handle();
    const qint64 size = file.size();
    // The length of the file written again after the file's own bytes; -1: none.
    qint64 rewritten = -1;
    try {
        if (size <= 0)
            throw std::runtime_error(("empty file " + file.fileName()).toStdString());
        // Mapped: the few objects read cost no system call each. Let go before the file
        // is written again, which copies the objects left alone within the file.
        uchar* data = file.map(0, size);
        if (!data)
            throw std::runtime_error(("read " + file.fileName() + ": " + file.errorString()).toStdString());
        Update update;
        std::optional<SingleSectionWriter> writer;
        std::int64_t lastSection = -1;
        bool lastSectionIsStream = false;
        bool endsWithLine = false;
        try {
            const QByteArrayView bytes(reinterpret_cast<const char*>(data), size);
            ObjectIndex index(bytes);
            update = buildUpdate(bytes, index, work, sources);
            if (!update.objects.empty())
                writer = SingleSectionWriter::of(bytes, index, update.objects);
            lastSection = index.lastSection();
            lastSectionIsStream = index.lastSectionIsStream();
            endsWithLine = bytes.endsWith('\n') || bytes.endsWith('\r');
        } catch (...) {
            file.unmap(data);
            throw;
        }
        file.unmap(data);
        const auto failedWrite = [&file] {
            return std::runtime_error(("write " + file.fileName() + ": " + qt_error_string(errno)).toStdString());
        };
        const auto appendUpdate = [&] {
            const QByteArray appended = incrementalupdate::section(size, endsWithLine, lastSection, lastSectionIsStream,
                                                                   std::move(update.objects), update.trailer,
                                                                   update.size);
            if (!filesync::writeAt(fd, appended, size))
                throw failedWrite();
        };
        if (update.objects.empty()) {
            // Nothing to change.
        } else if (writer) {
            TailWriter tail(fd, size);
            const SingleSectionWriter::Output out{
                [&tail](QByteArrayView piece) { return tail.add(piece); },
                [&tail](qint64 offset, qint64 length) { return tail.copy(offset, length); },
            };
            if (writer->write(update.objects, update.trailer, update.size, out) && tail.flush()) {
                rewritten = tail.written();
            } else {
                // No room for the file written again beside it (a disk nearly full): the
                // update alone still gives every link and field, beside the versions it
                // changes.
                qWarning().noquote() << "[PdfEditor] the file could not be written again, its update is appended:"
                                     << qt_error_string(errno);
                if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
                    throw failedWrite();
                appendUpdate();
            }
        } else {
            appendUpdate();
        }
    } catch (const std::exception& e) {
        // A part of the update written would end the file in the middle of an object.
        (void)::ftruncate(fd, static_cast<off_t>(size));
        qWarning().noquote() << "[PdfEditor] Outline post-pass failed:" << QString::fromUtf8(e.what());
        linksNotGiven(work.origins, sources);
        if (why)
            *why = QString::fromUtf8(e.what());
        return Result::Refused;
    }
    if (rewritten >= 0 && !moveToStart(fd, size, rewritten)) {
        const QString failure = QStringLiteral("the file could not be written (%1)").arg(qt_error_string(errno));
        qWarning().noquote() << "[PdfEditor] Outline post-pass failed:" << failure;
        if (why)
            *why = failure;
        return Result::Damaged;
    }
    return Result::Done;
}
