#include "FormFieldLinker.h"

#include <QDebug>
#include <QString>

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "UpdateObjects.h"

namespace {

// The source form's document-wide entries that decide how its fields look and behave.
// /SigFlags is not among them: it speaks of signatures over the source's bytes.
const char* const kFormDefaults[] = {"DA", "Q", "NeedAppearances"};

// Field chains are this deep at most; a damaged /Parent loop ends there too.
constexpr size_t kMaxFieldDepth = 64;

// Direct values are compared this deep at most for what the import left out.
constexpr int kMaxComparedDepth = 16;

// The written file's annotations are read on several threads from this many on (a
// manual of forms has thousands), on at most kReadingThreads.
constexpr size_t kAnnotationsReadApart = 1000;
constexpr unsigned kReadingThreads = 4;

// A value's /Subtype as its name, read where it is held as text.
std::string subtypeOf(const PdfValue& annotation)
{
    const PdfValue& listed = annotation.get("Subtype");
    // A name held as its text, as it is written nearly always: the text is the name.
    if (listed.kind() == PdfValue::Kind::Raw && listed.text().size() > 1 && listed.text()[0] == '/' &&
        std::none_of(listed.text().begin() + 1, listed.text().end(),
                     [](char c) { return c == '#' || PdfValue::isSpace(c) || PdfValue::isDelimiter(c); }))
        return listed.text().substr(1);
    const PdfValue subtype = listed.parsed();
    return subtype.kind() == PdfValue::Kind::Name ? subtype.text() : std::string();
}

// What a value is once resolved, as far as the import's copy must match it.
struct Shape {
    bool stream = false;
    bool dictionary = false;   // a stream's dictionary does not count
    bool array = false;
    bool operator!=(const Shape& other) const
    {
        return stream != other.stream || dictionary != other.dictionary || array != other.array;
    }
};

Shape shapeOf(const PdfValue& value, bool stream)
{
    return {stream, !stream && value.isDictionary(), value.isArray()};
}

// A PDF text string as text: UTF-16BE or UTF-8 after their byte-order marks, else
// PDFDocEncoding (its ASCII is what field names hold).
QString textOf(const std::string& bytes)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xfe && static_cast<unsigned char>(bytes[1]) == 0xff) {
        QString text;
        for (size_t k = 2; k + 1 < bytes.size(); k += 2)
            text += QChar(char16_t((static_cast<unsigned char>(bytes[k]) << 8) | static_cast<unsigned char>(bytes[k + 1])));
        return text;
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xef\xbb\xbf") == 0)
        return QString::fromUtf8(bytes.data() + 3, qsizetype(bytes.size() - 3));
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

// What tells field names apart: a text string's text as UTF-8, which is the string itself
// for plain ASCII.
std::string nameKey(const std::string& bytes)
{
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return bytes;
    return textOf(bytes).toStdString();
}

// The text string with ASCII text after it, in the string's own encoding.
std::string withSuffix(const std::string& bytes, const std::string& suffix)
{
    std::string result = bytes;
    const bool utf16 = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xfe &&
                       static_cast<unsigned char>(bytes[1]) == 0xff;
    for (char c : suffix) {
        if (utf16)
            result += '\0';
        result += c;
    }
    return result;
}

bool isScalar(const PdfValue& value)
{
    switch (value.kind()) {
    case PdfValue::Kind::Boolean:
    case PdfValue::Kind::Integer:
    case PdfValue::Kind::Real:
    case PdfValue::Kind::String:
    case PdfValue::Kind::Name:
        return true;
    default:
        return false;
    }
}

// One source whose pages give the output fields: its reading, what of it was read, and
// the copies made of its objects in the output.
struct SourceReading {
    PageSources::Source* source = nullptr;
    ObjectIndex* index = nullptr;
    // Its objects read so far, each once, and whether each is a stream: what its reading
    // kept of its form, added to (it lives as long as the source).
    std::unordered_map<int, std::pair<PdfValue, bool>>* read = nullptr;
    // The output's copy of each of its objects copied (a value a field or an annotation
    // names), by number: an object named from many places is copied once.
    std::unordered_map<int, PdfValue> copies;
    // The output's copy of each of its fields and widgets, from the first taking of their
    // page: for the calculation order.
    std::map<int, PdfValue> fields;
};

struct WidgetPage {
    SourceReading* source;
    int index;   // in the source
    PdfValue target;   // the written page
    std::vector<PdfValue> from;   // the source page's annotations, as it lists them
    std::vector<PdfValue> to;     // the copies PDFium made of them
    qsizetype at = 0;             // the written page's index
};

class Linker
{
public:
    explicit Linker(ObjectIndex& file) : m_file(file), m_out(file) {}

    std::vector<incrementalupdate::WrittenObject> take() { return m_out.take(); }

    // The object a value names in the source (the value itself when it names none), and
    // whether it is a stream.
    PdfValue source(SourceReading& s, const PdfValue& value, bool* stream = nullptr)
    {
        PdfValue current = value;
        bool isStream = false;
        for (int step = 0; current.isReference() && step < 8; ++step) {
            const int number = current.objectNumber();
            auto found = s.read->find(number);
            if (found == s.read->end()) {
                std::pair<PdfValue, bool> object;
                if (s.index->generation(number) == current.generation())
                    object.first = s.index->object(number, &object.second);
                found = s.read->emplace(number, std::move(object)).first;
            }
            current = found->second.first;
            isStream = found->second.second;
        }
        if (current.isReference())
            current = PdfValue();
        if (stream)
            *stream = isStream;
        return current;
    }

    // The same in the output as the update has it now. Objects of the written file are
    // read once each while the update does not change them.
    PdfValue output(const PdfValue& value, bool* stream = nullptr)
    {
        if (stream)
            *stream = false;
        if (!value.isReference())
            return value;
        const int number = value.objectNumber();
        if (m_madeStreams.count(number)) {
            if (stream)
                *stream = true;
            return m_out.read(value);
        }
        if (m_out.holds(number))
            return m_out.read(value);
        auto found = m_outputRead.find(number);
        if (found == m_outputRead.end()) {
            std::pair<PdfValue, bool> object;
            if (m_file.generation(number) == value.generation())
                object.first = m_file.object(number, &object.second);
            if (object.first.isReference())   // a reference to a reference: followed
                object.first = m_file.resolve(object.first);
            found = m_outputRead.emplace(number, std::move(object)).first;
        }
        if (stream)
            *stream = found->second.second;
        return found->second.first;
    }

    // A value of a source made a value of the output: the objects it names copied with
    // what they name, each once; a page of the source named becomes null (copied, it would
    // bring the whole page along).
    PdfValue copy(SourceReading& s, const PdfValue& value)
    {
        PdfValue made = translate(s, value);
        while (!m_pending.empty()) {
            const auto [number, into] = m_pending.back();
            m_pending.pop_back();
            bool stream = false;
            PdfValue object = source(s, PdfValue::reference(number, s.index->generation(number)), &stream);
            if (!stream) {
                m_out.edit(into) = translate(s, object);
                continue;
            }
            object.remove("Length");
            PdfValue dictionary = translate(s, object);
            const std::string_view data = s.index->streamData(number);
            dictionary.set("Length", PdfValue::integer(std::int64_t(data.size())));
            QByteArray body = dictionary.written();
            body += "\nstream\n";
            body.append(data.data(), qsizetype(data.size()));
            body += "\nendstream";
            m_out.put({into, 0, body});
            m_madeStreams.insert(into);
        }
        return made;
    }

    // A new object of the output.
    PdfValue add(PdfValue value) { return m_out.add(std::move(value)); }
    // An object of the output to change: only its top level is changed (an annotation's
    // entries), or what lies below it as a value of its own (a new field's /Kids).
    PdfValue& edit(const PdfValue& reference)
    {
        const int number = reference.objectNumber();
        if (m_out.holds(number))
            return m_out.editTopLevel(number);
        const auto whole = m_outputRead.find(number);
        if (whole != m_outputRead.end()) {
            PdfValue& held = m_out.edit(number, whole->second.first);
            m_outputRead.erase(whole);
            return held;
        }
        const auto top = m_outputTop.find(number);
        if (top != m_outputTop.end()) {
            PdfValue& held = m_out.edit(number, top->second, true);
            m_outputTop.erase(top);
            return held;
        }
        return m_out.edit(number);
    }

    // Reads the written file's annotations (references) by their top level on several
    // threads, each with a reading of the file of its own, for topLevelOf(). What a
    // thread cannot read, or a thread that cannot be had, leaves to topLevelOf().
    void readAnnotations(QByteArrayView bytes, const std::vector<PdfValue>& annotations)
    {
        const unsigned threads = std::min(kReadingThreads, std::thread::hardware_concurrency());
        if (threads < 2 || annotations.size() < kAnnotationsReadApart)
            return;
        std::vector<std::optional<PdfValue>> read(annotations.size());
        const size_t share = (annotations.size() + threads - 1) / threads;
        const auto readShare = [&](size_t first) {
            try {
                ObjectIndex index(bytes);
                for (size_t k = first; k < std::min(first + share, annotations.size()); ++k) {
                    bool stream = false;
                    PdfValue object = index.object(annotations[k].objectNumber(), &stream, true);
                    if (!stream && object.isDictionary())
                        read[k] = std::move(object);
                }
            } catch (...) {
                // Read again where needed, where a failure is told.
            }
        };
        std::vector<std::thread> workers;
        try {
            for (unsigned t = 1; t < threads; ++t)
                workers.emplace_back(readShare, size_t(t) * share);
        } catch (const std::system_error&) {
            // Fewer threads: what they would have read is read when needed.
        }
        readShare(0);
        for (std::thread& worker : workers)
            worker.join();
        for (size_t k = 0; k < annotations.size(); ++k) {
            const int number = annotations[k].objectNumber();
            if (read[k] && m_file.generation(number) == annotations[k].generation() && !m_out.holds(number))
                m_outputTop.emplace(number, std::move(*read[k]));
        }
    }

    // An annotation or a page of the output, read by its top level only (its values kept
    // as their text, read where needed): the widgets are many, and little of each is
    // looked at.
    PdfValue topLevelOf(const PdfValue& value)
    {
        if (!value.isReference())
            return value;
        const int number = value.objectNumber();
        if (m_madeStreams.count(number) || m_out.holds(number) || m_outputRead.count(number))
            return output(value);
        auto found = m_outputTop.find(number);
        if (found == m_outputTop.end()) {
            PdfValue object;
            bool stream = false;
            if (m_file.generation(number) == value.generation())
                object = m_file.object(number, &stream, true);
            if (stream || !object.isDictionary())
                return output(value);
            found = m_outputTop.emplace(number, std::move(object)).first;
        }
        return found->second;
    }

    // Whether PDFium's copy of a value lacks what the source's holds: the import drops an
    // entry whose object it does not take along (a widget's appearance stream among them),
    // leaving an empty /AP. Direct values are compared all the way down; an object of its
    // own only by its kind.
    bool lost(SourceReading& s, const PdfValue& from, const PdfValue& copied, int depth = 0)
    {
        if (from.kind() == PdfValue::Kind::Raw)
            return lost(s, from.parsed(), copied, depth);
        // A direct value that holds no other is lost only where the copy is a stream: a
        // copy written without a reference is none.
        if (!from.isReference() && !from.isArray() && !from.isDictionary()) {
            if (copied.kind() == PdfValue::Kind::Raw)
                return copied.text().find('R') != std::string::npos && lost(s, from, copied.parsed(), depth);
            bool copyStream = false;
            if (copied.isReference())
                output(copied, &copyStream);
            return copyStream;
        }
        bool fromStream = false;
        bool copyStream = false;
        const PdfValue fromValue = source(s, from.parsed(), &fromStream);
        const PdfValue copyValue = output(copied.parsed(), &copyStream).parsed();
        if (fromStream || copyStream || from.isReference())
            return shapeOf(fromValue, fromStream) != shapeOf(copyValue, copyStream);
        if (depth > kMaxComparedDepth)
            return false;
        if (fromValue.isDictionary()) {
            if (!copyValue.isDictionary())
                return true;
            const std::vector<PdfValue>& items = fromValue.items();
            for (size_t k = 0; k + 1 < items.size(); k += 2)
                if (!copyValue.has(items[k].text()) || lost(s, items[k + 1], copyValue.get(items[k].text()), depth + 1))
                    return true;
            return false;
        }
        if (fromValue.isArray()) {
            if (!copyValue.isArray() || copyValue.items().size() != fromValue.items().size())
                return true;
            for (size_t k = 0; k < fromValue.items().size(); ++k)
                if (lost(s, fromValue.items()[k], copyValue.items()[k], depth + 1))
                    return true;
        }
        return false;
    }

private:
    PdfValue translate(SourceReading& s, const PdfValue& value)
    {
        if (value.isReference()) {
            const int number = value.objectNumber();
            const auto copied = s.copies.find(number);
            if (copied != s.copies.end())
                return copied->second;
            const PdfValue object = source(s, value);
            if (object.isNull() || PageSources::isPage(*s.source, number) || object.get("Type").isName("Page")) {
                s.copies.emplace(number, PdfValue());
                return {};
            }
            const PdfValue made = m_out.add(PdfValue());
            s.copies.emplace(number, made);
            m_pending.emplace_back(number, made.objectNumber());
            return made;
        }
        if (value.kind() == PdfValue::Kind::Raw)
            return translate(s, value.parsed());
        if (value.isArray() || value.isDictionary()) {
            PdfValue made = value;
            for (PdfValue& item : made.editItems())
                item = translate(s, item);
            return made;
        }
        return value;
    }

    ObjectIndex& m_file;
    UpdateObjects m_out;
    // Objects of the written file read and not changed, and whether each is a stream;
    // annotations read by their top level.
    std::unordered_map<int, std::pair<PdfValue, bool>> m_outputRead;
    std::unordered_map<int, PdfValue> m_outputTop;
    // The new objects that are copies of streams.
    std::set<int> m_madeStreams;
    // Objects of a source to copy (its number), into the new object numbered so.
    std::vector<std::pair<int, int>> m_pending;
};

// The source of a listed page when that page holds a widget there and was imported (a
// page kept in place keeps its fields), else null.
PageSources::Source* widgetSource(const PageOrigin& origin, PageSources& sources)
{
    if (!origin.hasSource() || origin.inPlace)
        return nullptr;
    const PageSources::Page* page = sources.page(origin.sourcePath, origin.page);
    return page && page->hasWidget ? sources.source(origin.sourcePath) : nullptr;
}

class FieldWork
{
public:
    FieldWork(ObjectIndex& file, Linker& linker) : m_file(file), m_linker(linker) {}

    // The annotations of a page as it lists them.
    std::vector<PdfValue> annotationsOf(const PdfValue& page, SourceReading* s)
    {
        const PdfValue dictionary = s ? m_linker.source(*s, page) : m_linker.topLevelOf(page);
        const PdfValue annots = s ? m_linker.source(*s, dictionary.get("Annots"))
                                  : m_linker.output(dictionary.get("Annots").parsed());
        return annots.isArray() ? annots.items() : std::vector<PdfValue>{};
    }

    // Whether the copied page lists its annotations as the source page does: as many, each
    // of the same kind at the same place, written inside the list where the source's is.
    bool copiedOneForOne(WidgetPage& page)
    {
        if (page.from.size() != page.to.size())
            return false;
        for (size_t k = 0; k < page.from.size(); ++k) {
            const PdfValue source = m_linker.source(*page.source, page.from[k]);
            const PdfValue copy = m_linker.topLevelOf(page.to[k]);
            if (!source.isDictionary() || !copy.isDictionary() ||
                page.from[k].isReference() != page.to[k].isReference())
                return false;
            if (subtypeOf(source) != subtypeOf(copy))
                return false;
        }
        return true;
    }

    void link(std::vector<WidgetPage>& work, std::vector<SourceReading*>& order)
    {
        prepareForm();
        std::map<std::pair<SourceReading*, int>, int> takings;
        std::map<std::tuple<SourceReading*, int, int>, PdfValue> fieldCopies;
        std::set<SourceReading*> met;
        for (WidgetPage& page : work) {
            SourceReading& s = *page.source;
            const int taking = takings[{page.source, page.index}]++;
            if (met.insert(page.source).second)
                order.push_back(page.source);
            std::map<int, size_t> placeOf;
            for (size_t k = 0; k < page.from.size(); ++k)
                if (page.from[k].isReference())
                    placeOf.emplace(page.from[k].objectNumber(), k);
            // A widget written inside the page's list becomes an object of its own: a field
            // names its widgets by reference.
            for (size_t k = 0; k < page.to.size(); ++k) {
                if (page.to[k].isReference() || !page.to[k].get("Subtype").isName("Widget"))
                    continue;
                page.to[k] = m_linker.add(page.to[k]);
                annotationList(page)[k] = page.to[k];
            }
            for (size_t k = 0; k < page.from.size(); ++k) {
                const PdfValue from = m_linker.source(s, page.from[k]);
                // The annotation stays where it is while the fields are made: new objects
                // are added beside it.
                PdfValue& copy = annotation(page, k);
                restoreLostEntries(s, from, copy);
                copy.set("P", page.target);
                if (!from.get("Subtype").isName("Widget")) {
                    // A pop-up names the annotation it belongs to by /Parent, which the
                    // import left at that annotation's number in the source.
                    const PdfValue parent = from.get("Parent");
                    const auto at = parent.isReference() ? placeOf.find(parent.objectNumber()) : placeOf.end();
                    if (at != placeOf.end())
                        copy.set("Parent", page.to[at->second]);
                    else
                        copy.remove("Parent");
                    continue;
                }
                const std::vector<std::pair<int, PdfValue>> chain = fieldChain(s, page.from[k]);
                for (const auto& [number, field] : chain)
                    m_signatureField = m_signatureField || m_linker.source(s, field.get("FT")).isName("Sig");
                if (taking == 0 && !chain.empty())
                    s.fields.emplace(chain.front().first, page.to[k]);
                // The widget's fields, nearest first, each copied once per taking; the chain
                // ends at a field linked already.
                PdfValue child = page.to[k];
                bool linked = false;
                copy.remove("Parent");
                for (size_t level = 1; level < chain.size() && !linked; ++level) {
                    const auto key = std::make_tuple(page.source, taking, chain[level].first);
                    auto found = fieldCopies.find(key);
                    linked = found != fieldCopies.end();
                    if (!linked) {
                        PdfValue field = PdfValue::dictionary();
                        const std::vector<PdfValue>& items = chain[level].second.items();
                        for (size_t i = 0; i + 1 < items.size(); i += 2) {
                            const std::string& name = items[i].text();
                            if (name != "Kids" && name != "Parent" && name != "P")
                                field.set(name, m_linker.copy(s, items[i + 1]));
                        }
                        field.set("Kids", PdfValue::array());
                        found = fieldCopies.emplace(key, m_linker.add(std::move(field))).first;
                        if (taking == 0)
                            s.fields.emplace(chain[level].first, found->second);
                    }
                    m_linker.edit(child).set("Parent", found->second);
                    m_linker.edit(found->second).find("Kids")->editItems().push_back(child);
                    child = found->second;
                }
                if (!linked)
                    addTopLevel(child);
            }
        }
    }

    // The form's defaults, default resources, calculation order and /SigFlags.
    void finishForm(std::vector<SourceReading*>& order)
    {
        for (SourceReading* s : order)
            mergeDefaultResources(*s);
        for (SourceReading* s : order) {
            const PdfValue fromForm = sourceForm(*s);
            for (const char* key : kFormDefaults) {
                const PdfValue value = m_linker.source(*s, fromForm.get(key));
                if (isScalar(value) && !form().has(key))
                    form().set(key, value);
            }
        }
        std::vector<PdfValue> calculation;
        std::set<int> listed;
        for (SourceReading* s : order) {
            const PdfValue co = m_linker.source(*s, sourceForm(*s).get("CO"));
            for (size_t k = 0; co.isArray() && k < co.items().size(); ++k) {
                const PdfValue& field = co.items()[k];
                const auto found = field.isReference() ? s->fields.find(field.objectNumber()) : s->fields.end();
                if (found != s->fields.end() && listed.insert(found->second.objectNumber()).second)
                    calculation.push_back(found->second);
            }
        }
        // Entries the form had already (a page operation on a form kept in place) stay.
        const PdfValue had = m_linker.output(form().get("CO"));
        for (size_t k = 0; had.isArray() && k < had.items().size(); ++k)
            if (!had.items()[k].isReference() || listed.insert(had.items()[k].objectNumber()).second)
                calculation.push_back(had.items()[k]);
        form().remove("CO");
        if (!calculation.empty())
            form().set("CO", PdfValue::array(std::move(calculation)));
        // No signature covers the new fields: nothing asks that the file be saved by
        // appending. Signature fields that came along (signed or not) are still named.
        const PdfValue flags = m_linker.output(form().get("SigFlags"));
        const bool signatures = flags.kind() == PdfValue::Kind::Integer && (flags.integerValue() & 1);
        form().remove("SigFlags");
        if (m_signatureField || signatures)
            form().set("SigFlags", PdfValue::integer(1));
    }

private:
    PdfValue& form() { return m_linker.edit(m_form); }

    PdfValue sourceForm(SourceReading& s)
    {
        return m_linker.source(s, PageSources::catalogue(*s.source).get("AcroForm"));
    }

    // The output's form, made an object of its own, with a field list.
    void prepareForm()
    {
        const PdfValue root = m_file.trailer().get("Root");
        if (!root.isReference())
            throw ObjectIndex::Unreadable("the file names no catalogue");
        const PdfValue listed = m_linker.output(root).get("AcroForm");
        const PdfValue existing = m_linker.output(listed);
        if (listed.isReference() && existing.isDictionary()) {
            m_form = listed;
        } else {
            m_form = m_linker.add(existing.isDictionary() ? existing : PdfValue::dictionary());
            m_linker.edit(root).set("AcroForm", m_form);
        }
        const PdfValue fields = form().get("Fields");
        if (fields.isReference() && m_linker.output(fields).isArray())
            m_fieldList = fields;
        else if (!fields.isArray())
            form().set("Fields", PdfValue::array());
        for (const PdfValue& field : fieldItems()) {
            const PdfValue name = m_linker.output(m_linker.output(field).get("T"));
            if (name.kind() == PdfValue::Kind::String)
                m_taken.insert(nameKey(name.text()));
        }
    }

    std::vector<PdfValue>& fieldItems()
    {
        return m_fieldList.isReference() ? m_linker.edit(m_fieldList).editItems() : form().find("Fields")->editItems();
    }

    // A field that comes along under a name taken gets a name of its own ("name+1",
    // "name+2" ...), or the two would share one value.
    void addTopLevel(const PdfValue& field)
    {
        const PdfValue name = m_linker.output(m_linker.edit(field).get("T").parsed());
        if (name.kind() == PdfValue::Kind::String) {
            std::string free = name.text();
            for (int n = 1; m_taken.count(nameKey(free)); ++n) {
                std::string suffix(1, '+');
                suffix += std::to_string(n);
                free = withSuffix(name.text(), suffix);
            }
            if (free != name.text())
                m_linker.edit(field).set("T", PdfValue::string(free));
            m_taken.insert(nameKey(free));
        }
        fieldItems().push_back(field);
    }

    // The list the written page holds its annotations in, to change.
    std::vector<PdfValue>& annotationList(const WidgetPage& page)
    {
        PdfValue& dictionary = m_linker.edit(page.target);
        PdfValue* annots = dictionary.find("Annots");
        if (annots && annots->kind() == PdfValue::Kind::Raw)
            *annots = annots->parsed();
        if (annots && annots->isReference())
            return m_linker.edit(*annots).editItems();
        if (!annots || !annots->isArray())
            throw ObjectIndex::Unreadable("a written page lists no annotations");
        return annots->editItems();
    }

    // An annotation of the written page, to change.
    PdfValue& annotation(WidgetPage& page, size_t k)
    {
        if (page.to[k].isReference())
            return m_linker.edit(page.to[k]);
        return annotationList(page).at(k);
    }

    // Gives an annotation PDFium's import copied back what the import left out, copied from
    // the source annotation entry by entry. /Parent and /P are set by the caller.
    void restoreLostEntries(SourceReading& s, const PdfValue& from, PdfValue& copy)
    {
        const std::vector<PdfValue>& items = from.items();
        for (size_t i = 0; i + 1 < items.size(); i += 2) {
            const std::string& key = items[i].text();
            if (key == "Parent" || key == "P")
                continue;
            const PdfValue* copied = copy.find(key);
            if (copied && !m_linker.lost(s, items[i + 1], *copied))
                continue;
            PdfValue value = m_linker.copy(s, items[i + 1]);
            copy.set(key, std::move(value));
        }
    }

    // A widget and the fields above it, nearest first (a widget merged with its field is
    // both), by number; empty for a widget that is no object of its own.
    std::vector<std::pair<int, PdfValue>> fieldChain(SourceReading& s, const PdfValue& widget)
    {
        std::vector<std::pair<int, PdfValue>> chain;
        std::set<int> seen;
        for (PdfValue field = widget; field.isReference() && chain.size() < kMaxFieldDepth &&
                                      seen.insert(field.objectNumber()).second;) {
            bool stream = false;
            const PdfValue dictionary = m_linker.source(s, field, &stream);
            if (stream || !dictionary.isDictionary())
                break;
            chain.emplace_back(field.objectNumber(), dictionary);
            field = dictionary.get("Parent");
        }
        return chain;
    }

    // The sources' default resources, the first source's whole, later ones' by the names
    // still free.
    void mergeDefaultResources(SourceReading& s)
    {
        const PdfValue listed = sourceForm(s).get("DR");
        const PdfValue resources = m_linker.source(s, listed);
        if (!resources.isDictionary())
            return;
        const PdfValue keptListed = form().get("DR");
        if (!m_linker.output(keptListed).isDictionary()) {
            PdfValue value = m_linker.copy(s, listed);
            form().set("DR", std::move(value));
            return;
        }
        const std::vector<PdfValue>& kinds = resources.items();
        for (size_t i = 0; i + 1 < kinds.size(); i += 2) {
            const std::string& kind = kinds[i].text();
            const PdfValue entries = m_linker.source(s, kinds[i + 1]);
            if (!entries.isDictionary())
                continue;
            const PdfValue keptEntries = m_linker.output(kept().get(kind));
            if (!keptEntries.isDictionary()) {
                PdfValue value = m_linker.copy(s, kinds[i + 1]);
                kept().set(kind, std::move(value));
                continue;
            }
            const std::vector<PdfValue>& names = entries.items();
            for (size_t n = 0; n + 1 < names.size(); n += 2) {
                if (keptEntries.has(names[n].text()) || keptKind(kind).has(names[n].text()))
                    continue;
                PdfValue value = m_linker.copy(s, names[n + 1]);
                keptKind(kind).set(names[n].text(), std::move(value));
            }
        }
    }

    // The output form's default resources, and one kind of them, to change.
    PdfValue& kept()
    {
        PdfValue* resources = form().find("DR");
        return resources->isReference() ? m_linker.edit(*resources) : *resources;
    }
    PdfValue& keptKind(const std::string& kind)
    {
        PdfValue* entries = kept().find(kind);
        return entries->isReference() ? m_linker.edit(*entries) : *entries;
    }

    ObjectIndex& m_file;
    Linker& m_linker;
    PdfValue m_form;        // the output's form, a reference
    PdfValue m_fieldList;   // its /Fields, when an object of its own
    std::unordered_set<std::string> m_taken;
    bool m_signatureField = false;
};

}  // namespace

