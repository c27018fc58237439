/*
 * Builds a Type 1 font program in memory from the public fields. Glyph and subroutine code is
 * encrypted piece by piece, set into the PostScript text of the private part, and that text is
 * encrypted again as a whole. pfa() and pfb() do this on each call, so fields may be changed up to
 * then; fan_out() and parting() only fill them in. Both formats share the same clear and private
 * parts and differ in how they wrap them.
 */
#include "Type1Font.h"

#include "CffFont.h"

#include <algorithm>
#include <cstdint>

namespace {

// The key for each byte depends on the cipher bytes before it, so changing a lead byte changes all
// the output after it. The result is longer than the plain text by the length of the lead.
std::string encrypt(const std::string& plain, std::uint16_t key, const std::string& lead)
{
    std::string out;
    std::uint16_t r = key;
    for (const char ch : lead + plain) {
        const auto c = static_cast<std::uint8_t>(static_cast<std::uint8_t>(ch) ^ (r >> 8));
        r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
        out += static_cast<char>(c);
    }
    return out;
}

// Encrypted with the first of the leading bytes that keeps PostScript's delimiters and
// the backslash out of the data, so that a reader skipping the data as text (inside a
// procedure) sees no token end in it.
std::string charstring(const std::string& code)
{
    std::string data;
    for (int lead = 0; lead < 256; ++lead) {
        // A reader drops the first four decrypted bytes, as /lenIV 4 says, so the lead can vary
        // freely without changing the code it sees.
        data = encrypt(code, 4330, std::string(1, char(lead)) + std::string(3, '\0'));
        // The length 12 is explicit so that the final NUL, white space to PostScript, belongs to
        // the set.
        if (data.find_first_of(std::string("(){}<>[]/%\\\0", 12)) == std::string::npos)
            break;
    }
    return data;
}

// The count covers the encrypted bytes, lead included: a lone return is one byte and gives "5 RD
// ". Exactly one space may stand between RD and the data, since readstring takes the bytes right
// after it.
std::string binary_entry(const std::string& code)
{
    const std::string data = charstring(code);
    return std::to_string(data.size()) + " RD " + data;
}

// Side bearing 0 and width 500, then a 300 unit square from (100, 100). The first four bytes are
// the width part (0 takes one byte, 500 two, the operator one); fan_out cuts the string there.
const std::string kSquare = Type1Font::number(0) + Type1Font::number(500) + Type1Font::op(13) +
                            Type1Font::number(100) + Type1Font::number(100) + Type1Font::op(21) +
                            Type1Font::number(300) + Type1Font::op(6) + Type1Font::number(300) + Type1Font::op(7) +
                            Type1Font::number(-300) + Type1Font::op(6) + Type1Font::op(9) + Type1Font::op(14);

}  // namespace

