#pragma once

#include <QString>

#include "FontSubset.h"
#include "PdfiumApi.h"
#include "PdfiumHandles.h"

class PdfiumLocker;

// The one embedded font a document's text boxes draw text outside WinAnsi with: a subset
// of a system font holding the glyphs those text boxes show. Later text boxes reuse it;
// when one needs a character it lacks, a new subset with every character in use is
// embedded and all text boxes of the document are drawn with it from then on, so the old
// one is no longer used (the saved file leaves it out, see SavedFileTidy).
//
// GUI thread, PDFium mutex held by the caller for every call. No PDFium handle is kept
// between calls: the font is reached again through a text object that uses it.
class NoteFont
{
public:
    // What a text object is made with. Destroy it with the PDFium mutex held, after the
    // text object has been made: the page it may hold keeps the font alive until then.
    struct Use {
        FPDF_FONT font = nullptr;
        FontSubset subset;                  // the font's own data: its glyphs and codes
        pdfium::ScopedPage sourcePage;      // the page the font was found on, if any
        pdfium::ScopedFont madeFont;        // a font embedded by this call, if any
    };

    // A document other than the last one: nothing is known about its font.
    void reset();

    // The font for a text box showing text on page pageIndex. Must be called before the
    // caller loads any page of the document, since a new subset changes the text objects
    // of every page. font is null when no installed font can be embedded.
    Use acquire(FPDF_DOCUMENT doc, const QString& text, int pageIndex);

    // A text object with the font now lies on the page.
    void usedOn(int pageIndex) { m_page = pageIndex; }

    // The appearance's name of the subset font.
    static constexpr const char* kAppearanceName = "VLFont";

private:
    // The embedded font of one of the page's note text objects, when it is the current
    // subset's; null otherwise.
    FPDF_FONT findOnPage(FPDF_PAGE page) const;
    // Embeds a new subset for the characters of every text box plus those of text and
    // redraws each text box's text, and the text of its appearance, with it.
    Use remake(FPDF_DOCUMENT doc, const QString& text);

    FontSubset m_subset;   // the current subset; not valid until one is made
    int m_page = -1;       // a page holding a text object drawn with it
};
