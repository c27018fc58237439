#include "FormFieldCarrier.h"

#include <QDebug>
#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "IncrementalUpdate.h"
#include "LeftToProcessEnd.h"
#include "PageTreeView.h"

namespace {

using QOH = QPDFObjectHandle;

// The source form's document-wide entries that decide how its fields look and behave.
// /SigFlags is not among them: it speaks of signatures over the source's bytes.
const char* const kFormDefaults[] = {"/DA", "/Q", "/NeedAppearances"};

// Sources up to this size are read into memory whole; larger ones from the file.
constexpr qint64 kWholeSourceBytes = qint64(64) << 20;

// Field chains are this deep at most; a damaged /Parent loop ends there too.
constexpr size_t kMaxFieldDepth = 64;

// The annotations a page lists, in its order, items that are no dictionary included.
std::vector<QOH> annotationsOf(QOH page)
{
    std::vector<QOH> annotations;
    QOH annots = page.getKey("/Annots");
    for (int k = 0; annots.isArray() && k < annots.getArrayNItems(); ++k)
        annotations.push_back(annots.getArrayItem(k));
    return annotations;
}

// The widget annotations of a page, in /Annots order.
std::vector<QOH> widgetsOf(QOH page)
{
    std::vector<QOH> widgets;
    for (QOH annot : annotationsOf(page))
        if (annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/Widget"))
            widgets.push_back(annot);
    return widgets;
}

// A widget and the fields above it, nearest first (a widget merged with its field is
// both).
std::vector<QOH> fieldChain(QOH widget)
{
    std::vector<QOH> chain;
    std::set<QPDFObjGen> seen;
    for (QOH field = widget; field.isDictionary() && field.isIndirect() && chain.size() < kMaxFieldDepth &&
                             seen.insert(field.getObjGen()).second;
         field = field.getKey("/Parent"))
        chain.push_back(field);
    return chain;
}

// Records which object of the output is the copy of each field of a source page: the
// copied page lists its widgets in the source's order, each under copies of the same
// fields. A field copied twice (a page taken twice) keeps its first copy.
void mapFields(const std::vector<QOH>& sourceWidgets, const std::vector<QOH>& copiedWidgets,
               std::map<QPDFObjGen, QOH>& copies)
{
    if (sourceWidgets.size() != copiedWidgets.size())
        return;
    for (size_t k = 0; k < sourceWidgets.size(); ++k) {
        const std::vector<QOH> from = fieldChain(sourceWidgets[k]);
        const std::vector<QOH> to = fieldChain(copiedWidgets[k]);
        if (from.size() != to.size())
            continue;
        for (size_t level = 0; level < from.size(); ++level)
            copies.emplace(from[level].getObjGen(), to[level]);
    }
}

// A value of a source file made a value of out: objects of their own are copied with
// what they name (qpdf stops at pages), direct values are made anew, as qpdf keeps even
// direct values tied to the file they came from. A page of the source named directly (an
// action's destination) becomes null: copied, it would bring the whole page along.
QOH copyValue(QPDF& out, QOH value)
{
    if (value.isIndirect() && value.isPageObject())
        return QOH::newNull();
    if (value.isIndirect())
        return out.copyForeignObject(value);
    if (value.isArray()) {
        QOH copy = QOH::newArray();
        for (int k = 0; k < value.getArrayNItems(); ++k)
            copy.appendItem(copyValue(out, value.getArrayItem(k)));
        return copy;
    }
    if (value.isDictionary()) {
        QOH copy = QOH::newDictionary();
        for (const auto& [key, item] : value.ditems())
            copy.replaceKey(key, copyValue(out, item));
        return copy;
    }
    return QOH::parse(value.unparse());
}

// Whether the copied page lists its annotations as the source page does: as many, each
// an object of its own of the same kind at the same place.
bool copiedOneForOne(const std::vector<QOH>& from, const std::vector<QOH>& to)
{
    if (from.size() != to.size())
        return false;
    for (size_t k = 0; k < from.size(); ++k) {
        QOH source = from[k];
        QOH copy = to[k];
        if (!source.isDictionary() || !copy.isDictionary() || !copy.isIndirect())
            return false;
        if (source.getKey("/Subtype").unparse() != copy.getKey("/Subtype").unparse())
            return false;
    }
    return true;
}

// Whether a copy PDFium's page import made of a value lacks what the source's holds: the
// import drops an entry whose object it does not take along (a widget's appearance
// stream among them), leaving an empty /AP. Direct values are compared all the way down;
// an object of its own only by its kind.
bool entriesLost(QOH from, QOH copy, int depth = 0)
{
    if (from.isStream() || copy.isStream() || from.isIndirect())
        return from.isStream() != copy.isStream() || from.isDictionary() != copy.isDictionary() ||
               from.isArray() != copy.isArray();
    if (depth > 16)
        return false;
    if (from.isDictionary()) {
        if (!copy.isDictionary())
            return true;
        for (const std::string& key : from.getKeys())
            if (!copy.hasKey(key) || entriesLost(from.getKey(key), copy.getKey(key), depth + 1))
                return true;
        return false;
    }
    if (from.isArray()) {
        if (!copy.isArray() || copy.getArrayNItems() != from.getArrayNItems())
            return true;
        for (int k = 0; k < from.getArrayNItems(); ++k)
            if (entriesLost(from.getArrayItem(k), copy.getArrayItem(k), depth + 1))
                return true;
    }
    return false;
}

// Gives an annotation PDFium's import copied back what the import left out, copied from
// the source annotation entry by entry. /Parent and /P are the caller's to set.
void restoreLostEntries(QPDF& out, QOH from, QOH copy)
{
    for (const std::string& key : from.getKeys())
        if (key != "/Parent" && key != "/P" && (!copy.hasKey(key) || entriesLost(from.getKey(key), copy.getKey(key))))
            copy.replaceKey(key, copyValue(out, from.getKey(key)));
}

// Whether one of the widgets belongs to a signature field (the field type is inherited).
bool anySignatureField(const std::vector<QOH>& widgets)
{
    for (QOH widget : widgets)
        for (QOH field : fieldChain(widget))
            if (field.getKey("/FT").isNameAndEquals("/Sig"))
                return true;
    return false;
}

// Adds to changed every object made in out (numbered from firstNew on) that a changed
// object reaches: only those belong in the update. Copying annotations again with qpdf
// leaves copies that nothing names (a foreign annotation is copied, then qpdf makes its
// own copy of that copy, appearance streams and all); written, they doubled the update.
// Objects the file had and that did not change name no new object: the walk stops there.
void addReachedNewObjects(QPDF& out, long long firstNew, std::set<QPDFObjGen>& changed)
{
    std::vector<QOH> pending;
    for (const QPDFObjGen& og : changed)
        pending.push_back(out.getObject(og));
    // changed is also the set of objects already visited.
    const auto visit = [&](QOH item) {
        if (!item.isIndirect()) {
            if (item.isArray() || item.isDictionary())
                pending.push_back(item);
        } else if (item.getObjectID() >= firstNew && changed.insert(item.getObjGen()).second) {
            pending.push_back(item);
        }
    };
    while (!pending.empty()) {
        QOH object = pending.back();
        pending.pop_back();
        if (object.isStream())
            object = object.getDict();
        if (object.isArray()) {
            for (const QOH& item : object.aitems())
                visit(item);
        } else if (object.isDictionary()) {
            for (const auto& [key, item] : object.ditems())
                visit(item);
        }
    }
}

}  // namespace

struct FormFieldCarrier::Source {
    // The bytes of a source small enough to be read whole: qpdf reads a file through
    // stdio, one seek (a system call) for every object and token it looks at.
    QByteArray bytes;
    QPDF pdf;
    std::unique_ptr<QPDFAcroFormDocumentHelper> form;
    std::vector<QPDFPageObjectHelper> pages;
    std::vector<bool> hasWidget;   // by page
    bool readable = false;
};

struct FormFieldCarrier::Carried {
    std::vector<Source*> order;
    std::map<Source*, std::map<QPDFObjGen, QOH>> copies;
    bool signatureField = false;

