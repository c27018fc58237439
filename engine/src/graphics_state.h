// The graphics state that q and Q save and restore, its stack, and the helpers that build
// the interpreter's current path. Colours, colour spaces and the text state are kept by
// the interpreter itself, so q and Q leave them alone.
#pragma once

#include "display_list.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quarnel {

struct GraphicsState
{
    std::optional<SoftMask> soft_mask;
    Matrix ctm{1, 0, 0, 1, 0, 0};
    double line_width = 1.0;
    float fill_alpha = 1.0f;    // ca, as the ExtGState gave it
    float stroke_alpha = 1.0f;  // CA
    BlendMode blend_mode = BlendMode::Normal;
    std::uint8_t line_cap = 0;
    std::uint8_t line_join = 0;

    GraphicsState() = default;
    bool operator==(const GraphicsState&) const = default;
};

// Never empty: it starts with one default state, and the last one is never popped.
class GraphicsStateStack
{
public:
    // Hostile content can nest q a million deep; past this many states a push only counts
    // itself, and the pop that matches it only uncounts, so q and Q still pair up. The
    // display list follows the same cap: only a stored push gets a Save item, and only a
    // pop that is not an uncount gets a Restore.
    static constexpr std::size_t kMaxDepth = 1024;

    GraphicsStateStack();

    GraphicsState& current() { return m_states.back(); }
    const GraphicsState& current() const { return m_states.back(); }
    // A copy of the top state on top (q); false when past kMaxDepth nothing was stored.
    bool push();
    // Drops the top state unless it is the only one (Q); false when it only uncounted a
    // push that stored nothing.
    bool pop();
    std::size_t depth() const { return m_states.size(); }

private:
    std::vector<GraphicsState> m_states;
    std::uint64_t m_unstored = 0;  // pushes past kMaxDepth not yet matched by a pop
};

// The current path's builders: each appends one segment.
namespace path {

void move_to(Path& path, double x, double y);
void line_to(Path& path, double x, double y);
void curve_to(Path& path, double x1, double y1, double x2, double y2, double x3, double y3);
void close(Path& path);
void rect(Path& path, double x, double y, double w, double h);

// The path with every point mapped by the matrix. A Rect becomes its four corners (a
// MoveTo, three LineTo) and a ClosePath, since a mapped rectangle need not stay
// axis-aligned.
Path transform(const Path& path, const Matrix& matrix);

// The point the next segment starts from: the last MoveTo or LineTo point or CurveTo end
// point, ClosePath and Rect skipped; (0, 0) when there is none.
std::array<double, 2> current_point(const Path& path);

}  // namespace path

namespace graphics_state {

// A then B: the matrix that applies a first and b second.
Matrix multiply(const Matrix& a, const Matrix& b);

}  // namespace graphics_state
}  // namespace quarnel
