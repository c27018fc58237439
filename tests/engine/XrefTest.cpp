#include "EnginePdf.h"
#include "xref.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace quarnel;

namespace {

std::string error_of(const std::string& file)
{
    auto r = xref::find_startxref(as_bytes(file));
    const std::string* e = std::get_if<std::string>(&r);
    return e ? *e : std::string();
}

xref::StartxrefResult read(const std::string& file)
{
    auto r = xref::find_startxref(as_bytes(file));
    if (auto* e = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << *e;
        return {};
    }
    return std::move(std::get<xref::StartxrefResult>(r));
}

std::optional<PdfObject> resolve(const xref::StartxrefResult& r, const std::string& file, std::uint32_t n)
{
    return r.table.resolve(as_bytes(file), n);
}

// Appends an incremental update section: the given objects at fresh offsets and a
// classic table (and trailer) for them, with /Prev to the previous startxref.
std::string append_update(std::string file, const std::vector<std::pair<int, std::string>>& objects,
                          const std::string& trailerEntries)
{
    const std::size_t at = file.rfind("startxref");
    const std::string prev = file.substr(at + 10, file.find('\n', at + 10) - (at + 10));
    std::string table = "xref\n";
    std::vector<std::size_t> offsets;
    for (const auto& [n, body] : objects) {
        offsets.push_back(file.size());
        file += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t xrefAt = file.size();
    for (std::size_t i = 0; i < objects.size(); ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "%d 1\n%010zu 00000 n \n", objects[i].first, offsets[i]);
        table += line;
    }
    file += table + "trailer\n<< /Prev " + prev + " " + trailerEntries + " >>\nstartxref\n" +
            std::to_string(xrefAt) + "\n%%EOF\n";
    return file;
}

}  // namespace

TEST(XrefTable, EntriesAreFoundWhereverTheirNumbersLie)
{
    // Numbers far past the count of entries are kept apart from the table indexed by
    // number; that table growing past them later must not hide them, nor let a later
    // (older) entry replace them.
    const auto at = [](std::uint64_t offset) {
        XrefEntry e;
        e.location = XrefEntry::Offset{offset};
        e.in_use = true;
        return e;
    };
    XrefTable table;
    const std::uint32_t far[] = {5000, 0xFFFFFFFFu, 70000};
    for (std::uint32_t n : far)
        table.insert_if_absent(n, at(n));
    for (std::uint32_t n = 0; n < 3000; ++n)
        table.insert_if_absent(n, at(n));
    table.insert_if_absent(6000, at(6000));  // grows the indexed table past 5000
    for (std::uint32_t n : far)
        table.insert_if_absent(n, at(1));

    EXPECT_EQ(table.size(), 3004u);
    for (std::uint32_t n : {0u, 2999u, 5000u, 6000u, 70000u, 0xFFFFFFFFu}) {
        const XrefEntry* e = table.find(n);
        ASSERT_TRUE(e) << n;
        EXPECT_EQ(std::get<XrefEntry::Offset>(e->location).offset, n) << n;
    }
    for (std::uint32_t n : {3000u, 4999u, 5999u, 6001u, 69999u})
        EXPECT_FALSE(table.find(n)) << n;

    const std::vector<std::uint32_t> numbers = table.numbers();
    ASSERT_EQ(numbers.size(), 3004u);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(std::vector<std::uint32_t>(numbers.end() - 4, numbers.end()),
              (std::vector<std::uint32_t>{5000, 6000, 70000, 0xFFFFFFFFu}));
}

