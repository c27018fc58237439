/*
 * Checks how text runs placed by x, y and size become plain text, through text_order::order_text
 * and lib::plain_text. The first groups runs into lines and turns distances into spaces, wide gaps
 * and line feeds; the second joins with single spaces and line feeds. Larger y means higher on the
 * page, so the expected text starts with the largest y. Both must also cope with NaN, and
 * order_text with very many lines.
 */
#include "quarnel_doc.h"
#include "text_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace quarnel;

namespace {

TextRun run(std::string text, double x, double y, double size)
{
    return TextRun{std::move(text), x, y, size};
}

}  // namespace

TEST(TextOrder, LinesSpacingAndGapsFollowTheGeometry)
{
    // The end of a run is estimated from its text and size: the 0.3 case puts the end of "Hello"
    // at 130, or 6 units a character at size 10. World at 131.5 then leaves 1.5, and at 160 it
    // leaves 30. In the blank line case B is 24 below A and gets two line feeds; measured from the
    // dropped line it would be 12, and get one.
    const struct {
        const char* what;
        std::vector<TextRun> runs;
        std::string expected;
    } cases[] = {
        {"tolerance 5 at size 10 joins 700 and 700.4",
         {run("A", 100, 700, 10), run("B", 107, 700.4, 10)}, "A B"},
        {"tolerance 1 at size 1 parts 700 and 701.5",
         {run("A", 100, 700, 1), run("B", 100, 701.5, 1)}, "B\nA"},
        {"a run within reach of two lines joins the one made first",
         {run("a", 0, 700, 10), run("b", 0, 708, 10), run("c", 50, 704, 10)}, "b\na    c"},
        {"gap above one half gives a space", {run("Hello", 100, 700, 10), run("World", 131.5, 700, 10)},
         "Hello World"},
        {"gap of 0.3 joins directly", {run("Hello", 100, 700, 10), run("World", 130.3, 700, 10)}, "HelloWorld"},
        {"gap above the wide gap gives four spaces", {run("Hello", 100, 700, 10), run("World", 160, 700, 10)},
         "Hello    World"},
        {"trailing white space before a wide gap is trimmed",
         {run("Hello \xE2\x80\x83", 100, 700, 10), run("World", 300, 700, 10)}, "Hello    World"},
        {"12 units below: one line feed", {run("A", 0, 700, 10), run("B", 0, 688, 10)}, "A\nB"},
        {"20 units below: two line feeds", {run("A", 0, 700, 10), run("B", 0, 680, 10)}, "A\n\nB"},
        {"a blank line is dropped and spacing is measured from the last line written",
         {run("A", 0, 700, 10), run(" \xC2\xA0", 0, 688, 10), run("B", 0, 676, 10)}, "A\n\nB"},
        {"any input order comes out top down and left to right",
         {run("d", 50, 600, 10), run("c", 0, 600, 10), run("b", 50, 700, 10), run("a", 0, 700, 10)},
         "a    b\n\nc    d"},
        {"empty input", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_order::order_text(c.runs), c.expected) << c.what;
}

TEST(TextOrder, NanPositionsSortLastWithoutFault)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One NaN each in y, x and size. A plain "<" on NaN gives std::sort no valid ordering, so both
    // functions need a defined place for it: x goes last on the page, A last on its line.
    const std::vector<TextRun> runs = {run("x", 0, nan, 10), run("A", nan, 700, 10), run("B", 100, 700, nan),
                                       run("C", 0, 600, 10)};
    // A NaN size makes the mean NaN: no gap and no line distance compares as wide.
    EXPECT_EQ(text_order::order_text(runs), "BA\n\nC\n\nx");
    // The distance from C to x is NaN and does not count as a new line, so x follows C after a
    // space.
    EXPECT_EQ(lib::plain_text(runs), "B A\nC x");
}

TEST(TextOrder, ManyLinesAreOrderedWithoutSearchingEveryLine)
{
    // Lines one unit apart at size 1 never share a line; given bottom first, a linear
    // search per run would cost five billion comparisons.
    std::vector<TextRun> runs;
    constexpr int kLines = 100000;
    for (int i = 0; i < kLines; ++i)
        runs.push_back(run(std::to_string(i), 0, i, 1));
    const std::string text = text_order::order_text(runs);
    EXPECT_EQ(text.substr(0, 6), "99999\n");
    EXPECT_EQ(text.substr(text.size() - 2), "\n0");
    // Fewer line feeds would mean merged lines, more would mean double spacing or a trailing feed.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kLines - 1);
}

TEST(PlainText, OrdersTopDownAndSplitsByHalfTheSize)
{
    // Half of size 12 is 6, so 10 below starts a line and 3 below does not. World comes first in
    // two inputs to show that the order is taken from the positions.
    const struct {
        const char* what;
        std::vector<TextRun> runs;
        std::string expected;
    } cases[] = {
        {"same y", {run("World", 200, 700, 12), run("Hello", 100, 700, 12)}, "Hello World"},
        {"10 below at size 12", {run("Hello", 100, 700, 12), run("World", 200, 690, 12)}, "Hello\nWorld"},
        {"3 below at size 12", {run("World", 200, 697, 12), run("Hello", 100, 700, 12)}, "Hello World"},
        {"no runs", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lib::plain_text(c.runs), c.expected) << c.what;
}
