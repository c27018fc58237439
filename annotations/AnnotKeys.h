#pragma once

#include <QColor>
#include <QString>

#include "AnnotTool.h"

// The private keys Velmora keeps in the dictionaries of the annotations it creates, and
// the content mark on the page objects that draw a note. They are part of saved files:
// a file written by Velmora and opened again is read back through them, so their names
// and value formats never change.
namespace AnnotKeys {

inline constexpr const char* kUid = "VLUID";     // unique id "<counter>_<ms since epoch>"
inline constexpr const char* kNoteId = "VLID";   // note id, unsigned decimal, 1 or more
inline constexpr const char* kColor = "VLC";     // the user's stroke colour "r,g,b"
inline constexpr const char* kSignatureDraft = "VLSD";   // "1"; only its presence counts
inline constexpr const char* kTool = "VLTOOL";   // name of the creating tool
// Only in memory, never in a saved file: the border width a restyle chose for an
// annotation with a border style (/BS), which PDFium cannot change; the saved file's
// /BS /W gets it (SavedFileTidy), and the key goes.
inline constexpr const char* kBorderWidth = "VLBW";
// Content mark on note page objects, with one integer parameter equal to the note's id.
inline constexpr const char* kNoteMark = "VLNote";
inline constexpr const char* kNoteMarkParam = "id";

// A note id as stored; 0 (no note objects) when the text is not an unsigned 32-bit
// decimal number.
quint32 parseNoteId(const QString& text);
// "r,g,b" with decimal 0..255 and no spaces.
QString formatColor(const QColor& color);
// Invalid unless the text has exactly three comma-separated parts; a part that is not an
// unsigned decimal reads as 0, one above 255 as 255.
QColor parseColor(const QString& text);
// The tool name written on what a tool creates; empty for tools that create nothing.
QString toolName(AnnotTool tool);

}  // namespace AnnotKeys