TEST(XrefReader, ErrorTexts)
{
    EXPECT_EQ(error_of("%PDF-1.7\nno keyword here"), "startxref not found");
    EXPECT_EQ(error_of("%PDF-1.7\nstartxref\n%%EOF"), "bad startxref offset");
    EXPECT_EQ(error_of("%PDF-1.7\nstartxref\n99999999999999999999999\n%%EOF"), "bad startxref offset");
    EXPECT_EQ(error_of("%PDF\n1 0 obj 42 endobj\nstartxref\n5\n"), "XRef stream: no dict");
    EXPECT_EQ(error_of("%PDF\n1 0 obj << /Type /XRef >> endobj\nstartxref\n5\n"), "XRef stream: no stream keyword");
    EXPECT_EQ(error_of("%PDF\n1 0 obj << /W [1 2] >> stream\nxx\nendstream\nstartxref\n5\n"),
              "XRef stream: /W too short");
    EXPECT_EQ(error_of("%PDF\n1 0 obj << /W [0 0 0] >> stream\nxx\nendstream\nstartxref\n5\n"),
              "XRef stream: zero entry size");
    // "startxref" beginning more than 1024 bytes before the end is not found.
    EnginePdf pdf;
    const int root = pdf.add_catalog_with_pages({"<< /Type /Page >>"});
    const std::string good = pdf.build(root);
    EXPECT_EQ(error_of(good), "");
    EXPECT_EQ(error_of(good + std::string(1024 - 8, ' ')), "startxref not found");
    EXPECT_EQ(error_of(good + std::string(1024 - 9 - 20, ' ')), "");
    // An offset past the end reads nothing, without an error.
    const auto empty = read("%PDF\nstartxref\n% comment line\n999999\n%%EOF");
    EXPECT_EQ(empty.table.size(), 0u);
    EXPECT_TRUE(empty.trailer.empty());
}

TEST(XrefReader, ClassicTablesAlongPrev)
{
    EnginePdf pdf;
    const int root = pdf.add_catalog_with_pages({"<< /Type /Page >>"});
    const int value = pdf.add("(old)");
    const int freed = pdf.add("(in use in the old section)");
    const std::string base = pdf.build(root, "/Info 1 0 R /Old true");
    // The update replaces one object and frees another; its trailer wins for shared keys.
    std::string updated = append_update(base, {{value, "(new)"}}, "/Info 2 0 R /Size 6");
    // A free entry in the newest table hides the older in-use one. The new subsection goes
    // after the table's start, so startxref stays right.
    updated.insert(updated.rfind("trailer"), std::to_string(freed) + " 1\n0000000000 00001 f \n");
    const auto r = read(updated);
    EXPECT_EQ(*resolve(r, updated, value)->as_string(), EnginePdf::bytes("new"));
    EXPECT_FALSE(resolve(r, updated, freed));
    EXPECT_EQ(r.trailer.get("Info")->as_reference()->number, 2u);
    EXPECT_TRUE(r.trailer.get("Old"));
    EXPECT_TRUE(r.trailer.get("Root"));
}

TEST(XrefReader, ClassicTableOddities)
{
    const std::string objects = "%PDF-1.7\n1 0 obj (one) endobj\n";
    // Count larger than the lines present: the table ends at the end of the data.
    std::string file = objects + "xref\n0 9\n0000000000 65535 f \n0000000009 00000 n \n";
    file += "startxref\n" + std::to_string(objects.size()) + "\n";
    auto r = read(file);
    EXPECT_EQ(*resolve(r, file, 1)->as_string(), EnginePdf::bytes("one"));

    // A header line with one token ends the table before its trailer.
    file = objects + "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \nbogus\ntrailer << /Root 1 0 R >>\n";
    file += "startxref\n" + std::to_string(objects.size()) + "\n";
    r = read(file);
    EXPECT_EQ(r.table.size(), 2u);
    EXPECT_TRUE(r.trailer.empty());

    // CR-only line ends, short entry lines counted but skipped, a zero count skipped.
    file = objects + "xref\r5 0\r0 3\rjunk\r0000000009 00007 n\r0000000009 00000 f\rtrailer<</Size 3>>";
    file += "startxref\n" + std::to_string(objects.size()) + "\n";
    r = read(file);
    EXPECT_FALSE(r.table.find(0));
    ASSERT_TRUE(r.table.find(1));
    EXPECT_EQ(r.table.find(1)->generation, 7);
    EXPECT_TRUE(r.table.find(1)->in_use);
    EXPECT_FALSE(r.table.find(2)->in_use);
    EXPECT_TRUE(r.trailer.get("Size"));

    // /Prev pointing at its own section: nine passes, then success.
    file = objects + "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer << /Prev " +
           std::to_string(objects.size()) + " >>\nstartxref\n" + std::to_string(objects.size()) + "\n";
    r = read(file);
    EXPECT_EQ(r.table.size(), 2u);

    std::uint64_t pos = 0;
    const std::string lines = "  a b \r\n\nc";
    EXPECT_EQ(xref::read_line(as_bytes(lines), pos), "a b");
    EXPECT_EQ(pos, 8u);
    EXPECT_EQ(xref::read_line(as_bytes(lines), pos), "");
    EXPECT_EQ(xref::read_line(as_bytes(lines), pos), "c");
}

