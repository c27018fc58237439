#include "rasterizer.h"

#include "numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

namespace quarnel::rasterizer {

namespace {

struct Crossing {
    double x = 0;
    int direction = 0;  // +1 where y increases through the sample line, -1 where it decreases
};

void sort_crossings(std::vector<Crossing>& crossings)
{
    // NaN crossings (from infinite or NaN points) sort last instead of breaking the sort.
    const auto less = [](const Crossing& a, const Crossing& b) { return numeric::total_less(a.x, b.x); };
    if (crossings.size() > kInsertionSortLimit) {
        std::sort(crossings.begin(), crossings.end(), less);
        return;
    }
    for (std::size_t i = 1; i < crossings.size(); ++i) {
        const Crossing item = crossings[i];
        std::size_t j = i;
        for (; j > 0 && less(item, crossings[j - 1]); --j)
            crossings[j] = crossings[j - 1];
        crossings[j] = item;
    }
}

// The edges of a set of rings (each ring closed by its last-to-first edge), handed out
// row by row: a row only looks at the edges whose y range reaches its sample line, so a
// path far larger than the pixmap costs its edges, not its extent.
class EdgeScanner
{
public:
    EdgeScanner(std::span<const Ring> rings, std::int64_t rowLimit)
    {
        for (const Ring& ring : rings) {
            for (std::size_t k = 0; k < ring.size(); ++k)
                add(ring[k], ring[(k + 1) % ring.size()], rowLimit);
        }
        std::sort(m_edges.begin(), m_edges.end(),
                  [](const Edge& a, const Edge& b) { return a.first_row < b.first_row; });
        m_next = 0;
    }

    // The rows that can have crossings: [begin_row, end_row).
    std::int64_t begin_row() const { return m_edges.empty() ? 0 : m_edges.front().first_row; }
    std::int64_t end_row() const { return m_end_row; }

    // The crossings of the sample line of row, rows taken in ascending order; answers how
    // many edges were looked at.
    std::size_t crossings(std::int64_t row, std::vector<Crossing>& out)
    {
        out.clear();
        while (m_next < m_edges.size() && m_edges[m_next].first_row <= row)
            m_active.push_back(m_edges[m_next++]);
        std::erase_if(m_active, [row](const Edge& e) { return e.last_row < row; });
        const double y = static_cast<double>(row) + 0.5;
        for (const Edge& e : m_active) {
            // Half-open at the upper end: a horizontal edge never crosses.
            int direction = 0;
            if (e.a.y <= y && y < e.b.y)
                direction = 1;
            else if (e.b.y <= y && y < e.a.y)
                direction = -1;
            if (direction != 0)
                out.push_back({e.a.x + (e.b.x - e.a.x) * (y - e.a.y) / (e.b.y - e.a.y), direction});
        }
        return m_active.size();
    }

private:
    struct Edge {
        DevicePoint a, b;
        std::int64_t first_row = 0, last_row = 0;
    };

    void add(DevicePoint a, DevicePoint b, std::int64_t rowLimit)
    {
        const double low = std::min(a.y, b.y);
        const double high = std::max(a.y, b.y);
        // NaN never satisfies the crossing test, and a horizontal edge never crosses.
        if (std::isnan(a.y) || std::isnan(b.y) || !(low < high))
            return;
        // The rows whose centre r + 0.5 may lie in [low, high), one wider on each side
        // for rounding; the exact test decides. Limited to the pixmap's rows.
        const auto first = std::max<std::int64_t>(numeric::saturating_cast<std::int64_t>(std::floor(low - 0.5)), 0);
        const auto last = std::min<std::int64_t>(numeric::saturating_cast<std::int64_t>(std::ceil(high - 0.5)),
                                                 rowLimit - 1);
        if (first > last)
            return;
        m_edges.push_back({a, b, first, last});
        m_end_row = std::max(m_end_row, last + 1);
    }

