#include "page_content_source.h"

namespace quarnel {
namespace {

// What decoding one content stream may hold at once, its filters' buffers together: the
// page's share with room for the doubling of the last buffer and the data before it.
constexpr std::uint64_t kContentDecodeAllowance = std::uint64_t{4} * kMaxPageContent;

// The page's content streams joined by single spaces, up to share bytes: the page lexes no
// more than its share, so what lies past it is neither decoded nor kept, and cut tells
// that some was left. Each stream is decoded without a lock and then charged (charge
// answers false and spends the budget when it does not fit); a stream that does not fit
// ends the content. spent tells that nothing more can fit.
template <typename Charge, typename Spent>
Bytes page_content(const XrefTable& table, ByteView file, const PdfDict& page, std::size_t share, bool& cut,
                   Charge&& charge, Spent&& spent)
{
    Bytes collected;
    const PdfObject* contents = page.get("Contents");
    if (!contents)
        return collected;
    if (spent()) {
        cut = true;
        return collected;
    }
    // Appends what fits of a stream's data; false once the share is full.
    const auto append = [&](const Bytes& data) {
        const std::size_t separator = collected.empty() ? 0 : 1;
        std::size_t take = data.size();
        if (collected.size() + separator + take > share) {
            cut = true;
            if (collected.size() + separator >= share)
                return false;
            take = share - collected.size() - separator;
        }
        if (!charge(take + separator)) {
            cut = true;
            return false;
        }
        if (separator)
            collected.push_back(' ');
        collected.insert(collected.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
        return !cut;
    };
    // A stream is decoded no further than the share still takes, and a byte more to tell
    // that it goes on; what its filters make on the way is held within an allowance of
    // its own (the document keeps the content, so its making does not depend on what
    // other renders hold), and a stream that needs more is cut.
    bool refused = false;
    const auto decode = [&](std::uint32_t number) {
        xref::AllowanceDecodeGate making(kContentDecodeAllowance);
        auto object = table.resolve(file, number, share - std::min(share, collected.size()) + 1);
        refused = making.refused();
        cut = cut || refused;
        return object;
    };
    PdfObject resolved;
    const PdfObject* value = contents;
    if (const ObjRef* r = contents->as_reference()) {
        resolved = decode(r->number).value_or(PdfObject::null());
        if (const PdfStream* stream = resolved.as_stream()) {
            append(stream->data);
            return collected;
        }
        value = &resolved;
    }
    const auto* items = value->as_array();
    if (!items)
        return collected;
    for (const PdfObject& item : *items) {
        const ObjRef* r = item.as_reference();
        if (!r)
            continue;
        if (spent()) {
            cut = true;
            break;
        }
        if (collected.size() >= share) {
            cut = true;
            break;
        }
        auto part = decode(r->number);
        if (refused)
            break;
        const PdfStream* s = part ? part->as_stream() : nullptr;
        if (!s || s->data.empty())
            continue;
        if (!append(s->data))
            break;
    }
    return collected;
}

}  // namespace

PageContentSource::PageContentSource(ByteView file, XrefTable table, std::size_t budget)
    : m_file(file), m_table(std::move(table)), m_budget(budget)
{
}

Bytes PageContentSource::prepare(const PdfDict& page, const std::string& prefix, bool& cut)
{
    // The mutex guards the budget alone: streams inflate without it, so that one page's
    // first read does not hold up another's.
    const auto charge = [this](std::size_t bytes) {
        std::lock_guard lock(m_budgetMutex);
        if (bytes > m_budget) {
            m_budget = 0;
            return false;
        }
        m_budget -= bytes;
        return true;
    };
    const auto spent = [this] {
        std::lock_guard lock(m_budgetMutex);
        return m_budget == 0;
    };
    const Bytes body = page_content(m_table, m_file, page, kMaxPageContent, cut, charge, spent);
    Bytes content;
    content.reserve(prefix.size() + body.size());
    content.assign(prefix.begin(), prefix.end());
    content.insert(content.end(), body.begin(), body.end());
    return content;
}

Bytes PageContentSource::copy(const Bytes& earlier, const std::string& prefix)
{
    const std::size_t body = earlier.size() - prefix.size();
    {
        std::lock_guard lock(m_budgetMutex);
        if (body > m_budget) {
            m_budget = 0;
            return Bytes(prefix.begin(), prefix.end());
        }
        m_budget -= body;
    }
    return earlier;
}

}  // namespace quarnel
