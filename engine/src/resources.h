// A page's named resources, in tables that the content interpreter looks names up in:
// fonts, XObjects, shadings, colour spaces, ExtGStates and patterns.
//
// A render reads them on first use (Resources::on_demand): a name is resolved, decoded and
// built when the interpreter first looks it up, so that a page naming one deflate bomb
// sixty times and drawing none of them decodes nothing. Two names of one object share one
// entry, built once, and every stream decoded is charged to the page's budget. An entry
// owns its data and keeps no link into the document. The only lasting effect of a load is
// on the document's FontCache: embedded font programs are registered there, once per font
// file, so their ids stay valid for the document's life. resources.cpp holds the loading
// and the XObject, Shading, Pattern and ExtGState sections; resources_font.cpp the font
// section; resources_color_space.cpp the colour spaces.
#pragma once

#include "cmap.h"
#include "display_list.h"
#include "font_cache.h"
#include "pdf_object.h"
#include "seeded_hash.h"
#include "shading.h"
#include "xref.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>

namespace quarnel {

class XrefTable;
class RenderBudget;

// Where a page's resources register embedded font programs. A render hands over one that
// takes the document's font-cache lock for each registration alone (FontCacheRegistry
// over a plain cache serves a caller that holds the cache by itself).
class FontRegistry
{
public:
    virtual ~FontRegistry() = default;
    // What was registered under the key (a font file's object number), if anything.
    virtual std::optional<EmbeddedFont> find(std::uint32_t key) = 0;
    // Parses and registers a program (copied); remembered under the key when there is one.
    virtual EmbeddedFont load(ByteView program, std::optional<std::uint32_t> key) = 0;
    // The glyphs a registered simple font's codes draw (FontCache::simple_glyphs).
    virtual SimpleGlyphs simple_glyphs(std::uint64_t fontId, const SimpleEncoding& encoding) = 0;
};

class FontCacheRegistry final : public FontRegistry
{
public:
    explicit FontCacheRegistry(FontCache& fonts) : m_fonts(fonts) {}
    std::optional<EmbeddedFont> find(std::uint32_t key) override { return m_fonts.find_embedded_font(key); }
    EmbeddedFont load(ByteView program, std::optional<std::uint32_t> key) override
    {
        return key ? m_fonts.load_embedded_font(program, *key) : m_fonts.load_embedded_font(program);
    }
    SimpleGlyphs simple_glyphs(std::uint64_t fontId, const SimpleEncoding& encoding) override
    {
        return m_fonts.simple_glyphs(fontId, encoding);
    }

private:
    FontCache& m_fonts;
};

// A render's (or text extraction's) resource bytes as the decode gate of the thread that
// interprets its page: every buffer a decode makes is charged before it is made (in the
// page's share and the document's memory gate). A refusal spends the share, so that no
// later stream of the page is decoded only to be refused again: the page is incomplete.
class BudgetDecodeGate final : public xref::DecodeGate
{
public:
    explicit BudgetDecodeGate(RenderBudget& budget) : m_budget(budget) {}
    bool take(std::uint64_t bytes) override;
    void give(std::uint64_t bytes) override;

private:
    RenderBudget& m_budget;
    bool m_refused = false;
};

// Resolution for one page's resources: every stream it decodes is charged to the budget's
// resource bytes as it is made, and once they are spent no stream is decoded any more (it
// reads as absent, as damaged data does). Without a budget nothing is counted.
struct ResourceResolver
{
    const XrefTable& xref;
    ByteView file;
    RenderBudget* budget = nullptr;

