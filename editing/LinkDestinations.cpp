#include "LinkDestinations.h"

#include <QDebug>
#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <exception>
#include <optional>
#include <set>
#include <utility>

#include "IncrementalUpdate.h"

namespace {

// A name may lead to a dictionary whose /D leads on; real files need one step, a damaged
// one may loop.
constexpr int kMaxDestinationSteps = 8;

struct Destination {
    int page = -1;
    // The view after the page: its kind (/XYZ, /Fit, ...) and numbers, as direct objects.
    std::vector<QPDFObjectHandle> view;
};

// The pages of pdf by object, for destinations that name their page by reference.
struct PageIndex {
    std::vector<QPDFObjectHandle> pages;
    std::map<QPDFObjGen, int> byObject;

    explicit PageIndex(QPDF& pdf) : pages(pdf.getAllPages())
    {
        for (size_t i = 0; i < pages.size(); ++i)
            byObject.emplace(pages[i].getObjGen(), int(i));
    }
};

// A direct copy of one element of a view; nullopt for one that has no place in a view.
std::optional<QPDFObjectHandle> viewElement(QPDFObjectHandle item)
{
    if (item.isName())
        return QPDFObjectHandle::newName(item.getName());
    if (item.isInteger())
        return QPDFObjectHandle::newInteger(item.getIntValue());
    if (item.isReal())
        return QPDFObjectHandle::newReal(item.getRealValue());
    if (item.isNull())
        return QPDFObjectHandle::newNull();
    return std::nullopt;
}

// The destination an internal link of pdf leads to: its /Dest, else its GoTo action's
// /D, named ones looked up in the document's /Names /Dests tree or /Dests dictionary.
// nullopt when the link is no internal one; a destination with page -1 when it leads to
// nothing that pdf holds.
std::optional<Destination> linkDestination(QPDF& pdf, const PageIndex& index, QPDFObjectHandle link)
{
    QPDFObjectHandle dest;
    if (link.hasKey("/Dest")) {
        dest = link.getKey("/Dest");
    } else {
        QPDFObjectHandle action = link.getKey("/A");
        if (!action.isDictionary() || !action.getKey("/S").isNameAndEquals("/GoTo"))
            return std::nullopt;
        dest = action.getKey("/D");
    }
    Destination found;
    for (int step = 0; step < kMaxDestinationSteps; ++step) {
        if (dest.isDictionary()) {
            dest = dest.getKey("/D");
        } else if (dest.isString()) {
            QPDFObjectHandle names = pdf.getRoot().getKey("/Names");
            QPDFObjectHandle tree = names.isDictionary() ? names.getKey("/Dests") : QPDFObjectHandle::newNull();
            QPDFObjectHandle named;
            if (!tree.isDictionary() || !QPDFNameTreeObjectHelper(tree, pdf, false).findObject(dest.getUTF8Value(), named))
                return found;
            dest = named;
        } else if (dest.isName()) {
            QPDFObjectHandle dests = pdf.getRoot().getKey("/Dests");
            if (!dests.isDictionary())
                return found;
            dest = dests.getKey(dest.getName());
        } else {
            break;
        }
    }
    if (!dest.isArray() || dest.getArrayNItems() < 1)
        return found;
    QPDFObjectHandle page = dest.getArrayItem(0);
    int pageIndex = -1;
    if (page.isIndirect()) {
        const auto it = index.byObject.find(page.getObjGen());
        if (it != index.byObject.end())
            pageIndex = it->second;
    } else if (page.isInteger() && page.getIntValue() >= 0 && page.getIntValue() < qint64(index.pages.size())) {
        // Some writers name the page by its number, as remote destinations do.
        pageIndex = int(page.getIntValue());
    }
    for (int i = 1, n = dest.getArrayNItems(); i < n; ++i) {
        const std::optional<QPDFObjectHandle> item = viewElement(dest.getArrayItem(i));
        if (!item)
            return found;
        found.view.push_back(*item);
    }
    // A view must start with its kind; a bare page reference shows the whole page.
    if (found.view.empty() || !found.view.front().isName())
        found.view.insert(found.view.begin(), QPDFObjectHandle::newName("/Fit"));
    found.page = pageIndex;
    return found;
}

} // namespace

struct LinkDestinations::Source {
    QPDF pdf;
    std::optional<PageIndex> index;
};

LinkDestinations::LinkDestinations() = default;
LinkDestinations::~LinkDestinations() = default;

QList<LinkDestinations::PageOrigin> LinkDestinations::run(const QString& sourcePath, const std::vector<int>& pages,
                                                          int take)
{
    QList<PageOrigin> origins;
    origins.reserve(qsizetype(pages.size()));
    for (int page : pages)
        origins.append({sourcePath, page, take});
    return origins;
}

