#include "font_cache.h"

#include "decode_text.h"
#include "font_encoding.h"
#include "numeric.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quarnel {

// A parsed font program. FreeType reads the program from our buffer for as long as the
// face lives, so the bytes stay with it.
struct FontCache::Font {
    std::shared_ptr<const Bytes> program;  // shared with the loaders of renders
    FT_Face face = nullptr;
    // The program read for walking its glyphs, on the first walk.
    std::unique_ptr<charstring::ProgramWalk> walk;

    const charstring::ProgramWalk& walker()
    {
        if (!walk)
            walk = std::make_unique<charstring::ProgramWalk>(*program);
        return *walk;
    }

    explicit Font(std::shared_ptr<const Bytes> bytes) : program(std::move(bytes)) {}
    ~Font()
    {
        if (face)
            FT_Done_Face(face);
    }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
};

void FontCache::LibraryDeleter::operator()(FT_LibraryRec_* library) const
{
    FT_Done_FreeType(library);
}

namespace font_cache {

std::uint32_t size_key(float pixel_size)
{
    return numeric::saturating_cast<std::uint32_t>(static_cast<double>(pixel_size) * 100.0);
}

float canonical_size(std::uint32_t size_key)
{
    return static_cast<float>(static_cast<double>(size_key) / 100.0);
}

std::span<const char* const> fallback_font_paths()
{
    static const char* const paths[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
        "/usr/share/fonts/TTF/DejaVuSans.ttf",
    };
    return paths;
}

}  // namespace font_cache

