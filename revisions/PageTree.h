#pragma once

#include <functional>
#include <set>
#include <vector>

#include "PdfValue.h"

namespace pagetree {

// The pages of a document in page order, as references to their objects, walked as
// PDFium walks the tree: a node with /Kids is an inner node, the root is never a page,
// each node is entered once (so a tree that leads back into itself ends), a page listed
// twice is two pages (the same object at both places) and an item that
// is no object of its own is passed over (a destination names its page by reference).
// resolve: the value itself, or the object a reference names (a node's /Kids may be
// held as text: it is read). innerNode, when given, is called with the reference of each
// inner node (the root first). metAgain, when given, is called with each reference met a
// second time (a page listed twice, or a node that leads back into the tree above it).
template <class Resolve>
std::vector<PdfValue> pagesOf(const PdfValue& catalog, Resolve&& resolve,
                              const std::function<void(const PdfValue&)>& innerNode = {},
                              const std::function<void(const PdfValue&)>& metAgain = {})
{
    std::vector<PdfValue> pages;
    std::vector<PdfValue> nodes{catalog.get("Pages")};
    std::set<int> met;
    std::set<int> listedPages;
    bool top = true;
    while (!nodes.empty()) {
        const PdfValue reference = nodes.back();
        nodes.pop_back();
        if (!reference.isReference())
            continue;
        if (!met.insert(reference.objectNumber()).second) {
            if (metAgain)
                metAgain(reference);
            // A page listed again is a page again, as PDFium and poppler count it; a
            // node met again is not entered again.
            if (listedPages.count(reference.objectNumber()))
                pages.push_back(reference);
            continue;
        }
        const PdfValue node = resolve(reference);
        if (!node.isDictionary())
            continue;
        if (node.has("Kids") || top) {
            if (innerNode)
                innerNode(reference);
            const PdfValue kids = resolve(node.get("Kids").parsed());
            for (size_t k = kids.isArray() ? kids.items().size() : 0; k > 0; --k)
                nodes.push_back(kids.items()[k - 1]);
        } else {
            pages.push_back(reference);
            listedPages.insert(reference.objectNumber());
        }
        top = false;
    }
    return pages;
}

}  // namespace pagetree
