#pragma once

#include <QByteArray>
#include <QString>

// The last step of saving a document whose notes were placed, changed or removed, on the
// bytes PDFium wrote:
// - each page gets back the resource entries of the file the document was read from that
//   PDFium's content generation dropped (PageResources);
// - only objects reachable from the trailer are kept, so a font subset that a new one
//   replaced (or a text box's old text) does not reach the file;
// - each text box's appearance stream gets, as its font resource, the very font the
//   page draws the text box's text with, so readers that draw the appearance show the
//   same glyphs.
// Any thread; touches nothing but the bytes.
namespace savedfiletidy {

// originalPath names the file the document was read from; an empty path, or a file that
// cannot be read, leaves the resources as PDFium wrote them. False when the bytes cannot
// be read or written again; *pdf is then untouched.
bool apply(QByteArray* pdf, const QString& originalPath = QString());

}  // namespace savedfiletidy