    // A stream decoded only up to limit bytes, what its use reads.
    std::optional<PdfObject> resolve(std::uint32_t number, std::size_t limit = kMaxDecodedStreamSize) const;
    // As resolve, for a stream whose decoded size is known beforehand (an image's samples,
    // from its dictionary): its buffer starts at reserve, taken before it inflates, so that
    // renders on other threads of the document see the memory taken while it does.
    std::optional<PdfObject> resolve_reserved(std::uint32_t number, std::uint64_t reserve, std::size_t limit) const;
    // An ICC profile's stream, decoded up to the size its header declares (what Little CMS
    // reads of it).
    std::optional<PdfObject> resolve_icc_profile(std::uint32_t number) const;
    // A reference resolved (absent becomes Null); any other object copied.
    PdfObject resolve_if_ref(const PdfObject& object) const;
    // As resolve_if_ref, but a stream's data are not decoded (it answers its dictionary
    // with empty data): for a look at a function's or a program's keys.
    PdfObject resolve_dict_if_ref(const PdfObject& object) const;
    // As resolve_if_ref, for a stream of content (a form's, a pattern cell's, a soft-mask
    // group's): decoded no further than the page may still lex, and a byte more to tell
    // that it goes on.
    PdfObject resolve_content(const PdfObject& object) const;
    // True when the function (an array of functions, or a stitching function's parts) holds
    // a PostScript calculator function (FunctionType 4), which the engine does not evaluate
    // as PostScript does. Looks at dictionaries only, decoding no stream; each object is
    // looked at once.
    bool holds_calculator(const PdfObject& function) const;
    // Marks the render incomplete for what the engine leaves out (nothing without a budget).
    void mark_unsupported() const;
};

// Hashes resource names, which come from the file, with a seed of the map's own: a crafted
// file cannot aim its names at one bucket of a table.
struct ResourceNameHash {
    using is_transparent = void;
    std::uint64_t seed = next_hash_seed();
    std::size_t operator()(std::string_view name) const;
};

template <typename Entry>
using ResourceMap = std::unordered_map<std::string, Entry, ResourceNameHash, std::equal_to<>>;

// Equal values under equal keys. The maps' own == is no use here: the hash codes cached in
// the nodes come from one map's seed, and the library looks them up in the other map's
// buckets with those codes, so two equal maps with different seeds compare unequal.
template <typename Map>
bool same_entries(const Map& a, const Map& b)
{
    if (a.size() != b.size())
        return false;
    for (const auto& [key, value] : a) {
        const auto it = b.find(key);
        if (it == b.end() || !(it->second == value))
            return false;
    }
    return true;
}

// A colour space's family; for an ICC-based space also its profile and component count.
// The parameters of calibrated, Lab, indexed, separation and DeviceN spaces are not kept.
class ColorSpace
{
public:
    struct Rgb {  // DeviceRGB, CalRGB, sRGB
        bool operator==(const Rgb&) const = default;
    };
    struct Gray {  // DeviceGray, CalGray
        bool operator==(const Gray&) const = default;
    };
    struct Cmyk {
        bool operator==(const Cmyk&) const = default;
    };
    struct Lab {
        bool operator==(const Lab&) const = default;
    };
    struct Indexed {  // Indexed, DeviceN and Separation
        bool operator==(const Indexed&) const = default;
    };
    struct Pattern {
        bool operator==(const Pattern&) const = default;
    };
    struct IccBased {
        Bytes profile;  // not examined until a colour is converted
        std::uint8_t n = 3;
        bool operator==(const IccBased&) const = default;
    };
    struct Unsupported {
        bool operator==(const Unsupported&) const = default;
    };

    // The variant index is the kind number: 0 Rgb, 1 Gray, 2 Cmyk, 3 Lab, 4 Indexed,
    // 5 Pattern, 6 IccBased, 7 Unsupported.
    enum class Kind { Rgb, Gray, Cmyk, Lab, Indexed, Pattern, IccBased, Unsupported };
    using Value = std::variant<Rgb, Gray, Cmyk, Lab, Indexed, Pattern, IccBased, Unsupported>;

