/*
 * Checks the small text formats and value records the annotation code relies on: unique ids,
 * default appearance strings, note ids, colour keys, type and tool names, and the defaults of the
 * record types. No document is opened; the functions are called directly, mostly over tables of
 * input and expected result. The tables fix the edge cases too, so a parser made more lenient or
 * more strict fails here.
 */
#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "AnnotKeys.h"
#include "AnnotationManager.h"
#include "QtPrinters.h"

namespace {

TEST(AnnotationManager, UidIsCounterUnderscoreMilliseconds)
{
    AnnotationManager manager;
    // The clock is read on both sides of the call, which bounds the milliseconds part without a
    // fixed time.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString uid = manager.makeUid();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const QRegularExpressionMatch m = QRegularExpression("^(\\d+)_(\\d+)$").match(uid);
    ASSERT_TRUE(m.hasMatch()) << uid.toStdString();
    EXPECT_EQ(m.captured(1), "1");
    const qint64 ms = m.captured(2).toLongLong();
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    // The counter holds the next number to give out: the first uid took 1.
    EXPECT_EQ(manager.idCounter(), 2u);
}

TEST(AnnotationManager, UidsOfTheSameMillisecondDifferInTheirCounter)
{
    AnnotationManager manager;
    // Consecutive uids almost always share their millisecond; look for a pair that does.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString a = manager.makeUid();
        const QString b = manager.makeUid();
        const QStringList pa = a.split('_'), pb = b.split('_');
        // The clock moved on between the two calls, so this pair proves nothing about the counter.
        if (pa[1] != pb[1])
            continue;
        EXPECT_EQ(pb[0].toUInt(), pa[0].toUInt() + 1);
        EXPECT_NE(a, b);
        return;
    }
    // Reached only when none of the 1000 pairs shared a millisecond.
    FAIL() << "no two uids within one millisecond";
}

TEST(AnnotationManager, ParseDefaultAppearance)
{
    struct Case {
        const char* da;
        bool found;
        float fontSize;   // -1: left untouched
        QColor color;     // invalid: left untouched
    };
    // The result is true when a size or a colour was found, and an operator without enough
    // operands before it is skipped. In "Tf 1 1 1 rg" the Tf has nothing before it, so the size
    // stays at -1, yet rg with its three numbers still gives white.
    const Case cases[] = {
        {"/Helv 9 Tf 0 0 1 rg", true, 9, QColor(0, 0, 255)},
        {"", false, -1, QColor()},
        {"1 0 0 rg", true, -1, QColor(255, 0, 0)},
        {"/Helv 9 Tf /Helv 14 Tf", true, 14, QColor()},            // the last pair wins
        {"  /Helv   12  Tf  0 1 0 rg ", true, 12, QColor(0, 255, 0)},   // runs of spaces
        {"/Helv x Tf", true, 0, QColor()},                           // not a number reads 0
        {"Tf 1 1 1 rg", true, -1, QColor(255, 255, 255)},           // "Tf" first gives no size
        {"Tf", false, -1, QColor()},
        {"0 1 rg", false, -1, QColor()},                             // too few operands
        {"/Helv 9 tf 0 0 1 RG", false, -1, QColor()},                // case-sensitive
    };
    for (const Case& c : cases) {
        QColor color;
        // Starts at a size no string yields, so an output that should be left alone can be told
        // from one set to 0.
        float size = -1;
        EXPECT_EQ(AnnotationManager::parseDefaultAppearance(c.da, &color, &size), c.found) << c.da;
        EXPECT_EQ(size, c.fontSize) << c.da;
        EXPECT_EQ(color, c.color) << c.da;
    }
}

// Subtypes without a name of their own, and the invalid -1, share the fallback "Annotation".
TEST(AnnotationManager, SubtypeNames)
{
    const std::pair<int, const char*> cases[] = {
        {FPDF_ANNOT_TEXT, "Note"},          {FPDF_ANNOT_FREETEXT, "FreeText"},
        {FPDF_ANNOT_LINE, "Line"},          {FPDF_ANNOT_SQUARE, "Rectangle"},
        {FPDF_ANNOT_CIRCLE, "Ellipse"},     {FPDF_ANNOT_HIGHLIGHT, "Highlight"},
        {FPDF_ANNOT_UNDERLINE, "Underline"}, {FPDF_ANNOT_STRIKEOUT, "Strikethrough"},
        {FPDF_ANNOT_INK, "Freehand"},       {FPDF_ANNOT_WIDGET, "Widget"},
        {FPDF_ANNOT_POLYGON, "Annotation"}, {FPDF_ANNOT_LINK, "Annotation"},
        {FPDF_ANNOT_SQUIGGLY, "Annotation"}, {-1, "Annotation"},
    };
    for (const auto& [subtype, name] : cases)
        EXPECT_EQ(AnnotationManager::subtypeName(subtype), name) << subtype;
}

