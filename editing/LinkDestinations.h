#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <memory>
#include <vector>

// Gives the links of a file made of pages taken from other files (page operations, merge,
// Extract All) their destinations back. PDFium's page import copies a page's link
// annotations but drops a GoTo action's /D and a link's /Dest whenever they name a page,
// so every internal link of such a file leads nowhere and readers warn about each one.
// The destinations are read again from the sources, each page reference turned into the
// page's new place in the written file (the view kind and its numbers kept), and written
// as an incremental update after the file's own bytes. A named destination is written
// as the explicit one it names, unless the written file resolves the name to one of its
// pages itself. A link whose page is not in the written file, or whose destination cannot
// be read, keeps its annotation (its place and look) but loses its action: no reader
// follows it, or warns about it.
//
// qpdf work only: no PDFium call, any lock state. One thread at a time; an object keeps
// each source it has read open for its own life, so that many files made from one source
// (Extract All) read it once.
class LinkDestinations
{
public:
    struct PageOrigin {
        QString sourcePath;
        int page = -1;   // 0-based, in the source
        // Pages taken together from one source: a link leads to its page's place within
        // the same taking, so a file merged with itself keeps each copy's links in that
        // copy. A page not taken along falls back to its first place in the file.
        int take = 0;
    };

    LinkDestinations();
    ~LinkDestinations();
    LinkDestinations(const LinkDestinations&) = delete;
    LinkDestinations& operator=(const LinkDestinations&) = delete;

    // The origins of the listed pages of one source, in that order, as one taking.
    static QList<PageOrigin> run(const QString& sourcePath, const std::vector<int>& pages, int take = 0);

    // written: a whole file whose page i was made from pages[i]. The update to append to
    // it that mends its links; empty when no link needs it, or when the file cannot take
    // such an update or its pages are not those listed (logged; the file stays as written).
    QByteArray repair(const QByteArray& written, const QList<PageOrigin>& pages);

private:
    struct Source;
    // Null when the file cannot be read.
    Source* source(const QString& path);

    std::map<QString, std::unique_ptr<Source>> m_sources;
};
