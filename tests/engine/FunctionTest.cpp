/*
 * Parses PDF function dictionaries written as text and evaluates them, checking the results and
 * the limits on hostile input. The helpers turn text into an object, optionally attach stream
 * data, and pass it to parse_function with an empty object table. One large table covers the
 * sampled, exponential, stitching and calculator types; later tests cover refusals, nesting,
 * self-reference, stack size and the number readers. Only the self-listing test builds a whole
 * PDF, because it needs references that resolve.
 */
#include "EnginePdf.h"
#include "document.h"
#include "function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace quarnel;

namespace {

// Throws on a parse error because gtest's ASSERT macros cannot be used in a function that returns
// a value. Text after the first object is not noticed, as the end position is dropped.
PdfObject object(std::string_view text)
{
    std::uint64_t pos = 0;
    auto parsed = pdf_object::parse_object(as_bytes(text), pos);
    if (!parsed)
        throw std::runtime_error("test object does not parse");
    return std::move(*parsed);
}

// The dictionary text, as a stream carrying data when data is given.
std::optional<PdfFunction> parse(std::string_view dict, const std::optional<std::string>& data = std::nullopt)
{
    // With no objects in the table and no file bytes, a reference in the text resolves to nothing,
    // so these dictionaries must hold their parts directly.
    static const XrefTable noObjects;
    PdfObject parsed = object(dict);
    if (data)
        parsed = PdfObject::stream(EnginePdf::bytes(*data), *parsed.as_dict());
    return function::parse_function(parsed, noObjects, {});
}

std::string ps(std::string_view program)
{
    return std::string(program);
}

void expect_near(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what)
{
    // Stops here on a length mismatch, since the loop below indexes both vectors by the length of
    // actual. It ends only this helper; the calling test goes on to its next case.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    // The tolerance is absolute up to 1 and relative above it, because a float near 2147483647
    // cannot be held to 1e-5.
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f * std::max(1.0f, std::abs(expected[i]))) << what << " [" << i << "]";
}

}  // namespace

