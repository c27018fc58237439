#include "document.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_map>

namespace quarnel {
namespace {

std::array<double, 4> read_box(const PdfObject* box, const std::array<double, 4>& defaults)
{
    const auto* items = box ? box->as_array() : nullptr;
    if (!items || items->empty())
        return defaults;
    std::array<double, 4> out = defaults;
    for (std::size_t i = 0; i < 4 && i < items->size(); ++i) {
        // A number too long for a double reads as an infinity; it counts as 0 like any
        // other unusable element, so that the prefix holds only finite numbers.
        const double v = (*items)[i].as_number().value_or(0.0);
        out[i] = std::isfinite(v) ? v : 0.0;
    }
    return out;
}

// Resolves each object number of the page tree once per walk; a number met again answers
// what it gave the first time. An interior node is thus expanded once (a tree that lists
// itself, or shares a subtree many times, adds nothing the second time), and a page
// object listed several times is one shared dictionary listed several times, so the walk
// costs time and memory linear in the file. Pages listed twice stay twice.
struct PageWalk {
    const XrefTable& table;
    ByteView file;
    std::vector<std::shared_ptr<const PdfDict>>& pages;
    std::uint64_t maxPages;
    // By object number: the page dictionary it is, or null for anything else (also while
    // the node is being expanded, so that a node listing itself adds nothing).
    std::unordered_map<std::uint32_t, std::shared_ptr<const PdfDict>, SeededHash> seen;

    void walk(const PdfObject& node, int depth)
    {
        if (depth > document::kMaxPageTreeDepth || pages.size() >= maxPages)
            return;
        const ObjRef* r = node.as_reference();
        if (!r) {
            visit(node, nullptr, depth);
            return;
        }
        if (const auto it = seen.find(r->number); it != seen.end()) {
            if (it->second)
                pages.push_back(it->second);
            return;
        }
        // Node references stay valid while the map grows.
        std::shared_ptr<const PdfDict>& slot = seen[r->number];
        PdfObject resolved = table.resolve(file, r->number).value_or(PdfObject::null());
        slot = visit(resolved, &resolved, depth);
    }

    // Appends node when it is a page (moving its dictionary out of owned when given) and
    // answers it; expands it when it is an interior node.
    std::shared_ptr<const PdfDict> visit(const PdfObject& node, PdfObject* owned, int depth)
    {
        const PdfDict* dict = node.as_dict();
        if (!dict || dict->empty())
            return nullptr;
        const PdfObject* type = dict->get("Type");
        const PdfObject* kids = dict->get("Kids");
        bool page = false;
        if (type && type->is_name("Page"))
            page = true;
        else if ((type && type->is_name("Pages")) || kids)
            expand(kids, depth);
        else
            page = dict->contains("Contents") || dict->contains("MediaBox");
        if (!page)
            return nullptr;
        auto shared = owned ? std::make_shared<const PdfDict>(std::move(std::get<PdfDict>(owned->value())))
                            : std::make_shared<const PdfDict>(dict->clone());
        pages.push_back(shared);
        return shared;
    }

    void expand(const PdfObject* kids, int depth)
    {
        if (const auto* items = kids ? kids->as_array() : nullptr)
            for (const PdfObject& kid : *items)
                walk(kid, depth + 1);
    }
};

// Marks a load on the table (XrefTable::set_loading) and ends the mark on every way out.
class LoadingScope
{
public:
    explicit LoadingScope(XrefTable& table) : m_table(table) { m_table.set_loading(true); }
    ~LoadingScope() { m_table.set_loading(false); }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    XrefTable& m_table;
};

void append_number(std::string& out, double value)
{
    out += document::format_number(value);
}

}  // namespace

void XrefTable::collect_pages(ByteView file, const PdfObject& node, std::vector<std::shared_ptr<const PdfDict>>& pages,
                              int depth, std::uint64_t maxPages) const
{
    PageWalk walk{*this, file, pages, maxPages, {}};
    // Each number is met at most once; growing the map step by step costs a load of an
    // ordinary document more than reserving room up front.
    walk.seen.reserve(std::min<std::size_t>(size(), std::size_t{1} << 16));
    walk.walk(node, depth);
}

namespace document {

std::uint64_t max_pages(std::uint64_t fileSize)
{
    return std::min(fileSize / kBytesPerPage, kMaxPages);
}

PagePlacement page_placement(const PdfDict& page)
{
    const auto media = read_box(page.get("MediaBox"), {0, 0, 612, 792});
    const auto crop = read_box(page.get("CropBox"), media);
    const double x0 = media[0], y0 = media[1], x1 = media[2], y1 = media[3];
    // fmax and fmin take the other operand when one is NaN.
    const double left = std::fmin(std::fmax(crop[0], x0), x1);
    const double bottom = std::fmin(std::fmax(crop[1], y0), y1);
    const double right = std::fmin(std::fmax(crop[2], x0), x1);
    const double top = std::fmin(std::fmax(crop[3], y0), y1);

    PagePlacement p;
    p.left = left;
    p.bottom = bottom;
    // Finite corners can still lie further apart than a double can hold.
    const auto finite_or_zero = [](double v) { return std::isfinite(v) ? v : 0.0; };
    p.visibleWidth = finite_or_zero(std::fabs(right - left));
    p.visibleHeight = finite_or_zero(std::fabs(top - bottom));
    if (const PdfObject* r = page.get("Rotate"); r && r->as_integer()) {
        const std::int64_t m = *r->as_integer() % 360;
        p.rotation = static_cast<int>(m < 0 ? m + 360 : m);
    }
    const bool turned = p.rotation == 90 || p.rotation == 270;
    p.width = turned ? p.visibleHeight : p.visibleWidth;
    p.height = turned ? p.visibleWidth : p.visibleHeight;
    return p;
}

std::string format_number(double value)
{
    char buf[400];  // the longest fixed form of a double is 309 digits plus sign and point
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc())
        return "0";
    return std::string(buf, end);
}

std::string placement_prefix(const PagePlacement& p)
{
    std::string out;
    const auto line = [&out](std::string_view constants, double e, double f) {
        out += constants;
        append_number(out, e);
        out += ' ';
        append_number(out, f);
        out += " cm\n";
    };
    switch (p.rotation) {
    case 90:
        out += "0 -1 1 0 0 ";
        append_number(out, p.visibleWidth);
        out += " cm\n";
        break;
    case 180:
        line("-1 0 0 -1 ", p.visibleWidth, p.visibleHeight);
        break;
    case 270:
        out += "0 1 -1 0 ";
        append_number(out, p.visibleHeight);
        out += " 0 cm\n";
        break;
    default:
        break;
    }
    line("1 0 0 1 ", -p.left, -p.bottom);
    return out;
}

}  // namespace document

