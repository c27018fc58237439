/*
 * Feeds short PDF texts to the object parser and checks both the value built and the position
 * where reading stopped. The expectations fix how damaged input is treated: an unreadable entry is
 * dropped and the rest kept, nesting is cut at a limit, and an object needing more values than its
 * budget is absent. The last two tests turn to the values themselves: copying, lookup and
 * equality.
 */
#include "pdf_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace quarnel;

namespace {

// object is empty when nothing could be read, but pos still counts: the parser moves it past
// whatever it consumed, even on failure.
struct Parsed {
    std::optional<PdfObject> object;
    std::uint64_t pos = 0;
};

// Callers pass temporary strings and look at the object afterwards, so this works only while
// parsed objects own their bytes and do not point into the text.
Parsed parse(std::string_view text)
{
    Parsed p;
    p.object = pdf_object::parse_object(as_bytes(text), p.pos);
    return p;
}

Bytes b(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

}  // namespace

TEST(PdfObjectParser, Strings)
{
    // In the second octal case \053 is '+', the '5' after it is a plain character, and \777 is
    // 511, kept as 0xFF. In hex strings spaces are skipped, a missing last digit counts as 0, so
    // "4" gives 0x40, and characters that are not hex digits count as 0 too. Input that ends early
    // closes the string.
    struct Case {
        std::string input;
        Bytes expected;
    } cases[] = {
        {"(a(b)c)", b("a(b)c")},
        {"(a\\)b)", b("a)b")},
        // Octal escapes of one to three digits ("de\\014ned" is TeX's "defined" with the fi
        // ligature), at most three digits read and a value past a byte kept to its low eight
        // bits; a backslash at a line's end continues the line.
        {"(\\101)", b("A")},
        {"(de\\014ned)", Bytes{'d', 'e', 0x0C, 'n', 'e', 'd'}},
        {"(\\0535\\7x\\777)", Bytes{'+', '5', 7, 'x', 0xFF}},
        {"(abc", b("abc")},
        {"(\\n\\r\\t\\b\\f)", Bytes{'\n', '\r', '\t', 8, 12}},
        {"(a\\", b("a")},
        {"(x\\\ny)", b("xy")},
        {"(x\\\r\ny)", b("xy")},
        {"<41 4>", Bytes{0x41, 0x40}},
        {"<>", Bytes{}},
        {"<zz>", Bytes{0x00}},
        {"<48656c6C6F>", b("Hello")},
        {"<", Bytes{}},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.input);
        ASSERT_TRUE(p.object) << c.input;
        ASSERT_TRUE(p.object->as_string()) << c.input;
        EXPECT_EQ(*p.object->as_string(), c.expected) << c.input;
    }
}

TEST(PdfObjectParser, NamesAndKeys)
{
    // An escape needs two characters after the '#', so "/A#4" stays as written. "/x#zz" has two,
    // but they are not hex digits and count as zero, which is why the expected string is given a
    // length: it ends in a zero byte. "/#FF" decodes to a byte that is not valid UTF-8 and gives
    // an empty name.
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"/A#42", "AB"}, {"/A#4", "A#4"}, {"/#FF", ""}, {"/", ""}, {"/Type/Page", "Type"}, {"/a#2", "a#2"},
        {"/\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}, {"/x#zz", std::string("x\0", 2)},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.input);
        ASSERT_TRUE(p.object && p.object->as_name()) << c.input;
        EXPECT_EQ(*p.object->as_name(), c.expected) << c.input;
    }
    // Keys keep their escapes; invalid UTF-8 in a key is replaced, not emptied.
    const Parsed d = parse("<< /A#42 1 /\xFF 2 >>");
    ASSERT_TRUE(d.object && d.object->as_dict());
    EXPECT_TRUE(d.object->get("A#42"));
    EXPECT_FALSE(d.object->get("AB"));
    EXPECT_TRUE(d.object->get("\xEF\xBF\xBD"));
}