TEST(Function, EvaluatesEachType)
{
    // Input 0.25 is halfway through [0, 0.5], is encoded to t 0.5 and gives 0.5 from the first
    // part. Input 0.5 belongs to the second part at t 0 and gives 10, and 7 is clamped to 1 and
    // gives 20. The parts have no /N and act as linear.
    const std::string stitching =
        "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [<< /FunctionType 2 /C0 [0] "
        "/C1 [1] >> << /FunctionType 2 /C0 [10] /C1 [20] >>] >>";
    // The data bytes 00 33 66 ff read as 0, 0.2, 0.4 and 1 at (0,0), (1,0), (0,1) and (1,1). At
    // the centre all four weigh the same: 1.6 / 4 = 0.4.
    const std::string grid = "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] >>";
    // Neither /Domain nor /Range limits a calculator here: 3 through { 2 mul } gives 6. Braces
    // only group, so { dup 0.5 gt { 1 } { 0 } ifelse } on 0.7 builds 0.7 1 1 0, and ifelse then
    // drops the top three. The operands of idiv are cut to integers first, so 0.7 becomes a
    // divisor of 0 and the result is 0.
    const std::string calc = "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>";
    const struct {
        const char* what;
        std::string dict;
        // Absent data leaves a plain dictionary, which is not the same as an empty stream: a
        // sampled function then gives zeros, and a calculator has no program and returns its
        // inputs. Samples are packed without regard to byte edges: at 12 bits, 00 0f ff holds 000
        // and fff. Data with zero bytes needs an explicit length, or the string would end at the
        // first one.
        std::optional<std::string> data;
        // Missing inputs differ by type: an exponential function takes x as 0 and gives C0, while
        // a sampled one gives zeros.
        std::vector<float> inputs;
        // The length counts as well, so an empty list means the function must return no values.
        // For a calculator this is the whole stack, bottom first: 1 2 3 3 1 roll leaves 3 1 2, 2
        // index adds 3, and 2 copy adds 2 3.
        std::vector<float> expected;
    } cases[] = {
        {"exponential N 1", "<< /FunctionType 2 /C0 [0 0 1] /C1 [1 0 0] /N 1 >>", {}, {0.25f}, {0.25f, 0, 0.75f}},
        {"exponential N 2", "<< /FunctionType 2 /C0 [0 0 1] /C1 [1 0 0] /N 2 >>", {}, {0.5f}, {0.25f, 0, 0.75f}},
        {"exponential without C0 and C1", "<< /FunctionType 2 /N 2 >>", {}, {3}, {9}},
        {"exponential: domain not applied", "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [2] /N 2 >>", {}, {3}, {10}},
        {"exponential: no inputs is x 0", "<< /FunctionType 2 /C0 [4] /C1 [5] >>", {}, {}, {4}},
        {"empty dictionary is the identity", "<< >>", {}, {0.3f}, {0.3f}},
        {"stitching at the bound takes the second part at t 0", stitching, {}, {0.5f}, {10}},
        {"stitching at 0.25 takes the first part at t 0.5", stitching, {}, {0.25f}, {0.5f}},
        {"stitching clamps to its domain", stitching, {}, {7}, {20}},
        {"stitching with empty Functions", "<< /FunctionType 3 /Functions [] >>", {}, {0.5f}, {}},
        {"sampled: first input varies fastest (1, 0)", grid, std::string("\x00\x33\x66\xff", 4), {1, 0}, {0.2f}},
        {"sampled: (0, 1)", grid, std::string("\x00\x33\x66\xff", 4), {0, 1}, {0.4f}},
        {"sampled: centre interpolates", grid, std::string("\x00\x33\x66\xff", 4), {0.5f, 0.5f}, {0.4f}},
        {"sampled: too few inputs give zeros", grid, std::string("\x00\x33\x66\xff", 4), {1}, {0}},
        {"sampled: a dictionary has no samples", grid, {}, {1, 0}, {0}},
        {"sampled 16 bits, odd byte count: last whole pair read, rest zero",
         "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 16 >>",
         std::string("\xff\xff\x80\x00\x12", 5), {0.5f}, {32768.0f / 65535.0f}},
        {"sampled 16 bits: the missing sample is 0",
         "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 16 >>",
         std::string("\xff\xff\x80\x00\x12", 5), {1}, {0}},
        {"sampled 4 bits: high nibble first",
         "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 4 >>", std::string("\xf0", 1), {0},
         {1}},
        {"sampled 4 bits: then the low nibble, through Decode",
         "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Decode [10 20] /Size [2] /BitsPerSample 4 >>",
         std::string("\x3f", 1), {1}, {20}},
        {"sampled 32 bits", "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [1] /BitsPerSample 32 >>",
         std::string("\xff\xff\xff\xff", 4), {0}, {1}},
        {"sampled 12 bits across bytes",
         "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 12 >>",
         std::string("\x00\x0f\xff", 3), {1}, {1}},
        {"{ 2 mul }", calc, ps("{ 2 mul }"), {3}, {6}},
        {"{ 1 exch sub }", calc, ps("{ 1 exch sub }"), {0.25f}, {0.75f}},
        {"{ pop } without inputs", calc, ps("{ pop }"), {}, {}},
        {"{ 3 add add }: the second add drops the lone value", calc, ps("{ 3 add add }"), {1}, {}},
        {"ifelse runs both branches in line and discards three", calc,
         ps("{ dup 0.5 gt { 1 } { 0 } ifelse }"), {0.7f}, {0.7f}},
        {"7 2 idiv", calc, ps("{ 7 2 idiv }"), {}, {3}},
        {"7 0.7 idiv", calc, ps("{ 7 0.7 idiv }"), {}, {0}},
        {"7 0.4 idiv", calc, ps("{ 7 0.4 idiv }"), {}, {0}},
        {"idiv of the smallest integer by -1 saturates", calc, ps("{ -2147483648 -1 idiv }"), {}, {2147483647.0f}},
        {"2 3 exp", calc, ps("{ 2 3 exp }"), {}, {8}},
        {"roll, index, copy", calc, ps("{ 1 2 3 3 1 roll 2 index 2 copy }"), {}, {3, 1, 2, 3, 2, 3}},
        {"negative roll", calc, ps("{ 1 2 3 3 -1 roll }"), {}, {2, 3, 1}},
        {"bitshift both ways", calc, ps("{ 1 3 bitshift -16 -2 bitshift }"), {}, {8, -4}},
        {"logic and comparisons", calc, ps("{ 1 0 and 1 0 or 1 1 xor 0 not 2 2 eq 2 3 ne 3 2 ge }"), {},
         {0, 1, 0, 1, 1, 1, 1}},
        {"trigonometry in degrees", calc, ps("{ 90 sin 180 cos 1 -1 atan }"), {}, {1, -1, 135}},
        {"rounding", calc, ps("{ -2.5 round 2.5 round -1.5 truncate 1.2 ceiling -1.2 floor }"), {},
         {-3, 3, -1, 2, -2}},
        {"division by zero gives 0, logs clamp", calc, ps("{ 1 0 div 0 ln 100 log }"), {}, {0, -69.07755f, 2}},
        {"unknown tokens are skipped", calc, ps("{ 2.7 cvi foo 1 if }"), {}, {}},
        {"a calculator given as a dictionary is empty", calc, {}, {0.5f}, {0.5f}},
    };
    for (const auto& c : cases) {
        const std::optional<PdfFunction> f = parse(c.dict, c.data);
        // The check must stop the test, because the next line dereferences f.
        ASSERT_TRUE(f.has_value()) << c.what;
        expect_near(function::eval_function(*f, c.inputs), c.expected, c.what);
    }
}

