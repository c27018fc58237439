#include "rasterizer.h"

#include "numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace quarnel::rasterizer {

namespace {

using numeric::clamp01;

// Rows and columns are 32-bit signed for blend_pixel.
std::int64_t index_limit(std::uint32_t extent)
{
    return std::min<std::int64_t>(extent, std::numeric_limits<std::int32_t>::max());
}

// The colour of a two-colour shading at t, as the bytes blend_pixel writes for it in
// Normal mode: lerp_color's steps and colour rule (its colours are opaque), then the
// truncation to bytes. Every pixel of a shading is worked out here, so the steps are written
// out rather than called.
class Ramp
{
public:
    Ramp(std::span<const float> c0, std::span<const float> c1, float exponent = 1)
        : m_c0(c0), m_c1(c1), m_count(std::min(c0.size(), c1.size())), m_exponent(exponent)
    {
        if (m_count != 1 && m_count != 3 && m_count != 4)
            m_count = 0;  // no colour rule: black
        for (std::size_t k = 0; k < m_count; ++k) {
            m_from[k] = c0[k];
            m_step[k] = c1[k] - c0[k];
        }
    }

    void write(float t, std::uint8_t* pixel) const
    {
        t = t > 0 ? std::min(t, 1.0f) : 0.0f;
        if (m_exponent != 1)
            t = std::pow(t, m_exponent);
        float c[4] = {};
        for (std::size_t k = 0; k < m_count; ++k)
            c[k] = m_from[k] + t * m_step[k];
        float rgb[3] = {0, 0, 0};
        if (m_count == 1)
            rgb[0] = rgb[1] = rgb[2] = c[0];
        else if (m_count == 3)
            rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
        else if (m_count == 4)
            for (int k = 0; k < 3; ++k)
                rgb[k] = (1 - c[k]) * (1 - c[3]);
        for (int k = 0; k < 3; ++k)
            pixel[k] = static_cast<std::uint8_t>(255.0 * (rgb[k] > 0 ? std::min(rgb[k], 1.0f) : 0.0f));
        pixel[3] = 255;
    }

