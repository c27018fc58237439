// The content interpreter: runs one content stream (a page's, a form XObject's, a tiling
// cell's or a soft-mask group's) into a DisplayList for the rasteriser and a list of
// TextRun records for text extraction. It keeps the graphics-state stack, the current
// path, the text state and the current colours, and looks names up in the page's
// Resources. It never draws, never touches the font cache (glyph runs carry font ids
// only) and never stops on bad content: unknown operators, missing or mistyped operands
// and unknown names are ignored.
//
// interpreter.cpp holds the run loop, the operator table, the graphics state, paths and
// forms; interpreter_text.cpp the text operators; interpreter_color.cpp the colour
// operators and conversions; interpreter_paint.cpp path painting, patterns, shadings and
// images.
#pragma once

#include "bytes.h"
#include "cmap.h"
#include "decode_allowance.h"
#include "display_list.h"
#include "graphics_state.h"
#include "pdf_object.h"
#include "render_budget.h"
#include "resources.h"
#include "token.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarnel {

// One shown string with visible text, for text extraction.
struct TextRun
{
    std::string text;  // UTF-8
    double x = 0, y = 0;  // the text position when it was shown
    double font_size = 0;
    // How far the string moved the text position along x; negative when not known (the
    // ordering then estimates it from the text).
    double width = -1;
    bool operator==(const TextRun&) const = default;
};

namespace interpreter {

// Forms inside forms (and tiling cells) nest at most this deep.
inline constexpr std::size_t kMaxFormDepth = 16;
// The operand stack keeps only this many of the latest operands: no operator takes more,
// and a stream of numbers without operators must not grow without end.
inline constexpr std::size_t kMaxOperands = 65536;
// Interpretation work an inline image's dictionary key costs besides its two tokens: it is
// stored, expanded, compared with the last image's and copied.
inline constexpr std::uint64_t kInlineKeyWork = 16;
// The work a shown string's byte counts (RenderBudget::Operators): each may be a glyph
// that is decoded, listed, looked up and placed by every band of the render, far more
// than lexing a token costs.
inline constexpr std::uint64_t kShownByteWork = 8;
// The display-list bytes an item costs: its record, twice over for the room its vector
// keeps for growth, and the path segments, codes and glyph ids it carries.
std::uint64_t item_bytes(const DisplayItem& item);

// What one page's interpretation may spend in all, its forms and cells included. Hostile
// content multiplies work through forms that draw forms (ten per level over ten levels is
// ten billion), so the limits are shared down the chain rather than set per stream.
using Budget = BudgetLimits;

// Whether convert_color gives the space's colours as the file says.
bool colors_drawn(const ColorSpace& space);
// Components in a colour space as a Paint; absent only for an unsupported space. Results
// are not clamped except where a space's conversion clamps.
std::optional<Paint> convert_color(const std::vector<double>& components, const ColorSpace& space);
// CIE L*a*b* (D50) to sRGB, alpha 1.
Paint lab_to_srgb(float l, float a, float b);
// Red in bits 0-7, green, blue, alpha in 24-31; each channel clamped to [0, 1], times 255,
// truncated.
std::uint32_t pack_rgba(const Paint& paint);
// An inline image dictionary with its abbreviated keys, filter names and colour-space
// names written out; arrays keep their short names.
PdfDict expand_inline_image_dict(const PdfDict& inlineDict);
// An operand between BI and ID as a dictionary value: numbers, names and strings; null for
// everything else (arrays arrive as null).
PdfObject inline_operand_to_object(const Token& token);

}  // namespace interpreter

class Interpreter
{
public:
    // The page size is passed on to the sub-interpreters of forms; nothing else uses it.
    Interpreter(double pageWidth, double pageHeight);

