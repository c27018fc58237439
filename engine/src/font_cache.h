// The document's fonts and glyph bitmaps: parsed font programs by font id (embedded fonts
// and one fallback system font) and two glyph caches, by character and by glyph index,
// each keyed by font id and pixel size. Fonts stay for the life of the document; glyphs
// are held within kMaxGlyphCacheBytes, the least recently used dropped first. A glyph is
// shared, immutable, with every render that draws it, so dropping it from the cache never
// takes it from a render.
//
// A glyph is always rasterised at the canonical size of its key (the key's size / 100),
// never at the size that happened to ask first: every size of one key gets the same
// bitmap, whatever was rendered before.
//
// Not thread-safe: FreeType objects may not be shared between threads, so each cache owns
// its own FreeType library, and the document's cache is used under its font-cache lock.
// Band jobs read a render's glyph snapshot (a cache holding only the glyphs that render
// draws, shared) without a lock through the two lookups, which never rasterise.
#pragma once

#include "bytes.h"
#include "charstring_work.h"
#include "seeded_hash.h"

#include <array>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

// FreeType's handle types, declared here so that users of the cache need not see its headers.
struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace quarnel {

// Font id 0 means "no font program"; glyphs of font id 0 come from the fallback font,
// stored under the largest id.
inline constexpr std::uint64_t FALLBACK_FONT_ID = std::numeric_limits<std::uint64_t>::max();

// The advance in em that text without a usable font program is spaced with.
inline constexpr float kDefaultAverageAdvance = 0.55f;

// A glyph bitmap larger than this many coverage bytes is not kept: the glyph advances but
// draws nothing. Text at an absurd size (from the file, or zoomed) cannot exhaust memory.
inline constexpr std::uint64_t kMaxGlyphBitmapBytes = std::uint64_t{2048} * 2048;
// The document's glyph cache holds at most this many bytes of glyphs (bitmaps and a fixed
// cost per entry); past it the least recently used glyphs are dropped.
inline constexpr std::uint64_t kMaxGlyphCacheBytes = std::uint64_t{64} << 20;
// What an entry costs besides its bitmap, counted so that millions of empty glyphs are
// bounded too.
inline constexpr std::uint64_t kGlyphEntryCost = 128;
// What loading a glyph counts against a render's glyph share (RenderBudget::GlyphBytes)
// besides its bytes, charged for every glyph the render draws before it is loaded, whether
// the document had it cached or not: a glyph's load is work even when its bitmap is empty
// (a program can make one glyph cost millions of operations), so that a page's 16 MiB
// share loads at most 8,192 glyphs, whatever sizes its text asks for.
inline constexpr std::uint64_t kGlyphLoadCost = 2048;
// The charstring verdicts a cache remembers (charstring::glyph_work, by font and glyph
// index); past this many they are forgotten together and walked again when asked. About
// 40 bytes each: a document spends at most some 40 MiB on them.
inline constexpr std::size_t kMaxKnownGlyphWorks = std::size_t{1} << 20;

struct GlyphKey {
    std::uint64_t font_id = 0;
    std::uint32_t code = 0;      // a character, or a glyph index
    std::uint32_t size_key = 0;  // font_cache::size_key of the pixel size
    bool operator==(const GlyphKey&) const = default;
};

struct GlyphKeyHash {
    SeededHash hash;
    std::size_t operator()(const GlyphKey& k) const
    {
        return hash(k.font_id ^ mix_hash((std::uint64_t{k.code} << 32) | k.size_key));
    }
};

struct CachedGlyph {
    Bytes bitmap;             // 8-bit coverage, rows top first, width bytes a row
    std::uint64_t width = 0;  // columns
    std::uint64_t height = 0; // rows
    float advance = 0;        // pixels
    std::int32_t left = 0;    // pen position to the bitmap's first column, pixels
    std::int32_t top = 0;     // baseline up to the bitmap's first row, pixels
};

using GlyphRef = std::shared_ptr<const CachedGlyph>;

// The bytes a glyph counts against a cache or a render's budget.
inline std::uint64_t glyph_cost(const CachedGlyph& glyph)
{
    return glyph.bitmap.size() + kGlyphEntryCost;
}

struct EmbeddedFont {
    bool loaded = false;
    bool refused = false;  // not loaded: opening it would cost unbounded work
    std::uint64_t font_id = 0;
    float average_advance = kDefaultAverageAdvance;  // em, 0.3 to 1.2 when loaded
};

struct LoadedFont {
    bool loaded = false;
    std::uint64_t font_id = 0;
};
// How a simple font's codes name their glyphs: by glyph name, else by character (looked up
// in the program's Unicode map), else, when builtin, through the program's own encoding
// (its built-in encoding, or a symbolic TrueType font's symbol or Macintosh map).
struct SimpleEncoding {
    std::array<std::string, 256> names;
    std::array<std::uint32_t, 256> characters{};  // 0: none
    bool builtin = false;
};
// The glyph index of each code, -1 where the program has no glyph the encoding names, and
// the character each code stands for: the encoding's, else that of its glyph's name in the
// program (0 where neither is known).
struct SimpleGlyphs {
    std::array<std::int32_t, 256> glyphs;
    std::array<std::uint32_t, 256> characters{};
};

namespace font_cache {
// The pixel size folded into the cache key: size × 100 truncated, saturating (NaN and
// negative sizes give 0), so that nearby float sizes share an entry.
std::uint32_t size_key(float pixel_size);
// The size a glyph of that key is rasterised at: the key / 100.
float canonical_size(std::uint32_t size_key);
// The fallback font files, tried in order. Only absolute paths: a relative one would load
// whatever file of that name sits in the working directory.
std::span<const char* const> fallback_font_paths();
}  // namespace font_cache

class FontCache
{
public:
    FontCache();
    ~FontCache();
    FontCache(FontCache&&) noexcept;
    FontCache& operator=(FontCache&&) noexcept;
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    // Loads the first readable and parsable file of the fallback list unless a fallback
    // font is present already. A missing fallback font is no error: text without a font
    // program then gets placeholder glyphs.
    void load_fallback_font();
    void load_fallback_font(std::span<const char* const> paths);

    // Parses an embedded font program (copied) and registers it under the next font id.
    // The average advance is the width of 'x' in em, clamped to 0.3 to 1.2.
    EmbeddedFont load_embedded_font(ByteView program);
    // The same, remembered under a stable key (the font file's object number): a later
    // find_embedded_font with that key answers the same result, so that reloading a page's
    // resources reuses the font id instead of registering the program again.
    EmbeddedFont load_embedded_font(ByteView program, std::uint32_t key);
    std::optional<EmbeddedFont> find_embedded_font(std::uint32_t key) const;
    LoadedFont load_font(ByteView program);
    // The glyphs a simple font's codes draw under the encoding (all -1 for a font id
    // without a program).
    SimpleGlyphs simple_glyphs(std::uint64_t font_id, const SimpleEncoding& encoding);

    // The glyph of a character, rasterised on first use. Font id 0 uses the fallback font
    // when one is loaded; a font id without a program gives the placeholder glyph. The
    // reference is valid until the cache next changes (which may drop the glyph).
    const CachedGlyph& rasterize_char(std::uint64_t font_id, std::uint32_t character, float pixel_size);
    // The glyph of a glyph index, rasterised on first use; none when the font id has no
    // program (there is no fallback for glyph indices).
    const CachedGlyph* rasterize_glyph(std::uint64_t font_id, std::uint16_t glyph_index, float pixel_size);

    // The same glyphs as a render holds them, with the key they are stored under (font id
    // 0 becomes the fallback font's when one is loaded).
    struct SharedGlyph {
        GlyphKey key;
        GlyphRef glyph;
    };
    SharedGlyph share_char(std::uint64_t font_id, std::uint32_t character, float pixel_size);
    std::optional<SharedGlyph> share_glyph(std::uint64_t font_id, std::uint16_t glyph_index, float pixel_size);
    // The key a character's glyph is stored under.
    GlyphKey char_key(std::uint64_t font_id, std::uint32_t character, float pixel_size) const;
    // For a render's snapshot: whether it holds the key already, and adding a glyph shared
    // with the document's cache.
    bool holds_char(const GlyphKey& key) const { return m_char_glyphs.count(key) != 0; }
    bool holds_glyph(const GlyphKey& key) const { return m_index_glyphs.count(key) != 0; }
    void adopt_char(const SharedGlyph& glyph);
    void adopt_glyph(const SharedGlyph& glyph);

    // Loading glyphs away from the document's cache: a render takes the programs of the
    // fonts it misses glyphs of (shared, not copied, as handed to FreeType: a Type 1
    // program as charstring::handed_program wrote it) under the font-cache lock, parses them
    // into a cache of its own (with its own FreeType library) under the same ids, loads the
    // glyphs there without the lock, and publishes them into the document's cache under it.
    std::shared_ptr<const Bytes> font_program(std::uint64_t font_id) const;
    // Parses a program under the given id unless one is registered there; false when it
    // does not parse.
    bool adopt_font_program(std::uint64_t font_id, std::shared_ptr<const Bytes> program);
    // The glyph stored under the key (a glyph index when byIndex), marked as used.
    std::optional<SharedGlyph> cached(bool byIndex, const GlyphKey& key);
    // The glyph of the key, rasterised at its canonical size when it is not stored yet: a
    // character without its font gives the placeholder glyph, a glyph index none.
    std::optional<SharedGlyph> load(bool byIndex, const GlyphKey& key);
    // The glyph index a key draws: its code for a glyph index, the character's glyph in the
    // font's map otherwise; none when the font id has no program.
    std::optional<std::uint32_t> glyph_index(bool byIndex, const GlyphKey& key) const;
    // What loading a glyph of a font costs FreeType (charstring::glyph_work), walked once
    // and remembered: the walk depends on the glyph, not on the size it is drawn at.
    // known_glyph_work only looks; glyph_work walks when the verdict is not known (a font
    // id without a program is not walked).
    std::optional<charstring::GlyphWork> known_glyph_work(std::uint64_t font_id, std::uint32_t glyph) const;
    charstring::GlyphWork glyph_work(std::uint64_t font_id, std::uint32_t glyph);
    // Remembers a verdict found by another cache (a render's loader).
    void adopt_glyph_work(std::uint64_t font_id, std::uint32_t glyph, const charstring::GlyphWork& work);
    std::size_t glyph_work_count() const { return m_glyph_works.size(); }

    // Lookups only; they never rasterise and change nothing.
    const CachedGlyph* char_glyph(std::uint64_t font_id, std::uint32_t character, float pixel_size) const;
    const CachedGlyph* find_glyph(std::uint64_t font_id, std::uint16_t glyph_index, float pixel_size) const;

    // Stores a glyph made by the caller, replacing any cached one: the seam through which
    // the executor's tests build snapshots with exactly the bitmaps they need.
    void insert_char_glyph(std::uint64_t font_id, std::uint32_t character, float pixel_size, CachedGlyph glyph);
    void insert_index_glyph(std::uint64_t font_id, std::uint16_t glyph_index, float pixel_size, CachedGlyph glyph);

    // The advances of the text's characters added up, in pixels.
    float text_width(std::uint64_t font_id, std::string_view utf8, float pixel_size);

    // A cache sharing every glyph of both maps and next_font_id but no fonts.
    FontCache glyph_snapshot() const;
    // Bytes of the glyphs held (glyph_cost each).
    std::uint64_t glyph_bytes() const { return m_glyph_bytes; }
    // Changes the bound on glyph bytes (kMaxGlyphCacheBytes), dropping glyphs past it.
    void set_glyph_byte_limit(std::uint64_t bytes);

    bool has_font(std::uint64_t font_id) const { return m_fonts.count(font_id) != 0; }
    std::uint64_t next_font_id() const { return m_next_font_id; }
    std::size_t font_count() const { return m_fonts.size(); }
    std::size_t char_glyph_count() const { return m_char_glyphs.size(); }
    std::size_t index_glyph_count() const { return m_index_glyphs.size(); }

private:
    struct Font;
    struct LibraryDeleter {
        void operator()(FT_LibraryRec_* library) const;
    };
    using FontMap = std::unordered_map<std::uint64_t, std::unique_ptr<Font>, SeededHash>;
    // Most recently used first; an entry names its map (true for glyph indices) and key.
    using UseList = std::list<std::pair<bool, GlyphKey>>;
    struct Entry {
        GlyphRef glyph;
        UseList::iterator use;
    };
    using GlyphMap = std::unordered_map<GlyphKey, Entry, GlyphKeyHash>;

    // refused, when given, is set when the program is not opened for the work opening it
    // would cost (ProgramWalk::open_work) or for a Type 1 program the walk cannot read.
    // handed: the program is one charstring::handed_program gave (font_program).
    std::unique_ptr<Font> parse(std::shared_ptr<const Bytes> program, bool* refused = nullptr, bool handed = false);
    std::uint64_t store(std::unique_ptr<Font> font);
    // gaveUp: FreeType failed to measure or load the glyph (not a size it refused).
    CachedGlyph rasterize(const Font& font, std::uint32_t glyph_index, float pixel_size, bool& gaveUp);
    // Stores a glyph, replacing one of the same key; the strong guarantee holds, so an
    // allocation failure leaves the cache as it was.
    const GlyphRef& put(bool byIndex, const GlyphKey& key, GlyphRef glyph);
    const GlyphRef& touch(Entry& entry);
    void drop_past_limit();

    // Declared first so that it is destroyed last: every face belongs to it. Created on the
    // first font parsed; a glyph snapshot never needs one.
    std::unique_ptr<FT_LibraryRec_, LibraryDeleter> m_library;
    FontMap m_fonts;
    GlyphMap m_char_glyphs;
    GlyphMap m_index_glyphs;
    std::uint64_t m_next_font_id = 1;
    std::unordered_map<std::uint32_t, EmbeddedFont, SeededHash> m_embedded_by_key;
    // Charstring verdicts keyed by font id and glyph index (size_key 0).
    std::unordered_map<GlyphKey, charstring::GlyphWork, GlyphKeyHash> m_glyph_works;
    UseList m_uses;
    std::uint64_t m_glyph_bytes = 0;
    std::uint64_t m_glyph_byte_limit = kMaxGlyphCacheBytes;
};

}  // namespace quarnel
