#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

#include <qpdf/QPDFObjGen.hh>

// A view of a PDF file for qpdf when an update is to be built on its catalogue, its form
// and a few of its pages (the form fields given to pages made from other files): a
// cross-reference section of its own (no /Prev), to be read after the file's bytes (see
// SplicedInput), that lists only the catalogue, its /AcroForm with the form's field list
// and default resources, the page tree, the pages to be written back with their
// annotations, the objects all these name, and the highest-numbered object, so that
// objects qpdf makes are numbered past every object of the file. qpdf (11.x) reads every
// object a file lists the first time an object is added to it; on a merged file of a
// thousand pages that alone was most of the merge. The objects left out are never read,
// and the objects written back name them by number as the file does; other objects must
// not be written from the view. Objects of the view keep their numbers, and an update
// built on it is an update of the real file.
// Any thread; touches nothing but its argument.
namespace pagetreeview {

// writtenPages: the 0-based indices of the pages the update writes back (with their
// annotations). The file is read with the program's own reader (ObjectIndex). Empty when
// the file is encrypted or that reader cannot follow it, or an object the view needs is
// not at an offset of its own (in an object stream): then the file is to be read whole.
// pages, when given and a view is made: the file's page objects in page order, as
// readers walk the tree (a node with /Kids is an inner node, the root is never a page,
// each object is taken once), so that whoever builds on the view need not read every
// page again.
// listing: whether the view lists every page or only those written back. An update that
// walks the page tree (qpdf's form helpers do) needs every page, as qpdf makes a tree in
// which it finds pages missing flat, giving each page it keeps the root as /Parent; one
// that only names pages by the objects pages gave needs none of them, and qpdf then reads
// none: it reads every object the view lists once a new object is made.
// WrittenOnlyWhenFlat: only those written back when the tree is one node whose kids are
// all pages (as in a merged file), where the walk changes no page; every page otherwise.
enum class PageListing { Every, WrittenOnly, WrittenOnlyWhenFlat };
QByteArray of(QByteArrayView file, const std::vector<int>& writtenPages = {},
              std::vector<QPDFObjGen>* pages = nullptr, PageListing listing = PageListing::Every);

}  // namespace pagetreeview
