#include "rasterizer.h"

#include "numeric.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>

namespace quarnel::rasterizer {

namespace {

using numeric::to_int;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();


bool is_break(const DevicePoint& p)
{
    return std::isnan(p.x) || std::isnan(p.y);
}

// An inclusive pixel range limited to [0, size - 1]; empty when lo > hi afterwards.
struct Span {
    std::int64_t lo = 0;
    std::int64_t hi = -1;
};

Span clamp_span(double lo, double hi, std::uint32_t size)
{
    return {std::max<std::int64_t>(to_int(lo), 0), std::min<std::int64_t>(to_int(hi), std::int64_t{size} - 1)};
}

// An inclusive column range [lo, hi] of one row; empty when lo > hi.
struct Columns {
    std::int64_t lo = 0;
    std::int64_t hi = -1;
};

// Narrows a row's candidate columns, which hold every pixel the exact test passes with a
// pixel to spare, to the first and last that pass it. The shapes tested are convex, so the
// pixels between them pass as well and are painted as one span: a row costs a few tests
// besides its span, whatever the shape's width.
template <typename Inside>
Columns settle(Columns candidate, const Inside& inside)
{
    while (candidate.lo <= candidate.hi && !inside(candidate.lo))
        ++candidate.lo;
    while (candidate.hi >= candidate.lo && !inside(candidate.hi))
        --candidate.hi;
    return candidate;
}

// How far rounding may move the exact tests' answers for a shape of these coordinates and
// half width: the candidates reach this much further.
double slack(std::initializer_list<double> magnitudes)
{
    double largest = 1;
    for (const double m : magnitudes)
        largest = std::max(largest, std::abs(m));
    return largest * 1e-9;
}

// The columns [ceil(lo), floor(hi)] within span: those a candidate range of x holds.
Columns within_columns(double lo, double hi, const Span& span)
{
    if (!(lo <= hi))
        return {};
    return {std::max<std::int64_t>(to_int(std::ceil(lo)), span.lo), std::min<std::int64_t>(to_int(std::floor(hi)), span.hi)};
}

// Paints a span charged to the pixmap's budget with its row; false once the budget is spent.
bool paint_columns(Pixmap& pixmap, const Columns& columns, std::int64_t row, const Paint& paint)
{
    if (!charge(pixmap, kRowCost))
        return false;
    return columns.lo > columns.hi || blend_span(pixmap, columns.lo, columns.hi, std::int32_t(row), paint);
}

// The pixels whose centre lies within hw of v.
bool paint_disc(Pixmap& pixmap, DevicePoint v, double hw, const Paint& paint)
{
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(hw))
        return true;
    const Span cols = clamp_span(std::floor(v.x - hw), std::ceil(v.x + hw), pixmap.width);
    const Span rows = clamp_span(std::floor(v.y - hw), std::ceil(v.y + hw), pixmap.height);
    const double reach = hw + slack({v.x, v.y, hw});
    for (std::int64_t r = rows.lo; r <= rows.hi; ++r) {
        const double dy = double(r) + 0.5 - v.y;
        if (std::abs(dy) > reach)
            continue;
        const auto inside = [&](std::int64_t c) {
            const double dx = double(c) + 0.5 - v.x;
            return dx * dx + dy * dy <= hw * hw;
        };
        const double half = std::sqrt(reach * reach - dy * dy);
        if (!paint_columns(pixmap, settle(within_columns(v.x - 0.5 - half, v.x - 0.5 + half, cols), inside), r, paint))
            return false;
    }
    return true;
}

// The largest square whose rounded square root is at most r (finite, not negative): a
// distance squared d² passes sqrt(d²) <= r exactly when d² <= this, so the test needs no
// square root per pixel.
double largest_square_within(double r)
{
    double square = r * r;
    while (square > 0 && std::sqrt(square) > r)
        square = std::nextafter(square, 0.0);
    for (double next = std::nextafter(square, kInfinity); std::sqrt(next) <= r; next = std::nextafter(next, kInfinity))
        square = next;
    return square;
}

// The x where a·x + b lies in [lo, hi], given 1/a: all x or none when a is 0.
std::pair<double, double> linear_range(double a, double inverse, double b, double lo, double hi)
{
    if (a == 0)
        return b >= lo && b <= hi ? std::pair{-kInfinity, kInfinity} : std::pair{kInfinity, -kInfinity};
    const double x0 = (lo - b) * inverse;
    const double x1 = (hi - b) * inverse;
    return {std::min(x0, x1), std::max(x0, x1)};
}

// The pixels whose top-left corner lies within hw of the segment p–q.
bool paint_segment_body(Pixmap& pixmap, DevicePoint p, DevicePoint q, double hw, const Paint& paint)
{
    const double dx = q.x - p.x;
    const double dy = q.y - p.y;
    const double length2 = dx * dx + dy * dy;
    if (length2 < 1e-9) {
        if (!charge(pixmap, kBlendedPixelCost))
            return false;
        blend_pixel(pixmap, to_int(p.x), to_int(p.y), paint);
        return true;
    }
    // The visited box is limited to the pixmap first: a segment reaching far outside the
    // band costs only the rows it could paint.
    const Span cols = clamp_span(std::floor(std::min(p.x, q.x) - hw - 0.5), std::ceil(std::max(p.x, q.x) + hw + 0.5),
                                 pixmap.width);
    const Span rows = clamp_span(std::floor(std::min(p.y, q.y) - hw - 0.5), std::ceil(std::max(p.y, q.y) + hw + 0.5),
                                 pixmap.height);
    if (cols.lo > cols.hi)
        return true;
    const double within = largest_square_within(hw);
    // Each row's candidates: where the row meets the band along the segment within hw of
    // its line, or the discs of radius hw at its ends, a little wider for rounding.
    const double length = std::sqrt(length2);
    const double reach = hw + slack({p.x, p.y, q.x, q.y, hw});
    const double across = reach * length;
    const double inverseDx = dx != 0 ? 1 / dx : 0;
    const double inverseDy = dy != 0 ? 1 / dy : 0;
    for (std::int64_t r = rows.lo; r <= rows.hi; ++r) {
        const double ry = double(r);
        const auto inside = [&](std::int64_t c) {
            const double u = std::clamp(((double(c) - p.x) * dx + (ry - p.y) * dy) / length2, 0.0, 1.0);
            const double nx = double(c) - (p.x + u * dx);
            const double ny = ry - (p.y + u * dy);
            return nx * nx + ny * ny <= within;
        };
        // x where (x − p.x)·dx + (ry − p.y)·dy lies in [0, length²], and where
        // (x − p.x)·dy − (ry − p.y)·dx lies within reach · length of 0.
        const auto [alongLo, alongHi] = linear_range(dx, inverseDx, (ry - p.y) * dy - p.x * dx, 0, length2);
        const auto [acrossLo, acrossHi] = linear_range(dy, inverseDy, -(ry - p.y) * dx - p.x * dy, -across, across);
        double lo = std::max(alongLo, acrossLo);
        double hi = std::min(alongHi, acrossHi);
        if (!(lo <= hi)) {
            lo = kInfinity;
            hi = -kInfinity;
        }
        for (const DevicePoint& end : {p, q}) {
            const double ey = ry - end.y;
            if (std::abs(ey) <= reach) {
                const double half = std::sqrt(reach * reach - ey * ey);
                lo = std::min(lo, end.x - half);
                hi = std::max(hi, end.x + half);
            }
        }
        if (!paint_columns(pixmap, settle(within_columns(lo, hi, cols), inside), r, paint))
            return false;
    }
    return true;
}

DevicePoint unit(DevicePoint d)
{
    const double length = std::max(std::sqrt(d.x * d.x + d.y * d.y), 1e-9);
    return {d.x / length, d.y / length};
}

bool paint_bevel(Pixmap& pixmap, DevicePoint a, DevicePoint v, DevicePoint b, double hw, const Paint& paint)
{
    const DevicePoint d1 = unit({a.x - v.x, a.y - v.y});
    const DevicePoint d2 = unit({b.x - v.x, b.y - v.y});
    const DevicePoint left{hw * -d1.y, hw * d1.x};
    const DevicePoint right{hw * d2.y, hw * -d2.x};
    return fill_polygon(pixmap, {{v.x + left.x, v.y + left.y}, {v.x + right.x, v.y + right.y}, v}, paint) &&
           fill_polygon(pixmap, {{v.x - left.x, v.y - left.y}, {v.x - right.x, v.y - right.y}, v}, paint);
}

// Strokes polylines as their points arrive, so that a path of many curves is never held
// flattened. A segment is painted once the next point shows whether it ends the polyline
// (a square cap extends the last one), and the join at a point once the point after it is
// known. Bodies, caps and joins each composite on their own with one paint, so painting
// them in this order leaves every pixel as painting all bodies before all joins would.
class PolylineStroker
{
public:
    PolylineStroker(Pixmap& pixmap, const Paint& paint, LineCap cap, LineJoin join, double w)
        : m_pixmap(pixmap), m_paint(paint), m_cap(cap), m_join(join), m_w(w), m_hw(w / 2)
    {
    }

