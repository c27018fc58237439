#pragma once

#include <QByteArray>

// The last step of saving a document whose text boxes were placed or changed, on the
// bytes PDFium wrote:
// - only objects reachable from the trailer are kept, so a font subset that a new one
//   replaced (or a text box's old text) does not reach the file;
// - each text box's appearance stream gets, as its font resource, the very font the
//   page draws the text box's text with, so readers that draw the appearance show the
//   same glyphs.
// Any thread; touches nothing but the bytes.
namespace savedfiletidy {

// False when the bytes cannot be read or written again; *pdf is then untouched.
bool apply(QByteArray* pdf);

}  // namespace savedfiletidy
