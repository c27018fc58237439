#include "resources.h"

#include "font_cache.h"
#include "xref.h"

#include <initializer_list>

namespace quarnel::resources {

namespace {

// The resolved value under key when it is a non-empty dictionary.
std::optional<PdfDict> non_empty_dict(const PdfDict& dict, std::string_view key, const ResourceResolver& r)
{
    const PdfObject* value = dict.get(key);
    if (!value)
        return std::nullopt;
    PdfObject resolved = r.resolve_if_ref(*value);
    PdfDict* result = std::get_if<PdfDict>(&resolved.value());
    if (!result || result->empty())
        return std::nullopt;
    return std::move(*result);
}

// The program of the first font-file key that is present and is a stream, loaded into the
// cache; absent when none is. Font files are streams, hence references, and the cache
// remembers each program by that object number: a page rendered again reuses the id (and
// its cached glyphs) without resolving or decoding the stream again, and a program that
// failed to load is not tried again either. The program is decoded before the registry
// is asked to parse it, so that the font-cache lock is not held while it inflates.
std::optional<EmbeddedFont> load_font_file(const PdfDict& descriptor, std::initializer_list<std::string_view> keys,
                                           const ResourceResolver& r, FontRegistry& fonts)
{
    for (const std::string_view key : keys) {
        const PdfObject* value = descriptor.get(key);
        if (!value)
            continue;
        if (const ObjRef* ref = value->as_reference()) {
            if (const auto known = fonts.find(ref->number))
                return known;
            const auto resolved = r.resolve(ref->number);
            if (const PdfStream* stream = resolved ? resolved->as_stream() : nullptr)
                return fonts.load(stream->data, ref->number);
        } else if (const PdfStream* stream = value->as_stream()) {
            // A direct stream has no number to be remembered by.
            return fonts.load(stream->data, std::nullopt);
        }
    }
    return std::nullopt;
}

// The program of a Type0 font: the first descendant's descriptor, FontFile2 or FontFile3.
std::optional<EmbeddedFont> composite_program(const PdfDict& font, const ResourceResolver& r, FontRegistry& fonts)
{
    const PdfObject* descendantsRef = font.get("DescendantFonts");
    if (!descendantsRef)
        return std::nullopt;
    const PdfObject descendants = r.resolve_if_ref(*descendantsRef);
    const PdfObject::Array* array = descendants.as_array();
    if (!array || array->empty())
        return std::nullopt;
    const PdfObject descendant = r.resolve_if_ref(array->front());
    const PdfDict* descendantDict = descendant.as_dict();
    if (!descendantDict)
        return std::nullopt;
    const auto descriptor = non_empty_dict(*descendantDict, "FontDescriptor", r);
    if (!descriptor)
        return std::nullopt;
    return load_font_file(*descriptor, {"FontFile2", "FontFile3"}, r, fonts);
}

std::optional<EmbeddedFont> simple_program(const PdfDict& font, const ResourceResolver& r, FontRegistry& fonts)
{
    const auto descriptor = non_empty_dict(font, "FontDescriptor", r);
    if (!descriptor)
        return std::nullopt;
    return load_font_file(*descriptor, {"FontFile2", "FontFile3", "FontFile"}, r, fonts);
}

// Identity-H and Identity-V, and any embedded CMap (a value that is not a name), make
// strings two-byte glyph ids; a named CMap such as UniJIS-UCS2-H does not.
std::uint8_t composite_glyph_id_flag(const PdfDict& font)
{
    const PdfObject* encoding = font.get("Encoding");
    if (!encoding)
        return 0;
    if (const std::string* name = encoding->as_name())
        return *name == "Identity-H" || *name == "Identity-V" ? 1 : 0;
    return 1;
}

}  // namespace

FontEntry load_font(const PdfObject& object, const ResourceResolver& r, FontRegistry& fonts)
{
    FontEntry entry;
    const PdfDict* font = object.as_dict();
    if (!font || font->empty())
        return entry;

    const PdfObject* subtype = font->get("Subtype");
    // Type 3 glyphs are content procedures the engine does not run: the text would be drawn
    // in the fallback font.
    if (subtype && subtype->is_name("Type3"))
        r.mark_unsupported();
    std::optional<EmbeddedFont> program;
    if (subtype && subtype->is_name("Type0")) {
        program = composite_program(*font, r, fonts);
        entry.glyph_id_font = composite_glyph_id_flag(*font);
    } else {
        program = simple_program(*font, r, fonts);
    }
    if (program && program->loaded) {
        entry.font_id = program->font_id;
        entry.average_advance = program->average_advance;
    } else if (program && program->refused) {
        // The file's own program is left out for the work opening it would cost: the text
        // is drawn in the fallback font, not as the file says.
        r.mark_unsupported();
    }

    if (const PdfObject* toUnicode = font->get("ToUnicode")) {
        const PdfObject resolved = r.resolve_if_ref(*toUnicode);
        if (const PdfStream* stream = resolved.as_stream())
            entry.cmap = cmap::parse_cmap(stream->data);
    }
    return entry;
}

}  // namespace quarnel::resources
