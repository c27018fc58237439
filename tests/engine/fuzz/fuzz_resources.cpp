// Loads the input as a document, then every page's resources twice into one font cache
// (the second load reuses the font programs of the first) and clones them.
#include "document.h"
#include "font_cache.h"
#include "resources.h"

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
    for (const PageInfo& page : doc->pages()) {
        const Resources first = Resources::load(page.dict(), doc->xref(), doc->file(), fonts);
        const std::size_t fontCount = fonts.font_count();
        const Resources second = Resources::load(page.dict(), doc->xref(), doc->file(), fonts);
        // Loading again registers no program and gives the same font ids. (Whole tables
        // are not compared: a NaN read from a mesh never equals itself.)
        if (fonts.font_count() != fontCount || second.fonts.size() != first.fonts.size())
            std::abort();
        for (const auto& [name, entry] : first.fonts) {
            const FontEntry* again = second.font(name);
            if (!again || again->font_id != entry.font_id)
                std::abort();
        }
        const Resources copy = first.clone();
        if (copy.fonts.size() != first.fonts.size() || copy.patterns.size() != first.patterns.size())
            std::abort();
    }
    return 0;
}