namespace {

constexpr float kMinAverageAdvance = 0.3f;
constexpr float kMaxAverageAdvance = 1.2f;
// Outlines are prepared at this size when a font is parsed.
constexpr FT_UInt kParsePixelSize = 40;

// Drawn for a character of a font id without a program: nothing, advancing 0.55 em.
CachedGlyph placeholder_glyph(float size)
{
    CachedGlyph glyph;
    glyph.width = numeric::saturating_cast<std::uint64_t>(kDefaultAverageAdvance * size);
    glyph.height = numeric::saturating_cast<std::uint64_t>(size);
    glyph.advance = kDefaultAverageAdvance * size;
    glyph.top = numeric::saturating_cast<std::int32_t>(size);
    const auto bytes = numeric::checked_mul(glyph.width, std::max<std::uint64_t>(glyph.height, 1));
    if (!bytes || *bytes > kMaxGlyphBitmapBytes) {
        glyph.width = 0;
        glyph.height = 0;
    } else {
        glyph.bitmap.assign(static_cast<std::size_t>(*bytes), 0);
    }
    return glyph;
}

std::optional<Bytes> read_file(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return std::nullopt;
    Bytes bytes;
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return std::nullopt;
    return bytes;
}

// Copies FreeType's bitmap into top-row-first rows of width bytes.
bool copy_bitmap(const FT_Bitmap& source, CachedGlyph& glyph)
{
    const std::uint64_t width = source.width, rows = source.rows;
    if (source.pixel_mode != FT_PIXEL_MODE_GRAY && source.pixel_mode != FT_PIXEL_MODE_MONO)
        return false;
    if (width * rows > kMaxGlyphBitmapBytes)
        return false;
    glyph.width = width;
    glyph.height = rows;
    glyph.bitmap.assign(static_cast<std::size_t>(width * rows), 0);
    if (width == 0 || rows == 0 || !source.buffer)
        return true;
    const std::ptrdiff_t pitch = source.pitch;
    // A negative pitch means the rows are stored bottom first.
    const unsigned char* top = pitch >= 0 ? source.buffer : source.buffer + (rows - 1) * static_cast<std::uint64_t>(-pitch);
    for (std::uint64_t y = 0; y < rows; ++y) {
        const unsigned char* row = top + static_cast<std::ptrdiff_t>(y) * pitch;
        std::uint8_t* out = glyph.bitmap.data() + y * width;
        if (source.pixel_mode == FT_PIXEL_MODE_GRAY) {
            const unsigned levels = source.num_grays > 1 ? source.num_grays - 1 : 255;
            for (std::uint64_t x = 0; x < width; ++x)
                out[x] = static_cast<std::uint8_t>(levels == 255 ? row[x] : std::min(255u, row[x] * 255u / levels));
        } else {
            for (std::uint64_t x = 0; x < width; ++x)
                out[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
        }
    }
    return true;
}

}  // namespace

FontCache::FontCache() = default;
FontCache::~FontCache() = default;
FontCache::FontCache(FontCache&&) noexcept = default;

FontCache& FontCache::operator=(FontCache&& other) noexcept
{
    if (this != &other) {
        // Our faces go before the library they belong to.
        m_fonts.clear();
        m_library = std::move(other.m_library);
        m_fonts = std::move(other.m_fonts);
        m_char_glyphs = std::move(other.m_char_glyphs);
        m_index_glyphs = std::move(other.m_index_glyphs);
        m_next_font_id = other.m_next_font_id;
        m_embedded_by_key = std::move(other.m_embedded_by_key);
        m_glyph_works = std::move(other.m_glyph_works);
        m_uses = std::move(other.m_uses);
        m_glyph_bytes = other.m_glyph_bytes;
        m_glyph_byte_limit = other.m_glyph_byte_limit;
    }
    return *this;
}

std::unique_ptr<FontCache::Font> FontCache::parse(std::shared_ptr<const Bytes> program, bool* refused, bool handed)
{
    if (!program || program->empty())
        return nullptr;
    if (!m_library) {
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) != 0)
            return nullptr;
        m_library.reset(library);
    }
    // A Type 1 program is handed over only as written anew from what the walk read; the
    // walks then read that program too. A program already handed (shared by the document's
    // cache with a render's) is not written again.
    if (!handed)
        program = charstring::handed_program(std::move(program));
    if (!program) {
        if (refused)
            *refused = true;
        return nullptr;
    }
    auto font = std::make_unique<Font>(std::move(program));
    // FreeType runs every glyph of a Type 1 font up to its width when it opens it: a font
    // whose glyphs get there only after unbounded work is not opened at all.
    if (font->walker().open_work().verdict == charstring::GlyphWork::Verdict::Refused) {
        if (refused)
            *refused = true;
        return nullptr;
    }
    const auto size = static_cast<FT_Long>(std::min<std::size_t>(font->program->size(), 0x7FFFFFFF));
    if (FT_New_Memory_Face(m_library.get(), font->program->data(), size, 0, &font->face) != 0) {
        font->face = nullptr;
        return nullptr;
    }
    // Glyph indices are the walk's: a Type 1 face of another count was read otherwise.
    if (const auto glyphs = font->walker().type1_glyph_count();
        glyphs && static_cast<std::uint64_t>(font->face->num_glyphs) != *glyphs)
        return nullptr;
    // Glyphs are drawn at any size, so only outline fonts serve.
    if (!FT_IS_SCALABLE(font->face) || font->face->units_per_EM == 0)
        return nullptr;
    // FreeType picks a Unicode map when the font has one; a subset font often carries only
    // a symbol or Macintosh map, which is still the font's own character map.
    if (!font->face->charmap && font->face->num_charmaps > 0)
        FT_Set_Charmap(font->face, font->face->charmaps[0]);
    if (FT_Set_Pixel_Sizes(font->face, 0, kParsePixelSize) != 0)
        return nullptr;
    return font;
}

std::uint64_t FontCache::store(std::unique_ptr<Font> font)
{
    const std::uint64_t id = m_next_font_id++;
    m_fonts[id] = std::move(font);
    return id;
}

void FontCache::load_fallback_font()
{
    load_fallback_font(font_cache::fallback_font_paths());
}

void FontCache::load_fallback_font(std::span<const char* const> paths)
{
    if (has_font(FALLBACK_FONT_ID))
        return;
    for (const char* path : paths) {
        auto bytes = read_file(path);
        if (!bytes)
            continue;
        if (auto font = parse(std::make_shared<const Bytes>(std::move(*bytes)))) {
            m_fonts[FALLBACK_FONT_ID] = std::move(font);
            return;
        }
    }
}