TEST(PdfObjectParser, NumbersAndReferences)
{
    // pos shows how far the parser committed. In "12 0 obj" it looks ahead for a reference, finds
    // no R and goes back to 2, just behind the 12. Reference numbers keep their low bits, 32 for
    // the object and 16 for the generation: 4294967297 is 2 to the 32nd plus 1 and 65537 is 2 to
    // the 16th plus 1, so both become 1.
    struct Case {
        std::string input;
        PdfObject expected;
        std::uint64_t pos;
    } cases[] = {
        {"-5", PdfObject::integer(-5), 2},
        {"+5", PdfObject::integer(5), 2},
        {"-9223372036854775808", PdfObject::integer(INT64_MIN), 20},
        {"1.0 0 R", PdfObject::real(1.0), 3},
        {"-.5", PdfObject::real(-0.5), 3},
        {"3.", PdfObject::real(3.0), 2},
        {"1 0 R", PdfObject::reference({1, 0}), 5},
        {"1 0R", PdfObject::reference({1, 0}), 4},
        {"12 0 obj", PdfObject::integer(12), 2},
        {"7 % note\n 3 R", PdfObject::reference({7, 3}), 13},
        {"4294967297 65537 R", PdfObject::reference({1, 1}), 18},
        {"5 99999999999999999999 R", PdfObject::integer(5), 1},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.input);
        ASSERT_TRUE(p.object) << c.input;
        // Comparing the stored values also compares their types, so "3." must come out as a real
        // and not as the integer 3.
        EXPECT_EQ(p.object->value(), c.expected.value()) << c.input;
        EXPECT_EQ(p.pos, c.pos) << c.input;
    }
    // The first is one past the largest 64-bit integer; it is refused, not turned into a real.
    for (std::string bad : {"9223372036854775808", "-", "+", "1.2.3", ".", "-."})
        EXPECT_FALSE(parse(bad).object) << bad;

    const Parsed arr = parse("[1 2 R]");
    ASSERT_TRUE(arr.object && arr.object->as_array());
    // The three tokens fold into one reference, so the array has one element.
    ASSERT_EQ(arr.object->as_array()->size(), 1u);
    EXPECT_EQ((*arr.object->as_array())[0], PdfObject::reference({1, 2}));
}

TEST(PdfObjectParser, KeywordsAndPositions)
{
    // A keyword matches as a prefix and needs no delimiter behind it, so reading stops in front of
    // the x.
    Parsed p = parse("nullx");
    EXPECT_TRUE(p.object && p.object->is_null());
    EXPECT_EQ(p.pos, 4u);
    p = parse("true");
    EXPECT_TRUE(p.object && p.object->as_bool() && *p.object->as_bool());
    p = parse("  false ");
    EXPECT_TRUE(p.object && p.object->as_bool() && !*p.object->as_bool());
    // The length is passed because the literal begins with a zero byte. That byte is consumed but
    // not skipped as white space, or the 1 behind it would have been read.
    p = parse(std::string("\0 1", 3));
    EXPECT_FALSE(p.object);
    EXPECT_EQ(p.pos, 1u);
    p = parse("% only a comment");
    EXPECT_FALSE(p.object);
    EXPECT_EQ(p.pos, 16u);
    // A carriage return alone does not end a comment; the line feed does, so 42 is the first thing
    // read.
    p = parse("% comment\r still comment\n42");
    ASSERT_TRUE(p.object && p.object->as_integer());
    EXPECT_EQ(*p.object->as_integer(), 42);
}

TEST(PdfObjectParser, DictionariesAndArrays)
{
    Parsed p = parse("<< /A 1 /A 2 >>");
    ASSERT_TRUE(p.object && p.object->as_dict());
    EXPECT_EQ(p.object->as_dict()->size(), 1u);
    EXPECT_EQ(*p.object->get("A")->as_integer(), 2);

    // A value that cannot be read drops its key; the rest is still read.
    p = parse("<< /Bad ) /Good /Yes /Empty /Next [1 2] >>");
    ASSERT_TRUE(p.object);
    EXPECT_FALSE(p.object->get("Bad"));
    EXPECT_TRUE(p.object->get("Good")->is_name("Yes"));
    // /Empty has no value of its own, so the name after it is taken as its value. The array [1 2]
    // then stands where a key is expected and is passed over, leaving two entries.
    EXPECT_TRUE(p.object->get("Empty")->is_name("Next"));
    EXPECT_EQ(p.object->as_dict()->size(), 2u);

    p = parse("<< /K [1 (x) <</In true>>] ");  // unterminated: closed at the end
    ASSERT_TRUE(p.object && p.object->get("K"));
    // Refers into p, so it must not be used once p is assigned again below.
    const auto& items = *p.object->get("K")->as_array();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(*items[2].get("In")->as_bool());

    p = parse("[1 ) 2]");  // an unreadable element is skipped with one more byte
    ASSERT_TRUE(p.object && p.object->as_array());
    EXPECT_EQ(p.object->as_array()->size(), 2u);

    p = parse("<< /Empty >>");
    ASSERT_TRUE(p.object && p.object->as_dict());
    EXPECT_TRUE(p.object->as_dict()->empty());
    // The key has no value before the closing brackets and is dropped, yet the dictionary is read
    // to its end, all 12 bytes.
    EXPECT_EQ(p.pos, 12u);

    // Containers inside containers each keep exactly their own elements and pairs.
    p = parse("<< /A [<< /B 1 /B 2 /C [3] >> [4 << /D [5 6] >>] 7] /E << /F [] >> /A2 8 >>");
    ASSERT_TRUE(p.object);
    PdfDict inner;
    inner.set("B", PdfObject::integer(2));
    inner.set("C", PdfObject::array({PdfObject::integer(3)}));
    PdfDict innermost;
    innermost.set("D", PdfObject::array({PdfObject::integer(5), PdfObject::integer(6)}));
    PdfDict f;
    f.set("F", PdfObject::array({}));
    PdfDict expected;
    expected.set("A", PdfObject::array({PdfObject::dict(inner),
                                        PdfObject::array({PdfObject::integer(4), PdfObject::dict(innermost)}),
                                        PdfObject::integer(7)}));
    expected.set("E", PdfObject::dict(f));
    expected.set("A2", PdfObject::integer(8));
    EXPECT_EQ(*p.object, PdfObject::dict(expected));
}

