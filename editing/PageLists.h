#pragma once

#include <vector>

namespace pagelists {

// The page indices first .. last in order; empty when last < first.
inline std::vector<int> run(int first, int last)
{
    std::vector<int> pages;
    for (int p = first; p <= last; ++p)
        pages.push_back(p);
    return pages;
}

}  // namespace pagelists
