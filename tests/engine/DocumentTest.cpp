/*
 * Writes small PDF files in memory with EnginePdf, loads them and checks the page list, the page
 * sizes, the content, the error texts and what pages share. Loading gives either a Document or an
 * error string, which ok() unwraps. A page's content is a prefix of matrices that moves its box to
 * the origin and turns it, followed by its joined streams. Content is prepared on first read and
 * charged to a budget for the document, so in the budget tests the order of the reads is part of
 * the test.
 */
#include "EnginePdf.h"
#include "document.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quarnel;

namespace {

// Leaves the content budget at its default; the budget tests call Document::load themselves with a
// second argument.
std::variant<Document, std::string> load(const std::string& file)
{
    return Document::load(EnginePdf::bytes(file));
}

// The reference points into the variant, so the caller must keep that in a named variable while
// using the document. After a failed load the error text is reported first, then std::get throws
// and ends the test.
const Document& ok(const std::variant<Document, std::string>& r)
{
    if (const auto* e = std::get_if<std::string>(&r))
        ADD_FAILURE() << "load failed: " << *e;
    return std::get<Document>(r);
}

// The call to content() may be the page's first read, which is what takes its bytes from the
// budget.
std::string content_of(const PageInfo& page)
{
    const Bytes& content = page.content();
    return std::string(content.begin(), content.end());
}

}  // namespace

// Missing numbers in a box come from a fallback: [0 0 200] keeps the default top of 792, and a
// crop box of [30] inside [10 20 110 220] becomes [30 20 110 220], so 80 by 200. An entry that is
// not a number counts as 0, and a fifth entry is ignored. A crop box is cut to the media box.
// /Rotate counts only as a whole multiple of 90 written as an integer, so 45 and 90.0 do nothing,
// while 450 acts as 90.
TEST(DocumentLoad, PageSizesCropAndRotation)
{
    struct Case {
        std::string entries;
        double width, height;
        // The last matrix moves the box's lower left corner to the origin by negating it, so a
        // corner at 0 prints as -0 and one at -100.25 as 100.25. A rotation is written before it.
        // For 90 degrees, 0 -1 1 0 0 612 sends (x, y) to (y, 612 - x), which turns a 612 by 792
        // page into 792 by 612.
        std::string prefix;
    } cases[] = {
        {"", 612, 792, "1 0 0 1 -0 -0 cm\n"},
        {"/MediaBox [0 0 200]", 200, 792, "1 0 0 1 -0 -0 cm\n"},
        {"/MediaBox []", 612, 792, "1 0 0 1 -0 -0 cm\n"},
        {"/MediaBox [0 0 (x) 100 7]", 0, 100, "1 0 0 1 -0 -0 cm\n"},
        {"/MediaBox [0 0 595.5 842.25]", 595.5, 842.25, "1 0 0 1 -0 -0 cm\n"},
        {"/CropBox [50 50 400 400]", 350, 350, "1 0 0 1 -50 -50 cm\n"},
        {"/CropBox [-10 -10 1000 1000]", 612, 792, "1 0 0 1 -0 -0 cm\n"},
        {"/MediaBox [10 20 110 220] /CropBox [30]", 80, 200, "1 0 0 1 -30 -20 cm\n"},
        {"/Rotate 90", 792, 612, "0 -1 1 0 0 612 cm\n1 0 0 1 -0 -0 cm\n"},
        {"/Rotate -90", 792, 612, "0 1 -1 0 792 0 cm\n1 0 0 1 -0 -0 cm\n"},
        {"/Rotate 450", 792, 612, "0 -1 1 0 0 612 cm\n1 0 0 1 -0 -0 cm\n"},
        {"/Rotate 180", 612, 792, "-1 0 0 -1 612 792 cm\n1 0 0 1 -0 -0 cm\n"},
        {"/Rotate 45", 612, 792, "1 0 0 1 -0 -0 cm\n"},
        {"/Rotate 90.0", 612, 792, "1 0 0 1 -0 -0 cm\n"},
        // A box is the rectangle of its corners, in whichever order they come.
        {"/MediaBox [612 792 0 0]", 612, 792, "1 0 0 1 -0 -0 cm\n"},
        {"/MediaBox [110 220 10 20]", 100, 200, "1 0 0 1 -10 -20 cm\n"},
        {"/MediaBox [612 0 0 792] /CropBox [400 400 50 50]", 350, 350, "1 0 0 1 -50 -50 cm\n"},
        {"/MediaBox [-100.25 0 100 100]", 200.25, 100, "1 0 0 1 100.25 -0 cm\n"},
    };
    EnginePdf pdf;
    std::vector<std::string> pages;
    // All cases share one file with one page each, so page i belongs to case i.
    for (const auto& c : cases)
        pages.push_back("<< /Type /Page " + c.entries + " >>");
    const std::string file = pdf.build(pdf.add_catalog_with_pages(pages));
    const auto result = load(file);
    const Document& doc = ok(result);
    ASSERT_EQ(doc.pages().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Exact comparison works because the fractions used, halves and quarters, are exact in
        // binary.
        EXPECT_EQ(doc.pages()[i].width, cases[i].width) << cases[i].entries;
        EXPECT_EQ(doc.pages()[i].height, cases[i].height) << cases[i].entries;
        EXPECT_EQ(content_of(doc.pages()[i]), cases[i].prefix) << cases[i].entries;
    }
}