    void met(Source* s)
    {
        if (copies.find(s) == copies.end()) {
            order.push_back(s);
            copies[s];
        }
    }
};

FormFieldCarrier::FormFieldCarrier() = default;
FormFieldCarrier::~FormFieldCarrier() = default;

QList<FormFieldCarrier::PageOrigin> FormFieldCarrier::run(const QString& sourcePath, const QList<int>& pages)
{
    QList<PageOrigin> origins;
    origins.reserve(pages.size());
    for (int page : pages)
        origins.append({sourcePath, page});
    return origins;
}

FormFieldCarrier::Source* FormFieldCarrier::source(const QString& path)
{
    auto found = m_sources.find(path);
    if (found != m_sources.end())
        return found->second.get();
    const auto reading = m_reading.find(path);
    std::unique_ptr<Source> made = reading != m_reading.end() ? reading->second.get() : read(path);
    if (reading != m_reading.end())
        m_reading.erase(reading);
    return m_sources.emplace(path, std::move(made)).first->second.get();
}

void FormFieldCarrier::leaveReadingsToProcessEnd()
{
    for (auto& [path, reading] : m_reading)
        m_sources.emplace(path, reading.get());
    m_reading.clear();
    lefttoprocessend::keep(std::make_shared<std::map<QString, std::unique_ptr<Source>>>(std::move(m_sources)));
    m_sources.clear();
}

void FormFieldCarrier::readAhead(const QString& sourcePath)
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
    if (m_sources.count(sourcePath) || m_reading.count(sourcePath) || m_reading.size() >= kMaxReadingAhead)
        return;
    // A thread that cannot be had (the system's limit reached) leaves the source to be
    // read when it is needed, as one past the bound is.
    try {
        m_reading.emplace(sourcePath, std::async(std::launch::async, [sourcePath] { return read(sourcePath); }));
    } catch (const std::system_error& e) {
        qWarning().noquote() << "[PdfEditor] form fields of" << sourcePath << "read when needed:" << e.what();
    }
}