TEST(XrefReader, StreamsAndObjectStreams)
{
    EnginePdf pdf;
    const int root = pdf.add_catalog_with_pages({"<< /Type /Page /MediaBox [0 0 100 200] >>"});
    const int packedInt = pdf.add("42");
    const int packedDict = pdf.add("<< /Kind /Packed /Items [1 2 3] >>");
    const std::string file = pdf.build_with_xref_stream(root, {root, packedInt, packedDict});
    const auto r = read(file);
    EXPECT_EQ(*resolve(r, file, packedInt)->as_integer(), 42);
    EXPECT_TRUE(resolve(r, file, packedDict)->get("Kind")->is_name("Packed"));
    EXPECT_TRUE(resolve(r, file, root)->get("Pages"));
    // The stream dictionary is the trailer: /W and /Type land in it too.
    EXPECT_TRUE(r.trailer.get("W"));
    EXPECT_TRUE(r.trailer.get("Type")->is_name("XRef"));
    // Resolving again (from the cache of decoded containers) gives the same.
    EXPECT_EQ(resolve(r, file, packedInt)->value(), PdfObject::integer(42).value());
    EXPECT_TRUE(r.table.resolve_if_ref(as_bytes(file), PdfObject::reference({999, 0})).is_null());
    EXPECT_EQ(r.table.resolve_if_ref(as_bytes(file), PdfObject::integer(5)).value(), PdfObject::integer(5).value());
}

TEST(XrefReader, StreamWidthsAndIndex)
{
    // Objects at known offsets, and hand-made cross-reference streams over them.
    const std::string objects = "%PDF-1.7\n1 0 obj (one) endobj\n2 0 obj (two) endobj\n";
    const auto with = [&](const std::string& dictEntries, const std::string& rows) {
        std::string f = objects;
        const std::size_t at = f.size();
        f += "9 0 obj << " + dictEntries + " /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
             "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF";
        return f;
    };
    // No /W: widths 1, 2, 1.
    std::string f = with("/Size 2", std::string("\x00\x00\x00\x00\x01\x00\x09\x00", 8));
    auto r = read(f);
    EXPECT_EQ(*resolve(r, f, 1)->as_string(), EnginePdf::bytes("one"));
    EXPECT_FALSE(resolve(r, f, 0));
    // /W [0 2 0] makes every entry type 1 with generation 0; /Index picks the numbers.
    f = with("/W [0 2 0] /Index [2 1 1 1]", std::string("\x00\x1E\x00\x09", 4));
    r = read(f);
    EXPECT_EQ(*resolve(r, f, 2)->as_string(), EnginePdf::bytes("two"));
    EXPECT_EQ(*resolve(r, f, 1)->as_string(), EnginePdf::bytes("one"));
    // Widths that do not fit the data give no entries; a negative width is huge.
    f = with("/W [1 -1 1] /Size 1", std::string("\x01\x00\x09\x00", 4));
    r = read(f);
    EXPECT_EQ(r.table.size(), 0u);
    // Rows beyond the data end the section quietly.
    f = with("/W [1 1 1] /Index [1 100]", std::string("\x01\x09\x00\x01", 4));
    r = read(f);
    EXPECT_EQ(r.table.size(), 1u);
}

