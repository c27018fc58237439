#include "FormFieldCarrier.h"

#include <QDebug>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "PageTreeView.h"
#include "SplicedInput.h"

namespace {

using QOH = QPDFObjectHandle;

// The source form's document-wide entries that decide how its fields look and behave.
// /SigFlags is not among them: it speaks of signatures over the source's bytes.
const char* const kFormDefaults[] = {"/DA", "/Q", "/NeedAppearances"};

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
// of the same kind at the same place, written inside the list where the source's is.
bool copiedOneForOne(const std::vector<QOH>& from, const std::vector<QOH>& to)
{
    if (from.size() != to.size())
        return false;
    for (size_t k = 0; k < from.size(); ++k) {
        QOH source = from[k];
        QOH copy = to[k];
        if (!source.isDictionary() || !copy.isDictionary() || source.isIndirect() != copy.isIndirect())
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

// Where an annotation of a page lives: its own object, or inside the page's list (or the
// page itself, when the list is written inside it), which is then what is written back.
QPDFObjGen holderOf(QOH annotation, QOH page)
{
    if (annotation.isIndirect())
        return annotation.getObjGen();
    QOH annots = page.getKey("/Annots");
    return annots.isIndirect() ? annots.getObjGen() : page.getObjGen();
}

// What the two ways of giving the output its fields find out on the way: the sources in
// the order they first give pages, the copy each source field got (its first one), and
// whether a signature field came along.
struct Carried {
    std::vector<PageSources::Source*> order;
    std::map<PageSources::Source*, std::map<QPDFObjGen, QOH>> copies;
    bool signatureField = false;

    void met(PageSources::Source* s)
    {
        if (copies.find(s) == copies.end()) {
            order.push_back(s);
            copies[s];
        }
    }
};

struct WidgetPage {
    PageSources::Source* source;
    int index;   // in the source
    QOH target;
    std::vector<QOH> from;   // the source page's annotations
    std::vector<QOH> to;     // the copies PDFium made of them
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

// Copies every annotation of the page again with qpdf, which rebuilds their fields: for a
// page whose annotations PDFium did not copy at all.
void copyAnnotationsAgain(QPDF& out, WidgetPage& page, std::set<QPDFObjGen>& changed, Carried& carried)
{
    QPDFAcroFormDocumentHelper outForm(out);
    QOH from = PageSources::pageObject(*page.source, page.index);
    // Every annotation of the page is copied again, so that those linked to the widgets
    // (pop-ups, replies) stay linked to the copies.
    outForm.fixCopiedAnnotations(page.target, from, PageSources::form(*page.source));
    changed.insert(page.target.getObjGen());
    QOH annots = page.target.getKey("/Annots");
    for (int k = 0; annots.isArray() && k < annots.getArrayNItems(); ++k) {
        QOH annot = annots.getArrayItem(k);
        if (annot.isDictionary())
            annot.replaceKey("/P", page.target);
    }
    carried.met(page.source);
    const std::vector<QOH> sourceWidgets = widgetsOf(from);
    mapFields(sourceWidgets, widgetsOf(page.target), carried.copies[page.source]);
    carried.signatureField = carried.signatureField || anySignatureField(sourceWidgets);
}

// Keeps the widgets PDFium's import copied and gives them their fields.
void linkCopiedWidgets(QPDF& out, std::vector<WidgetPage>& work, std::set<QPDFObjGen>& changed, Carried& carried)
{
    if (work.empty())
        return;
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
    std::map<std::pair<PageSources::Source*, int>, int> takings;
    std::map<std::tuple<PageSources::Source*, int, QPDFObjGen>, QOH> fieldCopies;
    for (WidgetPage& page : work) {
        const int taking = takings[{page.source, page.index}]++;
        carried.met(page.source);
        std::map<QPDFObjGen, size_t> placeOf;
        for (size_t k = 0; k < page.from.size(); ++k)
            if (page.from[k].isIndirect())
                placeOf.emplace(page.from[k].getObjGen(), k);
        // A widget written inside the page's list becomes an object of its own: a field
        // names its widgets by reference.
        QOH annots = page.target.getKey("/Annots");
        for (size_t k = 0; k < page.to.size(); ++k) {
            if (page.to[k].isIndirect() || !page.to[k].getKey("/Subtype").isNameAndEquals("/Widget"))
                continue;
            changed.insert(holderOf(page.to[k], page.target));
            page.to[k] = out.makeIndirectObject(page.to[k]);
            annots.setArrayItem(int(k), page.to[k]);
        }
        for (size_t k = 0; k < page.from.size(); ++k) {
            QOH from = page.from[k];
            QOH copy = page.to[k];
            changed.insert(holderOf(copy, page.target));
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
}

// The sources' default resources, the first source's whole, later ones' by the names
// still free.
void mergeDefaultResources(QPDF& out, QOH form, const Carried& carried, std::set<QPDFObjGen>& changed)
{
    for (PageSources::Source* s : carried.order) {
        QOH resources = PageSources::pdf(*s).getRoot().getKey("/AcroForm").getKey("/DR");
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
}

}  // namespace

std::vector<int> FormFieldCarrier::widgetPages(const QList<PageOrigin>& origins, PageSources& sources)
{
    std::vector<int> pages;
    for (qsizetype i = 0; i < origins.size(); ++i)
        if (widgetSource(origins[i], sources))
            pages.push_back(int(i));
    return pages;
}

bool FormFieldCarrier::carryInto(QPDF& out, const QList<PageOrigin>& origins, PageSources& sources,
                                 std::set<QPDFObjGen>& changed, const std::vector<QPDFObjGen>* pageObjects)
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
    if (outPages.size() != size_t(origins.size())) {
        qWarning() << "[PdfEditor] form fields not carried: the output has" << outPages.size() << "pages, not"
                   << origins.size();
        return false;
    }
    // Objects made from here on are numbered past every object of the file.
    long long firstNew = out.getTrailer().getKey("/Size").isInteger()
                             ? out.getTrailer().getKey("/Size").getIntValue()
                             : 0;
    const std::map<QPDFObjGen, QPDFXRefEntry> table = out.getXRefTable();
    if (!table.empty())
        firstNew = std::max<long long>(firstNew, table.rbegin()->first.getObj() + 1LL);

    // Every page is looked at before anything is changed.
    Carried carried;
    std::vector<WidgetPage> copied;
    std::vector<WidgetPage> again;
    for (qsizetype i = 0; i < origins.size(); ++i) {
        PageSources::Source* s = widgetSource(origins[i], sources);
        if (!s)
            continue;
        const int p = origins[i].page;
        WidgetPage page{s, p, outPages[size_t(i)], annotationsOf(PageSources::pageObject(*s, p)),
                        annotationsOf(outPages[size_t(i)])};
        if (copiedOneForOne(page.from, page.to))
            copied.push_back(std::move(page));
        else if (page.to.empty())
            again.push_back(std::move(page));
        else
            qWarning().noquote() << "[PdfEditor] form fields of page" << i + 1
                                 << "not carried: the page does not list its annotations as its source does";
    }
    linkCopiedWidgets(out, copied, changed, carried);
    for (WidgetPage& page : again)
        copyAnnotationsAgain(out, page, changed, carried);

    QOH form = out.getRoot().getKey("/AcroForm");
    if (form.isDictionary()) {
        mergeDefaultResources(out, form, carried, changed);
        // The form's defaults, from the first source that has each.
        for (PageSources::Source* s : carried.order) {
            QOH fromForm = PageSources::pdf(*s).getRoot().getKey("/AcroForm");
            for (const char* key : kFormDefaults)
                if (fromForm.isDictionary() && fromForm.hasKey(key) && !form.hasKey(key) &&
                    fromForm.getKey(key).isScalar())
                    form.replaceKey(key, QOH::parse(fromForm.getKey(key).unparse()));
        }
        QOH calculation = QOH::newArray();
        std::set<QPDFObjGen> listed;
        for (PageSources::Source* s : carried.order) {
            QOH co = PageSources::pdf(*s).getRoot().getKey("/AcroForm").getKey("/CO");
            const std::map<QPDFObjGen, QOH>& copies = carried.copies[s];
            for (int k = 0; co.isArray() && k < co.getArrayNItems(); ++k) {
                QOH field = co.getArrayItem(k);
                const auto found = field.isIndirect() ? copies.find(field.getObjGen()) : copies.end();
                if (found != copies.end() && listed.insert(found->second.getObjGen()).second)
                    calculation.appendItem(found->second);
            }
        }
        // Entries the form had already (a page operation on a form kept in place) stay.
        QOH had = form.getKey("/CO");
        for (int k = 0; had.isArray() && k < had.getArrayNItems(); ++k)
            if (!had.getArrayItem(k).isIndirect() || listed.insert(had.getArrayItem(k).getObjGen()).second)
                calculation.appendItem(had.getArrayItem(k));
        form.removeKey("/CO");
        if (calculation.getArrayNItems() > 0)
            form.replaceKey("/CO", calculation);
        // No signature covers the new fields: nothing asks that the file be saved by
        // appending. Signature fields that came along (signed or not) are still named.
        const bool signatures = form.getKey("/SigFlags").isInteger() && (form.getKey("/SigFlags").getIntValue() & 1);
        form.removeKey("/SigFlags");
        if (carried.signatureField || signatures)
            form.replaceKey("/SigFlags", QOH::newInteger(1));
        if (form.isIndirect())
            changed.insert(form.getObjGen());
    }
    changed.insert(out.getRoot().getObjGen());
    addReachedNewObjects(out, firstNew, changed);
    return true;
}

bool FormFieldCarrier::carry(QByteArrayView file, const QList<PageOrigin>& origins, PageSources& sources,
                             std::vector<incrementalupdate::WrittenObject>& objects)
{
    const std::vector<int> pages = widgetPages(origins, sources);
    if (pages.empty())
        return true;
    try {
        // The fields are built on a view of the file that lists only the objects they
        // touch; a file the view cannot be made for is read whole.
        std::vector<QPDFObjGen> pageObjects;
        const QByteArray section =
            pagetreeview::of(file, pages, &pageObjects, pagetreeview::PageListing::WrittenOnlyWhenFlat);
        std::vector<QByteArrayView> pieces{file};
        if (!section.isEmpty())
            pieces.push_back(section);
        QPDF out;
        out.setSuppressWarnings(true);
        out.processInputSource(std::make_shared<SplicedInput>("page operation output", pieces));
        std::set<QPDFObjGen> changed;
        if (!carryInto(out, origins, sources, changed, section.isEmpty() ? nullptr : &pageObjects))
            return false;
        std::vector<incrementalupdate::WrittenObject> made;
        for (const QPDFObjGen& id : changed)
            made.push_back({id.getObj(), id.getGen(), incrementalupdate::body(out, id)});
        if (out.anyWarnings()) {
            qWarning().noquote() << "[PdfEditor] form fields not carried: qpdf warned reading the file:"
                                 << out.getWarnings().front().what();
            return false;
        }
        objects.insert(objects.end(), made.begin(), made.end());
        return true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[PdfEditor] form fields not carried:" << e.what();
        return false;
    }
}
