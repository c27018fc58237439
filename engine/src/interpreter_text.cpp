// The text operators. Positions are kept as page-unit translations: offsets from Td, TD
// and T*, string widths and TJ kerning are added to them directly, and the text matrix
// and CTM apply only to the drawn glyphs (through the glyph run's matrix).
#include "decode_text.h"
#include "interpreter.h"
#include "numeric.h"

#include <algorithm>

namespace quarnel {

namespace {

void append_utf8(std::string& out, std::uint32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Unicode's White_Space characters: a string of them shows nothing worth extracting.
bool is_white_space(std::uint32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

void Interpreter::show_text(Bytes text)
{
    // A string costs by its bytes, not as the one token it was lexed as: each is decoded,
    // kept and drawn (31 strings of 1 MiB are 31 million glyphs).
    // Past the page's share the string is shown as far as it fits, and nothing after it.
    RenderBudget& budget = *m_guards->budget;
    const std::uint64_t work = numeric::saturating_mul(text.size(), interpreter::kShownByteWork);
    if (const std::uint64_t taken = budget.take_up_to(RenderBudget::Kind::Operators, work); taken < work) {
        budget.exhaust(RenderBudget::Kind::Operators);
        text.resize(static_cast<std::size_t>(taken / interpreter::kShownByteWork));
        if (text.empty())
            return;
    }
    const std::vector<std::uint32_t> codePoints =
        interpreter::decode_text(text, m_cmap.get());
    std::string utf8;
    utf8.reserve(codePoints.size());
    for (const std::uint32_t cp : codePoints)
        append_utf8(utf8, cp);

    DisplayItem::GlyphRun run;
    std::size_t glyphCount = 0;
    if (m_status.glyph_id_font && (!m_cmap || codePoints.empty())) {
        run.glyph_ids.reserve(text.size() / 2);
        for (std::size_t i = 0; i + 1 < text.size(); i += 2)
            run.glyph_ids.push_back(static_cast<std::uint16_t>((text[i] << 8) | text[i + 1]));
        run.font_id = m_fontId;
        glyphCount = run.glyph_ids.size();
    } else {
        // A glyph-id font whose strings the ToUnicode map explains is drawn as text with
        // the fallback font.
        run.font_id = m_status.glyph_id_font ? 0 : m_fontId;
        run.code_points = codePoints;
        glyphCount = codePoints.size();
    }
    run.font_size = m_fontSize;
    run.paint = m_fill;
    run.matrix = graphics_state::multiply(m_textMatrix, m_states.current().ctm);
    // Mode 3 paints nothing (the text is there to be found); strokes and clips of glyphs
    // are not drawn as asked, nor are spacing, scaling and rise.
    if (!m_textOnly && (m_textSpacing || (m_textRender != 0 && m_textRender != 3)))
        m_guards->budget->mark_incomplete(RenderBudget::Unsupported);
    if (m_textRender != 3 && m_textRender != 7)
        append_item(std::move(run), 0);

    const double width = m_fontSize * static_cast<double>(glyphCount) * static_cast<double>(m_averageAdvance);
    const bool visible = std::any_of(codePoints.begin(), codePoints.end(),
                                     [](std::uint32_t cp) { return !is_white_space(cp); });
    // Runs are kept and ordered (text extraction keeps nothing else): each is an entry of
    // the page, its bytes held as the display list's are.
    if (visible && admit_item(1, sizeof(TextRun) + utf8.size()))
        m_textRuns.push_back(TextRun{std::move(utf8), m_textX, m_textY, m_fontSize});
    m_textX += width;
    m_textMatrix[4] = m_textX;
    m_textMatrix[5] = m_textY;
}

void Interpreter::next_line()
{
    const double d = m_leading != 0 ? m_leading : m_fontSize;
    m_lineY -= d;
    m_textX = m_lineX;
    m_textY = m_lineY;
    m_textMatrix[4] = m_lineX;
    m_textMatrix[5] = m_lineY;
}

void Interpreter::op_begin_text()
{
    m_status.in_text_object = 1;
    m_textX = m_textY = 0;
    m_lineX = m_lineY = 0;
    m_textMatrix = {1, 0, 0, 1, 0, 0};
}

void Interpreter::op_end_text()
{
    m_status.in_text_object = 0;
}

void Interpreter::op_font()
{
    m_fontSize = std::max(pop_number(), 1.0);
    std::optional<Bytes> name = pop_name();
    if (!name)
        return;
    m_fontName = std::move(*name);
    const FontEntry* entry = m_resources ? m_resources->font(resource_name(m_fontName)) : nullptr;
    if (!entry) {
        m_status.font_missing = 1;
        m_fontId = 0;
        m_cmap.reset();
        m_averageAdvance = kDefaultAverageAdvance;
        m_status.glyph_id_font = 0;
        return;
    }
    m_fontId = entry->font_id;
    if (entry->font_id == 0)
        m_status.font_missing = 1;
    if (entry->cmap.empty())
        m_cmap.reset();
    else
        m_cmap = std::shared_ptr<const CMap>(m_resources, &entry->cmap);
    m_averageAdvance = entry->average_advance;
    m_status.glyph_id_font = entry->glyph_id_font;
}

void Interpreter::op_move_text()
{
    const double ty = pop_number();
    const double tx = pop_number();
    move_text(tx, ty);
}

void Interpreter::op_move_text_leading()
{
    const double ty = pop_number();
    const double tx = pop_number();
    m_leading = -ty;
    move_text(tx, ty);
}

void Interpreter::move_text(double tx, double ty)
{
    m_lineX += tx;
    m_lineY += ty;
    m_textX = m_lineX;
    m_textY = m_lineY;
    m_textMatrix[4] = m_lineX;
    m_textMatrix[5] = m_lineY;
}

void Interpreter::op_text_matrix()
{
    Matrix m{};
    for (int i = 5; i >= 0; --i)
        m[static_cast<std::size_t>(i)] = pop_number();
    m_textMatrix = m;
    m_lineX = m_textX = m[4];
    m_lineY = m_textY = m[5];
}

void Interpreter::op_next_line()
{
    next_line();
}

void Interpreter::op_text_spacing()
{
    m_textSpacing = m_textSpacing || pop_number() != 0;
}

void Interpreter::op_text_scale()
{
    m_textSpacing = m_textSpacing || pop_number() != 100;
}

void Interpreter::op_text_render()
{
    const double mode = pop_number();
    m_textRender = mode >= 0 && mode <= 7 ? static_cast<int>(mode) : 0;
}

void Interpreter::op_leading()
{
    m_leading = pop_number();
}

void Interpreter::op_show()
{
    show_text(pop_string());
}

void Interpreter::op_show_array()
{
    // The elements down to the nearest array start, or the whole stack without one.
    auto start = m_operands.end();
    while (start != m_operands.begin()) {
        --start;
        if (start->kind() == Token::Kind::ArrayStart) {
            ++start;
            break;
        }
    }
    std::vector<Token> elements(std::make_move_iterator(start), std::make_move_iterator(m_operands.end()));
    if (start != m_operands.begin())
        m_operands.erase(start - 1, m_operands.end());
    else
        m_operands.clear();
    RenderBudget& budget = *m_guards->budget;
    for (Token& element : elements) {
        // Every element is work where it is used, a kerning number as much as a string.
        if (!budget.charge(RenderBudget::Kind::Operators, 1)) {
            budget.exhaust(RenderBudget::Kind::Operators);
            return;
        }
        if (const auto* i = std::get_if<std::int64_t>(&element.value())) {
            m_textX -= static_cast<double>(*i) * m_fontSize / 1000.0;
            m_textMatrix[4] = m_textX;
        } else if (const auto* d = std::get_if<double>(&element.value())) {
            m_textX -= *d * m_fontSize / 1000.0;
            m_textMatrix[4] = m_textX;
        } else if (auto* s = std::get_if<Token::String>(&element.value())) {
            show_text(std::move(s->bytes));
        }
    }
}

void Interpreter::op_next_line_show()
{
    Bytes text = pop_string();
    next_line();
    show_text(std::move(text));
}

void Interpreter::op_next_line_show_spaced()
{
    Bytes text = pop_string();
    pop_number();  // ac
    pop_number();  // aw
    next_line();
    show_text(std::move(text));
}

}  // namespace quarnel
