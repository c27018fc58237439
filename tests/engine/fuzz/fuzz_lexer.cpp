// Cuts the input into content tokens until the end.
#include "token.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quarnel::token::Lexer lexer(quarnel::ByteView(data, size));
    std::uint64_t last = 0;
    std::size_t count = 0;
    while (auto token = lexer.next_token()) {
        // Tokens consume input; only the data and EI after an ID (two bytes) come free.
        if (lexer.position() < last || ++count > 2 * size + 2)
            __builtin_trap();
        last = lexer.position();
    }
    return 0;
}
