// Loads the input as a document and, for its first four pages, loads the resources,
// interprets the content and clones the display list, as a render does.
#include "document.h"
#include "font_cache.h"
#include "interpreter.h"
#include "resources.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quarnel;
    auto loaded = Document::load(Bytes(data, data + size));
    const Document* doc = std::get_if<Document>(&loaded);
    if (!doc)
        return 0;
    FontCache fonts;
    const std::size_t pages = std::min<std::size_t>(doc->pages().size(), 4);
    for (std::size_t i = 0; i < pages; ++i) {
        const PageInfo& page = doc->pages()[i];
        Interpreter interpreter(page.width, page.height);
        interpreter.set_resources(Resources::load(*page.dict, doc->xref(), doc->file(), fonts));
        const DisplayList& list = interpreter.run(page.content);
        const DisplayList copy = list.clone();
        if (copy.items.size() != list.items.size() || interpreter.graphics_states().depth() == 0)
            std::abort();
    }
    return 0;
}
