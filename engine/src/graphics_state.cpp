/*
 * Keeps the stack of saved graphics states and supplies the path and matrix arithmetic used with
 * it. Each push copies the top state, so changes made through current() last until the matching
 * pop; pushes past the depth cap live only in a counter, which pop drains first. The path builders
 * append segments as given, without applying a matrix; transform maps a finished path into a new
 * one. It shares one matrix layout with multiply, so transforming by a and then by b equals
 * transforming once by multiply(a, b).
 */
#include "graphics_state.h"

#include <type_traits>

namespace quarnel {

GraphicsStateStack::GraphicsStateStack()
{
    m_states.emplace_back();
}

bool GraphicsStateStack::push()
{
    // The default state counts towards the cap, so with kMaxDepth at 1024 the first 1023 nested
    // pushes are stored and the next is only counted.
    if (m_states.size() >= kMaxDepth) {
        ++m_unstored;
        return false;
    }
    // The argument is an element of the same vector; push_back must cope with that even when it
    // reallocates.
    m_states.push_back(m_states.back());
    return true;
}

bool GraphicsStateStack::pop()
{
    // Counted pushes are the innermost ones, so they must be matched before any stored state is
    // dropped.
    if (m_unstored > 0) {
        --m_unstored;
        return false;
    }
    if (m_states.size() > 1)
        m_states.pop_back();
    return true;
}

namespace path {

void move_to(Path& path, double x, double y)
{
    path.push_back(PathSegment::MoveTo{x, y});
}

void line_to(Path& path, double x, double y)
{
    path.push_back(PathSegment::LineTo{x, y});
}

void curve_to(Path& path, double x1, double y1, double x2, double y2, double x3, double y3)
{
    path.push_back(PathSegment::CurveTo{x1, y1, x2, y2, x3, y3});
}

void close(Path& path)
{
    path.push_back(PathSegment::ClosePath{});
}

void rect(Path& path, double x, double y, double w, double h)
{
    path.push_back(PathSegment::Rect{x, y, w, h});
}

Path transform(const Path& path, const Matrix& m)
{
    const auto map = [&m](double x, double y) {
        return std::array<double, 2>{m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
    };
    Path out;
    out.reserve(path.size());
    for (const PathSegment& segment : path) {
        std::visit(
            [&](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, PathSegment::MoveTo>) {
                    const auto p = map(s.x, s.y);
                    out.push_back(PathSegment::MoveTo{p[0], p[1]});
                } else if constexpr (std::is_same_v<S, PathSegment::LineTo>) {
                    const auto p = map(s.x, s.y);
                    out.push_back(PathSegment::LineTo{p[0], p[1]});
                } else if constexpr (std::is_same_v<S, PathSegment::CurveTo>) {
                    const auto p1 = map(s.x1, s.y1);
                    const auto p2 = map(s.x2, s.y2);
                    const auto p3 = map(s.x3, s.y3);
                    out.push_back(PathSegment::CurveTo{p1[0], p1[1], p2[0], p2[1], p3[0], p3[1]});
                } else if constexpr (std::is_same_v<S, PathSegment::ClosePath>) {
                    out.push_back(s);
                } else {
                    // Corners go round from (x, y) along the width first: Rect{10, 20, 30, 5}
                    // under {2, 0, 0, 2, 1, 0} gives (21, 40), (81, 40), (81, 50), (21, 50).
                    const auto a = map(s.x, s.y);
                    const auto b = map(s.x + s.w, s.y);
                    const auto c = map(s.x + s.w, s.y + s.h);
                    const auto d = map(s.x, s.y + s.h);
                    out.push_back(PathSegment::MoveTo{a[0], a[1]});
                    out.push_back(PathSegment::LineTo{b[0], b[1]});
                    out.push_back(PathSegment::LineTo{c[0], c[1]});
                    out.push_back(PathSegment::LineTo{d[0], d[1]});
                    out.push_back(PathSegment::ClosePath{});
                }
            },
            segment.value());
    }
    return out;
}

std::array<double, 2> current_point(const Path& path)
{
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if (const auto* move = std::get_if<PathSegment::MoveTo>(&it->value()))
            return {move->x, move->y};
        if (const auto* line = std::get_if<PathSegment::LineTo>(&it->value()))
            return {line->x, line->y};
        if (const auto* curve = std::get_if<PathSegment::CurveTo>(&it->value()))
            return {curve->x3, curve->y3};
    }
    return {0, 0};
}

}  // namespace path

namespace graphics_state {

// Order matters: scaling by 2 and then moving by 10 in x gives {2, 0, 0, 2, 10, 0}, while the
// other order gives 20 as the offset.
Matrix multiply(const Matrix& a, const Matrix& b)
{
    return {
        a[0] * b[0] + a[1] * b[2],
        a[0] * b[1] + a[1] * b[3],
        a[2] * b[0] + a[3] * b[2],
        a[2] * b[1] + a[3] * b[3],
        a[4] * b[0] + a[5] * b[2] + b[4],
        a[4] * b[1] + a[5] * b[3] + b[5],
    };
}

}  // namespace graphics_state
}  // namespace quarnel
