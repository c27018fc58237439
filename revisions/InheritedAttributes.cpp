#include "InheritedAttributes.h"

#include <algorithm>

InheritedAttributes::InheritedAttributes(std::function<PdfValue(const PdfValue&)> resolve)
    : m_resolve(std::move(resolve))
{
}

const InheritedAttributes::Values& InheritedAttributes::ofNode(const PdfValue& parent, int depth)
{
    static const Values none;
    const PdfValue reference = parent.parsed();
    if (!reference.isReference())
        return none;
    const int number = reference.objectNumber();
    if (const auto known = m_nodes.find(number); known != m_nodes.end())
        return known->second;
    // A chain back into a node still being read, or one too deep, gives nothing more.
    if (depth >= kMaxDepth || std::find(m_walking.begin(), m_walking.end(), number) != m_walking.end())
        return none;
    const PdfValue node = m_resolve(reference);
    if (!node.isDictionary())
        return m_nodes.emplace(number, Values{}).first->second;
    m_walking.push_back(number);
    Values values = ofNode(node.get("Parent"), depth + 1);
    m_walking.pop_back();
    for (int k = 0; k < kKeyCount; ++k)
        if (node.has(kKeys[k]) && !node.get(kKeys[k]).parsed().isNull())
            values[size_t(k)] = node.get(kKeys[k]);
    return m_nodes.emplace(number, std::move(values)).first->second;
}

InheritedAttributes::Values InheritedAttributes::above(const PdfValue& page)
{
    if (!page.isDictionary())
        return {};
    return ofNode(page.get("Parent"), 0);
}

InheritedAttributes::Values InheritedAttributes::effective(const PdfValue& page)
{
    Values values = above(page);
    for (int k = 0; page.isDictionary() && k < kKeyCount; ++k)
        if (page.has(kKeys[k]) && !page.get(kKeys[k]).parsed().isNull())
            values[size_t(k)] = page.get(kKeys[k]);
    return values;
}

bool InheritedAttributes::same(const PdfValue& a, const PdfValue& b)
{
    return a.parsed().written() == b.parsed().written();
}
