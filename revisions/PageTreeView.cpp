#include "PageTreeView.h"

#include <map>
#include <set>
#include <vector>

#include "ObjectIndex.h"
#include "PageTree.h"
#include "PdfValue.h"

namespace pagetreeview {

namespace {

// The objects named anywhere inside a value's own (direct) values.
void namedObjects(const PdfValue& value, std::set<int>& named)
{
    std::vector<const PdfValue*> values{&value};
    while (!values.empty()) {
        const PdfValue* item = values.back();
        values.pop_back();
        if (item->isReference())
            named.insert(item->objectNumber());
        for (const PdfValue& child : item->items())
            values.push_back(&child);
    }
}

}  // namespace

QByteArray of(QByteArrayView file, const std::vector<int>& writtenPages, std::vector<QPDFObjGen>* pageObjects,
              PageListing listing)
{
    std::vector<PdfValue> pages;
    std::set<int> listed;
    try {
        ObjectIndex index(file);
        const PdfValue root = index.trailer().get("Root");
        if (!root.isReference() || index.highestNumber() < 0)
            return {};
        std::vector<PdfValue> written{root};
        listed.insert(index.highestNumber());
        // The form, its field list and its default resources (and their kinds, /Font ...)
        // take what the fields bring along.
        const PdfValue catalog = index.resolve(root);
        const PdfValue formReference = catalog.get("AcroForm");
        const PdfValue form = index.resolve(formReference);
        if (formReference.isReference())
            written.push_back(formReference);
        for (const char* key : {"Fields", "DR"})
            if (form.get(key).isReference())
                written.push_back(form.get(key));
        const PdfValue resources = index.resolve(form.get("DR"));
        for (size_t k = 1; resources.isDictionary() && k < resources.items().size(); k += 2)
            if (resources.items()[k].isReference())
                written.push_back(resources.items()[k]);
        // The page tree in page order, as readers walk it (the nodes read at their top
        // level only: a page's values are not needed to tell it from an inner node).
        int innerNodes = 0;
        pages = pagetree::pagesOf(
            catalog,
            [&index](const PdfValue& value) {
                bool stream = false;
                return value.isReference() ? index.object(value.objectNumber(), &stream, true) : value;
            },
            [&](const PdfValue& node) {
                listed.insert(node.objectNumber());
                ++innerNodes;
            });
        const bool flat = innerNodes == 1;   // no inner node below the root
        if (listing == PageListing::Every || (listing == PageListing::WrittenOnlyWhenFlat && !flat))
            for (const PdfValue& page : pages)
                listed.insert(page.objectNumber());
        // A page written back with its annotations: the list (when an object of its own)
        // and each annotation may be written back too.
        for (int pageIndex : writtenPages) {
            if (pageIndex < 0 || size_t(pageIndex) >= pages.size())
                continue;
            written.push_back(pages[size_t(pageIndex)]);
            const PdfValue listedAnnots = index.resolve(pages[size_t(pageIndex)]).get("Annots");
            if (listedAnnots.isReference())
                written.push_back(listedAnnots);
            const PdfValue annots = index.resolve(listedAnnots);
            for (const PdfValue& annotation : annots.items())
                if (annotation.isReference())
                    written.push_back(annotation);
        }
        // What the written objects name must be readable in the view: qpdf drops a key
        // whose value it cannot read when it writes the dictionary again.
        for (const PdfValue& object : written) {
            listed.insert(object.objectNumber());
            namedObjects(index.resolve(object), listed);
        }
        const bool lineEnded = file.endsWith('\n') || file.endsWith('\r');
        const qsizetype sectionAt = file.size() + (lineEnded ? 0 : 1);
        QByteArray section = lineEnded ? "xref\n" : "\nxref\n";
        for (int number : listed) {
            const std::int64_t offset = index.offset(number);
            if (offset < 0) {
                if (index.object(number).isNull())
                    continue;   // named but not in the file: null in the view as in the file
                return {};      // inside an object stream: the file is read whole
            }
            section += QByteArray::number(number) + " 1\n" + QByteArray::number(qlonglong(offset)).rightJustified(10, '0') +
                       ' ' + QByteArray::number(index.generation(number)).rightJustified(5, '0') + " n\r\n";
        }
        PdfValue trailer = PdfValue::dictionary();
        trailer.set("Size", PdfValue::integer(index.size()));
        for (const char* key : {"Root", "Info", "ID"})
            if (index.trailer().has(key))
                trailer.set(key, index.trailer().get(key));
        section += "trailer\n" + trailer.written() + "\nstartxref\n" + QByteArray::number(sectionAt) + "\n%%EOF\n";
        if (pageObjects) {
            pageObjects->clear();
            pageObjects->reserve(pages.size());
            for (const PdfValue& page : pages)
                pageObjects->push_back(QPDFObjGen(page.objectNumber(), page.generation()));
        }
        return section;
    } catch (const std::exception&) {
        // A file this reader cannot follow (encrypted, damaged) is read whole by qpdf.
        return {};
    }
}

}  // namespace pagetreeview
