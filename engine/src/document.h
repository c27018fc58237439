// A PDF file held in memory, loaded: the cross-reference table and trailer, the catalog
// and every page's size. A page's complete content is prepared when it is first read, so
// that opening a document costs no inflating. Apart from that preparation (which is
// guarded), the document never changes after load(), so any number of threads may read
// it at once.
#pragma once

#include "page_content_source.h"
#include "page_object.h"
#include "xref.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace quarnel {

namespace document {
// All pages' decoded content together stays below this. Every stream is capped on its
// own, but one capped stream listed by a thousand pages would still be decoded and held
// a thousand times. The page whose streams cross the budget keeps those of its streams
// that fitted before it; every later page keeps only its placement prefix.
inline constexpr std::size_t kMaxDocumentContent = std::size_t{1} << 30;

// A document has at most one page per kBytesPerPage bytes of its file, and never more
// than kMaxPages; the walk stops there. A page object listed again and again costs a
// reference of six bytes each time (less when deflated in an object stream), but a page
// of the document more than a hundred.
inline constexpr std::uint64_t kBytesPerPage = 16;
inline constexpr std::uint64_t kMaxPages = 1000000;
std::uint64_t max_pages(std::uint64_t fileSize);
}  // namespace document

class PageInfo
{
public:
    // The placement prefix (mapping the visible box to page space) followed by the page's
    // content streams joined by single spaces. Prepared on the first call, from any thread;
    // the content of all pages together stays within the document's budget, charged in the
    // order pages are first read.
    const Bytes& content() const;
    // Whether content() left out some of the page's content (past the page's share, or past
    // the document's budget): a page drawn from it is not whole.
    bool content_cut() const;

    // The page's own dictionary, nothing inherited; one for every listing of one page
    // object in the tree. Read from the file on the first call, from any thread.
    const PdfDict& dict() const;
    // The page's Resources, its own or inherited from the page tree; null without any.
    const PdfObject* resources() const;
    // The matrix the placement prefix sets: the page's default space in page space.
    std::array<double, 6> placement_matrix() const;

    double width = 0;   // points, after crop and rotation
    double height = 0;

private:
    friend class Document;
    // Written once under its flag; read only after it.
    struct Lazy {
        std::once_flag once;
        Bytes content;
        bool cut = false;
    };

    PageContentSource* m_source = nullptr;  // the document's, which outlives its pages
    std::shared_ptr<const PageObject> m_object;  // never null
    // The first listing of the same page object when this one lists it again: its content
    // is copied instead of decoded once more. Pages never move once the document is loaded.
    const PageInfo* m_firstListing = nullptr;
    // One of the document's, which are allocated together.
    Lazy* m_lazy = nullptr;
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
    const XrefTable& xref() const { return m_content->table(); }
    const PdfDict& trailer() const { return m_trailer; }
    const PdfDict& catalog() const { return m_catalog; }

    std::optional<PdfObject> resolve(std::uint32_t number) const { return m_content->table().resolve(m_file, number); }
    PdfObject resolve_if_ref(const PdfObject& object) const { return m_content->table().resolve_if_ref(m_file, object); }

private:
    Document() = default;
    // Walks the page tree and reads every page's size.
    static void load_pages(Document& doc, const PdfObject& pagesRoot);

    Bytes m_file;
    std::vector<PageInfo> m_pages;
    // The pages' lazily prepared content, one entry each, in one allocation.
    std::unique_ptr<PageInfo::Lazy[]> m_lazy;
    // Held apart so that pages keep pointing at it when the document moves.
    std::unique_ptr<PageContentSource> m_content;
    PdfDict m_trailer;
    PdfDict m_catalog;
};

namespace document {

// The "cm" lines that move the visible box to the origin and turn it.
std::string placement_prefix(const PagePlacement& placement);
// The matrix those lines make the CTM.
std::array<double, 6> placement_matrix(const PagePlacement& placement);
// A number in the shortest decimal form that reads back as the same double, without an
// exponent; a negative zero keeps its sign.
std::string format_number(double value);

}  // namespace document
}  // namespace quarnel
