#pragma once

#include <QString>

class QPDF;

// PDFium's content generation (a note placed, moved or removed) prunes the page's resource
// dictionaries to the names its own page objects name. Names that only a form XObject
// drawing the page's resources uses (a translucent box's /GS0, a font of a logo) go, and
// a sub-dictionary shared with other pages is pruned in place, so pages never edited lose
// entries too. PDFium's API cannot reach those dictionaries; the saved file can be mended.
namespace pageresources {

// Gives every page of saved each resource entry the same page of original has and saved
// lacks, beside the entries saved holds. Entries PDFium names itself ("FXF1", "FXE2", ...)
// come back only when the page's content, or a form XObject it draws with the page's
// resources, still names them: those were the page's own generated content (a note's
// font that a later subset replaced, for one) and nothing else refers to them.
//
// saved must keep the object numbers of original (PDFium's save does): an entry that
// refers to an object saved still holds unchanged refers to it there, others are copied.
// original must stay alive until saved is written. Nothing happens when the page counts
// differ. Returns the number of entries put back.
int restore(QPDF& saved, QPDF& original);

}  // namespace pageresources
