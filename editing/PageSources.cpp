#include "PageSources.h"

#include <QDebug>
#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "LeftToProcessEnd.h"
#include "ObjectIndex.h"
#include "PageTree.h"
#include "PdfValue.h"

namespace {

// Sources up to this size are read into memory whole; larger ones are left to qpdf, which
// reads them from the file. A mapping would be cheaper, but a file another program cuts
// short while it is read would end the process.
constexpr qint64 kWholeSourceBytes = qint64(1) << 30;

// A name may lead to a dictionary whose /D leads on; real files need one step, a damaged
// one may loop.
constexpr int kMaxDestinationSteps = 8;

// Whether a value may stand in a destination's view: its kind and its numbers.
bool viewElement(const PdfValue& item)
{
    switch (item.kind()) {
    case PdfValue::Kind::Name:
    case PdfValue::Kind::Integer:
    case PdfValue::Kind::Real:
    case PdfValue::Kind::Null:
        return true;
    default:
        return false;
    }
}

}  // namespace

struct PageSources::Source {
    QString path;
    // The file's bytes, when read into memory.
    QByteArray bytes;
    // The reader of the pages and their annotations: the program's own, and qpdf for a
    // file it cannot follow (qpdf mends damaged files as it reads them).
    std::unique_ptr<ObjectIndex> index;
    // The pages were read by the program's own reader (index, which may be let go after).
    bool ownReading = false;
    std::unique_ptr<QPDF> qpdf;
    std::unique_ptr<QPDFAcroFormDocumentHelper> form;
    // The page objects in page order, by number and generation.
    std::vector<std::pair<int, int>> pages;
    std::map<int, int> pageIndex;   // object number -> page
    std::vector<std::optional<Page>> summaries;
    bool readable = false;
    // A node of the page tree leads back to itself or to a node above it.
    bool treeLoops = false;
    // A page whose annotations could not be listed.
    bool pageUnreadable = false;
    // The summaries are PDFium's reading of the pages (adopt()), not the reader's.
    bool adopted = false;
    bool hasAcroForm = false;
    // The named destinations, read whole the first time a link names one: every leaf of
    // the /Names /Dests tree, in whatever order its keys stand (real trees have leaves
    // whose keys are out of order, and /Limits that do not span them, which readers take).
    bool namesRead = false;
    std::unordered_map<std::string, PdfValue> names;
    // The older /Dests dictionary of the catalogue, by name.
    std::unordered_map<std::string, PdfValue> dests;
    // Where the destination objects and the actions links have named lead, by reference
    // (number and generation): the links that share one (a file may give ten thousand
    // links one destination of a hundred thousand numbers) read it once.
    struct Lead {
        Annotation::Target target = Annotation::Target::None;
        int page = -1;
        PdfValue view;
        bool throughAction = false;
    };
    std::unordered_map<std::int64_t, Lead> destinationLeads;
    std::unordered_map<std::int64_t, Lead> actionLeads;
    PdfValue root;
    // The annotations of the pages that hold a widget and the fields above the widgets,
    // as the reader read them (and whether each is a stream): what the form fields of
    // these pages are made from, read while the source is (ahead of the merge's need).
    std::unordered_map<int, std::pair<PdfValue, bool>> formObjects;

    QByteArrayView data() const { return bytes; }
    QPDF& qpdfReading();
    PdfValue resolve(const PdfValue& value);
    void walkPages();
    void readNames();
    void summarise(int page);
    void keepFormObjects(const std::vector<PdfValue>& annotations);
    void resolveLink(const PdfValue& link, Annotation& annotation);
    void leadTo(PdfValue dest, Annotation& annotation);
};

QPDF& PageSources::Source::qpdfReading()
{
    if (!qpdf) {
        auto made = std::make_unique<QPDF>();
        made->setSuppressWarnings(true);
        if (bytes.isEmpty())
            made->processFile(QFile::encodeName(path).constData());
        else
            made->processMemoryFile(QFile::encodeName(path).constData(), bytes.constData(), size_t(bytes.size()));
        qpdf = std::move(made);
    }
    return *qpdf;
}