std::unique_ptr<FormFieldCarrier::Source> FormFieldCarrier::read(QString path)
{
    auto made = std::make_unique<Source>();
    try {
        made->pdf.setSuppressWarnings(true);
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.size() <= kWholeSourceBytes)
            made->bytes = file.readAll();
        if (!made->bytes.isEmpty() && made->bytes.size() == file.size())
            made->pdf.processMemoryFile(QFile::encodeName(path).constData(), made->bytes.constData(),
                                        size_t(made->bytes.size()));
        else
            made->pdf.processFile(QFile::encodeName(path).constData());
        made->form = std::make_unique<QPDFAcroFormDocumentHelper>(made->pdf);
        if (made->form->hasAcroForm()) {
            made->pages = QPDFPageDocumentHelper(made->pdf).getAllPages();
            made->hasWidget.reserve(made->pages.size());
            for (QPDFPageObjectHelper& page : made->pages)
                made->hasWidget.push_back(!made->form->getWidgetAnnotationsForPage(page).empty());
        }
        made->readable = true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[PdfEditor] form fields of" << path << "not readable:" << e.what();
    }
    return made;
}

bool FormFieldCarrier::hasForm(const QString& sourcePath)
{
    Source* s = source(sourcePath);
    return s->readable && !s->hasWidget.empty();
}

FormFieldCarrier::Source* FormFieldCarrier::widgetSource(const PageOrigin& origin)
{
    if (origin.page < 0)
        return nullptr;
    Source* s = source(origin.sourcePath);
    const bool widget = s->readable && size_t(origin.page) < s->hasWidget.size() && s->hasWidget[size_t(origin.page)];
    return widget ? s : nullptr;
}

bool FormFieldCarrier::anyWidgets(const QList<PageOrigin>& pages)
{
    for (const PageOrigin& origin : pages)
        if (widgetSource(origin))
            return true;
    return false;
}