TEST(Function, RefusesWhatIsNoFunction)
{
    const XrefTable noObjects;
    EXPECT_FALSE(function::parse_function(object("[1 2 3]"), noObjects, {}).has_value());
    EXPECT_FALSE(function::parse_function(object("7"), noObjects, {}).has_value());
    // The reference is well formed but names an object that the empty table lacks.
    EXPECT_FALSE(function::parse_function(object("9 0 R"), noObjects, {}).has_value());
    // These are refused from the dictionary alone, with no data attached. The 256 MiB bound fits
    // four bytes per sample: 8193 * 8192 * 4 is 32 KiB above it, and 8192 * 8192 * 4, accepted
    // below, meets it exactly. Three sizes of 4294967295 overflow a 64-bit product, so a wrapped
    // count must not slip under the bound.
    const struct {
        const char* what;
        std::string dict;
    } refused[] = {
        {"type 5", "<< /FunctionType 5 >>"},
        {"type 1", "<< /FunctionType 1 >>"},
        {"17 inputs", "<< /FunctionType 0 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] "
                      "/Range [0 1] /Size [1] >>"},
        {"BitsPerSample 0", "<< /FunctionType 0 /Range [0 1] /Size [2] /BitsPerSample 0 >>"},
        {"BitsPerSample 33", "<< /FunctionType 0 /Range [0 1] /Size [2] /BitsPerSample 33 >>"},
        {"table above 256 MiB", "<< /FunctionType 0 /Range [0 1] /Size [8193 8192] >>"},
        {"table size overflowing", "<< /FunctionType 0 /Range [0 1] /Size [4294967295 4294967295 4294967295] >>"},
    };
    for (const auto& r : refused)
        EXPECT_FALSE(parse(r.dict).has_value()) << r.what;
    // At the bounds themselves the function is kept.
    EXPECT_TRUE(parse("<< /FunctionType 0 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] "
                      "/Range [0 1] /Size [1] >>")
                    .has_value());
    EXPECT_TRUE(parse("<< /FunctionType 0 /Range [0 1] /Size [8192 8192] /BitsPerSample 32 >>").has_value());
}

TEST(Function, StitchingNestsAtMostSixteenDeep)
{
    // Wraps a constant function in the given number of stitching functions. With C0 equal to C1
    // the answer is 3 whatever each level does to its input, so only the depth can change the
    // result.
    const auto nested = [](int levels) {
        std::string text = "<< /FunctionType 2 /C0 [3] /C1 [3] >>";
        for (int i = 0; i < levels; ++i)
            text = "<< /FunctionType 3 /Functions [" + text + "] >>";
        return text;
    };
    const std::optional<PdfFunction> deepest = parse(nested(16));
    ASSERT_TRUE(deepest.has_value());
    EXPECT_EQ(function::eval_function(*deepest, {0.5f}), std::vector<float>{3});
    const std::optional<PdfFunction> tooDeep = parse(nested(17));
    // Too much depth is no parse error: the outer function is kept, the part beyond the bound is
    // left out, and evaluation finds nothing to return.
    ASSERT_TRUE(tooDeep.has_value());
    EXPECT_TRUE(function::eval_function(*tooDeep, {0.5f}).empty());
}

TEST(Function, StitchingThatListsItselfLeavesThatPartOut)
{
    EnginePdf pdf;
    const int catalog = pdf.add_catalog_with_pages({"<< /Type /Page >>"});
    // The number is reserved first because the dictionary has to name itself.
    const int self = pdf.reserve();
    const int part = pdf.add("<< /FunctionType 2 /C0 [5] /C1 [6] >>");
    // Three parts are listed with a single bound. Once the self-reference is left out, two parts
    // remain and the bound splits them at 0.5.
    pdf.set(self, "<< /FunctionType 3 /Functions [" + std::to_string(self) + " 0 R " + std::to_string(part) +
                      " 0 R " + std::to_string(part) + " 0 R] /Bounds [0.5] >>");
    auto loaded = Document::load(EnginePdf::bytes(pdf.build(catalog)));
    const Document& doc = std::get<Document>(loaded);
    // The function is passed as a reference, not as its resolved dictionary, so that the parser
    // learns the object number it must not enter again.
    const std::optional<PdfFunction> f = function::parse_function(
        PdfObject::reference({static_cast<std::uint32_t>(self), 0}), doc.xref(), doc.file());
    ASSERT_TRUE(f.has_value());
    const auto& stitching = std::get<StitchingFunction>(f->value);
    // The part listed twice is parsed twice: only the chain being parsed is refused.
    EXPECT_EQ(stitching.functions.size(), 2u);
    // Input 0.25 is halfway to the bound, so the first remaining part runs at t 0.5 and gives 5.5.
    expect_near(function::eval_function(*f, {0.25f}), {5.5f}, "first part");
}