PdfValue PageSources::Source::resolve(const PdfValue& value)
{
    if (index)
        return index->resolve(value);
    if (!value.isReference())
        return value;
    // Through qpdf: its reading of the object, in the syntax this reader takes.
    QPDFObjectHandle object = qpdfReading().getObject(value.objectNumber(), value.generation());
    if (object.isStream())
        object = object.getDict();
    if (object.isNull())
        return {};
    const std::string text = object.unparseResolved();
    size_t pos = 0;
    return PdfValue::parse(text, pos);
}

void PageSources::Source::walkPages()
{
    std::set<int> innerNodes;
    const auto pagesRead = pagetree::pagesOf(
        root, [this](const PdfValue& value) { return resolve(value); },
        [&innerNodes](const PdfValue& node) { innerNodes.insert(node.objectNumber()); },
        [&](const PdfValue& again) { treeLoops = treeLoops || innerNodes.count(again.objectNumber()) > 0; });
    for (const PdfValue& page : pagesRead) {
        pageIndex.emplace(page.objectNumber(), int(pages.size()));
        pages.emplace_back(page.objectNumber(), page.generation());
    }
    summaries.resize(pages.size());
}

void PageSources::Source::readNames()
{
    namesRead = true;
    const PdfValue oldDests = resolve(root.get("Dests"));
    for (size_t k = 0; oldDests.isDictionary() && k + 1 < oldDests.items().size(); k += 2)
        dests.emplace(oldDests.items()[k].text(), oldDests.items()[k + 1]);
    const PdfValue catalogNames = resolve(root.get("Names"));
    std::vector<PdfValue> nodes{catalogNames.get("Dests")};
    std::set<int> met;
    while (!nodes.empty()) {
        const PdfValue reference = nodes.back();
        nodes.pop_back();
        if (reference.isReference() && !met.insert(reference.objectNumber()).second)
            continue;
        const PdfValue node = resolve(reference);
        if (!node.isDictionary())
            continue;
        const PdfValue pairs = resolve(node.get("Names"));
        for (size_t k = 0; pairs.isArray() && k + 1 < pairs.items().size(); k += 2) {
            const PdfValue key = resolve(pairs.items()[k]);
            if (key.kind() == PdfValue::Kind::String)
                names.emplace(key.text(), pairs.items()[k + 1]);
        }
        const PdfValue kids = resolve(node.get("Kids"));
        for (size_t k = kids.isArray() ? kids.items().size() : 0; k > 0; --k)
            nodes.push_back(kids.items()[k - 1]);
    }
}

namespace {

std::int64_t referenceKey(const PdfValue& reference)
{
    return std::int64_t(reference.objectNumber()) * 65536 + reference.generation();
}

// A destination's view holds its kind and at most four numbers (/FitR's); what a damaged
// one holds past them is no part of it.
constexpr size_t kMaxViewItems = 5;

}  // namespace

// Where an internal link of the source leads: its /Dest, else its GoTo action's /D.
void PageSources::Source::resolveLink(const PdfValue& link, Annotation& annotation)
{
    if (link.has("Dest")) {
        leadTo(link.get("Dest"), annotation);
        return;
    }
    const PdfValue listed = link.get("A");
    if (listed.isReference()) {
        const auto found = actionLeads.find(referenceKey(listed));
        if (found != actionLeads.end()) {
            annotation.target = found->second.target;
            annotation.page = found->second.page;
            annotation.view = found->second.view;
            annotation.throughAction = found->second.throughAction;
            return;
        }
    }
    const PdfValue action = resolve(listed);
    if (action.isDictionary() && resolve(action.get("S")).isName("GoTo")) {
        annotation.throughAction = true;
        leadTo(action.get("D"), annotation);
    }
    if (listed.isReference())
        actionLeads.emplace(referenceKey(listed),
                            Lead{annotation.target, annotation.page, annotation.view, annotation.throughAction});
}

