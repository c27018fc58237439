// Loads the input as a document, then resolves every object the table lists and lexes
// every page's content.
#include "document.h"
#include "token.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quarnel;
    auto loaded = Document::load(Bytes(data, data + size));
    const Document* doc = std::get_if<Document>(&loaded);
    if (!doc)
        return 0;
    for (const std::uint32_t number : doc->xref().numbers())
        (void)doc->resolve(number);
    for (const PageInfo& page : doc->pages()) {
        token::Lexer lexer(page.content());
        while (lexer.next_token()) {
        }
    }
    return 0;
}