TEST(AnnotKeys, NoteIdParsesStrictUnsignedDecimals)
{
    // 4294967295 is the largest quint32; one more does not wrap round but reads as 0. Since
    // refused texts also give 0, 0 cannot serve as a note id.
    const std::pair<const char*, quint32> cases[] = {
        {"1", 1}, {"42", 42}, {"007", 7}, {"4294967295", 4294967295u},
        {"4294967296", 0}, {"", 0}, {"-3", 0}, {"+3", 0}, {" 3", 0}, {"3x", 0}, {"0", 0},
    };
    for (const auto& [text, id] : cases)
        EXPECT_EQ(AnnotKeys::parseNoteId(text), id) << text;
}

TEST(AnnotKeys, ColourKeyFormatAndParse)
{
    EXPECT_EQ(AnnotKeys::formatColor(Qt::red), "255,0,0");
    // The alpha of 40 is dropped: the format has room for three channels only.
    EXPECT_EQ(AnnotKeys::formatColor(QColor(1, 22, 133, 40)), "1,22,133");

    // A wrong number of parts gives an invalid colour, while a bad part inside a triple reads as
    // 0. Values are also limited to the channel's range, so 300 becomes 255.
    const std::pair<const char*, QColor> cases[] = {
        {"255,0,0", QColor(255, 0, 0)},
        {"10,20,30", QColor(10, 20, 30)},
        {"10,x,30", QColor(10, 0, 30)},      // a part that is not a number reads 0
        {"10, 20,30", QColor(10, 0, 30)},    // no spaces in the format
        {"300,0,0", QColor(255, 0, 0)},
        {"10,20", QColor()},
        {"10,20,30,40", QColor()},
        {"", QColor()},
    };
    for (const auto& [text, color] : cases)
        EXPECT_EQ(AnnotKeys::parseColor(text), color) << text;
}

// Select, Stamp and the bare value 12 have an empty name, so a caller must expect one.
TEST(AnnotKeys, ToolNames)
{
    const std::pair<AnnotTool, const char*> cases[] = {
        {AnnotTool::Select, ""},           {AnnotTool::Comment, "Note"},
        {AnnotTool::Highlight, "Highlight"}, {AnnotTool::Underline, "Underline"},
        {AnnotTool::Strikethrough, "Strikethrough"}, {AnnotTool::Arrow, "Arrow"},
        {AnnotTool::Rectangle, "Rectangle"}, {AnnotTool::Ellipse, "Ellipse"},
        {AnnotTool::Line, "Line"},         {AnnotTool::Freehand, "Freehand"},
        {AnnotTool::Stamp, ""},            {AnnotTool::Cloud, "Cloud"},
        {static_cast<AnnotTool>(12), ""},
    };
    for (const auto& [tool, name] : cases)
        EXPECT_EQ(AnnotKeys::toolName(tool), name) << int(tool);
}

TEST(AnnotRecords, DefaultsAndMetaTypes)
{
    // An annotIndex of -1 stands for no annotation, since 0 is a valid index.
    const AnnotInfo info;
    EXPECT_EQ(info.pageIndex, 0);
    EXPECT_EQ(info.annotIndex, -1);
    EXPECT_FALSE(info.color.isValid());
    EXPECT_TRUE(info.rect.isNull());
    EXPECT_FALSE(info.signatureDraft);

    const AnnotStyle style;
    EXPECT_EQ(style.color, QColor(Qt::red));
    // Alpha 0 means that a new shape has no fill unless one is chosen.
    EXPECT_EQ(style.fillColor.alpha(), 0);
    EXPECT_EQ(style.lineWidth, 2.0f);
    EXPECT_EQ(style.opacity, 1.0f);
    EXPECT_EQ(style.fontSize, 11.0f);

    AnnotationManager manager;   // registers the names queued connections look up
    for (const char* name : {"AnnotInfo", "QList<AnnotInfo>", "AnnotStyle", "AnnotTool"})
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;
}

}  // namespace
