#include "interpreter.h"

#include "numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quarnel {

namespace {

std::uint8_t byte_operand(double value)
{
    return numeric::saturating_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

}  // namespace

std::uint64_t interpreter::item_bytes(const DisplayItem& item)
{
    std::uint64_t bytes = 2 * sizeof(DisplayItem);
    const auto segments = [](const Path& path) { return numeric::saturating_mul(path.size(), sizeof(PathSegment)); };
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, DisplayItem::GlyphRun>) {
                bytes = numeric::saturating_add(bytes, value.code_points.size() * sizeof(std::uint32_t));
                bytes = numeric::saturating_add(bytes, value.glyph_ids.size() * sizeof(std::uint16_t));
                bytes = numeric::saturating_add(bytes, value.advances.size() * sizeof(float));
            } else if constexpr (requires { value.segments; }) {
                bytes = numeric::saturating_add(bytes, segments(value.segments));
            } else if constexpr (requires { value.path; }) {
                bytes = numeric::saturating_add(bytes, segments(value.path));
            }
            if constexpr (requires { value.shading; }) {
                if (const auto* mesh = std::get_if<Shading::Mesh>(&value.shading.value()))
                    bytes = numeric::saturating_add(
                        bytes, numeric::saturating_mul(mesh->triangles.size(),
                                                       sizeof(typename decltype(mesh->triangles)::value_type)));
            }
        },
        item.value());
    return bytes;
}

Interpreter::Interpreter(double pageWidth, double pageHeight)
    : m_pageWidth(pageWidth), m_pageHeight(pageHeight), m_guards(std::make_shared<Guards>())
{
}

void Interpreter::set_resources(Resources resources)
{
    m_resources = std::make_shared<const Resources>(std::move(resources));
}

void Interpreter::set_budget(const interpreter::Budget& budget)
{
    m_guards->budget = std::make_shared<RenderBudget>(budget);
}

void Interpreter::set_render_budget(std::shared_ptr<RenderBudget> budget)
{
    if (budget)
        m_guards->budget = std::move(budget);
}

const DisplayList& Interpreter::run(ByteView content)
{
    // The whole page shares one lexing budget; what lies past it is not read.
    RenderBudget& budget = *m_guards->budget;
    const std::uint64_t allowed = budget.take_up_to(RenderBudget::Kind::Content, content.size());
    token::Lexer lexer(content.first(static_cast<std::size_t>(allowed)));
    // Every token is work, whether it paints or not: a form of a quarter million `1 w`
    // drawn a thousand times paints nothing and would run for half a minute. Past the
    // page's share the rest of the content is not read.
    while (std::optional<Token> token = lexer.next_token()) {
        if (!budget.charge(RenderBudget::Kind::Operators, 1)) {
            budget.exhaust(RenderBudget::Kind::Operators);
            break;
        }
        const auto* keyword = std::get_if<Token::Keyword>(&token->value());
        // Between BI and ID true, false and null are values of the image's dictionary: run
        // as operators they would wipe the entries before them, /W and /H of
        // "BI /W 8 /H 8 /IM true ID" among them. Every other keyword stays an operator, so
        // that content after a BI that never reaches its ID still runs.
        if (keyword && !(m_status.in_inline_image && is_keyword_value(keyword->bytes))) {
            execute_operator(keyword->bytes);
            m_operands.clear();
        } else {
            push_operand(std::move(*token));
        }
    }
    return m_list;
}

bool Interpreter::is_keyword_value(ByteView keyword)
{
    const std::string_view text = as_text(keyword);
    return text == "true" || text == "false" || text == "null";
}

void Interpreter::push_operand(Token token)
{
    if (m_operands.size() >= interpreter::kMaxOperands)
        m_operands.pop_front();
    m_operands.push_back(std::move(token));
}

