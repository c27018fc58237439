// The text operators: the text and line matrices in text space, each string drawn by the
// glyphs its font's encoding names and advanced by the font's widths, and text runs in
// user space for extraction.
#include "decode_text.h"
#include "interpreter.h"
#include "numeric.h"

#include <algorithm>
#include <cmath>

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

// The letters of a Latin ligature character, empty for any other.
std::string_view ligature_letters(std::uint32_t character)
{
    switch (character) {
    case 0xFB00:
        return "ff";
    case 0xFB01:
        return "fi";
    case 0xFB02:
        return "fl";
    case 0xFB03:
        return "ffi";
    case 0xFB04:
        return "ffl";
    default:
        return {};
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

namespace {

// Whether glyphs drawn by this matrix stand upright at one size: the executor draws them
// so, moving the pen along the device's x axis. A width within 5 % of the height passes
// (font expansion, as LuaTeX's microtype sets it, narrows or widens glyphs by 2 % or so,
// which the glyph's size shows within a pixel at the sizes the engine draws).
bool upright(const Matrix& m)
{
    const double side = std::max(std::abs(m[0]), std::abs(m[3]));
    return m[0] > 0 && m[3] > 0 && std::abs(m[1]) <= 1e-6 * side && std::abs(m[2]) <= 1e-6 * side &&
           std::abs(m[0] - m[3]) <= 0.05 * side;
}

}  // namespace

void Interpreter::note_unsupported_text()
{
    if (m_textOnly)
        note_unsupported();
}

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
    const FontEntry* font = m_font.get();
    const std::vector<std::uint32_t> codePoints = interpreter::decode_text(text, m_cmap.get());
    // The codes: two bytes each in a composite font, one in a simple font.
    const bool composite = (font && font->composite) || m_status.glyph_id_font;
    std::vector<std::uint32_t> codes;
    if (composite) {
        codes.reserve(text.size() / 2);
        for (std::size_t i = 0; i + 1 < text.size(); i += 2)
            codes.push_back(std::uint32_t{text[i]} << 8 | text[i + 1]);
    } else {
        codes.assign(text.begin(), text.end());
    }
    // The text extracted: a code's ToUnicode entry (a ligature the map names whole written
    // out), else, in a simple font, the character its encoding names (a ligature's letters).
    // Codes whose characters are known neither way leave the text unread.
    bool textRead = font && !font->cmap_partly;
    std::vector<std::uint32_t> characters;
    if (!composite && font) {
        for (const std::uint32_t code : codes) {
            if (m_cmap) {
                if (const auto several = font->cmap_several.find(code); several != font->cmap_several.end()) {
                    characters.insert(characters.end(), several->second.begin(), several->second.end());
                    continue;
                }
                if (const auto mapped = m_cmap->find(code); mapped != m_cmap->end()) {
                    characters.push_back(mapped->second);
                    continue;
                }
            }
            const std::uint32_t character = font->code_characters[code];
            if (character == 0) {
                characters.push_back(code);
                textRead = false;
            } else if (const std::string_view letters = ligature_letters(character); !letters.empty()) {
                characters.insert(characters.end(), letters.begin(), letters.end());
            } else {
                characters.push_back(character);
            }
        }
    } else {
        characters = font && !font->cmap_several.empty()
                         ? interpreter::decode_text(text, m_cmap.get(), &font->cmap_several)
                         : codePoints;
        for (std::size_t i = 0; textRead && i < codes.size(); ++i)
            textRead = m_cmap && m_cmap->count(codes[i]) != 0;
    }
    std::string utf8;
    utf8.reserve(characters.size());
    for (const std::uint32_t cp : characters)
        append_utf8(utf8, cp);
    // Each glyph's advance in text space: its width, the character spacing and, for the
    // single-byte code 32, the word spacing, scaled horizontally.
    const bool widths = font && font->widths_read;
    const double scale = m_spacing.horizontal / 100.0;
    std::vector<float> advances;
    advances.reserve(codes.size());
    double width = 0;
    for (const std::uint32_t code : codes) {
        const double w = widths ? font->width(code) / 1000.0 * m_fontSize : m_averageAdvance * m_fontSize;
        const double word = !composite && code == 32 ? m_spacing.word : 0;
        const double advance = (w + m_spacing.character + word) * scale;
        advances.push_back(static_cast<float>(advance));
        width += advance;
    }

    DisplayItem::GlyphRun run;
    const bool cidsDrawn = font && font->composite && font->cids_drawn && m_fontId != 0;
    // A simple font's codes drawn by the glyphs its encoding names, when the program has
    // every one of them.
    const SimpleGlyphs* codeGlyphs = !composite && m_fontId != 0 && font ? font->code_glyphs.get() : nullptr;
    const bool byName = codeGlyphs && std::all_of(codes.begin(), codes.end(), [&](std::uint32_t code) {
                            return code < 256 && codeGlyphs->glyphs[code] >= 0;
                        });
    if (byName) {
        run.glyph_ids.reserve(codes.size());
        for (const std::uint32_t code : codes)
            run.glyph_ids.push_back(static_cast<std::uint16_t>(codeGlyphs->glyphs[code]));
        run.font_id = m_fontId;
    } else if (cidsDrawn || (m_status.glyph_id_font && (!m_cmap || codePoints.empty()))) {
        run.glyph_ids.reserve(codes.size());
        for (const std::uint32_t code : codes)
            run.glyph_ids.push_back(static_cast<std::uint16_t>(code));
        run.font_id = m_fontId;
    } else {
        // A glyph-id font whose strings the ToUnicode map explains is drawn as text with
        // the fallback font.
        run.font_id = m_status.glyph_id_font ? 0 : m_fontId;
        run.code_points = codePoints;
    }
    const std::size_t glyphs = run.glyph_ids.empty() ? run.code_points.size() : run.glyph_ids.size();
    if (widths && advances.size() == glyphs)
        run.advances = advances;
    if (!widths) {
        // Without widths the glyphs drawn are spaced by the average advance, one each.
        width = (m_fontSize * static_cast<double>(m_averageAdvance) + m_spacing.character) *
                static_cast<double>(glyphs) * scale;
    }
    run.font_size = m_fontSize;
    run.paint = m_fill;
    const Matrix rise{1, 0, 0, 1, 0, m_spacing.rise};
    run.matrix = graphics_state::multiply(graphics_state::multiply(rise, m_textMatrix), m_states.current().ctm);

    // What is not drawn as the file says: the fallback font in place of the file's, a
    // font the engine does not draw, codes whose glyph it does not find as the file names
    // it, glyphs turned, skewed or scaled apart, glyph outlines stroked or used as a clip
    // (mode 3 paints nothing and mode 7 only clips), a string placed after one whose width
    // the font does not give.
    const bool painted = m_textRender != 3 && m_textRender != 7;
    if (m_positionGuessed)
        note_unsupported();
    if (composite && !(font && font->cids_drawn))
        note_unsupported();
    if (painted || m_textRender == 7) {
        bool drawn = run.font_id != 0 && m_textRender == 0 && upright(run.matrix) && m_spacing.horizontal == 100 &&
                     !(font && font->unsupported) && (!composite || cidsDrawn);
        if (drawn && !composite && !byName) {
            // Without the program's glyphs by name: each code's character must be the one the
            // engine looks its glyph up by.
            drawn = font && !font->code_glyphs && codePoints.size() == codes.size();
            for (std::size_t i = 0; drawn && i < codes.size(); ++i)
                drawn = codes[i] < 256 && font->codes_drawn.test(codes[i]) && codePoints[i] == codes[i];
        }
        if (!drawn)
            note_unsupported_drawing();
    }
    if (!textRead)
        note_unsupported_text();
    if (painted)
        note_compositing(false);
    if (painted)
        append_item(std::move(run), 0);

    const bool visible = std::any_of(characters.begin(), characters.end(),
                                     [](std::uint32_t cp) { return !is_white_space(cp); });
    // Runs are kept and ordered (text extraction keeps nothing else): each is an entry of
    // the page, its bytes held as the display list's are. The position and size are those
    // of the text in user space.
    const double size = m_fontSize * std::hypot(m_textMatrix[2], m_textMatrix[3]);
    const double startX = m_textX;
    const double startY = m_textY;
    advance_text(width);
    // The run's width as the text moved, when the font gives its widths.
    if (visible && admit_item(1, sizeof(TextRun) + utf8.size()))
        m_textRuns.push_back(TextRun{std::move(utf8), startX, startY, size, widths ? m_textX - startX : -1.0});
    m_positionGuessed = !widths && !codes.empty();
}

void Interpreter::advance_text(double tx)
{
    m_textMatrix[4] += tx * m_textMatrix[0];
    m_textMatrix[5] += tx * m_textMatrix[1];
    m_textX = m_textMatrix[4];
    m_textY = m_textMatrix[5];
}

void Interpreter::set_text_matrices(const Matrix& text, const Matrix& line)
{
    m_textMatrix = text;
    m_lineMatrix = line;
    m_textX = text[4];
    m_textY = text[5];
    m_lineX = line[4];
    m_lineY = line[5];
    m_positionGuessed = false;
}

void Interpreter::next_line()
{
    move_text(0, -m_leading);
}

void Interpreter::op_begin_text()
{
    m_status.in_text_object = 1;
    set_text_matrices({1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0});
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
        m_font.reset();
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
    m_font = std::shared_ptr<const FontEntry>(m_resources, entry);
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
    const Matrix moved = graphics_state::multiply(Matrix{1, 0, 0, 1, tx, ty}, m_lineMatrix);
    set_text_matrices(moved, moved);
}

void Interpreter::op_text_matrix()
{
    Matrix m{};
    for (int i = 5; i >= 0; --i)
        m[static_cast<std::size_t>(i)] = pop_number();
    set_text_matrices(m, m);
}

void Interpreter::op_next_line()
{
    next_line();
}

void Interpreter::op_char_spacing()
{
    m_spacing.character = pop_number();
}

void Interpreter::op_word_spacing()
{
    m_spacing.word = pop_number();
}

void Interpreter::op_text_scale()
{
    m_spacing.horizontal = pop_number();
}

void Interpreter::op_text_rise()
{
    m_spacing.rise = pop_number();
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
            advance_text(-static_cast<double>(*i) / 1000.0 * m_fontSize * m_spacing.horizontal / 100.0);
        } else if (const auto* d = std::get_if<double>(&element.value())) {
            advance_text(-*d / 1000.0 * m_fontSize * m_spacing.horizontal / 100.0);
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
    m_spacing.character = pop_number();  // ac
    m_spacing.word = pop_number();       // aw
    next_line();
    show_text(std::move(text));
}

}  // namespace quarnel
