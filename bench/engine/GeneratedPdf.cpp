/*
 * Builds a whole PDF in memory, first as a list of object bodies and then as bytes. An object's
 * number is its place in the list plus one, so bodies can refer to each other before anything is
 * written. Pages are added first, then the tree above them, and the root is filled in last. The
 * writer notes offsets while it appends, then ends with one of two kinds of table, which must
 * agree with those offsets and numbers.
 */
#include "GeneratedPdf.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

std::string compress(const std::string& data)
{
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(),
                  6) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

struct Object {
    std::string body;
    bool isStream = false;
};

}  // namespace

std::string generate_pdf(int pageCount, bool objectStreams)
{
    std::vector<Object> objects(2);  // 1 catalog, 2 font
    objects[0].body = "<< /Type /Catalog /Pages 3 0 R >>";
    objects[1].body = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // Answers the new object's number, which is the list's size after the push.
    const auto add = [&objects](std::string body, bool stream = false) {
        objects.push_back({std::move(body), stream});
        return static_cast<int>(objects.size());
    };
    // The catalog already names object 3 as its page tree, so this must stay the first call of
    // add.
    const int root = add("");  // 3: filled once the tree is known

    std::vector<std::pair<int, int>> level;  // node and the number of pages below it
    for (int i = 0; i < pageCount; ++i) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "BT /F1 24 Tf 72 720 Td (Page %d) Tj ET 0.5 g 72 72 %d 20 re f q 1 0 0 1 10 10 cm Q", i + 1,
                      100 + i % 300);
        const std::string data = compress(text);
        const int content = add("<< /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                                    data + "\nendstream",
                                true);
        const int page = add("<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << /F1 2 0 R "
                             ">> >> /Contents " +
                             std::to_string(content) + " 0 R >>");
        level.emplace_back(page, 1);
    }
    // The tree is built bottom-up, so nodes carry no /Parent: nothing measured reads it.
    while (level.size() > 16) {
        // Each round puts up to 16 nodes under one parent: 1000 pages become 63 nodes, then 4,
        // which the root takes as its kids. /Count is the sum of the pages below a node, not the
        // number of its kids.
        std::vector<std::pair<int, int>> next;
        for (std::size_t i = 0; i < level.size(); i += 16) {
            std::string kids;
            int below = 0;
            for (std::size_t k = i; k < level.size() && k < i + 16; ++k) {
                kids += std::to_string(level[k].first) + " 0 R ";
                below += level[k].second;
            }
            next.emplace_back(add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(below) + " >>"),
                              below);
        }
        level = std::move(next);
    }
    std::string kids;
    for (const auto& [node, below] : level)
        kids += std::to_string(node) + " 0 R ";
    objects[static_cast<std::size_t>(root - 1)].body =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>";

    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    const int count = static_cast<int>(objects.size());
    if (!objectStreams) {
        std::vector<std::size_t> offsets;
        for (int i = 0; i < count; ++i) {
            offsets.push_back(out.size());
            out += std::to_string(i + 1) + " 0 obj\n" + objects[static_cast<std::size_t>(i)].body + "\nendobj\n";
        }
        const std::size_t xref = out.size();
        // The count includes object 0, the head of the free list, which has no body.
        out += "xref\n0 " + std::to_string(count + 1) + "\n0000000000 65535 f \n";
        char line[32];
        for (std::size_t off : offsets) {
            // Digits, letter, blanks and newline make exactly 20 bytes, the fixed entry length
            // that lets a reader seek straight to an entry.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(count + 1) + " /Root 1 0 R >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        return out;
    }

    // type, field 2, field 3 per object number; containers and the table come after.
    std::vector<std::array<std::uint64_t, 3>> entries(static_cast<std::size_t>(count) + 1, {0, 0, 0});
    std::vector<int> packed;
    for (int n = 1; n <= count; ++n) {
        if (objects[static_cast<std::size_t>(n - 1)].isStream) {
            // A stream may not sit inside an object stream, so it is written directly and its
            // entry holds its offset. Entry 0 stays all zero, the free object.
            entries[static_cast<std::size_t>(n)] = {1, out.size(), 0};
            out += std::to_string(n) + " 0 obj\n" + objects[static_cast<std::size_t>(n - 1)].body + "\nendobj\n";
        } else {
            packed.push_back(n);
        }
    }
    int next = count + 1;
    for (std::size_t start = 0; start < packed.size(); start += 100) {
        const int container = next++;
        std::string header, body;
        std::uint64_t index = 0;
        for (std::size_t k = start; k < packed.size() && k < start + 100; ++k, ++index) {
            const int n = packed[k];
            // Pairs of object number and offset; the offset counts from the first body, which
            // /First places right after this header.
            header += std::to_string(n) + " " + std::to_string(body.size()) + " ";
            body += objects[static_cast<std::size_t>(n - 1)].body + "\n";
            entries[static_cast<std::size_t>(n)] = {2, static_cast<std::uint64_t>(container), index};
        }
        const std::string data = compress(header + body);
        // Lands at index container, because entries already reaches count and containers are
        // numbered on from there. With 100 pages there are 210 objects, 110 of them packed, so the
        // containers are 211 and 212 and the table is 213.
        entries.push_back({1, out.size(), 0});
        out += std::to_string(container) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(index) + " /First " +
               std::to_string(header.size()) + " /Filter /FlateDecode /Length " + std::to_string(data.size()) +
               " >>\nstream\n" + data + "\nendstream\nendobj\n";
    }
    const int table = next;
    // The table lists itself too. Nothing is appended to out before xref is taken below, so both
    // hold the same offset.
    entries.push_back({1, out.size(), 0});
    std::string rows;
    for (const auto& e : entries) {
        // Seven bytes a row, high byte first, as /W [1 4 2] declares. Offset 70000 is written as
        // 00 01 11 70 in hexadecimal; four bytes hold offsets below 4 GiB.
        rows += static_cast<char>(e[0]);
        for (int s = 24; s >= 0; s -= 8)
            rows += static_cast<char>(e[1] >> s);
        rows += static_cast<char>(e[2] >> 8);
        rows += static_cast<char>(e[2]);
    }
    const std::string data = compress(rows);
    const std::size_t xref = out.size();
    out += std::to_string(table) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(entries.size()) +
           " /W [1 4 2] /Root 1 0 R /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" +
           data + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}