const Interpreter::Operator* Interpreter::find_operator(ByteView name)
{
    static const std::unordered_map<std::string_view, Operator> table = {
        {"q", &Interpreter::op_save},
        {"Q", &Interpreter::op_restore},
        {"cm", &Interpreter::op_concat},
        {"w", &Interpreter::op_line_width},
        {"J", &Interpreter::op_line_cap},
        {"j", &Interpreter::op_line_join},
        {"gs", &Interpreter::op_ext_gstate},
        {"m", &Interpreter::op_move_to},
        {"l", &Interpreter::op_line_to},
        {"c", &Interpreter::op_curve_to},
        {"v", &Interpreter::op_curve_to_v},
        {"y", &Interpreter::op_curve_to_y},
        {"h", &Interpreter::op_close},
        {"re", &Interpreter::op_rect},
        {"n", &Interpreter::op_end_path},
        {"W", &Interpreter::op_clip},
        {"W*", &Interpreter::op_clip_even_odd},
        {"Do", &Interpreter::op_do},
        {"S", &Interpreter::op_stroke},
        {"s", &Interpreter::op_close_stroke},
        {"f", &Interpreter::op_fill},
        {"F", &Interpreter::op_fill},
        {"f*", &Interpreter::op_fill_even_odd},
        {"B", &Interpreter::op_fill_stroke},
        {"B*", &Interpreter::op_fill_stroke_even_odd},
        {"b", &Interpreter::op_close_fill_stroke},
        {"b*", &Interpreter::op_close_fill_stroke_even_odd},
        {"g", &Interpreter::op_gray_fill},
        {"G", &Interpreter::op_gray_stroke},
        {"rg", &Interpreter::op_rgb_fill},
        {"RG", &Interpreter::op_rgb_stroke},
        {"k", &Interpreter::op_cmyk_fill},
        {"K", &Interpreter::op_cmyk_stroke},
        {"cs", &Interpreter::op_space_fill},
        {"CS", &Interpreter::op_space_stroke},
        {"SC", &Interpreter::op_color_stroke},
        {"sc", &Interpreter::op_color_fill},
        {"d", &Interpreter::op_dash},
        {"Tr", &Interpreter::op_text_render},
        {"scn", &Interpreter::op_color_fill},
        {"SCN", &Interpreter::op_color_stroke},
        {"sh", &Interpreter::op_shading},
        {"BI", &Interpreter::op_begin_inline_image},
        {"ID", &Interpreter::op_inline_image_data},
        {"EI", &Interpreter::op_end_inline_image},
        {"BT", &Interpreter::op_begin_text},
        {"ET", &Interpreter::op_end_text},
        {"Tf", &Interpreter::op_font},
        {"Td", &Interpreter::op_move_text},
        {"TD", &Interpreter::op_move_text_leading},
        {"Tm", &Interpreter::op_text_matrix},
        {"T*", &Interpreter::op_next_line},
        {"TL", &Interpreter::op_leading},
        {"Tc", &Interpreter::op_char_spacing},
        {"Tw", &Interpreter::op_word_spacing},
        {"Tz", &Interpreter::op_text_scale},
        {"Ts", &Interpreter::op_text_rise},
        {"BMC", &Interpreter::op_begin_marked},
        {"BDC", &Interpreter::op_begin_marked_properties},
        {"EMC", &Interpreter::op_end_marked},
        {"Tj", &Interpreter::op_show},
        {"TJ", &Interpreter::op_show_array},
        {"'", &Interpreter::op_next_line_show},
        {"\"", &Interpreter::op_next_line_show_spaced},
    };
    const auto it = table.find(as_text(name));
    return it == table.end() ? nullptr : &it->second;
}

std::string_view Interpreter::resource_name(ByteView name)
{
    return name.empty() ? std::string_view("") : as_text(name);
}

void Interpreter::execute_operator(ByteView name)
{
    const Operator* op = find_operator(name);
    if (!op)
        return;
    // Inside optional content that is switched off only the nesting of marked content is
    // followed.
    if (m_hiddenLevels > 0 && *op != &Interpreter::op_begin_marked &&
        *op != &Interpreter::op_begin_marked_properties && *op != &Interpreter::op_end_marked)
        return;
    (this->*(*op))();
}

namespace {
// Marked-content sequences nest at most this deep in the record; deeper ones only count.
constexpr std::size_t kMaxMarkedDepth = 4096;
}  // namespace