std::vector<int> FormFieldCarrier::widgetPages(const QList<PageOrigin>& pages)
{
    std::vector<int> written;
    for (qsizetype i = 0; i < pages.size(); ++i)
        if (widgetSource(pages[i]))
            written.push_back(int(i));
    return written;
}

QByteArray FormFieldCarrier::carry(const QByteArray& output, const QList<PageOrigin>& pages)
{
    if (!anyWidgets(pages))
        return {};
    try {
        // The fields are built on a view of the output that holds only the objects they
        // touch; a file the view cannot be made for is read whole.
        std::vector<QPDFObjGen> pageObjects;
        const QByteArray view = pagetreeview::of(output, widgetPages(pages), &pageObjects,
                                                 pagetreeview::PageListing::WrittenOnlyWhenFlat);
        const QByteArray& read = view.isEmpty() ? output : view;
        QPDF out;
        out.setSuppressWarnings(true);
        out.processMemoryFile("page operation output", read.constData(), size_t(read.size()));
        std::set<QPDFObjGen> changed;
        if (!carryInto(out, pages, changed, view.isEmpty() ? nullptr : &pageObjects))
            return {};
        const incrementalupdate::Revision revision = incrementalupdate::build(output, out, changed);
        if (revision.outcome != incrementalupdate::Outcome::Built) {
            qWarning().noquote() << "[PdfEditor] form fields not carried: no update for the file"
                                 << revision.detail;
            return {};
        }
        return revision.bytes;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[PdfEditor] form fields not carried:" << e.what();
        return {};
    }
}

void FormFieldCarrier::copyAnnotationsAgain(QPDF& out, const QList<PageOrigin>& pages, const std::vector<QOH>& outPages,
                                            std::set<QPDFObjGen>& changed, Carried& carried)
{
    QPDFAcroFormDocumentHelper outForm(out);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        Source* s = widgetSource(pages[i]);
        if (!s)
            continue;
        QOH from = s->pages[size_t(pages[i].page)].getObjectHandle();
        QOH target = outPages[size_t(i)];
        // Every annotation of the page is copied again, so that those linked to the
        // widgets (pop-ups, replies) stay linked to the copies.
        outForm.fixCopiedAnnotations(target, from, *s->form);
        changed.insert(target.getObjGen());
        QOH annots = target.getKey("/Annots");
        for (int k = 0; annots.isArray() && k < annots.getArrayNItems(); ++k) {
            QOH annot = annots.getArrayItem(k);
            if (annot.isDictionary())
                annot.replaceKey("/P", target);
        }
        carried.met(s);
        const std::vector<QOH> sourceWidgets = widgetsOf(from);
        mapFields(sourceWidgets, widgetsOf(target), carried.copies[s]);
        carried.signatureField = carried.signatureField || anySignatureField(sourceWidgets);
    }
}

