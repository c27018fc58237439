// Page text and form fields through the C interface, on generated files.
#include "ScopedDoc.h"
#include "EnginePdf.h"
#include "quarnel.h"
#include "quarnel_doc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quarnel;

namespace {



// One page showing the content with the font F1.
std::string text_pdf(const std::string& content)
{
    EnginePdf pdf;
    const int stream = pdf.add_stream("", content);
    return pdf.build(pdf.add_catalog_with_pages(
        {"<< /Type /Page /MediaBox [0 0 612 792] /Contents " + std::to_string(stream) +
         " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>"}));
}

// The text goes into the literal string unescaped, so callers must balance parentheses and escape
// backslashes themselves. Each call opens its own text object, which resets the text matrix: x and
// y are therefore page positions, not offsets from the string shown before.
std::string show(const std::string& text, double x, double y, double size = 12)
{
    return "BT /F1 " + std::to_string(size) + " Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text +
           ") Tj ET\n";
}

using TextFunction = uint32_t (*)(QuarnelDoc*, uint32_t, char*, uint32_t);

// Asks for the length first, then fills a buffer of exactly that length plus one. The buffer
// starts out as 0x7F bytes, so a zero found at the end can only have been written by the call.
// Reads page 0.
std::string text_of(QuarnelDoc* doc, TextFunction function)
{
    const uint32_t length = function(doc, 0, nullptr, 0);
    std::string out(length + 1, '\x7f');
    EXPECT_EQ(function(doc, 0, out.data(), length + 1), length);
    EXPECT_EQ(out[length], '\0');
    out.resize(length);
    return out;
}

// A form whose AcroForm lists the given field objects (bodies added in order after the
// catalog, numbered from 4: 1 pages, 2 catalog, 3 page).
std::string form_pdf(const std::vector<std::string>& fieldBodies, const std::string& fields)
{
    EnginePdf pdf;
    const int catalog = pdf.add_catalog_with_pages({"<< /Type /Page /MediaBox [0 0 100 100] >>"});
    for (const std::string& body : fieldBodies)
        pdf.add(body);
    std::string root = "<< /Type /Catalog /Pages 1 0 R /AcroForm << /Fields " + fields + " >> >>";
    // The catalog is replaced last, because its AcroForm is known only as text and the field
    // bodies must already have taken the numbers from 4 on. The new catalog has to name the page
    // tree again, as object 1.
    pdf.set(catalog, root);
    return pdf.build(catalog);
}

// kind starts at -1, which no expected list uses, so a call that leaves it unwritten shows up as a
// mismatch. The defaulted comparison lets whole lists be compared at once.
struct Field {
    std::string name, value;
    int32_t kind = -1;
    bool operator==(const Field&) const = default;
};

// Reads the leaves in index order. The buffers hold 63 bytes and a terminator, so longer names or
// values in a test case would come back cut.
std::vector<Field> fields_of(QuarnelDoc* doc)
{
    std::vector<Field> out;
    const uint32_t count = quarnel_form_field_count(doc);
    for (uint32_t i = 0; i < count; ++i) {
        char name[64], value[64];
        Field f;
        EXPECT_TRUE(quarnel_form_field(doc, i, name, sizeof name, value, sizeof value, &f.kind));
        f.name = name;
        f.value = value;
        out.push_back(f);
    }
    return out;
}

// Leaves the mutex as a fault in the engine would: the exception unwinds through the lock while it
// is held, and is then swallowed here. The tests that call this rely on the engine noticing the
// broken mutex and answering zero or false from then on.
void break_lock(BreakableMutex& mutex)
{
    try {
        BreakableLock lock(mutex);
        throw std::runtime_error("fault while held");
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

TEST(PageText, BufferContract)
{
    const ScopedDoc doc = open_doc(text_pdf(show("Hello", 100, 700)));
    ASSERT_NE(doc, nullptr);
    char buffer[16];
    // With a null buffer or no capacity the call only measures and answers the full length,
    // whatever capacity is given beside the null.
    EXPECT_EQ(quarnel_page_text(doc.get(), 0, nullptr, 0), 5u);
    EXPECT_EQ(quarnel_page_text(doc.get(), 0, nullptr, 100), 5u);
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(quarnel_page_text(doc.get(), 0, buffer, 0), 5u);
    EXPECT_EQ(buffer[0], 'x');
    // Once there is room for a byte, the answer changes meaning: it is the number of text bytes
    // copied, without the terminator. Capacity 1 holds the terminator alone, so the answer is 0,
    // and capacity 3 gives "He" and 2.
    EXPECT_EQ(quarnel_page_text(doc.get(), 0, buffer, 1), 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
    EXPECT_EQ(quarnel_page_text_plain(doc.get(), 0, buffer, 3), 2u);
    EXPECT_STREQ(buffer, "He");
    EXPECT_EQ(quarnel_page_text(doc.get(), 0, buffer, sizeof buffer), 5u);
    EXPECT_STREQ(buffer, "Hello");

    // Pages count from zero, so page 1 is already outside this one-page file. A bad page and a
    // null document both answer 0, the same as an empty page does.
    EXPECT_EQ(quarnel_page_text(doc.get(), 1, nullptr, 0), 0u);
    EXPECT_EQ(quarnel_page_text_plain(doc.get(), UINT32_MAX, buffer, sizeof buffer), 0u);
    EXPECT_EQ(quarnel_page_text(nullptr, 0, nullptr, 0), 0u);
    EXPECT_EQ(quarnel_page_text_plain(nullptr, 0, buffer, sizeof buffer), 0u);
}

TEST(PageText, CutMayFallInsideAUtf8Sequence)
{
    const ScopedDoc doc = open_doc(text_pdf(show("caf\xE9", 100, 700)));
    ASSERT_NE(doc, nullptr);
    const std::string text = text_of(doc.get(), quarnel_page_text);
    ASSERT_EQ(text, "caf\xC3\xA9");
    // The text is four characters but five bytes. Five bytes of room leave four for text, so the
    // cut falls between 0xC3 and 0xA9; callers who cut text must be ready for half a character at
    // the end.
    char buffer[5];
    EXPECT_EQ(quarnel_page_text(doc.get(), 0, buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::string(buffer), "caf\xC3");
}

// The text calls tell a page read whole from one cut short: a page whose content goes past
// its share keeps its first line but is INCOMPLETE, so that the caller takes its text
// elsewhere; a whole page is COMPLETE with the same text the other calls give.
TEST(PageText, StatusTellsACutPageFromAWholeOne)
{
    EnginePdf pdf;
    const int first = pdf.add_stream("", show("FIRST LINE", 72, 700));
    // 33 MiB of spaces draw nothing and deflate to a small stream, but use up the page's share of
    // content once inflated. Placed between the two lines of text, they leave the first one inside
    // the share and the last one outside it.
    const int filler = pdf.add_stream("/Filter /FlateDecode", EnginePdf::deflate(std::string(std::size_t{33} << 20, ' ')));
    const int last = pdf.add_stream("", show("THE END", 72, 100));
    const std::string cut = pdf.build(pdf.add_catalog_with_pages(
        {"<< /Type /Page /MediaBox [0 0 612 792] /Contents [" + std::to_string(first) + " 0 R " +
         std::to_string(filler) + " 0 R " + std::to_string(last) +
         " 0 R] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>"}));
    const struct {
        const char* what;
        std::string file;
        int32_t status;
        bool theEnd;
    } cases[] = {
        {"content past its share", cut, QUARNEL_RENDER_INCOMPLETE, false},
        {"a whole page", text_pdf(show("FIRST LINE", 72, 700) + show("THE END", 72, 100)), QUARNEL_RENDER_COMPLETE,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedDoc doc = open_doc(c.file);
        ASSERT_NE(doc, nullptr);
        for (const bool plain : {false, true}) {
            char text[64] = {};
            // 99 is a marker that neither text has as its length, so the checks below prove that
            // the call wrote the length itself.
            uint32_t length = 99;
            EXPECT_EQ(quarnel_page_text_status(doc.get(), 0, plain, text, sizeof text, &length), c.status);
            // The older calls give the same partial text for the cut page and have no way to say
            // so; only the status tells the two cases apart.
            const std::string expected = text_of(doc.get(), plain ? quarnel_page_text_plain : quarnel_page_text);
            EXPECT_EQ(std::string(text), expected);
            EXPECT_EQ(length, expected.size());
            // rfind with position 0 can match only at the start, so this asks whether the text
            // begins with the first line.
            EXPECT_EQ(expected.rfind("FIRST LINE", 0), 0u);
            EXPECT_EQ(expected.find("THE END") != std::string::npos, c.theEnd);
        }
        uint32_t length = 99;
        // A page outside the file is a failure, not an empty page, and the length is still set to
        // 0. The null-document call further down shows that the length pointer may itself be null.
        EXPECT_EQ(quarnel_page_text_status(doc.get(), 5, false, nullptr, 0, &length), QUARNEL_RENDER_FAILED);
        EXPECT_EQ(length, 0u);
    }
    EXPECT_EQ(quarnel_page_text_status(nullptr, 0, false, nullptr, 0, nullptr), QUARNEL_RENDER_FAILED);
}

TEST(PageText, EmptyPageWritesAZeroByte)
{
    // The page is not blank: it fills a rectangle and shows three spaces. Neither yields text, yet
    // a call with room still writes the terminator, unlike a call that fails.
    const ScopedDoc doc = open_doc(text_pdf("0 0 10 10 re f\nBT /F1 12 Tf 100 700 Td (   ) Tj ET\n"));
    ASSERT_NE(doc, nullptr);
    for (TextFunction function : {quarnel_page_text, quarnel_page_text_plain}) {
        char buffer[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(function(doc.get(), 0, nullptr, 0), 0u);
        EXPECT_EQ(function(doc.get(), 0, buffer, sizeof buffer), 0u);
        EXPECT_EQ(buffer[0], '\0');
    }
}

TEST(PageText, PlainOrderBreaksLinesByHalfTheSize)
{
    // At size 12 the limit is 6 units. A drop of 10, to 690, starts a new line, while a drop of 3,
    // to 697, stays on the same one. "World" is shown first in each case, so the order must come
    // from the positions and not from the content stream.
    const struct {
        double worldY;
        const char* expected;
    } cases[] = {{700, "Hello World"}, {690, "Hello\nWorld"}, {697, "Hello World"}};
    for (const auto& c : cases) {
        const ScopedDoc doc = open_doc(text_pdf(show("World", 200, c.worldY) + show("Hello", 100, 700)));
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(text_of(doc.get(), quarnel_page_text_plain), c.expected) << c.worldY;
    }
}

TEST(PageText, TwoColumnsComeOutLineByLineInReadingOrder)
{
    // The left column is shown first, then the right one; reading order goes across.
    const std::string content = show("Left one", 72, 700) + show("Left two", 72, 686) + show("Right one", 320, 700) +
                                show("Right two", 320, 686) + show("Footer", 72, 100);
    const ScopedDoc doc = open_doc(text_pdf(content));
    ASSERT_NE(doc, nullptr);
    // The layout form keeps the gap between the columns as several spaces and the tall gap above
    // the footer as one blank line. The plain form reduces these to one space and one line break.
    EXPECT_EQ(text_of(doc.get(), quarnel_page_text), "Left one    Right one\nLeft two    Right two\n\nFooter");
    EXPECT_EQ(text_of(doc.get(), quarnel_page_text_plain), "Left one Right one\nLeft two Right two\nFooter");
}

TEST(PageText, NanPositionDoesNotFault)
{
    // Infinite offsets in opposite directions leave the text position at NaN.
    const std::string huge = std::string(400, '9') + ".0";
    // 400 nines are far past the largest double, about 1.8e308, so the offset reads as infinity.
    // "Lost" is shown first but is expected last: text without a usable position is kept and
    // placed after the text that has one.
    const std::string content = "BT /F1 12 Tf 0 " + huge + " Td 0 -" + huge + " Td (Lost) Tj ET\n" +
                                show("Found", 100, 700);
    const ScopedDoc doc = open_doc(text_pdf(content));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(text_of(doc.get(), quarnel_page_text), "Found\n\nLost");
    EXPECT_EQ(text_of(doc.get(), quarnel_page_text_plain), "Found Lost");
}

TEST(PageText, BrokenFontCacheLockAnswersZero)
{
    const ScopedDoc doc = open_doc(text_pdf(show("Hello", 100, 700)));
    ASSERT_NE(doc, nullptr);
    // The font is the same as in the next test, where a lock that is merely held does not delay
    // the text. A broken one must still be noticed, and the call then answers 0 without touching
    // the buffer, not even to write a terminator.
    break_lock(doc->font_cache_lock);
    char buffer[8] = {'x'};
    EXPECT_EQ(quarnel_page_text(doc.get(), 0, nullptr, 0), 0u);
    EXPECT_EQ(quarnel_page_text_plain(doc.get(), 0, buffer, sizeof buffer), 0u);
    EXPECT_EQ(buffer[0], 'x');
}

TEST(PageText, InterpretsWithoutTheFontCacheLockAndDecodesNoImage)
{
    // A page whose font has no program takes the font-cache lock for nothing: its text is
    // read while another thread holds the lock (as a render rasterising glyphs does), and
    // its image is passed over.
    EnginePdf pdf;
    const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 "
                                     "/ColorSpace /DeviceGray /Filter /FlateDecode",
                                     EnginePdf::deflate(std::string(16, '\x80')));
    const int stream = pdf.add_stream("", "/Im Do " + show("Hello", 100, 700));
    const ScopedDoc doc = open_doc(pdf.build(pdf.add_catalog_with_pages(
        {"<< /Type /Page /MediaBox [0 0 612 792] /Contents " + std::to_string(stream) +
         " 0 R /Resources << /XObject << /Im " + std::to_string(image) +
         " 0 R >> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>"})));
    ASSERT_NE(doc, nullptr);
    // Held in an optional so that it can be released before the end of the scope, ahead of the
    // join.
    std::optional<BreakableLock> held(std::in_place, doc->font_cache_lock);
    std::promise<std::string> text;
    std::future<std::string> done = text.get_future();
    std::thread reader([&] { text.set_value(text_of(doc.get(), quarnel_page_text)); });
    // Generous: the extraction takes milliseconds; only one waiting for the lock runs out.
    const bool whileHeld = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The lock must go before the join. Were the reader waiting for it, joining first would hang
    // the test for ever; this way the reader finishes and the wait is reported as a failure.
    held.reset();
    reader.join();
    EXPECT_TRUE(whileHeld) << "the extraction waited for the font-cache lock";
    EXPECT_EQ(done.get(), "Hello");
}

TEST(FormFields, TreeLeavesWithNamesValuesAndKinds)
{
    // The cases fix the kind numbers: 0 for Tx or no FT at all, 1 for Btn, 2 for Ch and 3 for Sig.
    // Kids inherit FT but not T, so the two radio widgets get kind 1 and empty names.
    const struct {
        const char* what;
        std::vector<std::string> objects;  // numbered from 4
        // Pasted in as the value of /Fields, so it need not be an array; the case with "5" depends
        // on that.
        std::string fields;
        // Leaves in the order the tree is walked. In the value cases reals get four decimals and
        // integers none, array items are joined by a comma and a space, and a reference to a
        // dictionary gives an empty value. The lone byte 0xE9 is not valid UTF-8 and turns into
        // U+FFFD.
        std::vector<Field> expected;
    } cases[] = {
        {"radio group: two widgets without T or V",
         {"<< /FT /Btn /T (group) /Kids [5 0 R 6 0 R] >>", "<< /Parent 4 0 R /Subtype /Widget >>",
          "<< /Parent 4 0 R /Subtype /Widget >>"},
         "[4 0 R]",
         {{"", "", 1}, {"", "", 1}}},
        {"FT inherited, overridden by a kid's own, top level without FT",
         {"<< /FT /Ch /Kids [<< /T (c) >> << /T (s) /FT /Sig >> << /T (t) /FT /Tx >>] >>", "<< /T (plain) >>"},
         "[4 0 R 5 0 R]",
         {{"c", "", 2}, {"s", "", 3}, {"t", "", 0}, {"plain", "", 0}}},
        {"UTF-16 T gives an empty name, a name T its text", {"<< /T <FEFF0041> >>", "<< /T /Named >>"},
         "[4 0 R 5 0 R]",
         {{"", "", 0}, {"Named", "", 0}}},
        {"values",
         {"<< /T (n) /V /Yes >>", "<< /T (a) /V [1 2.5 (a)] >>", "<< /T (b) /V true >>", "<< /T (r) /V 4 0 R >>",
          "<< /T (q) /V -0.25 >>", "<< /T (i) /V -7 >>", "<< /T (u) /V (caf\xE9) >>"},
         "[4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R]",
         {{"n", "Yes", 0},
          {"a", "1, 2.5000, a", 0},
          {"b", "true", 0},
          {"r", "", 0},
          {"q", "-0.2500", 0},
          {"i", "-7", 0},
          {"u", "caf\xEF\xBF\xBD", 0}}},
        {"malformed entries are skipped one by one", {"<< /T (ok) >>"}, "[99 0 R 5 (text) 4 0 R]", {{"ok", "", 0}}},
        {"Kids that is not an array leaves a leaf", {"<< /T (leaf) /Kids 5 >>"}, "[4 0 R]", {{"leaf", "", 0}}},
        {"Fields not an array", {}, "5", {}},
        {"Kids cycle ends", {"<< /T (a) /Kids [5 0 R] >>", "<< /T (b) /Kids [4 0 R 6 0 R 5 0 R] >>", "<< /T (c) >>"},
         "[4 0 R]",
         {{"c", "", 0}}},
    };
    // In the cycle case the walk goes from 4 to 5, whose kids are 4, 6 and 5. Objects 4 and 5 are
    // already being visited and are passed over, which leaves 6, named "c", as the one leaf.
    for (const auto& c : cases) {
        const ScopedDoc doc = open_doc(form_pdf(c.objects, c.fields));
        ASSERT_NE(doc, nullptr) << c.what;
        EXPECT_EQ(fields_of(doc.get()), c.expected) << c.what;
    }
}

TEST(FormFields, DeepChainEndsAtTheDepthBound)
{
    std::vector<std::string> chain;
    constexpr int kDepth = 10000;
    // Body i becomes object i + 4, so a link to i + 5 names the body after it. The leaf ends up as
    // object 10004, beneath 10000 links, and is dropped without failing the call.
    for (int i = 0; i < kDepth; ++i)
        chain.push_back("<< /Kids [" + std::to_string(i + 5) + " 0 R] >>");
    chain.push_back("<< /T (bottom) >>");
    const ScopedDoc deep = open_doc(form_pdf(chain, "[4 0 R]"));
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(quarnel_form_field_count(deep.get()), 0u);

    // Within the bound the leaf is found.
    chain.erase(chain.begin(), chain.end() - 61);
    // The 61 bodies kept are 60 links and the leaf, but the links still name their old numbers.
    // They are rewritten for their new places, so that the last one points to the leaf, now object
    // 64.
    for (int i = 0; i < 60; ++i)
        chain[i] = "<< /Kids [" + std::to_string(i + 5) + " 0 R] >>";
    const ScopedDoc shallow = open_doc(form_pdf(chain, "[4 0 R]"));
    ASSERT_NE(shallow, nullptr);
    EXPECT_EQ(fields_of(shallow.get()), (std::vector<Field>{{"bottom", "", 0}}));
}

TEST(FormFields, QueryContract)
{
    const ScopedDoc doc = open_doc(form_pdf({"<< /T (abcdef) /V (value) /FT /Btn >>"}, "[4 0 R]"));
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(quarnel_form_field_count(doc.get()), 1u);
    // Every output is optional; with none given, the answer just tells whether the index exists.
    EXPECT_TRUE(quarnel_form_field(doc.get(), 0, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_FALSE(quarnel_form_field(doc.get(), 1, nullptr, 0, nullptr, 0, nullptr));

    char name[4] = {'x', 'x', 'x', 'x'}, value[8] = {'x'};
    int32_t kind = -1;
    // Each buffer is cut on its own and the call still succeeds: four bytes hold "abc" and a
    // terminator, one byte holds the terminator alone.
    EXPECT_TRUE(quarnel_form_field(doc.get(), 0, name, sizeof name, value, 1, &kind));
    EXPECT_STREQ(name, "abc");
    EXPECT_EQ(value[0], '\0');
    EXPECT_EQ(kind, 1);
    value[0] = 'x';
    // A capacity of 0 means that nothing is written, not even a terminator, although the pointer
    // is valid.
    EXPECT_TRUE(quarnel_form_field(doc.get(), 0, nullptr, 0, value, 0, nullptr));
    EXPECT_EQ(value[0], 'x');

    EXPECT_EQ(quarnel_form_field_count(nullptr), 0u);
    EXPECT_FALSE(quarnel_form_field(nullptr, 0, name, sizeof name, value, sizeof value, &kind));

    const ScopedDoc none = open_doc(text_pdf(""));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(quarnel_form_field_count(none.get()), 0u);
    EXPECT_FALSE(quarnel_form_field(none.get(), 0, nullptr, 0, nullptr, 0, nullptr));
}

TEST(FormFields, BrokenLockAnswersNoFields)
{
    const ScopedDoc doc = open_doc(form_pdf({"<< /T (a) >>"}, "[4 0 R]"));
    ASSERT_NE(doc, nullptr);
    // This call has the list built before the lock is broken, so the zero below shows that a
    // finished list is withheld too.
    ASSERT_EQ(quarnel_form_field_count(doc.get()), 1u);
    break_lock(doc->form_field_lock);
    EXPECT_EQ(quarnel_form_field_count(doc.get()), 0u);
    EXPECT_FALSE(quarnel_form_field(doc.get(), 0, nullptr, 0, nullptr, 0, nullptr));
}

TEST(FormFields, ConcurrentFirstCallsBuildTheListOnce)
{
    std::vector<std::string> objects;
    std::string fields = "[";
    for (int i = 0; i < 200; ++i) {
        objects.push_back("<< /T (f" + std::to_string(i) + ") >>");
        // Object numbers start at 4, so f0 is object 4 and f199 is object 203.
        fields += std::to_string(i + 4) + " 0 R ";
    }
    const ScopedDoc doc = open_doc(form_pdf(objects, fields + "]"));
    ASSERT_NE(doc, nullptr);
    std::vector<uint32_t> counts(8);
    std::vector<std::thread> threads;
    // The calls race to be the first to need the list. counts already has its full size and each
    // thread writes its own slot, so the threads share nothing but the document.
    for (std::size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&, t] { counts[t] = quarnel_form_field_count(doc.get()); });
    for (std::thread& thread : threads)
        thread.join();
    for (const uint32_t count : counts)
        EXPECT_EQ(count, 200u);
    // Reads the member directly, without its lock, which relies on the threads having been joined
    // above.
    const std::vector<FormField>* built = &*doc->form_fields;
    EXPECT_EQ(quarnel_form_field_count(doc.get()), 200u);
    EXPECT_EQ(&*doc->form_fields, built);
    char name[8];
    // The last index gives the last name, so the list keeps the order of the Fields array.
    EXPECT_TRUE(quarnel_form_field(doc.get(), 199, name, sizeof name, nullptr, 0, nullptr));
    EXPECT_STREQ(name, "f199");
}