void Interpreter::open_marked(bool hides)
{
    if (m_marked.size() >= kMaxMarkedDepth) {
        ++m_markedUncounted;
        return;
    }
    m_marked.push_back(hides);
    if (hides)
        ++m_hiddenLevels;
}

void Interpreter::op_begin_marked()
{
    open_marked(false);
}

void Interpreter::op_begin_marked_properties()
{
    // tag properties BDC: the properties are a name of the page's /Properties, or a
    // dictionary written in place (whose pairs the lexer hands over one by one).
    const bool named = !m_operands.empty() && m_operands.back().kind() == Token::Kind::Name;
    const std::optional<Bytes> properties = named ? pop_name() : std::nullopt;
    bool optional = false;
    bool actualText = false;
    for (const Token& token : m_operands) {
        if (const auto* word = std::get_if<Token::Name>(&token.value())) {
            optional = optional || as_text(word->bytes) == "OC";
            actualText = actualText || as_text(word->bytes) == "ActualText";
        }
    }
    // Replacement text stands for the content's characters: extraction does not read it.
    if (actualText)
        note_unsupported_text();
    bool hides = false;
    const bool tagOc = m_operands.size() == 1 && std::get_if<Token::Name>(&m_operands.front().value()) &&
                       as_text(std::get<Token::Name>(m_operands.front().value()).bytes) == "OC";
    if (tagOc && properties && m_resources) {
        const Resources::Visibility visibility = m_resources->marked_content(resource_name(*properties));
        if (visibility == Resources::Visibility::Unread)
            note_unsupported();
        hides = visibility == Resources::Visibility::Off;
    } else if (optional && !tagOc) {
        // Optional content given by a dictionary written in place is not read.
        note_unsupported();
    }
    open_marked(hides);
}

void Interpreter::op_end_marked()
{
    if (m_markedUncounted > 0) {
        --m_markedUncounted;
        return;
    }
    if (m_marked.empty())
        return;
    if (m_marked.back())
        --m_hiddenLevels;
    m_marked.pop_back();
}

bool Interpreter::hidden_by_optional_content(const PdfDict& dict)
{
    const PdfObject* oc = dict.get("OC");
    if (!oc || !m_resources)
        return false;
    const Resources::Visibility visibility = m_resources->optional_content(*oc);
    if (visibility == Resources::Visibility::Unread)
        note_unsupported();
    return visibility == Resources::Visibility::Off;
}

double Interpreter::pop_number()
{
    if (m_operands.empty())
        return 0;
    const Token token = std::move(m_operands.back());
    m_operands.pop_back();
    if (const auto* i = std::get_if<std::int64_t>(&token.value()))
        return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&token.value()))
        return *d;
    return 0;
}

Bytes Interpreter::pop_string()
{
    if (m_operands.empty())
        return {};
    Token token = std::move(m_operands.back());
    m_operands.pop_back();
    if (auto* s = std::get_if<Token::String>(&token.value()))
        return std::move(s->bytes);
    return {};
}

std::optional<Bytes> Interpreter::pop_name()
{
    if (m_operands.empty())
        return std::nullopt;
    Token token = std::move(m_operands.back());
    m_operands.pop_back();
    if (auto* n = std::get_if<Token::Name>(&token.value()))
        return std::move(n->bytes);
    return std::nullopt;
}

bool Interpreter::spend_entries(std::uint64_t count)
{
    return m_guards->budget->charge(RenderBudget::Kind::Entries, count);
}

bool Interpreter::admit_item(std::uint64_t entries, std::uint64_t bytes)
{
    RenderBudget& budget = *m_guards->budget;
    if (!spend_entries(entries))
        return false;
    if (budget.charge(RenderBudget::Kind::ListBytes, bytes))
        return true;
    budget.refund(RenderBudget::Kind::Entries, entries);
    return false;
}

void Interpreter::append_item(DisplayItem item, std::uint64_t segments)
{
    // Text extraction reads only the text runs: it keeps no list.
    if (m_textOnly)
        return;
    if (admit_item(numeric::saturating_add(1, segments), interpreter::item_bytes(item)))
        m_list.items.push_back(std::move(item));
}

bool Interpreter::degenerate_ctm() const
{
    const Matrix& m = m_states.current().ctm;
    const double area = m[0] * m[3] - m[1] * m[2];
    return !std::isfinite(area) || area == 0;
}

