/*
 * Turns content-stream bytes into tokens on demand. A next_token call first hands out what an
 * earlier call queued, then skips white space and comments and picks a reader by the next byte;
 * the readers move the shared position past what they consume. The keyword ID is the one case that
 * reads ahead: image bytes and a closing EI are queued, so the caller sees ID, data and EI in
 * order. Malformed names and numbers give fallback values, not errors.
 */
#include "token.h"

#include "pdf_object.h"

namespace quarnel {

// A Name or String with the same bytes does not match, as get_if is null for every other kind.
bool Token::is_keyword(std::string_view word) const
{
    const Keyword* k = std::get_if<Keyword>(&m_value);
    return k && as_text(k->bytes) == word;
}

namespace token {
namespace {

bool is_letter(std::uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_digit(std::uint8_t c)
{
    return c >= '0' && c <= '9';
}

// The inline-image scan also counts NUL as white space.
bool is_white_or_nul(std::uint8_t c)
{
    return c == 0 || is_white(c);
}

bool ends_name(std::uint8_t c)
{
    return is_white(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' ||
           c == ']' || c == '{' || c == '}';
}

}  // namespace

std::optional<Token> Lexer::next_token()
{
    if (m_pending) {
        Token t = std::move(*m_pending);
        m_pending.reset();
        // Two queued tokens share one slot: the image data leaves first, then the flag refills the
        // slot with EI for the following call.
        if (m_pendingEi) {
            m_pendingEi = false;
            m_pending = Token::keyword("EI");
        }
        return t;
    }
    const ByteView d = m_data;
    for (;;) {
        while (m_pos < d.size()) {
            if (is_white(d[m_pos])) {
                ++m_pos;
            } else if (d[m_pos] == '%') {
                while (m_pos < d.size() && d[m_pos] != '\n' && d[m_pos] != '\r')
                    ++m_pos;
                if (m_pos < d.size())
                    ++m_pos;
            } else {
                break;
            }
        }
        if (m_pos >= d.size())
            return std::nullopt;

        const std::uint8_t b = d[m_pos];
        if (b == '(') {
            ++m_pos;
            return Token(Token::String{pdf_object::read_literal_string(d, m_pos)});
        }
        if (is_letter(b) || b == '*') {
            Bytes word = read_keyword(d, m_pos);
            if (word.size() == 2 && word[0] == 'I' && word[1] == 'D') {
                bool endedByEi = false;
                // m_pos stands behind EI before ID is even returned, so position() runs ahead of
                // the tokens until the queue is empty.
                Bytes image = read_inline_image_data(d, m_pos, &endedByEi);
                m_pending = Token(Token::InlineImageData{std::move(image)});
                m_pendingEi = endedByEi;
            }
            return Token(Token::Keyword{std::move(word)});
        }
        if (b == '\'' || b == '"') {
            ++m_pos;
            return Token(Token::Keyword{Bytes{b}});
        }
        if (b == '+' || b == '-' || b == '.' || is_digit(b))
            return read_number(d, m_pos);
        if (b == '/') {
            ++m_pos;
            return Token(Token::Name{read_name(d, m_pos)});
        }
        if (b == '<') {
            if (m_pos + 1 < d.size() && d[m_pos + 1] == '<') {
                // Dictionary brackets give no token: /P <</MCID 0>> BDC comes out as P, MCID, 0
                // and BDC.
                m_pos += 2;
                continue;
            }
            ++m_pos;
            return Token(Token::String{pdf_object::read_hex_string(d, m_pos)});
        }
        if (b == '>') {
            ++m_pos;
            if (m_pos < d.size() && d[m_pos] == '>')
                ++m_pos;
            continue;
        }
        if (b == '[') {
            ++m_pos;
            return Token(Token::ArrayStart{});
        }
        if (b == ']') {
            ++m_pos;
            return Token(Token::ArrayEnd{});
        }
        // No reader took this byte, for example a stray ) or {, so it must be stepped over or the
        // loop would not advance.
        ++m_pos;
    }
}

Bytes read_keyword(ByteView data, std::uint64_t& pos)
{
    const std::uint64_t start = pos;
    while (pos < data.size() && (is_letter(data[pos]) || data[pos] == '*'))
        ++pos;
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(start), data.begin() + static_cast<std::ptrdiff_t>(pos));
}

Bytes read_name(ByteView data, std::uint64_t& pos)
{
    const std::uint64_t start = pos;
    while (pos < data.size() && !ends_name(data[pos]))
        ++pos;
    const ByteView name = data.subspan(start, pos - start);
    // pos is already past the run, so a name that is not valid UTF-8 still takes its place among
    // the operands, as an empty Name.
    if (!text::is_valid_utf8(name))
        return {};
    return Bytes(name.begin(), name.end());
}

Bytes read_inline_image_data(ByteView data, std::uint64_t& pos, bool* endedByEi)
{
    *endedByEi = false;
    if (pos < data.size() && is_white(data[pos]))
        ++pos;
    const std::uint64_t start = pos;
    // The letters EI can occur inside binary data, so both neighbours must fit too. In "ab EI Q"
    // the match is at index 3, with a space on either side, and the result is "ab " including the
    // space before EI.
    for (std::uint64_t i = start; i + 1 < data.size(); ++i) {
        if (data[i] != 'E' || data[i + 1] != 'I')
            continue;
        if (i > start && !is_white_or_nul(data[i - 1]))
            continue;
        const bool atEnd = i + 2 >= data.size();
        if (!atEnd) {
            const std::uint8_t after = data[i + 2];
            if (!is_white_or_nul(after) && after != 'Q' && after != 'q')
                continue;
        }
        pos = i + 2;
        *endedByEi = true;
        return Bytes(data.begin() + static_cast<std::ptrdiff_t>(start), data.begin() + static_cast<std::ptrdiff_t>(i));
    }
    pos = data.size();
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(start), data.end());
}

Token read_number(ByteView data, std::uint64_t& pos)
{
    const std::uint64_t start = pos;
    if (pos < data.size() && (data[pos] == '+' || data[pos] == '-'))
        ++pos;
    bool isReal = false;
    // A second sign ends the run: 12-5 gives 12 here and -5 on the next call. A run that does not
    // parse becomes 0.
    while (pos < data.size()) {
        const std::uint8_t c = data[pos];
        if (c == '.' || c == 'e' || c == 'E')
            isReal = true;
        else if (!is_digit(c))
            break;
        ++pos;
    }
    const std::string_view text = as_text(data.subspan(start, pos - start));
    if (isReal)
        return Token::real(text::parse_real(text, true).value_or(0.0));
    return Token::integer(text::parse_i64(text).value_or(0));
}

}  // namespace token
}  // namespace quarnel
