/*
 * Picks an installed TrueType font for a set of characters, cuts it down with HarfBuzz, tags its
 * PostScript name and then reads the finished bytes back to learn their glyph numbers and widths.
 * Both ways of making a filled object end in fromData(), so a fresh cut and a subset read again
 * later get their maps by the same route. The text methods then work from those maps alone. Glyph
 * numbers hold only for the bytes they were read from, so text must be encoded by the object whose
 * data is embedded. Failures give an object without data rather than an exception.
 */
#include "FontSubset.h"

#include <QDebug>
#include <QCryptographicHash>
#include <QFile>

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb-subset.h>

#include <algorithm>
#include <memory>

namespace {

// The destroy function is a template argument, so the deleter has no state and each owner stays
// the size of a plain pointer.
template <typename T, void (*Destroy)(T*)>
struct Deleter {
    void operator()(T* p) const
    {
        if (p)
            Destroy(p);
    }
};
template <typename T, void (*Destroy)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Destroy>>;

using Blob = Owned<hb_blob_t, hb_blob_destroy>;
using Face = Owned<hb_face_t, hb_face_destroy>;
using Font = Owned<hb_font_t, hb_font_destroy>;
using Set = Owned<hb_set_t, hb_set_destroy>;
using SubsetInput = Owned<hb_subset_input_t, hb_subset_input_destroy>;
using Pattern = Owned<FcPattern, FcPatternDestroy>;
using FontSet = Owned<FcFontSet, FcFontSetDestroy>;
using CharSet = Owned<FcCharSet, FcCharSetDestroy>;

// An empty path means that no font was found. The index selects the face inside a collection file
// that holds several.
struct InstalledFont {
    QString path;
    int index = 0;
};

// The family tried first: the one the program has always drawn such text with, so Latin,
// Greek and Cyrillic keep their look.
constexpr const char* kPreferredFamily = "DejaVu Sans";

// The installed TrueType-outline font that covers the most of the characters, the
// preferred family first among equals; fontconfig's sort order decides the rest.
InstalledFont findInstalledFont(const QSet<char32_t>& characters)
{
    if (!FcInit())
        return {};
    CharSet wanted(FcCharSetCreate());
    for (const char32_t c : characters)
        FcCharSetAddChar(wanted.get(), c);
    Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(kPreferredFamily));
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    // Both substitutions have to come before the sort: the first applies the user's configuration
    // rules, the second fills in the properties still unset, and the sort compares against the
    // completed pattern.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    // FcFalse turns trimming off. Trimming would leave out fonts that add no characters beyond
    // those sorted before them, while the loop below judges each font by its own coverage.
    FontSet sorted(FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
    if (!sorted)
        return {};

    InstalledFont best;
    FcChar32 bestCount = 0;
    for (int i = 0; i < sorted->nfont; ++i) {
        FcPattern* font = sorted->fonts[i];
        FcChar8* format = nullptr;
        FcChar8* file = nullptr;
        FcCharSet* has = nullptr;
        // CFF outlines cannot go into a FontFile2; bitmap fonts have no outlines at all.
        if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
            qstrcmp(reinterpret_cast<const char*>(format), "TrueType") != 0)
            continue;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
            FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch)
            continue;
        int index = 0;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        const FcChar32 count = FcCharSetIntersectCount(wanted.get(), has);
        // The first usable font is taken even if it covers nothing; after that only a strictly
        // higher count wins, so a tie keeps the font sorted earlier. With 10 characters wanted and
        // fonts covering 8, 8 and 10, the first is held, the second ignored and the third chosen.
        if (best.path.isEmpty() || count > bestCount) {
            // The path is copied into a QString here because the string fontconfig returned
            // belongs to the pattern, which is freed along with the sorted set.
            best = {QString::fromUtf8(reinterpret_cast<const char*>(file)), index};
            bestCount = count;
        }
        // Full coverage cannot be beaten, so the search ends. An empty request stops at the first
        // usable TrueType font, where 0 equals 0.
        if (count == FcChar32(characters.size()))
            break;
    }
    return best;
}

// The buffer starts zeroed, so a face without this name yields an empty string and then the
// fallback. Keeping '+' lets a subset read back by fromData() retain its "ABCDEF+" tag.
QByteArray postScriptNameOf(hb_face_t* face)
{
    char buffer[128] = {};
    unsigned int size = sizeof(buffer);
    hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, buffer);
    QByteArray name;
    // A PDF name carries it: keep the characters PostScript names are made of.
    for (const char c : QByteArray(buffer)) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '+')
            name += c;
    }
    return name.isEmpty() ? QByteArrayLiteral("Font") : name;
}

