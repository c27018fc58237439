#include "interpreter.h"

#include "numeric.h"

#include <algorithm>
#include <cmath>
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
        {"Tc", &Interpreter::op_text_spacing},
        {"Tw", &Interpreter::op_text_spacing},
        {"Tz", &Interpreter::op_text_scale},
        {"Ts", &Interpreter::op_text_spacing},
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
    if (const Operator* op = find_operator(name))
        (this->*(*op))();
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

Interpreter::SavedState Interpreter::saved_state() const
{
    return SavedState{m_fill,        m_stroke,        m_fillSpace,      m_strokeSpace,           m_fillPattern,
                      m_strokePattern, m_patternColor, m_fontSize,       m_leading,               m_fontId,
                      m_cmap,        m_averageAdvance, m_status.glyph_id_font, m_textRender, m_textSpacing,
                      m_dashed};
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
    m_textSpacing = state.textSpacing;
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
    if (entry->fill_alpha)
        state.fill_alpha = *entry->fill_alpha;
    if (entry->stroke_alpha)
        state.stroke_alpha = *entry->stroke_alpha;
    if (const std::optional<BlendMode> blend = entry->blend())
        state.blend_mode = *blend;
    state.soft_mask = entry->soft_mask;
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
    if (enter_nested('S', {}, mask.group->size())) {
        Interpreter sub(mask.width, mask.height);
        sub.m_guards = m_guards;
        guards.drawing.emplace_back('S', Bytes());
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
        draw_form(*name, *form);
    else if (const auto* image = std::get_if<XObjectEntry::Image>(&entry->value()))
        draw_image_xobject(*image);
}

bool Interpreter::enter_nested(char kind, const Bytes& name, std::size_t contentSize)
{
    // A form or cell that draws itself (directly or through others), nesting past the
    // bound, or a page past its budget is not interpreted; the run goes on.
    Guards& guards = *m_guards;
    const auto same = [&](const std::pair<char, Bytes>& entry) { return entry.first == kind && entry.second == name; };
    RenderBudget& budget = *guards.budget;
    if (guards.drawing.size() >= interpreter::kMaxFormDepth || std::any_of(guards.drawing.begin(), guards.drawing.end(), same))
        return false;
    if (contentSize > budget.left(RenderBudget::Kind::Content)) {
        budget.mark_incomplete();
        return false;
    }
    return budget.charge(RenderBudget::Kind::Forms, 1);
}

void Interpreter::draw_form(const Bytes& name, const XObjectEntry::Form& form)
{
    Guards& guards = *m_guards;
    // A form is drawn with the page's resources: one with resources of its own may name
    // what the page does not have, and would not draw whole.
    if (const PdfObject* own = form.dict.get("Resources"); own && !(own->as_dict() && own->as_dict()->empty()))
        guards.budget->mark_incomplete(RenderBudget::Unsupported);
    // A form is drawn at the identity matrix: under any other CTM, or with a Matrix of its
    // own, it would not stand where the file puts it.
    const Matrix identity{1, 0, 0, 1, 0, 0};
    bool placed = m_states.current().ctm == identity;
    if (const PdfObject* matrix = form.dict.get("Matrix"); matrix && matrix->as_array()) {
        const PdfObject::Array& items = *matrix->as_array();
        for (std::size_t i = 0; i < 6; ++i)
            placed = placed && i < items.size() && items[i].as_number() == identity[i];
    }
    if (!placed && !m_textOnly)
        guards.budget->mark_incomplete(RenderBudget::Unsupported);
    if (!enter_nested('F', name, form.data.size()))
        return;

    m_states.push();
    Interpreter sub(m_pageWidth, m_pageHeight);
    sub.m_guards = m_guards;
    sub.m_resources = m_resources;
    sub.m_fill = m_fill;
    sub.m_stroke = m_stroke;
    sub.m_fontSize = m_fontSize;
    sub.m_fontId = m_fontId;
    sub.m_cmap = m_cmap;
    sub.m_textOnly = m_textOnly;
    // Its items are placed by its own matrix and drawn at the page's scale.
    sub.m_deviceScale = m_deviceScale;
    // The form appends to this list itself: moving its items over afterwards would hold
    // them twice at the end.
    sub.m_list = std::move(m_list);
    guards.drawing.emplace_back('F', name);
    sub.run(form.data);
    guards.drawing.pop_back();
    m_list = std::move(sub.m_list);
    m_textRuns.insert(m_textRuns.end(), std::make_move_iterator(sub.m_textRuns.begin()),
                      std::make_move_iterator(sub.m_textRuns.end()));
    m_status.image_failed |= sub.m_status.image_failed;
    m_status.color_unsupported |= sub.m_status.color_unsupported;
    m_status.font_missing |= sub.m_status.font_missing;
    m_states.pop();
}

}  // namespace quarnel
