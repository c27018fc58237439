// The band raster: the pixmap a band (or a soft-mask layer, or a pattern tile) is drawn
// into, with its clip mask; the device transform of paths into point rings; filling with
// all-or-nothing coverage; clip rasterisation; and the compositor every painter goes
// through, with the twelve separable blend modes.
//
// There is no anti-aliasing here: a pixel is painted or not, sampled at its row's centre
// line, and smooth edges come only from the render's 2x supersampling. A fill's subpaths
// are filled together under its rule, nonzero winding or even-odd.
//
// rasterizer.cpp holds the pixmap and the compositor, rasterizer_fill.cpp the rings, fills
// and clips, rasterizer_shading.cpp the painting of shadings.
#pragma once

#include "bytes.h"
#include "display_list.h"
#include "paint.h"
#include "render_budget.h"
#include "shading.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace quarnel {

class FontCache;
class RenderBudget;

// Pixel columns [x0, x1) and rows [y0, y1) of a pixmap.
struct PixelRect {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    std::uint64_t area() const { return empty() ? 0 : std::uint64_t{x1 - x0} * (y1 - y0); }
    bool operator==(const PixelRect&) const = default;
};

// The pixels of a clip that is not a rectangle: one byte a pixel of its box, 1 inside and
// 0 outside (no other value is ever stored). Never changed once made, so that the clips
// saved below it share it; its bytes count against the band's budget while it lives.
struct ClipCoverage
{
    PixelRect box;
    Bytes bytes;  // row-major over the box, its width a row

    // budget, when given, holds the bytes (RenderBudget::Kind::ClipMaskBytes) and gets them
    // back when the coverage goes.
    ClipCoverage(PixelRect box, Bytes bytes, RenderBudget* budget = nullptr);
    ~ClipCoverage();
    ClipCoverage(const ClipCoverage&) = delete;
    ClipCoverage& operator=(const ClipCoverage&) = delete;
    bool inside(std::uint32_t x, std::uint32_t y) const
    {
        if (x < box.x0 || x >= box.x1 || y < box.y0 || y >= box.y1)
            return false;
        const std::size_t at = std::size_t(y - box.y0) * (box.x1 - box.x0) + (x - box.x0);
        return at < bytes.size() && bytes[at] == 1;
    }

private:
    RenderBudget* m_budget;
};

// The clip of a pixmap: a rectangle of pixels and, when the clip is not a rectangle, a
// coverage within it. A rectangular clip (a re, or a closed path of four axis-aligned
// sides) only narrows the rectangle: it costs no bytes, whatever the nesting.
struct ClipMask
{
    std::uint32_t width = 0;  // of the pixmap it belongs to
    std::uint32_t height = 0;
    // Every inside pixel lies in this rectangle; without a coverage, every pixel of it is
    // inside. Painters skip the rest of the pixmap.
    PixelRect bounds;
    std::shared_ptr<const ClipCoverage> coverage;  // its box holds the bounds

    bool inside(std::uint32_t x, std::uint32_t y) const
    {
        return x >= bounds.x0 && x < bounds.x1 && y >= bounds.y0 && y < bounds.y1 &&
               (!coverage || coverage->inside(x, y));
    }
    bool operator==(const ClipMask&) const = default;
};

// A saved clip: the pixmap's clip as it was, or none when it had none. Saving copies the
// rectangle and shares the coverage.
struct ClipState
{
    std::optional<ClipMask> mask;
    bool operator==(const ClipState&) const = default;
};

struct Pixmap
{
    Bytes pixels;  // R, G, B, A (straight alpha), row-major, top row first, width × 4 bytes a row
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Absent: every pixel is inside the clip.
    std::optional<ClipMask> clip_mask;
    std::vector<ClipState> clip_stack;
    BlendMode blend_mode = BlendMode::Normal;  // applied by blend_pixel
    // The band's budget, which painting on this pixmap spends from (painted pixels, clip
    // bytes), shared with the pixmaps drawn for it (soft-mask layers and groups, pattern
    // tiles); none: no limit. One band runs on one thread.
    RenderBudget* budget = nullptr;
};

// Charges painting work to the pixmap's budget, if it has one: false, and nothing more is
// painted on it, once the work does not fit. Work counts pixels visited, each weighted by
// what visiting it costs (rasterizer::kPaintedAreaFactor); past it, drawing stops: the item
// that did not fit is cut there and every later one skipped, as for damaged data.
inline bool charge(RenderBudget* budget, std::uint64_t units)
{
    if (!budget || budget->charge(RenderBudget::Kind::PaintedPixels, units))
        return true;
    budget->exhaust(RenderBudget::Kind::PaintedPixels);
    return false;
}
inline bool charge(const Pixmap& pixmap, std::uint64_t units)
{
    return charge(pixmap.budget, units);
}
inline bool painting_spent(const Pixmap& pixmap)
{
    return pixmap.budget && pixmap.budget->spent(RenderBudget::Kind::PaintedPixels);
}

