/*
 * Collects the bodies of PDF objects and writes them out as a complete file, either with a plain
 * cross-reference table or with object streams and a cross-reference stream. Object n lives in
 * slot n - 1, and both writers record where each object begins as they append it. Objects must be
 * added before a file is built; building changes nothing, so the same objects can be written in
 * both forms.
 */
#include "EnginePdf.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

// Numbers start at 1, since 0 is the head of the free list. A number reserved and never set is
// written with an empty body.
int EnginePdf::reserve()
{
    m_objects.emplace_back();
    return static_cast<int>(m_objects.size());
}

int EnginePdf::add(std::string body)
{
    const int n = reserve();
    set(n, std::move(body));
    return n;
}

void EnginePdf::set(int number, std::string body)
{
    // Number 0 or one not yet handed out makes at() throw.
    m_objects.at(static_cast<std::size_t>(number - 1)) = std::move(body);
}

int EnginePdf::add_stream(const std::string& dictEntries, const std::string& data)
{
    // /Length counts the data alone, not the line break before endstream. The data is written as
    // given, so a caller naming a filter must pass encoded bytes.
    return add("<< " + dictEntries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
               "\nendstream");
}

int EnginePdf::add_catalog_with_pages(const std::vector<std::string>& pageBodies)
{
    // The tree node is reserved first because the catalog names it before the kids exist. In an
    // empty file the tree is 1, the catalog 2 and the pages follow from 3.
    const int pages = reserve();
    const int catalog = add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    std::string kids;
    for (const std::string& body : pageBodies)
        kids += std::to_string(add(body)) + " 0 R ";
    set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageBodies.size()) + " >>");
    return catalog;
}

std::string EnginePdf::build(int root, const std::string& extraTrailer) const
{
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < m_objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + m_objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(m_objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (std::size_t off : offsets) {
        // Each entry must be exactly 20 bytes, as readers may find entry n by multiplying.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(m_objects.size() + 1) + " /Root " + std::to_string(root) + " 0 R " +
           extraTrailer + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Puts the packed objects into object streams of perContainer each, or all into one when it is 0.
// Four objects with a limit of 3 give containers of 3 and 1.
std::string EnginePdf::build_with_xref_stream(int root, const std::set<int>& packed, const std::string& extraTrailer,
                                              std::size_t perContainer) const
{
    std::string out = "%PDF-1.7\n";
    const int count = static_cast<int>(m_objects.size());
    // Per object number: type, field 2, field 3 (1: offset, 0; 2: container, index).
    std::vector<std::array<std::uint64_t, 3>> entries(static_cast<std::size_t>(count) + 1, {0, 0, 0});
    for (int n = 1; n <= count; ++n) {
        if (packed.count(n))
            continue;
        entries[static_cast<std::size_t>(n)] = {1, out.size(), 0};
        out += std::to_string(n) + " 0 obj\n" + m_objects[static_cast<std::size_t>(n - 1)] + "\nendobj\n";
    }
    const std::vector<int> order(packed.begin(), packed.end());
    const std::size_t chunk = perContainer ? perContainer : std::max<std::size_t>(order.size(), 1);
    for (std::size_t start = 0; start < order.size(); start += chunk) {
        // The index in entries is the object number, so the next free number is its size. With
        // five objects the first container is 6.
        const int container = static_cast<int>(entries.size());
        std::string header, body;
        std::uint64_t index = 0;
        for (std::size_t k = start; k < order.size() && k < start + chunk; ++k, ++index) {
            const int n = order[k];
            // Offsets count from the end of the header, so the body's size is taken before the
            // object is appended.
            header += std::to_string(n) + " " + std::to_string(body.size()) + " ";
            body += m_objects.at(static_cast<std::size_t>(n - 1)) + "\n";
            entries[static_cast<std::size_t>(n)] = {2, static_cast<std::uint64_t>(container), index};
        }
        const std::string data = deflate(header + body);
        entries.push_back({1, out.size(), 0});
        out += std::to_string(container) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(index) + " /First " +
               std::to_string(header.size()) + " /Filter /FlateDecode /Length " + std::to_string(data.size()) +
               " >>\nstream\n" + data + "\nendstream\nendobj\n";
    }
    const int xrefNumber = static_cast<int>(entries.size());
    const std::size_t xrefOffset = out.size();
    // The cross-reference stream lists itself, so its entry goes in before the rows and /Size are
    // written.
    entries.push_back({1, xrefOffset, 0});
    std::string rows;
    for (const auto& [type, second, third] : entries)
        rows += xref_stream_row(static_cast<int>(type), second, third);
    out += std::to_string(xrefNumber) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(entries.size()) +
           " /W [1 4 2] /Root " + std::to_string(root) + " 0 R " + extraTrailer + " /Length " +
           std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
    out += "startxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
    return out;
}

std::string EnginePdf::deflate(std::string_view data, bool zlibHeader)
{
    z_stream s{};
    if (deflateInit2(&s, 9, Z_DEFLATED, zlibHeader ? 15 : -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives the largest possible result, so a single call with Z_FINISH is enough.
    std::string out(deflateBound(&s, data.size()) + 16, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    ::deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Writes the 7 bytes that /W [1 4 2] announces, high byte first: a second field of 258 becomes 0 0
// 1 2. The second field must fit in 32 bits and the third in 16.
std::string EnginePdf::xref_stream_row(int type, std::uint64_t second, std::uint64_t third)
{
    std::string row(1, static_cast<char>(type));
    for (int shift = 24; shift >= 0; shift -= 8)
        row += static_cast<char>(second >> shift);
    row += static_cast<char>(third >> 8);
    row += static_cast<char>(third);
    return row;
}