// Where a destination leads: a named one looked up in the document's named destinations
// or its /Dests dictionary, each destination object read once for all the links that
// name it.
void PageSources::Source::leadTo(PdfValue dest, Annotation& annotation)
{
    annotation.target = Annotation::Target::Nowhere;
    std::vector<std::int64_t> via;   // the destination objects passed through
    const auto settle = [&] {
        for (const std::int64_t key : via)
            destinationLeads.emplace(key, Lead{annotation.target, annotation.page, annotation.view, false});
    };
    for (int step = 0; step <= kMaxDestinationSteps; ++step) {
        if (dest.isReference()) {
            const auto found = destinationLeads.find(referenceKey(dest));
            if (found != destinationLeads.end()) {
                annotation.target = found->second.target;
                annotation.page = found->second.page;
                annotation.view = found->second.view;
                settle();
                return;
            }
            via.push_back(referenceKey(dest));
            dest = resolve(dest);
        }
        if (dest.isDictionary()) {
            dest = dest.get("D");
        } else if (dest.kind() == PdfValue::Kind::String || dest.kind() == PdfValue::Kind::Name) {
            // A string names a destination of the name tree, a name one of /Dests.
            if (!namesRead)
                readNames();
            const auto& defined = dest.kind() == PdfValue::Kind::String ? names : dests;
            const auto found = defined.find(dest.text());
            if (found == defined.end()) {
                settle();
                return;
            }
            dest = found->second;
        } else {
            break;
        }
    }
    if (!dest.isArray() || dest.items().empty()) {
        settle();
        return;
    }
    const PdfValue& target = dest.items()[0];
    int page = -1;
    if (target.isReference()) {
        const auto found = pageIndex.find(target.objectNumber());
        if (found != pageIndex.end() && pages[size_t(found->second)].second == target.generation())
            page = found->second;
    } else if (target.kind() == PdfValue::Kind::Integer && target.integerValue() >= 0 &&
               target.integerValue() < qint64(pages.size())) {
        // Some writers name the page by its number, as remote destinations do.
        page = int(target.integerValue());
    }
    if (page < 0) {
        settle();
        return;
    }
    QByteArray view;
    for (size_t i = 1; i < dest.items().size() && i <= kMaxViewItems; ++i) {
        const PdfValue item = resolve(dest.items()[i]);
        if (!viewElement(item)) {
            settle();
            return;
        }
        // A view starts with its kind; a bare page shows the whole page.
        if (i == 1 && item.kind() != PdfValue::Kind::Name)
            view += "/Fit";
        if (!view.isEmpty())
            view += ' ';
        item.write(view);
    }
    annotation.target = Annotation::Target::Page;
    annotation.page = page;
    annotation.view = PdfValue::raw(view.isEmpty() ? std::string("/Fit") : view.toStdString());
    settle();
}

void PageSources::Source::summarise(int index)
{
    Page page;
    const PdfValue dict = resolve(PdfValue::reference(pages[size_t(index)].first, pages[size_t(index)].second));
    const PdfValue annots = resolve(dict.get("Annots"));
    const size_t n = annots.isArray() ? annots.items().size() : 0;
    page.annotations.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        const PdfValue& item = annots.items()[k];
        Annotation annotation;
        // An annotation this reader cannot read is left as PDFium copied it; the page's
        // other annotations are still worked out.
        try {
            const PdfValue annotationDict = resolve(item);
            if (annotationDict.isDictionary()) {
                const PdfValue subtype = resolve(annotationDict.get("Subtype"));
                annotation.subtype = subtype.kind() == PdfValue::Kind::Name ? "/" + subtype.text() : std::string("/");
                if (annotation.subtype == "/Link")
                    resolveLink(annotationDict, annotation);
                else if (annotation.subtype == "/Widget" && hasAcroForm)
                    page.hasWidget = true;
            }
        } catch (const std::exception& e) {
            qWarning().noquote() << "[PdfEditor] annotation" << k + 1 << "of page" << index + 1 << "of" << path
                                 << "not readable:" << e.what();
            annotation = Annotation{};
        }
        page.annotations.push_back(std::move(annotation));
    }
    if (page.hasWidget && this->index) {
        formObjects.emplace(pages[size_t(index)].first, std::make_pair(dict, false));
        if (dict.get("Annots").isReference())
            formObjects.emplace(dict.get("Annots").objectNumber(), std::make_pair(annots, false));
        keepFormObjects(annots.items());
    }
    summaries[size_t(index)] = std::move(page);
}