TEST(PdfObjectParser, NestingIsBoundedAtTheLimit)
{
    // Follows the first element of each array and counts the levels. The innermost array is empty
    // and counts as well; the break keeps front() from being called on it.
    const auto depthOf = [](const PdfObject& o) {
        int depth = 0;
        for (const PdfObject* c = &o; const auto* a = c->as_array(); c = &a->front()) {
            ++depth;
            if (a->empty())
                break;
        }
        return depth;
    };
    // Exactly at the limit nothing is lost. One level more, or 5000, still gives an object, with
    // the levels past the limit left out.
    for (int levels : {pdf_object::kMaxNesting, pdf_object::kMaxNesting + 1, 5000}) {
        const Parsed p = parse(std::string(levels, '[') + std::string(levels, ']'));
        ASSERT_TRUE(p.object) << levels;
        EXPECT_EQ(depthOf(*p.object), pdf_object::kMaxNesting) << levels;
    }
    const Parsed d = parse(std::string(300, '<') + "/A 1" + std::string(300, '>'));
    EXPECT_TRUE(d.object);
}

TEST(PdfObjectParser, ObjectPastItsValueBudgetIsAbsent)
{
    // The array and its three elements are four values; the dictionary, its array and
    // the array's element three.
    struct Case {
        std::string text;
        std::uint64_t budget;
        bool present;
    } cases[] = {
        {"[1 2 3]", 4, true},
        {"[1 2 3]", 3, false},
        {"<< /A [1] >>", 3, true},
        {"<< /A [1] >>", 2, false},
        {"7", 1, true},
        {"7", 0, false},
    };
    // The budget counts values at every depth, containers included, but not keys. Running out
    // makes the whole object absent; no shortened one is returned.
    for (const Case& c : cases) {
        std::uint64_t pos = 0;
        EXPECT_EQ(pdf_object::parse_object(as_bytes(c.text), pos, c.budget).has_value(), c.present)
            << c.text << " within " << c.budget;
    }
    // Without a budget no object can run out: every value takes at least one byte.
    const std::string names = "[" + std::string(10000, '/') + "]";
    std::uint64_t pos = 0;
    const auto many = pdf_object::parse_object(as_bytes(names), pos);
    ASSERT_TRUE(many && many->as_array());
    EXPECT_EQ(many->as_array()->size(), 10000u);
}

