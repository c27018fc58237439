#pragma once

#include "bytes.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Writes PDF files as plain bytes for the engine's tests: objects by number, laid out
// with a correct classic cross-reference table, or with a cross-reference stream and
// chosen objects packed into one object stream.
class EnginePdf
{
public:
    // Adds an object whose body is given without "N 0 obj" / "endobj"; returns its number.
    int add(std::string body);
    int reserve();
    void set(int number, std::string body);
    // A stream object; /Length is filled in after the given dictionary entries.
    int add_stream(const std::string& dictEntries, const std::string& data);

    // Catalog and a flat page tree with one page per body ("<< ... >>" without /Parent).
    // Returns the catalog's number.
    int add_catalog_with_pages(const std::vector<std::string>& pageBodies);

    std::string build(int root, const std::string& extraTrailer = {}) const;
    // Objects listed in packed go into object streams (streams cannot be packed) of at
    // most perContainer objects each (0: all in one).
    std::string build_with_xref_stream(int root, const std::set<int>& packed, const std::string& extraTrailer = {},
                                       std::size_t perContainer = 0) const;

    static std::string deflate(std::string_view data, bool zlibHeader = true);
    // One row of a cross-reference stream with /W [1 4 2], big-endian.
    static std::string xref_stream_row(int type, std::uint64_t second, std::uint64_t third);
    static quarnel::Bytes bytes(std::string_view text) { return quarnel::Bytes(text.begin(), text.end()); }

private:
    std::vector<std::string> m_objects;  // index = number - 1
};
