#include "resources.h"

#include "font_cache.h"
#include "font_encoding.h"
#include "xref.h"

#include <algorithm>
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

// The bytes of a TrueType or OpenType program that its tables span, from its table
// directory: FreeType reads nothing past the last table, so the rest is never decoded.
// Other programs (and a directory that cannot be read) are decoded whole.
std::size_t font_program_limit(std::string_view key, std::uint32_t number, const ResourceResolver& r)
{
    if (key != "FontFile2" && key != "FontFile3")
        return kMaxDecodedStreamSize;
    const auto be = [](const Bytes& d, std::size_t at, int width) {
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i)
            v = v << 8 | d[at + static_cast<std::size_t>(i)];
        return v;
    };
    const auto head = r.resolve(number, 12);
    const PdfStream* stream = head ? head->as_stream() : nullptr;
    if (!stream || stream->data.size() < 12)
        return kMaxDecodedStreamSize;
    const std::uint64_t version = be(stream->data, 0, 4);
    if (version != 0x00010000 && version != 0x74727565 /* true */ && version != 0x4F54544F /* OTTO */)
        return kMaxDecodedStreamSize;
    const std::size_t directory = 12 + 16 * static_cast<std::size_t>(be(stream->data, 4, 2));
    const auto tables = r.resolve(number, directory);
    const PdfStream* full = tables ? tables->as_stream() : nullptr;
    if (!full || full->data.size() < directory)
        return kMaxDecodedStreamSize;
    std::uint64_t end = directory;
    for (std::size_t at = 12; at < directory; at += 16)
        end = std::max(end, be(full->data, at + 8, 4) + be(full->data, at + 12, 4));
    // A last table's padding to four bytes may be read with it.
    return static_cast<std::size_t>(std::min<std::uint64_t>(numeric::saturating_add(end, 3) & ~std::uint64_t{3},
                                                            kMaxDecodedStreamSize));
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
            const auto resolved = r.resolve(ref->number, font_program_limit(key, ref->number, r));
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

// The value resolved, null when there is none.
PdfObject resolved(const PdfObject* value, const ResourceResolver& r)
{
    if (!value)
        return PdfObject::null();
    return r.resolve_if_ref(*value);
}

// A number, resolved when it is a reference.
std::optional<double> number(const PdfObject* value, const ResourceResolver& r)
{
    if (!value)
        return std::nullopt;
    return value->as_reference() ? r.resolve_if_ref(*value).as_number() : value->as_number();
}

