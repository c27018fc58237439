// The display list: what interpreting a page's content hands to the rasteriser. Every
// item is a self-contained draw command carrying its geometry, matrix, colours, blend
// mode and soft mask, so that the executor never looks back at the interpreter, the
// graphics state or the resources. Pattern cells, form XObjects and soft-mask groups
// are interpreted into lists of their own.
//
// A list is built append-only by one interpreter and never edited afterwards. Its clone
// shares nothing mutable with the source (only immutable soft-mask content and image
// pixels) and may be read by any number of threads.
#pragma once

#include "numeric.h"
#include "paint.h"
#include "shading.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace quarnel {

// Six numbers [a b c d e f] mapping (x, y) to (a·x + c·y + e, b·x + d·y + f).
using Matrix = std::array<double, 6>;

// The separable blend modes in the engine's numbering.
enum class BlendMode : std::uint8_t {
    Normal = 0,
    Multiply = 1,
    Screen = 2,
    Overlay = 3,
    Darken = 4,
    Lighten = 5,
    ColorDodge = 6,
    ColorBurn = 7,
    HardLight = 8,
    SoftLight = 9,
    Difference = 10,
    Exclusion = 11,
};

// The interpreter stores whatever value the content gives (clamped to a byte); the
// stroker decides what values outside the named ones do.
enum class LineCap : std::uint8_t { Butt = 0, Round = 1, ProjectingSquare = 2 };
enum class LineJoin : std::uint8_t { Miter = 0, Round = 1, Bevel = 2 };

// One piece of a path, in user space.
class PathSegment
{
public:
    struct MoveTo {
        double x, y;
        bool operator==(const MoveTo&) const = default;
    };
    struct LineTo {
        double x, y;
        bool operator==(const LineTo&) const = default;
    };
    // A cubic Bézier from the current point through (x1, y1) and (x2, y2) to (x3, y3).
    struct CurveTo {
        double x1, y1, x2, y2, x3, y3;
        bool operator==(const CurveTo&) const = default;
    };
    struct ClosePath {
        bool operator==(const ClosePath&) const = default;
    };
    // A closed rectangle subpath.
    struct Rect {
        double x, y, w, h;
        bool operator==(const Rect&) const = default;
    };

    // The variant index is the kind number: 0 MoveTo, 1 LineTo, 2 CurveTo, 3 ClosePath,
    // 4 Rect.
    enum class Kind { MoveTo, LineTo, CurveTo, ClosePath, Rect };
    using Value = std::variant<MoveTo, LineTo, CurveTo, ClosePath, Rect>;

    template <typename T>
        requires std::is_constructible_v<Value, T&&>
    PathSegment(T&& v) : m_value(std::forward<T>(v))
    {
    }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    const Value& value() const { return m_value; }
    bool operator==(const PathSegment&) const = default;

private:
    Value m_value;
};

using Path = std::vector<PathSegment>;

struct DisplayList;

// A soft mask from an ExtGState's SMask. The graphics state copies it on every q and
// every painted path carries it, so the group content (possibly megabytes) is shared
// and immutable rather than copied each time.
struct SoftMask
{
    std::shared_ptr<const Bytes> group;  // decoded /G content; never null nor empty
    double width = 0;                    // |x1 - x0| of the group's BBox
    double height = 0;                   // |y1 - y0| of the group's BBox
    std::array<float, 3> backdrop{};     // from BC
    std::uint8_t luminosity = 0;         // 1 for /S /Luminosity, 0 for an alpha mask
    // The group interpreted once, by the interpreter of the page that uses it and within
    // that page's budget; null when it was not (the executor then interprets the content).
    std::shared_ptr<const DisplayList> list;
    // A copy with group content of its own, for a copy that must share nothing.
    SoftMask clone() const;
    // Equal content, shared or not.
    bool operator==(const SoftMask& other) const;
};

// The device pixels one draw of an image covers, columns × rows; 0 where it is not known.
// An image drawn on fewer pixels than it has needs only the pixels that draw shows.
struct DrawnSize
{
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    bool operator==(const DrawnSize&) const = default;
};

// The device pixels a side of `side` page units covers at `scale` pixels a unit, as the
// executor draws an image: truncated, and 0 when it covers none.
inline std::uint32_t image_device_side(double side, double scale)
{
    const std::int32_t pixels = numeric::saturating_cast<std::int32_t>(side * scale);
    return pixels > 0 ? static_cast<std::uint32_t>(pixels) : 0;
}

// The image column (or row) that device column i of a draw `drawn` pixels wide shows, of
// an image `size` pixels wide: nearest neighbour. The executor draws by it, and a decoder
// that decodes only the pixels a draw shows picks them by it, so both give the same page.
inline std::uint32_t image_sample(std::uint32_t i, std::uint32_t drawn, std::uint32_t size)
{
    const float at = static_cast<float>(i) / static_cast<float>(drawn) * static_cast<float>(size);
    return std::min(numeric::saturating_cast<std::uint32_t>(at), size - 1);
}

// An image decoder's answer: RGBA, 8 bits a channel, straight alpha, top row first,
// width × 4 bytes a row.
struct DecodedImage
{
    Bytes data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // True when the decoder kept only the columns (rows) a draw `width` (`height`) device
    // pixels wide shows, picked by image_sample: such a draw shows them one to one.
    bool device_columns = false;
    bool device_rows = false;
    bool operator==(const DecodedImage&) const = default;
};