void Interpreter::append_segment(PathSegment segment)
{
    if (spend_entries(1))
        m_path.push_back(std::move(segment));
}

void Interpreter::op_nothing() {}

void Interpreter::note_unsupported()
{
    m_guards->budget->mark_incomplete(RenderBudget::Unsupported);
}

void Interpreter::note_unsupported_drawing()
{
    if (!m_textOnly)
        note_unsupported();
}

bool Interpreter::in_isolated_list() const
{
    return m_guards->isolated > 0 || std::any_of(m_guards->drawing.begin(), m_guards->drawing.end(),
                                                 [](const Nested& entry) { return entry.kind != 'F'; });
}

void Interpreter::note_compositing(bool path)
{
    const GraphicsState& state = m_states.current();
    // The compositor gives these modes as other readers do over the white page; the others
    // differ where the page is still bare, and on the transparent backdrop of a pattern
    // cell or soft-mask group every mode but Normal differs.
    static constexpr BlendMode kBlendModesDrawn[] = {BlendMode::Normal, BlendMode::Multiply, BlendMode::Darken};
    const bool drawnMode = std::find(std::begin(kBlendModesDrawn), std::end(kBlendModesDrawn), state.blend_mode) !=
                           std::end(kBlendModesDrawn);
    if (!drawnMode || (state.blend_mode != BlendMode::Normal && in_isolated_list()))
        note_unsupported_drawing();
    // Only paths are drawn through the fill alpha, the blend mode and the soft mask: glyphs,
    // images, shadings and patterns are composited plainly.
    if (!path && (state.soft_mask || state.fill_alpha < 1 || state.blend_mode != BlendMode::Normal))
        note_unsupported_drawing();
}

Interpreter::SavedState Interpreter::saved_state() const
{
    return SavedState{m_fill,        m_stroke,        m_fillSpace,      m_strokeSpace,           m_fillPattern,
                      m_strokePattern, m_patternColor, m_fontSize,       m_leading,               m_fontId,
                      m_cmap,        m_averageAdvance, m_status.glyph_id_font, m_textRender, m_spacing,
                      m_dashed,      m_font};
}

void Interpreter::restore_state(SavedState state)
{
    m_fill = state.fill;
    m_stroke = state.stroke;
    m_fillSpace = std::move(state.fillSpace);
    m_strokeSpace = std::move(state.strokeSpace);
    m_fillPattern = std::move(state.fillPattern);
    m_strokePattern = std::move(state.strokePattern);
    m_patternColor = state.patternColor;
    m_fontSize = state.fontSize;
    m_leading = state.leading;
    m_fontId = state.fontId;
    m_cmap = std::move(state.cmap);
    m_averageAdvance = state.averageAdvance;
    m_status.glyph_id_font = state.glyphIdFont;
    m_textRender = state.textRender;
    m_spacing = state.spacing;
    m_font = std::move(state.font);
    m_dashed = state.dashed;
}

void Interpreter::op_dash()
{
    // [array] phase: any non-zero length in the array makes the line dashed.
    pop_number();
    bool dashed = false;
    for (const Token& token : m_operands) {
        if (const auto* i = std::get_if<std::int64_t>(&token.value()))
            dashed = dashed || *i != 0;
        else if (const auto* d = std::get_if<double>(&token.value()))
            dashed = dashed || *d != 0;
    }
    m_dashed = dashed;
}

void Interpreter::op_save()
{
    if (!m_states.push())
        return;
    m_saved.push_back(saved_state());
    const std::size_t at = m_list.items.size();
    append_item(DisplayItem::Save{}, 0);
    m_saveAt.push_back(m_list.items.size() > at ? at : kNoSave);
}