// Streams are joined with one space, and an empty stream adds neither bytes nor a second space.
// Entries that are not streams, such as a string or a reference to an object that does not exist,
// are skipped without losing the streams after them.
TEST(DocumentLoad, ContentStreamsAreJoined)
{
    EnginePdf pdf;
    const int a = pdf.add_stream("", "q 1 0 0 1 0 0 cm");
    const int empty = pdf.add_stream("", "");
    // Compressed here, so the expected plain Q also shows that filters are undone before joining.
    const int b = pdf.add_stream("/Filter /FlateDecode", EnginePdf::deflate("Q"));
    // The array is an object of its own, so /Contents can refer to a list as well as to a single
    // stream.
    const int list = pdf.add("[" + std::to_string(a) + " 0 R " + std::to_string(b) + " 0 R]");
    const auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
    const int root = pdf.add_catalog_with_pages({
        "<< /Type /Page /Contents [" + ref(a) + " " + ref(empty) + " " + ref(b) + "] >>",
        "<< /Type /Page /Contents " + ref(a) + " >>",
        "<< /Type /Page /Contents " + ref(list) + " >>",
        "<< /Type /Page /Contents [(direct) " + ref(999) + " " + ref(b) + "] >>",
        "<< /Type /Page /Contents (not a stream) >>",
    });
    const std::string file = pdf.build(root);
    const auto result = load(file);
    const Document& doc = ok(result);
    ASSERT_EQ(doc.pages().size(), 5u);
    const std::string prefix = "1 0 0 1 -0 -0 cm\n";
    EXPECT_EQ(content_of(doc.pages()[0]), prefix + "q 1 0 0 1 0 0 cm Q");
    EXPECT_EQ(content_of(doc.pages()[1]), prefix + "q 1 0 0 1 0 0 cm");
    EXPECT_EQ(content_of(doc.pages()[2]), prefix + "q 1 0 0 1 0 0 cm Q");
    EXPECT_EQ(content_of(doc.pages()[3]), prefix + "Q");
    EXPECT_EQ(content_of(doc.pages()[4]), prefix);
    // Reading the content leaves the dictionaries whole: /Contents is still there to look up.
    EXPECT_TRUE(doc.pages()[0].dict().get("Contents"));
    EXPECT_TRUE(doc.catalog().get("Pages"));
    EXPECT_TRUE(doc.trailer().get("Root"));
}

