#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Three 400 x 300 pages sharing one /ExtGState and one /Font dictionary. Each draws,
// through a form XObject that uses the page's resources, a 30 % blue box over a line of
// text ("Under the box N" at 60, 150 in PDF space; the box covers 50..250 x 120..220), and
// the form's own text in a font only it names; /Fm1 and /GS9 are named by nothing. A page
// that loses an entry draws differently or names something it no longer has.
namespace sharedresources {

QByteArray document();

// What the pages of the file at path lack of the document's resource entries, one
// "<page reference> <category> <name>" line each, read with qpdf's JSON; *pages receives
// the number of pages seen.
QStringList missingEntries(const QString& path, int* pages);

}  // namespace sharedresources