    // The next point of the current polyline; a point with a NaN coordinate ends it.
    // False once the budget is spent.
    bool point(DevicePoint q)
    {
        if (is_break(q))
            return end();
        if (m_count >= 2) {
            if (!segment(m_before, m_last, m_count == 2, false))
                return false;
            if (m_join == LineJoin::Round && !paint_disc(m_pixmap, m_last, m_hw, m_paint))
                return false;
            if (m_join == LineJoin::Bevel && !paint_bevel(m_pixmap, m_before, m_last, q, m_hw, m_paint))
                return false;
        }
        m_before = m_last;
        m_last = q;
        ++m_count;
        return true;
    }

    // Ends the current polyline, painting its last segment.
    bool end()
    {
        const bool ok = m_count < 2 || segment(m_before, m_last, m_count == 2, true);
        m_count = 0;
        return ok;
    }

private:
    bool segment(DevicePoint p, DevicePoint q, bool first, bool last)
    {
        DevicePoint ps = p;
        DevicePoint qs = q;
        if (m_cap == LineCap::ProjectingSquare) {
            const double dx = q.x - p.x;
            const double dy = q.y - p.y;
            const double length = std::max(std::sqrt(dx * dx + dy * dy), 1e-9);
            const DevicePoint e{dx / length * m_hw, dy / length * m_hw};
            if (first)
                ps = {p.x - e.x, p.y - e.y};
            if (last)
                qs = {q.x + e.x, q.y + e.y};
        }
        if (std::isfinite(m_w) && std::isfinite(ps.x) && std::isfinite(ps.y) && std::isfinite(qs.x) &&
            std::isfinite(qs.y) && !paint_segment_body(m_pixmap, ps, qs, m_hw, m_paint))
            return false;
        if (m_cap == LineCap::Round) {
            if (first && !paint_disc(m_pixmap, p, m_hw, m_paint))
                return false;
            if (last && !paint_disc(m_pixmap, q, m_hw, m_paint))
                return false;
        }
        return true;
    }