// Font files are big-endian. Reading through uchar keeps bytes above 0x7F from being sign-extended
// into the higher bits. There is no bounds check: the caller must know that four bytes exist at
// the position.
quint32 readU32(const QByteArray& d, qsizetype at)
{
    const auto* b = reinterpret_cast<const uchar*>(d.constData() + at);
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3];
}

quint16 readU16(const QByteArray& d, qsizetype at)
{
    const auto* b = reinterpret_cast<const uchar*>(d.constData() + at);
    return quint16(b[0] << 8 | b[1]);
}

void putU16(QByteArray* d, quint16 v)
{
    d->append(char(v >> 8));
    d->append(char(v));
}

void putU32(QByteArray* d, quint32 v)
{
    putU16(d, quint16(v >> 16));
    putU16(d, quint16(v));
}

// Overwrites four bytes in place, so they must already exist; the array does not grow.
void setU32(QByteArray* d, qsizetype at, quint32 v)
{
    (*d)[at] = char(v >> 24);
    (*d)[at + 1] = char(v >> 16);
    (*d)[at + 2] = char(v >> 8);
    (*d)[at + 3] = char(v);
}

// The sum of the table's big-endian 32-bit words, the last one padded with zeros.
quint32 tableChecksum(const QByteArray& table)
{
    QByteArray padded = table;
    // The outer modulo turns a padding of 4 into 0: a table of 10 bytes gets 2 zeros, one of 8
    // gets none. The padding also keeps the last readU32() inside the array.
    padded.append(QByteArray((4 - padded.size() % 4) % 4, '\0'));
    // Unsigned overflow is intended: the font format defines the checksum modulo 2^32.
    quint32 sum = 0;
    for (qsizetype i = 0; i < padded.size(); i += 4)
        sum += readU32(padded, i);
    return sum;
}

// The name table with every PostScript name (name id 6) replaced by name; the other
// records as they were. Empty when the table cannot be read.
QByteArray renamedNameTable(const QByteArray& table, const QByteArray& name)
{
    if (table.size() < 6)
        return {};
    const quint16 count = readU16(table, 2);
    const quint16 stringsAt = readU16(table, 4);
    // A name table is a 6-byte header, 12 bytes per record, then the strings. This check makes the
    // record reads below safe to index; each string's own range is checked inside the loop.
    if (6 + qsizetype(count) * 12 > table.size() || stringsAt > table.size())
        return {};
    QByteArray utf16;
    // Widening byte by byte gives correct UTF-16 only for ASCII, which holds because the name
    // consists of a tag of capitals, a '+' and the characters postScriptNameOf() lets through.
    for (const char c : name)
        putU16(&utf16, quint16(uchar(c)));
    QByteArray records, strings;
    for (quint16 i = 0; i < count; ++i) {
        const qsizetype at = 6 + qsizetype(i) * 12;
        const quint16 platform = readU16(table, at), encoding = readU16(table, at + 2);
        const quint16 language = readU16(table, at + 4), id = readU16(table, at + 6);
        const quint16 length = readU16(table, at + 8), offset = readU16(table, at + 10);
        if (qsizetype(stringsAt) + offset + length > table.size())
            return {};
        QByteArray text = table.mid(stringsAt + offset, length);
        // Mac Roman keeps one byte a character; the Unicode platforms take UTF-16BE.
        if (id == 6)
            text = platform == 1 ? name : utf16;
        putU16(&records, platform);
        putU16(&records, encoding);
        putU16(&records, language);
        putU16(&records, id);
        putU16(&records, quint16(text.size()));
        // The offset is the size of the string storage before this text is added, so it must be
        // written before the append below. Records that shared bytes in the old table each get
        // their own copy.
        putU16(&records, quint16(strings.size()));
        strings += text;
    }
    QByteArray out;
    putU16(&out, 0);
    putU16(&out, count);
    // Strings start right after the records: with 3 records, at 6 + 36 = 42.
    putU16(&out, quint16(6 + records.size()));
    return out + records + strings;
}

