// The content interpreter: graphics state, paths, clips, forms and the guards that keep
// hostile content bounded. Text operators are in InterpreterTextTest.cpp.
#include "DisplayListDump.h"
#include "interpreter.h"

#include <gtest/gtest.h>

#include <string>

using namespace quarnel;

namespace {

std::string run_dump(Interpreter& interpreter, std::string_view content)
{
    return dump_display_list(interpreter.run(as_bytes(content)));
}

Resources with_forms(std::initializer_list<std::pair<const char*, std::string>> forms)
{
    Resources resources;
    for (const auto& [name, content] : forms)
        resources.xobjects.emplace(name, XObjectEntry::Form{{}, Bytes(content.begin(), content.end())});
    return resources;
}

std::size_t count_kind(const DisplayList& list, DisplayItem::Kind kind)
{
    std::size_t n = 0;
    for (const DisplayItem& item : list.items)
        n += item.kind() == kind;
    return n;
}

}  // namespace

TEST(Interpreter, GraphicsStateAndPathGoldens)
{
    const struct {
        const char* content;
        const char* dump;
        const char* pathAfter;
    } cases[] = {
        // A Q at the bottom of the stack changes nothing but is still recorded; a q and Q
        // with nothing drawn between them keep no items, nested ones neither.
        {"q Q Q", "Restore\n", ""},
        {"q q 2 w Q 1 0 0 1 5 5 cm Q", "", ""},
        {"q 0 0 m W n q Q Q", "Save\nClip eo 0 [1 0 0 1 0 0] M 0 0\nRestore\n", ""},
        {"q q", "Save\nSave\n", ""},
        // A missing leading operand reads as 0.
        {"20 m W n", "Clip eo 0 [1 0 0 1 0 0] M 0 20\n", ""},
        // cm without operands zeroes the linear part and keeps the translation.
        {"2 0 0 2 5 6 cm cm 1 1 m W n", "Clip eo 0 [0 0 0 0 5 6] M 1 1\n", ""},
        // The new matrix applies first.
        {"1 0 0 1 10 0 cm 2 0 0 2 0 0 cm 0 0 m W* n", "Clip eo 1 [2 0 0 2 10 0] M 0 0\n", ""},
        // v starts at the last point before the ClosePath.
        {"10 20 m 30 40 l h 50 60 70 80 v W n", "Clip eo 0 [1 0 0 1 0 0] M 10 20 L 30 40 h C 30 40 50 60 70 80\n",
         ""},
        {"1 2 3 4 re 5 6 7 8 v W n", "Clip eo 0 [1 0 0 1 0 0] re 1 2 3 4 C 0 0 5 6 7 8\n", ""},
        {"1 2 3 4 5 6 y", "", " C 3 4 5 6 5 6"},
        {"1 2 3 4 5 6 c h", "", " C 1 2 3 4 5 6 h"},
        // W leaves the path for the operator that follows it.
        {"0 0 m 5 5 l W", "Clip eo 0 [1 0 0 1 0 0] M 0 0 L 5 5\n", " M 0 0 L 5 5"},
        {"0 0 m n", "", ""},
        // Unknown operators, SC and sc leave no trace, operands included.
        {"/Foo 1 (x) [2] xyz 1 2 3 4 SC 5 sc 7 8 BDC EMC 3 d0 0 1 m", "", " M 0 1"},
        {"(str) /Name m", "", " M 0 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Interpreter interpreter(100, 100);
        EXPECT_EQ(run_dump(interpreter, c.content), c.dump);
        EXPECT_EQ(dump_path(interpreter.current_path()), c.pathAfter);
        EXPECT_EQ(interpreter.operand_count(), 0u);
    }
}

TEST(Interpreter, SavedStateKeepsLineWidthCapAndJoin)
{
    Interpreter interpreter(100, 100);
    interpreter.run(as_bytes("2 w 1 J 2 j q 5 w 300 J -4 j"));
    EXPECT_EQ(interpreter.graphics_states().current().line_width, 5);
    EXPECT_EQ(interpreter.graphics_states().current().line_cap, 255);
    EXPECT_EQ(interpreter.graphics_states().current().line_join, 0);
    interpreter.run(as_bytes("Q"));
    EXPECT_EQ(interpreter.graphics_states().current().line_width, 2);
    EXPECT_EQ(interpreter.graphics_states().current().line_cap, 1);
    EXPECT_EQ(interpreter.graphics_states().current().line_join, 2);
    EXPECT_EQ(interpreter.graphics_states().depth(), 1u);
}

TEST(Interpreter, ExtGStateSetsAlphasBlendAndSoftMask)
{
    Resources resources;
    SoftMask mask;
    mask.group = std::make_shared<const Bytes>(Bytes{'0'});
    ExtGStateEntry all;
    all.fill_alpha = 0.25f;
    all.stroke_alpha = 0.75f;
    all.blend_mode = static_cast<std::uint8_t>(BlendMode::Multiply);
    all.soft_mask = mask;
    ExtGStateEntry onlyCa;
    onlyCa.fill_alpha = 0.5f;
    resources.ext_gstates.emplace("All", all);
    resources.ext_gstates.emplace("OnlyCa", onlyCa);

    Interpreter interpreter(100, 100);
    interpreter.set_resources(std::move(resources));
    const GraphicsState& state = interpreter.graphics_states().current();
    interpreter.run(as_bytes("/All gs"));
    EXPECT_EQ(state.fill_alpha, 0.25f);
    EXPECT_EQ(state.stroke_alpha, 0.75f);
    EXPECT_EQ(state.blend_mode, BlendMode::Multiply);
    EXPECT_TRUE(state.soft_mask.has_value());
    // Only ca: CA and the blend mode stay, the soft mask is cleared.
    interpreter.run(as_bytes("/OnlyCa gs"));
    EXPECT_EQ(state.fill_alpha, 0.5f);
    EXPECT_EQ(state.stroke_alpha, 0.75f);
    EXPECT_EQ(state.blend_mode, BlendMode::Multiply);
    EXPECT_FALSE(state.soft_mask.has_value());
    // Unknown names, non-names and missing operands change nothing.
    interpreter.run(as_bytes("/Missing gs (All) gs gs"));
    EXPECT_EQ(state.fill_alpha, 0.5f);

    Interpreter without(100, 100);
    without.run(as_bytes("/All gs"));
    EXPECT_EQ(without.graphics_states().current(), GraphicsState());
}

TEST(Interpreter, FormIsDrawnInTheSpaceOfItsDoAfterEarlierItems)
{
    Interpreter interpreter(100, 100);
    interpreter.set_resources(with_forms({{"F1", "5 5 m W n 3 w q"}, {"Img", ""}}));
    EXPECT_EQ(run_dump(interpreter, "0 0 m W n 2 0 0 2 0 0 cm 7 w /F1 Do 1 1 m W n /Nope Do (F1) Do Do"),
              "Clip eo 0 [1 0 0 1 0 0] M 0 0\n"
              "Clip eo 0 [2 0 0 2 0 0] M 5 5\n"
              "Save\n"
              "Clip eo 0 [2 0 0 2 0 0] M 1 1\n");
    // The form's state changes end with it.
    EXPECT_EQ(interpreter.graphics_states().current().line_width, 7);
    EXPECT_EQ(interpreter.graphics_states().depth(), 1u);
}

TEST(Interpreter, PathTransformMapsEveryPoint)
{
    Path path;
    path::move_to(path, 1, 2);
    path::line_to(path, 3, 4);
    path::curve_to(path, 1, 1, 2, 2, 3, 3);
    path::close(path);
    path::rect(path, 0, 0, 2, 1);
    EXPECT_EQ(dump_path(path::transform(path, {0, 1, -1, 0, 10, 20})),
              " M 8 21 L 6 23 C 9 21 8 22 7 23 h M 10 20 L 10 22 L 9 22 L 9 20 h");
    EXPECT_EQ(dump_path(path::transform({}, {1, 0, 0, 1, 0, 0})), "");
}

// Hostile content must finish quickly and within bounded memory. What a guard cuts leaves
// the page incomplete.
TEST(InterpreterHostile, FormCyclesDrawNothingInside)
{
    {
        Interpreter interpreter(100, 100);
        interpreter.set_resources(with_forms({{"Self", "/Self Do 1 1 m W n"}}));
        EXPECT_EQ(run_dump(interpreter, "/Self Do"), "Clip eo 0 [1 0 0 1 0 0] M 1 1\n");
        EXPECT_TRUE(interpreter.budget().incomplete());
    }
    {
        Interpreter interpreter(100, 100);
        interpreter.set_resources(with_forms({{"A", "/B Do 1 1 m W n"}, {"B", "/A Do 2 2 m W n"}}));
        EXPECT_EQ(run_dump(interpreter, "/A Do /B Do"),
                  "Clip eo 0 [1 0 0 1 0 0] M 2 2\nClip eo 0 [1 0 0 1 0 0] M 1 1\n"
                  "Clip eo 0 [1 0 0 1 0 0] M 1 1\nClip eo 0 [1 0 0 1 0 0] M 2 2\n");
    }
}

TEST(InterpreterHostile, FormsNestAtMostSixteenDeep)
{
    std::vector<std::pair<const char*, std::string>> forms;
    static const char* names[] = {"F0",  "F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",
                                  "F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19"};
    Resources resources;
    for (int i = 0; i < 20; ++i) {
        const std::string content = "0 0 m W n /F" + std::to_string(i + 1) + " Do";
        resources.xobjects.emplace(names[i], XObjectEntry::Form{{}, Bytes(content.begin(), content.end())});
    }
    Interpreter interpreter(100, 100);
    interpreter.set_resources(std::move(resources));
    EXPECT_EQ(count_kind(interpreter.run(as_bytes("/F0 Do")), DisplayItem::Kind::Clip), interpreter::kMaxFormDepth);
    EXPECT_TRUE(interpreter.budget().incomplete());
}

TEST(InterpreterHostile, TenFormsPerLevelOverTenLevelsStopAtTheFormBudget)
{
    Resources resources;
    for (int level = 0; level < 10; ++level) {
        std::string content = "0 0 m W n";
        for (int i = 0; i < 10 && level < 9; ++i)
            content += " /L" + std::to_string(level + 1) + " Do";
        resources.xobjects.emplace("L" + std::to_string(level), XObjectEntry::Form{{}, Bytes(content.begin(), content.end())});
    }
    Interpreter interpreter(100, 100);
    interpreter.set_resources(std::move(resources));
    const DisplayList& list = interpreter.run(as_bytes("/L0 Do"));
    EXPECT_EQ(list.items.size(), interpreter::Budget{}.forms);
}

TEST(InterpreterHostile, BudgetsBoundFormsContentAndEntries)
{
    {
        Interpreter interpreter(100, 100);
        interpreter.set_resources(with_forms({{"F", "0 0 m W n"}}));
        interpreter.set_budget({.forms = 3});
        EXPECT_EQ(interpreter.run(as_bytes("/F Do /F Do /F Do /F Do /F Do")).items.size(), 3u);
    }
    {
        // The content budget covers the page and its forms together; a form that does
        // not fit is not drawn, and the page's content past the budget is not read.
        Interpreter interpreter(100, 100);
        interpreter.set_resources(with_forms({{"F", "0 0 m W n"}}));
        interpreter.set_budget({.content = 30});  // the page's 21 bytes and one form
        EXPECT_EQ(run_dump(interpreter, "/F Do /F Do 1 1 m W n"),
                  "Clip eo 0 [1 0 0 1 0 0] M 0 0\nClip eo 0 [1 0 0 1 0 0] M 1 1\n");
    }
    {
        Interpreter interpreter(100, 100);
        interpreter.set_budget({.content = 5});
        EXPECT_EQ(run_dump(interpreter, "0 0 m W n"), "");
        EXPECT_EQ(dump_path(interpreter.current_path()), " M 0 0");
    }
    {
        // Items and path segments share one budget; a clip that does not fit is dropped
        // whole, and later small items still fit.
        Interpreter interpreter(100, 100);
        interpreter.set_budget({.entries = 10});
        const DisplayList& list = interpreter.run(as_bytes("0 0 m 1 1 l 2 2 l W q 3 3 l 4 4 l 5 5 l 6 6 l 7 7 l W q q"));
        EXPECT_EQ(dump_display_list(list), "Clip eo 0 [1 0 0 1 0 0] M 0 0 L 1 1 L 2 2\nSave\n");
        EXPECT_EQ(interpreter.current_path().size(), 5u);
    }
}

TEST(InterpreterHostile, AMillionNestedSavesKeepTheStackBoundedAndPaired)
{
    // Each level clips, so that its q and Q are kept.
    std::string content = "q 2 w ";
    for (int i = 0; i < 1'000'000; ++i)
        content += "q W n ";
    content += "5 w ";
    for (int i = 0; i < 1'000'000; ++i)
        content += "Q ";
    Interpreter interpreter(100, 100);
    interpreter.set_budget({.entries = 1000});  // keeps the test's own list small
    interpreter.run(as_bytes(content));
    EXPECT_EQ(interpreter.graphics_states().current().line_width, 2);
    EXPECT_EQ(interpreter.graphics_states().depth(), 2u);
    EXPECT_EQ(interpreter.display_list().items.size(), 1000u);

    // The list saves only what the stack stores, and restores in pairs with it.
    std::string nest;
    for (int i = 0; i < 5000; ++i)
        nest += "q W n ";
    for (int i = 0; i < 5001; ++i)
        nest += "Q ";
    Interpreter deep(100, 100);
    deep.run(as_bytes(nest));
    std::size_t saves = 0, restores = 0;
    for (const DisplayItem& item : deep.display_list().items) {
        saves += std::holds_alternative<DisplayItem::Save>(item.value());
        restores += std::holds_alternative<DisplayItem::Restore>(item.value());
    }
    EXPECT_EQ(saves, GraphicsStateStack::kMaxDepth - 1);
    EXPECT_EQ(restores, saves + 1);  // the unmatched last Q is kept as before

    GraphicsStateStack stack;
    for (int i = 0; i < 5000; ++i)
        stack.push();
    EXPECT_EQ(stack.depth(), GraphicsStateStack::kMaxDepth);
}

TEST(InterpreterHostile, OperandStackKeepsTheLatestOperands)
{
    std::string content;
    for (int i = 0; i < 70'000; ++i)
        content += "1 ";
    content += "7 8";
    Interpreter interpreter(100, 100);
    interpreter.run(as_bytes(content));
    EXPECT_EQ(interpreter.operand_count(), interpreter::kMaxOperands);
    interpreter.run(as_bytes("m"));
    EXPECT_EQ(dump_path(interpreter.current_path()), " M 7 8");
}

TEST(InterpreterHostile, DefaultEntryAndByteBudgetsBoundWhatFormsAppend)
{
    // Each form appends 100 segments and a clip of them: 201 entries, and the clip's
    // record with its segments in bytes. Thirty thousand of them would pass the budget;
    // the page keeps what fits of both.
    std::string form;
    for (int i = 0; i < 100; ++i)
        form += "1 1 l ";
    form += "W n";
    Interpreter interpreter(100, 100);
    interpreter.set_resources(with_forms({{"F", form}}));
    std::string content;
    for (int i = 0; i < 30'000; ++i)
        content += "/F Do ";
    const DisplayList& list = interpreter.run(as_bytes(content));
    const interpreter::Budget limits;
    ASSERT_FALSE(list.items.empty());
    const std::uint64_t clipBytes = interpreter::item_bytes(list.items.front());
    EXPECT_GE(clipBytes, 100 * sizeof(PathSegment));
    EXPECT_EQ(list.items.size(), std::min(limits.entries / 201, limits.list_bytes / clipBytes));
    EXPECT_TRUE(interpreter.budget().incomplete());
    EXPECT_EQ(count_kind(list, DisplayItem::Kind::Clip), list.items.size());
}