EmbeddedFont FontCache::load_embedded_font(ByteView program)
{
    bool refused = false;
    auto font = parse(std::make_shared<const Bytes>(program.begin(), program.end()), &refused);
    if (!font) {
        EmbeddedFont none;
        none.refused = refused;
        return none;
    }
    FT_Face face = font->face;
    const FT_UInt x = FT_Get_Char_Index(face, 'x');
    FT_Fixed units = 0;
    // A CFF or Type 1 font's advance comes from running the glyph's charstring (a Type 1
    // one up to its width, which it may set after any number of calls): walked first, so
    // that a hostile 'x' costs its bounded walk here, under the caller's lock, not
    // FreeType's unbounded run. The verdict is kept for the glyph's later loads.
    const charstring::GlyphWork work = font->walker().glyph_work(x);
    if (work.verdict == charstring::GlyphWork::Verdict::Refused ||
        FT_Get_Advance(face, x, FT_LOAD_NO_SCALE, &units) != 0)
        units = 0;
    const float advance = static_cast<float>(static_cast<double>(units) / face->units_per_EM);
    EmbeddedFont result;
    result.loaded = true;
    result.font_id = store(std::move(font));
    adopt_glyph_work(result.font_id, x, work);
    // Written so that NaN lands on the lower bound.
    result.average_advance = advance >= kMinAverageAdvance ? std::min(advance, kMaxAverageAdvance) : kMinAverageAdvance;
    return result;
}

EmbeddedFont FontCache::load_embedded_font(ByteView program, std::uint32_t key)
{
    const EmbeddedFont result = load_embedded_font(program);
    m_embedded_by_key[key] = result;
    return result;
}

std::optional<EmbeddedFont> FontCache::find_embedded_font(std::uint32_t key) const
{
    const auto it = m_embedded_by_key.find(key);
    if (it == m_embedded_by_key.end())
        return std::nullopt;
    return it->second;
}

LoadedFont FontCache::load_font(ByteView program)
{
    auto font = parse(std::make_shared<const Bytes>(program.begin(), program.end()));
    if (!font)
        return {};
    return {true, store(std::move(font))};
}