    // Replaces the resources names are looked up in.
    void set_resources(Resources resources);
    // Interprets all of the content (decoded stream data). The view stays valid while
    // the interpreter lives; an interpreter is meant to run once.
    const DisplayList& run(ByteView content);
    // One operator against the operand stack; an unknown name does nothing.
    void execute_operator(ByteView name);
    // The top operand as a number (integer or real), else 0; the operand is consumed
    // whatever its kind, and an empty stack gives 0.
    double pop_number();
    // The top operand's bytes when it is a string, else empty; consumed the same way.
    Bytes pop_string();
    // Appends the string's glyph run (and its text run when the text is visible) and
    // advances the text position by its width.
    void show_text(Bytes text);
    // Appends the items that paint the current path (or its pattern fill) and empties it.
    void paint_path(bool fill, bool stroke);
    // A colour space by resource name, else by family name; unknown names are unsupported.
    ColorSpace resolve_color_space(ByteView name) const;

    // Annotations are drawn over the page's content and outside whatever clip it leaves:
    // open_page_clip, before the content is run, appends a Save; close_page_clip, after it,
    // closes the states the content left open and appends the matching Restore.
    void open_page_clip();
    void close_page_clip();
    // Draws an annotation's normal appearance (a form) over the page as other readers place
    // it: the form's BBox, through its Matrix, mapped onto rect (two corners in the page's
    // default space), from the default graphics state. False, drawing nothing, when the
    // box cannot be mapped (no usable BBox, or one of no area).
    bool draw_appearance(const XObjectEntry::Form& form, const std::array<double, 4>& rect);

    // A fresh budget of these limits, for tests of the limits. Call before run.
    void set_budget(const interpreter::Budget& budget);
    // The render's (or text extraction's) budget, which everything the page spends comes
    // out of. Call before run.
    void set_render_budget(std::shared_ptr<RenderBudget> budget);
    RenderBudget& budget() const { return *m_guards->budget; }
    // The pixels a page unit covers in the render this list is made for: an image drawn
    // on fewer device pixels than it has is decoded at the size it is drawn at. 0 (the
    // default) decodes every image whole, for a list drawn at any scale. Call before run.
    void set_device_scale(double scale) { m_deviceScale = scale; }
    // For text extraction: only what yields text runs is done. No image is decoded, no
    // pattern cell, shading or soft-mask group is read. Call before run.
    void set_text_only(bool textOnly) { m_textOnly = textOnly; }
    // The default space of the content in page space (the page's placement): patterns are
    // placed from it, not from the CTM. Identity unless set; call before run.
    void set_base_matrix(const Matrix& base) { m_baseMatrix = base; }