    Pixmap& m_pixmap;
    const Paint& m_paint;
    LineCap m_cap;
    LineJoin m_join;
    double m_w;
    double m_hw;
    std::size_t m_count = 0;  // points of the current polyline so far
    DevicePoint m_before;     // the point before the last, once there are two
    DevicePoint m_last;
};

// A tile side: the rounded pixel count, 0 when it rounds to nothing, at most kMaxTileSide.
std::uint32_t tile_side(double pixels)
{
    const double rounded = std::clamp(std::round(pixels), 0.0, 4294967295.0);
    return std::min(numeric::saturating_cast<std::uint32_t>(rounded), kMaxTileSide);
}

// Pattern tiles alive on this thread. One band's execution, with every cell and soft-mask
// group nested in it, runs on one thread, so this caps a band's nested tiles together.
thread_local std::uint64_t t_liveTileBytes = 0;

// Holds a tile's bytes against the thread's allowance while it lives.
class TileAllowance
{
public:
    explicit TileAllowance(std::uint64_t bytes)
    {
        if (bytes <= kMaxLiveTileBytes - std::min(t_liveTileBytes, kMaxLiveTileBytes)) {
            m_bytes = bytes;
            t_liveTileBytes += bytes;
        }
    }
    ~TileAllowance() { t_liveTileBytes -= m_bytes; }
    TileAllowance(const TileAllowance&) = delete;
    TileAllowance& operator=(const TileAllowance&) = delete;
    bool granted() const { return m_bytes != 0; }
    // The bytes go on counting, from now on for the cache's tile (whose old tile's stop).
    void hand_to(TileCache& cache)
    {
        t_liveTileBytes -= cache.counted_bytes;
        cache.counted_bytes = m_bytes;
        m_bytes = 0;
    }

private:
    std::uint64_t m_bytes = 0;
};

std::uint8_t channel_byte(float v)
{
    return numeric::saturating_cast<std::uint8_t>(255.0 * (v > 0 ? std::min(v, 1.0f) : 0.0f));
}

}  // namespace

