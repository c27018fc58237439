#include "rasterizer.h"

#include "numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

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

    // The crossings of the sample line of row, rows taken in ascending order.
    void crossings(std::int64_t row, std::vector<Crossing>& out)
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
    const auto mid = [](DevicePoint a, DevicePoint b) { return DevicePoint{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
    if (depth <= 0) {
        out.push_back(p3);
        return;
    }
    const double mx = (p1.x + p2.x) / 2 - (p0.x + p3.x) / 2;
    const double my = (p1.y + p2.y) / 2 - (p0.y + p3.y) / 2;
    if (mx * mx + my * my < 0.04) {
        out.push_back(p3);
        return;
    }
    const DevicePoint p01 = mid(p0, p1), p12 = mid(p1, p2), p23 = mid(p2, p3);
    const DevicePoint p012 = mid(p01, p12), p123 = mid(p12, p23);
    const DevicePoint q = mid(p012, p123);
    flatten_cubic(depth - 1, p0, p01, p012, q, out);
    flatten_cubic(depth - 1, q, p123, p23, p3, out);
}

std::vector<Ring> path_to_polygons(const Path& path, const Matrix& matrix, double scale, double top)
{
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
                flatten_cubic(kFlattenDepth, current.back(), device(curve->x1, curve->y1),
                              device(curve->x2, curve->y2), device(curve->x3, curve->y3), current);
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

std::vector<Ring> path_to_clip_rings(const Path& path, const Matrix& matrix, double scale, double top)
{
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
                flatten_cubic(kFlattenDepth, current.back(), device(curve->x1, curve->y1),
                              device(curve->x2, curve->y2), device(curve->x3, curve->y3), current);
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

void fill_path(Pixmap& pixmap, const Path& path, const Matrix& matrix, const Paint& paint, double scale, double top)
{
    for (const Ring& ring : path_to_polygons(path, matrix, scale, top))
        fill_polygon(pixmap, ring, paint);
}

void fill_polygon(Pixmap& pixmap, const Ring& ring, const Paint& paint)
{
    if (ring.size() < 3 || pixmap.width == 0 || pixmap.height == 0)
        return;
    const std::int64_t rows = std::min<std::int64_t>(pixmap.height, std::numeric_limits<std::int32_t>::max());
    const std::int64_t columns = column_limit(pixmap.width);
    EdgeScanner scanner(std::span<const Ring>(&ring, 1), rows);
    std::vector<Crossing> crossings;
    for (std::int64_t row = scanner.begin_row(); row < scanner.end_row(); ++row) {
        scanner.crossings(row, crossings);
        sort_crossings(crossings);
        for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
            // The pixels whose left edge lies within [x0, x1].
            const auto first = std::max<std::int64_t>(
                numeric::saturating_cast<std::int64_t>(std::ceil(crossings[i].x)), 0);
            const auto last = std::min<std::int64_t>(
                numeric::saturating_cast<std::int64_t>(std::floor(crossings[i + 1].x)), columns - 1);
            blend_span(pixmap, first, last, static_cast<std::int32_t>(row), paint);
        }
    }
}

void rasterize_clip(ClipMask& mask, const Path& path, const Matrix& matrix, bool evenOdd, double scale, double top)
{
    const std::uint64_t width = mask.width;
    const std::uint64_t size = std::min<std::uint64_t>(width * mask.height, mask.bytes.size());
    Bytes inside(static_cast<std::size_t>(size), 0);
    if (width != 0) {
        const std::int64_t rows = static_cast<std::int64_t>(size / width);
        EdgeScanner scanner(path_to_clip_rings(path, matrix, scale, top), rows);
        std::vector<Crossing> crossings;
        for (std::int64_t row = scanner.begin_row(); row < scanner.end_row(); ++row) {
            scanner.crossings(row, crossings);
            if (crossings.empty())
                continue;
            sort_crossings(crossings);
            std::uint8_t* line = inside.data() + static_cast<std::uint64_t>(row) * width;
            if (evenOdd) {
                // Every pixel a span touches on the sample line is inside.
                for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
                    const auto first = std::max<std::int64_t>(
                        numeric::saturating_cast<std::int64_t>(std::floor(crossings[i].x)), 0);
                    const auto end = std::min<std::int64_t>(
                        numeric::saturating_cast<std::int64_t>(std::ceil(crossings[i + 1].x)),
                        static_cast<std::int64_t>(width));
                    if (first < end)
                        std::fill(line + first, line + end, std::uint8_t{1});
                }
            } else {
                // Nonzero winding at each pixel centre: the crossings at or before it.
                std::int64_t winding = 0;
                std::size_t k = 0;
                for (std::uint64_t column = 0; column < width; ++column) {
                    const double centre = static_cast<double>(column) + 0.5;
                    while (k < crossings.size() && crossings[k].x <= centre)
                        winding += crossings[k++].direction;
                    if (winding != 0)
                        line[column] = 1;
                    else if (k == crossings.size())
                        break;  // nothing further can change the winding
                }
            }
        }
    }
    // A clip only narrows: what was outside stays outside.
    std::uint64_t left = width, firstRow = 0, right = 0, bottom = 0;
    bool any = false;
    for (std::uint64_t row = 0; width != 0 && row < size / width; ++row) {
        std::uint8_t* out = mask.bytes.data() + row * width;
        const std::uint8_t* in = inside.data() + row * width;
        std::uint64_t first = width, last = 0;
        for (std::uint64_t column = 0; column < width; ++column) {
            out[column] = out[column] == 1 ? in[column] : 0;
            if (out[column]) {
                first = std::min(first, column);
                last = column + 1;
            }
        }
        if (last == 0)
            continue;
        if (!any)
            firstRow = row;
        any = true;
        bottom = row + 1;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (!any)
        left = 0;
    mask.left = static_cast<std::uint32_t>(left);
    mask.top = static_cast<std::uint32_t>(firstRow);
    mask.right = static_cast<std::uint32_t>(right);
    mask.bottom = static_cast<std::uint32_t>(bottom);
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
        pixmap.clip_mask = std::make_shared<ClipMask>(full_mask(pixmap.width, pixmap.height));
    else if (pixmap.clip_mask.use_count() > 1)
        pixmap.clip_mask = std::make_shared<ClipMask>(*pixmap.clip_mask);
    rasterize_clip(*pixmap.clip_mask, path, matrix, evenOdd, scale, top);
}

}  // namespace quarnel::rasterizer
