// Loads the input as an embedded font program, then rasterises a few characters and glyph
// indices at a few sizes, the largest past the glyph bitmap limit. Every glyph must hold
// exactly width × height coverage bytes, within the limit. A glyph index is walked first
// (charstring::glyph_work), which must stop within its bound, and handed to FreeType only
// when the walk admits it, as a render does. A Type 1 program is handed to FreeType
// written anew (charstring::handed_program): FreeType must read from it the glyphs the
// walk reads, and writing it once more must change nothing.
#include "charstring_work.h"
#include "font_cache.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace {

void check_handed(const std::uint8_t* data, std::size_t size)
{
    using namespace quarnel;
    const auto program = std::make_shared<const Bytes>(data, data + size);
    const std::shared_ptr<const Bytes> handed = charstring::handed_program(program);
    if (!handed || handed == program)
        return;  // refused, or not a Type 1 program
    const charstring::ProgramWalk walk(*handed);
    const std::optional<std::size_t> glyphs = walk.type1_glyph_count();
    const std::shared_ptr<const Bytes> again = charstring::handed_program(handed);
    if (!glyphs || *glyphs == 0 || !again || *again != *handed)
        __builtin_trap();
    if (walk.open_work().verdict == charstring::GlyphWork::Verdict::Refused)
        return;  // never opened by FreeType
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, handed->data(), static_cast<FT_Long>(handed->size()), 0, &face) == 0) {
        if (static_cast<std::uint64_t>(face->num_glyphs) != *glyphs)
            __builtin_trap();
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}

void check(const quarnel::CachedGlyph& glyph)
{
    if (glyph.bitmap.size() != glyph.width * glyph.height || glyph.bitmap.size() > quarnel::kMaxGlyphBitmapBytes)
        __builtin_trap();
}

// Whether the glyph's walk lets it through to FreeType; the walk itself stays within its
// bound.
bool admitted(quarnel::ByteView program, std::uint32_t glyph)
{
    const quarnel::charstring::GlyphWork work = quarnel::charstring::glyph_work(program, glyph);
    if (work.steps > quarnel::charstring::kMaxGlyphSteps + 1)
        __builtin_trap();
    return work.verdict != quarnel::charstring::GlyphWork::Verdict::Refused;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quarnel;
    check_handed(data, size);
    FontCache cache;
    const EmbeddedFont font = cache.load_embedded_font(ByteView(data, size));
    if (!font.loaded)
        return 0;
    if (!(font.average_advance >= 0.3f && font.average_advance <= 1.2f))
        __builtin_trap();
    for (const float pixels : {7.5f, 40.0f, 3000.0f}) {
        for (const std::uint32_t character : {0x78u, 0x41u, 0x20u, 0x1F600u}) {
            const std::optional<std::uint32_t> index = cache.glyph_index(false, GlyphKey{font.font_id, character, 0});
            if (index && !admitted(ByteView(data, size), *index))
                continue;
            check(cache.rasterize_char(font.font_id, character, pixels));
        }
        for (const std::uint16_t index : {0, 1, 2, 0xFFFF}) {
            if (!admitted(ByteView(data, size), index))
                continue;
            if (const CachedGlyph* glyph = cache.rasterize_glyph(font.font_id, index, pixels))
                check(*glyph);
        }
    }
    return 0;
}