bool FormFieldCarrier::linkCopiedWidgets(QPDF& out, const QList<PageOrigin>& pages, const std::vector<QOH>& outPages,
                                         std::set<QPDFObjGen>& changed, Carried& carried)
{
    struct Page {
        Source* source;
        int index;   // in the source
        QOH target;
        std::vector<QOH> from;   // the source page's annotations
        std::vector<QOH> to;     // the copies PDFium made of them
    };
    // Every page is checked before anything is changed.
    std::vector<Page> work;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        Source* s = widgetSource(pages[i]);
        if (!s)
            continue;
        const int p = pages[i].page;
        Page page{s, p, outPages[size_t(i)], annotationsOf(s->pages[size_t(p)].getObjectHandle()),
                  annotationsOf(outPages[size_t(i)])};
        if (!copiedOneForOne(page.from, page.to))
            return false;
        work.push_back(std::move(page));
    }
    if (work.empty())
        return true;

    QOH root = out.getRoot();
    QOH form = root.getKey("/AcroForm");
    if (!form.isDictionary()) {
        form = out.makeIndirectObject(QOH::newDictionary());
        root.replaceKey("/AcroForm", form);
    }
    QOH fields = form.getKey("/Fields");
    if (!fields.isArray()) {
        fields = QOH::newArray();
        form.replaceKey("/Fields", fields);
    }
    if (fields.isIndirect())
        changed.insert(fields.getObjGen());
    // Names of the form's top-level fields: a field that comes along under a name taken
    // gets a name of its own ("name+1", "name+2" ...), or the two would share one value.
    std::set<std::string> taken;
    for (int k = 0; k < fields.getArrayNItems(); ++k)
        if (fields.getArrayItem(k).getKey("/T").isString())
            taken.insert(fields.getArrayItem(k).getKey("/T").getUTF8Value());
    const auto addTopLevel = [&](QOH field) {
        if (field.getKey("/T").isString()) {
            const std::string name = field.getKey("/T").getUTF8Value();
            std::string free = name;
            for (int n = 1; taken.count(free); ++n)
                free = name + "+" + std::to_string(n);
            if (free != name)
                field.replaceKey("/T", QOH::newUnicodeString(free));
            taken.insert(free);
        }
        fields.appendItem(field);
    };

    // Each taking of a source page gets fields of its own: a page taken twice has two
    // sets, as it has two sets of widgets. Fields whose widgets lie on several pages of a
    // source taken once each are shared by them.
    std::map<std::pair<Source*, int>, int> takings;
    std::map<std::tuple<Source*, int, QPDFObjGen>, QOH> fieldCopies;
    for (Page& page : work) {
        const int taking = takings[{page.source, page.index}]++;
        carried.met(page.source);
        std::map<QPDFObjGen, size_t> placeOf;
        for (size_t k = 0; k < page.from.size(); ++k)
            if (page.from[k].isIndirect())
                placeOf.emplace(page.from[k].getObjGen(), k);
        for (size_t k = 0; k < page.from.size(); ++k) {
            QOH from = page.from[k];
            QOH copy = page.to[k];
            changed.insert(copy.getObjGen());
            restoreLostEntries(out, from, copy);
            copy.replaceKey("/P", page.target);
            if (!from.getKey("/Subtype").isNameAndEquals("/Widget")) {
                // A pop-up names the annotation it belongs to by /Parent, which the import
                // left at that annotation's number in the source.
                QOH parent = from.getKey("/Parent");
                const auto at = parent.isIndirect() ? placeOf.find(parent.getObjGen()) : placeOf.end();
                if (at != placeOf.end())
                    copy.replaceKey("/Parent", page.to[at->second]);
                else
                    copy.removeKey("/Parent");
                continue;
            }
            std::vector<QOH> chain = fieldChain(from);
            for (QOH field : chain)
                carried.signatureField = carried.signatureField || field.getKey("/FT").isNameAndEquals("/Sig");
            if (taking == 0)
                carried.copies[page.source].emplace(from.getObjGen(), copy);
            // The widget's fields, nearest first, each copied once per taking; the chain
            // ends at a field linked already.
            QOH child = copy;
            bool linked = false;
            copy.removeKey("/Parent");
            for (size_t level = 1; level < chain.size() && !linked; ++level) {
                const auto key = std::make_tuple(page.source, taking, chain[level].getObjGen());
                auto found = fieldCopies.find(key);
                linked = found != fieldCopies.end();
                if (!linked) {
                    QOH field = QOH::newDictionary();
                    for (auto [name, value] : chain[level].ditems())
                        if (name != "/Kids" && name != "/Parent" && name != "/P")
                            field.replaceKey(name, copyValue(out, value));
                    field.replaceKey("/Kids", QOH::newArray());
                    found = fieldCopies.emplace(key, out.makeIndirectObject(field)).first;
                    if (taking == 0)
                        carried.copies[page.source].emplace(chain[level].getObjGen(), found->second);
                }
                child.replaceKey("/Parent", found->second);
                found->second.getKey("/Kids").appendItem(child);
                child = found->second;
            }
            if (!linked)
                addTopLevel(child);
        }
    }

    // The sources' default resources, the first source's whole, later ones' by the names
    // still free.
    for (Source* s : carried.order) {
        QOH resources = s->pdf.getRoot().getKey("/AcroForm").getKey("/DR");
        if (!resources.isDictionary())
            continue;
        QOH kept = form.getKey("/DR");
        if (!kept.isDictionary()) {
            form.replaceKey("/DR", copyValue(out, resources));
            continue;
        }
        if (kept.isIndirect())
            changed.insert(kept.getObjGen());
        for (auto [kind, entries] : resources.ditems()) {
            if (!entries.isDictionary())
                continue;
            QOH keptEntries = kept.getKey(kind);
            if (!keptEntries.isDictionary()) {
                kept.replaceKey(kind, copyValue(out, entries));
                continue;
            }
            if (keptEntries.isIndirect())
                changed.insert(keptEntries.getObjGen());
            for (auto [name, entry] : entries.ditems())
                if (!keptEntries.hasKey(name))
                    keptEntries.replaceKey(name, copyValue(out, entry));
        }
    }
    return true;
}

