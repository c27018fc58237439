/*
 * Builds the PDF objects that embed a font subset and returns the Type0 font at their head.
 * embed() works from the inside out: font program, descriptor, CIDFont, then the Type0 font, each
 * referring to the one before. A text code is a two-byte glyph number, because both the encoding
 * and the CID-to-glyph map are identities. The widths and the ToUnicode map therefore have to use
 * the subset's own glyph numbers.
 */
#include "StampFont.h"

#include <QByteArray>
#include <QList>

#include "FontSubset.h"

namespace stampfont {

namespace {

using QOH = QPDFObjectHandle;

// bfchar blocks hold at most 100 entries.
constexpr int kMappingsPerBlock = 100;

// Pads to four digits but does not cut longer values: 0x41 gives "0041".
QByteArray hex4(unsigned int value)
{
    return QByteArray::number(value, 16).rightJustified(4, '0').toUpper();
}

// Maps glyph codes back to characters so that viewers can copy and search the text, which bare
// glyph numbers do not allow.
QByteArray toUnicodeCMap(const FontSubset& subset)
{
    QList<QByteArray> mappings;
    for (const char32_t c : subset.characters()) {
        const QString utf16 = QString::fromUcs4(&c, 1);
        QByteArray target;
        // A character above U+FFFF becomes a surrogate pair: U+1F600 is written as D83DDE00.
        for (const QChar unit : utf16)
            target += hex4(unit.unicode());
        mappings << "<" + hex4(subset.glyph(c)) + "> <" + target + ">\n";
    }
    QByteArray out = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                     "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                     "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                     "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // 250 mappings give blocks of 100, 100 and 50. The count written before each block must match
    // its entries, so it is taken from the block itself.
    for (qsizetype i = 0; i < mappings.size(); i += kMappingsPerBlock) {
        const QList<QByteArray> block = mappings.mid(i, kMappingsPerBlock);
        out += QByteArray::number(block.size()) + " beginbfchar\n";
        for (const QByteArray& line : block)
            out += line;
        out += "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

}  // namespace

QPDFObjectHandle embed(QPDF& pdf, const FontSubset& subset)
{
    // The descriptor and both font dictionaries must carry the same name.
    const std::string name = "/" + subset.postScriptName().toStdString();
    const QByteArray program = subset.data();

    QOH file = pdf.newStream(program.toStdString());
    // The length of the uncompressed font program, which stays the same if the stream is
    // compressed on writing.
    file.getDict().replaceKey("/Length1", QOH::newInteger(program.size()));

    QOH descriptor = QOH::newDictionary();
    descriptor.replaceKey("/Type", QOH::newName("/FontDescriptor"));
    descriptor.replaceKey("/FontName", QOH::newName(name));
    descriptor.replaceKey("/Flags", QOH::newInteger(4));   // symbolic: its own glyph set
    QOH box = QOH::newArray();
    // One em wide and from descent to ascent, not measured from the outlines.
    for (const int v : {0, subset.descent(), 1000, subset.ascent()})
        box.appendItem(QOH::newInteger(v));
    descriptor.replaceKey("/FontBBox", box);
    descriptor.replaceKey("/ItalicAngle", QOH::newInteger(0));
    descriptor.replaceKey("/Ascent", QOH::newInteger(subset.ascent()));
    descriptor.replaceKey("/Descent", QOH::newInteger(subset.descent()));
    descriptor.replaceKey("/CapHeight", QOH::newInteger(subset.ascent()));
    descriptor.replaceKey("/StemV", QOH::newInteger(80));
    descriptor.replaceKey("/FontFile2", file);

    QOH widths = QOH::newArray();
    // One width per glyph from 0 up, in thousandths of an em, so no glyph falls back on the
    // default width.
    for (int g = 0; g < subset.glyphCount(); ++g)
        widths.appendItem(QOH::newInteger(subset.advance(quint16(g))));
    // The form "0 [w0 w1 ...]": the first number is the CID that the first width belongs to.
    QOH w = QOH::newArray();
    w.appendItem(QOH::newInteger(0));
    w.appendItem(widths);

    QOH systemInfo = QOH::newDictionary();
    systemInfo.replaceKey("/Registry", QOH::newString("Adobe"));
    systemInfo.replaceKey("/Ordering", QOH::newString("Identity"));
    systemInfo.replaceKey("/Supplement", QOH::newInteger(0));

    QOH cidFont = QOH::newDictionary();
    cidFont.replaceKey("/Type", QOH::newName("/Font"));
    cidFont.replaceKey("/Subtype", QOH::newName("/CIDFontType2"));
    cidFont.replaceKey("/BaseFont", QOH::newName(name));
    cidFont.replaceKey("/CIDSystemInfo", systemInfo);
    // The format requires the descriptor to be an indirect object.
    cidFont.replaceKey("/FontDescriptor", pdf.makeIndirectObject(descriptor));
    cidFont.replaceKey("/W", w);
    cidFont.replaceKey("/CIDToGIDMap", QOH::newName("/Identity"));

    QOH descendants = QOH::newArray();
    descendants.appendItem(pdf.makeIndirectObject(cidFont));
    QOH font = QOH::newDictionary();
    font.replaceKey("/Type", QOH::newName("/Font"));
    font.replaceKey("/Subtype", QOH::newName("/Type0"));
    font.replaceKey("/BaseFont", QOH::newName(name));
    font.replaceKey("/Encoding", QOH::newName("/Identity-H"));
    font.replaceKey("/DescendantFonts", descendants);
    font.replaceKey("/ToUnicode", pdf.newStream(toUnicodeCMap(subset).toStdString()));
    // The stamp's content selects this font as /VLFont, so its resources must list the returned
    // object under that name.
    return pdf.makeIndirectObject(font);
}

}  // namespace stampfont