FormFieldLinker::Outcome FormFieldLinker::link(QByteArrayView bytes, ObjectIndex& file, const std::vector<PdfValue>& pages,
                                               const QList<PageOrigin>& origins, PageSources& sources,
                                               std::vector<incrementalupdate::WrittenObject>& objects)
{
    if (pages.size() != size_t(origins.size()))
        return Outcome::Declined;
    try {
        Linker linker(file);
        FieldWork fields(file, linker);
        std::map<PageSources::Source*, SourceReading> readings;
        std::vector<WidgetPage> work;
        // Every page is looked at before anything is changed.
        std::vector<WidgetPage> listed;
        std::vector<PdfValue> copies;
        for (qsizetype i = 0; i < origins.size(); ++i) {
            PageSources::Source* source = widgetSource(origins[i], sources);
            if (!source)
                continue;
            SourceReading& s = readings[source];
            if (!s.index) {
                s.source = source;
                s.index = PageSources::objects(*source);
                if (!s.index)
                    return Outcome::Declined;
                s.read = &PageSources::formObjects(*source);
            }
            const int p = origins[i].page;
            listed.push_back({&s, p, pages[size_t(i)], fields.annotationsOf(PageSources::pageReference(*source, p), &s),
                              fields.annotationsOf(pages[size_t(i)], nullptr), i});
            for (const PdfValue& copy : listed.back().to)
                if (copy.isReference())
                    copies.push_back(copy);
        }
        linker.readAnnotations(bytes, copies);
        for (WidgetPage& page : listed) {
            if (fields.copiedOneForOne(page)) {
                work.push_back(std::move(page));
            } else if (page.to.empty()) {
                return Outcome::Declined;
            } else {
                qWarning().noquote() << "[PdfEditor] form fields of page" << page.at + 1 << "not carried: the page does not list its annotations as its source does";
            }
        }
        if (work.empty())
            return Outcome::Linked;
        std::vector<SourceReading*> order;
        fields.link(work, order);
        fields.finishForm(order);
        std::vector<incrementalupdate::WrittenObject> made = linker.take();
        objects.insert(objects.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
        return Outcome::Linked;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[PdfEditor] form fields left to qpdf:" << e.what();
        return Outcome::Declined;
    }
}