    Paint paint(float t) const
    {
        t = t > 0 ? std::min(t, 1.0f) : 0.0f;
        return shading::lerp_color(m_c0, m_c1, m_exponent == 1 ? t : std::pow(t, m_exponent));
    }

private:
    std::span<const float> m_c0, m_c1;
    std::size_t m_count;
    float m_exponent = 1;
    float m_from[4] = {};
    float m_step[4] = {};
};

// Paints every pixel centre of the pixmap inside the clip that t_at gives a parameter for
// (t_at(cx, cy, t) answers false to leave the pixel untouched), each row charged to the
// pixmap's budget first. Shadings composite in Normal mode: their colours are opaque, so a
// pixel is written, as blend_pixel would.
template <typename ParameterAt>
void paint_ramp(Pixmap& pixmap, const Ramp& ramp, ParameterAt t_at)
{
    PixelRect area{0, 0, pixmap.width, pixmap.height};
    const ClipMask* mask = pixmap.clip_mask ? &*pixmap.clip_mask : nullptr;
    if (mask)
        area = {std::min(mask->bounds.x0, pixmap.width), std::min(mask->bounds.y0, pixmap.height),
                std::min(mask->bounds.x1, pixmap.width), std::min(mask->bounds.y1, pixmap.height)};
    const std::int64_t rowEnd = std::min<std::int64_t>(area.y1, index_limit(pixmap.height));
    const std::int64_t columnEnd = std::min<std::int64_t>(area.x1, index_limit(pixmap.width));
    if (area.empty())
        return;
    const std::uint64_t rowCost = std::uint64_t(area.x1 - area.x0) * kShadedPixelCost + kRowCost;
    const bool direct = pixmap.blend_mode == BlendMode::Normal;
    for (std::int64_t row = area.y0; row < rowEnd; ++row) {
        if (!charge(pixmap, rowCost))
            return;
        const std::size_t rowStart = std::size_t(row) * pixmap.width * 4;
        if (rowStart + std::size_t(pixmap.width) * 4 > pixmap.pixels.size())
            return;
        const double cy = static_cast<double>(row) + 0.5;
        for (std::int64_t column = area.x0; column < columnEnd; ++column) {
            if (mask && mask->coverage && !mask->coverage->inside(std::uint32_t(column), std::uint32_t(row)))
                continue;
            double t = 0;
            if (!t_at(static_cast<double>(column) + 0.5, cy, t))
                continue;
            if (direct)
                ramp.write(static_cast<float>(t), pixmap.pixels.data() + rowStart + std::size_t(column) * 4);
            else
                blend_pixel(pixmap, static_cast<std::int32_t>(column), static_cast<std::int32_t>(row),
                            ramp.paint(static_cast<float>(t)));
        }
    }
}

// t outside [0, 1] is clamped where the shading extends that way; false means the pixel is
// left untouched.
bool extend(double& t, std::uint8_t extendStart, std::uint8_t extendEnd)
{
    if (t < 0) {
        t = 0;
        return extendStart != 0;
    }
    if (t > 1) {
        t = 1;
        return extendEnd != 0;
    }
    return true;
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
    paint_ramp(pixmap, Ramp(axial.c0, axial.c1, axial.exponent), [&](double cx, double cy, double& t) {
        t = ((cx - p0.x) * dx + (cy - p0.y) * dy) / length;
        return extend(t, axial.extend_start, axial.extend_end);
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
    paint_ramp(pixmap, Ramp(radial.c0, radial.c1, radial.exponent), [&](double cx, double cy, double& t) {
        const double px = cx - c0.x;
        const double py = cy - c0.y;
        const double b = -2 * (cdx * px + cdy * py + dr * r0);
        const double c = px * px + py * py - r0 * r0;
        if (std::abs(a) >= 1e-10) {
            const double disc = b * b - 4 * a * c;
            if (disc < 0)
                return false;
            const double root = std::sqrt(disc);
            t = std::max((-b + root) / (2 * a), (-b - root) / (2 * a));
        } else {
            if (std::abs(b) < 1e-10)
                return false;
            t = -c / b;
        }
        return extend(t, radial.extend_start, radial.extend_end);
    });
}

// False once the budget is spent.
bool paint_triangle(Pixmap& pixmap, const MeshTriangle& triangle, const Matrix& matrix, double s, double top)
{
    const DevicePoint a = to_device(matrix, triangle.a.x, triangle.a.y, s, top);
    const DevicePoint b = to_device(matrix, triangle.b.x, triangle.b.y, s, top);
    const DevicePoint c = to_device(matrix, triangle.c.x, triangle.c.y, s, top);
    const double den = (a.x - c.x) * (b.y - c.y) + (c.x - b.x) * (a.y - c.y);
    // Also skips NaN: no pixel of such a triangle would be inside.
    if (!(std::abs(den) >= 1e-9))
        return true;

    // The device box, limited to the pixmap before the loops: a triangle reaching far
    // beyond the band costs only the pixels it can land on.
    const auto low = [](double v) { return numeric::saturating_cast<std::int64_t>(std::floor(v)); };
    const auto high = [](double v) { return numeric::saturating_cast<std::int64_t>(std::ceil(v)); };
    const std::int64_t columnBegin = std::max<std::int64_t>(low(std::min({a.x, b.x, c.x})), 0);
    const std::int64_t columnEnd = std::min<std::int64_t>(high(std::max({a.x, b.x, c.x})), index_limit(pixmap.width) - 1);
    const std::int64_t rowBegin = std::max<std::int64_t>(low(std::min({a.y, b.y, c.y})), 0);
    const std::int64_t rowEnd = std::min<std::int64_t>(high(std::max({a.y, b.y, c.y})), index_limit(pixmap.height) - 1);

    const std::uint64_t rowCost =
        columnEnd >= columnBegin ? std::uint64_t(columnEnd - columnBegin + 1) * kShadedPixelCost + kRowCost : kRowCost;
    for (std::int64_t row = rowBegin; row <= rowEnd; ++row) {
        if (!charge(pixmap, rowCost))
            return false;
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
    return true;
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
            if (!paint_triangle(pixmap, triangle, matrix, scale, top))
                return;
    }
}

}  // namespace quarnel::rasterizer