    const DisplayList& display_list() const { return m_list; }
    // The list, taken out of the interpreter once it has run: no copy is made.
    DisplayList take_display_list() { return std::move(m_list); }
    const std::vector<TextRun>& text_runs() const { return m_textRuns; }
    const GraphicsStateStack& graphics_states() const { return m_states; }
    const Path& current_path() const { return m_path; }
    std::size_t operand_count() const { return m_operands.size(); }
    std::array<double, 2> text_position() const { return {m_textX, m_textY}; }
    std::array<double, 2> line_origin() const { return {m_lineX, m_lineY}; }
    const Matrix& text_matrix() const { return m_textMatrix; }
    const Paint& fill_color() const { return m_fill; }
    const Paint& stroke_color() const { return m_stroke; }
    double font_size() const { return m_fontSize; }
    double leading() const { return m_leading; }
    std::uint64_t font_id() const { return m_fontId; }
    const ColorSpace& fill_color_space() const { return m_fillSpace; }
    const ColorSpace& stroke_color_space() const { return m_strokeSpace; }
    const std::optional<Bytes>& fill_pattern() const { return m_fillPattern; }
    const std::optional<Paint>& pattern_color() const { return m_patternColor; }
    const PdfDict& inline_image_dict() const { return m_inlineImage; }
    float average_advance() const { return m_averageAdvance; }
    // Records of what was not honoured; nothing else reads them.
    bool image_failed() const { return m_status.image_failed; }
    bool color_unsupported() const { return m_status.color_unsupported; }
    bool font_missing() const { return m_status.font_missing; }

private:
    struct Status {
        std::uint8_t in_text_object = 0;
        std::uint8_t even_odd_pending = 0;
        std::uint8_t glyph_id_font = 0;
        std::uint8_t in_inline_image = 0;
        std::uint8_t image_failed = 0;
        std::uint8_t color_unsupported = 0;
        std::uint8_t font_missing = 0;
    };
    // An image XObject's decodes on one page: the one made for the size of its first draw,
    // shared by every draw of that size (or of any size, when nothing was reduced or it
    // failed), and a whole one, made once, for draws of other sizes.
    struct DecodedXObject {
        DrawnSize drawn;
        DisplayItem::Image first;
        std::optional<DisplayItem::Image> whole;
    };
    // A form ('F'), pattern cell ('P') or soft-mask group ('S') being drawn. It is known by
    // its object where the file gives one, else by its entry: a name says nothing, since a
    // form's own resources may give a name of the page's to another object.
    struct Nested {
        char kind = 'F';
        std::uint32_t object = 0;  // 0: not known
        const void* entry = nullptr;
        bool same(const Nested& other) const
        {
            if (kind != other.kind)
                return false;
            return object != 0 || other.object != 0 ? object == other.object : entry == other.entry;
        }
    };
    // The limits shared by a page's interpreter and every sub-interpreter under it.
    struct Guards {
        std::shared_ptr<RenderBudget> budget = std::make_shared<RenderBudget>();
        DecodeAllowance decoding;  // the page's images share it
        // The forms, pattern cells and soft-mask groups being drawn, outermost first.
        std::vector<Nested> drawing;
        // Image XObjects decoded so far, by their entry in imagesOf (the resources every
        // interpreter of the page shares), so that each is decoded once and its pixels
        // shared by all its draws; a failed decode is kept as null pixels.
        std::shared_ptr<const Resources> imagesOf;
        std::unordered_map<const XObjectEntry::Image*, DecodedXObject> images;
        // The page's last inline image, decoded: the same image drawn again at the same
        // size (a content stream repeats one a thousand times) shares its pixels, though
        // it is charged again at each draw.
        struct InlineImage {
            PdfDict dict;
            Bytes data;
            DrawnSize drawn;
            DisplayItem::Image item;
        };
        std::optional<InlineImage> lastInline;
        // Soft-mask groups interpreted so far, by their content, each once per page.
        std::unordered_map<const Bytes*, std::shared_ptr<const DisplayList>> groups;
        // The own resources of forms and pattern cells, read once per page each (null when
        // they cannot be read).
        std::unordered_map<const void*, std::shared_ptr<const Resources>> formResources;
        // Isolated transparency groups being drawn.
        int isolated = 0;
    };
    using Operator = void (Interpreter::*)();

    static const Operator* find_operator(ByteView name);
    // A name as a resource-map key. An empty name has no storage, and its null data
    // pointer must not reach the maps' hashing, so it becomes a literal empty text.
    static std::string_view resource_name(ByteView name);
    std::optional<Bytes> pop_name();
    void push_operand(Token token);
    static bool is_keyword_value(ByteView keyword);
    // Counts the entries against the page's budget; false (and nothing counted) past it.
    bool spend_entries(std::uint64_t count);
    // Counts an item's entries and its bytes (item_bytes) against the page's budget, both
    // or neither; false past either share.
    bool admit_item(std::uint64_t entries, std::uint64_t bytes);
    void append_item(DisplayItem item, std::uint64_t segments);
    // Whether the current matrix squeezes an image to no area: one drawn by it paints
    // nothing and is neither decoded nor kept.
    bool degenerate_ctm() const;
    void append_segment(PathSegment segment);
    void next_line();
    void move_text(double tx, double ty);
    // Sets the text and line matrices, and the positions that follow them.
    void set_text_matrices(const Matrix& text, const Matrix& line);
    // Marked content: BMC, BDC and EMC.
    void op_begin_marked();
    void op_begin_marked_properties();
    void op_end_marked();
    void open_marked(bool hides);