void stroke_path(Pixmap& pixmap, const Path& path, const Paint& paint, LineCap cap, LineJoin join,
                 const Matrix& m, double w, double scale, double top)
{
    // Curve pieces beyond the pixmap widened by the line width (a square cap reaches twice
    // the half width past its end) and a pixel paint nothing, flattened or not.
    const double margin = std::isfinite(w) ? w + 2 : std::numeric_limits<double>::infinity();
    const DeviceBox keep{-margin, -margin, double(pixmap.width) + margin, double(pixmap.height) + margin};
    PolylineStroker stroker(pixmap, paint, cap, join, w);
    // The points since the last MoveTo or Rect, NaN ones included, and the first of them,
    // where ClosePath goes back to; the last point, which a curve starts from.
    std::size_t subpathPoints = 0;
    DevicePoint subpathFirst;
    std::optional<DevicePoint> last;
    bool current = false;
    Ring flattened;
    const auto add = [&](DevicePoint p) {
        if (subpathPoints++ == 0)
            subpathFirst = p;
        last = p;
        return stroker.point(p);
    };
    const auto newSubpath = [&] {
        subpathPoints = 0;
        current = true;
        return stroker.end();
    };
    for (const PathSegment& segment : path) {
        const bool going = std::visit(
            [&](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, PathSegment::MoveTo>) {
                    return newSubpath() && add(to_device(m, s.x, s.y, scale, top));
                } else if constexpr (std::is_same_v<S, PathSegment::LineTo>) {
                    current = true;
                    return add(to_device(m, s.x, s.y, scale, top));
                } else if constexpr (std::is_same_v<S, PathSegment::CurveTo>) {
                    if (!current || !last)
                        return true;
                    flattened.clear();
                    flatten_cubic(kFlattenDepth, *last, to_device(m, s.x1, s.y1, scale, top),
                                  to_device(m, s.x2, s.y2, scale, top), to_device(m, s.x3, s.y3, scale, top), flattened,
                                  keep);
                    for (const DevicePoint& p : flattened)
                        if (!add(p))
                            return false;
                    return true;
                } else if constexpr (std::is_same_v<S, PathSegment::ClosePath>) {
                    return subpathPoints < 2 || add(subpathFirst);
                } else {
                    return newSubpath() && add(to_device(m, s.x, s.y, scale, top)) &&
                           add(to_device(m, s.x + s.w, s.y, scale, top)) &&
                           add(to_device(m, s.x + s.w, s.y + s.h, scale, top)) &&
                           add(to_device(m, s.x, s.y + s.h, scale, top)) && add(to_device(m, s.x, s.y, scale, top));
                }
            },
            segment.value());
        if (!going)
            return;
    }
    stroker.end();
}

