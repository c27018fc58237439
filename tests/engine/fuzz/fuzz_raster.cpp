// Reads a path, a paint and shading geometry from the input and runs fills, clips under
// both rules, the three shading painters and the stroker on a small pixmap, and the tile
// lattice on a box from the input.
#include "rasterizer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace quarnel;

// Hands out the fuzz input as typed values from one moving cursor. Once the bytes run out every
// read yields zero instead of failing, so an input of any length, even an empty one, drives the
// whole sequence of calls below.
class Input
{
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::uint8_t byte()
    {
        return m_pos < m_size ? m_data[m_pos++] : 0;
    }
    // Mostly small coordinates around the pixmap; marker 0xFF takes a raw double (NaN,
    // infinities, huge values).
    double number()
    {
        // The marker doubles as the high byte of a signed 8.8 fixed-point value: 0x01 then 0x80
        // gives 384 / 256 = 1.5. Since 0xFF is taken, values from -1 up to just below 0 come only
        // through the raw form.
        const std::uint8_t marker = byte();
        if (marker == 0xFF) {
            std::uint64_t bits = 0;
            // The first byte read ends up as the top one, holding the sign and the upper exponent
            // bits.
            for (int i = 0; i < 8; ++i)
                bits = bits << 8 | byte();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        const auto raw = static_cast<std::int16_t>(std::uint16_t(marker) << 8 | byte());
        return raw / 256.0;
    }
    // Reaches 255 / 200 = 1.275, so paint components above 1 are tried too.
    float unit() { return byte() / 200.0f; }
    bool done() const { return m_pos >= m_size; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    Pixmap pixmap = (in.byte() & 1) ? rasterizer::new_white_pixmap(24, 16) : rasterizer::new_pixmap(24, 16);
    pixmap.blend_mode = static_cast<BlendMode>(in.byte() % 13);
    // Braced initialisers evaluate left to right, so the same bytes always land in the same
    // components.
    const Paint paint{in.unit(), in.unit(), in.unit(), in.unit()};
    Matrix matrix;
    for (double& m : matrix)
        m = in.number();
    const double scale = in.number();
    const double top = in.number();

    Path path;
    // Stopping at the end of the input keeps a large count from padding the path with MoveTo
    // segments at 0, 0; a segment already begun is completed with zeros.
    for (int count = in.byte(); count > 0 && !in.done(); --count) {
        switch (in.byte() % 5) {
        case 0: path.push_back(PathSegment::MoveTo{in.number(), in.number()}); break;
        case 1: path.push_back(PathSegment::LineTo{in.number(), in.number()}); break;
        case 2:
            path.push_back(PathSegment::CurveTo{in.number(), in.number(), in.number(), in.number(), in.number(),
                                                in.number()});
            break;
        case 3: path.push_back(PathSegment::ClosePath{}); break;
        default: path.push_back(PathSegment::Rect{in.number(), in.number(), in.number(), in.number()}); break;
        }
    }

    rasterizer::fill_path(pixmap, path, matrix, paint, scale, top);
    rasterizer::intersect_clip(pixmap, path, matrix, in.byte() & 1, scale, top);
    // One bit for each flag: 6 sets the second flag of the axial shading and the first of the
    // radial one.
    const std::uint8_t extend = in.byte();
    const Shading shadings[] = {
        Shading::Axial{{paint.r, paint.g, paint.b}, {paint.b}, in.number(), in.number(), in.number(), in.number(),
                       std::uint8_t(extend & 1), std::uint8_t(extend >> 1 & 1)},
        Shading::Radial{{paint.r}, {paint.g, paint.b, paint.a, paint.r}, in.number(), in.number(), in.number(),
                        in.number(), in.number(), in.number(), std::uint8_t(extend >> 2 & 1),
                        std::uint8_t(extend >> 3 & 1)},
        Shading::Mesh{{MeshTriangle{{in.number(), in.number()}, {in.number(), in.number()},
                                    {in.number(), in.number()}, paint, {paint.b, paint.r, paint.g, 1}, {}}},
                      3},
    };
    for (const Shading& shading : shadings)
        rasterizer::paint_shading(pixmap, shading, matrix, scale, top);
    // The same fill as before, this time with the clip in place.
    rasterizer::fill_path(pixmap, path, matrix, paint, scale, top);
    const auto cap = static_cast<LineCap>(in.byte() % 4);
    const auto join = static_cast<LineJoin>(in.byte() % 4);
    // The executor keeps the width within 0.5 and the larger pixmap side.
    const double width = in.number();
    // A NaN width fails the comparison and becomes 0.5, while infinity is cut to 24.
    rasterizer::stroke_path(pixmap, path, paint, cap, join, matrix, width >= 0.5 ? std::min(width, 24.0) : 0.5,
                            scale, top);
    const std::array<double, 4> bbox{in.number(), in.number(), in.number(), in.number()};
    const rasterizer::PageBox box{in.number(), in.number(), in.number(), in.number()};
    if (rasterizer::tile_origins(bbox, box, matrix, in.number(), in.number()).size() > rasterizer::kMaxTiles)
        std::abort();
    // The mask must exist after intersect_clip, and is tested before its bounds are read.
    if (pixmap.pixels.size() != 24 * 16 * 4 || !pixmap.clip_mask || pixmap.clip_mask->bounds.x1 > 24 ||
        pixmap.clip_mask->bounds.y1 > 16)
        std::abort();
    // Coverage may be absent; when present it holds one byte per pixel of its own box.
    if (const auto& coverage = pixmap.clip_mask->coverage;
        coverage && (coverage->bytes.size() != coverage->box.area() || coverage->box.x1 > 24 || coverage->box.y1 > 16))
        std::abort();
    return 0;
}
