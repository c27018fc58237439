#include "document.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace quarnel {
namespace {

// Resolves each object number of the page tree once per walk; a number met again answers
// what it gave the first time. An interior node is thus expanded once (a tree that lists
// itself, or shares a subtree many times, adds nothing the second time), and a page
// object listed several times is one shared page listed several times, so the walk costs
// time and memory linear in the file. Pages listed twice stay twice.
//
// Objects are read only for the keys the walk and the page size need; a page's whole
// dictionary is read when the page is first used (PageObject).
struct PageWalk {
    const XrefTable& table;
    ByteView file;
    std::vector<std::shared_ptr<const PageObject>>& pages;
    std::uint64_t maxPages;
    // By object number, what it gave: kUnseen, kNotAPage (also while the node is being
    // expanded, so that a node listing itself adds nothing), or kFirstPage plus the index
    // in pages of its first listing. Numbers below the table's dense bound are indexed
    // directly, the others hashed.
    static constexpr std::uint32_t kUnseen = 0;
    static constexpr std::uint32_t kNotAPage = 1;
    static constexpr std::uint32_t kFirstPage = 2;
    std::vector<std::uint32_t> seenDense = std::vector<std::uint32_t>(table.dense_bound(), kUnseen);
    std::unordered_map<std::uint32_t, std::uint32_t, SeededHash> seenSparse{};

    std::uint32_t& seen(std::uint32_t number)
    {
        return number < seenDense.size() ? seenDense[number] : seenSparse[number];
    }

    // What a page takes from its ancestors when it does not give it itself, shared by every
    // page below the node that gave it (a large Resources dictionary on the root is held
    // once, not once per page).
    struct Inherited {
        std::shared_ptr<const PdfObject> resources, mediaBox, cropBox, rotate;
    };

    // A box or rotation as a value: a reference resolved, and so each of a box's first
    // four elements (the only ones read).
    PdfObject resolved_value(const PdfObject& value) const
    {
        PdfObject out = table.resolve_if_ref(file, value);
        if (auto* items = std::get_if<PdfObject::Array>(&out.value())) {
            if (items->size() > 4)
                items->erase(items->begin() + 4, items->end());
            for (PdfObject& item : *items)
                if (item.as_reference())
                    item = table.resolve_if_ref(file, item);
        }
        return out;
    }

    // What node passes down: its own inheritable entries over those it got. A page passes
    // nothing on and reads its own Resources itself, so for one they are not copied.
    Inherited passed_down(const PdfDict& node, const Inherited& inherited, bool resources = true) const
    {
        Inherited out = inherited;
        if (const PdfObject* own = resources ? node.get("Resources") : nullptr)
            out.resources = std::make_shared<const PdfObject>(own->clone());
        const auto box = [&](std::string_view key, std::shared_ptr<const PdfObject>& slot) {
            if (const PdfObject* own = node.get(key))
                slot = std::make_shared<const PdfObject>(resolved_value(*own));
        };
        box("MediaBox", out.mediaBox);
        box("CropBox", out.cropBox);
        box("Rotate", out.rotate);
        return out;
    }

    // A node the walk has yet to finish: the kids it has not entered, and what it passes
    // down to them.
    struct Open {
        PdfObject::Array kids;
        std::size_t next = 0;
        Inherited inherited;
    };

    // Depth first, in order, on a stack of its own: a tree of any depth is read without
    // deep recursion, in time and memory linear in the file.
    void walk(const PdfObject& root)
    {
        std::vector<Open> open;
        enter(root, Inherited{}, open);
        while (!open.empty() && pages.size() < maxPages) {
            Open& node = open.back();
            if (node.next == node.kids.size()) {
                open.pop_back();
                continue;
            }
            const PdfObject kid = std::move(node.kids[node.next++]);
            const Inherited inherited = node.inherited;  // node moves when open grows
            enter(kid, inherited, open);
        }
    }

    // Appends node when it is a page; opens it (onto open) when it is an interior node.
    void enter(const PdfObject& node, const Inherited& inherited, std::vector<Open>& open)
    {
        if (pages.size() >= maxPages)
            return;
        const ObjRef* r = node.as_reference();
        if (!r) {
            visit(node, nullptr, inherited, open);
            return;
        }
        if (const std::uint32_t was = seen(r->number); was != kUnseen) {
            if (was >= kFirstPage) {
                std::shared_ptr<const PageObject> again = pages[was - kFirstPage];
                pages.push_back(std::move(again));
            }
            return;
        }
        seen(r->number) = kNotAPage;
        const PdfObject skimmed =
            table.resolve_keys(file, r->number, document::is_page_tree_key).value_or(PdfObject::null());
        if (visit(skimmed, &r->number, inherited, open))
            seen(r->number) = static_cast<std::uint32_t>(pages.size() - 1) + kFirstPage;
    }