LinkDestinations::Source* LinkDestinations::source(const QString& path)
{
    auto it = m_sources.find(path);
    if (it == m_sources.end()) {
        auto read = std::make_unique<Source>();
        try {
            read->pdf.setSuppressWarnings(true);
            read->pdf.processFile(QFile::encodeName(path).constData());
            read->index.emplace(read->pdf);
        } catch (const std::exception& e) {
            qWarning().noquote() << "[PdfEditor] links not read from" << path << ":" << QString::fromUtf8(e.what());
            read.reset();
        }
        it = m_sources.emplace(path, std::move(read)).first;
    }
    return it->second.get();
}

QByteArray LinkDestinations::repair(const QByteArray& written, const QList<PageOrigin>& pages)
{
    try {
        QPDF out;
        out.processMemoryFile("written", written.constData(), size_t(written.size()));
        const PageIndex outIndex(out);
        if (outIndex.pages.size() != size_t(pages.size())) {
            qWarning().noquote() << "[PdfEditor] links not mended: the file has" << outIndex.pages.size()
                                 << "pages, made from" << pages.size();
            return {};
        }
        // First place of each source page in each taking, and in the file as a whole.
        std::map<std::pair<int, int>, int> placeInTake;
        std::map<std::pair<QString, int>, int> placeInFile;
        for (int i = 0; i < pages.size(); ++i) {
            placeInTake.emplace(std::make_pair(pages[i].take, pages[i].page), i);
            placeInFile.emplace(std::make_pair(pages[i].sourcePath, pages[i].page), i);
        }
        std::set<QPDFObjGen> changed;
        for (int i = 0; i < pages.size(); ++i) {
            QPDFObjectHandle page = outIndex.pages[size_t(i)];
            QPDFObjectHandle annots = page.getKey("/Annots");
            if (!annots.isArray())
                continue;
            // A direct annotation is written with the array or page that holds it.
            const QPDFObjGen holder = annots.isIndirect() ? annots.getObjGen() : page.getObjGen();
            Source* from = nullptr;
            bool fromRead = false;
            QPDFObjectHandle sourceAnnots;
            for (int a = 0, n = annots.getArrayNItems(); a < n; ++a) {
                QPDFObjectHandle link = annots.getArrayItem(a);
                if (!link.isDictionary() || !link.getKey("/Subtype").isNameAndEquals("/Link"))
                    continue;
                const std::optional<Destination> own = linkDestination(out, outIndex, link);
                // One the written file leads to a page of its own (a named destination it
                // keeps, a page the file kept in place), or a link of another kind (a web
                // address). The import may also have dropped a /Dest whole: a link with
                // neither /Dest nor action is looked up in its source.
                const bool bare = !link.hasKey("/Dest") && !link.hasKey("/A");
                if (own ? own->page >= 0 : !bare)
                    continue;
                if (!fromRead) {
                    fromRead = true;
                    from = source(pages[i].sourcePath);
                    if (from && pages[i].page >= 0 && size_t(pages[i].page) < from->index->pages.size())
                        sourceAnnots = from->index->pages[size_t(pages[i].page)].getKey("/Annots");
                }
                // The import copies a page's annotations one for one, in order.
                std::optional<Destination> dest;
                if (sourceAnnots.isArray() && sourceAnnots.getArrayNItems() == n) {
                    QPDFObjectHandle original = sourceAnnots.getArrayItem(a);
                    if (original.isDictionary() && original.getKey("/Subtype").isNameAndEquals("/Link"))
                        dest = linkDestination(from->pdf, *from->index, original);
                }
                // A link that had no destination in its source either stays as it is.
                if (bare && !dest)
                    continue;
                int target = -1;
                if (dest && dest->page >= 0) {
                    auto it = placeInTake.find({pages[i].take, dest->page});
                    if (it != placeInTake.end()) {
                        target = it->second;
                    } else {
                        auto any = placeInFile.find({pages[i].sourcePath, dest->page});
                        if (any != placeInFile.end())
                            target = any->second;
                    }
                }
                QPDFObjectHandle action = link.getKey("/A");
                if (target < 0) {
                    if (bare)
                        continue;
                    link.removeKey("/Dest");
                    link.removeKey("/A");
                    changed.insert(link.isIndirect() ? link.getObjGen() : holder);
                    continue;
                }
                QPDFObjectHandle array = QPDFObjectHandle::newArray();
                array.appendItem(outIndex.pages[size_t(target)]);
                for (const QPDFObjectHandle& item : dest->view)
                    array.appendItem(item);
                if (link.hasKey("/Dest") || !action.isDictionary()) {
                    link.replaceKey("/Dest", array);
                    changed.insert(link.isIndirect() ? link.getObjGen() : holder);
                } else {
                    action.replaceKey("/D", array);
                    if (action.isIndirect())
                        changed.insert(action.getObjGen());
                    else
                        changed.insert(link.isIndirect() ? link.getObjGen() : holder);
                }
            }
        }
        if (changed.empty())
            return {};
        incrementalupdate::Revision revision = incrementalupdate::build(written, out, changed);
        if (revision.outcome != incrementalupdate::Outcome::Built) {
            qWarning().noquote() << "[PdfEditor] links not mended:" << revision.detail;
            return {};
        }
        return revision.bytes;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[PdfEditor] links not mended:" << QString::fromUtf8(e.what());
        return {};
    }
}
