#include "page_content_source.h"

namespace quarnel {
namespace {

// The page's content streams joined by single spaces, charged to budget.
Bytes page_content(const XrefTable& table, ByteView file, const PdfDict& page, std::size_t& budget)
{
    Bytes collected;
    const PdfObject* contents = page.get("Contents");
    if (!contents || budget == 0)
        return collected;
    const auto fits = [&budget](std::size_t have, std::size_t more) {
        if (more + (have ? 1 : 0) > budget - have) {
            budget = 0;
            return false;
        }
        return true;
    };
    PdfObject resolved;
    const PdfObject* value = contents;
    if (const ObjRef* r = contents->as_reference()) {
        resolved = table.resolve(file, r->number).value_or(PdfObject::null());
        if (const PdfStream* stream = resolved.as_stream()) {
            if (fits(0, stream->data.size())) {
                collected = std::move(std::get<PdfStream>(resolved.value()).data);
                budget -= collected.size();
            }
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
        auto part = table.resolve(file, r->number);
        const PdfStream* s = part ? part->as_stream() : nullptr;
        if (!s || s->data.empty())
            continue;
        if (!fits(collected.size(), s->data.size()))
            break;
        if (!collected.empty())
            collected.push_back(' ');
        collected.insert(collected.end(), s->data.begin(), s->data.end());
    }
    if (budget != 0)
        budget -= collected.size();
    return collected;
}

}  // namespace

PageContentSource::PageContentSource(ByteView file, XrefTable table, std::size_t budget)
    : m_file(file), m_table(std::move(table)), m_budget(budget)
{
}

Bytes PageContentSource::prepare(const PdfDict& page, const std::string& prefix)
{
    Bytes body;
    {
        // Held while the streams decode: the budget a page sees must not move under it.
        std::lock_guard lock(m_budgetMutex);
        body = page_content(m_table, m_file, page, m_budget);
    }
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