    // Graphics state and paths.
    void op_save();
    void op_restore();
    void op_concat();
    void op_line_width();
    void op_line_cap();
    void op_line_join();
    void op_ext_gstate();
    void op_move_to();
    void op_line_to();
    void op_curve_to();
    void op_curve_to_v();
    void op_curve_to_y();
    void op_close();
    void op_rect();
    void op_end_path();
    void op_clip();
    void op_clip_even_odd();
    void op_do();
    void op_nothing();
    // Notes a construct the engine does not draw (or read) as the file says: the render (and
    // the text, for note_unsupported) is then incomplete. note_unsupported_drawing is for
    // what only drawing shows, and leaves text extraction complete.
    void note_unsupported();
    void note_unsupported_drawing();
    // Whether this content is drawn on a backdrop of its own (a pattern cell or a soft-mask
    // group) rather than on the page.
    bool in_isolated_list() const;
    // Notes the blend mode, alpha and soft mask in force when they are not drawn as given:
    // for a path (path), or for a glyph run, image, shading or pattern.
    void note_compositing(bool path);
    void draw_form(const XObjectEntry::Form& form);
    // Whether one more form, cell or group may be interpreted; counts it when so. One that
    // is already being drawn further up, or nested past kMaxFormDepth, is cut and noted.
    bool enter_nested(const Nested& nested, std::size_t contentSize);
    DisplayList interpret_cell(const PatternEntry::Tiling& tiling);
    // A soft mask's group as a list, interpreted at its first use on the page; null when
    // the mask has no group to draw.
    std::shared_ptr<const DisplayList> interpret_group(const SoftMask& mask);
    // An image XObject, decoded at its first draw on the page.
    void draw_image_xobject(const XObjectEntry::Image& image);
    // An inline image (its first filter undone).
    void draw_inline_image(const PdfDict& dict, ByteView data);
    // The decoded image placed by the CTM, or nothing (and a failure recorded) when it
    // has no pixels; a stencil (an image mask) is painted in the fill colour.
    void place_image(DisplayItem::Image item, bool stencil);
    // Notes an image (its dictionary as drawn) that is not drawn as the file says.
    void note_image(const PdfDict& dict);
    static bool is_stencil(const PdfDict& dict);
    // Whether the dictionary's /OC entry names optional content that is switched off.
    bool hidden_by_optional_content(const PdfDict& dict);
    // The device pixels an image drawn by the current CTM covers; none known without a
    // device scale.
    DrawnSize drawn_size() const;
    // Decodes the image for a draw of that size, counting its pixels against the page's
    // budget before it is decoded; no pixels when it fails or goes past the budget.
    DisplayItem::Image decode_counted(const PdfDict& dict, ByteView data, DrawnSize drawn);
    // Painting, colour, shading and images (interpreter_paint.cpp, interpreter_color.cpp).
    void op_stroke();
    void op_close_stroke();
    void op_fill();
    void op_fill_even_odd();
    void op_fill_stroke();
    void op_fill_stroke_even_odd();
    void op_close_fill_stroke();
    void op_close_fill_stroke_even_odd();
    void op_gray_fill();
    void op_gray_stroke();
    void op_rgb_fill();
    void op_rgb_stroke();
    void op_cmyk_fill();
    void op_cmyk_stroke();
    void op_space_fill();
    void op_space_stroke();
    void op_color_fill();
    void op_color_stroke();
    void op_shading();
    void op_begin_inline_image();
    void op_inline_image_data();
    void op_end_inline_image();
    // scn and SCN: the numeric operands and an optional trailing pattern name.
    void set_color_from_components(bool fill);
    // Text (interpreter_text.cpp).
    void op_begin_text();
    void op_end_text();
    void op_font();
    void op_move_text();
    void op_move_text_leading();
    void op_text_matrix();
    void op_next_line();
    void op_leading();
    void op_show();
    void op_show_array();
    void op_next_line_show();
    void op_next_line_show_spaced();