// Type 1 and Type 2 charstrings write numbers up to 1131 alike and escape two-byte
// operators alike; only a wider number differs (255 and 32 bits here).
std::string Type1Font::number(int v)
{
    if (v >= -1131 && v <= 1131)
        return CffFont::number(v);
    // Big-endian two's complement: -2000 becomes 255 and then FF FF F8 30.
    const auto u = static_cast<std::uint32_t>(v);
    return {char(255), char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
}

std::string Type1Font::op(int code)
{
    return CffFont::op(code);
}

// Type 1 subroutine numbers are used as they are, without the bias that Type 2 adds.
std::string Type1Font::call(int index)
{
    return number(index) + op(10);
}

// The work grows as a power while the font stays small: wide 2 and deep 3 run 2 + 4 + 8 = 14 calls
// from three short subroutines. Numbering starts at 4 because private_part fills 0 to 3 itself.
Type1Font Type1Font::fan_out(int wide, int deep, bool beforeWidth)
{
    Type1Font font;
    std::string calls;
    for (int i = 0; i < wide; ++i)
        calls += call(4);
    font.glyphs.push_back({"x", beforeWidth ? calls + kSquare : kSquare.substr(0, 4) + calls + kSquare.substr(4)});
    font.glyphs.push_back({"A", kSquare});
    for (int level = 0; level < deep; ++level) {
        std::string body;
        if (level + 1 < deep)
            for (int i = 0; i < wide; ++i)
                body += call(5 + level);
        font.subrs.push_back({4 + level, body + op(11)});
    }
    return font;
}

Type1Font Type1Font::parting(Parting shape)
{
    Type1Font font = fan_out(8, 10, true);
    switch (shape) {
    case Parting::CommentInProcedure:
        // One reader ends the procedure at the comment's brace and reads the decoy; the
        // other skips the comment and the decoy with the rest of the procedure.
        font.privateText = "/Decoy { % }\n" + charstrings({{"x", kSquare}, {"A", kSquare}}) + "} def\n";
        break;
    case Parting::GlyphsPastDeclared:
        // charstrings() puts .notdef in front, so the list reads .notdef, A, x and a count of 2
        // stops just before x.
        font.glyphs = {font.glyphs[1], font.glyphs[0]};
        font.declaredGlyphs = 2;  // .notdef and A
        break;
    case Parting::EexecPrefix:
        font.eexec = "eexecX";
        break;
    }
    return font;
}

std::string Type1Font::clear_part() const
{
    return std::string("%!PS-AdobeFont-1.0: QuarnelTest 001.000\n"
                       "%%Title: QuarnelTest\n"
                       "10 dict begin\n"
                       "/FontInfo 2 dict dup begin\n/FullName (Quarnel Test) readonly def\n"
                       "/FamilyName (Quarnel) readonly def\n"
                       "end readonly def\n"
                       "/FontName /QuarnelTest def\n") +
           "/Encoding " + encoding + " def\n"
           "/PaintType 0 def\n"
           "/FontType 1 def\n"
           "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n"
           "/FontBBox {0 -200 1000 1000} readonly def\n" +
           clearText +
           "currentdict end\n"
           "currentfile " + eexec + "\n";
}

// Takes the glyphs by value because .notdef may be inserted. The default count is taken after
// that, so x and A alone declare 3.
std::string Type1Font::charstrings(std::vector<std::pair<std::string, std::string>> glyphs, int declared)
{
    bool notdef = false;
    for (const auto& glyph : glyphs)
        notdef = notdef || glyph.first == ".notdef";
    if (!notdef)
        glyphs.insert(glyphs.begin(), {".notdef", number(0) + number(500) + op(13) + op(14)});
    // "2 index" reaches the font dictionary beneath /Private and its dictionary, so this text only
    // works where the stack stands as private_part leaves it.
    std::string out = "2 index /CharStrings " + std::to_string(declared < 0 ? glyphs.size() : std::size_t(declared)) +
                      " dict dup begin\n";
    for (const auto& [name, code] : glyphs)
        out += "/" + name + " " + binary_entry(code) + " ND\n";
    return out + "end\n";
}

std::string Type1Font::private_part() const
{
    std::vector<std::pair<int, std::string>> all = {
        {0, number(3) + number(0) + op(1216) + op(1217) + op(1217) + op(1233) + op(11)},
        {1, number(0) + number(1) + op(1216) + op(11)},
        {2, number(0) + number(2) + op(1216) + op(11)},
        {3, op(11)},
    };
    for (const auto& [index, code] : subrs) {
        // Only 0 to 3 are replaced in place. Other numbers are appended, even repeated ones, so a
        // font can hold two entries for one subroutine. The append waits until the loop over the
        // vector is done, as it may reallocate.
        bool replaced = false;
        for (auto& entry : all)
            if (entry.first == index && index <= 3) {
                entry.second = code;
                replaced = true;
            }
        if (!replaced)
            all.push_back({index, code});
    }
    // The array needs room up to the highest index, not for the number of entries: 0 to 3 and 9
    // make 10.
    int count = 0;
    for (const auto& entry : all)
        count = std::max(count, entry.first + 1);
    if (declaredSubrs >= 0)
        count = declaredSubrs;
    // RD, ND and NP come first because the entries below use them, as may privateText.
    std::string out = "dup /Private 8 dict dup begin\n"
                      "/RD {string currentfile exch readstring pop} executeonly def\n"
                      "/ND {noaccess def} executeonly def\n"
                      "/NP {noaccess put} executeonly def\n"
                      "/lenIV 4 def\n"
                      "/MinFeature {16 16} def\n"
                      "/password 5839 def\n"
                      "/BlueValues [-20 0 700 720] def\n" +
                      privateText +
                      "/Subrs " + std::to_string(count) + " array\n";
    for (const auto& [index, code] : all)
        out += "dup " + std::to_string(index) + " " + binary_entry(code) + " NP\n";
    out += "ND\n" + charStringsText + charstrings(glyphs, declaredGlyphs);
    // The first put stores CharStrings in the font, the second stores Private, undoing the stack
    // in the order it was built.
    out += "end\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\n"
           "mark currentfile closefile\n";
    return out;
}

std::string Type1Font::encrypt_private(const std::string& plain)
{
    // The first byte comes out as 0x11 ^ 0xD9 = 0xC8, which is no hex digit, so a reader can tell
    // the binary form in a PFB from hex.
    return encrypt(plain, 55665, "\x11\x22\x33\x44");
}

std::string Type1Font::pfa() const
{
    const std::string encrypted = encrypt_private(private_part());
    static const char kHex[] = "0123456789abcdef";
    std::string out = clear_part();
    for (std::size_t i = 0; i < encrypted.size(); ++i) {
        // Without the unsigned type a byte of 0x80 or more could give a negative index into kHex.
        const auto c = static_cast<std::uint8_t>(encrypted[i]);
        out += kHex[c >> 4];
        out += kHex[c & 15];
        if (i % 32 == 31)
            out += '\n';
    }
    out += '\n';
    // The customary 512 zeros, followed by cleartomark for the mark that the private part pushes.
    for (int line = 0; line < 8; ++line)
        out += std::string(64, '0') + "\n";
    return out + "cleartomark\n";
}

std::string Type1Font::pfb() const
{
    // A segment header is 0x80, the type and the length with its low byte first: 300 bytes give 2C
    // 01 00 00. The closing type 3 marker has no length, so it is written without this helper.
    const auto segment = [](int type, const std::string& data) {
        const auto n = static_cast<std::uint32_t>(data.size());
        return std::string{char(0x80), char(type), char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + data;
    };
    std::string trailer;
    for (int line = 0; line < 8; ++line)
        trailer += std::string(64, '0') + "\n";
    return segment(1, clear_part()) + segment(2, encrypt_private(private_part())) +
           segment(1, trailer + "cleartomark\n") + std::string{char(0x80), char(3)};
}
