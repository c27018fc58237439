#pragma once

#include <QList>
#include <QString>

#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "PageOrigin.h"
#include "PageSources.h"

class PdfValue;
class UpdateObjects;

// Gives the links of a file written by PDFium from pages of other files (or of the one it
// was read from) their destinations back. PDFium's page import copies a page's link
// annotations but drops a GoTo action's /D and a link's /Dest whenever they name a page,
// and keeps a named one, which the written file does not define (or defines for its own
// pages): every internal link of such a file would lead nowhere, or elsewhere. Each link
// is read in its source, and its destination written as the page's new place in the
// written file, the view kind and its numbers kept. A link whose page is not in the
// written file, or whose destination its source does not resolve, keeps its annotation
// (its place and look) but loses its action: no reader follows it, or warns about it. A
// page kept in place keeps its links as they are but for those that lead to a page no
// longer in the file.
// One thread at a time.
class LinkDestinations
{
public:
    // origins: page i of the written file came from origins[i].
    explicit LinkDestinations(const QList<PageOrigin>& origins);

    // Whether page i's links change, its source page being source.
    bool changes(int page, const PageSources::Page& source) const;
    // Changes page i's links in objects, which read the written file whose pages are
    // pageObjects (references, in page order). False, with nothing changed (logged),
    // when the page does not list its annotations as its source does. Throws
    // ObjectIndex::Unreadable and PdfValue::SyntaxError for objects it cannot read.
    bool mend(UpdateObjects& objects, const std::vector<PdfValue>& pageObjects, int page,
              const PageSources::Page& source) const;

private:
    enum class Change { None, Lead, Cut };
    // What becomes of one link of page i, and where it leads then.
    Change changeOf(int page, const PageSources::Annotation& link, int* place) const;
    // The first place of a source's page within one taking, and in the file as a whole.
    int placeOf(const PageOrigin& origin, int sourcePage, bool sameTake) const;

    QList<PageOrigin> m_origins;
    // Links (and lists of links) changed already: a page PDFium's import copied twice
    // (listed twice in its source's page tree) shares them with its other copy, and a
    // second change would take its own new destination for one the file held.
    mutable std::set<int> m_mended;
    std::map<std::tuple<QString, int, int>, int> m_placeInTake;
    std::map<std::pair<QString, int>, int> m_placeInFile;
};