std::vector<TileOrigin> tile_origins(const std::array<double, 4>& bbox, const PageBox& box, const Matrix& m,
                                     double xStep, double yStep)
{
    std::vector<TileOrigin> origins;
    if (std::abs(xStep) < 1e-9 || std::abs(yStep) < 1e-9 || !std::isfinite(xStep) || !std::isfinite(yStep))
        return origins;
    const auto finite = [](const auto& values) {
        return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
    };
    if (!finite(bbox) || !finite(box) || !finite(m))
        return origins;
    const auto [x0, y0, x1, y1] = bbox;
    double xmin = box[0], ymin = box[1], xmax = box[2], ymax = box[3];
    const double det = m[0] * m[3] - m[1] * m[2];
    if (std::abs(det) >= 1e-12) {
        xmin = ymin = std::numeric_limits<double>::infinity();
        xmax = ymax = -std::numeric_limits<double>::infinity();
        for (const auto& [px, py] : {std::pair{box[0], box[1]}, std::pair{box[2], box[1]}, std::pair{box[0], box[3]},
                                     std::pair{box[2], box[3]}}) {
            const double dx = px - m[4];
            const double dy = py - m[5];
            const double x = (m[3] * dx - m[2] * dy) / det;
            const double y = (-m[1] * dx + m[0] * dy) / det;
            xmin = std::min(xmin, x);
            xmax = std::max(xmax, x);
            ymin = std::min(ymin, y);
            ymax = std::max(ymax, y);
        }
        // A near-singular matrix can map the box past every double.
        if (!std::isfinite(xmin) || !std::isfinite(xmax) || !std::isfinite(ymin) || !std::isfinite(ymax))
            return origins;
    }
    const std::int64_t iFirst = std::int64_t{to_int(std::floor((xmin - x0) / xStep))} - 1;
    const std::int64_t iLast = std::int64_t{to_int(std::ceil((xmax - x0) / xStep))} + 1;
    const std::int64_t jFirst = std::int64_t{to_int(std::floor((ymin - y0) / yStep))} - 1;
    const std::int64_t jLast = std::int64_t{to_int(std::ceil((ymax - y0) / yStep))} + 1;

    // The overlap tests do not depend on the other index, so the kept columns are the same
    // in every row: find them once, walking only the indices the tests can pass (a flipped
    // bbox or a tiny step would otherwise leave billions of indices to try). Rounding can
    // still leave a wide range whose indices fail the tests, so each pass walks at most
    // kMaxTiles indices, kept or not.
    const auto passable = [](double lowEdge, double highEdge, double step, std::int64_t first, std::int64_t last) {
        const double a = lowEdge / step;
        const double b = highEdge / step;
        const double lo = step > 0 ? a : b;
        const double hi = step > 0 ? b : a;
        return std::pair{std::max<std::int64_t>(first, to_int(std::floor(lo))),
                         std::min<std::int64_t>(last, to_int(std::ceil(hi)))};
    };
    std::vector<double> columns;
    const auto [iLo, iHi] = passable(xmin - x1, xmax - x0, xStep, iFirst, iLast);
    for (std::int64_t i = iLo, walked = 0; i <= iHi && walked < std::int64_t{kMaxTiles}; ++i, ++walked) {
        const double ox = double(i) * xStep;
        if (x0 + ox < xmax && xmin < x1 + ox)
            columns.push_back(ox);
    }
    if (columns.empty())
        return origins;
    const auto [jLo, jHi] = passable(ymin - y1, ymax - y0, yStep, jFirst, jLast);
    for (std::int64_t j = jLo, walked = 0; j <= jHi && walked < std::int64_t{kMaxTiles}; ++j, ++walked) {
        const double oy = double(j) * yStep;
        if (!(ymin < y1 + oy && y0 + oy < ymax))
            continue;
        for (const double ox : columns) {
            origins.push_back({ox, oy});
            if (origins.size() >= kMaxTiles)
                return origins;
        }
    }
    return origins;
}

