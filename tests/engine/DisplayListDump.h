#pragma once

#include "display_list.h"

#include <string>

// A display list as text, one line per item, for golden comparisons in the engine's tests.
// Numbers are written with six significant digits, colours as (r g b a) and matrices as
// [a b c d e f]; a path's segments follow its header as "M x y", "L x y", "C ...", "h" and
// "re x y w h".
std::string dump_display_list(const quarnel::DisplayList& list);
std::string dump_path(const quarnel::Path& path);