std::variant<Document, std::string> Document::load(Bytes file)
{
    return load(std::move(file), document::kMaxDocumentContent);
}

std::variant<Document, std::string> Document::load(Bytes file, std::size_t contentBudget)
{
    Document doc;
    doc.m_file = std::move(file);
    const ByteView bytes = doc.m_file;

    auto found = xref::find_startxref(bytes);
    if (auto* error = std::get_if<std::string>(&found))
        return std::move(*error);
    auto& result = std::get<xref::StartxrefResult>(found);
    doc.m_content = std::make_unique<PageContentSource>(bytes, std::move(result.table), contentBudget);
    doc.m_trailer = std::move(result.trailer);

    const PdfObject* root = doc.m_trailer.get("Root");
    if (!root)
        return std::string("no /Root in trailer");
    PdfObject catalog = doc.xref().resolve_if_ref(bytes, *root);
    const PdfObject* pagesRoot = catalog.get("Pages");
    if (!pagesRoot)
        return std::string("no /Pages in catalog");

    load_pages(doc, *pagesRoot);
    if (PdfDict* d = std::get_if<PdfDict>(&catalog.value()))
        doc.m_catalog = std::move(*d);
    return doc;
}

void Document::load_pages(Document& doc, const PdfObject& pagesRoot)
{
    const ByteView bytes = doc.m_file;
    std::vector<std::shared_ptr<const PdfDict>> pageDicts;
    {
        // Pages in a large object stream are read from one decoding of it.
        const LoadingScope loading(doc.m_content->loading_table());
        doc.xref().collect_pages(bytes, pagesRoot, pageDicts, 0, document::max_pages(bytes.size()));
    }

    // A page object listed again gets the content of its first listing, charged to the
    // budget again, instead of resolving and decoding its streams once more. Only
    // dictionaries held more than once (the walk keeps no reference) can be listed again.
    std::unordered_map<const PdfDict*, std::size_t> firstListing;
    // Reserved up front: pages point at their first listing.
    doc.m_pages.reserve(pageDicts.size());
    doc.m_lazy = std::make_unique<PageInfo::Lazy[]>(pageDicts.size());
    for (std::shared_ptr<const PdfDict>& dict : pageDicts) {
        const document::PagePlacement placement = document::page_placement(*dict);
        PageInfo& page = doc.m_pages.emplace_back();
        page.width = placement.width;
        page.height = placement.height;
        page.m_source = doc.m_content.get();
        page.m_lazy = &doc.m_lazy[doc.m_pages.size() - 1];
        if (dict.use_count() > 1) {
            const auto [first, isNew] = firstListing.try_emplace(dict.get(), doc.m_pages.size() - 1);
            if (!isNew)
                page.m_firstListing = &doc.m_pages[first->second];
        }
        page.dict = std::move(dict);
    }
}

const Bytes& PageInfo::content() const
{
    std::call_once(m_lazy->once, [this] {
        const std::string prefix = document::placement_prefix(document::page_placement(*dict));
        m_lazy->content = m_firstListing ? m_source->copy(m_firstListing->content(), prefix)
                                         : m_source->prepare(*dict, prefix);
    });
    return m_lazy->content;
}

}  // namespace quarnel
