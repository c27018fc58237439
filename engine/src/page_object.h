// One page object of the page tree, as the document load met it. Opening a document reads
// of each page only what the page-tree walk and the page's size need; the rest of its
// dictionary (resources, annotations, ...) is read when the page is first used, so that
// opening costs no more than the tree itself.
#pragma once

#include "xref.h"

#include <memory>
#include <mutex>
#include <string>

namespace quarnel {

namespace document {

// Size and placement of one page dictionary.
struct PagePlacement {
    double left = 0, bottom = 0;    // of the visible box
    double visibleWidth = 0, visibleHeight = 0;
    int rotation = 0;               // 0 to 359
    double width = 0, height = 0;   // after rotation
};
PagePlacement page_placement(const PdfDict& page);

// The keys of a page-tree node that the walk and the page size read.
bool is_page_tree_key(std::string_view key);

}  // namespace document

class PageObject
{
public:
    // A page whose whole dictionary is at hand (one written directly in /Kids).
    explicit PageObject(PdfDict whole);
    // The page that object number is; skimmed holds at least its keys that
    // document::is_page_tree_key names, read as they are in the whole object.
    PageObject(std::uint32_t number, const PdfDict& skimmed);
    // As above, placed by placement (the page's MediaBox, CropBox and Rotate, its own or
    // inherited from the page tree, references read); resources, when given, are the
    // Resources the page inherits (shared, not copied into its dictionary).
    PageObject(PdfDict whole, const PdfDict& placement, std::shared_ptr<const PdfObject> resources);
    PageObject(std::uint32_t number, const PdfDict& placement, std::shared_ptr<const PdfObject> resources);

    const document::PagePlacement& placement() const { return m_placement; }

    // The page's own dictionary, nothing inherited. Read from the file on the first call
    // (from any thread at once); empty when the object no longer reads as a dictionary.
    const PdfDict& dict(const XrefTable& table, ByteView file) const;
    // The page's Resources: its own, else those of its nearest ancestor that gives them;
    // null when neither does.
    const PdfObject* resources(const XrefTable& table, ByteView file) const;

private:
    document::PagePlacement m_placement;
    std::uint32_t m_number = 0;
    bool m_whole = false;  // m_dict was given: no reading
    mutable std::once_flag m_once;
    // Shared by the pages below the node that gave it.
    std::shared_ptr<const PdfObject> m_inheritedResources;
    mutable PdfDict m_dict;  // written once under m_once unless m_whole
};

}  // namespace quarnel
