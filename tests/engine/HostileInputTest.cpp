// Inputs built to exhaust the stack, loop forever or take all memory. Each must finish
// quickly with a bounded answer.
#include "EnginePdf.h"
#include "document.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <ctime>

using namespace quarnel;

namespace {

const Document& ok(const std::variant<Document, std::string>& r)
{
    if (const auto* e = std::get_if<std::string>(&r))
        ADD_FAILURE() << "load failed: " << *e;
    return std::get<Document>(r);
}

// Raw deflate data inflating to blocks x 1 MiB of zeros: one compressed block ended by
// a full flush (byte-aligned, no back references into it), repeated.
std::string zero_bomb(int blocks)
{
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    const std::string zeros(1 << 20, '\0');
    std::string block(deflateBound(&s, zeros.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    s.avail_in = static_cast<uInt>(zeros.size());
    s.next_out = reinterpret_cast<Bytef*>(block.data());
    s.avail_out = static_cast<uInt>(block.size());
    deflate(&s, Z_FULL_FLUSH);
    block.resize(s.total_out);
    deflateEnd(&s);
    std::string out;
    for (int i = 0; i < blocks; ++i)
        out += block;
    return out + std::string("\x03\x00", 2);  // a final empty fixed block
}

}  // namespace

TEST(HostileInput, DeepNestingInAnObject)
{
    EnginePdf pdf;
    const int deep = pdf.add(std::string(100000, '['));
    const int dict = pdf.add(std::string(100000, '<') + std::string(100000, '>'));
    const int root = pdf.add_catalog_with_pages({"<< /Type /Page /Contents " + std::to_string(deep) + " 0 R >>"});
    const auto result = Document::load(EnginePdf::bytes(pdf.build(root)));
    const Document& doc = ok(result);
    EXPECT_EQ(doc.pages().size(), 1u);
    EXPECT_TRUE(doc.resolve(static_cast<std::uint32_t>(deep)));
    EXPECT_TRUE(doc.resolve(static_cast<std::uint32_t>(dict)));
}

TEST(HostileInput, SelfReferencingLengthsAndObjectStreams)
{
    // Object 3 lives in container 4 and container 4 lives in container 3; object 5's
    // /Length is object 6, which lives in container 5.
    std::string f = "%PDF-1.7\n";
    const std::size_t at5 = f.size();
    f += "5 0 obj << /Length 6 0 R >> stream\n6 0 7\nendstream endobj\n";
    const std::size_t xrefAt = f.size();
    std::string rows;
    const auto row = [&](int type, std::uint32_t a, std::uint16_t b) {
        rows += EnginePdf::xref_stream_row(type, a, b);
    };
    row(2, 4, 0);                                // 3 in 4
    row(2, 3, 0);                                // 4 in 3
    row(1, static_cast<std::uint32_t>(at5), 0);  // 5
    row(2, 5, 0);                                // 6 in 5
    f += "9 0 obj << /W [1 4 2] /Index [3 4] /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
         "\nendstream endobj\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF";
    auto r = xref::find_startxref(as_bytes(f));
    const auto& table = std::get<xref::StartxrefResult>(r).table;
    EXPECT_FALSE(table.resolve(as_bytes(f), 3));
    EXPECT_FALSE(table.resolve(as_bytes(f), 4));
    const auto five = table.resolve(as_bytes(f), 5);
    ASSERT_TRUE(five && five->as_stream());
    EXPECT_EQ(five->as_stream()->data, EnginePdf::bytes("6 0 7"));
}

TEST(HostileInput, SelfListingAndExponentialPageTrees)
{
    EnginePdf pdf;
    const int pagesNode = pdf.reserve();
    const int catalog = pdf.add("<< /Type /Catalog /Pages " + std::to_string(pagesNode) + " 0 R >>");
    const int page = pdf.add("<< /Type /Page >>");
    // A chain of 32 nodes each listing the next one twice would give 2^31 pages if
    // walked naively; the last node also lists the root.
    int node = pdf.add("<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R " + std::to_string(pagesNode) +
                       " 0 R] >>");
    for (int i = 0; i < 30; ++i) {
        const std::string ref = std::to_string(node) + " 0 R ";
        node = pdf.add("<< /Type /Pages /Kids [" + ref + ref + "] >>");
    }
    const std::string self = std::to_string(pagesNode) + " 0 R ";
    pdf.set(pagesNode, "<< /Type /Pages /Kids [" + self + std::to_string(node) + " 0 R " + self + "] >>");
    const auto result = Document::load(EnginePdf::bytes(pdf.build(catalog)));
    EXPECT_EQ(ok(result).pages().size(), 1u);
}

TEST(HostileInput, DeflateBombStopsAtTheCap)
{
    const std::string bomb = zero_bomb(300);
    ASSERT_LT(bomb.size(), 1u << 20);
    PdfDict dict;
    dict.set("Filter", PdfObject::name("FlateDecode"));
    const Bytes out = xref::decode_stream(dict, as_bytes(bomb));
    EXPECT_EQ(out.size(), kMaxDecodedStreamSize);
    EXPECT_EQ(out[out.size() - 1], 0);
}

TEST(HostileInput, SharedBombContentStaysWithinTheDocumentBudget)
{
    EnginePdf pdf;
    const std::string bomb = zero_bomb(4);  // 4 MiB of zeros
    const int content = pdf.add_stream("/Filter /FlateDecode", bomb);
    const std::string page = "<< /Type /Page /Contents " + std::to_string(content) + " 0 R >>";
    const int root = pdf.add_catalog_with_pages(std::vector<std::string>(5, page));
    const auto result = Document::load(EnginePdf::bytes(pdf.build(root)), std::size_t{10} << 20);
    const Document& doc = ok(result);
    ASSERT_EQ(doc.pages().size(), 5u);
    const std::size_t prefix = std::string("1 0 0 1 -0 -0 cm\n").size();
    EXPECT_EQ(doc.pages()[0].content().size(), prefix + (4u << 20));
    EXPECT_EQ(doc.pages()[1].content().size(), prefix + (4u << 20));
    for (std::size_t i = 2; i < 5; ++i)
        EXPECT_EQ(doc.pages()[i].content().size(), prefix) << i;
}

static double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

TEST(HostileInput, LoadingLeavesAnInflatingContentStreamForItsFirstReader)
{
    // 64 MiB of inflated zeros on a page: opening the document must not pay for them,
    // only the first read of the page does (counted in CPU time, not wall time).
    EnginePdf pdf;
    const int content = pdf.add_stream("/Filter /FlateDecode", zero_bomb(64));
    const int root = pdf.add_catalog_with_pages({"<< /Type /Page /Contents " + std::to_string(content) + " 0 R >>"});
    Bytes file = EnginePdf::bytes(pdf.build(root));

    const double beforeLoad = thread_cpu_seconds();
    const auto result = Document::load(std::move(file));
    const double loading = thread_cpu_seconds() - beforeLoad;
    const Document& doc = ok(result);
    ASSERT_EQ(doc.pages().size(), 1u);

    const double beforeRead = thread_cpu_seconds();
    const std::size_t size = doc.pages()[0].content().size();
    const double reading = thread_cpu_seconds() - beforeRead;
    // Only the page's lexing share of it is kept: the rest would never be read.
    EXPECT_EQ(size, std::string("1 0 0 1 -0 -0 cm\n").size() + kMaxPageContent);
    EXPECT_TRUE(doc.pages()[0].content_cut());
    EXPECT_LT(loading * 10, reading) << loading << " s to load, " << reading << " s to read";
}

TEST(HostileInput, LengthChainsStopAtTheResolutionDepth)
{
    // Streams 1 to 33, each /Length naming the next, the last naming the integer 3. Alone,
    // stream 33 reads three bytes; from stream 1 the chain is 34 objects deep and is cut
    // at 32, so every stream falls back to its endstream and the reading terminates.
    std::string objects;
    for (int k = 1; k <= 33; ++k)
        objects += std::to_string(k) + " 0 obj << /Length " + std::to_string(k == 33 ? 100 : k + 1) +
                   " 0 R >> stream\nabcdef\nendstream endobj\n";
    objects += "100 0 obj 3 endobj\n";
    std::string f = "%PDF-1.7\n";
    std::vector<std::pair<int, std::size_t>> offsets;
    for (std::size_t at = objects.find(" 0 obj"); at != std::string::npos; at = objects.find(" 0 obj", at + 1)) {
        const std::size_t start = objects.rfind('\n', at) == std::string::npos ? 0 : objects.rfind('\n', at) + 1;
        offsets.emplace_back(std::stoi(objects.substr(start, at - start)), f.size() + start);
    }
    f += objects;
    const std::size_t xrefAt = f.size();
    f += "xref\n";
    for (const auto& [number, at] : offsets) {
        char line[48];
        std::snprintf(line, sizeof line, "%d 1\n%010zu 00000 n \n", number, at);
        f += line;
    }
    f += "trailer << >>\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF";
    const auto r = xref::find_startxref(as_bytes(f));
    const auto& table = std::get<xref::StartxrefResult>(r).table;
    const auto data = [&](std::uint32_t n) {
        const auto o = table.resolve(as_bytes(f), n);
        return o && o->as_stream() ? std::string(o->as_stream()->data.begin(), o->as_stream()->data.end()) : "-";
    };
    EXPECT_EQ(data(33), "abc");
    EXPECT_EQ(data(32), "abcdef");  // its /Length is a stream, not an integer
    EXPECT_EQ(data(1), "abcdef");

    // Object streams whose /Length lives in the next object stream: each level costs two
    // resolutions. Sixteen containers (32 deep) read object 1000 by the lengths; with
    // seventeen the last /Length is cut, and the first container, read by its endstream,
    // runs into the bytes after its data.
    const auto chain = [](int containers) {
        std::string g = "%PDF-1.7\n";
        std::vector<std::pair<std::uint32_t, std::string>> rows;
        // Container k (numbers 200 + k) holds, for k = 1, object 1000; for k > 1 the
        // integer 300 + k - 1, the /Length of container k - 1.
        std::vector<std::size_t> lengths(static_cast<std::size_t>(containers) + 1, 0);
        std::vector<std::string> bodies(static_cast<std::size_t>(containers) + 1);
        for (int k = 1; k <= containers; ++k) {
            const auto at = static_cast<std::size_t>(k);
            bodies[at] = k == 1 ? "1000 0 (abc" : std::to_string(300 + k - 1) + " 0 " + std::to_string(lengths[at - 1]);
            lengths[at] = bodies[at].size();
        }
        for (int k = 1; k <= containers; ++k) {
            const std::string length = k == containers ? std::to_string(lengths[static_cast<std::size_t>(k)])
                                                       : std::to_string(300 + k) + " 0 R";
            rows.emplace_back(200 + k, EnginePdf::xref_stream_row(1, g.size(), 0));
            const std::string& body = bodies[static_cast<std::size_t>(k)];
            const std::size_t first = body.find(' ', body.find(' ') + 1) + 1;  // past "number offset "
            g += std::to_string(200 + k) + " 0 obj << /Type /ObjStm /N 1 /First " + std::to_string(first) +
                 " /Length " + length + " >> stream\n" + body + "99XYZ)\nendstream endobj\n";
            if (k > 1)
                rows.emplace_back(300 + k - 1, EnginePdf::xref_stream_row(2, 200 + k, 0));
        }
        rows.emplace_back(1000, EnginePdf::xref_stream_row(2, 201, 0));
        std::string index, data;
        for (const auto& [number, row] : rows) {
            index += std::to_string(number) + " 1 ";
            data += row;
        }
        const std::size_t at = g.size();
        g += "9 0 obj << /W [1 4 2] /Index [" + index + "] /Length " + std::to_string(data.size()) +
             " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF";
        return g;
    };
    for (const auto& [containers, expected] : {std::pair{16, "abc"}, std::pair{17, "abc99XYZ"}}) {
        const std::string g = chain(containers);
        const auto rg = xref::find_startxref(as_bytes(g));
        const auto o = std::get<xref::StartxrefResult>(rg).table.resolve(as_bytes(g), 1000);
        ASSERT_TRUE(o && o->as_string()) << containers;
        EXPECT_EQ(std::string(o->as_string()->begin(), o->as_string()->end()), expected) << containers;
    }
}
