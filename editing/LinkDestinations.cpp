#include "LinkDestinations.h"

#include <QDebug>

#include "PdfValue.h"
#include "UpdateObjects.h"

LinkDestinations::LinkDestinations(const QList<PageOrigin>& origins) : m_origins(origins)
{
    for (int i = 0; i < origins.size(); ++i) {
        const PageOrigin& origin = origins[i];
        if (origin.sourcePath.isEmpty() || origin.page < 0)
            continue;
        m_placeInTake.emplace(std::make_tuple(origin.sourcePath, origin.take, origin.page), i);
        m_placeInFile.emplace(std::make_pair(origin.sourcePath, origin.page), i);
    }
}

int LinkDestinations::placeOf(const PageOrigin& origin, int sourcePage, bool sameTake) const
{
    if (sameTake) {
        const auto found = m_placeInTake.find(std::make_tuple(origin.sourcePath, origin.take, sourcePage));
        return found == m_placeInTake.end() ? -1 : found->second;
    }
    const auto found = m_placeInFile.find(std::make_pair(origin.sourcePath, sourcePage));
    return found == m_placeInFile.end() ? -1 : found->second;
}

LinkDestinations::Change LinkDestinations::changeOf(int page, const PageSources::Annotation& link, int* place) const
{
    using Target = PageSources::Annotation::Target;
    const PageOrigin& origin = m_origins[page];
    if (link.target == Target::None)
        return Change::None;
    if (link.target == Target::Nowhere)
        return origin.inPlace ? Change::None : Change::Cut;
    // A page kept in place leads where it led while its target is still in the file.
    if (origin.inPlace && placeOf(origin, link.page, true) >= 0)
        return Change::None;
    *place = placeOf(origin, link.page, true);
    if (*place < 0)
        *place = placeOf(origin, link.page, false);
    return *place < 0 ? Change::Cut : Change::Lead;
}

bool LinkDestinations::changes(int page, const PageSources::Page& source) const
{
    int place = -1;
    for (const PageSources::Annotation& annotation : source.annotations)
        if (changeOf(page, annotation, &place) != Change::None)
            return true;
    return false;
}

namespace {

// Sets dict's key (a link's /Dest, an action's /D) to the destination: in the object the
// key names when that is an array of its own, so that no object is left named by nothing,
// else as the key's value.
void setDestination(UpdateObjects& objects, PdfValue& dict, const char* key, PdfValue destination)
{
    const PdfValue held = dict.get(key).parsed();
    if (held.isReference() && objects.read(held).isArray()) {
        objects.edit(held.objectNumber()) = std::move(destination);
        objects.settle(held.objectNumber());
        return;
    }
    objects.dropped(held);
    dict.set(key, std::move(destination));
}

// Gives one link (a value of objects, changed in place) its destination: in its GoTo
// action where the source has it there, else as its /Dest.
void lead(UpdateObjects& objects, PdfValue& link, PdfValue destination, bool throughAction)
{
    const PdfValue action = link.get("A").parsed();
    if (throughAction && action.isReference() && objects.read(action).isDictionary()) {
        setDestination(objects, objects.edit(action.objectNumber()), "D", std::move(destination));
        objects.settle(action.objectNumber());
        return;
    }
    if (throughAction && action.isDictionary()) {
        PdfValue own = action;
        setDestination(objects, own, "D", std::move(destination));
        link.set("A", std::move(own));
        return;
    }
    if (link.has("A")) {
        objects.dropped(link.get("A"));
        link.remove("A");
    }
    setDestination(objects, link, "Dest", std::move(destination));
}

// Takes a link's way somewhere away: its /Dest and its action.
void cut(UpdateObjects& objects, PdfValue& link)
{
    for (const char* key : {"Dest", "A"}) {
        if (link.has(key)) {
            objects.dropped(link.get(key));
            link.remove(key);
        }
    }
}

}  // namespace

bool LinkDestinations::mend(UpdateObjects& objects, const std::vector<PdfValue>& pageObjects, int page,
                            const PageSources::Page& source) const
{
    const PdfValue& pageReference = pageObjects[size_t(page)];
    const PdfValue pageDict = objects.read(pageReference);
    const PdfValue listed = pageDict.get("Annots");
    const PdfValue annots = objects.read(listed);
    if (!annots.isArray() || annots.items().size() != source.annotations.size()) {
        qWarning().noquote() << "[PdfEditor] links of page" << page + 1
                             << "not mended: the page does not list its annotations as its source does";
        return false;
    }
    if (listed.isReference() && !m_mended.insert(listed.objectNumber()).second)
        return true;
    for (size_t k = 0; k < source.annotations.size(); ++k) {
        const PageSources::Annotation& annotation = source.annotations[k];
        int place = -1;
        const Change change = changeOf(page, annotation, &place);
        if (change == Change::None)
            continue;
        const PdfValue& item = annots.items()[k];
        if (item.isReference() && !m_mended.insert(item.objectNumber()).second)
            continue;
        // A link written inside the list (or the page) is changed there. Only the link's
        // own keys change: its values are read only where they must be.
        PdfValue& link = item.isReference()       ? objects.editTopLevel(item.objectNumber())
                         : listed.isReference() ? objects.edit(listed.objectNumber()).items()[k]
                                                : objects.edit(pageReference.objectNumber()).find("Annots")->items()[k];
        if (link.get("Subtype").parsed().isName("Link")) {
            if (change == Change::Cut) {
                cut(objects, link);
            } else {
                lead(objects, link, PdfValue::array({pageObjects[size_t(place)], annotation.view}),
                     annotation.throughAction);
            }
        }
        // A link changes once: held as text from here on.
        if (item.isReference())
            objects.settle(item.objectNumber());
    }
    return true;
}