    ColorSpace() : m_value(Gray{}) {}
    template <typename T>
        requires std::is_constructible_v<Value, T&&>
    ColorSpace(T&& v) : m_value(std::forward<T>(v))
    {
    }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    const Value& value() const { return m_value; }
    Value& value() { return m_value; }
    bool operator==(const ColorSpace&) const = default;

private:
    Value m_value;
};

// One font of the page's /Font dictionary, as Tf uses it.
struct FontEntry
{
    // The program's id in the document's FontCache; 0 when text is drawn with the
    // fallback font (no usable program, or one that did not load).
    std::uint64_t font_id = 0;
    CMap cmap;  // from /ToUnicode; empty when there is none
    float average_advance = kDefaultAverageAdvance;  // em
    // 1 for a Type0 font with an Identity encoding or an embedded CMap: strings are
    // two-byte glyph ids unless the ToUnicode map says otherwise.
    std::uint8_t glyph_id_font = 0;

    // What the text operators need to place and draw the glyphs as the file does (the
    // comparison below leaves it out).
    //
    // Widths in thousandths of text space: a simple font's by code from first_char (codes
    // outside the list take default_width, the descriptor's MissingWidth), a composite
    // font's by CID from its W ranges (others its DW, 1000 by default). Without them
    // (widths_read false) text is spaced by the average advance.
    struct CidWidths {
        std::uint32_t first = 0, last = 0;
        float width = 0;
    };
    bool widths_read = false;
    std::uint32_t first_char = 0;
    std::vector<float> widths;
    std::vector<CidWidths> cid_widths;  // sorted by first, stably
    float default_width = 0;
    // A Type0 font: codes are two bytes. cids_drawn: they are CIDs the engine draws as the
    // file does (an Identity-H encoding, CIDs that are the program's glyph ids).
    bool composite = false;
    bool cids_drawn = false;
    // A simple font: the codes whose glyph the engine's lookup by character finds as the
    // file's encoding names it, and those whose text (without a ToUnicode entry) is the
    // character of the code itself; with a program, the glyph each code draws as the
    // encoding names it (-1 where the program has none), by which its text is drawn.
    std::bitset<256> codes_drawn;
    std::shared_ptr<const SimpleGlyphs> code_glyphs;
    // The character each code stands for by the encoding (and, with a program, by the
    // names of its glyphs); 0 where it is not known. The text of a code without a
    // ToUnicode entry.
    std::array<std::uint32_t, 256> code_characters{};
    // The ToUnicode destinations of several characters, and whether the map had lines the
    // engine did not read whole.
    cmap::SeveralChars cmap_several;
    bool cmap_partly = false;
    // The font itself is not drawn as the file says (a Type 3 font, vertical writing).
    bool unsupported = false;

    // A code's width in thousandths of text space (a CID's for a composite font).
    float width(std::uint32_t code) const;

    bool operator==(const FontEntry& other) const
    {
        return font_id == other.font_id && average_advance == other.average_advance &&
               glyph_id_font == other.glyph_id_font && same_entries(cmap, other.cmap);
    }
};

class XObjectEntry
{
public:
    struct Image {
        PdfDict dict;
        Bytes data;  // as resolution delivers it (first filter applied); decoded when drawn
        bool operator==(const Image&) const = default;
    };
    struct Form {
        PdfDict dict;
        Bytes data;  // the form's content
        // The form's object number, 0 when it is not known (an entry made by hand): a form
        // met again while it is drawn is that object, whatever name leads to it.
        std::uint32_t object = 0;
        // Equal content; where it came from is no part of it.
        bool operator==(const Form& other) const { return dict == other.dict && data == other.data; }
    };
    struct Unsupported {  // Do draws nothing
        bool operator==(const Unsupported&) const = default;
    };

    // The variant index is the kind number: 0 Image, 1 Form, 2 Unsupported.
    enum class Kind { Image, Form, Unsupported };
    using Value = std::variant<Image, Form, Unsupported>;

