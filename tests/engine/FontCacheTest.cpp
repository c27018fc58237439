/*
 * Pins down how a FontCache keys, rasterizes, stores and drops glyphs, and how it numbers the
 * fonts given to it. Tests on a plain cache cover what needs no font: size keys, placeholder
 * glyphs and fallback paths. Those on the fixture read DejaVu Sans from disk, load its bytes into
 * a fresh cache and compare glyph metrics, ids and entry counts. Many checks compare glyph
 * addresses, since the same pointer shows that an entry was reused and not made again. Lookups
 * such as char_glyph only find what an earlier rasterize or share call stored, so the order of
 * calls within a test matters.
 */
#include "font_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numeric>

using namespace quarnel;

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

Bytes read_dejavu()
{
    // A missing file leaves the stream failed and its iterator at the end, so the result is empty,
    // which SetUp checks for.
    std::ifstream in(kDejaVu, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The same font with another units-per-em value in its 'head' table: every advance in em
// scales by 2048 / unitsPerEm.
Bytes with_units_per_em(Bytes font, std::uint16_t units)
{
    // Font files store numbers with the high byte first. Reading through at() makes a truncated
    // font throw instead of reading past its end.
    const auto u16 = [&](std::size_t at) { return std::size_t{font.at(at)} << 8 | font.at(at + 1); };
    const auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
    for (std::size_t i = 0, tables = u16(4); i < tables; ++i) {
        // The table directory starts after a 12-byte header and has 16-byte records: tag,
        // checksum, offset, length. The offset is therefore at record + 8, and unitsPerEm lies 18
        // bytes into 'head'. The checksums keep their old values.
        const std::size_t record = 12 + 16 * i;
        if (std::string(font.begin() + record, font.begin() + record + 4) == "head") {
            const std::size_t at = u32(record + 8) + 18;
            font.at(at) = static_cast<std::uint8_t>(units >> 8);
            font.at(at + 1) = static_cast<std::uint8_t>(units);
            return font;
        }
    }
    ADD_FAILURE() << "no head table";
    return font;
}

// Sums the coverage of one bitmap row, which is stored as width bytes, one per pixel. The row must
// be below glyph.height. The 64-bit start value makes the sum 64-bit too.
std::uint64_t ink(const CachedGlyph& glyph, std::uint64_t row)
{
    const auto begin = glyph.bitmap.begin() + static_cast<std::ptrdiff_t>(row * glyph.width);
    return std::accumulate(begin, begin + static_cast<std::ptrdiff_t>(glyph.width), std::uint64_t{0});
}

class FontCacheWithDejaVu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        font = read_dejavu();
        // A listed build dependency: missing, it fails rather than hiding the cases.
        ASSERT_FALSE(font.empty()) << "DejaVu Sans is not installed (fonts-dejavu-core)";
    }
    Bytes font;
};

}  // namespace