void Interpreter::op_restore()
{
    if (!m_states.pop())
        return;
    // A pop may match a push of a form (which saves nothing here) only inside the form's
    // own interpreter, so the saved entries pair with q and Q of this content.
    if (!m_saved.empty()) {
        restore_state(std::move(m_saved.back()));
        m_saved.pop_back();
    }
    std::size_t at = kNoSave;
    if (!m_saveAt.empty()) {
        at = m_saveAt.back();
        m_saveAt.pop_back();
    }
    if (at != kNoSave && at + 1 == m_list.items.size()) {
        // Nothing between the q and this Q: the pair paints nothing, so neither is kept
        // (a page of a million `q Q` holds no list at all).
        const std::uint64_t bytes = interpreter::item_bytes(m_list.items.back());
        m_list.items.pop_back();
        m_guards->budget->refund(RenderBudget::Kind::Entries, 1);
        m_guards->budget->refund(RenderBudget::Kind::ListBytes, bytes);
        return;
    }
    append_item(DisplayItem::Restore{}, 0);
}

void Interpreter::op_concat()
{
    Matrix m{};
    for (int i = 5; i >= 0; --i)
        m[static_cast<std::size_t>(i)] = pop_number();
    GraphicsState& state = m_states.current();
    state.ctm = graphics_state::multiply(m, state.ctm);
}

void Interpreter::op_line_width()
{
    m_states.current().line_width = pop_number();
}

void Interpreter::op_line_cap()
{
    m_states.current().line_cap = byte_operand(pop_number());
}

void Interpreter::op_line_join()
{
    m_states.current().line_join = byte_operand(pop_number());
}

void Interpreter::op_ext_gstate()
{
    const std::optional<Bytes> name = pop_name();
    if (!name || !m_resources)
        return;
    const ExtGStateEntry* entry = m_resources->ext_gstate(resource_name(*name));
    if (!entry)
        return;
    GraphicsState& state = m_states.current();
    if (entry->unsupported)
        note_unsupported_drawing();
    if (entry->line_width)
        state.line_width = *entry->line_width;
    if (entry->line_cap)
        state.line_cap = *entry->line_cap;
    if (entry->line_join)
        state.line_join = *entry->line_join;
    if (entry->dashed)
        m_dashed = *entry->dashed;
    if (entry->fill_alpha)
        state.fill_alpha = *entry->fill_alpha;
    if (entry->stroke_alpha)
        state.stroke_alpha = *entry->stroke_alpha;
    if (const std::optional<BlendMode> blend = entry->blend())
        state.blend_mode = *blend;
    state.soft_mask = entry->soft_mask;
    // The group is drawn in page space: under another CTM it would not lie where the file
    // puts it.
    if (state.soft_mask && state.ctm != Matrix{1, 0, 0, 1, 0, 0})
        note_unsupported_drawing();
    if (state.soft_mask && !m_textOnly)
        state.soft_mask->list = interpret_group(*state.soft_mask);
}

std::shared_ptr<const DisplayList> Interpreter::interpret_group(const SoftMask& mask)
{
    Guards& guards = *m_guards;
    if (!mask.group || mask.group->empty() || !(mask.width >= 1) || !(mask.height >= 1))
        return nullptr;
    if (const auto found = guards.groups.find(mask.group.get()); found != guards.groups.end())
        return found->second;
    // The group is drawn without resources, as a page of its bounding box's size, and what
    // it costs comes out of this page's budget; past the budget it is empty and masks all.
    auto list = std::make_shared<DisplayList>();
    const Nested nested{'S', 0, mask.group.get()};
    if (enter_nested(nested, mask.group->size())) {
        Interpreter sub(mask.width, mask.height);
        sub.m_guards = m_guards;
        guards.drawing.push_back(nested);
        sub.run(*mask.group);
        guards.drawing.pop_back();
        // The group is drawn without resources: one that names an image or a shading (the
        // page's, as groups often do) leaves it out.
        if (sub.m_namedWithoutResources)
            guards.budget->mark_incomplete(RenderBudget::Unsupported);
        *list = std::move(sub.m_list);
    }
    guards.groups.emplace(mask.group.get(), list);
    return list;
}

void Interpreter::op_move_to()
{
    const double y = pop_number();
    const double x = pop_number();
    append_segment(PathSegment::MoveTo{x, y});
}

void Interpreter::op_line_to()
{
    const double y = pop_number();
    const double x = pop_number();
    append_segment(PathSegment::LineTo{x, y});
}