// Each kid has its own width, so the list of widths shows both which kids became pages and in what
// order.
TEST(DocumentLoad, PageTreeShapes)
{
    EnginePdf pdf;
    // Reserved first because the catalog needs its number, while its /Kids can be written only
    // once the kids have theirs.
    const int pagesNode = pdf.reserve();
    const int catalog = pdf.add("<< /Type /Catalog /Pages " + std::to_string(pagesNode) + " 0 R >>");
    // The type decides here: a /Page with a /Kids array is still a page, not an intermediate node.
    const int typedWithKids = pdf.add("<< /Type /Page /Kids [] /MediaBox [0 0 1 1] >>");
    const int untyped = pdf.add("<< /MediaBox [0 0 2 2] >>");
    // Has no type, no box and no contents, so it is not taken for a page and adds no width to the
    // expected list.
    const int ignored = pdf.add("<< /Resources << >> >>");
    // Collected in spite of its type, since it has the entries of a page.
    const int otherType = pdf.add("<< /Type /Font /Contents 1 0 R /MediaBox [0 0 3 3] >>");
    // Chains of intermediate nodes: pages 32 and 33 levels below the root are collected
    // alike.
    const auto chain = [&](int levels, int size) {
        // The page is the first level, and levels - 1 nodes go above it. With the root over them,
        // chain(32, 32) puts its page 32 levels below the root, and the size doubles as the width
        // to look for.
        int node = pdf.add("<< /Type /Page /MediaBox [0 0 " + std::to_string(size) + " 1] >>");
        for (int i = 0; i < levels - 1; ++i)
            node = pdf.add("<< /Type /Pages /Kids [" + std::to_string(node) + " 0 R] >>");
        return node;
    };
    const int deep32 = chain(32, 32);
    const int deep33 = chain(33, 33);
    pdf.set(pagesNode, "<< /Type /Pages /MediaBox [0 0 5 5] /Kids [" + std::to_string(typedWithKids) + " 0 R " +
                           std::to_string(untyped) + " 0 R " + std::to_string(ignored) + " 0 R " +
                           std::to_string(otherType) + " 0 R << /Type /Page >> " + std::to_string(deep32) + " 0 R " +
                           std::to_string(deep33) + " 0 R] >>");
    const std::string file = pdf.build(catalog);
    const auto result = load(file);
    const Document& doc = ok(result);
    std::vector<double> widths;
    for (const PageInfo& p : doc.pages())
        widths.push_back(p.width);
    // The direct page inherits the /MediaBox [0 0 5 5] of its /Pages node.
    EXPECT_EQ(widths, (std::vector<double>{1, 2, 3, 5, 32, 33}));
}

// A tree of any depth is read (on a stack of the walk's own, not the thread's): the page
// 100,000 levels down is collected, and the page listed after that chain too.
TEST(DocumentLoad, DeepPageTreesAreRead)
{
    // Built from the bottom up, each node naming the one before it. The nodes have no /Type, so
    // /Kids alone must make them intermediate nodes.
    EnginePdf pdf;
    int node = pdf.add("<< /Type /Page /MediaBox [0 0 100 100] >>");
    for (int i = 0; i < 100000; ++i)
        node = pdf.add("<< /Kids [" + std::to_string(node) + " 0 R] >>");
    const int after = pdf.add("<< /Type /Page /MediaBox [0 0 200 200] >>");
    const int root = pdf.add("<< /Type /Pages /Kids [" + std::to_string(node) + " 0 R " + std::to_string(after) + " 0 R] >>");
    const auto result = load(pdf.build(pdf.add("<< /Type /Catalog /Pages " + std::to_string(root) + " 0 R >>")));
    const Document& doc = ok(result);
    ASSERT_EQ(doc.pages().size(), 2u);
    EXPECT_EQ(doc.pages()[0].width, 100);
    EXPECT_EQ(doc.pages()[1].width, 200);
}

