// Shading dictionaries read into Shading records for the painter.
//
// Axial (type 2) and radial (type 3) shadings keep their axis or circles and the two
// end colours of their function; every colour between is a linear interpolation of
// those, and the function itself is never evaluated. The mesh types (4 to 7) are read
// into a capped list of triangles with a colour at each corner. Function-based shadings
// (type 1), sampled and calculator functions, and a Function given as an array give no
// shading.
#pragma once

#include "bytes.h"
#include "paint.h"
#include "pdf_object.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

namespace quarnel {

class XrefTable;

struct MeshTriangle
{
    struct Point {
        double x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };
    Point a, b, c;  // shading space
    Paint color_a, color_b, color_c;
    bool operator==(const MeshTriangle&) const = default;
};

// One vertex as read from a mesh stream, its coordinates already mapped through Decode.
struct MeshVertex
{
    double x = 0, y = 0;
    std::array<float, 4> components{};  // those past the shading's component count are 0
    std::uint8_t flag = 0;              // 0 when no flag was read
};

class Shading
{
public:
    struct Axial {
        std::vector<float> c0, c1;  // colour components at t = 0 and t = 1
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        std::uint8_t extend_start = 0, extend_end = 0;
        float exponent = 1;  // the function's N: the colour at t is the one at t^N of the line
        bool operator==(const Axial&) const = default;
    };
    struct Radial {
        std::vector<float> c0, c1;
        double x0 = 0, y0 = 0, r0 = 0, x1 = 0, y1 = 0, r1 = 0;
        std::uint8_t extend_start = 0, extend_end = 0;
        float exponent = 1;
        bool operator==(const Radial&) const = default;
    };
    struct Mesh {
        std::vector<MeshTriangle> triangles;
        std::uint8_t component_count = 1;  // 1 to 4, read per vertex
        bool operator==(const Mesh&) const = default;
    };

    // The variant index is the kind number: 0 Axial, 1 Radial, 2 Mesh.
    enum class Kind { Axial, Radial, Mesh };
    using Value = std::variant<Axial, Radial, Mesh>;

    template <typename T>
        requires std::is_constructible_v<Value, T&&>
    Shading(T&& v) : m_value(std::forward<T>(v))
    {
    }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    const Value& value() const { return m_value; }
    Value& value() { return m_value; }
    // Every member is a value, so a copy shares nothing.
    Shading clone() const { return *this; }
    bool operator==(const Shading&) const = default;

private:
    Value m_value;
};

// The bit stream of a mesh shading: fields of 1 to 32 bits, most significant bit first,
// with no padding anywhere.
class MeshBitReader
{
public:
    explicit MeshBitReader(ByteView data) : m_data(data) {}

    // The next n bits (1 to 32) as an unsigned number; absent when the field runs past
    // the end of the data. The position moves on either way.
    std::optional<std::uint32_t> read(unsigned n);
    bool at_end() const { return m_bit >= std::uint64_t{m_data.size()} * 8; }

private:
    ByteView m_data;
    std::uint64_t m_bit = 0;  // saturates; past the end every field is absent
};

// What a mesh stream's fields mean, from BitsPerCoordinate, BitsPerComponent and Decode.
struct MeshParams
{
    unsigned bits_per_coordinate = 8;  // 1 to 32
    unsigned bits_per_component = 8;   // 1 to 32
    double xmin = 0, xmax = 1, ymin = 0, ymax = 1;
    unsigned component_count = 1;                 // 1 to 4
    std::array<double, 4> cmin{0, 0, 0, 0};
    std::array<double, 4> cmax{1, 1, 1, 1};
};

namespace shading {

// The mesh shadings of one page's resources hold at most this many triangles together:
// as many as the page's display entries, past which none could be painted. Each triangle
// also needs vertices that the stream holds; a mesh that would pass what is left stops
// reading there.
inline constexpr std::uint64_t kMaxPageTriangles = 4'194'304;
// A lattice keeps at most this many rows.
inline constexpr std::uint64_t kMaxLatticeRows = 10'001;

// The shading's dictionary and its decoded stream data (empty for a plain dictionary);
// the table and file resolve the Function and a stitching function's end elements.
// Absent when the dictionary cannot be used. A mesh takes its triangles from
// `triangles`, the page's count of them left; without one it may take a page's worth.
std::optional<Shading> parse_shading(const PdfDict& dict, ByteView data, const XrefTable& xref, ByteView file,
                                     std::uint64_t& triangles);
std::optional<Shading> parse_shading(const PdfDict& dict, ByteView data, const XrefTable& xref, ByteView file);

// The Integer and Real elements of a direct Coords array; absent unless Coords is one.
std::optional<std::vector<double>> read_coords(const PdfDict& dict);
// A number as one element, an array's numbers in order; empty for anything else.
std::vector<float> read_floats(const PdfObject* object);
std::vector<float> default_c0();
std::vector<float> default_c1();

// The mesh parameters of a shading dictionary; absent when BitsPerCoordinate or
// BitsPerComponent lies outside 1 to 32.
std::optional<MeshParams> read_mesh_params(const PdfDict& dict);
// One vertex (with its 8-bit flag first when asked); absent when a field runs past the
// end of the data.
std::optional<MeshVertex> read_mesh_vertex(MeshBitReader& reader, const MeshParams& params, bool withFlag);

// The colour between the end colours at t (clamped to [0, 1]; NaN counts as 0), by
// component count: 1 gray, 3 RGB, 4 CMYK, anything else black. Alpha is 1.
Paint lerp_color(std::span<const float> c0, std::span<const float> c1, float t);
// Axial and radial shadings by lerp_color; a mesh answers opaque black.
Paint color_at(const Shading& shading, float t);
// The colour of a mesh vertex: one component is a position between the function's end
// colours; three or four are the colour itself (RGB, CMYK); other counts give black.
Paint mesh_color(std::span<const float> components, std::span<const float> c0, std::span<const float> c1);

// A double as a float, beyond the float range giving an infinity of its sign (a plain
// conversion would be undefined there).
float narrow_to_float(double value);

// The triangles of the mesh types from their stream data (type 4 gives none), at most
// `left` of them, which is reduced by what they hold. A lattice keeps the pairs of rows
// that fit whole, a patch mesh the patches that do.
std::vector<MeshTriangle> read_lattice(ByteView data, const PdfDict& dict, const MeshParams& params,
                                       std::span<const float> c0, std::span<const float> c1,
                                       std::uint64_t& left);
std::vector<MeshTriangle> read_patches(ByteView data, const MeshParams& params, unsigned pointsPerPatch,
                                       std::span<const float> c0, std::span<const float> c1,
                                       std::uint64_t& left);

}  // namespace shading
}  // namespace quarnel