void Interpreter::op_curve_to()
{
    const double y3 = pop_number();
    const double x3 = pop_number();
    const double y2 = pop_number();
    const double x2 = pop_number();
    const double y1 = pop_number();
    const double x1 = pop_number();
    append_segment(PathSegment::CurveTo{x1, y1, x2, y2, x3, y3});
}

void Interpreter::op_curve_to_v()
{
    const double y3 = pop_number();
    const double x3 = pop_number();
    const double y2 = pop_number();
    const double x2 = pop_number();
    const auto start = path::current_point(m_path);
    append_segment(PathSegment::CurveTo{start[0], start[1], x2, y2, x3, y3});
}

void Interpreter::op_curve_to_y()
{
    const double y3 = pop_number();
    const double x3 = pop_number();
    const double y1 = pop_number();
    const double x1 = pop_number();
    append_segment(PathSegment::CurveTo{x1, y1, x3, y3, x3, y3});
}

void Interpreter::op_close()
{
    append_segment(PathSegment::ClosePath{});
}

void Interpreter::op_rect()
{
    const double h = pop_number();
    const double w = pop_number();
    const double y = pop_number();
    const double x = pop_number();
    append_segment(PathSegment::Rect{x, y, w, h});
}

void Interpreter::op_end_path()
{
    m_path.clear();
}

void Interpreter::op_clip()
{
    append_item(DisplayItem::Clip{m_path, m_states.current().ctm, 0}, m_path.size());
}

void Interpreter::op_clip_even_odd()
{
    append_item(DisplayItem::Clip{m_path, m_states.current().ctm, 1}, m_path.size());
}

void Interpreter::op_do()
{
    const std::optional<Bytes> name = pop_name();
    if (name && !m_resources)
        m_namedWithoutResources = true;
    if (!name || !m_resources)
        return;
    const XObjectEntry* entry = m_resources->xobject(resource_name(*name));
    if (!entry)
        return;
    if (const auto* form = std::get_if<XObjectEntry::Form>(&entry->value()))
        draw_form(*form);
    else if (const auto* image = std::get_if<XObjectEntry::Image>(&entry->value()))
        draw_image_xobject(*image);
}

bool Interpreter::enter_nested(const Nested& nested, std::size_t contentSize)
{
    // A form or cell that draws itself (directly or through others), nesting past the
    // bound, or a page past its budget is not interpreted; the run goes on, and the page
    // is not the file's.
    Guards& guards = *m_guards;
    RenderBudget& budget = *guards.budget;
    if (guards.drawing.size() >= interpreter::kMaxFormDepth ||
        std::any_of(guards.drawing.begin(), guards.drawing.end(),
                    [&](const Nested& entry) { return entry.same(nested); })) {
        // A form may hold text; cells and groups are only drawn.
        if (nested.kind == 'F')
            note_unsupported();
        else
            note_unsupported_drawing();
        return false;
    }
    if (contentSize > budget.left(RenderBudget::Kind::Content)) {
        budget.mark_incomplete();
        return false;
    }
    return budget.charge(RenderBudget::Kind::Forms, 1);
}

namespace {

// The form XObject keys the engine draws as the file says: its content placed by its
// Matrix and clipped to its BBox, with its own resources, optional content, and a
// transparency group where drawing the group's items one by one gives the same page (see
// draw_form); and the keys that change nothing drawn. Any other key (a reference to an
// external page, say) is not.
constexpr std::string_view kFormKeysDrawn[] = {
    "Type",     "Subtype",   "FormType",   "BBox",       "Matrix", "Resources", "Group",       "OC",
    "Metadata", "PieceInfo", "LastModified", "StructParent", "StructParents", "OPI", "Name", "Length",
    "Filter",   "DecodeParms", "DL",       "Measure",    "PtData", "AF",
    // Where pdfTeX took an included page from.
    "PTEX.FileName", "PTEX.PageNumber", "PTEX.InfoDict"};

// A form's Matrix; the identity where it gives none, an element that is no number keeps
// the identity's.
Matrix form_matrix(const PdfDict& dict)
{
    Matrix matrix{1, 0, 0, 1, 0, 0};
    if (const PdfObject* entry = dict.get("Matrix"); entry && entry->as_array()) {
        const PdfObject::Array& items = *entry->as_array();
        for (std::size_t i = 0; i < 6 && i < items.size(); ++i)
            matrix[i] = items[i].as_number().value_or(matrix[i]);
    }
    return matrix;
}

// A form's BBox: four numbers, else none.
std::optional<std::array<double, 4>> form_bbox(const PdfDict& dict)
{
    const PdfObject* entry = dict.get("BBox");
    const PdfObject::Array* box = entry ? entry->as_array() : nullptr;
    if (!box || box->size() < 4)
        return std::nullopt;
    std::array<double, 4> b{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<double> v = (*box)[i].as_number();
        if (!v)
            return std::nullopt;
        b[i] = *v;
    }
    return b;
}

}  // namespace

