#pragma once

#include <QByteArray>
#include <QString>

// The last step of saving a document whose notes were placed, changed or removed, on the
// bytes PDFium wrote:
// - each page gets back the resource entries of the file the document was read from that
//   PDFium's content generation dropped (PageResources);
// - only objects reachable from the trailer are kept, so a font subset that a new one
//   replaced (or a text box's old text) does not reach the file (not when the earlier
//   revisions are kept: appendMended);
// - each text box's appearance stream gets, as its font resource, the very font the
//   page draws the text box's text with, so readers that draw the appearance show the
//   same glyphs.
// Any thread; touches nothing but the bytes.
namespace savedfiletidy {

// originalPath names the file the document was read from; an empty path, or a file that
// cannot be read, leaves the resources as PDFium wrote them. False when the bytes cannot
// be read or written again; *pdf is then untouched.
bool apply(QByteArray* pdf, const QString& originalPath = QString());

// The same mends for a file whose revisions must stay as they are (a signed document
// saved as an incremental update): the objects they change are appended to *pdf as one
// more revision, and nothing before it moves. Objects the file no longer uses stay in it.
// False when the mended revision cannot be made (an encrypted document, a file qpdf
// cannot read); *pdf is then untouched.
bool appendMended(QByteArray* pdf, const QString& originalPath);

// *pdf holds what PDFium wrote as an incremental update (FPDF_INCREMENTAL) of the file the
// document was read from, whose previousSize bytes start it. PDFium's update repeats every
// object it had loaded; it is replaced by one that holds only the objects that differ from
// the earlier revisions and the new ones, and, when mendToo, the objects the mends above
// change. Nothing changed leaves the earlier bytes alone. False when no such update can
// be made (an encrypted document, a file qpdf reads with warnings); *pdf is then
// untouched.
bool keepChangesOnly(QByteArray* pdf, qint64 previousSize, bool mendToo);

}  // namespace savedfiletidy
