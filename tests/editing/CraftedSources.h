#pragma once

#include <QByteArray>

#include <map>

// Small files of shapes that once made the program's own reader of page sources (or
// PDFium's import behind it) run without bound or crash, each a page tree of one page
// (object 3, 200 x 200) with its catalogue and page tree in one object stream, which
// PDFium and qpdf read.
class CraftedSources
{
public:
    // objects: number -> value text, all written into one Flate object stream numbered
    // past them; a cross-reference stream lists them. Object 1 is the catalogue.
    static QByteArray inObjectStream(const std::map<int, QByteArray>& objects);

    // The page's link leads through a GoTo action whose /Next leads on, length actions in
    // all; withDest: the link has a /Dest of its own too, so that a mend gives the chain up;
    // secondPage: a page without links (object 5) follows.
    static QByteArray actionChain(int length, bool withDest = false, bool secondPage = false);
    // links links on the page, all with /Dest naming one array of the page and numbers
    // numbers.
    static QByteArray sharedDestination(int links, int numbers);
    // links links whose /Dest names one string of length bytes.
    static QByteArray sharedString(int links, int length);
    // The page's link names a destination of a name-tree leaf of pairs pairs, all of one
    // name.
    static QByteArray nameLeaf(int pairs);
    // An object stream whose /Length is an object it holds itself.
    static QByteArray lengthInsideItself();
    // A page whose only other object is a string of megabytes spaces, in the page's
    // object stream.
    static QByteArray inflating(int megabytes);
    // The file with its startxref some bytes off, as a damaged file has it: readers mend
    // it by reading its objects where they stand.
    static QByteArray startxrefOff(QByteArray file, int bytes);
    // A cross-reference stream with 8-byte fields (the first entry all ones) and, with
    // farIndex, a second /Index run starting near 2^63.
    static QByteArray wideFields(bool farIndex);
};