TEST(Function, CalculatorStackHoldsAThousandValues)
{
    std::string pushes = "{";
    for (int i = 0; i < 1500; ++i)
        pushes += " 1";
    const std::optional<PdfFunction> many = parse("<< /FunctionType 4 >>", pushes + " }");
    ASSERT_TRUE(many.has_value());
    // The 500 pushes past the bound are dropped, and the evaluation still returns the rest.
    EXPECT_EQ(function::eval_function(*many, {}).size(), 1000u);

    // Doubling copies would ask for 2^40 values; each copy that would pass the bound is
    // not done.
    std::string copies = "{ 1";
    // The counts double, so the stack grows 1, 2, 4 up to 512. The next copy would make 1024 and
    // is skipped, as are the larger ones after it, which leaves 512. The min keeps the shift
    // within int, where 1 << 31 would not fit.
    for (int i = 0; i < 40; ++i)
        copies += " " + std::to_string(1 << std::min(i, 30)) + " copy";
    const std::optional<PdfFunction> doubling = parse("<< /FunctionType 4 >>", copies + " }");
    ASSERT_TRUE(doubling.has_value());
    EXPECT_EQ(function::eval_function(*doubling, {}).size(), 512u);
}

TEST(Function, ReadsNumbersAndPairs)
{
    // Null reads as an empty list, a lone number as a list of one, and entries that are not
    // numbers are passed over.
    EXPECT_EQ(function::read_numbers(nullptr), std::vector<float>{});
    const PdfObject mixed = object("[1 /x 2.5 (s) -3]");
    EXPECT_EQ(function::read_numbers(&mixed), (std::vector<float>{1, 2.5f, -3}));
    const PdfObject one = object("4");
    EXPECT_EQ(function::read_numbers(&one), std::vector<float>{4});

    const PdfObject dict = object("<< /Odd [0 1 /n 2] /One [1] /Num 5 >>");
    // The name is skipped before pairing, so the numbers are 0 1 2 and the 2 left without a
    // partner is dropped. An entry with no complete pair answers no value, not an empty list.
    EXPECT_EQ(function::read_pairs(*dict.as_dict(), "Odd"), (PairList{{0, 1}}));
    EXPECT_FALSE(function::read_pairs(*dict.as_dict(), "One").has_value());
    EXPECT_FALSE(function::read_pairs(*dict.as_dict(), "Num").has_value());
    EXPECT_FALSE(function::read_pairs(*dict.as_dict(), "None").has_value());

    // The first value becomes 10 + 0.5 * (20 - 10) = 15; a value that has no range of its own
    // passes through unchanged.
    EXPECT_EQ(function::map_to_ranges({0.5f, 0.5f}, PairList{{10, 20}}), (std::vector<float>{15, 0.5f}));
}

// A sampled function holds values only for the samples its data gives: a few bytes that
// declare 8192 x 8192 samples make four values, not 256 MiB of them, and the samples
// past the data read as 0.
TEST(Function, SampledValuesOnlyForTheSamplesTheDataHolds)
{
    const auto f = parse("<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [8192 8192] /BitsPerSample 8 >>",
                         std::string("\xff\xff\xff\xff", 4));
    ASSERT_TRUE(f);
    const auto* sampled = std::get_if<SampledFunction>(&f->value);
    ASSERT_NE(sampled, nullptr);
    // At 8 bits the four bytes make four samples, so memory follows the data and not the declared
    // size.
    EXPECT_EQ(sampled->samples.size(), 4u);
    expect_near(function::eval_function(*f, {0, 0}), {1.0f}, "a sample the data holds");
    // Input (1, 1) asks for the last sample, index 8192 * 8192 - 1, far beyond the four stored, so
    // the lookup has to check its index against the stored count.
    expect_near(function::eval_function(*f, {1, 1}), {0.0f}, "a sample past the data");
}
