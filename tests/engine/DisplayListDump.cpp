/*
 * Turns a display list into plain text, one line per item in list order, so that two lists can be
 * compared as strings. The list dumper visits each item's variant and writes a label followed by
 * its fields; path and clip items also append the output of the path dumper. Numbers, matrices and
 * colours go through the small formatters in the unnamed namespace, which keeps their notation
 * uniform. Nothing is shared between calls: each builds and returns its own string.
 */
#include "DisplayListDump.h"

#include <cstdio>
#include <type_traits>

using namespace quarnel;

namespace {

// Six significant digits hide small rounding noise: 0.1f widened to double prints as 0.1, while
// 1234567 becomes 1.23457e+06.
std::string num(double value)
{
    char buffer[32];
    // Negative zero compares equal to 0, so it is replaced by plain 0.0; otherwise %g would print
    // "-0" and equal values would dump differently.
    std::snprintf(buffer, sizeof buffer, "%g", value == 0 ? 0.0 : value);
    return buffer;
}

std::string matrix(const Matrix& m)
{
    return "[" + num(m[0]) + " " + num(m[1]) + " " + num(m[2]) + " " + num(m[3]) + " " + num(m[4]) + " " +
           num(m[5]) + "]";
}

std::string paint(const Paint& p)
{
    return "(" + num(p.r) + " " + num(p.g) + " " + num(p.b) + " " + num(p.a) + ")";
}

// An absent paint still yields a token, so the fields after it keep their place in the line.
std::string optional_paint(const std::optional<Paint>& p)
{
    return p ? paint(*p) : "-";
}

std::string shading_kind(const Shading& s)
{
    switch (s.kind()) {
    case Shading::Kind::Axial:
        return "axial";
    case Shading::Kind::Radial:
        return "radial";
    case Shading::Kind::Mesh:
        return "mesh";
    }
    // Reached only if the kind matches none of the cases above.
    return "?";
}

}  // namespace

// Every segment starts with its own space, so callers can append the result straight after a
// matrix. An empty path adds nothing. A move to (1, 2) followed by a close gives " M 1 2 h".
std::string dump_path(const Path& path)
{
    std::string out;
    for (const PathSegment& segment : path) {
        std::visit(
            [&](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                // S has had its const and reference stripped by decay, without which these
                // comparisons would never match. The final else takes whatever alternative is left
                // and needs x, y, w and h to compile.
                if constexpr (std::is_same_v<S, PathSegment::MoveTo>)
                    out += " M " + num(s.x) + " " + num(s.y);
                else if constexpr (std::is_same_v<S, PathSegment::LineTo>)
                    out += " L " + num(s.x) + " " + num(s.y);
                else if constexpr (std::is_same_v<S, PathSegment::CurveTo>)
                    out += " C " + num(s.x1) + " " + num(s.y1) + " " + num(s.x2) + " " + num(s.y2) + " " +
                           num(s.x3) + " " + num(s.y3);
                else if constexpr (std::is_same_v<S, PathSegment::ClosePath>)
                    out += " h";
                else
                    out += " re " + num(s.x) + " " + num(s.y) + " " + num(s.w) + " " + num(s.h);
            },
            segment.value());
    }
    return out;
}

std::string dump_display_list(const DisplayList& list)
{
    std::string out;
    for (const DisplayItem& item : list.items) {
        std::visit(
            [&](const auto& i) {
                using I = std::decay_t<decltype(i)>;
                if constexpr (std::is_same_v<I, DisplayItem::Path>) {
                    // Flags print as 0 or 1 and enums as their integer values, so renumbering an
                    // enum changes the dump. For the soft mask only its presence is recorded.
                    out += "Path fill " + optional_paint(i.fill) + " stroke " + optional_paint(i.stroke) + " width " +
                           num(i.line_width) + " eo " + std::to_string(i.even_odd) + " blend " +
                           std::to_string(static_cast<int>(i.blend_mode)) + " cap " +
                           std::to_string(static_cast<int>(i.line_cap)) + " join " +
                           std::to_string(static_cast<int>(i.line_join)) + (i.soft_mask ? " mask" : "") + " " +
                           matrix(i.matrix) + dump_path(i.segments);
                } else if constexpr (std::is_same_v<I, DisplayItem::Text>) {
                    out += "Text \"" + i.text + "\" " + num(i.x) + " " + num(i.y) + " size " + num(i.font_size) +
                           " " + paint(i.paint) + " " + matrix(i.matrix);
                } else if constexpr (std::is_same_v<I, DisplayItem::GlyphRun>) {
                    out += "GlyphRun font " + std::to_string(i.font_id) + " size " + num(i.font_size) + " " +
                           paint(i.paint) + " " + matrix(i.matrix);
                    // The position is left out only when both coordinates are zero; x = 0, y = 5
                    // prints " at 0 5".
                    if (i.x != 0 || i.y != 0)
                        out += " at " + num(i.x) + " " + num(i.y);
                    for (const std::uint32_t cp : i.code_points) {
                        char buffer[16];
                        // Four digits is a minimum: 0x41 gives U+0041 and 0x1F600 gives U+1F600.
                        // Even eight hex digits fit the buffer.
                        std::snprintf(buffer, sizeof buffer, " U+%04X", cp);
                        out += buffer;
                    }
                    for (const std::uint16_t id : i.glyph_ids) {
                        char buffer[16];
                        std::snprintf(buffer, sizeof buffer, " #%04X", id);
                        out += buffer;
                    }
                    if (!i.advances.empty()) {
                        out += " advances";
                        for (const float a : i.advances)
                            out += " " + num(a);
                    }
                } else if constexpr (std::is_same_v<I, DisplayItem::Image>) {
                    // Pixel size comes first, then the placement rectangle; image data is not part
                    // of the dump.
                    out += "Image " + std::to_string(i.width) + "x" + std::to_string(i.height) + " at " + num(i.x) +
                           " " + num(i.y) + " " + num(i.w) + " " + num(i.h);
                    if (i.stencil)
                        out += " stencil " + paint(*i.stencil);
                } else if constexpr (std::is_same_v<I, DisplayItem::Clip>) {
                    out += "Clip eo " + std::to_string(i.even_odd) + " " + matrix(i.matrix) + dump_path(i.segments);
                } else if constexpr (std::is_same_v<I, DisplayItem::Save>) {
                    out += "Save";
                } else if constexpr (std::is_same_v<I, DisplayItem::Restore>) {
                    out += "Restore";
                } else if constexpr (std::is_same_v<I, DisplayItem::ShadingFill>) {
                    out += "ShadingFill " + shading_kind(i.shading) + " " + matrix(i.matrix);
                } else if constexpr (std::is_same_v<I, DisplayItem::TilingPattern>) {
                    // Only the number of items in the cell is written, so a change inside the cell
                    // that keeps the count does not show.
                    out += "TilingPattern type " + std::to_string(i.paint_type) + " step " + num(i.x_step) + " " +
                           num(i.y_step) + " color " + optional_paint(i.color) + " " + matrix(i.matrix) + " cell " +
                           std::to_string(i.cell.items.size());
                } else {
                    // Remaining alternatives land here and must have shading and matrix members to
                    // compile.
                    out += "ShadingPattern " + shading_kind(i.shading) + " " + matrix(i.matrix);
                }
            },
            item.value());
        out += "\n";
    }
    return out;
}
