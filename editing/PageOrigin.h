#pragma once

#include <QList>
#include <QString>

#include <vector>

// Where one page of a file written by PDFium came from, for the update that gives the
// page back what PDFium's page import leaves out (its links' destinations, its form
// fields). A page with no source (sourcePath empty) has nothing to be given back.
struct PageOrigin
{
    QString sourcePath;
    int page = -1;   // 0-based, in the source
    // Pages taken together from one source: a link leads to its page's place within the
    // same taking, so a file merged with itself keeps each copy's links in that copy. A
    // page not taken along falls back to its first place in the file.
    int take = 0;
    // The page is the source's own page, kept by PDFium as the source has it (a document
    // changed in place: pages deleted or moved): its annotations and the destinations of
    // its links are the source's, and only a link that leads to a page no longer in the
    // file is changed (it loses its action).
    bool inPlace = false;

    bool hasSource() const { return !sourcePath.isEmpty() && page >= 0; }

    // The origins of the listed pages of one source, in that order, as one taking.
    static QList<PageOrigin> run(const QString& sourcePath, const std::vector<int>& pages, int take = 0)
    {
        QList<PageOrigin> origins;
        origins.reserve(qsizetype(pages.size()));
        for (int page : pages)
            origins.append({sourcePath, page, take, false});
        return origins;
    }
};