TEST(XrefReader, ObjectStreamLookupByNumberAndSelfContainer)
{
    // Container 3 holds object 5 at header index 0; the table claims index 7 for it.
    const std::string header = "5 0 ";
    const std::string body = header + "(five)";
    std::string f = "%PDF-1.7\n";
    const std::size_t at3 = f.size();
    f += "3 0 obj << /Type /ObjStm /N 1 /First " + std::to_string(header.size()) + " /Length " +
         std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream\nendobj\n";
    const std::size_t xrefAt = f.size();
    std::string rows;
    const auto row = [&](int type, std::uint32_t a, std::uint16_t b) {
        rows += EnginePdf::xref_stream_row(type, a, b);
    };
    row(1, static_cast<std::uint32_t>(at3), 0);  // 3
    row(2, 3, 7);                                // 5: index past the header
    row(2, 6, 0);                                // 6: its own container
    row(2, 3, 0);                                // 7: index 0 is object 5's slot
    f += "9 0 obj << /W [1 4 2] /Index [3 1 5 3] /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
         "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF";
    const auto r = read(f);
    EXPECT_EQ(*resolve(r, f, 5)->as_string(), EnginePdf::bytes("five"));
    EXPECT_FALSE(resolve(r, f, 6));
    EXPECT_EQ(*resolve(r, f, 7)->as_string(), EnginePdf::bytes("five"));
}

TEST(XrefReader, StreamLengthsAndEndstream)
{
    // A classic table over objects 1 to n, each found by its "k 0 obj" header.
    const auto single = [](const std::string& objects, int n) {
        std::string f = "%PDF-1.7\n" + objects;
        const std::size_t xrefAt = f.size();
        f += "xref\n0 " + std::to_string(n + 1) + "\n";
        for (int k = 0; k <= n; ++k) {
            const std::size_t p = f.find(std::to_string(k) + " 0 obj");
            char line[32];
            std::snprintf(line, sizeof line, "%010zu 00000 %c \n", p == std::string::npos ? 0 : p,
                          p == std::string::npos || k == 0 ? 'f' : 'n');
            f += line;
        }
        f += "trailer << >>\nstartxref\n" + std::to_string(xrefAt) + "\n";
        return f;
    };
    // /Length 0 with an empty body, /Length by reference, a wrong /Length, no endstream.
    const std::string f = single(
        "1 0 obj << /Length 0 >> stream\nendstream endobj\n"
        "2 0 obj << /Length 3 0 R >> stream\nabcdef\nendstream endobj\n"
        "3 0 obj 4 endobj\n"
        "4 0 obj << /Length 99999 >> stream\r\nxyz\r\nendstream endobj\n"
        "5 0 obj << /Length 5 0 R >> stream\nself\nendstream endobj\n"
        "6 0 obj 123 stream\nnot a dict\nendstream endobj\n",
        6);
    const auto r = read(f);
    ASSERT_TRUE(resolve(r, f, 1) && resolve(r, f, 1)->as_stream());
    EXPECT_TRUE(resolve(r, f, 1)->as_stream()->data.empty());
    EXPECT_EQ(resolve(r, f, 2)->as_stream()->data, EnginePdf::bytes("abcd"));
    EXPECT_EQ(resolve(r, f, 4)->as_stream()->data, EnginePdf::bytes("xyz"));
    EXPECT_EQ(resolve(r, f, 5)->as_stream()->data, EnginePdf::bytes("self"));
    EXPECT_EQ(*resolve(r, f, 6)->as_integer(), 123);

    EXPECT_EQ(as_text(xref::find_endstream(as_bytes("abc"), 0)), "abc");
    EXPECT_EQ(as_text(xref::find_endstream(as_bytes("\nendstream"), 0)), "");
}