// Keeps the annotations (each an object of its own) and, for the widgets, the fields
// above them, each read once however many widgets share it.
void PageSources::Source::keepFormObjects(const std::vector<PdfValue>& annotations)
{
    constexpr size_t kMaxFieldDepth = 64;
    for (const PdfValue& item : annotations) {
        PdfValue reference = item;
        for (size_t depth = 0; reference.isReference() && depth < kMaxFieldDepth; ++depth) {
            const int number = reference.objectNumber();
            if (formObjects.count(number) || index->generation(number) != reference.generation())
                break;
            try {
                std::pair<PdfValue, bool> object;
                object.first = index->object(number, &object.second);
                reference = object.second || depth > 0 || object.first.get("Subtype").isName("Widget")
                                ? object.first.get("Parent")
                                : PdfValue();
                formObjects.emplace(number, std::move(object));
            } catch (const std::exception&) {
                break;   // left to be read (and refused) when the fields are made
            }
        }
    }
}

PageSources::PageSources() = default;

PageSources::~PageSources() = default;

std::unique_ptr<PageSources::Source> PageSources::read(QString path, QByteArray bytes, bool wholeFile)
{
    auto made = std::make_unique<Source>();
    made->path = path;
    try {
        if (bytes.isEmpty()) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error(file.errorString().toStdString());
            if (file.size() <= kWholeSourceBytes) {
                bytes = file.readAll();
                if (bytes.size() != file.size())
                    throw std::runtime_error(file.errorString().toStdString());
            }
        }
        made->bytes = bytes;
        try {
            made->index = std::make_unique<ObjectIndex>(made->data());
            made->root = made->index->resolve(made->index->trailer().get("Root"));
            made->walkPages();
            made->ownReading = true;
        } catch (const ObjectIndex::TooCostly&) {
            throw;   // qpdf would read it at a cost far greater still
        } catch (const std::exception&) {
            // A file the program's reader cannot follow as it stands (a damaged table,
            // encryption): qpdf reads it, mending what it can.
            made->index.reset();
            made->pages.clear();
            made->pageIndex.clear();
            QPDF& pdf = made->qpdfReading();
            const std::string text = pdf.getRoot().unparseResolved();
            size_t pos = 0;
            made->root = PdfValue::parse(text, pos);
            made->walkPages();
        }
        made->hasAcroForm = made->resolve(made->root.get("AcroForm")).isDictionary();
        made->readable = true;
        if (wholeFile) {
            for (size_t i = 0; i < made->pages.size(); ++i) {
                try {
                    made->summarise(int(i));
                } catch (const std::exception& e) {
                    qWarning().noquote() << "[PdfEditor] page" << i + 1 << "of" << path << "not readable:" << e.what();
                    made->summaries[i] = Page{};
                    made->pageUnreadable = true;
                }
            }
            // Every page is worked out: the reading itself (object streams inflated, the
            // named destinations) is not needed again, nor the file's bytes but for a
            // form's fields, which are copied from them.
            made->index.reset();
            made->names.clear();
            made->dests.clear();
            if (!made->hasAcroForm)
                made->bytes.clear();
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "[PdfEditor] pages of" << path << "not readable:" << e.what();
        made->readable = false;
    }
    return made;
}

PageSources::Source* PageSources::source(const QString& path)
{
    auto found = m_sources.find(path);
    if (found == m_sources.end()) {
        const auto reading = m_reading.find(path);
        std::unique_ptr<Source> made;
        if (reading != m_reading.end()) {
            made = reading->second.get();
            m_reading.erase(reading);
        } else {
            made = read(path, {}, false);
        }
        found = m_sources.emplace(path, std::move(made)).first;
    }
    return found->second->readable ? found->second.get() : nullptr;
}

const PageSources::Page* PageSources::page(const QString& path, int index)
{
    Source* s = source(path);
    if (!s || index < 0 || size_t(index) >= s->summaries.size())
        return nullptr;
    std::optional<Page>& summary = s->summaries[size_t(index)];
    if (!summary) {
        try {
            s->summarise(index);
        } catch (const std::exception& e) {
            qWarning().noquote() << "[PdfEditor] page" << index + 1 << "of" << path << "not readable:" << e.what();
            summary = Page{};
            s->pageUnreadable = true;
        }
    }
    return &*summary;
}

void PageSources::readAhead(const QString& path, const QByteArray& bytes)
{
    // Readings that have ended make room for more.
    for (auto it = m_reading.begin(); it != m_reading.end();) {
        if (it->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++it;
            continue;
        }
        m_sources.emplace(it->first, it->second.get());
        it = m_reading.erase(it);
    }
    if (m_sources.count(path) || m_reading.count(path) || m_reading.size() >= kMaxReadingAhead)
        return;
    // A thread that cannot be had (the system's limit reached) leaves the source to be
    // read when it is needed, as one past the bound is.
    try {
        m_reading.emplace(path, std::async(std::launch::async, [path, bytes] { return read(path, bytes, true); }));
    } catch (const std::system_error& e) {
        qWarning().noquote() << "[PdfEditor] pages of" << path << "read when needed:" << e.what();
    }
}

