#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "FontSubset.h"
#include "PdfiumApi.h"
#include "PdfiumHandles.h"

class PdfiumLocker;

// The embedded font a document's text boxes draw text outside WinAnsi with: a subset of a
// system font holding the glyphs those text boxes show. Later text boxes reuse it; when
// one needs a character it lacks, a new subset with those characters and the new ones is
// embedded for it, and nothing else changes. Before a save, unify() draws every text box
// with one subset, so that the saved file holds one font (the ones it replaces are left
// out, see SavedFileTidy). Only the pages known to hold text boxes are visited: those the
// document's note ids were read from, and those text boxes were placed on.
//
// PDFium mutex held by the caller for every call, on the thread that edits or saves the
// document. No PDFium handle is kept between calls: the font is reached again through a
// text object that uses it.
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

    // Pages holding text boxes, as the document was read.
    void addTextBoxPages(const QSet<int>& pages) { m_pages.unite(pages); }

    // The font for a text box showing text on page pageIndex: the current subset when it
    // has the characters, else a new one. Call it before the caller loads the page.
    // font is null when no installed font can be embedded.
    Use acquire(FPDF_DOCUMENT doc, const QString& text, int pageIndex);

    // A text object with the font now lies on the page.
    void usedOn(int pageIndex)
    {
        m_page = pageIndex;
        m_pages.insert(pageIndex);
    }

    // When text boxes draw with more than one embedded subset: draws them all with one
    // that holds every character they show (the current one when it does) and gives their
    // appearances its glyph codes. The pages whose content changed, ascending.
    QList<int> unify(FPDF_DOCUMENT doc);

    // The appearance's name of the subset font.
    static constexpr const char* kAppearanceName = "VLFont";

private:
    // The embedded font of one of the page's note text objects, when it is the current
    // subset's; null otherwise.
    FPDF_FONT findOnPage(FPDF_PAGE page) const;
    // Embeds a subset for the characters.
    Use make(FPDF_DOCUMENT doc, const QSet<char32_t>& characters);

    FontSubset m_subset;   // the current subset; not valid until one is made
    int m_page = -1;       // a page holding a text object drawn with it
    QSet<int> m_pages;     // pages that hold, or held, text boxes
    bool m_made = false;   // a subset was embedded since the document was read
};
