#include "rasterizer.h"

#include "numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarnel::rasterizer {

namespace {

float clamp01(float v)
{
    return v > 0 ? std::min(v, 1.0f) : 0.0f;
}

// Rows and columns are 32-bit signed for blend_pixel.
std::int64_t index_limit(std::uint32_t extent)
{
    return std::min<std::int64_t>(extent, std::numeric_limits<std::int32_t>::max());
}

// t outside [0, 1] is clamped where the shading extends that way; absent means the pixel
// is left untouched.
std::optional<double> extended(double t, std::uint8_t extendStart, std::uint8_t extendEnd)
{
    if (t < 0)
        return extendStart ? std::optional<double>(0.0) : std::nullopt;
    if (t > 1)
        return extendEnd ? std::optional<double>(1.0) : std::nullopt;
    return t;
}

// Visits every pixel centre of the pixmap inside the clip; blend_pixel clips as well, but
// the colour of a pixel outside it is not worth working out.
template <typename ColorAt>
void paint_every_pixel(Pixmap& pixmap, ColorAt color_at)
{
    const std::int64_t rows = index_limit(pixmap.height);
    const std::int64_t columns = index_limit(pixmap.width);
    const ClipMask* mask = pixmap.clip_mask ? &*pixmap.clip_mask : nullptr;
    const bool maskCovers = mask && mask->width == pixmap.width &&
                            mask->bytes.size() / std::max<std::size_t>(mask->width, 1) >= pixmap.height;
    for (std::int64_t row = 0; row < rows; ++row) {
        const std::uint8_t* maskRow = maskCovers ? mask->bytes.data() + std::size_t(row) * mask->width : nullptr;
        for (std::int64_t column = 0; column < columns; ++column) {
            if (maskRow && maskRow[column] != 1)
                continue;
            if (const std::optional<Paint> paint = color_at(column + 0.5, row + 0.5))
                blend_pixel(pixmap, static_cast<std::int32_t>(column), static_cast<std::int32_t>(row), *paint);
        }
    }
}

void paint_axial(Pixmap& pixmap, const Shading::Axial& axial, const Matrix& matrix, double s, double top)
{
    const DevicePoint p0 = to_device(matrix, axial.x0, axial.y0, s, top);
    const DevicePoint p1 = to_device(matrix, axial.x1, axial.y1, s, top);
    const double dx = p1.x - p0.x;
    const double dy = p1.y - p0.y;
    const double length = dx * dx + dy * dy;
    if (!(length >= 1e-10))
        return;
    paint_every_pixel(pixmap, [&](double cx, double cy) -> std::optional<Paint> {
        const double t = ((cx - p0.x) * dx + (cy - p0.y) * dy) / length;
        const auto used = extended(t, axial.extend_start, axial.extend_end);
        if (!used)
            return std::nullopt;
        return shading::lerp_color(axial.c0, axial.c1, static_cast<float>(*used));
    });
}

void paint_radial(Pixmap& pixmap, const Shading::Radial& radial, const Matrix& matrix, double s, double top)
{
    const DevicePoint c0 = to_device(matrix, radial.x0, radial.y0, s, top);
    const DevicePoint c1 = to_device(matrix, radial.x1, radial.y1, s, top);
    // The radii are only scaled: the matrix moves the centres but does not size the circles.
    const double r0 = radial.r0 * s;
    const double r1 = radial.r1 * s;
    const double cdx = c1.x - c0.x;
    const double cdy = c1.y - c0.y;
    const double dr = r1 - r0;
    const double a = cdx * cdx + cdy * cdy - dr * dr;
    paint_every_pixel(pixmap, [&](double cx, double cy) -> std::optional<Paint> {
        const double px = cx - c0.x;
        const double py = cy - c0.y;
        const double b = -2 * (cdx * px + cdy * py + dr * r0);
        const double c = px * px + py * py - r0 * r0;
        double t = 0;
        if (std::abs(a) >= 1e-10) {
            const double disc = b * b - 4 * a * c;
            if (disc < 0)
                return std::nullopt;
            const double root = std::sqrt(disc);
            t = std::max((-b + root) / (2 * a), (-b - root) / (2 * a));
        } else {
            if (std::abs(b) < 1e-10)
                return std::nullopt;
            t = -c / b;
        }
        const auto used = extended(t, radial.extend_start, radial.extend_end);
        if (!used)
            return std::nullopt;
        return shading::lerp_color(radial.c0, radial.c1, static_cast<float>(*used));
    });
}

void paint_triangle(Pixmap& pixmap, const MeshTriangle& triangle, const Matrix& matrix, double s, double top)
{
    const DevicePoint a = to_device(matrix, triangle.a.x, triangle.a.y, s, top);
    const DevicePoint b = to_device(matrix, triangle.b.x, triangle.b.y, s, top);
    const DevicePoint c = to_device(matrix, triangle.c.x, triangle.c.y, s, top);
    const double den = (a.x - c.x) * (b.y - c.y) + (c.x - b.x) * (a.y - c.y);
    // Also skips NaN: no pixel of such a triangle would be inside.
    if (!(std::abs(den) >= 1e-9))
        return;

    // The device box, limited to the pixmap before the loops: a triangle reaching far
    // beyond the band costs only the pixels it can land on.
    const auto low = [](double v) { return numeric::saturating_cast<std::int64_t>(std::floor(v)); };
    const auto high = [](double v) { return numeric::saturating_cast<std::int64_t>(std::ceil(v)); };
    const std::int64_t columnBegin = std::max<std::int64_t>(low(std::min({a.x, b.x, c.x})), 0);
    const std::int64_t columnEnd = std::min<std::int64_t>(high(std::max({a.x, b.x, c.x})), index_limit(pixmap.width) - 1);
    const std::int64_t rowBegin = std::max<std::int64_t>(low(std::min({a.y, b.y, c.y})), 0);
    const std::int64_t rowEnd = std::min<std::int64_t>(high(std::max({a.y, b.y, c.y})), index_limit(pixmap.height) - 1);

    for (std::int64_t row = rowBegin; row <= rowEnd; ++row) {
        const double cy = static_cast<double>(row) + 0.5;
        for (std::int64_t column = columnBegin; column <= columnEnd; ++column) {
            const double cx = static_cast<double>(column) + 0.5;
            const double la = ((cx - c.x) * (b.y - c.y) + (cy - c.y) * (c.x - b.x)) / den;
            const double lb = ((cx - c.x) * (c.y - a.y) + (cy - c.y) * (a.x - c.x)) / den;
            const double lc = 1 - la - lb;
            // Edges, and a hair beyond them, count as inside.
            if (!(la >= -1e-6 && lb >= -1e-6 && lc >= -1e-6))
                continue;
            // Corner colours are not clamped here; the sum may still leave the float range.
            const auto mix = [&](float va, float vb, float vc) {
                return shading::narrow_to_float(la * va + lb * vb + lc * vc);
            };
            const Paint &pa = triangle.color_a, &pb = triangle.color_b, &pc = triangle.color_c;
            const Paint paint{mix(pa.r, pb.r, pc.r), mix(pa.g, pb.g, pc.g), mix(pa.b, pb.b, pc.b),
                              clamp01(mix(pa.a, pb.a, pc.a))};
            blend_pixel(pixmap, static_cast<std::int32_t>(column), static_cast<std::int32_t>(row), paint);
        }
    }
}

}  // namespace

void paint_shading(Pixmap& pixmap, const Shading& shading, const Matrix& matrix, double scale, double top)
{
    if (pixmap.width == 0 || pixmap.height == 0)
        return;
    if (const auto* axial = std::get_if<Shading::Axial>(&shading.value())) {
        paint_axial(pixmap, *axial, matrix, scale, top);
    } else if (const auto* radial = std::get_if<Shading::Radial>(&shading.value())) {
        paint_radial(pixmap, *radial, matrix, scale, top);
    } else if (const auto* mesh = std::get_if<Shading::Mesh>(&shading.value())) {
        // In list order: later triangles paint over earlier ones.
        for (const MeshTriangle& triangle : mesh->triangles)
            paint_triangle(pixmap, triangle, matrix, scale, top);
    }
}

}  // namespace quarnel::rasterizer
