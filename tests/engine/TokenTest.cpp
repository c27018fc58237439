/*
 * Feeds short content stream fragments to token::Lexer and compares the complete token list, so a
 * surplus or missing token fails as well as a wrong one. The small helpers build the expected
 * tokens. One table covers ordinary syntax and malformed input, the other the raw bytes between ID
 * and EI, where normal token rules are suspended.
 */
#include "token.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace quarnel;

namespace {

// Drains the lexer until next_token gives an empty optional, so input that is malformed must still
// come to an end.
std::vector<Token> lex(std::string_view text)
{
    token::Lexer lexer(as_bytes(text));
    std::vector<Token> out;
    while (auto t = lexer.next_token())
        out.push_back(std::move(*t));
    return out;
}

// A literal passed here stops at its first NUL; expected data holding one is written as Bytes{...}
// instead.
Bytes b(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

Token kw(std::string_view w)
{
    return Token::keyword(w);
}
Token name(std::string_view n)
{
    return Token(Token::Name{b(n)});
}
Token str(Bytes bytes)
{
    return Token(Token::String{std::move(bytes)});
}

}  // namespace

TEST(ContentLexer, TokenTable)
{
    // Malformed input yields a value or is dropped, not reported. An odd hex digit is padded with
    // zero, so <414> gives 41 40. 9223372036854775808 is one past the largest signed 64-bit
    // integer and gives 0. Brackets become tokens while << and >> leave none, and #20 in a name
    // stays undecoded.
    struct Case {
        std::string input;
        std::vector<Token> expected;
    } cases[] = {
        {"1 0 0 1 10 20 cm", {Token::integer(1), Token::integer(0), Token::integer(0), Token::integer(1),
                              Token::integer(10), Token::integer(20), kw("cm")}},
        {"q % comment without end", {kw("q")}},
        {"Q %c\rq", {kw("Q"), kw("q")}},
        {"(a(b)c) (x\\)y) (\\101)", {str(b("a(b)c")), str(b("x)y")), str(b("A"))}},
        {"(open", {str(b("open"))}},
        {"<48 65 6C6C 6F> <414> <4G>", {str(b("Hello")), str(Bytes{0x41, 0x40}), str(Bytes{0x40})}},
        {"<< /MCID 3 >> BDC", {name("MCID"), Token::integer(3), kw("BDC")}},
        {"-.5 1e3 3e +7 - 9223372036854775808 1.5.5",
         {Token::real(-0.5), Token::real(1000.0), Token::real(0.0), Token::integer(7), Token::integer(0),
          Token::integer(0), Token::real(0.0)}},
        {"T* d0 ' \"", {kw("T*"), kw("d"), Token::integer(0), kw("'"), kw("\"")}},
        {"[1 /F#20x]TJ", {Token(Token::ArrayStart{}), Token::integer(1), name("F#20x"), Token(Token::ArrayEnd{}),
                          kw("TJ")}},
        {"/\xFFname /ok", {name(""), name("ok")}},
        {"{ } ) \x80 q", {kw("q")}},
        {"/a/b", {name("a"), name("b")}},
    };
    for (const auto& c : cases) {
        const auto tokens = lex(c.input);
        EXPECT_EQ(tokens, c.expected) << c.input;
    }
}

TEST(ContentLexer, InlineImageData)
{
    // One white space after ID is a separator and not data, but the one before EI stays in the
    // data. What follows EI matters too: EIQ ends the data, EIx does not.
    struct Case {
        std::string input;
        std::vector<Token> expected;
    } cases[] = {
        {"BI /W 1 /H 1 /BPC 8 /CS /G ID \x7F EI Q",
         {kw("BI"), name("W"), Token::integer(1), name("H"), Token::integer(1), name("BPC"), Token::integer(8),
          name("CS"), name("G"), kw("ID"), Token(Token::InlineImageData{b("\x7F ")}), kw("EI"), kw("Q")}},
        // An EI inside the data (not after white space) does not end it; EIQ does.
        {"ID aEI b\nEIQ", {kw("ID"), Token(Token::InlineImageData{b("aEI b\n")}), kw("EI"), kw("Q")}},
        // Empty data: EI right after the separator.
        {"ID EI q", {kw("ID"), Token(Token::InlineImageData{Bytes{}}), kw("EI"), kw("q")}},
        // NUL counts as white space around EI.
        {std::string("ID x\0EI\0", 8),
         {kw("ID"), Token(Token::InlineImageData{Bytes{'x', 0}}), kw("EI")}},
        // No EI: the rest of the data, and nothing after it.
        {"ID abc EIx", {kw("ID"), Token(Token::InlineImageData{b("abc EIx")})}},
        {"ID", {kw("ID"), Token(Token::InlineImageData{Bytes{}})}},
        // After EI the lexer goes on after the two letters, whatever follows.
        {"ID z EIQq", {kw("ID"), Token(Token::InlineImageData{b("z ")}), kw("EI"), kw("Qq")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lex(c.input), c.expected) << c.input;
}