double cell_scale(const DisplayItem::TilingPattern& pattern, double scale)
{
    const Matrix& m = pattern.pattern_matrix;
    const double bh = std::max(std::abs(pattern.bbox[3] - pattern.bbox[1]), 1.0);
    return double(tile_side(std::abs(m[3]) * bh * scale)) / bh;
}

TileCache::~TileCache()
{
    t_liveTileBytes -= counted_bytes;
}

void fill_tiling_pattern(Pixmap& pixmap, const DisplayItem::TilingPattern& pattern, const FontCache& glyphs,
                         double top, double scale, const PageBox& pageBox, int depth, TileCache* cache,
                         RenderBudget* budget)
{
    if (depth >= kMaxExecuteDepth || pixmap.width == 0 || pixmap.height == 0)
        return;
    if (std::abs(pattern.x_step) < 1e-9 || std::abs(pattern.y_step) < 1e-9)
        return;
    // Only the pixels inside the path and the clip's bounds can change, so only the tiles
    // over them are placed, and only their part inside those bounds is walked.
    PixelRect area{0, 0, pixmap.width, pixmap.height};
    if (pixmap.clip_mask) {
        const PixelRect& bounds = pixmap.clip_mask->bounds;
        area = {std::min(bounds.x0, pixmap.width), std::min(bounds.y0, pixmap.height), std::min(bounds.x1, pixmap.width),
                std::min(bounds.y1, pixmap.height)};
    }
    if (!pattern.segments.empty()) {
        const PixelRect path = path_pixel_bounds(pattern.segments, pattern.matrix, scale, top, 1, pixmap);
        area = {std::max(area.x0, path.x0), std::max(area.y0, path.y0), std::min(area.x1, path.x1),
                std::min(area.y1, path.y1)};
    }
    if (area.empty() || !(scale > 0))
        return;
    // The path as a mask over the area alone: page x shifted by the area's left edge, the
    // band top by its top row.
    ClipMask inside = full_mask(area.x1 - area.x0, area.y1 - area.y0);
    if (!pattern.segments.empty()) {
        Matrix shifted = pattern.matrix;
        shifted[4] -= double(area.x0) / scale;
        rasterize_clip(inside, pattern.segments, shifted, pattern.even_odd != 0, scale,
                       top - double(area.y0) / scale, pixmap.budget);
        if (inside.bounds.empty())
            return;
    }
    const PageBox areaBox{double(area.x0) / scale, top - double(area.y1) / scale, double(area.x1) / scale,
                          top - double(area.y0) / scale};

    const Matrix& m = pattern.pattern_matrix;
    const auto& [x0, y0, x1, y1] = pattern.bbox;
    const double bw = std::max(std::abs(x1 - x0), 1.0);
    const double bh = std::max(std::abs(y1 - y0), 1.0);
    const std::uint32_t tw = tile_side(std::abs(m[0]) * bw * scale);
    const std::uint32_t th = tile_side(std::abs(m[3]) * bh * scale);
    if (tw == 0 || th == 0)
        return;
    const std::vector<TileOrigin> origins = tile_origins(pattern.bbox, areaBox, m, pattern.x_step, pattern.y_step);
    if (origins.empty())
        return;

    // Where each tile lands: its left column and top row on the pixmap. Only the tile rows
    // that some placement brings onto the pixmap are drawn (a band holds a slice of a
    // tall tile), so the tile is a window of rows [rowLo, rowHi) of the whole cell.
    struct Placement {
        std::int64_t left, topRow;
    };
    std::vector<Placement> placements;
    std::int64_t rowLo = th, rowHi = 0;
    for (const TileOrigin& origin : origins) {
        // The cell's origin (tile column 0, below the last row) lands on the lattice point.
        const DevicePoint anchor = to_device(m, origin.x, origin.y, scale, top);
        if (!std::isfinite(anchor.x) || !std::isfinite(anchor.y))
            continue;
        const Placement p{to_int(std::round(anchor.x)), std::int64_t{to_int(std::round(anchor.y))} - th};
        const std::int64_t lo = std::max<std::int64_t>(0, -p.topRow);
        const std::int64_t hi = std::min<std::int64_t>(th, std::int64_t{pixmap.height} - p.topRow);
        if (lo >= hi)
            continue;
        rowLo = std::min(rowLo, lo);
        rowHi = std::max(rowHi, hi);
        placements.push_back(p);
    }
    if (placements.empty())
        return;
    const auto windowRows = static_cast<std::uint32_t>(rowHi - rowLo);

    // Every tile of one item is the same picture: render the cell once, and reuse it for
    // the caller's next items that paint the same cell at the same size and rows.
    const bool reuse = cache && cache->source && cache->tile.width == tw && cache->tile.height == windowRows &&
                       cache->first_row == rowLo && cache->full_height == th &&
                       cache->source->bbox == pattern.bbox && cache->source->color == pattern.color &&
                       cache->source->cell == pattern.cell;
    TileAllowance allowance(reuse ? 0 : std::uint64_t{tw} * windowRows * 4);
    if (!reuse && !allowance.granted())
        return;
    Pixmap fresh;
    if (!reuse) {
        if (!charge(pixmap, std::uint64_t{tw} * windowRows))
            return;
        fresh = new_pixmap(tw, windowRows);
        fresh.budget = pixmap.budget;
        const double tileScale = cell_scale(pattern, scale);
        const PageBox tileBox{0, 0, double(tw) / tileScale, bh};
        execute_display_list(fresh, pattern.cell.items, glyphs, bh - double(rowLo) / tileScale, tileScale, tileBox,
                             depth + 1, budget);
        if (pattern.color) {
            // The cell of an uncoloured pattern is a shape: its painted pixels take the colour.
            const std::uint8_t rgb[3] = {channel_byte(pattern.color->r), channel_byte(pattern.color->g),
                                         channel_byte(pattern.color->b)};
            for (std::size_t at = 0; at + 4 <= fresh.pixels.size(); at += 4) {
                if (fresh.pixels[at + 3] != 0)
                    std::copy(rgb, rgb + 3, fresh.pixels.begin() + std::ptrdiff_t(at));
            }
        }
    }
    const Pixmap& tile = reuse ? cache->tile : fresh;

    for (const Placement& p : placements) {
        const std::int64_t rowFirst = std::max<std::int64_t>(rowLo, std::int64_t{area.y0} - p.topRow);
        const std::int64_t rowEnd = std::min<std::int64_t>(rowHi, std::int64_t{area.y1} - p.topRow);
        const std::int64_t colFirst = std::max<std::int64_t>(0, std::int64_t{area.x0} - p.left);
        const std::int64_t colEnd = std::min<std::int64_t>(tw, std::int64_t{area.x1} - p.left);
        const std::uint64_t rowCost =
            colEnd > colFirst ? std::uint64_t(colEnd - colFirst) * kBlendedPixelCost + kRowCost : kRowCost;
        for (std::int64_t r = rowFirst; r < rowEnd; ++r) {
            if (!charge(pixmap, rowCost))
                return;
            const auto insideRow = std::uint32_t(p.topRow + r - area.y0);
            const std::uint8_t* tileRow = tile.pixels.data() + std::size_t(r - rowLo) * tw * 4;
            for (std::int64_t c = colFirst; c < colEnd; ++c) {
                const std::uint8_t* px = tileRow + std::size_t(c) * 4;
                if (px[3] == 0 || !inside.inside(std::uint32_t(p.left + c - area.x0), insideRow))
                    continue;
                blend_pixel(pixmap, std::int32_t(p.left + c), std::int32_t(p.topRow + r),
                            Paint{px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f, px[3] / 255.0f});
            }
        }
    }
    if (cache && !reuse) {
        allowance.hand_to(*cache);
        cache->source = &pattern;
        cache->tile = std::move(fresh);
        cache->first_row = rowLo;
        cache->full_height = th;
    }
}

}  // namespace quarnel::rasterizer
