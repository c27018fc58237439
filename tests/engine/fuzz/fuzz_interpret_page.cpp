// Loads the input as a document and, for its first four pages, loads every resource and
// interprets the content within a page's budget and clones the display list, as a render
// does; then renders each of those pages at 48 × 64 through quarnel_render_page, so that
// the band executor, the glyph pre-rasterisation and the reduction see the same lists.
#include "document.h"
#include "font_cache.h"
#include "interpreter.h"
#include "quarnel.h"
#include "quarnel_doc.h"
#include "render_budget.h"
#include "resources.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quarnel;
    auto loaded = Document::load(Bytes(data, data + size));
    Document* document = std::get_if<Document>(&loaded);
    if (!document)
        return 0;
    // No fallback font: reading a system font for every input would slow the fuzzer
    // tenfold, and text without a font program still draws placeholder glyphs.
    QuarnelDoc handle(std::move(*document), FontCache());
    const Document& doc = handle.document;
    const std::size_t pages = std::min<std::size_t>(doc.pages().size(), 4);
    for (std::size_t i = 0; i < pages; ++i) {
        const PageInfo& page = doc.pages()[i];
        // A page's own share of work and memory, as a render gives it, which what the page
        // decodes is charged to before it is made; every resource is read within it.
        const auto budget = std::make_shared<RenderBudget>(BudgetLimits{}, handle.memory_gate);
        BudgetDecodeGate gate(*budget);
        const xref::ScopedDecodeGate decoding(&gate);
        Interpreter interpreter(page.width, page.height);
        interpreter.set_render_budget(budget);
        FontCacheRegistry fonts(handle.font_cache);
        Resources resources = Resources::on_demand(page.resources(), doc.xref(), doc.file(), fonts, *budget);
        resources.load_all();
        interpreter.set_resources(std::move(resources));
        const DisplayList& list = interpreter.run(page.content());
        const DisplayList copy = list.clone();
        if (copy.items.size() != list.items.size() || interpreter.graphics_states().depth() == 0)
            std::abort();
    }
    std::vector<unsigned char> rgba(48 * 64 * 4);
    for (std::size_t i = 0; i < pages; ++i)
        quarnel_render_page(&handle, static_cast<std::uint32_t>(i), 48, 64, rgba.data());
    return 0;
}