// The widths a composite font's W array gives: "c [w1 w2 ...]" and "first last w". At
// most kMaxWidthEntries entries are read: a W array of a real font lists each glyph once.
// Read as other readers read it: an element that starts no entry is passed over and the
// entries after it still count; a CID takes its width from the entry that starts nearest
// before it (the one given later, of two that start at one CID), or none when that entry
// ends before it (FontEntry::width).
constexpr std::size_t kMaxWidthEntries = 1 << 20;
std::vector<FontEntry::CidWidths> cid_widths(const PdfObject::Array& w, const ResourceResolver& r)
{
    std::vector<FontEntry::CidWidths> out;
    std::size_t i = 0;
    while (i + 1 < w.size() && out.size() < kMaxWidthEntries) {
        const std::optional<double> first = number(&w[i], r);
        if (!first || *first < 0 || *first > 0xFFFFFFFF) {
            ++i;
            continue;
        }
        const auto start = static_cast<std::uint32_t>(*first);
        const PdfObject list = r.resolve_if_ref(w[i + 1]);
        if (const PdfObject::Array* widths = list.as_array()) {
            for (std::size_t k = 0; k < widths->size() && out.size() < kMaxWidthEntries; ++k) {
                const std::uint64_t cid = std::uint64_t{start} + k;
                if (cid > 0xFFFFFFFF)
                    break;
                out.push_back({static_cast<std::uint32_t>(cid), static_cast<std::uint32_t>(cid),
                               static_cast<float>(number(&(*widths)[k], r).value_or(0))});
            }
            i += 2;
            continue;
        }
        const std::optional<double> last = number(&w[i + 1], r);
        if (!last || i + 2 >= w.size()) {
            ++i;
            continue;
        }
        // A range whose last CID or width is unusable takes its three elements with it.
        const std::optional<double> width = number(&w[i + 2], r);
        if (width && *last >= *first && *last <= 0xFFFFFFFF)
            out.push_back({start, static_cast<std::uint32_t>(*last), static_cast<float>(*width)});
        i += 3;
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// Which codes of a simple font the engine draws as the file's encoding names them, and
// which read as their own character. The engine finds a glyph by character (the code, or
// its ToUnicode value) in the program's Unicode map: that is the file's glyph where the
// encoding gives the code its standard character, the printable ASCII of WinAnsi and
// MacRoman (and of Standard, but for its quotes), and WinAnsi's Latin-1 upper half, in
// a program that maps characters (not a symbolic TrueType font). A code the Differences
// rename, a program's built-in encoding and the other codes are not read.
SimpleEncoding simple_codes(const PdfDict& font, const std::optional<PdfDict>& descriptor, bool trueType,
                            const ResourceResolver& r, FontEntry& entry)
{
    SimpleEncoding glyphs;
    const PdfObject* encodingEntry = font.get("Encoding");
    const PdfObject encoding = resolved(encodingEntry, r);
    std::string base;
    std::bitset<256> renamed;
    if (const std::string* name = encoding.as_name()) {
        base = *name;
    } else if (const PdfDict* dict = encoding.as_dict()) {
        const PdfObject baseEncoding = resolved(dict->get("BaseEncoding"), r);
        if (const std::string* name = baseEncoding.as_name())
            base = *name;
        const PdfObject* differences = dict->get("Differences");
        const PdfObject list = resolved(differences, r);
        if (const PdfObject::Array* items = list.as_array()) {
            std::int64_t code = 0;
            for (const PdfObject& item : *items) {
                if (const std::int64_t* at = item.as_integer()) {
                    code = *at;
                } else if (item.as_name() && code >= 0 && code < 256) {
                    glyphs.names[static_cast<std::size_t>(code)] = *item.as_name();
                    renamed.set(static_cast<std::size_t>(code++));
                } else if (item.as_name()) {
                    ++code;
                }
            }
        }
    } else if (!encoding.is_null()) {
        return glyphs;  // an encoding that is neither a name nor a dictionary is not read
    }
    std::int64_t flags = 0;
    if (descriptor)
        flags = static_cast<std::int64_t>(number(descriptor->get("Flags"), r).value_or(0));
    const bool symbolic = (flags & 4) != 0;
    const bool winAnsi = base == "WinAnsiEncoding";
    // Without an encoding a non-symbolic TrueType font, and a font without a program (a
    // standard font but Symbol and ZapfDingbats), read their codes as StandardEncoding.
    const PdfObject* baseFont = font.get("BaseFont");
    const bool symbolFont = baseFont && (baseFont->is_name("Symbol") || baseFont->is_name("ZapfDingbats"));
    const bool program = descriptor && (descriptor->get("FontFile") || descriptor->get("FontFile2") ||
                                        descriptor->get("FontFile3"));
    const bool standardLike = base == "StandardEncoding" ||
                              (base.empty() && ((trueType && !symbolic) || (!program && !symbolic && !symbolFont)));
    const bool known = winAnsi || base == "MacRomanEncoding" || standardLike;
    for (std::size_t c = 0x20; c < 256; ++c) {
        if (renamed.test(c) || !known)
            continue;
        const bool ascii = c < 0x7F && !(standardLike && (c == 0x27 || c == 0x60));
        // A program without a Unicode map (a symbolic TrueType font) draws nothing by
        // character.
        if ((ascii || (winAnsi && c >= 0xA0)) && !(trueType && symbolic))
            entry.codes_drawn.set(c);
    }
    // The glyphs, for a program: by the names of the Differences, by the characters of the
    // base encoding, and where the encoding gives none through the program's own (a Type 1
    // or CFF program's built-in encoding, a symbolic TrueType font's map).
    if (const auto characters = font_encoding::base_characters(standardLike && base.empty() ? "StandardEncoding" : base))
        glyphs.characters = *characters;
    glyphs.builtin = base.empty() || symbolic;
    // Names by their character: for a program without glyph names (a TrueType font), and
    // for the text.
    for (std::size_t c = 0; c < 256; ++c)
        if (!glyphs.names[c].empty())
            glyphs.characters[c] = font_encoding::name_character(glyphs.names[c]).value_or(0);
    entry.code_characters = glyphs.characters;
    return glyphs;
}

}  // namespace

namespace {

// The widths, the codes read, and whether the font is drawn as the file says at all.
void read_metrics(const PdfDict& font, const ResourceResolver& r, FontRegistry& fonts, FontEntry& entry)
{
    const PdfObject* subtype = font.get("Subtype");
    if (subtype && subtype->is_name("Type3"))
        entry.unsupported = true;
    if (subtype && subtype->is_name("Type0")) {
        entry.composite = true;
        const PdfObject* encoding = font.get("Encoding");
        const PdfObject* descendantsRef = font.get("DescendantFonts");
        const PdfObject descendants = resolved(descendantsRef, r);
        const PdfObject::Array* array = descendants.as_array();
        const PdfObject descendant = resolved(array && !array->empty() ? &array->front() : nullptr, r);
        const PdfDict* cidFont = descendant.as_dict();
        if (encoding && encoding->is_name("Identity-V"))
            entry.unsupported = true;  // vertical writing
        bool identityGlyphs = false;
        if (cidFont) {
            const PdfObject* map = cidFont->get("CIDToGIDMap");
            const PdfObject* cidSubtype = cidFont->get("Subtype");
            identityGlyphs = !map || r.resolve_if_ref(*map).is_name("Identity") ||
                             (cidSubtype && cidSubtype->is_name("CIDFontType0"));
            entry.default_width = static_cast<float>(number(cidFont->get("DW"), r).value_or(1000));
            if (const PdfObject* w = cidFont->get("W")) {
                const PdfObject resolved = r.resolve_if_ref(*w);
                if (const PdfObject::Array* list = resolved.as_array())
                    entry.cid_widths = cid_widths(*list, r);
            }
            entry.widths_read = true;
        }
        entry.cids_drawn = encoding && encoding->is_name("Identity-H") && identityGlyphs;
        return;
    }
    const auto descriptor = non_empty_dict(font, "FontDescriptor", r);
    if (const PdfObject* widthsEntry = font.get("Widths")) {
        const PdfObject list = r.resolve_if_ref(*widthsEntry);
        if (const PdfObject::Array* widths = list.as_array()) {
            const std::optional<double> first = number(font.get("FirstChar"), r);
            entry.first_char = first && *first >= 0 && *first <= 255 ? static_cast<std::uint32_t>(*first) : 0;
            for (std::size_t k = 0; k < widths->size() && k < 256; ++k)
                entry.widths.push_back(static_cast<float>(number(&(*widths)[k], r).value_or(0)));
            entry.widths_read = true;
        }
    }
    if (descriptor)
        entry.default_width = static_cast<float>(number(descriptor->get("MissingWidth"), r).value_or(0));
    const bool trueType = descriptor && descriptor->get("FontFile2") && !descriptor->get("FontFile3");
    const SimpleEncoding glyphs = simple_codes(font, descriptor, trueType, r, entry);
    if (entry.font_id != 0 && !entry.unsupported) {
        entry.code_glyphs = std::make_shared<const SimpleGlyphs>(fonts.simple_glyphs(entry.font_id, glyphs));
        entry.code_characters = entry.code_glyphs->characters;
    }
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
        if (const PdfStream* stream = resolved.as_stream()) {
            cmap::CMapRead read = cmap::read_cmap(stream->data);
            entry.cmap = std::move(read.map);
            entry.cmap_several = std::move(read.several);
            entry.cmap_partly = read.partly;
        }
    }
    read_metrics(*font, r, fonts, entry);
    return entry;
}

}  // namespace quarnel::resources