    std::vector<Edge> m_edges;
    std::vector<Edge> m_active;
    std::size_t m_next = 0;
    std::int64_t m_end_row = 0;
};

// Pixel indices are 32-bit signed for blend_pixel.
std::int64_t column_limit(std::uint32_t width)
{
    return std::min<std::int64_t>(width, std::numeric_limits<std::int32_t>::max());
}

}  // namespace

void flatten_cubic(int depth, DevicePoint p0, DevicePoint p1, DevicePoint p2, DevicePoint p3, Ring& out)
{
    flatten_cubic(depth, p0, p1, p2, p3, out, kEverywhere);
}

void flatten_cubic(int depth, DevicePoint p0, DevicePoint p1, DevicePoint p2, DevicePoint p3, Ring& out,
                   const DeviceBox& keep)
{
    const double xs[] = {p0.x, p1.x, p2.x, p3.x};
    const double ys[] = {p0.y, p1.y, p2.y, p3.y};
    const auto [xlo, xhi] = std::minmax_element(std::begin(xs), std::end(xs));
    const auto [ylo, yhi] = std::minmax_element(std::begin(ys), std::end(ys));
    const bool finite = std::all_of(std::begin(xs), std::end(xs), [](double v) { return std::isfinite(v); }) &&
                        std::all_of(std::begin(ys), std::end(ys), [](double v) { return std::isfinite(v); });
    if (depth <= 0 || (finite && (*xhi < keep.x0 || *xlo > keep.x1 || *yhi < keep.y0 || *ylo > keep.y1))) {
        out.push_back(p3);
        return;
    }
    const double mx = (p1.x + p2.x) / 2 - (p0.x + p3.x) / 2;
    const double my = (p1.y + p2.y) / 2 - (p0.y + p3.y) / 2;
    if (mx * mx + my * my < 0.04) {
        out.push_back(p3);
        return;
    }
    const auto mid = [](DevicePoint a, DevicePoint b) { return DevicePoint{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
    const DevicePoint p01 = mid(p0, p1), p12 = mid(p1, p2), p23 = mid(p2, p3);
    const DevicePoint p012 = mid(p01, p12), p123 = mid(p12, p23);
    const DevicePoint q = mid(p012, p123);
    flatten_cubic(depth - 1, p0, p01, p012, q, out, keep);
    flatten_cubic(depth - 1, q, p123, p23, p3, out, keep);
}

std::vector<Ring> path_to_polygons(const Path& path, const Matrix& matrix, double scale, double top,
                                   const DeviceBox& keep)
{
    const auto flatten = [&keep](DevicePoint p0, DevicePoint p1, DevicePoint p2, DevicePoint p3, Ring& out) {
        flatten_cubic(kFlattenDepth, p0, p1, p2, p3, out, keep);
    };
    const auto device = [&](double x, double y) { return to_device(matrix, x, y, scale, top); };
    std::vector<Ring> finished;
    Ring current;
    std::optional<DevicePoint> start;
    for (const PathSegment& segment : path) {
        const auto& value = segment.value();
        if (const auto* move = std::get_if<PathSegment::MoveTo>(&value)) {
            if (current.size() > 1)
                finished.push_back(std::move(current));
            current = {device(move->x, move->y)};
            start = current.front();
        } else if (const auto* line = std::get_if<PathSegment::LineTo>(&value)) {
            current.push_back(device(line->x, line->y));
        } else if (const auto* curve = std::get_if<PathSegment::CurveTo>(&value)) {
            if (!current.empty())
                flatten(current.back(), device(curve->x1, curve->y1), device(curve->x2, curve->y2),
                        device(curve->x3, curve->y3), current);
        } else if (std::holds_alternative<PathSegment::ClosePath>(value)) {
            if (start)
                current.push_back(*start);
            if (current.size() > 2)
                finished.push_back(std::move(current));
            current.clear();
            start.reset();
        } else if (const auto* rect = std::get_if<PathSegment::Rect>(&value)) {
            finished.push_back({device(rect->x, rect->y), device(rect->x + rect->w, rect->y),
                                device(rect->x + rect->w, rect->y + rect->h), device(rect->x, rect->y + rect->h)});
        }
    }
    if (current.size() > 2)
        finished.push_back(std::move(current));
    std::erase_if(finished, [](const Ring& ring) { return ring.size() <= 2; });
    return finished;
}

std::vector<Ring> path_to_clip_rings(const Path& path, const Matrix& matrix, double scale, double top,
                                     const DeviceBox& keep)
{
    const auto flatten = [&keep](DevicePoint p0, DevicePoint p1, DevicePoint p2, DevicePoint p3, Ring& out) {
        flatten_cubic(kFlattenDepth, p0, p1, p2, p3, out, keep);
    };
    const auto device = [&](double x, double y) { return to_device(matrix, x, y, scale, top); };
    std::vector<Ring> finished;
    Ring current;
    for (const PathSegment& segment : path) {
        const auto& value = segment.value();
        if (const auto* move = std::get_if<PathSegment::MoveTo>(&value)) {
            if (!current.empty())
                finished.push_back(std::move(current));
            current = {device(move->x, move->y)};
        } else if (const auto* line = std::get_if<PathSegment::LineTo>(&value)) {
            current.push_back(device(line->x, line->y));
        } else if (const auto* curve = std::get_if<PathSegment::CurveTo>(&value)) {
            if (!current.empty())
                flatten(current.back(), device(curve->x1, curve->y1), device(curve->x2, curve->y2),
                        device(curve->x3, curve->y3), current);
        } else if (std::holds_alternative<PathSegment::ClosePath>(value)) {
            if (current.size() >= 2)
                current.push_back(current.front());
            finished.push_back(std::move(current));
            current.clear();
        } else if (const auto* rect = std::get_if<PathSegment::Rect>(&value)) {
            if (!current.empty())
                finished.push_back(std::move(current));
            current.clear();
            const DevicePoint corner = device(rect->x, rect->y);
            finished.push_back({corner, device(rect->x + rect->w, rect->y),
                                device(rect->x + rect->w, rect->y + rect->h), device(rect->x, rect->y + rect->h),
                                corner});
        }
    }
    if (!current.empty())
        finished.push_back(std::move(current));
    // A single point has no edge to cross a sample line with.
    std::erase_if(finished, [](const Ring& ring) { return ring.size() < 2; });
    return finished;
}

void fill_path(Pixmap& pixmap, const Path& path, const Matrix& matrix, const Paint& paint, double scale, double top,
               bool evenOdd)
{
    const DeviceBox keep{0, 0, double(pixmap.width), double(pixmap.height)};
    fill_rings(pixmap, path_to_polygons(path, matrix, scale, top, keep), paint, evenOdd);
}

namespace {

// The rows a fill may paint, first and past the last: the pixmap's, within the clip's
// rectangle (rows outside it can paint nothing).
std::pair<std::int64_t, std::int64_t> paintable_rows(const Pixmap& pixmap)
{
    const std::int64_t rows = std::min<std::int64_t>(pixmap.height, std::numeric_limits<std::int32_t>::max());
    if (!pixmap.clip_mask)
        return {0, rows};
    return {pixmap.clip_mask->bounds.y0, std::min<std::int64_t>(rows, pixmap.clip_mask->bounds.y1)};
}

}  // namespace

bool fill_rings(Pixmap& pixmap, const std::vector<Ring>& rings, const Paint& paint, bool evenOdd)
{
    if (rings.empty() || pixmap.width == 0 || pixmap.height == 0)
        return true;
    const std::int64_t columns = column_limit(pixmap.width);
    const auto [rowBegin, rowEnd] = paintable_rows(pixmap);
    EdgeScanner scanner(rings, rowEnd);
    std::vector<Crossing> crossings;
    for (std::int64_t row = std::max(scanner.begin_row(), rowBegin); row < scanner.end_row(); ++row) {
        const std::size_t edges = scanner.crossings(row, crossings);
        if (!charge(pixmap, kRowCost + edges))
            return false;
        sort_crossings(crossings);
        // The spans where the rule counts the sample line inside: an odd number of
        // crossings to the left (even-odd), or a winding number other than 0 (nonzero),
        // over all the rings together. Each paints the pixels whose left edge lies in it.
        std::int64_t winding = 0;
        double start = 0;
        for (const Crossing& crossing : crossings) {
            const bool before = evenOdd ? (winding & 1) != 0 : winding != 0;
            winding += evenOdd ? 1 : crossing.direction;
            const bool after = evenOdd ? (winding & 1) != 0 : winding != 0;
            if (!before && after) {
                start = crossing.x;
            } else if (before && !after) {
                const auto first = std::max<std::int64_t>(numeric::saturating_cast<std::int64_t>(std::ceil(start)), 0);
                const auto last = std::min<std::int64_t>(
                    numeric::saturating_cast<std::int64_t>(std::floor(crossing.x)), columns - 1);
                if (!blend_span(pixmap, first, last, static_cast<std::int32_t>(row), paint))
                    return false;
            }
        }
    }
    return true;
}

bool fill_polygon(Pixmap& pixmap, const Ring& ring, const Paint& paint)
{
    if (ring.size() < 3 || pixmap.width == 0 || pixmap.height == 0)
        return true;
    const std::int64_t columns = column_limit(pixmap.width);
    const auto [rowBegin, rowEnd] = paintable_rows(pixmap);
    EdgeScanner scanner(std::span<const Ring>(&ring, 1), rowEnd);
    std::vector<Crossing> crossings;
    for (std::int64_t row = std::max(scanner.begin_row(), rowBegin); row < scanner.end_row(); ++row) {
        const std::size_t edges = scanner.crossings(row, crossings);
        if (!charge(pixmap, kRowCost + edges))
            return false;
        sort_crossings(crossings);
        for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
            // The pixels whose left edge lies within [x0, x1].
            const auto first = std::max<std::int64_t>(
                numeric::saturating_cast<std::int64_t>(std::ceil(crossings[i].x)), 0);
            const auto last = std::min<std::int64_t>(
                numeric::saturating_cast<std::int64_t>(std::floor(crossings[i + 1].x)), columns - 1);
            if (!blend_span(pixmap, first, last, static_cast<std::int32_t>(row), paint))
                return false;
        }
    }
    return true;
}

namespace {

// The smallest index i in [0, limit] whose sample line i + 0.5 lies at or after v.
std::uint32_t first_sample_at_or_after(double v, std::uint32_t limit)
{
    if (!(v > 0.5))
        return 0;
    if (!(v <= double(limit) - 0.5))
        return limit;
    auto i = numeric::saturating_cast<std::int64_t>(std::ceil(v - 0.5));
    while (i > 0 && double(i - 1) + 0.5 >= v)
        --i;
    while (double(i) + 0.5 < v)
        ++i;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, limit));
}

// The pixels a clip marks when its rings are one axis-aligned rectangle with finite
// corners (four points, or five with the first repeated), exactly as the row scan would
// mark them: rows whose sample line lies in [top, bottom), and columns whose centre lies in
// [left, right) (nonzero) or that the span touches (even-odd). Absent for any other path.
std::optional<PixelRect> rectangle_clip(const std::vector<Ring>& rings, bool evenOdd, std::uint32_t width,
                                        std::uint32_t height)
{
    if (rings.size() != 1)
        return std::nullopt;
    const Ring& r = rings.front();
    if (!(r.size() == 4 || (r.size() == 5 && r[4] == r[0])))
        return std::nullopt;
    for (std::size_t k = 0; k < 4; ++k)
        if (!std::isfinite(r[k].x) || !std::isfinite(r[k].y))
            return std::nullopt;
    const bool flatFirst = r[0].y == r[1].y && r[1].x == r[2].x && r[2].y == r[3].y && r[3].x == r[0].x;
    const bool uprightFirst = r[0].x == r[1].x && r[1].y == r[2].y && r[2].x == r[3].x && r[3].y == r[0].y;
    if (!flatFirst && !uprightFirst)
        return std::nullopt;
    const double left = std::min(r[0].x, r[2].x), right = std::max(r[0].x, r[2].x);
    const double top = std::min(r[0].y, r[2].y), bottom = std::max(r[0].y, r[2].y);
    PixelRect rect{0, first_sample_at_or_after(top, height), 0, first_sample_at_or_after(bottom, height)};
    if (evenOdd) {
        const auto column = [width](double v) {
            return numeric::saturating_cast<std::uint32_t>(std::clamp(v, 0.0, double(width)));
        };
        rect.x0 = column(std::floor(left));
        rect.x1 = column(std::ceil(right));
    } else {
        rect.x0 = first_sample_at_or_after(left, width);
        rect.x1 = first_sample_at_or_after(right, width);
    }
    return rect.empty() ? PixelRect{} : rect;
}

PixelRect intersection(const PixelRect& a, const PixelRect& b)
{
    const PixelRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    return r.empty() ? PixelRect{} : r;
}

// The pixels the rings can mark: their device bounds rounded out, within limit; all of
// limit when a point is NaN.
PixelRect ring_bounds(const std::vector<Ring>& rings, const PixelRect& limit)
{
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
    double x1 = -x0, y1 = -x0;
    for (const Ring& ring : rings)
        for (const DevicePoint& p : ring) {
            if (std::isnan(p.x) || std::isnan(p.y))
                return limit;
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
    if (rings.empty())
        return {};
    const auto at = [](double v, std::uint32_t lo, std::uint32_t hi) {
        return numeric::saturating_cast<std::uint32_t>(std::clamp(v, double(lo), double(hi)));
    };
    return intersection(limit, PixelRect{at(std::floor(x0) - 1, limit.x0, limit.x1), at(std::floor(y0) - 1, limit.y0, limit.y1),
                                         at(std::ceil(x1) + 1, limit.x0, limit.x1), at(std::ceil(y1) + 1, limit.y0, limit.y1)});
}

// The box's pixels inside the rings, one byte each (1 inside), the bytes already held
// against the budget by the caller; the row walk charged to it. Absent when the budget
// cannot pay for the walk.
std::optional<Bytes> scan_rings(const PixelRect& box, const std::vector<Ring>& rings, bool evenOdd,
                                RenderBudget* budget)
{
    const std::uint64_t width = box.x1 - box.x0;
    if (!charge(budget, box.area()))
        return std::nullopt;
    Bytes inside(static_cast<std::size_t>(box.area()), 0);
    if (box.empty())
        return inside;
    EdgeScanner scanner(rings, box.y1);
    std::vector<Crossing> crossings;
    for (std::int64_t row = std::max<std::int64_t>(scanner.begin_row(), box.y0); row < scanner.end_row(); ++row) {
        const std::size_t edges = scanner.crossings(row, crossings);
        if (!charge(budget, kRowCost + edges))
            return std::nullopt;
        if (crossings.empty())
            continue;
        sort_crossings(crossings);
        std::uint8_t* line = inside.data() + static_cast<std::uint64_t>(row - box.y0) * width;
        if (evenOdd) {
            // Every pixel a span touches on the sample line is inside.
            for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
                const auto first = std::max<std::int64_t>(
                    numeric::saturating_cast<std::int64_t>(std::floor(crossings[i].x)), box.x0);
                const auto end = std::min<std::int64_t>(
                    numeric::saturating_cast<std::int64_t>(std::ceil(crossings[i + 1].x)), box.x1);
                if (first < end)
                    std::fill(line + (first - box.x0), line + (end - box.x0), std::uint8_t{1});
            }
        } else {
            // Nonzero winding at each pixel centre: the crossings at or before it.
            std::int64_t winding = 0;
            std::size_t k = 0;
            for (std::uint64_t column = box.x0; column < box.x1; ++column) {
                const double centre = static_cast<double>(column) + 0.5;
                while (k < crossings.size() && crossings[k].x <= centre)
                    winding += crossings[k++].direction;
                if (winding != 0)
                    line[column - box.x0] = 1;
                else if (k == crossings.size())
                    break;  // nothing further can change the winding
            }
        }
    }
    return inside;
}

}  // namespace