TEST(PdfObjectParser, ReadingSomeKeysAgreesWithReadingTheWholeObject)
{
    // Values of the other keys are read past, not built; where the object ends, whether
    // it fits its budget and the kept values are those of the whole object.
    const auto wanted = [](std::string_view key) { return key == "A" || key == "B"; };
    struct Case {
        std::string text;
        std::uint64_t budget;
    } cases[] = {
        {"<< /A 1 /X [2 << /A 3 /Y (s) >>] /B /N >>", 100},
        {"<< /X << /X << /X [[[1]]] >> >> /A [4 5] /A 6 >> trailing", 100},
        {"<< /X [1 2 3] /A 1 >>", 6},  // exactly enough
        {"<< /X [1 2 3] /A 1 >>", 5},  // one value short: absent
        {"<< /X [1 ) 2] /Bad ) /A <41> /C#41 1 >>", 100},
        {"<< /X [1 2 /A 5", 100},  // unterminated
        {"[<< /X 1 /A 2 >>]", 100},  // not a dictionary: whole
        {"<< /X " + std::string(300, '[') + " /A 1 >>", 1000},
    };
    for (const Case& c : cases) {
        std::uint64_t wholeEnd = 0, someEnd = 0;
        const auto whole = pdf_object::parse_object(as_bytes(c.text), wholeEnd, c.budget);
        const auto some = pdf_object::parse_object_keys(as_bytes(c.text), someEnd, c.budget, wanted);
        EXPECT_EQ(someEnd, wholeEnd) << c.text;
        ASSERT_EQ(some.has_value(), whole.has_value()) << c.text;
        if (!whole)
            continue;
        // An object that is not a dictionary has no keys to choose from and comes back whole, with
        // the dictionary inside it unfiltered.
        if (!whole->as_dict()) {
            EXPECT_EQ(*some, *whole) << c.text;
            continue;
        }
        // Filters the fully parsed dictionary to get the expected result, so the two readers are
        // checked against each other.
        PdfDict expected;
        for (const auto& [key, value] : *whole->as_dict())
            if (wanted(key))
                expected.set(key, value);
        EXPECT_EQ(*some, PdfObject::dict(expected)) << c.text;
    }
}

TEST(PdfObject, CopiesAreDeepAndGetAnswersOnlyForDictionaries)
{
    Parsed p = parse("<< /A [1 2] /S (text) >>");
    PdfObject copy = p.object->clone();
    // Changes the copy alone: the original still has its array under A, while the copy now has 9.
    std::get<PdfDict>(copy.value()).set("A", PdfObject::integer(9));
    EXPECT_TRUE(p.object->get("A")->as_array());
    EXPECT_EQ(*copy.get("A")->as_integer(), 9);
    EXPECT_FALSE(PdfObject::integer(1).get("A"));
    const PdfObject stream = PdfObject::stream(b("data"), std::get<PdfDict>(p.object->clone().value()));
    // A stream answers get() from its own dictionary, whereas an integer, as above, answers
    // nothing.
    EXPECT_TRUE(stream.get("S"));
    EXPECT_EQ(stream.kind(), PdfObject::Kind::Stream);
    EXPECT_EQ(static_cast<int>(PdfObject::reference({}).kind()), 9);
}

TEST(PdfObject, LargeDictionariesKeepOneValuePerKey)
{
    std::string text = "<<";
    // Forty values go to 25 keys, so K0 to K14 are set twice. K3 gets 3 and then 28, while K24 is
    // set once, to 24.
    for (int i = 0; i < 40; ++i)
        text += " /K" + std::to_string(i % 25) + " " + std::to_string(i);
    text += " >>";
    const Parsed p = parse(text);
    ASSERT_TRUE(p.object && p.object->as_dict());
    const PdfDict& d = *p.object->as_dict();
    EXPECT_EQ(d.size(), 25u);
    EXPECT_EQ(*d.get("K3")->as_integer(), 28);   // the later value wins
    EXPECT_EQ(*d.get("K24")->as_integer(), 24);
    EXPECT_FALSE(d.get("K25"));

    // Equality ignores the order of entries.
    std::string reversed = "<<";
    // Writes each key once with its final value: i + 25 for those set twice above, i for the
    // others.
    for (int i = 24; i >= 0; --i)
        reversed += " /K" + std::to_string(i) + " " + std::to_string(i < 15 ? i + 25 : i);
    reversed += " >>";
    EXPECT_EQ(*parse(reversed).object, *p.object);

    // A copy of an indexed dictionary finds its keys on its own and changes apart.
    auto copy = std::make_unique<PdfDict>(d);
    PdfDict assigned;
    assigned = *copy;
    copy->set("K3", PdfObject::integer(-1));
    copy->set("New", PdfObject::integer(1));
    EXPECT_EQ(*d.get("K3")->as_integer(), 28);
    EXPECT_FALSE(d.get("New"));
    // The assigned dictionary was taken before the changes and must outlive its source, which
    // would fail if it shared entries or an index with it.
    copy.reset();
    EXPECT_EQ(assigned, d);
    EXPECT_EQ(*assigned.get("K20")->as_integer(), 20);
}
