// The value operations on outlines: remapping, flattening, generic titles, counting.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "PdfEditor.h"

using editortest::describe;

namespace {

// Pages count from 0 and -1 stands for no page; leaving out children makes a leaf.
OutlineNode node(const QString& title, int page, const QList<OutlineNode>& children = {})
{
    return OutlineNode{title, page, children};
}

TEST(OutlineModel, RemapKeepsParentsOfSurvivingPagesAndDropsTheRest)
{
    const QList<OutlineNode> outline = {
        node("Chapter", 0, {node("Kept", 3), node("Gone", 1)}),
        node("Lost", 2, {node("Lost too", 1)}),
        node("No page", -1, {node("Late", 4)}),
    };
    EXPECT_TRUE(PdfEditor::remapOutline(outline, {}).isEmpty());
    // Old page 3 becomes 0 and old page 4 becomes 1. Chapter's own page 0 has no entry, yet
    // Chapter stays, with page -1, because Kept below it maps; Lost goes with its whole branch,
    // since neither page 2 nor page 1 maps.
    const QMap<int, int> map{{3, 0}, {4, 1}};
    EXPECT_EQ(describe(PdfEditor::remapOutline(outline, map)), "Chapter@-1[Kept@0],No page@-1[Late@1]");
    // A -1 page never maps, even when the map has a key -1.
    EXPECT_EQ(describe(PdfEditor::remapOutline({node("X", -1)}, {{-1, 0}})), "");
}

TEST(OutlineModel, FlattenTakesTitledItemsWithPagesParentsFirst)
{
    // The list starts with an entry because flattening must append to what the caller passes in,
    // not replace it.
    QList<OutlineEntry> out{{9, "already there"}};
    // A is found although its parent has no page and is skipped; the item on page 3 is left out
    // for want of a title. C follows B despite its lower page: the tree gives the order, not the
    // page numbers.
    PdfEditor::flattenOutline({node("No dest", -1, {node("A", 2), node(QString(), 3)}),
                               node("B", 1, {node("C", 0)})},
                              out);
    ASSERT_EQ(out.size(), 4);
    EXPECT_EQ(out[0].title, "already there");
    EXPECT_EQ(out[1].title, "A");
    EXPECT_EQ(out[1].pageIndex, 2);
    EXPECT_EQ(out[2].title, "B");
    EXPECT_EQ(out[3].title, "C");
    EXPECT_EQ(out[3].pageIndex, 0);
}

TEST(OutlineModel, FlatOutlineHasEveryTitleOfAPageElseAGenericOne)
{
    struct Case { const char* name; QList<OutlineNode> outline; int pages; QString expected; };
    // In the last case page 1 has three titles, so all three stand in place of "Page 2", the
    // repeated Intro included.
    const Case cases[] = {
        {"no pages", {node("A", 0)}, 0, ""},
        {"negative count", {node("A", 0)}, -2, ""},
        {"no titles", {}, 3, "Page 1@0,Page 2@1,Page 3@2"},
        {"beyond the count", {node("Seven", 7)}, 5, "Page 1@0,Page 2@1,Page 3@2,Page 4@3,Page 5@4"},
        {"two titles, nested, same title twice",
         {node("Intro", 1, {node("Detail", 1), node("Intro", 1)}), node("End", 2)}, 3,
         "Page 1@0,Intro@1,Detail@1,Intro@1,End@2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(PdfEditor::buildFlatOutline(c.outline, c.pages)), c.expected) << c.name;
}

TEST(OutlineModel, GenericPageTitlesAreClearedAtEveryLevel)
{
    const QStringList cleared = {"Page 12", "page 3", "PAGE 4", "  Page 7", "Page   8", "Page 9 \t", "\tpage\t10 "};
    const QStringList kept = {"Page 4a", "Pages 4", "Page", "Page -1", "My Page 2", "Intro"};
    QList<OutlineNode> outline;
    // Each title gets a parent of its own, so outline[i] belongs to cleared[i] and
    // outline[cleared.size() + i] to kept[i].
    for (const QString& title : cleared + kept)
        outline.append(node("Parent", 0, {node(title, 1)}));
    outline.append(node("Page 1", 0, {node("Child", 1)}));
    PdfEditor::clearGenericPageTitles(outline);
    for (int i = 0; i < cleared.size(); ++i)
        EXPECT_TRUE(outline[i].children[0].title.isNull()) << cleared[i].toStdString();
    for (int i = 0; i < kept.size(); ++i)
        EXPECT_EQ(outline[cleared.size() + i].children[0].title, kept[i]);
    // Clearing takes the title only: the item keeps its page and its child.
    EXPECT_TRUE(outline.back().title.isNull());
    EXPECT_EQ(outline.back().children[0].title, "Child");
    EXPECT_EQ(outline.back().pageIndex, 0);
}

TEST(OutlineModel, CountIncludesEveryLevel)
{
    EXPECT_EQ(PdfEditor::countOutlineNodes({}), 0);
    // A to D make four over three levels, and E counts although it has no page.
    EXPECT_EQ(PdfEditor::countOutlineNodes({node("A", 0, {node("B", 1, {node("C", 2)}), node("D", 3)}),
                                            node("E", -1)}),
              5);
}

}  // namespace
