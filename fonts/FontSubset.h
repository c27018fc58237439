#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// A TrueType font holding only the glyphs of some characters, cut from the system font
// (found through fontconfig) that has glyphs for all of them, or for the most of them
// when no font has all. Glyph outlines are TrueType (glyf), so the data can be embedded
// in a PDF as FontFile2. Layout tables and hinting are left out: PDF text is drawn glyph
// by glyph, and the subset is kept small.
//
// Any thread: each call works on its own copies.
class FontSubset
{
public:
    FontSubset() = default;

    // The subset for the characters; not valid when no TrueType font is installed or the
    // subsetter fails.
    static FontSubset forCharacters(const QSet<char32_t>& characters);
    // Reads a font's own data (a subset embedded earlier): its character map and advances.
    static FontSubset fromData(const QByteArray& data);

    // The characters of a text, as forCharacters() takes them.
    static QSet<char32_t> charactersOf(const QString& text);

    bool isValid() const { return !m_data.isEmpty(); }
    // The font file.
    QByteArray data() const { return m_data; }
    // The installed font the subset was cut from; empty for fromData().
    QString sourcePath() const { return m_sourcePath; }
    // Its PostScript name, without spaces; "Font" when it has none.
    QByteArray postScriptName() const { return m_postScriptName; }
    // The characters the subset has a glyph for, ascending.
    QList<char32_t> characters() const;
    bool covers(const QSet<char32_t>& characters) const;
    // The subset's glyph of the character; 0 (the missing glyph) when it has none.
    quint16 glyph(char32_t character) const { return m_glyphs.value(character, 0); }
    int glyphCount() const { return m_glyphCount; }
    // The text as a PDF hexadecimal string of the subset's glyph numbers, two bytes per
    // character: the codes of a composite font whose CIDs are these glyph numbers.
    QByteArray glyphString(const QString& text) const;
    // The text's advance in thousandths of the font size.
    int advanceOf(const QString& text) const;
    // Advance of the glyph in thousandths of the font size.
    int advance(quint16 glyph) const { return m_advances.value(glyph, 0); }
    // Font-wide metrics in thousandths of the font size.
    int ascent() const { return m_ascent; }
    int descent() const { return m_descent; }

private:
    QByteArray m_data;
    QString m_sourcePath;
    QByteArray m_postScriptName;
    QHash<char32_t, quint16> m_glyphs;
    QList<int> m_advances;
    int m_glyphCount = 0;
    int m_ascent = 0;
    int m_descent = 0;
};