// The font with the subset tag PDF asks of an embedded subset before its PostScript name
// ("ABCDEF+Name"): six capitals that depend on the glyphs kept, so that two different
// subsets of one font are told apart. The font unchanged when its tables cannot be read.
QByteArray withSubsetTag(const QByteArray& font, const QByteArray& postScriptName)
{
    if (font.size() < 12)
        return font;
    const quint16 tableCount = readU16(font, 4);
    const qsizetype directoryEnd = 12 + qsizetype(tableCount) * 16;
    if (directoryEnd > font.size())
        return font;
    // The hash covers the font before tagging, so the tag does not depend on itself and equal
    // bytes always get the same tag. Each of the first six digest bytes gives one letter: 31 % 26
    // = 5 gives 'F'.
    const QByteArray digest = QCryptographicHash::hash(font, QCryptographicHash::Sha1);
    QByteArray tag;
    for (int i = 0; i < 6; ++i)
        tag += char('A' + uchar(digest[i]) % 26);
    const QByteArray tagged = tag + "+" + postScriptName;

    struct Table {
        quint32 tag;
        QByteArray data;
    };
    QList<Table> tables;
    bool renamed = false;
    for (quint16 i = 0; i < tableCount; ++i) {
        const qsizetype at = 12 + qsizetype(i) * 16;
        const quint32 tableTag = readU32(font, at);
        const quint32 offset = readU32(font, at + 8), length = readU32(font, at + 12);
        // Widening before the addition keeps a large offset plus length from wrapping round in 32
        // bits and passing the check.
        if (qsizetype(offset) + length > font.size())
            return font;
        QByteArray data = font.mid(offset, length);
        if (tableTag == 0x6E616D65) {   // 'name'
            data = renamedNameTable(data, tagged);
            if (data.isEmpty())
                return font;
            renamed = true;
        }
        tables.append({tableTag, data});
    }
    if (!renamed)
        return font;

    // The 12-byte header can be kept as it is because the number of tables does not change. Their
    // order is kept too, so the directory stays sorted if it was.
    QByteArray out = font.left(12);
    QByteArray body;
    // Position of the head table in the finished file, or -1 if there is none to correct.
    qsizetype headAt = -1;
    for (const Table& t : tables) {
        if (t.tag == 0x68656164 && t.data.size() >= 12)   // 'head': its whole-font checksum is redone below
            headAt = directoryEnd + body.size();
        QByteArray data = t.data;
        // Bytes 8 to 11 of head hold the whole-font checksum adjustment. They must be zero both
        // for the table's own checksum and for the sum over the file, so they are cleared before
        // either is computed.
        if (t.tag == 0x68656164 && data.size() >= 12)
            setU32(&data, 8, 0);
        putU32(&out, t.tag);
        putU32(&out, tableChecksum(data));
        // The body follows the directory directly, so an offset is the directory's end plus what
        // has been added so far. That end, 12 + 16 per table, is a multiple of 4, so padding the
        // body also aligns tables in the file.
        putU32(&out, quint32(directoryEnd + body.size()));
        // The directory records the real length, without the padding added below.
        putU32(&out, quint32(data.size()));
        body += data;
        body.append(QByteArray((4 - body.size() % 4) % 4, '\0'));
    }
    out += body;
    // Done last, since the sum must cover the complete file, directory included. The constant is
    // the one the font format prescribes for this adjustment.
    if (headAt >= 0)
        setU32(&out, headAt + 8, 0xB1B0AFBA - tableChecksum(out));
    return out;
}

}  // namespace

// Converting to UCS-4 joins surrogate pairs, so a character beyond U+FFFF counts as one entry and
// not two halves.
QSet<char32_t> FontSubset::charactersOf(const QString& text)
{
    QSet<char32_t> out;
    for (const char32_t c : text.toUcs4())
        out.insert(c);
    return out;
}

