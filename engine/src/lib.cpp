// The engine's C interface: the document handle and its page queries, and the entry
// points of page rendering (lib_render.cpp), page text and form fields (lib_text.cpp).
#include "quarnel.h"

#include "quarnel_doc.h"
#include "render_driver.h"

#include <cstring>
#include <variant>

namespace quarnel::lib {

// Wraps the engine in C functions around a heap-allocated QuarnelDoc. open_document builds the
// handle from a copy of the caller's bytes, with the fallback font loaded first, and quarnel_open
// passes its ownership to the caller until quarnel_close. The other functions test the handle,
// then read the page list directly or hand over to the render and text code inside guarded, along
// with the value that means failure.
std::unique_ptr<QuarnelDoc> open_document(ByteView data)
{
    if (data.size() < 4 || std::memcmp(data.data(), "%PDF", 4) != 0)
        return nullptr;
    auto loaded = Document::load(Bytes(data.begin(), data.end()));
    auto* document = std::get_if<Document>(&loaded);
    if (!document)
        return nullptr;
    FontCache fonts;
    fonts.load_fallback_font();
    return std::make_unique<QuarnelDoc>(std::move(*document), std::move(fonts));
}

}  // namespace quarnel::lib

using quarnel::lib::guarded;

extern "C" {

QuarnelDoc* quarnel_open(const unsigned char* data, uint32_t length)
{
    if (!data)
        return nullptr;
    return guarded<QuarnelDoc*>(nullptr, [&] {
        // release gives up the unique_ptr so that the document outlives this scope; a refused
        // document passes through as null.
        return quarnel::lib::open_document(quarnel::ByteView(data, length)).release();
    });
}

// Null does nothing, as delete allows. No other call may still be using the handle.
void quarnel_close(QuarnelDoc* doc)
{
    // Destruction frees memory only; nothing in it can fail.
    delete doc;
}

uint32_t quarnel_page_count(const QuarnelDoc* doc)
{
    if (!doc)
        return 0;
    const std::size_t pages = doc->document.pages().size();
    // Clamped, since a plain cast would wrap: 2^32 pages would read as 0.
    return pages > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(pages);
}

// Both outputs are optional, and neither is written when the result is false.
bool quarnel_page_size(const QuarnelDoc* doc, uint32_t page, double* width, double* height)
{
    if (!doc || page >= quarnel_page_count(doc))
        return false;
    const quarnel::PageInfo& info = doc->document.pages()[page];
    if (width)
        *width = info.width;
    if (height)
        *height = info.height;
    return true;
}

// True for an incomplete page as well; a caller that must tell it from a complete one uses
// quarnel_render_page_status.
bool quarnel_render_page(QuarnelDoc* doc, uint32_t page, uint32_t width_px, uint32_t height_px, unsigned char* rgba)
{
    if (!doc)
        return false;
    return quarnel_render_page_status(doc, page, width_px, height_px, rgba) != QUARNEL_RENDER_FAILED;
}

int32_t quarnel_render_page_status(QuarnelDoc* doc, uint32_t page, uint32_t width_px, uint32_t height_px,
                                   unsigned char* rgba)
{
    if (!doc)
        return QUARNEL_RENDER_FAILED;
    return guarded<int32_t>(QUARNEL_RENDER_FAILED, [&] {
        return static_cast<int32_t>(quarnel::lib::render_page(*doc, page, width_px, height_px, rgba));
    });
}

uint32_t quarnel_page_text(QuarnelDoc* doc, uint32_t page, char* dst, uint32_t dst_len)
{
    if (!doc)
        return 0;
    return guarded<uint32_t>(0, [&] { return quarnel::lib::page_text_into(*doc, page, dst, dst_len, false); });
}

uint32_t quarnel_page_text_plain(QuarnelDoc* doc, uint32_t page, char* dst, uint32_t dst_len)
{
    if (!doc)
        return 0;
    // The last argument is the sole difference from quarnel_page_text.
    return guarded<uint32_t>(0, [&] { return quarnel::lib::page_text_into(*doc, page, dst, dst_len, true); });
}

int32_t quarnel_page_text_status(QuarnelDoc* doc, uint32_t page, bool plain, char* dst, uint32_t dst_len,
                                 uint32_t* length)
{
    // Cleared before the handle is tested, so a null handle leaves 0 and not an old value.
    if (length)
        *length = 0;
    if (!doc)
        return QUARNEL_RENDER_FAILED;
    return guarded<int32_t>(QUARNEL_RENDER_FAILED, [&] {
        return static_cast<int32_t>(quarnel::lib::page_text_status(*doc, page, dst, dst_len, plain, length));
    });
}

uint32_t quarnel_form_field_count(QuarnelDoc* doc)
{
    if (!doc)
        return 0;
    return guarded<uint32_t>(0, [&] { return quarnel::lib::form_field_count(*doc); });
}

// The index is not compared with quarnel_form_field_count here; it goes to form_field as given.
bool quarnel_form_field(QuarnelDoc* doc, uint32_t index, char* name, uint32_t name_len, char* value,
                        uint32_t value_len, int32_t* kind)
{
    if (!doc)
        return false;
    return guarded<bool>(false, [&] {
        return quarnel::lib::form_field(*doc, index, name, name_len, value, value_len, kind);
    });
}

}  // extern "C"