namespace {

// scan_rings with the bytes held against the budget first; absent (and nothing held) when
// it cannot hold them or pay for the walk.
std::optional<Bytes> held_scan(const PixelRect& box, const std::vector<Ring>& rings, bool evenOdd,
                               RenderBudget* budget)
{
    if (budget && !budget->charge(RenderBudget::Kind::ClipMaskBytes, box.area()))
        return std::nullopt;
    std::optional<Bytes> inside = scan_rings(box, rings, evenOdd, budget);
    if (!inside && budget)
        budget->refund(RenderBudget::Kind::ClipMaskBytes, box.area());
    return inside;
}

}  // namespace

std::shared_ptr<const ClipCoverage> rasterize_coverage(PixelRect box, const std::vector<Ring>& rings, bool evenOdd,
                                                       RenderBudget* budget)
{
    std::optional<Bytes> inside = held_scan(box, rings, evenOdd, budget);
    if (!inside)
        return nullptr;
    return std::make_shared<const ClipCoverage>(box, std::move(*inside), budget);
}

void rasterize_clip(ClipMask& mask, const Path& path, const Matrix& matrix, bool evenOdd, double scale, double top,
                    RenderBudget* budget)
{
    if (mask.bounds.empty())
        return;  // nothing inside can be added
    const DeviceBox keep{0, 0, double(mask.width), double(mask.height)};
    const std::vector<Ring> rings = path_to_clip_rings(path, matrix, scale, top, keep);
    if (const std::optional<PixelRect> rect = rectangle_clip(rings, evenOdd, mask.width, mask.height)) {
        mask.bounds = intersection(mask.bounds, *rect);
        if (mask.bounds.empty())
            mask.coverage.reset();
        return;
    }
    // Only pixels inside the current bounds and reached by the rings can stay inside.
    const PixelRect box = ring_bounds(rings, mask.bounds);
    std::optional<Bytes> inside;
    if (!box.empty())
        inside = held_scan(box, rings, evenOdd, budget);
    if (!inside) {
        mask.bounds = {};
        mask.coverage.reset();
        return;
    }
    // A clip only narrows: what was outside stays outside. The box lies within the old
    // bounds, so only the old coverage (whose box holds them) can take pixels out.
    const std::uint64_t width = box.x1 - box.x0;
    const ClipCoverage* old = mask.coverage.get();
    const std::uint64_t oldWidth = old ? old->box.x1 - old->box.x0 : 0;
    std::uint32_t left = box.x1, right = 0, firstRow = 0, bottom = 0;
    bool any = false;
    for (std::uint32_t y = box.y0; y < box.y1; ++y) {
        std::uint8_t* out = inside->data() + std::uint64_t(y - box.y0) * width;
        if (old) {
            const std::uint64_t at = std::uint64_t(y - old->box.y0) * oldWidth + (box.x0 - old->box.x0);
            if (y < old->box.y0 || y >= old->box.y1 || box.x0 < old->box.x0 || box.x1 > old->box.x1 ||
                at + width > old->bytes.size()) {
                for (std::uint32_t x = box.x0; x < box.x1; ++x)
                    out[x - box.x0] &= std::uint8_t(old->inside(x, y));
            } else {
                const std::uint8_t* in = old->bytes.data() + at;
                for (std::uint64_t k = 0; k < width; ++k)
                    out[k] &= in[k];
            }
        }
        std::uint32_t first = box.x1, last = 0;
        for (std::uint32_t x = box.x0; x < box.x1; ++x) {
            if (out[x - box.x0]) {
                first = std::min(first, x);
                last = x + 1;
            }
        }
        if (last == 0)
            continue;
        if (!any)
            firstRow = y;
        any = true;
        bottom = y + 1;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    mask.bounds = any ? PixelRect{left, firstRow, right, bottom} : PixelRect{};
    mask.coverage = any ? std::make_shared<const ClipCoverage>(box, std::move(*inside), budget) : nullptr;
    if (!any && budget)
        budget->refund(RenderBudget::Kind::ClipMaskBytes, box.area());
}

PixelRect path_pixel_bounds(const Path& path, const Matrix& matrix, double scale, double top, double margin,
                            const Pixmap& pixmap)
{
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
    double x1 = -x0, y1 = -x0;
    bool nan = std::isnan(margin);
    const auto add = [&](double x, double y) {
        const DevicePoint p = to_device(matrix, x, y, scale, top);
        nan |= std::isnan(p.x) || std::isnan(p.y);
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    };
    for (const PathSegment& segment : path) {
        std::visit(
            [&](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, PathSegment::MoveTo> || std::is_same_v<S, PathSegment::LineTo>) {
                    add(s.x, s.y);
                } else if constexpr (std::is_same_v<S, PathSegment::CurveTo>) {
                    add(s.x1, s.y1), add(s.x2, s.y2), add(s.x3, s.y3);
                } else if constexpr (std::is_same_v<S, PathSegment::Rect>) {
                    add(s.x, s.y), add(s.x + s.w, s.y), add(s.x, s.y + s.h), add(s.x + s.w, s.y + s.h);
                }
            },
            segment.value());
    }
    if (nan)
        return {0, 0, pixmap.width, pixmap.height};
    const auto clamped = [](double v, std::uint32_t limit) {
        return numeric::saturating_cast<std::uint32_t>(std::clamp(v, 0.0, double(limit)));
    };
    PixelRect r{clamped(std::floor(x0 - margin), pixmap.width), clamped(std::floor(y0 - margin), pixmap.height),
                clamped(std::ceil(x1 + margin), pixmap.width), clamped(std::ceil(y1 + margin), pixmap.height)};
    return r.empty() ? PixelRect{} : r;
}

void intersect_clip(Pixmap& pixmap, const Path& path, const Matrix& matrix, bool evenOdd, double scale, double top)
{
    if (!pixmap.clip_mask)
        pixmap.clip_mask = full_mask(pixmap.width, pixmap.height);
    rasterize_clip(*pixmap.clip_mask, path, matrix, evenOdd, scale, top, pixmap.budget);
}

}  // namespace quarnel::rasterizer