    // Appends node when it is a page and answers true; opens it when it is an interior
    // node. number is the page's object number, null for a dictionary written in place
    // (which is whole).
    bool visit(const PdfObject& node, const std::uint32_t* number, const Inherited& inherited, std::vector<Open>& open)
    {
        const PdfDict* dict = node.as_dict();
        if (!dict || dict->empty())
            return false;
        const PdfObject* type = dict->get("Type");
        const PdfObject* kids = dict->get("Kids");
        bool page = false;
        if (type && type->is_name("Page")) {
            page = true;
        } else if ((type && type->is_name("Pages")) || kids) {
            if (const auto* items = kids ? kids->as_array() : nullptr)
                open.push_back(Open{*items, 0, passed_down(*dict, inherited)});
        } else {
            page = dict->contains("Contents") || dict->contains("MediaBox");
        }
        if (!page)
            return false;
        // The page's placement from its boxes and rotation, its own or inherited, those given
        // by reference read; Resources it lacks come from its ancestors when it is read.
        const Inherited attributes = passed_down(*dict, inherited, false);
        PdfDict placement;
        if (attributes.mediaBox)
            placement.set("MediaBox", attributes.mediaBox->clone());
        if (attributes.cropBox)
            placement.set("CropBox", attributes.cropBox->clone());
        if (attributes.rotate)
            placement.set("Rotate", attributes.rotate->clone());
        const std::shared_ptr<const PdfObject> resources = dict->contains("Resources") ? nullptr : inherited.resources;
        pages.push_back(number ? std::make_shared<const PageObject>(*number, placement, resources)
                               : std::make_shared<const PageObject>(dict->clone(), placement, resources));
        return true;
    }
};

void append_number(std::string& out, double value)
{
    out += document::format_number(value);
}

}  // namespace

void XrefTable::collect_pages(ByteView file, const PdfObject& node,
                              std::vector<std::shared_ptr<const PageObject>>& pages, std::uint64_t maxPages) const
{
    PageWalk walk{*this, file, pages, maxPages};
    walk.walk(node);
}

namespace document {

std::uint64_t max_pages(std::uint64_t fileSize)
{
    return std::min(fileSize / kBytesPerPage, kMaxPages);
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

std::array<double, 6> placement_matrix(const PagePlacement& p)
{
    // The translation applies first, then the turn: the prefix's second cm is the inner one.
    std::array<double, 6> turn{1, 0, 0, 1, 0, 0};
    switch (p.rotation) {
    case 90:
        turn = {0, -1, 1, 0, 0, p.visibleWidth};
        break;
    case 180:
        turn = {-1, 0, 0, -1, p.visibleWidth, p.visibleHeight};
        break;
    case 270:
        turn = {0, 1, -1, 0, p.visibleHeight, 0};
        break;
    default:
        break;
    }
    const double e = -p.left, f = -p.bottom;
    return {turn[0], turn[1], turn[2], turn[3], e * turn[0] + f * turn[2] + turn[4], e * turn[1] + f * turn[3] + turn[5]};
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
    std::vector<std::shared_ptr<const PageObject>> pageObjects;
    doc.xref().collect_pages(bytes, pagesRoot, pageObjects, document::max_pages(bytes.size()));

    // A page object listed again gets the content of its first listing, charged to the
    // budget again, instead of resolving and decoding its streams once more. Only
    // objects held more than once (the walk keeps no reference) can be listed again.
    std::unordered_map<const PageObject*, std::size_t> firstListing;
    // Reserved up front: pages point at their first listing.
    doc.m_pages.reserve(pageObjects.size());
    doc.m_lazy = std::make_unique<PageInfo::Lazy[]>(pageObjects.size());
    for (std::shared_ptr<const PageObject>& object : pageObjects) {
        PageInfo& page = doc.m_pages.emplace_back();
        page.width = object->placement().width;
        page.height = object->placement().height;
        page.m_source = doc.m_content.get();
        page.m_lazy = &doc.m_lazy[doc.m_pages.size() - 1];
        if (object.use_count() > 1) {
            const auto [first, isNew] = firstListing.try_emplace(object.get(), doc.m_pages.size() - 1);
            if (!isNew)
                page.m_firstListing = &doc.m_pages[first->second];
        }
        page.m_object = std::move(object);
    }
}

const PdfDict& PageInfo::dict() const
{
    return m_object->dict(m_source->table(), m_source->file());
}

const PdfObject* PageInfo::resources() const
{
    return m_object->resources(m_source->table(), m_source->file());
}

const Bytes& PageInfo::content() const
{
    std::call_once(m_lazy->once, [this] {
        const std::string prefix = document::placement_prefix(m_object->placement());
        if (m_firstListing) {
            m_lazy->content = m_source->copy(m_firstListing->content(), prefix);
            m_lazy->cut = m_firstListing->content_cut() || m_lazy->content.size() != m_firstListing->content().size();
        } else {
            m_lazy->content = m_source->prepare(dict(), prefix, m_lazy->cut);
        }
    });
    return m_lazy->content;
}

std::array<double, 6> PageInfo::placement_matrix() const
{
    return document::placement_matrix(m_object->placement());
}

bool PageInfo::content_cut() const
{
    content();
    return m_lazy->cut;
}

}  // namespace quarnel
