// A page's text runs put into reading order: lines from the top of the page down, runs
// left to right within a line, with spaces, wide gaps and blank lines derived from the
// geometry alone.
#pragma once

#include "interpreter.h"

#include <string>
#include <vector>

namespace quarnel::text_order {

// The runs (in any order, positions in page units, y upward) as one UTF-8 string. A run
// joins the first line made whose y lies within max(half its size, 1) of its own; runs
// closer than half a unit apart are joined directly, wider gaps get a space, and gaps
// wider than twice the mean size (at least 8) four spaces. Lines further apart than 1.5
// mean sizes are separated by a blank line. Empty input gives an empty string.
std::string order_text(const std::vector<TextRun>& runs);

}  // namespace quarnel::text_order