bool PageSources::hasForm(const QString& path)
{
    Source* s = source(path);
    if (!s || !s->hasAcroForm)
        return false;
    for (size_t i = 0; i < s->summaries.size(); ++i)
        if (page(path, int(i))->hasWidget)
            return true;
    return false;
}

QPDF& PageSources::pdf(Source& source)
{
    return source.qpdfReading();
}

QPDFObjectHandle PageSources::pageObject(Source& source, int index)
{
    const auto& [number, generation] = source.pages.at(size_t(index));
    return source.qpdfReading().getObject(number, generation);
}

QPDFAcroFormDocumentHelper& PageSources::form(Source& source)
{
    if (!source.form)
        source.form = std::make_unique<QPDFAcroFormDocumentHelper>(source.qpdfReading());
    return *source.form;
}

int PageSources::pageCount(const Source& source)
{
    return int(source.summaries.size());
}

std::unordered_map<int, std::pair<PdfValue, bool>>& PageSources::formObjects(Source& source)
{
    return source.formObjects;
}

ObjectIndex* PageSources::objects(Source& source)
{
    if (!source.ownReading || source.adopted)
        return nullptr;
    if (!source.index) {
        if (source.bytes.isEmpty())
            return nullptr;
        try {
            source.index = std::make_unique<ObjectIndex>(source.data());
        } catch (const std::exception& e) {
            qWarning().noquote() << "[PdfEditor] form of" << source.path << "not read again:" << e.what();
            source.ownReading = false;
            return nullptr;
        }
    }
    return source.index.get();
}

PdfValue PageSources::catalogue(const Source& source)
{
    return source.root;
}

PdfValue PageSources::pageReference(const Source& source, int index)
{
    const auto& [number, generation] = source.pages.at(size_t(index));
    return PdfValue::reference(number, generation);
}

bool PageSources::isPage(const Source& source, int number)
{
    return source.pageIndex.count(number) > 0;
}

PageSources::Reading PageSources::readingBeside(const QString& path, int pdfiumPages)
{
    Source* s = source(path);
    if (!s)
        return Reading::Unreadable;
    if (s->adopted)
        return Reading::Agrees;
    // Fewer pages for PDFium than the tree lists (a root /Count too small, objects it
    // cannot find): its import would leave the others out unsaid.
    if (s->treeLoops || size_t(std::max(pdfiumPages, 0)) < s->pages.size())
        return Reading::PagesLost;
    if (s->pages.size() != size_t(pdfiumPages))
        return Reading::Differs;
    // Every page worked out now (the update needs them all): one whose annotations
    // cannot be listed is read as PDFium reads it.
    for (size_t i = 0; i < s->summaries.size(); ++i)
        page(path, int(i));
    return s->pageUnreadable ? Reading::Differs : Reading::Agrees;
}

void PageSources::adopt(const QString& path, std::vector<Page> pages)
{
    source(path);
    std::unique_ptr<Source>& s = m_sources[path];
    if (!s)
        s = std::make_unique<Source>();
    s->path = path;
    s->readable = true;
    s->adopted = true;
    // The pages' objects, forms and names of the reader's reading belong to pages
    // numbered otherwise: nothing of them is used again.
    s->hasAcroForm = false;
    s->index.reset();
    s->pages.clear();
    s->pageIndex.clear();
    s->names.clear();
    s->dests.clear();
    s->formObjects.clear();
    s->summaries.assign(pages.size(), std::nullopt);
    for (size_t i = 0; i < pages.size(); ++i)
        s->summaries[i] = std::move(pages[i]);
}

void PageSources::leaveReadingsToProcessEnd()
{
    for (auto& [path, reading] : m_reading)
        m_sources.emplace(path, reading.get());
    m_reading.clear();
    lefttoprocessend::keep(std::make_shared<std::map<QString, std::unique_ptr<Source>>>(std::move(m_sources)));
    m_sources.clear();
}
