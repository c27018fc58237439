// A PDF file held in memory, loaded: the cross-reference table and trailer, the catalog
// and every page's size and complete content, prepared up front. After load() the
// document never changes, so any number of threads may read it at once.
#pragma once

#include "xref.h"

#include <string>
#include <variant>
#include <vector>

namespace quarnel {

namespace document {
// All pages' decoded content together stays below this. Every stream is capped on its
// own, but one capped stream listed by a thousand pages would still be decoded and held
// a thousand times; past the budget, pages keep only their placement prefix.
inline constexpr std::size_t kMaxDocumentContent = std::size_t{1} << 30;
}  // namespace document

struct PageInfo {
    // The placement prefix (mapping the visible box to page space) followed by the page's
    // content streams joined by single spaces.
    Bytes content;
    PdfDict dict;  // the page's own dictionary; nothing inherited
    double width = 0;   // points, after crop and rotation
    double height = 0;
};

class Document
{
public:
    // Loads the file (taken over), or answers one of the error texts. contentBudget bounds
    // the decoded content of all pages together (document::kMaxDocumentContent).
    static std::variant<Document, std::string> load(Bytes file, std::size_t contentBudget);
    static std::variant<Document, std::string> load(Bytes file);

    ByteView file() const { return m_file; }
    const std::vector<PageInfo>& pages() const { return m_pages; }
    const XrefTable& xref() const { return m_xref; }
    const PdfDict& trailer() const { return m_trailer; }
    const PdfDict& catalog() const { return m_catalog; }

    std::optional<PdfObject> resolve(std::uint32_t number) const { return m_xref.resolve(m_file, number); }
    PdfObject resolve_if_ref(const PdfObject& object) const { return m_xref.resolve_if_ref(m_file, object); }

private:
    Document() = default;

    Bytes m_file;
    std::vector<PageInfo> m_pages;
    XrefTable m_xref;
    PdfDict m_trailer;
    PdfDict m_catalog;
};

namespace document {

// The page-tree walk descends at most this many levels below the root (0 to 32).
inline constexpr int kMaxPageTreeDepth = 32;

// Size and placement of one page dictionary.
struct PagePlacement {
    double left = 0, bottom = 0;    // of the visible box
    double visibleWidth = 0, visibleHeight = 0;
    int rotation = 0;               // 0 to 359
    double width = 0, height = 0;   // after rotation
};
PagePlacement page_placement(const PdfDict& page);
// The "cm" lines that move the visible box to the origin and turn it.
std::string placement_prefix(const PagePlacement& placement);
// A number in the shortest decimal form that reads back as the same double, without an
// exponent; a negative zero keeps its sign.
std::string format_number(double value);

}  // namespace document
}  // namespace quarnel
