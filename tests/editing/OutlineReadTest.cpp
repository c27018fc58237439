// Reading outlines through PDFium: depth limit, items met twice, destinations, and
// damaged (cyclic) outlines that must not keep a walk running.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "PdfEditor.h"
#include "PdfiumLibrary.h"
#include "RawPdf.h"

using namespace editortest;

namespace {

QByteArray ref(int n)
{
    return QByteArray::number(n) + " 0 R";
}

// A document of pageCount pages whose outline items are written by hand: items[k] is
// the dictionary body of item k (without << >>), in which "@k" stands for item k's
// reference and "#p" for page p's. The outline's /First is item 0.
QByteArray handOutline(int pageCount, const QList<QByteArray>& items)
{
    RawPdf raw;
    // The object numbers are reserved before any body is written, because items may refer to later
    // items, to themselves or back to earlier ones.
    const int outlines = raw.reserve();
    QList<int> numbers;
    for (int i = 0; i < items.size(); ++i)
        numbers.append(raw.reserve());
    const int catalog = raw.addCatalogWithPages(QVector<QSizeF>(pageCount, QSizeF(200, 200)),
                                                "/Outlines " + ref(outlines));
    auto expand = [&](QByteArray body) {
        // The highest number goes first: were "@1" replaced before "@12", it would match the start
        // of it and leave a stray 2 behind the reference. Pages below run downwards for the same
        // reason.
        for (int i = items.size() - 1; i >= 0; --i)
            body.replace("@" + QByteArray::number(i), ref(numbers[i]));
        for (int p = pageCount - 1; p >= 0; --p)
            body.replace("#" + QByteArray::number(p), ref(raw.pageObjects()[p]));
        return body;
    };
    for (int i = 0; i < items.size(); ++i)
        raw.set(numbers[i], "<< " + expand(items[i]) + " >>");
    // Only /First is written here, and the items carry no /Parent, /Prev or /Count unless a test
    // adds them: the walk has just /First and /Next to go by.
    raw.set(outlines, "<< /Type /Outlines /First " + ref(numbers.value(0)) + " >>");
    return raw.build(catalog);
}

QList<OutlineNode> readFile(const QTemporaryDir& dir, const QByteArray& bytes, int offset = 0)
{
    const QString path = writeFile(dir, "outline.pdf", bytes);
    // The lock is taken before the document is loaded and, being declared first, is released after
    // doc is destroyed, so every PDFium call here runs under it.
    PdfiumLocker lock;
    QString error;
    LoadedDocument doc = PdfEditor::loadDocument(path, &error);
    EXPECT_TRUE(doc) << error.toStdString();
    // The failure is already recorded above; the empty list only lets the calling test go on.
    if (!doc)
        return {};
    QList<OutlineNode> outline = PdfEditor::readOutline(doc.document(), offset);
    doc.close();
    return outline;
}

TEST(OutlineRead, DocumentWithoutOutlineGivesNothing)
{
    QTemporaryDir dir;
    EXPECT_TRUE(readFile(dir, outlinedDocument(2)).isEmpty());
}

TEST(OutlineRead, DestinationsActionsAndOffset)
{
    QTemporaryDir dir;
    // The third item's /Dest names an outline item instead of a page, and the last item has no
    // /Title, which reads as an empty title.
    const QList<QByteArray> items = {
        "/Title (Dest) /Dest [#1 /XYZ null null null] /Next @1",
        "/Title (GoTo) /A << /S /GoTo /D [#2 /Fit] >> /Next @2",
        // A destination that is no page wins over the action that has one.
        "/Title (Broken dest) /Dest [@0 /Fit] /A << /S /GoTo /D [#0 /Fit] >> /Next @3",
        "/Title (Web) /A << /S /URI /URI (https://example.org/) >> /Next @4",
        "/Title (Nothing) /Next @5",
        "/Dest [#0 /Fit]",
    };
    const QByteArray bytes = handOutline(3, items);
    EXPECT_EQ(describe(readFile(dir, bytes)),
              "Dest@1,GoTo@2,Broken dest@-1,Web@-1,Nothing@-1,@0");
    // The offset is added to pages that were found, so 1 becomes 6, while -1 stays -1 and does not
    // turn into 4.
    EXPECT_EQ(describe(readFile(dir, bytes, 5)),
              "Dest@6,GoTo@7,Broken dest@-1,Web@-1,Nothing@-1,@5");
}

TEST(OutlineRead, SixtyFourLevelsAreReadAndTheNextIsAnEmptyChild)
{
    QTemporaryDir dir;
    // Items 0 .. 65 nested one in the other: item k sits at depth k.
    QList<QByteArray> items;
    // 66 items, so that one (L65) lies below the first item past the limit and would show if the
    // walk went on.
    for (int k = 0; k <= 65; ++k) {
        QByteArray body = "/Title (L" + QByteArray::number(k) + ") /Dest [#0 /Fit]";
        if (k < 65)
            body += " /First @" + QByteArray::number(k + 1);
        items.append(body);
    }
    const QList<OutlineNode> outline = readFile(dir, handOutline(1, items));
    ASSERT_EQ(outline.size(), 1);
    const OutlineNode* level = &outline[0];
    // 63 steps down from L0 lead to L63, the 64th and last level that is read.
    for (int depth = 0; depth < 63; ++depth) {
        EXPECT_EQ(level->title, "L" + QString::number(depth));
        ASSERT_EQ(level->children.size(), 1) << depth;
        level = &level->children[0];
    }
    EXPECT_EQ(level->title, "L63");
    ASSERT_EQ(level->children.size(), 1);
    // This is item 64: it has a title and a page in the file, but past the limit it yields only an
    // empty node.
    const OutlineNode& empty = level->children[0];
    EXPECT_TRUE(empty.title.isNull());
    EXPECT_EQ(empty.pageIndex, -1);
    EXPECT_TRUE(empty.children.isEmpty());   // L65 is never read
}

TEST(OutlineRead, AnItemReachedTwiceIsReadOnlyAtItsFirstPlace)
{
    QTemporaryDir dir;
    // Item 2 is the child of both A and B. A's children are read before its next sibling, so C and
    // D land under A, and B gets an empty node, shown as "~@-1", where C would come again.
    const QList<QByteArray> items = {
        "/Title (A) /Dest [#0 /Fit] /First @2 /Next @1",
        "/Title (B) /Dest [#1 /Fit] /First @2",
        "/Title (C) /Dest [#1 /Fit] /First @3",
        "/Title (D) /Dest [#0 /Fit]",
    };
    EXPECT_EQ(describe(readFile(dir, handOutline(2, items))), "A@0[C@1[D@0]],B@1[~@-1]");
}

TEST(OutlineRead, CyclicOutlinesEndAtOnce)
{
    struct Case { const char* name; QList<QByteArray> items; QString expected; };
    // The item that closes a loop leaves one empty node and ends its chain. In the first case A
    // and B are read, then B's /Next meets A again and gives the "~@-1". An item has to count as
    // met before its children are read, or the ancestor case would go round until the depth limit.
    const Case cases[] = {
        {"top-level /Next back to the first",
         {"/Title (A) /Next @1", "/Title (B) /Next @0"}, "A@-1,B@-1,~@-1"},
        {"child chain back into itself",
         {"/Title (P) /First @1", "/Title (C1) /Next @2", "/Title (C2) /Next @1"},
         "P@-1[C1@-1,C2@-1,~@-1]"},
        {"/First back to an ancestor",
         {"/Title (A) /First @1", "/Title (B) /First @0"}, "A@-1[B@-1[~@-1]]"},
        // PDFium itself never gives an item as its own next sibling.
        {"item that is its own next", {"/Title (Self) /Next @0"}, "Self@-1"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        EXPECT_EQ(describe(readFile(dir, handOutline(1, c.items))), c.expected) << c.name;
    }
}

TEST(OutlineRead, CyclicChainBeyondTheDepthLimitEnds)
{
    // Items past the depth limit are not recorded as read; their own chain must still end.
    QTemporaryDir dir;
    QList<QByteArray> items;
    // L63 sits at the last level read, so its child, item 64, starts a chain that lies wholly past
    // the limit, where items 64 and 65 name each other as next.
    for (int k = 0; k <= 63; ++k)
        items.append("/Title (L" + QByteArray::number(k) + ") /First @" + QByteArray::number(k + 1));
    items.append("/Title (Deep) /Next @65");
    items.append("/Title (Deeper) /Next @64");
    const QList<OutlineNode> outline = readFile(dir, handOutline(1, items));
    const OutlineNode* level = &outline.at(0);
    for (int depth = 0; depth < 63; ++depth)
        level = &level->children.at(0);
    // The three empty nodes are item 64, item 65 and item 64 met again, which ends the chain.
    EXPECT_EQ(describe(level->children), "~@-1,~@-1,~@-1");
}

TEST(OutlineRead, SingleItemFormReadsFromDepthZero)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "one.pdf",
                                   outlinedDocument(2, {{"Top", 0, {{"Sub", 1, {}, {}}}, {}}}));
    PdfiumLocker lock;
    QString error;
    LoadedDocument doc = PdfEditor::loadDocument(path, &error);
    ASSERT_TRUE(doc);
    FPDF_BOOKMARK first = FPDFBookmark_GetFirstChild(doc.document(), nullptr);
    // The offset of 3 applies to the item and its children alike: Top goes from 0 to 3, Sub from 1
    // to 4.
    EXPECT_EQ(describe({PdfEditor::readOutlineLevel(doc.document(), first, 3)}), "Top@3[Sub@4]");
    // A null bookmark gives the same empty node as a repeated item.
    EXPECT_EQ(describe({PdfEditor::readOutlineLevel(doc.document(), nullptr, 3)}), "~@-1");
}

}  // namespace
