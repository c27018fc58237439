#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PdfValue.h"

// What pages take from the inner nodes of the page tree above them: the four entries a
// page may leave to its ancestors (/Resources, /MediaBox, /CropBox, /Rotate), each the
// value of the nearest node that holds it. A page moved to another node (PDFium moves
// pages under the root) would otherwise lose its size, its turn and everything it draws
// with. Nodes are read once each, whatever the number of pages below them; a /Parent
// chain that leads back into itself or deeper than kMaxDepth ends there.
// One thread at a time.
class InheritedAttributes
{
public:
    static constexpr const char* kKeys[] = {"Resources", "MediaBox", "CropBox", "Rotate"};
    static constexpr int kKeyCount = 4;
    static constexpr int kMaxDepth = 256;

    // A value per key of kKeys, in that order; none where no node holds it.
    using Values = std::array<std::optional<PdfValue>, kKeyCount>;

    // resolve: the object a reference names, its dictionary's values kept as their text
    // or read (either does); null for what cannot be read.
    explicit InheritedAttributes(std::function<PdfValue(const PdfValue&)> resolve);

    // What the page (its dictionary, as resolve gives it) takes from above: per key, the
    // nearest ancestor's value, or none.
    Values above(const PdfValue& page);
    // What the page draws with: its own value of each key where it holds one, else what
    // it takes from above.
    Values effective(const PdfValue& page);

    // The same value, whatever white space or text form it was read in.
    static bool same(const PdfValue& a, const PdfValue& b);

private:
    const Values& ofNode(const PdfValue& parent, int depth);

    std::function<PdfValue(const PdfValue&)> m_resolve;
    std::map<int, Values> m_nodes;
    std::vector<int> m_walking;
};