    // Tc, Tw, Tz and Ts.
    struct TextSpacing {
        double character = 0;
        double word = 0;
        double horizontal = 100;  // percent
        double rise = 0;
    };
    // What q saves besides the graphics state proper, and Q restores: the colours and
    // their spaces, and the text state.
    struct SavedState {
        Paint fill, stroke;
        ColorSpace fillSpace, strokeSpace;
        std::optional<Bytes> fillPattern, strokePattern;
        std::optional<Paint> patternColor;
        double fontSize = 12, leading = 0;
        std::uint64_t fontId = 0;
        std::shared_ptr<const CMap> cmap;
        float averageAdvance = kDefaultAverageAdvance;
        std::uint8_t glyphIdFont = 0;
        int textRender = 0;
        TextSpacing spacing;
        bool dashed = false;
        std::shared_ptr<const FontEntry> font;
    };
    SavedState saved_state() const;
    void restore_state(SavedState state);
    // Character and word spacing, horizontal scaling, rise and the text rendering mode.
    void op_char_spacing();
    void op_word_spacing();
    void op_text_scale();
    void op_text_rise();
    void op_text_render();
    // Moves the text matrix along its x axis by tx text-space units.
    void advance_text(double tx);
    void note_unsupported_text();
    void op_dash();

    GraphicsStateStack m_states;
    std::vector<SavedState> m_saved;  // one for each stored push of m_states by q
    // Tr's mode: 0 fill, 3 invisible; the others (stroke, clip) are not drawn as asked.
    int m_textRender = 0;
    TextSpacing m_spacing;
    // The text position came from widths the font does not give (the average advance): a
    // string shown there before the next line or matrix stands where the file does not
    // put it.
    bool m_positionGuessed = false;
    // Marked content: whether each open sequence hides its content (optional content
    // switched off), and how many do; past kMaxMarkedDepth they are only counted.
    std::vector<bool> m_marked;
    std::uint64_t m_markedUncounted = 0;
    std::uint64_t m_hiddenLevels = 0;
    // The current font's entry (in the shared resources); null without one.
    std::shared_ptr<const FontEntry> m_font;
    // A dash pattern is set: strokes are drawn solid.
    bool m_dashed = false;
    // Do or sh named a resource while the interpreter had none (a soft-mask group's).
    bool m_namedWithoutResources = false;
    Path m_path;
    DisplayList m_list;
    // For each stored state of m_states above the first, the index of its Save item in
    // m_list, or kNoSave when none was appended: a q and Q with nothing between them keep
    // no items.
    static constexpr std::size_t kNoSave = static_cast<std::size_t>(-1);
    std::vector<std::size_t> m_saveAt;
    std::deque<Token> m_operands;
    Bytes m_fontName;  // the name given to the last Tf; not used for drawing
    std::vector<TextRun> m_textRuns;
    std::optional<Bytes> m_fillPattern;
    std::optional<Bytes> m_strokePattern;
    ColorSpace m_strokeSpace;
    ColorSpace m_fillSpace;
    PdfDict m_inlineImage;
    double m_pageWidth = 0, m_pageHeight = 0;
    double m_textX = 0, m_textY = 0;  // the text matrix's translation
    double m_lineX = 0, m_lineY = 0;  // the line matrix's
    Matrix m_textMatrix{1, 0, 0, 1, 0, 0};
    Matrix m_lineMatrix{1, 0, 0, 1, 0, 0};
    Paint m_fill;
    Paint m_stroke;
    double m_fontSize = 12;
    double m_leading = 0;
    // Shared with the sub-interpreters of forms: immutable once set, so a page with
    // thousands of forms never copies its images and fonts per form.
    std::shared_ptr<const Resources> m_resources;
    std::uint64_t m_fontId = 0;
    // The current font's ToUnicode map, absent when it maps nothing. It points into the
    // shared resources (and keeps them alive): a page that selects a font with a large map
    // thousands of times must not copy the map each time.
    std::shared_ptr<const CMap> m_cmap;
    std::optional<Paint> m_patternColor;
    float m_averageAdvance = kDefaultAverageAdvance;
    Status m_status;
    bool m_textOnly = false;
    double m_deviceScale = 0;
    Matrix m_baseMatrix{1, 0, 0, 1, 0, 0};
    std::shared_ptr<Guards> m_guards;  // one per page, shared with every sub-interpreter
};

}  // namespace quarnel
