// Where a loaded document's pages find their content: the file, its cross-reference
// table and what the document may still hold of decoded content. Pages prepare their
// content from it on first use, so that opening a document inflates no content stream.
#pragma once

#include "render_budget.h"
#include "xref.h"

#include <mutex>
#include <string>

namespace quarnel {

// A page's content streams are joined up to the content its render or text extraction
// may lex: bytes past it would never be read.
inline constexpr std::size_t kMaxPageContent = BudgetLimits{}.content;

class PageContentSource
{
public:
    // file must outlive the source; budget bounds the decoded content of all pages together.
    PageContentSource(ByteView file, XrefTable table, std::size_t budget);

    ByteView file() const { return m_file; }
    const XrefTable& table() const { return m_table; }

    // prefix followed by the page's content streams joined by single spaces, charged to the
    // budget, at most kMaxPageContent bytes of them. A stream that does not fit ends the
    // content and empties the budget; with no budget left nothing is resolved any more;
    // cut is set when content was left out. Safe to call from several threads at once.
    Bytes prepare(const PdfDict& page, const std::string& prefix, bool& cut);
    // A copy of content prepared for an earlier listing of the same page object, charged
    // again (each copy is held): the prefix alone when the body does not fit.
    Bytes copy(const Bytes& earlier, const std::string& prefix);

private:
    ByteView m_file;
    XrefTable m_table;
    // Pages are prepared from any thread; each stream is charged once it is decoded, in the
    // order that happens. Held only while charging.
    std::mutex m_budgetMutex;
    std::size_t m_budget;  // guarded by m_budgetMutex
};

}  // namespace quarnel