class DisplayItem;

struct DisplayList
{
    std::vector<DisplayItem> items;

    // A deep copy: paths, byte and glyph lists, shadings and nested cells are copied;
    // only the immutable soft-mask content and image pixels are shared.
    DisplayList clone() const;
    bool operator==(const DisplayList&) const;
};

// A draw command, one of ten kinds whose numbers the executor dispatches on.
class DisplayItem
{
public:
    // Kind 0: a filled and/or stroked path.
    struct Path {
        quarnel::Path segments;
        std::optional<SoftMask> soft_mask;
        double line_width = 1;
        Matrix matrix{1, 0, 0, 1, 0, 0};
        std::optional<Paint> fill;    // alpha already multiplied by ca
        std::optional<Paint> stroke;  // alpha already multiplied by CA
        std::uint8_t even_odd = 0;
        BlendMode blend_mode = BlendMode::Normal;
        LineCap line_cap = LineCap::Butt;
        LineJoin line_join = LineJoin::Miter;
        bool operator==(const Path&) const = default;
    };
    // Kind 1: text drawn as a line, without glyph shapes; only the executor knows it.
    struct Text {
        std::string text;  // UTF-8
        double x = 0, y = 0;
        double font_size = 0;
        Paint paint;
        Matrix matrix{1, 0, 0, 1, 0, 0};
        bool operator==(const Text&) const = default;
    };
    // Kind 2: one shown string, by code points or by glyph ids.
    struct GlyphRun {
        std::vector<std::uint32_t> code_points;
        std::vector<std::uint16_t> glyph_ids;
        double x = 0, y = 0;
        std::uint64_t font_id = 0;  // 0 selects the fallback font
        double font_size = 0;
        Paint paint;
        Matrix matrix{1, 0, 0, 1, 0, 0};  // text space to page space
        // Each glyph's advance in text space, as the file's widths and spacing give it;
        // empty: the glyphs advance by the program's own widths.
        std::vector<float> advances;
        bool operator==(const GlyphRun&) const = default;
    };
    // Kind 3: an image in an axis-aligned page rectangle.
    struct Image {
        // RGBA as in DecodedImage; immutable, and shared by every draw of one image
        // XObject on a page and by the list's clones. Never null in a list.
        std::shared_ptr<const Bytes> pixels;
        double x = 0, y = 0;
        double w = 0, h = 0;
        std::uint32_t width = 0, height = 0;
        // As in DecodedImage: the pixels were picked for a draw of width × height device
        // pixels, which shows them one to one.
        bool device_columns = false;
        bool device_rows = false;
        // An image mask: its opaque pixels are painted in this colour, the others not.
        std::optional<Paint> stencil;
        // Equal pixels, shared or not.
        bool operator==(const Image& other) const;
    };
    // Kind 4: a clipping path, emitted before the painting operator that ends the path.
    struct Clip {
        quarnel::Path segments;
        Matrix matrix{1, 0, 0, 1, 0, 0};
        std::uint8_t even_odd = 0;
        bool operator==(const Clip&) const = default;
    };
    // Kinds 5 and 6: q and Q.
    struct Save {
        bool operator==(const Save&) const = default;
    };
    struct Restore {
        bool operator==(const Restore&) const = default;
    };
    // Kind 7: sh, a shading over the whole current clip area.
    struct ShadingFill {
        quarnel::Shading shading;
        Matrix matrix{1, 0, 0, 1, 0, 0};  // shading space to page space
        bool operator==(const ShadingFill&) const = default;
    };
    // Kind 8: a tiling pattern over its path within the current clip area.
    struct TilingPattern {
        DisplayList cell;  // in pattern space
        std::array<double, 4> bbox{};
        double x_step = 0, y_step = 0;
        // Pattern space to page space: the pattern's Matrix then the default space of the
        // content that painted it (the page's, or the form's), whatever the CTM.
        Matrix pattern_matrix{1, 0, 0, 1, 0, 0};
        Matrix matrix{1, 0, 0, 1, 0, 0};  // the CTM, for the path
        std::optional<Paint> color;  // uncoloured patterns only, once scn has set it
        std::uint8_t paint_type = 1;
        // The filled path (user space, under matrix) and its rule: the pattern shows only
        // inside it. Empty: over the whole clip area.
        quarnel::Path segments;
        std::uint8_t even_odd = 0;
        bool operator==(const TilingPattern&) const = default;
    };
    // Kind 9: a shading pattern over the whole current clip area.
    struct ShadingPattern {
        quarnel::Shading shading;
        Matrix matrix{1, 0, 0, 1, 0, 0};  // the pattern's Matrix then the default space, as for tiling
        bool operator==(const ShadingPattern&) const = default;
    };

    // The variant index is the kind number, in the order above.
    enum class Kind {
        Path,
        Text,
        GlyphRun,
        Image,
        Clip,
        Save,
        Restore,
        ShadingFill,
        TilingPattern,
        ShadingPattern,
    };
    using Value = std::variant<Path, Text, GlyphRun, Image, Clip, Save, Restore, ShadingFill, TilingPattern,
                               ShadingPattern>;

    template <typename T>
        requires std::is_constructible_v<Value, T&&>
    DisplayItem(T&& v) : m_value(std::forward<T>(v))
    {
    }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    const Value& value() const { return m_value; }
    Value& value() { return m_value; }
    bool operator==(const DisplayItem&) const = default;

private:
    Value m_value;
};

}  // namespace quarnel