QList<char32_t> FontSubset::characters() const
{
    QList<char32_t> out = m_glyphs.keys();
    // QHash returns its keys in no fixed order; sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// Four digits per character keep the codes aligned: glyph 36 becomes "0024", and a character
// without a glyph becomes "0000" instead of vanishing.
QByteArray FontSubset::glyphString(const QString& text) const
{
    QByteArray hex;
    for (const char32_t c : text.toUcs4())
        hex += QByteArray::number(glyph(c), 16).rightJustified(4, '0').toUpper();
    return "<" + hex + ">";
}

// Adds plain glyph widths without kerning. A character the subset lacks counts with the width of
// glyph 0, matching what glyphString() writes for it.
int FontSubset::advanceOf(const QString& text) const
{
    int total = 0;
    for (const char32_t c : text.toUcs4())
        total += advance(glyph(c));
    return total;
}

// True for an empty set, even on an object that holds no font.
bool FontSubset::covers(const QSet<char32_t>& characters) const
{
    return std::all_of(characters.begin(), characters.end(),
                       [this](char32_t c) { return m_glyphs.contains(c); });
}

FontSubset FontSubset::fromData(const QByteArray& data)
{
    FontSubset out;
    if (data.isEmpty())
        return out;
    // The blob reads the bytes in place: they outlive every HarfBuzz object made here.
    Blob blob(hb_blob_create(data.constData(), unsigned(data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr));
    Face face(hb_face_create(blob.get(), 0));
    // HarfBuzz hands back an empty face rather than null for bytes it cannot read, so a glyph
    // count of 0 is the test for failure. Returning before m_data is set leaves the object
    // invalid.
    if (hb_face_get_glyph_count(face.get()) == 0)
        return out;
    Font font(hb_font_create(face.get()));
    // With this scale HarfBuzz reports metrics in thousandths of the font size whatever the font's
    // own units: an advance of 1024 in a 2048-unit font comes out as 500.
    hb_font_set_scale(font.get(), 1000, 1000);

    out.m_data = data;
    out.m_postScriptName = postScriptNameOf(face.get());
    out.m_glyphCount = int(hb_face_get_glyph_count(face.get()));
    out.m_advances.reserve(out.m_glyphCount);
    // Appending in glyph order makes the list index the glyph number, which advance() relies on.
    for (int g = 0; g < out.m_glyphCount; ++g)
        out.m_advances.append(int(hb_font_get_glyph_h_advance(font.get(), hb_codepoint_t(g))));
    Set unicodes(hb_set_create());
    hb_face_collect_unicodes(face.get(), unicodes.get());
    // Starting from the invalid value makes hb_set_next() return the first member; each call then
    // moves c on to the next.
    hb_codepoint_t c = HB_SET_VALUE_INVALID;
    while (hb_set_next(unicodes.get(), &c)) {
        hb_codepoint_t g = 0;
        // Glyph 0 is the missing glyph, so storing it would make covers() claim a character that
        // cannot be drawn. The upper limit keeps the number within the two bytes a code has.
        if (hb_font_get_nominal_glyph(font.get(), c, &g) && g != 0 && g <= 0xFFFF)
            out.m_glyphs.insert(char32_t(c), quint16(g));
    }
    hb_font_extents_t extents{};
    if (hb_font_get_h_extents(font.get(), &extents)) {
        out.m_ascent = int(extents.ascender);
        out.m_descent = int(extents.descender);
    }
    return out;
}

FontSubset FontSubset::forCharacters(const QSet<char32_t>& characters)
{
    const InstalledFont installed = findInstalledFont(characters);
    if (installed.path.isEmpty()) {
        qWarning() << "[fonts] no TrueType font installed";
        return {};
    }
    QFile file(installed.path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "[fonts] cannot read" << installed.path;
        return {};
    }
    const QByteArray source = file.readAll();
    Blob blob(hb_blob_create(source.constData(), unsigned(source.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr));
    Face face(hb_face_create(blob.get(), unsigned(installed.index)));
    SubsetInput input(hb_subset_input_create_or_fail());
    if (!input)
        return {};
    // This set, like the one for dropped tables, belongs to the input and is freed with it, so it
    // must not be put in an owner of its own.
    hb_set_t* unicodes = hb_subset_input_unicode_set(input.get());
    for (const char32_t c : characters)
        hb_set_add(unicodes, c);
    // Substitutions would pull in ligatures and alternates no PDF text object asks for.
    hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    // Positioning and kerning tables go as well, in line with advanceOf(), which adds plain
    // advances. The vertical metrics are not used here either.
    for (const hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
                               HB_TAG('k', 'e', 'r', 'n'), HB_TAG('m', 'o', 'r', 'x'), HB_TAG('v', 'h', 'e', 'a'),
                               HB_TAG('v', 'm', 't', 'x')})
        hb_set_add(dropped, tag);
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING);
    Face subset(hb_subset_or_fail(face.get(), input.get()));
    if (!subset) {
        qWarning() << "[fonts] subsetting failed for" << installed.path;
        return {};
    }
    Blob result(hb_face_reference_blob(subset.get()));
    unsigned int length = 0;
    const char* bytes = hb_blob_get_data(result.get(), &length);
    // Copies the bytes, since the pointer is valid only as long as the blob that lent it.
    const QByteArray cut(bytes, int(length));
    // The subsetter renumbers the glyphs it keeps, so the character map is read from the cut font,
    // not carried over from the installed one.
    FontSubset out = fromData(withSubsetTag(cut, postScriptNameOf(subset.get())));
    out.m_sourcePath = installed.path;
    return out;
}