CachedGlyph FontCache::rasterize(const Font& font, std::uint32_t glyph_index, float pixel_size, bool& gaveUp)
{
    gaveUp = false;
    CachedGlyph glyph;
    if (!(pixel_size > 0) || !std::isfinite(pixel_size))
        return glyph;
    FT_Face face = font.face;
    // The advance from the font's own units stays right at any size, also one that
    // FreeType refuses to scale to.
    FT_Fixed units = 0;
    if (FT_Get_Advance(face, glyph_index, FT_LOAD_NO_SCALE, &units) != 0) {
        gaveUp = true;
        return placeholder_glyph(pixel_size);
    }
    glyph.advance = static_cast<float>(static_cast<double>(units) * pixel_size / face->units_per_EM);

    const double size64 = std::round(static_cast<double>(pixel_size) * 64.0);
    if (FT_Set_Char_Size(face, 0, std::max<FT_F26Dot6>(1, numeric::saturating_cast<FT_F26Dot6>(size64)), 72, 72) != 0)
        return glyph;
    if (FT_Load_Glyph(face, glyph_index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
        gaveUp = true;
        return glyph;
    }
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        // Measure before rendering: FreeType would allocate the whole bitmap first.
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        const double columns = (static_cast<double>(box.xMax) - static_cast<double>(box.xMin)) / 64.0 + 2;
        const double rows = (static_cast<double>(box.yMax) - static_cast<double>(box.yMin)) / 64.0 + 2;
        if (columns * rows > static_cast<double>(kMaxGlyphBitmapBytes))
            return glyph;
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return glyph;
    if (!copy_bitmap(slot->bitmap, glyph)) {
        glyph.bitmap.clear();
        glyph.width = glyph.height = 0;
        return glyph;
    }
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    return glyph;
}

const GlyphRef& FontCache::touch(Entry& entry)
{
    m_uses.splice(m_uses.begin(), m_uses, entry.use);
    return entry.glyph;
}

const GlyphRef& FontCache::put(bool byIndex, const GlyphKey& key, GlyphRef glyph)
{
    GlyphMap& map = byIndex ? m_index_glyphs : m_char_glyphs;
    const std::uint64_t cost = glyph_cost(*glyph);
    if (const auto it = map.find(key); it != map.end()) {
        m_glyph_bytes -= glyph_cost(*it->second.glyph);
        it->second.glyph = std::move(glyph);
        m_glyph_bytes += cost;
        touch(it->second);
        // The entry just stored is the most recently used: it is dropped last.
        drop_past_limit();
        return it->second.glyph;
    }
    m_uses.emplace_front(byIndex, key);
    try {
        const auto it = map.emplace(key, Entry{std::move(glyph), m_uses.begin()}).first;
        m_glyph_bytes += cost;
        drop_past_limit();
        return it->second.glyph;
    } catch (...) {
        m_uses.pop_front();
        throw;
    }
}

void FontCache::drop_past_limit()
{
    // The newest entry stays even when it alone is past the limit.
    while (m_glyph_bytes > m_glyph_byte_limit && m_uses.size() > 1) {
        const auto& [byIndex, key] = m_uses.back();
        GlyphMap& map = byIndex ? m_index_glyphs : m_char_glyphs;
        const auto it = map.find(key);
        m_glyph_bytes -= glyph_cost(*it->second.glyph);
        map.erase(it);
        m_uses.pop_back();
    }
}

void FontCache::set_glyph_byte_limit(std::uint64_t bytes)
{
    m_glyph_byte_limit = bytes;
    drop_past_limit();
}

GlyphKey FontCache::char_key(std::uint64_t font_id, std::uint32_t character, float pixel_size) const
{
    if (font_id == 0 && has_font(FALLBACK_FONT_ID))
        font_id = FALLBACK_FONT_ID;
    return GlyphKey{font_id, character, font_cache::size_key(pixel_size)};
}

FontCache::SharedGlyph FontCache::share_char(std::uint64_t font_id, std::uint32_t character, float pixel_size)
{
    return *load(false, char_key(font_id, character, pixel_size));
}

std::optional<FontCache::SharedGlyph> FontCache::share_glyph(std::uint64_t font_id, std::uint16_t glyph_index,
                                                             float pixel_size)
{
    return load(true, GlyphKey{font_id, glyph_index, font_cache::size_key(pixel_size)});
}

std::shared_ptr<const Bytes> FontCache::font_program(std::uint64_t font_id) const
{
    const auto it = m_fonts.find(font_id);
    return it == m_fonts.end() ? nullptr : it->second->program;
}

bool FontCache::adopt_font_program(std::uint64_t font_id, std::shared_ptr<const Bytes> program)
{
    if (has_font(font_id))
        return true;
    auto font = parse(std::move(program), nullptr, true);
    if (!font)
        return false;
    m_fonts[font_id] = std::move(font);
    return true;
}

std::optional<std::uint32_t> FontCache::glyph_index(bool byIndex, const GlyphKey& key) const
{
    const auto font = m_fonts.find(key.font_id);
    if (font == m_fonts.end())
        return std::nullopt;
    return byIndex ? key.code : FT_Get_Char_Index(font->second->face, key.code);
}

std::optional<charstring::GlyphWork> FontCache::known_glyph_work(std::uint64_t font_id, std::uint32_t glyph) const
{
    const auto it = m_glyph_works.find(GlyphKey{font_id, glyph, 0});
    if (it == m_glyph_works.end())
        return std::nullopt;
    return it->second;
}

charstring::GlyphWork FontCache::glyph_work(std::uint64_t font_id, std::uint32_t glyph)
{
    if (const auto known = known_glyph_work(font_id, glyph))
        return *known;
    const auto font = m_fonts.find(font_id);
    if (font == m_fonts.end())
        return {};
    const charstring::GlyphWork work = font->second->walker().glyph_work(glyph);
    adopt_glyph_work(font_id, glyph, work);
    return work;
}

void FontCache::adopt_glyph_work(std::uint64_t font_id, std::uint32_t glyph, const charstring::GlyphWork& work)
{
    if (m_glyph_works.size() >= kMaxKnownGlyphWorks)
        m_glyph_works.clear();
    m_glyph_works.insert_or_assign(GlyphKey{font_id, glyph, 0}, work);
}

std::optional<FontCache::SharedGlyph> FontCache::cached(bool byIndex, const GlyphKey& key)
{
    GlyphMap& map = byIndex ? m_index_glyphs : m_char_glyphs;
    if (const auto it = map.find(key); it != map.end())
        return SharedGlyph{key, touch(it->second)};
    return std::nullopt;
}

std::optional<FontCache::SharedGlyph> FontCache::load(bool byIndex, const GlyphKey& key)
{
    if (const std::optional<SharedGlyph> found = cached(byIndex, key))
        return found;
    const float size = font_cache::canonical_size(key.size_key);
    const auto font = m_fonts.find(key.font_id);
    CachedGlyph glyph;
    if (byIndex && font == m_fonts.end())
        return std::nullopt;
    if (font != m_fonts.end()) {
        // No glyph reaches FreeType unwalked: one the walk refused, or that FreeType gave
        // up on before (at any size), draws nothing and is not tried again.
        const std::uint32_t index = byIndex ? key.code : FT_Get_Char_Index(font->second->face, key.code);
        if (glyph_work(key.font_id, index).verdict != charstring::GlyphWork::Verdict::Refused) {
            bool gaveUp = false;
            glyph = rasterize(*font->second, index, size, gaveUp);
            if (gaveUp)
                adopt_glyph_work(key.font_id, index, charstring::GlyphWork{charstring::GlyphWork::Verdict::Refused, charstring::kMaxGlyphSteps});
        }
    } else {
        glyph = placeholder_glyph(size);
    }
    return SharedGlyph{key, put(byIndex, key, std::make_shared<const CachedGlyph>(std::move(glyph)))};
}

void FontCache::adopt_char(const SharedGlyph& glyph)
{
    put(false, glyph.key, glyph.glyph);
}

void FontCache::adopt_glyph(const SharedGlyph& glyph)
{
    put(true, glyph.key, glyph.glyph);
}

const CachedGlyph& FontCache::rasterize_char(std::uint64_t font_id, std::uint32_t character, float pixel_size)
{
    return *share_char(font_id, character, pixel_size).glyph;
}

const CachedGlyph* FontCache::rasterize_glyph(std::uint64_t font_id, std::uint16_t glyph_index, float pixel_size)
{
    const std::optional<SharedGlyph> shared = share_glyph(font_id, glyph_index, pixel_size);
    return shared ? shared->glyph.get() : nullptr;
}

const CachedGlyph* FontCache::char_glyph(std::uint64_t font_id, std::uint32_t character, float pixel_size) const
{
    const std::uint32_t size = font_cache::size_key(pixel_size);
    if (const auto it = m_char_glyphs.find({font_id, character, size}); it != m_char_glyphs.end())
        return it->second.glyph.get();
    if (font_id == 0)
        if (const auto it = m_char_glyphs.find({FALLBACK_FONT_ID, character, size}); it != m_char_glyphs.end())
            return it->second.glyph.get();
    return nullptr;
}

const CachedGlyph* FontCache::find_glyph(std::uint64_t font_id, std::uint16_t glyph_index, float pixel_size) const
{
    const auto it = m_index_glyphs.find({font_id, glyph_index, font_cache::size_key(pixel_size)});
    return it == m_index_glyphs.end() ? nullptr : it->second.glyph.get();
}

void FontCache::insert_char_glyph(std::uint64_t font_id, std::uint32_t character, float pixel_size,
                                  CachedGlyph glyph)
{
    put(false, GlyphKey{font_id, character, font_cache::size_key(pixel_size)},
        std::make_shared<const CachedGlyph>(std::move(glyph)));
}

void FontCache::insert_index_glyph(std::uint64_t font_id, std::uint16_t glyph_index, float pixel_size,
                                   CachedGlyph glyph)
{
    put(true, GlyphKey{font_id, glyph_index, font_cache::size_key(pixel_size)},
        std::make_shared<const CachedGlyph>(std::move(glyph)));
}

float FontCache::text_width(std::uint64_t font_id, std::string_view utf8, float pixel_size)
{
    const std::string text = text::utf8_lossy(as_bytes(utf8));
    float width = 0;
    for (std::uint32_t c : interpreter::decode_text(as_bytes(text), nullptr))
        width += rasterize_char(font_id, c, pixel_size).advance;
    return width;
}

FontCache FontCache::glyph_snapshot() const
{
    FontCache snapshot;
    snapshot.m_glyph_byte_limit = std::numeric_limits<std::uint64_t>::max();
    // Oldest first, so that the snapshot's order of use is the cache's.
    for (auto it = m_uses.rbegin(); it != m_uses.rend(); ++it) {
        const GlyphMap& map = it->first ? m_index_glyphs : m_char_glyphs;
        snapshot.put(it->first, it->second, map.at(it->second).glyph);
    }
    snapshot.m_next_font_id = m_next_font_id;
    return snapshot;
}

SimpleGlyphs FontCache::simple_glyphs(std::uint64_t font_id, const SimpleEncoding& encoding)
{
    SimpleGlyphs result;
    result.characters = encoding.characters;
    std::array<std::int32_t, 256>& out = result.glyphs;
    out.fill(-1);
    const auto font = m_fonts.find(font_id);
    if (font == m_fonts.end() || !font->second->face)
        return result;
    FT_Face face = font->second->face;
    FT_CharMap const chosen = face->charmap;
    const auto select = [&](FT_Encoding wanted) {
        for (int i = 0; i < face->num_charmaps; ++i)
            if (face->charmaps[i]->encoding == wanted)
                return FT_Set_Charmap(face, face->charmaps[i]) == 0;
        return false;
    };
    const bool names = FT_HAS_GLYPH_NAMES(face);
    const bool unicode = select(FT_ENCODING_UNICODE);
    for (std::size_t c = 0; c < 256; ++c) {
        const std::string& name = encoding.names[c];
        if (name == ".notdef") {
            out[c] = 0;
            continue;
        }
        if (!name.empty() && names)
            if (const FT_UInt g = FT_Get_Name_Index(face, name.c_str()))
                out[c] = static_cast<std::int32_t>(g);
        if (out[c] < 0 && unicode && encoding.characters[c] != 0)
            if (const FT_UInt g = FT_Get_Char_Index(face, encoding.characters[c]))
                out[c] = static_cast<std::int32_t>(g);
    }
    if (encoding.builtin) {
        // The program's own encoding: a Type 1 or CFF program's, else a TrueType program's
        // symbol map (codes at 0xF000 and up as well) or Macintosh map.
        for (const FT_Encoding own : {FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_ADOBE_STANDARD, FT_ENCODING_ADOBE_EXPERT,
                                      FT_ENCODING_MS_SYMBOL, FT_ENCODING_APPLE_ROMAN}) {
            if (!select(own))
                continue;
            for (std::uint32_t c = 0; c < 256; ++c) {
                if (out[c] >= 0 || !encoding.names[c].empty() || encoding.characters[c] != 0)
                    continue;
                FT_UInt g = FT_Get_Char_Index(face, c);
                for (std::uint32_t high = 0xF000; !g && own == FT_ENCODING_MS_SYMBOL && high <= 0xF200; high += 0x100)
                    g = FT_Get_Char_Index(face, high + c);
                if (g)
                    out[c] = static_cast<std::int32_t>(g);
            }
            break;
        }
    }
    FT_Set_Charmap(face, chosen);
    // The characters the encoding does not give, by the names of the glyphs drawn.
    for (std::size_t c = 0; c < 256 && names; ++c) {
        if (result.characters[c] != 0 || out[c] <= 0)
            continue;
        char name[64] = {};
        if (FT_Get_Glyph_Name(face, static_cast<FT_UInt>(out[c]), name, sizeof name) == 0)
            result.characters[c] = font_encoding::name_character(name).value_or(0);
    }
    return result;
}

}  // namespace quarnel