    template <typename T>
        requires std::is_constructible_v<Value, T&&>
    XObjectEntry(T&& v) : m_value(std::forward<T>(v))
    {
    }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    const Value& value() const { return m_value; }
    Value& value() { return m_value; }
    XObjectEntry clone() const;
    bool operator==(const XObjectEntry&) const = default;

private:
    Value m_value;
};

struct ExtGStateEntry
{
    // The byte value of a blend mode that the ExtGState does not give.
    static constexpr std::uint8_t kNoBlendMode = 255;

    std::optional<SoftMask> soft_mask;
    std::optional<float> fill_alpha;    // ca, not clamped
    std::optional<float> stroke_alpha;  // CA, not clamped
    std::uint8_t blend_mode = kNoBlendMode;  // a BlendMode (0 to 11) or kNoBlendMode
    std::optional<double> line_width;        // LW
    std::optional<std::uint8_t> line_cap;    // LC
    std::optional<std::uint8_t> line_join;   // LJ
    std::optional<bool> dashed;              // D: whether its dash array has a non-zero length
    // The entry sets what the engine does not draw as the file says (a key outside the set
    // ext_gstate_of reads, a blend mode or transfer function it does not apply).
    bool unsupported = false;

    std::optional<BlendMode> blend() const;
    // Copies the soft mask's group content too.
    ExtGStateEntry clone() const;
    bool operator==(const ExtGStateEntry&) const = default;
};

class PatternEntry
{
public:
    struct Tiling {
        Bytes content;  // the pattern stream's data; empty for a plain dictionary
        double x_step = 1, y_step = 1;
        std::array<double, 4> bbox{0, 0, 1, 1};  // x0, y0, x1, y1
        Matrix matrix{1, 0, 0, 1, 0, 0};
        // The cell's own resources, which it is interpreted with (read on first use); a
        // cell without a dictionary of them is interpreted with none, as other readers do.
        std::optional<PdfDict> resources;
        std::uint8_t paint_type = 1;
        // The pattern's object number, 0 when it is not known (see XObjectEntry::Form).
        std::uint32_t object = 0;
        bool operator==(const Tiling& other) const
        {
            return content == other.content && x_step == other.x_step && y_step == other.y_step &&
                   bbox == other.bbox && matrix == other.matrix && resources == other.resources &&
                   paint_type == other.paint_type;
        }
    };
    struct Shading {
        quarnel::Shading shading;
        Matrix matrix{1, 0, 0, 1, 0, 0};
        bool operator==(const Shading&) const = default;
    };

    // The variant index is the kind number: 0 Tiling, 1 Shading.
    enum class Kind { Tiling, Shading };
    using Value = std::variant<Tiling, Shading>;

    template <typename T>
        requires std::is_constructible_v<Value, T&&>
    PatternEntry(T&& v) : m_value(std::forward<T>(v))
    {
    }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    const Value& value() const { return m_value; }
    Value& value() { return m_value; }
    PatternEntry clone() const;
    bool operator==(const PatternEntry&) const = default;

private:
    Value m_value;
};

class Resources
{
public:
    // Six empty maps: what a page without usable /Resources gets.
    Resources() = default;

    // Every resource of a page dictionary (its own /Resources; nothing is inherited), read
    // now. Never fails: what cannot be used is left out, marked unsupported or defaulted.
    // Registers embedded font programs in fonts, so the caller holds the document's
    // font-cache lock.
    static Resources load(const PdfDict& page, const XrefTable& xref, ByteView file, FontCache& fonts);
    // The same resources read on first use, within the budget's resource bytes. xref,
    // file, fonts and budget must outlive the Resources and every copy of it. Without
    // images, an image XObject is left unsupported before its data are decoded (text
    // extraction).
    static Resources on_demand(const PdfDict& page, const XrefTable& xref, ByteView file, FontRegistry& fonts,
                               RenderBudget& budget, bool images = true);
    // As above, from a page's Resources entry itself (null: none), so that inherited ones
    // are read where they are held, not copied into a dictionary first.
    static Resources on_demand(const PdfObject* value, const XrefTable& xref, ByteView file, FontRegistry& fonts,
                               RenderBudget& budget, bool images = true);
    // Reads every entry not read yet, and ends reading on first use.
    void load_all();
    // The document's catalog, whose default optional-content configuration says which
    // optional content is switched off. Without it all content is shown. The catalog must
    // outlive the Resources; call before the first lookup.
    void set_catalog(const PdfDict* catalog);