// A point in device space: pixels, x to the right, y downward from the pixmap's top edge.
struct DevicePoint
{
    double x = 0;
    double y = 0;
    bool operator==(const DevicePoint&) const = default;
};

// A list of device points, always treated as closed (the last point joins the first).
using Ring = std::vector<DevicePoint>;

// A box in device space, from (x0, y0) to (x1, y1).
struct DeviceBox
{
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

namespace rasterizer {
inline constexpr DeviceBox kEverywhere{-std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::infinity()};
}  // namespace rasterizer

namespace rasterizer {

// Curves are split at most this deep, so one becomes at most 256 line pieces.
inline constexpr int kFlattenDepth = 8;
// Up to this many crossings a row are sorted by insertion; longer lists by std::sort.
inline constexpr std::size_t kInsertionSortLimit = 20;

// Every byte 0 (transparent black), no clip mask, Normal. A width or height of 0 gives a
// pixmap without pixel bytes, on which every operation paints nothing.
Pixmap new_pixmap(std::uint32_t width, std::uint32_t height);
// Every byte 255 (opaque white).
Pixmap new_white_pixmap(std::uint32_t width, std::uint32_t height);
// A mask with every pixel inside.
ClipMask full_mask(std::uint32_t width, std::uint32_t height);

// A user-space point in device space, for the path's matrix, the scale in pixels per
// point (supersampling included) and the band top (the page y of the pixmap's top edge,
// in points): page y runs upward from the bottom, device y downward from the band top.
DevicePoint to_device(const Matrix& matrix, double x, double y, double scale, double top);

// Appends the flattened cubic from p0 (not appended: it already ends the ring) to p3:
// split at its midpoint until the control points' midpoint lies within 0.2 pixel of the
// chord's, or depth runs out.
void flatten_cubic(int depth, DevicePoint p0, DevicePoint p1, DevicePoint p2, DevicePoint p3, Ring& out);
// The same, except that a piece whose four points are finite and lie wholly beyond one side
// of keep (left of it, right of it, above or below) is not split further: its end point
// alone is appended. A curve with far control points then costs the pieces that come near
// keep, not 256. Painting within keep is the same along the chord: a fill or clip crosses
// keep's rows the same number of times either way, beyond the same side, and a stroke
// whose keep is the pixmap widened by its width and a pixel paints nothing there either way.
void flatten_cubic(int depth, DevicePoint p0, DevicePoint p1, DevicePoint p2, DevicePoint p3, Ring& out,
                   const DeviceBox& keep);

// The device transform of a path as fill rings, one per subpath, each of at least three
// points; curves flattened for keep.
std::vector<Ring> path_to_polygons(const Path& path, const Matrix& matrix, double scale, double top,
                                   const DeviceBox& keep = kEverywhere);
// The same path as clip rings, which keep open subpaths and lone segments; rings of fewer
// than two points are dropped.
std::vector<Ring> path_to_clip_rings(const Path& path, const Matrix& matrix, double scale, double top,
                                     const DeviceBox& keep = kEverywhere);

// Fills the path, all its subpaths together under the rule (even-odd, else nonzero
// winding), composited with paint once per pixel.
void fill_path(Pixmap& pixmap, const Path& path, const Matrix& matrix, const Paint& paint, double scale, double top,
               bool evenOdd = false);
// Paints the pixels whose left edge lies in a span of a row's centre line that the rings
// together hold inside under the rule. Each row walked is charged with its edges first,
// and each span; false when the budget could not pay (the rest is not painted).
bool fill_rings(Pixmap& pixmap, const std::vector<Ring>& rings, const Paint& paint, bool evenOdd);
// Paints the pixels whose left edge lies between a pair of the ring's crossings with the
// row's centre line. A ring of fewer than three points paints nothing.
// Each row walked is charged to the pixmap's budget with its edges first, and each span;
// false when the budget could not pay (the rest is not painted).
bool fill_polygon(Pixmap& pixmap, const Ring& ring, const Paint& paint);

// The pixels a path may touch: its points' device bounds (a curve lies within its control
// points) widened by margin pixels, within the pixmap; the whole pixmap when a point or
// the margin is NaN.
PixelRect path_pixel_bounds(const Path& path, const Matrix& matrix, double scale, double top, double margin,
                            const Pixmap& pixmap);

// Narrows the pixmap's clip to the path (a full mask first when it has none), charged to
// the pixmap's budget.
void intersect_clip(Pixmap& pixmap, const Path& path, const Matrix& matrix, bool evenOdd, double scale,
                    double top);
// Narrows the mask to the path: even-odd marks every pixel a span touches on the centre
// line; nonzero marks the pixels whose centre has a nonzero winding number. A path that is
// one axis-aligned rectangle on the pixmap narrows the bounds alone; any other makes a new
// coverage over the bounds it can leave, its bytes held against the budget (none: no
// limit). When the budget cannot hold them, nothing is left inside.
void rasterize_clip(ClipMask& mask, const Path& path, const Matrix& matrix, bool evenOdd, double scale, double top,
                    RenderBudget* budget = nullptr);
// The pixels of the box (pixmap coordinates) inside the path, as a coverage of the box
// under the rule of rasterize_clip; null when the budget cannot hold its bytes or the
// work of it.
std::shared_ptr<const ClipCoverage> rasterize_coverage(PixelRect box, const std::vector<Ring>& rings, bool evenOdd,
                                                       RenderBudget* budget);

// Composites paint over one pixel with the pixmap's blend mode; does nothing when the
// pixel lies outside the pixmap or the clip.
void blend_pixel(Pixmap& pixmap, std::int32_t x, std::int32_t y, const Paint& paint);
// Pixels first to last (inclusive) of row y, each exactly as blend_pixel paints it; an
// opaque paint in Normal mode is written without blending. The pixels within the clip's
// rectangle are charged to the pixmap's budget first; false when it could not pay (nothing
// is painted).
bool blend_span(Pixmap& pixmap, std::int64_t first, std::int64_t last, std::int32_t y, const Paint& paint);
// An opaque image pixel (R, G, B of a straight-alpha byte pixel with alpha 255) at (x, y)
// in Normal mode, exactly as blend_pixel paints it; other pixels and modes go to blend_pixel.
void blend_image_pixel(Pixmap& pixmap, std::int32_t x, std::int32_t y, const std::uint8_t* rgba);
// Image pixels row + offsets[k] at (x + k, y) for every k, each exactly as
// blend_image_pixel paints it: the checks that hold for the whole row are made once.
void blend_image_row(Pixmap& pixmap, std::int64_t x, std::int32_t y, const std::vector<std::uint32_t>& offsets,
                     const std::uint8_t* row);
// B(Cs, Cb) of a separable blend mode, both inputs clamped to [0, 1] first (NaN as 0);
// unknown modes are Normal.
float blend_channel(BlendMode mode, float cs, float cb);

// Paints an axial, radial or mesh shading over the whole clip area, its shading space
// mapped to device space like a path's user space.
void paint_shading(Pixmap& pixmap, const Shading& shading, const Matrix& matrix, double scale, double top);

// Nested executions (pattern cells, soft-mask groups) past this depth paint nothing for
// the tiling item or masked path that would open one more.
inline constexpr int kMaxExecuteDepth = 16;
// A tile side is at most this many pixels, and one pattern item paints at most this many
// tiles.
inline constexpr std::uint32_t kMaxTileSide = 4096;
inline constexpr std::size_t kMaxTiles = 10000;
// Pattern tiles alive at once on one band (the tiles being drawn, those of the cells nested
// in them and those kept for reuse) hold at most this many bytes; a tile past it is not
// drawn.
inline constexpr std::uint64_t kMaxLiveTileBytes = std::uint64_t{128} << 20;

// A band may spend this many times its own pixels of painting work (a page, in all, this
// many times its area; RenderBudget::Kind::PaintedPixels): far more than real pages paint,
// where each pixel is covered a few times, while a few kilobytes of content could
// otherwise ask for minutes.
inline constexpr std::uint64_t kPaintedAreaFactor = 64;
// What visiting one pixel costs against that: a pixel a span writes whole counts 1; one
// composited on its own (blended, a glyph's, an image's, a pattern tile's or a soft-mask
// composite's) kBlendedPixelCost; a shading's, whose colour is worked out first,
// kShadedPixelCost. A clip's coverage costs its bytes; every row a painter walks costs
// kRowCost more, and a fill's or clip's row one more for each edge it looks at.
inline constexpr std::uint64_t kBlendedPixelCost = 8;
inline constexpr std::uint64_t kShadedPixelCost = 48;
inline constexpr std::uint64_t kRowCost = 128;
// Glyphs a band may walk, whether they land on it or not (RenderBudget::Kind::GlyphVisits):
// every band looks up each glyph of the page's runs, so a few long strings would otherwise
// cost each band millions of cache lookups that paint nothing. Twice the glyphs of a page
// of the smallest print; kept apart from the painting work, which small glyphs on a
// thumbnail already spend for the rows they cover.
inline constexpr std::uint64_t kGlyphVisitsPerBand = 65'536;
// The clip coverages alive on one band (saved ones, and those of its layers, groups and
// tiles, included) hold at most this many bytes per band pixel
// (RenderBudget::Kind::ClipMaskBytes). A clip whose bytes do not fit leaves nothing inside
// it, so that what it would clip is skipped until it is restored.
inline constexpr std::uint64_t kClipBytesPerPixel = 8;

// A box in page units: x0, y0, x1, y1.
using PageBox = std::array<double, 4>;

// A lattice point (i·XStep, j·YStep) of pattern space.
struct TileOrigin
{
    double x = 0;
    double y = 0;
    bool operator==(const TileOrigin&) const = default;
};

// Glyphs smaller than this many pixels are drawn at this size.
inline constexpr float kMinGlyphPixelSize = 4.0f;
// The pixel size a glyph run's glyphs are drawn at: the length of the matrix's first
// column (at least 0.01) × font size × scale, at least kMinGlyphPixelSize (NaN gives
// that too). The render driver rasterises a page's glyphs at exactly this size before its
// bands start, so that the executor finds them in the snapshot.
float glyph_pixel_size(const Matrix& matrix, double fontSize, double scale);

// Draws the items in order into the pixmap. Glyphs come only from the snapshot (nothing
// is rasterised here). top and scale place page space on the pixmap; pageBox is the whole
// rendered area in page units, the same for every band of one render, so that pattern
// tiles line up across band edges. depth counts the executions this one is nested in.
// budget is the band's own (RenderBudget::for_band), charged by what the band spends;
// without one nothing is counted.
void execute_display_list(Pixmap& pixmap, const std::vector<DisplayItem>& items, const FontCache& glyphs,
                          double top, double scale, const PageBox& pageBox, int depth = 0,
                          RenderBudget* budget = nullptr);

// Pushes the current clip mask (or none) on the clip stack.
void save_clip(Pixmap& pixmap);
// Pops the last saved clip into the pixmap; with an empty stack nothing changes.
void restore_clip(Pixmap& pixmap);

// Strokes the path with width w device pixels (the executor keeps it within 0.5 and the
// larger pixmap side): segment bodies, butt, round or square caps, round or bevel joins;
// no miters, no dashes. Each segment, cap and join paints on its own, so a translucent
// stroke is darker where they overlap.
void stroke_path(Pixmap& pixmap, const Path& path, const Paint& paint, LineCap cap, LineJoin join,
                 const Matrix& matrix, double w, double scale, double top);

// The pattern-space origins (i·XStep, j·YStep) of the tiles whose rectangle strictly
// overlaps the box (page units) mapped back through m, rows upward, at most kMaxTiles.
// A bbox, box, matrix or step that is not finite, or a box that maps back past every
// double, gives none; the column and row passes each walk at most kMaxTiles indices.
std::vector<TileOrigin> tile_origins(const std::array<double, 4>& bbox, const PageBox& box, const Matrix& m,
                                     double xStep, double yStep);

// The scale (pixels per unit of pattern space) a tiling item's cell is drawn at on a
// raster of this scale; 0 when its tile would have no rows.
double cell_scale(const DisplayItem::TilingPattern& pattern, double scale);

// The last tile an execution drew, kept for its later pattern items that paint the same
// cell at the same size. source points into the items being executed; the cache lives no
// longer than that execution.
struct TileCache {
    const DisplayItem::TilingPattern* source = nullptr;
    Pixmap tile;  // rows first_row onward of a tile full_height rows high
    std::int64_t first_row = 0;
    std::uint32_t full_height = 0;
    std::uint64_t counted_bytes = 0;  // of the tile, against the band's tile allowance

    TileCache() = default;
    TileCache(const TileCache&) = delete;
    TileCache& operator=(const TileCache&) = delete;
    ~TileCache();
};

// Paints a tiling pattern: the cell is rendered once into a tile (only the rows that land on
// the pixmap) and the tile copied onto the lattice anchored at the pattern origin, inside
// the item's path (when it has one) and the clip. A colour recolours the cell (uncoloured
// patterns). With a cache, the cached tile is used when it shows the same cell at the same
// size, and the drawn one kept.
void fill_tiling_pattern(Pixmap& pixmap, const DisplayItem::TilingPattern& pattern, const FontCache& glyphs,
                         double top, double scale, const PageBox& pageBox, int depth = 0,
                         TileCache* cache = nullptr, RenderBudget* budget = nullptr);

}  // namespace rasterizer
}  // namespace quarnel
