// Mesh shadings: the bit stream, the vertices, lattices and patches.
#include "shading.h"

#include "fault.h"

#include <algorithm>
#include <cmath>

namespace quarnel {

// Fields may start and end inside a byte. Reading 3 bits and then 5 from the byte 10110100 gives
// 101 = 5 and 10100 = 20.
std::optional<std::uint32_t> MeshBitReader::read(unsigned n)
{
    // A width outside the range is a caller's mistake, not a property of the data;
    // read_mesh_params has already refused such widths from a dictionary.
    if (n < 1 || n > 32)
        throw EngineFault("mesh field width out of range");
    const std::uint64_t total = std::uint64_t{m_data.size()} * 8;
    // The first test guards the unsigned subtraction in the second. With 16 bits of data and the
    // position at 8, asking for 12 fails and moves the position to 16, so a shorter read
    // afterwards fails as well instead of picking up the leftover bits.
    if (m_bit >= total || total - m_bit < n) {
        m_bit = m_bit > total ? m_bit : total;  // stays past the end from now on
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (unsigned i = 0; i < n; ++i, ++m_bit)
        value = value << 1 | ((m_data[m_bit >> 3] >> (7 - (m_bit & 7))) & 1u);
    return static_cast<std::uint32_t>(value);
}

namespace shading {

namespace {

// A missing entry, or one that is not an integer, means 8; an absent result is kept for a width
// outside 1 to 32, which makes the whole mesh unusable.
std::optional<unsigned> read_bits_entry(const PdfDict& dict, std::string_view key)
{
    const PdfObject* entry = dict.get(key);
    const std::int64_t* value = entry ? entry->as_integer() : nullptr;
    if (!value)
        return 8;
    if (*value < 1 || *value > 32)
        return std::nullopt;
    return static_cast<unsigned>(*value);
}

double divisor(unsigned bits)
{
    // The largest raw value of the width: 255 for 8 bits, 4294967295 for 32. Working in double
    // avoids an integer shift by the full 32 bits.
    return std::ldexp(1.0, static_cast<int>(bits)) - 1.0;
}

double map_coordinate(std::uint32_t raw, const MeshParams& params, double low, double high)
{
    // Raw 0 lands on low and the largest raw value on high: with 8 bits and a range of -100 to
    // 100, raw 51 is 0.2 of the way, giving -60. A low above high just reverses the direction.
    return low + (raw / divisor(params.bits_per_coordinate)) * (high - low);
}

float map_component(std::uint32_t raw, const MeshParams& params, unsigned i)
{
    const float quotient = narrow_to_float(raw / divisor(params.bits_per_component));
    const float low = narrow_to_float(params.cmin[i]);
    const float high = narrow_to_float(params.cmax[i]);
    return low + quotient * (high - low);
}

// A corner as the triangles carry it: its point and its colour.
struct Corner {
    MeshTriangle::Point point;
    Paint color;
};

Corner corner_of(const MeshVertex& vertex, const MeshParams& params, std::span<const float> c0,
                 std::span<const float> c1)
{
    // Only the components in use are passed on, since mesh_color picks the colour rule from the
    // length of the span.
    return {{vertex.x, vertex.y},
            mesh_color(std::span<const float>(vertex.components.data(), params.component_count), c0, c1)};
}

void append_triangle(std::vector<MeshTriangle>& out, const Corner& a, const Corner& b, const Corner& c)
{
    out.push_back({a.point, b.point, c.point, a.color, b.color, c.color});
}

}  // namespace

std::optional<MeshParams> read_mesh_params(const PdfDict& dict)
{
    MeshParams params;
    const auto coordinateBits = read_bits_entry(dict, "BitsPerCoordinate");
    const auto componentBits = read_bits_entry(dict, "BitsPerComponent");
    if (!coordinateBits || !componentBits)
        return std::nullopt;
    params.bits_per_coordinate = *coordinateBits;
    params.bits_per_component = *componentBits;

    std::vector<double> decode;
    if (const PdfObject* entry = dict.get("Decode"); entry && entry->as_array()) {
        for (const PdfObject& element : *entry->as_array()) {
            if (const auto number = element.as_number())
                decode.push_back(*number);
        }
    } else {
        decode = {0, 1, 0, 1};
    }
    // A short Decode array is completed entry by entry, so [10 20] sets the x range and leaves y
    // at 0 to 1.
    auto at = [&](std::size_t i, double fallback) { return i < decode.size() ? decode[i] : fallback; };
    params.xmin = at(0, 0);
    params.xmax = at(1, 1);
    params.ymin = at(2, 0);
    params.ymax = at(3, 1);
    // The first four numbers are the x and y ranges; the rest, in pairs, decide how many
    // components a vertex has. Ten numbers give 3, an odd one left over is ignored, and the size
    // test keeps the unsigned subtraction from wrapping. The clamp then turns no pairs into 1 and
    // more than four into 4, the size of the component arrays.
    const std::size_t pairs = decode.size() >= 4 ? (decode.size() - 4) / 2 : 0;
    params.component_count = static_cast<unsigned>(std::clamp<std::size_t>(pairs, 1, 4));
    for (unsigned i = 0; i < 4; ++i) {
        params.cmin[i] = at(4 + 2 * i, 0);
        params.cmax[i] = at(5 + 2 * i, 1);
    }
    return params;
}

std::optional<MeshVertex> read_mesh_vertex(MeshBitReader& reader, const MeshParams& params, bool withFlag)
{
    MeshVertex vertex;
    if (withFlag) {
        const auto flag = reader.read(8);
        if (!flag)
            return std::nullopt;
        vertex.flag = static_cast<std::uint8_t>(*flag);
    }
    const auto x = reader.read(params.bits_per_coordinate);
    // Both coordinates can be read before either is checked, because a failed read leaves the
    // reader at the end and the next one fails too.
    const auto y = reader.read(params.bits_per_coordinate);
    if (!x || !y)
        return std::nullopt;
    vertex.x = map_coordinate(*x, params, params.xmin, params.xmax);
    vertex.y = map_coordinate(*y, params, params.ymin, params.ymax);
    for (unsigned i = 0; i < params.component_count; ++i) {
        const auto raw = reader.read(params.bits_per_component);
        if (!raw)
            return std::nullopt;
        vertex.components[i] = map_component(*raw, params, i);
    }
    return vertex;
}

std::vector<MeshTriangle> read_lattice(ByteView data, const PdfDict& dict, const MeshParams& params,
                                       std::span<const float> c0, std::span<const float> c1,
                                       std::uint64_t& left)
{
    std::vector<MeshTriangle> triangles;
    std::uint64_t perRow = 2;
    if (const PdfObject* entry = dict.get("VerticesPerRow"); entry && entry->as_integer())
        perRow = static_cast<std::uint64_t>(*entry->as_integer());  // a negative count is huge
    // One pair of rows gives 2 × (VerticesPerRow − 1) triangles; a row whose pair could
    // not fit is not read at all.
    if (perRow < 2 || perRow - 1 > left / 2)
        return triangles;
    // Cannot overflow: the check above bounds it by left. Three vertices per row give 4 triangles
    // per pair.
    const std::uint64_t perPair = 2 * (perRow - 1);

    MeshBitReader reader(data);
    std::vector<Corner> previous;
    std::vector<Corner> current;
    // Rows are stored only as vertices are really read, so a large VerticesPerRow over little data
    // takes little memory. The first row makes no triangles; four rows of three vertices make 3 ×
    // 4 = 12.
    for (std::uint64_t rows = 0; rows < kMaxLatticeRows; ++rows) {
        current.clear();
        for (std::uint64_t j = 0; j < perRow; ++j) {
            const auto vertex = read_mesh_vertex(reader, params, false);
            if (!vertex)
                return triangles;  // the unfinished row is dropped
            current.push_back(corner_of(*vertex, params, c0, c1));
        }
        if (rows > 0) {
            // Earlier pairs have lowered the budget, so it is tested again. With 10 left and 4 per
            // pair, two pairs are kept and 2 remain for later meshes.
            if (perPair > left)
                break;
            left -= perPair;
            // Each cell between the rows is cut along the diagonal from previous[j + 1] to
            // current[j], an edge both triangles share.
            for (std::uint64_t j = 0; j + 1 < perRow; ++j) {
                append_triangle(triangles, previous[j], previous[j + 1], current[j]);
                append_triangle(triangles, previous[j + 1], current[j + 1], current[j]);
            }
        }
        // The row just read becomes the upper one of the next pair, and the older buffer is reused
        // once cleared.
        std::swap(previous, current);
    }
    return triangles;
}

std::vector<MeshTriangle> read_patches(ByteView data, const MeshParams& params, unsigned pointsPerPatch,
                                       std::span<const float> c0, std::span<const float> c1,
                                       std::uint64_t& left)
{
    // Sixteen grid cells of two triangles. The loop takes this from the budget before reading,
    // which is exact because a patch that is started always adds all 32.
    constexpr std::uint64_t kPerPatch = 32;
    std::vector<MeshTriangle> triangles;
    MeshBitReader reader(data);
    const unsigned count = params.component_count;
    // A patch that starts past the end of the data would read as all zeros and collapse
    // to one point, so reading stops there; a patch cut short keeps its zero fields.
    while (!reader.at_end() && left >= kPerPatch) {
        left -= kPerPatch;
        reader.read(8);  // the edge flag: every patch is read whole
        std::array<MeshTriangle::Point, 16> points{};
        // All points are read to keep the bit position right, though only four shape the result. A
        // missing field counts as raw 0, which maps to xmin or ymin and not necessarily to
        // coordinate 0.
        for (unsigned p = 0; p < pointsPerPatch; ++p) {
            points[p].x = map_coordinate(reader.read(params.bits_per_coordinate).value_or(0), params, params.xmin,
                                         params.xmax);
            points[p].y = map_coordinate(reader.read(params.bits_per_coordinate).value_or(0), params, params.ymin,
                                         params.ymax);
        }
        // Colours in stream order belong to the corners A, B, D and C.
        std::array<std::array<float, 4>, 4> colors{};
        for (auto& color : colors) {
            for (unsigned i = 0; i < count; ++i)
                color[i] = map_component(reader.read(params.bits_per_component).value_or(0), params, i);
        }
        // The points run around the patch's edge, so every third one is a corner and the third
        // corner met, D, lies opposite A. Points and colours must keep this same order, or colours
        // would end up on the wrong corners.
        const MeshTriangle::Point& a = points[0];
        const MeshTriangle::Point& b = points[3];
        const MeshTriangle::Point& d = points[6];
        const MeshTriangle::Point& c = points[9];
        const auto& colorA = colors[0];
        const auto& colorB = colors[1];
        const auto& colorD = colors[2];
        const auto& colorC = colors[3];

        // The bilinear surface through the corners, sampled on a 5 × 5 grid.
        std::array<std::array<Corner, 5>, 5> grid;  // [l][m]: v = l / 4, u = m / 4
        for (unsigned l = 0; l <= 4; ++l) {
            for (unsigned m = 0; m <= 4; ++m) {
                const double u = m / 4.0;
                const double v = l / 4.0;
                // The weights add up to 1: l = 0, m = 4 gives B alone, and the centre, l = m = 2,
                // takes a quarter of each corner.
                const double wa = (1 - u) * (1 - v), wb = u * (1 - v), wc = (1 - u) * v, wd = u * v;
                Corner& corner = grid[l][m];
                corner.point = {wa * a.x + wb * b.x + wc * c.x + wd * d.x, wa * a.y + wb * b.y + wc * c.y + wd * d.y};
                const float fa = static_cast<float>(wa), fb = static_cast<float>(wb), fc = static_cast<float>(wc),
                            fd = static_cast<float>(wd);
                std::array<float, 4> components{};
                for (unsigned i = 0; i < count; ++i)
                    components[i] = fa * colorA[i] + fb * colorB[i] + fc * colorC[i] + fd * colorD[i];
                // Components are blended before the colour is looked up, so a single component is
                // mixed as a position between the end colours.
                corner.color = mesh_color(std::span<const float>(components.data(), count), c0, c1);
            }
        }
        // Neighbouring cells take their shared corners from the same grid entries, so their edges
        // meet exactly.
        for (unsigned l = 0; l < 4; ++l) {
            for (unsigned m = 0; m < 4; ++m) {
                append_triangle(triangles, grid[l][m], grid[l][m + 1], grid[l + 1][m]);
                append_triangle(triangles, grid[l][m + 1], grid[l + 1][m + 1], grid[l + 1][m]);
            }
        }
    }
    return triangles;
}

}  // namespace shading
}  // namespace quarnel