TEST(FontCache, SizeKeys)
{
    // Keys count hundredths of a unit and are cut, not rounded: 12.009 is 1200.9 hundredths and
    // gets 1200. Zero, negative sizes and NaN share key 0, and sizes too large for 32 bits share
    // the largest key.
    const struct {
        float size;
        std::uint32_t key;
    } cases[] = {
        {12.001f, 1200}, {12.009f, 1200}, {12.01f, 1201}, {0.0f, 0}, {-3.0f, 0}, {NAN, 0}, {1e30f, UINT32_MAX},
        {INFINITY, UINT32_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(font_cache::size_key(c.size), c.key) << c.size;
}

TEST(FontCache, PlaceholderGlyphForAFontWithoutProgram)
{
    FontCache cache;
    const CachedGlyph& glyph = cache.rasterize_char(7, 'A', 20.0f);
    // A placeholder is 0.55 of the size wide: 20 * 0.55 = 11 columns by 20 rows makes the 220 zero
    // bytes below.
    EXPECT_EQ(glyph.width, 11u);
    EXPECT_EQ(glyph.height, 20u);
    EXPECT_EQ(glyph.bitmap, Bytes(220, 0));
    EXPECT_FLOAT_EQ(glyph.advance, 11.0f);
    EXPECT_EQ(glyph.left, 0);
    EXPECT_EQ(glyph.top, 20);
    // Only characters get placeholders; a glyph index without its font answers null.
    EXPECT_EQ(cache.rasterize_glyph(7, 36, 20.0f), nullptr);
    // The last two bytes are one UTF-8 character, so three advances of 5.5 are added. Counting
    // bytes would give 22.
    EXPECT_FLOAT_EQ(cache.text_width(7, "ab\xc3\xa9", 10.0f), 16.5f);
    EXPECT_FLOAT_EQ(cache.text_width(7, "", 10.0f), 0.0f);

    // Sizes that share a key share the glyph; the next key is another entry.
    EXPECT_EQ(cache.char_glyph(7, 'A', 20.004f), &glyph);
    EXPECT_EQ(cache.char_glyph(7, 'A', 20.01f), nullptr);

    // An absurd size advances but allocates nothing; its key saturates, and the glyph is
    // made at the key's own size.
    const CachedGlyph& huge = cache.rasterize_char(7, 'A', 1e9f);
    EXPECT_TRUE(huge.bitmap.empty());
    // The max keeps a height of 0 from making the product zero by itself, so the width has to be 0
    // whatever the height is.
    EXPECT_EQ(huge.width * std::max<std::uint64_t>(huge.height, 1), 0u);
    EXPECT_FLOAT_EQ(huge.advance, 0.55f * font_cache::canonical_size(UINT32_MAX));
}

TEST(FontCache, WithoutAnyFallbackFontTextGetsPlaceholders)
{
    FontCache cache;
    // One path cannot be opened and the other opens but yields no bytes; neither may count as a
    // font.
    const char* const paths[] = {"/nonexistent/font.ttf", "/dev/null"};
    cache.load_fallback_font(paths);
    EXPECT_FALSE(cache.has_font(FALLBACK_FONT_ID));
    const CachedGlyph& glyph = cache.rasterize_char(0, 'A', 12.0f);
    // The width is 12 * 0.55 = 6.6 cut to 6, while the advance keeps its fraction.
    EXPECT_EQ(glyph.width, 6u);
    EXPECT_FLOAT_EQ(glyph.advance, 6.6f);
    EXPECT_EQ(cache.char_glyph(0, 'A', 12.0f), &glyph);
    EXPECT_EQ(cache.rasterize_glyph(0, 36, 12.0f), nullptr);
}

TEST(FontCache, FallbackPathsAreAbsolute)
{
    for (const char* path : font_cache::fallback_font_paths())
        EXPECT_EQ(path[0], '/') << path;
}

TEST_F(FontCacheWithDejaVu, FallbackGlyphIsStoredUnderTheFallbackId)
{
    FontCache cache;
    const char* const paths[] = {"/nonexistent/font.ttf", kDejaVu};
    cache.load_fallback_font(paths);
    ASSERT_TRUE(cache.has_font(FALLBACK_FONT_ID));
    // The fallback font takes no number from the sequence, so the first font loaded afterwards
    // still gets id 1.
    EXPECT_EQ(cache.next_font_id(), 1u);

    const CachedGlyph& glyph = cache.rasterize_char(0, 'A', 32.0f);
    EXPECT_EQ(cache.char_glyph(FALLBACK_FONT_ID, 'A', 32.0f), &glyph);
    // Id 0 leads to the fallback entry, but an unknown id such as 5 is not redirected by a lookup.
    // A glyph index with id 0 is refused even though a fallback is loaded.
    EXPECT_EQ(cache.char_glyph(0, 'A', 32.0f), &glyph);
    EXPECT_EQ(cache.char_glyph(5, 'A', 32.0f), nullptr);
    EXPECT_EQ(cache.rasterize_glyph(0, 36, 32.0f), nullptr);
    ASSERT_GT(glyph.width, 10u);
    ASSERT_EQ(glyph.bitmap.size(), glyph.width * glyph.height);
    EXPECT_EQ(*std::max_element(glyph.bitmap.begin(), glyph.bitmap.end()), 255);
    EXPECT_NEAR(glyph.advance, 32.0 * 1401 / 2048, 0.01);
    EXPECT_GT(glyph.top, 20);
    EXPECT_LT(glyph.top, 26);

    // Loading again keeps the font that is there.
    cache.load_fallback_font(paths);
    EXPECT_EQ(cache.font_count(), 1u);
}

TEST_F(FontCacheWithDejaVu, AverageAdvanceIsClamped)
{
    const struct {
        std::uint16_t units_per_em;
        // In em the average is 1212 / unitsPerEm, held between 0.3 and 1.2: 8192 units give 0.148,
        // raised to 0.3, and 512 give 2.37, lowered to 1.2. The values for 2048 and 1700 lie
        // inside and pass unchanged.
        float advance;
    } cases[] = {{2048, 1212.0f / 2048}, {8192, 0.3f}, {512, 1.2f}, {1700, 1212.0f / 1700}};
    FontCache cache;
    std::uint64_t expected_id = 1;
    for (const auto& c : cases) {
        const EmbeddedFont loaded = cache.load_embedded_font(with_units_per_em(font, c.units_per_em));
        ASSERT_TRUE(loaded.loaded) << c.units_per_em;
        EXPECT_EQ(loaded.font_id, expected_id++);
        EXPECT_NEAR(loaded.average_advance, c.advance, 1e-4) << c.units_per_em;
    }
    EXPECT_EQ(cache.next_font_id(), expected_id);

    const Bytes junk{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
    // A failed load answers id 0 and the 0.55 default, and uses up no id. The next good font,
    // loaded through load_font, therefore continues the same sequence.
    const EmbeddedFont failed = cache.load_embedded_font(junk);
    EXPECT_FALSE(failed.loaded);
    EXPECT_EQ(failed.font_id, 0u);
    EXPECT_FLOAT_EQ(failed.average_advance, 0.55f);
    EXPECT_FALSE(cache.load_font({}).loaded);
    EXPECT_EQ(cache.next_font_id(), expected_id);
    const LoadedFont plain = cache.load_font(font);
    EXPECT_TRUE(plain.loaded);
    EXPECT_EQ(plain.font_id, expected_id);
}

TEST_F(FontCacheWithDejaVu, EmbeddedFontIsFoundAgainByItsKey)
{
    FontCache cache;
    EXPECT_FALSE(cache.find_embedded_font(12));
    const EmbeddedFont loaded = cache.load_embedded_font(font, 12);
    const auto found = cache.find_embedded_font(12);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->loaded);
    EXPECT_EQ(found->font_id, loaded.font_id);
    EXPECT_EQ(found->average_advance, loaded.average_advance);
    EXPECT_FALSE(cache.find_embedded_font(13));

    // A failed load is remembered under its key, so the lookup answers a value whose loaded is
    // false, unlike a key never seen. Callers have to check both.
    cache.load_embedded_font(Bytes{1, 2, 3}, 13);
    ASSERT_TRUE(cache.find_embedded_font(13));
    EXPECT_FALSE(cache.find_embedded_font(13)->loaded);
    EXPECT_EQ(cache.font_count(), 1u);
}

TEST_F(FontCacheWithDejaVu, GlyphsByIndexAndCharacter)
{
    FontCache cache;
    const std::uint64_t id = cache.load_embedded_font(font).font_id;

    // 'T': the bar at the top, the stem below; rows come top first.
    const CachedGlyph& t = cache.rasterize_char(id, 'T', 40.0f);
    ASSERT_GT(t.height, 20u);
    ASSERT_EQ(t.bitmap.size(), t.width * t.height);
    EXPECT_GT(ink(t, 1), 2 * ink(t, t.height - 2));

    const CachedGlyph* byIndex = cache.rasterize_glyph(id, 36, 12.001f);
    ASSERT_NE(byIndex, nullptr);
    EXPECT_EQ(byIndex->bitmap.size(), byIndex->width * byIndex->height);
    EXPECT_GT(byIndex->advance, 0.0f);
    // Both sizes have key 1200, so the second call returns the first entry and the count below
    // stays 1. Glyphs made by character, like the 'T', are counted apart.
    EXPECT_EQ(cache.rasterize_glyph(id, 36, 12.009f), byIndex);
    EXPECT_EQ(cache.find_glyph(id, 36, 12.009f), byIndex);
    EXPECT_EQ(cache.find_glyph(id, 36, 12.01f), nullptr);
    EXPECT_EQ(cache.find_glyph(0, 36, 12.0f), nullptr);
    EXPECT_EQ(cache.index_glyph_count(), 1u);

    // Bad and absurd sizes answer a glyph without a bitmap.
    for (float size : {0.0f, -5.0f, NAN, 1e6f}) {
        const CachedGlyph& g = cache.rasterize_char(id, 'W', size);
        EXPECT_TRUE(g.bitmap.empty()) << size;
        EXPECT_EQ(g.width * g.height, 0u) << size;
    }
    // Without a bitmap the glyph still has its real advance, about 988770 here, checked to within
    // one percent.
    EXPECT_NEAR(cache.char_glyph(id, 'W', 1e6f)->advance, 1e6 * 2025 / 2048, 1e6 * 0.01);
    EXPECT_NEAR(cache.text_width(id, "TT", 40.0f), 2 * t.advance, 1e-3);
}

TEST_F(FontCacheWithDejaVu, GlyphSnapshotSharesGlyphsButNoFonts)
{
    FontCache cache;
    const std::uint64_t id = cache.load_embedded_font(font).font_id;
    const CachedGlyph& a = cache.rasterize_char(id, 'a', 16.0f);
    cache.rasterize_glyph(id, 68, 16.0f);

    const FontCache snapshot = cache.glyph_snapshot();
    // Without fonts the snapshot can only answer glyphs already made, which is why 'b' is null
    // below.
    EXPECT_EQ(snapshot.font_count(), 0u);
    EXPECT_EQ(snapshot.next_font_id(), cache.next_font_id());
    EXPECT_EQ(snapshot.char_glyph_count(), 1u);
    EXPECT_EQ(snapshot.index_glyph_count(), 1u);
    // The bitmap is the cache's own, not a copy of it.
    EXPECT_EQ(snapshot.char_glyph(id, 'a', 16.0f), &a);
    EXPECT_NE(snapshot.find_glyph(id, 68, 16.0f), nullptr);
    EXPECT_EQ(snapshot.char_glyph(id, 'b', 16.0f), nullptr);

    // The original keeps growing without touching the snapshot.
    cache.rasterize_char(id, 'b', 16.0f);
    EXPECT_EQ(snapshot.char_glyph_count(), 1u);
}

TEST_F(FontCacheWithDejaVu, EverySizeOfAKeyGetsTheGlyphOfTheKeysOwnSize)
{
    // Whichever size of a key asks first, the glyph is the one made at the key's size.
    const auto advance_after = [&](std::initializer_list<float> sizes) {
        // Each call needs a fresh cache: in a shared one the glyph of the first call would answer
        // all later ones, and the comparison would prove nothing.
        FontCache cache;
        const std::uint64_t id = cache.load_embedded_font(font).font_id;
        for (float size : sizes)
            cache.rasterize_char(id, 'a', size);
        return cache.char_glyph(id, 'a', 12.0f)->advance;
    };
    const auto exact = advance_after({12.0f});
    EXPECT_EQ(advance_after({12.009f}), exact);
    EXPECT_EQ(advance_after({12.001f, 12.009f}), exact);
}

TEST_F(FontCacheWithDejaVu, GlyphBytesStayWithinTheLimitDroppingTheLeastRecentlyUsed)
{
    FontCache cache;
    const std::uint64_t id = cache.load_embedded_font(font).font_id;
    const GlyphRef first = cache.share_char(id, 'A', 200.0f).glyph;
    const std::uint64_t each = glyph_cost(*first);
    // Room for three and a half glyphs: the slack lets three fit although sizes 201 to 203 may
    // cost a little more than 200, while a fourth goes over.
    cache.set_glyph_byte_limit(3 * each + each / 2);
    cache.share_char(id, 'A', 201.0f);
    cache.share_char(id, 'A', 202.0f);
    cache.share_char(id, 'A', 200.0f);  // used again: now the most recent
    cache.share_char(id, 'A', 203.0f);  // pushes out 201, the least recently used
    EXPECT_LE(cache.glyph_bytes(), 3 * each + each / 2);
    EXPECT_EQ(cache.char_glyph_count(), 3u);
    EXPECT_NE(cache.char_glyph(id, 'A', 200.0f), nullptr);
    EXPECT_EQ(cache.char_glyph(id, 'A', 201.0f), nullptr);
    EXPECT_NE(cache.char_glyph(id, 'A', 203.0f), nullptr);

    // A glyph a render holds outlives its place in the cache.
    cache.set_glyph_byte_limit(0);
    EXPECT_EQ(cache.char_glyph_count(), 1u);  // the newest stays
    EXPECT_EQ(cache.char_glyph(id, 'A', 200.0f), nullptr);
    EXPECT_GT(first->bitmap.size(), 0u);
}