void Interpreter::open_page_clip()
{
    append_item(DisplayItem::Save{}, 0);
}

void Interpreter::close_page_clip()
{
    while (m_states.depth() > 1)
        op_restore();
    append_item(DisplayItem::Restore{}, 0);
}

bool Interpreter::draw_appearance(const XObjectEntry::Form& form, const std::array<double, 4>& rect)
{
    const std::optional<std::array<double, 4>> bbox = form_bbox(form.dict);
    if (!bbox)
        return false;
    // The box through the Matrix, and the smallest upright box around it: that box is
    // scaled and moved onto the annotation's rectangle.
    const Matrix matrix = form_matrix(form.dict);
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
    double x1 = -x0, y1 = -x0;
    for (const auto& [x, y] : {std::pair{(*bbox)[0], (*bbox)[1]}, std::pair{(*bbox)[2], (*bbox)[1]},
                               std::pair{(*bbox)[0], (*bbox)[3]}, std::pair{(*bbox)[2], (*bbox)[3]}}) {
        const double tx = matrix[0] * x + matrix[2] * y + matrix[4];
        const double ty = matrix[1] * x + matrix[3] * y + matrix[5];
        x0 = std::min(x0, tx);
        x1 = std::max(x1, tx);
        y0 = std::min(y0, ty);
        y1 = std::max(y1, ty);
    }
    const double rx0 = std::min(rect[0], rect[2]), rx1 = std::max(rect[0], rect[2]);
    const double ry0 = std::min(rect[1], rect[3]), ry1 = std::max(rect[1], rect[3]);
    const double sx = (rx1 - rx0) / (x1 - x0), sy = (ry1 - ry0) / (y1 - y0);
    const Matrix fit{sx, 0, 0, sy, rx0 - x0 * sx, ry0 - y0 * sy};
    if (!(x1 > x0) || !(y1 > y0) || !std::all_of(fit.begin(), fit.end(), [](double v) { return std::isfinite(v); }))
        return false;

    // A state of its own, as the page's first: colours, text state and marked content the
    // page's content left behind do not reach it.
    Interpreter sub(m_pageWidth, m_pageHeight);
    sub.m_guards = m_guards;
    sub.m_resources = m_resources;
    sub.m_textOnly = m_textOnly;
    sub.m_deviceScale = m_deviceScale;
    sub.m_states.current().ctm = graphics_state::multiply(fit, m_baseMatrix);
    sub.m_baseMatrix = sub.m_states.current().ctm;
    sub.m_list = std::move(m_list);
    sub.draw_form(form);
    m_list = std::move(sub.m_list);
    m_status.image_failed |= sub.m_status.image_failed;
    m_status.color_unsupported |= sub.m_status.color_unsupported;
    m_status.font_missing |= sub.m_status.font_missing;
    return true;
}