// A page takes MediaBox, CropBox, Rotate and Resources from its nearest ancestor that gives
// them when it does not give them itself, and boxes given by reference (whole, or element
// by element) are read.
TEST(DocumentLoad, PagesInheritAttributesAndReadBoxesGivenByReference)
{
    EnginePdf pdf;
    const int box = pdf.add("[0 0 300 400]");
    const int width = pdf.add("250");
    // Both nodes are reserved because parent and child name each other: the plain page's /Parent
    // needs the inner node's number before that node's /Kids can be written.
    const int pagesNode = pdf.reserve();
    const int inner = pdf.reserve();
    // Only this page has a /Parent. The last page has none and still gets the root's font, so
    // inheritance follows the walk down through /Kids.
    const int plain = pdf.add("<< /Type /Page /Parent " + std::to_string(inner) + " 0 R >>");
    // Its /Rotate 0 must win over the inner node's 90, so an explicit zero is not the same as no
    // entry: the size stays 250 by 100. The width of 250 comes from a reference inside the box
    // array.
    const int own = pdf.add("<< /Type /Page /MediaBox [0 0 " + std::to_string(width) + " 0 R 100] /Rotate 0 "
                            "/Resources << /Font << /Own 1 0 R >> >> >>");
    const int indirect = pdf.add("<< /Type /Page /MediaBox " + std::to_string(box) + " 0 R /Rotate 0 >>");
    pdf.set(inner, "<< /Type /Pages /Rotate 90 /Kids [" + std::to_string(plain) + " 0 R " + std::to_string(own) +
                       " 0 R] >>");
    pdf.set(pagesNode, "<< /Type /Pages /MediaBox " + std::to_string(box) + " 0 R /Resources << /Font << /F1 1 0 R >> >> "
                       "/Kids [" + std::to_string(inner) + " 0 R " + std::to_string(indirect) + " 0 R] >>");
    const int catalog = pdf.add("<< /Type /Catalog /Pages " + std::to_string(pagesNode) + " 0 R >>");
    const auto result = load(pdf.build(catalog));
    const Document& doc = ok(result);
    ASSERT_EQ(doc.pages().size(), 3u);
    // The first page shows inheritance from two levels at once: the root's 300 by 400 box turned
    // by the inner node's 90 degrees gives 400 by 300.
    const struct {
        double width, height;
        const char* font;
    } expected[] = {
        {400, 300, "F1"},  // the root's box, the inner node's rotation, the root's resources
        {250, 100, "Own"},
        {300, 400, "F1"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(doc.pages()[i].width, expected[i].width);
        EXPECT_EQ(doc.pages()[i].height, expected[i].height);
        // The fonts refer to object 1, which is the box array here. Only the key is looked up, so
        // it does not matter that this is no font.
        const PdfObject* resources = doc.pages()[i].resources();
        ASSERT_NE(resources, nullptr);
        const PdfObject* fonts = resources->get("Font");
        ASSERT_NE(fonts, nullptr);
        EXPECT_NE(fonts->get(expected[i].font), nullptr);
    }
}

TEST(DocumentLoad, ErrorsAndEmptyTrees)
{
    // std::get throws if the load succeeded, so a missing error fails the test too.
    EXPECT_EQ(std::get<std::string>(load("%PDF-1.7\n")), "startxref not found");
    EnginePdf noRoot;
    const int page = noRoot.add("<< /Type /Page >>");
    std::string file = noRoot.build(page);
    // The replacement has the same length, so no byte moves and the offsets in the file stay
    // right. The page body has no /Root, so the first match is the one in the trailer.
    file.replace(file.find("/Root"), 5, "/Roof");
    EXPECT_EQ(std::get<std::string>(load(file)), "no /Root in trailer");

    EnginePdf noPages;
    EXPECT_EQ(std::get<std::string>(load(noPages.build(noPages.add("<< /Type /Catalog >>")))), "no /Pages in catalog");
    // A root that is an array, not a dictionary, gives the same error as a catalog without /Pages.
    EnginePdf notDict;
    EXPECT_EQ(std::get<std::string>(load(notDict.build(notDict.add("[1 2]")))), "no /Pages in catalog");

    // A tree without pages is no error: it loads with an empty page list. Here /Pages is also a
    // direct dictionary instead of a reference.
    EnginePdf empty;
    const auto result = load(empty.build(empty.add("<< /Pages << /Kids [] >> >>")));
    EXPECT_EQ(ok(result).pages().size(), 0u);
}

TEST(DocumentLoad, ObjectStreamsAndCrossReferenceStreams)
{
    EnginePdf pdf;
    const int content = pdf.add_stream("", "0 0 m 10 10 l S");
    const int root = pdf.add_catalog_with_pages(
        {"<< /Type /Page /MediaBox [0 0 300 400] /Contents " + std::to_string(content) + " 0 R >>",
         "<< /Type /Page /Rotate 270 /MediaBox [0 0 300 400] >>"});
    std::set<int> packed;
    // The objects are 1 for the content, 2 for the page tree, 3 for the catalog, and 4 and 5 for
    // the pages. The content is left out because the PDF format does not allow a stream inside an
    // object stream.
    for (int n = 1; n <= 5; ++n)
        if (n != content)
            packed.insert(n);
    const auto result = load(pdf.build_with_xref_stream(root, packed));
    const Document& doc = ok(result);
    ASSERT_EQ(doc.pages().size(), 2u);
    EXPECT_EQ(content_of(doc.pages()[0]), "1 0 0 1 -0 -0 cm\n0 0 m 10 10 l S");
    // A rotation of 270 swaps the sides, like 90, so 300 by 400 becomes 400 by 300.
    EXPECT_EQ(doc.pages()[1].width, 400);
    EXPECT_EQ(doc.pages()[1].height, 300);
}

TEST(DocumentLoad, PageDictionariesAreWholeWhenFirstRead)
{
    // The load reads a page for its place in the tree and its size; what else its
    // dictionary holds is there when the page is first used, from the file or from an
    // object stream alike, exactly as resolving the object gives it.
    EnginePdf pdf;
    const int content = pdf.add_stream("", "0 0 m 10 10 l S");
    // Made to mislead a reader that scans only for a few keys. /Type comes twice and the later
    // /Page must win, and a nested dictionary has its own /Type and /Kids, which must not be taken
    // for the page's.
    const int rich = pdf.add("<< /Type /Pages /Resources << /Font << /F1 9 0 R >> /XObject << /Im [1 (s) << /Type "
                             "/Page /Kids [] >>] >> >> /Annots [1 0 R 2 0 R] /MediaBox [0 0 200 100] /Rotate 90 "
                             "/UserUnit 2.5 /Contents " +
                             std::to_string(content) + " 0 R /Type /Page >>");
    // A stream is not a page even if its dictionary says so. It is listed among the kids, yet only
    // three pages are expected.
    const int stream = pdf.add_stream("/Type /Page /MediaBox [0 0 7 7]", "not a page");
    const int node = pdf.reserve();
    const int catalog = pdf.add("<< /Type /Catalog /Pages " + std::to_string(node) + " 0 R >>");
    pdf.set(node, "<< /Type /Pages /Kids [" + std::to_string(rich) + " 0 R " + std::to_string(stream) +
                      " 0 R << /Type /Page /Extra (text) /MediaBox [0 0 30 40] >> " + std::to_string(rich) +
                      " 0 R] >>");
    const std::string classic = pdf.build(catalog);
    // The content and the fake page stay outside the object stream because they are streams.
    const std::string packed = pdf.build_with_xref_stream(catalog, {rich, node, catalog});
    for (const std::string& file : {classic, packed}) {
        const auto result = load(file);
        const Document& doc = ok(result);
        ASSERT_EQ(doc.pages().size(), 3u);
        EXPECT_EQ(doc.pages()[0].width, 100);
        EXPECT_EQ(doc.pages()[0].height, 200);
        EXPECT_EQ(doc.pages()[1].width, 30);

        const std::optional<PdfObject> whole = doc.resolve(static_cast<std::uint32_t>(rich));
        ASSERT_TRUE(whole && whole->as_dict());
        EXPECT_EQ(doc.pages()[0].dict(), *whole->as_dict());
        EXPECT_TRUE(doc.pages()[0].dict().get("Type")->is_name("Page"));
        // Compares addresses: both listings of the object use one dictionary, not two equal ones.
        EXPECT_EQ(&doc.pages()[2].dict(), &doc.pages()[0].dict());
        EXPECT_TRUE(doc.pages()[1].dict().get("Extra"));
        // The rotation comes from the 200 by 100 box before turning, so its last number is 200.
        EXPECT_EQ(content_of(doc.pages()[2]), "0 -1 1 0 0 200 cm\n1 0 0 1 -0 -0 cm\n0 0 m 10 10 l S");
    }
}

// Numbers are written without an exponent, which PDF syntax does not have, and with just enough
// digits to read back as the same double. Negative zero keeps its sign, which is where the -0 in
// the prefixes comes from.
TEST(DocumentLoad, NumbersInThePrefixReadBackExactly)
{
    EXPECT_EQ(document::format_number(-0.0), "-0");
    EXPECT_EQ(document::format_number(0.1), "0.1");
    EXPECT_EQ(document::format_number(1e21), "1000000000000000000000");
    EXPECT_EQ(document::format_number(1.0 / 3), "0.3333333333333333");
    EXPECT_EQ(document::format_number(1e-7), "0.0000001");
}

TEST(DocumentLoad, BoxNumbersBeyondTheDoubleRangeKeepThePrefixFinite)
{
    // 400 digits read as an infinity: that corner counts as 0. Corners that are finite
    // but further apart than a double holds give a width of 0.
    const std::string huge = std::string(400, '9') + ".0";
    // 308 nines are just under 1e308 and still finite, but the distance from the negative to the
    // positive corner is about 2e308, beyond the largest double of about 1.8e308. The 180 degree
    // rotation puts width and height into the prefix too, so an infinite width would show there.
    const std::string nearMax = std::string(308, '9') + ".0";
    EnginePdf pdf;
    const int root = pdf.add_catalog_with_pages({
        "<< /Type /Page /MediaBox [0 0 " + huge + " 792] >>",
        "<< /Type /Page /MediaBox [-" + nearMax + " 0 " + nearMax + " 10] /Rotate 180 >>",
    });
    const auto result = load(pdf.build(root));
    const Document& doc = ok(result);
    ASSERT_EQ(doc.pages().size(), 2u);
    EXPECT_EQ(doc.pages()[0].width, 0);
    EXPECT_EQ(doc.pages()[0].height, 792);
    EXPECT_EQ(doc.pages()[1].width, 0);
    EXPECT_EQ(doc.pages()[1].height, 10);
    for (const PageInfo& page : doc.pages()) {
        const std::string content = content_of(page);
        // Every token of the prefix is a decimal that reads back, or "cm".
        std::size_t start = 0;
        while (start < content.size()) {
            // At the last token the search finds nothing and returns npos. Taking the smaller of
            // that and the size keeps end + 1 from wrapping to 0 and looping forever.
            const std::size_t end = std::min(content.find_first_of(" \n", start), content.size());
            const std::string token = content.substr(start, end - start);
            if (!token.empty() && token != "cm") {
                EXPECT_TRUE(text::parse_real(token, false).has_value()) << token;
            }
            start = end + 1;
        }
    }
}

TEST(DocumentLoad, PageListedAgainSharesItsDictionaryAndContent)
{
    // One page object listed three times: one dictionary, its content copied to each
    // listing and charged each time; the budget holds two copies, so the third listing
    // keeps only its prefix.
    EnginePdf pdf;
    const std::string body(1000, 'n');
    const int content = pdf.add_stream("", body);
    const int page = pdf.add("<< /Type /Page /Contents " + std::to_string(content) + " 0 R >>");
    const int node = pdf.reserve();
    const int catalog = pdf.add("<< /Type /Catalog /Pages " + std::to_string(node) + " 0 R >>");
    const std::string ref = std::to_string(page) + " 0 R ";
    pdf.set(node, "<< /Type /Pages /Kids [" + ref + ref + ref + "] >>");
    // Two bodies of 1000 bytes leave 500 of the 2500, too little for the third.
    const auto result = Document::load(EnginePdf::bytes(pdf.build(catalog)), 2500);
    const Document& doc = ok(result);
    ASSERT_EQ(doc.pages().size(), 3u);
    EXPECT_EQ(&doc.pages()[0].dict(), &doc.pages()[1].dict());
    EXPECT_EQ(&doc.pages()[0].dict(), &doc.pages()[2].dict());
    const std::string prefix = "1 0 0 1 -0 -0 cm\n";
    // Read in page order, so that the third listing is the one that finds the budget used up.
    EXPECT_EQ(content_of(doc.pages()[0]), prefix + body);
    EXPECT_EQ(content_of(doc.pages()[1]), prefix + body);
    EXPECT_EQ(content_of(doc.pages()[2]), prefix);
}

TEST(DocumentLoad, PagesTakeTheirContentFromTheBudgetWhenFirstRead)
{
    // The budget holds one page's body. Loading decodes nothing, so the page read first
    // keeps its body, whichever it is, and the other keeps its prefix.
    EnginePdf pdf;
    const std::string first(1000, 'a');
    const std::string second(1000, 'b');
    // The streams are added while the argument list is built, so they become objects 1 and 2,
    // ahead of the page tree.
    const int root = pdf.add_catalog_with_pages(
        {"<< /Type /Page /Contents " + std::to_string(pdf.add_stream("", first)) + " 0 R >>",
         "<< /Type /Page /Contents " + std::to_string(pdf.add_stream("", second)) + " 0 R >>"});
    // 1500 bytes hold one body of 1000; the 500 left cannot hold the other.
    const auto result = Document::load(EnginePdf::bytes(pdf.build(root)), 1500);
    const Document& doc = ok(result);
    ASSERT_EQ(doc.pages().size(), 2u);
    const std::string prefix = "1 0 0 1 -0 -0 cm\n";
    // The second page must be read before the first. In page order the test could not tell
    // decoding on first read from decoding during the load.
    EXPECT_EQ(content_of(doc.pages()[1]), prefix + second);
    EXPECT_EQ(content_of(doc.pages()[0]), prefix);
}

TEST(DocumentLoad, ConcurrentFirstReadsOfFreshPagesAgree)
{
    // Page 0 and page 2 list one page object, so a thread reading page 2 first prepares
    // page 0 on the way; the others race it to both. Every thread reads every page in its
    // own order, on a document no one has read yet, and all see the serial content.
    EnginePdf pdf;
    const int a = pdf.add_stream("", "0 0 m 10 10 l S");
    const int b = pdf.add_stream("", "1 0 0 rg 0 0 5 5 re f");
    const int shared = pdf.add("<< /Type /Page /Contents [" + std::to_string(a) + " 0 R " + std::to_string(b) +
                               " 0 R] >>");
    const int other = pdf.add("<< /Type /Page /MediaBox [0 0 200 100] /Rotate 90 /Contents " + std::to_string(b) +
                              " 0 R >>");
    const int node = pdf.reserve();
    const int catalog = pdf.add("<< /Type /Catalog /Pages " + std::to_string(node) + " 0 R >>");
    const auto r = [](int n) { return std::to_string(n) + " 0 R "; };
    pdf.set(node, "<< /Type /Pages /Kids [" + r(shared) + r(other) + r(shared) + "] >>");
    const std::string file = pdf.build(catalog);

    const std::string sharedContent = "1 0 0 1 -0 -0 cm\n0 0 m 10 10 l S 1 0 0 rg 0 0 5 5 re f";
    const std::vector<std::string> expected = {sharedContent,
                                               "0 -1 1 0 0 200 cm\n1 0 0 1 -0 -0 cm\n1 0 0 rg 0 0 5 5 re f",
                                               sharedContent};
    // Each round loads the document again, because only the first read of a page can race. After
    // that the content is ready.
    for (int round = 0; round < 20; ++round) {
        const auto result = load(file);
        const Document& doc = ok(result);
        // Checked before a thread starts: a failed ASSERT returns from the test, and destroying a
        // running thread object would end the program.
        ASSERT_EQ(doc.pages().size(), 3u);
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 6; ++t) {
            // t is captured by value because the loop goes on changing it. The rest is captured by
            // reference and outlives the threads, which are joined below.
            threads.emplace_back([&, t] {
                for (std::size_t k = 0; k < 3; ++k) {
                    // Odd threads read pages 2, 1, 0. Even ones start at different pages: thread 0
                    // reads 0, 1, 2, thread 2 reads 2, 0, 1 and thread 4 reads 1, 2, 0.
                    const std::size_t page = (t % 2 ? 2 - k : k + t) % 3;
                    // Some threads ask for the dictionary first, the others only for
                    // the content, which reads the dictionary on its way.
                    if (t % 3 == 0 && !doc.pages()[page].dict().get("Contents"))
                        ++mismatches;
                    if (content_of(doc.pages()[page]) != expected[page])
                        ++mismatches;
                }
            });
        }
        // Every thread must be done before the count is read and before the document goes out of
        // scope.
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(mismatches.load(), 0) << round;
    }
}