    // Whether optional content is switched off: the value of an /OC entry (an optional
    // content group or membership dictionary, or a reference to one), or the name of a
    // marked-content property in the page's /Properties. Off, On, or Unread for membership
    // the engine does not evaluate (a visibility expression).
    enum class Visibility { On, Off, Unread };
    Visibility optional_content(const PdfObject& oc) const;
    Visibility marked_content(std::string_view propertyName) const;
    // The resources a form or pattern of the page holds of its own (its Resources value),
    // read on first use as these are, from the same document and within the same budget;
    // none when these are not read on first use.
    std::optional<Resources> own_resources(const PdfObject& value) const;
    // The page's colour-space resource of that name as an object, resolved as an image's
    // colour space is, for an inline image that names it; none when there is none.
    std::optional<PdfObject> color_space_object(std::string_view name) const;

    // A colour-space object (already resolved) as a ColorSpace; the table and file resolve
    // an ICC profile given by reference.
    static ColorSpace color_space_from_object(const PdfObject& object, const XrefTable& xref, ByteView file);
    static ColorSpace color_space_from_object(const PdfObject& object, const ResourceResolver& resolver);
    // Exact, case-sensitive names of the separable modes; every other name is Normal.
    static BlendMode blend_mode_from_name(std::string_view name);

    // A deep copy of the entries read so far (each name its own entry): it shares nothing
    // with this one and reads nothing more.
    Resources clone() const;

    // The entry of a name, read now when it is read on first use and was not yet. A
    // Resources is used by one thread at a time: a lookup may fill the tables. Entries
    // never move once read.
    const FontEntry* font(std::string_view name) const;
    const XObjectEntry* xobject(std::string_view name) const;
    const Shading* shading(std::string_view name) const;
    const ColorSpace* color_space(std::string_view name) const;
    const ExtGStateEntry* ext_gstate(std::string_view name) const;
    const PatternEntry* pattern(std::string_view name) const;
    bool empty() const;
    // The same entries under the same names, whatever the maps' seeds.
    bool operator==(const Resources& other) const;

    // The entries read so far, by the name they were first read under.
    mutable ResourceMap<FontEntry> fonts;
    mutable ResourceMap<XObjectEntry> xobjects;
    mutable ResourceMap<Shading> shadings;
    mutable ResourceMap<ColorSpace> color_spaces;
    mutable ResourceMap<ExtGStateEntry> ext_gstates;
    mutable ResourceMap<PatternEntry> patterns;

private:
    struct Source;
    enum Section : std::size_t { kFont, kXObject, kShading, kColorSpace, kExtGState, kPattern, kSections };

    template <typename Entry, typename Build>
    const Entry* lookup(Section section, ResourceMap<Entry>& map, std::string_view name, Build&& build) const;
    // An optional-content group or membership dictionary's visibility, groupOff telling a
    // group's state.
    template <typename GroupOff>
    Visibility evaluate_optional_content(const PdfObject& oc, const GroupOff& groupOff) const;

    // Names read under another name of the same object: the name they were first read under.
    mutable std::array<ResourceMap<std::string>, kSections> m_aliases;
    // Null once everything is read (or for tables filled by hand).
    mutable std::shared_ptr<Source> m_source;
};

namespace resources {

// One font dictionary (already resolved) as a FontEntry; its program is decoded outside
// any lock and registered through fonts.
FontEntry load_font(const PdfObject& font, const ResourceResolver& resolver, FontRegistry& fonts);

}  // namespace resources
}  // namespace quarnel
