/*
 * Builds one display list that holds an item of each kind and uses it to check two rules: the kind
 * numbers stay fixed, and a clone shares no changeable state with its source. The helpers build
 * from the inside out: a filled path goes into a cell, the cell into a tiling pattern, and that
 * pattern into the cell of another. The position of an item in the list matters, because both
 * tests find items by index.
 */
#include "display_list.h"

#include <gtest/gtest.h>

using namespace quarnel;

namespace {

// The segments stand in the order of their kind numbers, from MoveTo at 0 to Rect at 4.
// KindNumbersAreFixed compares each number with its index, so keep the order and append new kinds
// at the end.
DisplayItem::Path filled_square(float red)
{
    DisplayItem::Path path;
    path.segments = {PathSegment::MoveTo{0, 0}, PathSegment::LineTo{10, 0},
                     PathSegment::CurveTo{10, 5, 5, 10, 0, 10}, PathSegment::ClosePath{},
                     PathSegment::Rect{1, 1, 2, 2}};
    path.fill = Paint{red, 0, 0, 1};
    // Each call allocates its own mask bytes, so two lists built separately compare equal only if
    // masks are compared by content, not by pointer.
    path.soft_mask = SoftMask{std::make_shared<const Bytes>(Bytes{'0', ' ', 'g'}), 10, 10, {0, 0, 0}, 1};
    path.blend_mode = BlendMode::Multiply;
    return path;
}

// Takes the cell by value and moves it in, so a caller hands over a finished list.
DisplayItem::TilingPattern tiling(DisplayList cell)
{
    DisplayItem::TilingPattern pattern;
    pattern.cell = std::move(cell);
    pattern.bbox = {0, 0, 10, 10};
    pattern.x_step = pattern.y_step = 10;
    pattern.paint_type = 2;
    pattern.color = Paint{0, 0, 1, 1};
    return pattern;
}

// A list of every kind, whose tiling item's cell holds a second tiling item.
DisplayList every_kind()
{
    DisplayList inner;
    inner.items.push_back(filled_square(0.5f));
    DisplayList outerCell;
    outerCell.items.push_back(filled_square(0.25f));
    outerCell.items.push_back(tiling(std::move(inner)));

    DisplayList list;
    // Item i must have kind number i: the path is 0, the image 3, the shading fill 7 and the outer
    // tiling 8. The clone test uses these same indexes.
    list.items.push_back(filled_square(1));
    list.items.push_back(DisplayItem::Text{"héllo", 1, 2, 12, Paint{}, {1, 0, 0, 1, 0, 0}});
    list.items.push_back(DisplayItem::GlyphRun{{0x48, 0x1F600}, {}, 0, 0, 3, 12, Paint{}, {2, 0, 0, 2, 5, 5}});
    list.items.push_back(DisplayItem::Image{std::make_shared<const Bytes>(2 * 2 * 4, 0x80), 5, 6, 20, 30, 2, 2});
    list.items.push_back(DisplayItem::Clip{{PathSegment::Rect{0, 0, 5, 5}}, {1, 0, 0, 1, 0, 0}, 1});
    list.items.push_back(DisplayItem::Save{});
    list.items.push_back(DisplayItem::Restore{});
    list.items.push_back(DisplayItem::ShadingFill{Shading::Axial{{0}, {1}, 0, 0, 1, 0, 1, 0}, {1, 0, 0, 1, 0, 0}});
    list.items.push_back(tiling(std::move(outerCell)));
    list.items.push_back(DisplayItem::ShadingPattern{
        Shading::Mesh{{MeshTriangle{{0, 0}, {1, 0}, {0, 1}, Paint{}, Paint{}, Paint{}}}, 3}, {1, 0, 0, 1, 0, 0}});
    return list;
}

// Returns a reference into the list, so changes reach the list itself. A wrong index or another
// kind of item throws instead of giving a bad reference.
DisplayItem::TilingPattern& tiling_at(DisplayList& list, std::size_t index)
{
    return std::get<DisplayItem::TilingPattern>(list.items.at(index).value());
}

}  // namespace

TEST(DisplayList, KindNumbersAreFixed)
{
    const DisplayList list = every_kind();
    ASSERT_EQ(list.items.size(), 10u);
    for (std::size_t i = 0; i < list.items.size(); ++i)
        EXPECT_EQ(static_cast<std::size_t>(list.items[i].kind()), i);
    const auto& path = std::get<DisplayItem::Path>(list.items[0].value());
    for (std::size_t i = 0; i < path.segments.size(); ++i)
        EXPECT_EQ(static_cast<std::size_t>(path.segments[i].kind()), i);
    EXPECT_EQ(static_cast<int>(BlendMode::Exclusion), 11);
    EXPECT_EQ(static_cast<int>(LineCap::ProjectingSquare), 2);
    EXPECT_EQ(static_cast<int>(LineJoin::Bevel), 2);
}

TEST(DisplayList, CloneIsIndependentAtEveryLevel)
{
    EXPECT_TRUE(DisplayList{}.clone().items.empty());

    const DisplayList source = every_kind();
    // Built afresh rather than cloned, so the check that the source is unchanged does not itself
    // depend on clone().
    const DisplayList pristine = every_kind();
    DisplayList copy = source.clone();
    EXPECT_EQ(copy, source);

    // Change the copy at the top, in the first cell and in the cell nested in it.
    std::get<DisplayItem::Path>(copy.items[0].value()).fill->r = 0;
    // Image pixels are immutable, so the clone shares them; an image is changed by others.
    auto& image = std::get<DisplayItem::Image>(copy.items[3].value());
    // Comparing shared pointers compares addresses, so this proves sharing and not just equal
    // pixels.
    EXPECT_EQ(image.pixels, std::get<DisplayItem::Image>(source.items[3].value()).pixels);
    image.pixels = std::make_shared<const Bytes>(2 * 2 * 4, 0);
    std::get<Shading::Axial>(std::get<DisplayItem::ShadingFill>(copy.items[7].value()).shading.value()).c1[0] = 0;
    DisplayItem::TilingPattern& outer = tiling_at(copy, 8);
    outer.cell.items.push_back(DisplayItem::Save{});
    // Taken after the push above, so growth of the cell's list cannot leave this reference
    // dangling.
    DisplayItem::TilingPattern& inner = tiling_at(outer.cell, 1);
    inner.cell.items.clear();

    EXPECT_EQ(source, pristine);
    EXPECT_NE(copy, source);
    const auto& sourceInner = std::get<DisplayItem::TilingPattern>(
        std::get<DisplayItem::TilingPattern>(source.items[8].value()).cell.items[1].value());
    EXPECT_EQ(sourceInner.cell.items.size(), 1u);

    // The soft mask's content is immutable, so the copy may share it.
    const auto& maskSource = std::get<DisplayItem::Path>(source.items[0].value()).soft_mask;
    const auto& maskCopy = std::get<DisplayItem::Path>(copy.items[0].value()).soft_mask;
    // Both masks must be present before the next line dereferences them.
    ASSERT_TRUE(maskSource && maskCopy);
    EXPECT_EQ(*maskSource, *maskCopy);
}