bool FormFieldCarrier::carryInto(QPDF& out, const QList<PageOrigin>& pages, std::set<QPDFObjGen>& changed,
                                 const std::vector<QPDFObjGen>* pageObjects)
{
    std::vector<QOH> outPages;
    if (pageObjects) {
        outPages.reserve(pageObjects->size());
        for (const QPDFObjGen& page : *pageObjects)
            outPages.push_back(out.getObject(page));
    } else {
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(out).getAllPages())
            outPages.push_back(page.getObjectHandle());
    }
    if (outPages.size() != size_t(pages.size())) {
        qWarning() << "[PdfEditor] form fields not carried: the output has" << outPages.size() << "pages, not"
                   << pages.size();
        return false;
    }
    // Objects made from here on are numbered past every object of the file.
    long long firstNew = out.getTrailer().getKey("/Size").isInteger()
                             ? out.getTrailer().getKey("/Size").getIntValue()
                             : 0;
    const std::map<QPDFObjGen, QPDFXRefEntry> table = out.getXRefTable();
    if (!table.empty())
        firstNew = std::max<long long>(firstNew, table.rbegin()->first.getObj() + 1LL);

    Carried carried;
    if (!linkCopiedWidgets(out, pages, outPages, changed, carried)) {
        carried = Carried{};
        copyAnnotationsAgain(out, pages, outPages, changed, carried);
    }
    // The form's defaults, from the first source that has each.
    QOH form = out.getRoot().getKey("/AcroForm");
    for (Source* s : carried.order) {
        QOH fromForm = s->pdf.getRoot().getKey("/AcroForm");
        for (const char* key : kFormDefaults)
            if (form.isDictionary() && fromForm.isDictionary() && fromForm.hasKey(key) && !form.hasKey(key)
                && fromForm.getKey(key).isScalar())
                form.replaceKey(key, QOH::parse(fromForm.getKey(key).unparse()));
    }
    QOH to = out.getRoot().getKey("/AcroForm");
    if (to.isDictionary()) {
        QOH calculation = QOH::newArray();
        std::set<QPDFObjGen> listed;
        for (Source* s : carried.order) {
            QOH co = s->pdf.getRoot().getKey("/AcroForm").getKey("/CO");
            const std::map<QPDFObjGen, QOH>& copied = carried.copies[s];
            for (int k = 0; co.isArray() && k < co.getArrayNItems(); ++k) {
                QOH field = co.getArrayItem(k);
                const auto found = field.isIndirect() ? copied.find(field.getObjGen()) : copied.end();
                if (found != copied.end() && listed.insert(found->second.getObjGen()).second)
                    calculation.appendItem(found->second);
            }
        }
        to.removeKey("/CO");
        if (calculation.getArrayNItems() > 0)
            to.replaceKey("/CO", calculation);
        // No signature covers this file's bytes: nothing asks that it be saved by
        // appending. Signature fields that came along (signed or not) are still named.
        to.removeKey("/SigFlags");
        if (carried.signatureField)
            to.replaceKey("/SigFlags", QOH::newInteger(1));
        if (to.isIndirect())
            changed.insert(to.getObjGen());
    }
    changed.insert(out.getRoot().getObjGen());
    addReachedNewObjects(out, firstNew, changed);
    return true;
}