TEST(XrefReader, ConcurrentResolutionSharesTheObjectStreamCache)
{
    // More containers than the cache holds, resolved from several threads at once, so
    // that lookups, inserts and evictions interleave.
    EnginePdf pdf;
    const int root = pdf.add_catalog_with_pages({"<< /Type /Page >>"});
    std::set<int> packed{root};
    std::vector<int> numbers;
    for (int i = 0; i < 60; ++i) {
        numbers.push_back(pdf.add("<< /Value " + std::to_string(i) + " >>"));
        packed.insert(numbers.back());
    }
    const std::string file = pdf.build_with_xref_stream(root, packed, {}, 3);
    const auto r = read(file);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (std::size_t i = 0; i < numbers.size(); ++i) {
                    const std::size_t k = (i * 7 + static_cast<std::size_t>(t) * 13 + static_cast<std::size_t>(round)) %
                                          numbers.size();
                    const auto o = resolve(r, file, static_cast<std::uint32_t>(numbers[k]));
                    if (!o || !o->get("Value") || *o->get("Value")->as_integer() != static_cast<std::int64_t>(k))
                        ++wrong;
                }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(XrefReader, ObjectStreamHeaderPastItsBudgetMakesEveryMemberAbsent)
{
    // A small deflated container whose header repeats the pair "1 0": two values a pair
    // against a budget of kMinObjectStreamBudget values.
    const auto file_with_pairs = [](std::uint64_t pairs) {
        std::string header;
        for (std::uint64_t i = 0; i < pairs; ++i)
            header += "1 0 ";
        const std::string data = EnginePdf::deflate(header + "(one)");
        std::string f = "%PDF-1.7\n";
        const std::size_t at = f.size();
        f += "2 0 obj << /Type /ObjStm /First " + std::to_string(header.size()) + " /Filter /FlateDecode /Length " +
             std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
        const std::string rows = EnginePdf::xref_stream_row(2, 2, 0) + EnginePdf::xref_stream_row(1, at, 0);
        const std::size_t xrefAt = f.size();
        f += "3 0 obj << /W [1 4 2] /Index [1 2] /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
             "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF";
        return f;
    };
    const std::uint64_t most = xref::kMinObjectStreamBudget / 2;
    for (const auto& [pairs, present] : {std::pair{most, true}, std::pair{most + 1, false}}) {
        const std::string f = file_with_pairs(pairs);
        ASSERT_LT(f.size() * xref::kObjectStreamValuesPerByte, xref::kMinObjectStreamBudget);
        const auto r = read(f);
        EXPECT_EQ(resolve(r, f, 1).has_value(), present) << pairs;
    }
}

TEST(XrefReader, ObjectStreamsAreHeldWithinTheCapAndLargeOnesPastItDecodedOnce)
{
    // Three containers, each a small member and 9 MiB of padding, then a small container.
    // A table holding 20 MiB keeps the first two for its life; the third is decoded once and
    // its members are absent from then on; the small one is still read past the cap.
    EnginePdf pdf;
    const std::string padding = "(" + std::string(std::size_t{9} << 20, 'x') + ")";
    std::vector<int> members;
    for (const char* text : {"(a)", "(b)", "(c)"}) {
        members.push_back(pdf.add(text));
        pdf.add(padding);
    }
    members.push_back(pdf.add("(d)"));
    const int root = pdf.add("<< /Type /Catalog >>");
    const std::string f = pdf.build_with_xref_stream(root, {1, 2, 3, 4, 5, 6, 7}, {}, 2);
    auto r = read(f);
    r.table.set_object_stream_hold(std::size_t{20} << 20);
    const auto text = [&](int n) {
        const auto o = resolve(r, f, static_cast<std::uint32_t>(n));
        return o && o->as_string() ? std::string(o->as_string()->begin(), o->as_string()->end()) : "-";
    };
    std::string seen;
    for (int k : {0, 1, 2, 2, 0, 1, 3, 3})
        seen += text(members[static_cast<std::size_t>(k)]);
    EXPECT_EQ(seen, "abc-abdd");
}
