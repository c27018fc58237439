/*
 * Turns a byte string into code points. Without a CMap the bytes are read as UTF-8 if valid, else
 * one code point per byte; with one, a left-to-right walk prefers two-byte codes to one-byte
 * codes.
 */
#include "decode_text.h"

namespace quarnel::interpreter {
namespace {

// The code points of bytes already known to be well-formed UTF-8.
std::vector<std::uint32_t> decode_utf8(ByteView bytes)
{
    std::vector<std::uint32_t> out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        // The lead byte alone sets the length, and the continuation reads below rely on validated
        // input to stay in bounds: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k)
            cp = cp << 6 | (bytes[i + k] & 0x3F);
        out.push_back(cp);
        i += length;
    }
    return out;
}

}  // namespace

std::vector<std::uint32_t> decode_text(ByteView bytes, const CMap* cmap)
{
    return decode_text(bytes, cmap, nullptr);
}

std::vector<std::uint32_t> decode_text(ByteView bytes, const CMap* cmap, const cmap::SeveralChars* several)
{
    // A code listed in several emits its whole sequence in place of value, which holds just the
    // first character.
    const auto put = [&](std::vector<std::uint32_t>& out, std::uint32_t code, std::uint32_t value) {
        if (several && !several->empty()) {
            if (const auto it = several->find(code); it != several->end()) {
                out.insert(out.end(), it->second.begin(), it->second.end());
                return;
            }
        }
        out.push_back(value);
    };
    if (!cmap) {
        if (text::is_valid_utf8(bytes))
            return decode_utf8(bytes);
        return std::vector<std::uint32_t>(bytes.begin(), bytes.end());
    }
    std::vector<std::uint32_t> out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // On a miss only one byte is consumed, so the next pair overlaps this one.
        if (i + 1 < bytes.size() && !cmap->empty()) {
            const auto two = cmap->find(std::uint32_t{bytes[i]} << 8 | bytes[i + 1]);
            if (two != cmap->end()) {
                put(out, two->first, two->second);
                i += 2;
                continue;
            }
        }
        // Keys carry no code length: byte 41 finds the same entry as the pair 00 41. An unmapped
        // byte stands for itself.
        const auto one = cmap->find(bytes[i]);
        if (one != cmap->end())
            put(out, one->first, one->second);
        else
            out.push_back(bytes[i]);
        ++i;
    }
    return out;
}

}  // namespace quarnel::interpreter