void Interpreter::draw_form(const XObjectEntry::Form& form)
{
    Guards& guards = *m_guards;
    if (hidden_by_optional_content(form.dict))
        return;
    for (const auto& [key, value] : form.dict)
        if (std::find(std::begin(kFormKeysDrawn), std::end(kFormKeysDrawn), key) == std::end(kFormKeysDrawn))
            note_unsupported_drawing();
    // A transparency group is composited as a whole: drawn item by item it gives the same
    // page unless the group itself is translucent, blended or masked, or knocks out.
    bool isolated = false;
    if (const PdfObject* group = form.dict.get("Group"); group && group->get("S") && group->get("S")->is_name("Transparency")) {
        const GraphicsState& state = m_states.current();
        const PdfObject* knockout = group->get("K");
        const PdfObject* isolation = group->get("I");
        if (state.fill_alpha < 1 || state.stroke_alpha < 1 || state.blend_mode != BlendMode::Normal || state.soft_mask ||
            (knockout && knockout->as_bool() && *knockout->as_bool()))
            note_unsupported_drawing();
        // Inside an isolated group the backdrop is transparent: its blend modes differ.
        isolated = isolation && isolation->as_bool() && *isolation->as_bool();
    }
    const Matrix matrix = form_matrix(form.dict);
    // The form's own resources, read once per page for each form.
    std::shared_ptr<const Resources> resources = m_resources;
    if (const PdfObject* own = form.dict.get("Resources"); own && m_resources) {
        auto found = guards.formResources.find(&form);
        if (found == guards.formResources.end()) {
            std::shared_ptr<const Resources> read;
            if (std::optional<Resources> ownResources = m_resources->own_resources(*own))
                read = std::make_shared<const Resources>(std::move(*ownResources));
            found = guards.formResources.emplace(&form, std::move(read)).first;
        }
        if (found->second)
            resources = found->second;
        else if (!(own->as_dict() && own->as_dict()->empty()))
            note_unsupported();  // resources of its own that cannot be read
    }
    const Nested nested{'F', form.object, &form};
    if (!enter_nested(nested, form.data.size()))
        return;

    m_states.push();
    Interpreter sub(m_pageWidth, m_pageHeight);
    sub.m_guards = m_guards;
    sub.m_resources = resources;
    sub.m_fill = m_fill;
    sub.m_stroke = m_stroke;
    sub.m_fillSpace = m_fillSpace;
    sub.m_strokeSpace = m_strokeSpace;
    sub.m_fontSize = m_fontSize;
    sub.m_fontId = m_fontId;
    sub.m_cmap = m_cmap;
    sub.m_font = m_font;
    sub.m_averageAdvance = m_averageAdvance;
    sub.m_status.glyph_id_font = m_status.glyph_id_font;
    sub.m_textOnly = m_textOnly;
    // The form's space is its Matrix in the space the Do is drawn in; its patterns are
    // placed from it.
    sub.m_states.current() = m_states.current();
    sub.m_states.current().ctm = graphics_state::multiply(matrix, m_states.current().ctm);
    sub.m_baseMatrix = sub.m_states.current().ctm;
    sub.m_dashed = m_dashed;
    // Its items are placed by its own matrix and drawn at the page's scale.
    sub.m_deviceScale = m_deviceScale;
    // The form appends to this list itself: moving its items over afterwards would hold
    // them twice at the end. Its items are clipped to its BBox between a Save and a
    // Restore of their own.
    sub.m_list = std::move(m_list);
    const std::optional<std::array<double, 4>> bbox = form_bbox(form.dict);
    if (!bbox)
        sub.note_unsupported_drawing();  // a form without a usable BBox
    if (bbox && !m_textOnly) {
        sub.op_save();
        const auto& [x0, y0, x1, y1] = *bbox;
        sub.m_path.push_back(PathSegment::Rect{std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)});
        sub.op_clip();
        sub.m_path.clear();
    }
    guards.drawing.push_back(nested);
    if (isolated)
        ++guards.isolated;
    sub.run(form.data);
    if (isolated)
        --guards.isolated;
    guards.drawing.pop_back();
    // Whatever the form left open is closed with its clip: its q without Q, and the BBox.
    if (bbox && !m_textOnly) {
        while (sub.m_states.depth() > 2)
            sub.op_restore();
        sub.op_restore();
    }
    m_list = std::move(sub.m_list);
    m_textRuns.insert(m_textRuns.end(), std::make_move_iterator(sub.m_textRuns.begin()),
                      std::make_move_iterator(sub.m_textRuns.end()));
    m_status.image_failed |= sub.m_status.image_failed;
    m_status.color_unsupported |= sub.m_status.color_unsupported;
    m_status.font_missing |= sub.m_status.font_missing;
    m_states.pop();
}

}  // namespace quarnel
