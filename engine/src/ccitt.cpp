#include "ccitt.h"

#include "fault.h"
#include "numeric.h"

#include <algorithm>
#include <limits>

namespace quarnel {

namespace {

// The EOL code, 000000000001, and how many zero fill bits may come before it.
constexpr unsigned kEolLength = 12;
constexpr unsigned kMaxFillBits = 12;

// The first entry whose code equals the window's leading bits; an entry longer than the
// bits in the window never matches.
const CcittCode* match(const CcittBitReader::Window& window, std::span<const CcittCode> table)
{
    for (const CcittCode& entry : table) {
        if (entry.length > window.count)
            continue;
        if ((window.bits >> (32 - entry.length)) == entry.code)
            return &entry;
    }
    return nullptr;
}

// True when the window holds `fill` zero bits followed by an EOL.
bool eol_after(const CcittBitReader::Window& window, unsigned fill)
{
    const unsigned length = fill + kEolLength;
    return length <= window.count && (window.bits >> (32 - length)) == 1;
}

}  // namespace

std::uint64_t CcittBitReader::bits_left() const
{
    if (byte_ >= data_.size())
        return 0;
    return (data_.size() - byte_) * 8 - (7 - bit_);
}

CcittBitReader::Window CcittBitReader::peek() const
{
    Window window{0, static_cast<unsigned>(std::min<std::uint64_t>(bits_left(), 24))};
    if (window.count == 0)
        return window;
    // Four bytes from the current one hold the at most 7 bits already consumed and the
    // 24 wanted; bytes past the end read as zero and are masked off below.
    std::uint64_t bytes = 0;
    for (std::uint64_t i = 0; i < 4; ++i)
        bytes = bytes << 8 | (byte_ + i < data_.size() ? data_[byte_ + i] : 0);
    const unsigned consumed = 7u - bit_;
    window.bits = static_cast<std::uint32_t>(bytes << consumed) & (~std::uint32_t{0} << (32 - window.count));
    return window;
}

void CcittBitReader::skip(std::uint64_t bits)
{
    if (bits >= bits_left()) {
        byte_ = data_.size();
        bit_ = 7;
        return;
    }
    // Counted from the most significant bit of the current byte, the new position is
    // (7 - bit_) + bits; it fits, being below the bits left.
    const std::uint64_t offset = (7u - bit_) + bits;
    byte_ += offset / 8;
    bit_ = static_cast<std::uint8_t>(7 - offset % 8);
}

std::optional<bool> CcittBitReader::read_bit()
{
    if (!has_bits())
        return std::nullopt;
    const bool set = (data_[byte_] >> bit_) & 1u;
    skip(1);
    return set;
}

std::optional<std::uint32_t> CcittBitReader::read_run(std::span<const CcittCode> terminating,
                                                      std::span<const CcittCode> makeup)
{
    if (const CcittCode* head = match(peek(), makeup)) {
        skip(head->length);
        std::uint32_t run = head->run;
        if (const CcittCode* tail = match(peek(), terminating)) {
            skip(tail->length);
            run += tail->run;
        }
        return run;
    }
    if (const CcittCode* term = match(peek(), terminating)) {
        skip(term->length);
        return term->run;
    }
    return std::nullopt;
}

namespace ccitt {

namespace {

std::size_t row_stride(std::uint32_t width)
{
    return (static_cast<std::size_t>(width) + 7) / 8;
}

// The bitmap's size; the caller bounds width and height, so a size that does not fit is
// a broken precondition, not bad data.
std::size_t bitmap_size(std::uint32_t width, std::uint32_t height)
{
    const auto size = numeric::checked_mul(row_stride(width), height);
    if (!size || *size > std::numeric_limits<std::size_t>::max())
        throw EngineFault("CCITT bitmap size out of range");
    return static_cast<std::size_t>(*size);
}

void pack_row(ByteView row, std::uint32_t width, std::span<std::uint8_t> out)
{
    std::fill(out.begin(), out.end(), 0);
    const std::size_t pixels = std::min<std::size_t>(width, row.size());
    for (std::size_t i = 0; i < pixels; ++i) {
        if (row[i] != 0)
            out[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
    }
}

// Skips an EOL at the reader's position, after at most 12 zero fill bits. Answers true
// when a second EOL follows at once (the end of the data's rows).
bool skip_row_start(CcittBitReader& reader)
{
    const CcittBitReader::Window window = reader.peek();
    for (unsigned fill = 0; fill <= kMaxFillBits; ++fill) {
        if (eol_after(window, fill)) {
            reader.skip(fill + kEolLength);
            return eol_after(reader.peek(), 0);
        }
    }
    return false;
}

// Reads one one-dimensional row into the row buffer, which the runs cover from the first
// pixel to the width. False when a run cannot be read before the row is complete.
bool read_row(CcittBitReader& reader, std::span<std::uint8_t> row)
{
    const std::uint64_t width = row.size();
    std::uint64_t position = 0;
    bool black = false;
    while (true) {
        const auto run = black ? reader.read_run(black_terminating_codes(), black_makeup_codes())
                               : reader.read_run(white_terminating_codes(), white_makeup_codes());
        if (!run)
            return false;
        const std::uint64_t end = std::min<std::uint64_t>(position + *run, width);
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(position),
                  row.begin() + static_cast<std::ptrdiff_t>(end), black ? 1 : 0);
        position = end;
        if (position >= width)
            return true;
        black = !black;
    }
}

}  // namespace

Bytes decode_g3(ByteView data, std::uint32_t width, std::uint32_t height, std::int32_t k)
{
    Bytes bitmap(bitmap_size(width, height), 0);
    if (bitmap.empty())
        return bitmap;
    const std::size_t stride = row_stride(width);
    // Every complete row paints each of its pixels, so the buffer needs no clearing
    // between rows.
    Bytes row(width, 0);
    CcittBitReader reader(data);
    for (std::uint32_t y = 0; y < height && reader.has_bits(); ++y) {
        if (skip_row_start(reader))
            break;
        if (k > 0) {
            const auto one_dimensional = reader.read_bit();
            if (!one_dimensional)
                break;
            if (!*one_dimensional)
                continue;  // two-dimensional rows are not decoded and stay white
        }
        if (!read_row(reader, row))
            break;
        pack_row(row, width, std::span(bitmap).subspan(y * stride, stride));
    }
    return bitmap;
}

Bytes decode_g4(ByteView, std::uint32_t width, std::uint32_t height)
{
    return Bytes(bitmap_size(width, height), 0);
}

Bytes next_row(ByteView row, std::uint32_t width)
{
    Bytes packed(row_stride(width), 0);
    pack_row(row, width, packed);
    return packed;
}

}  // namespace ccitt
}  // namespace quarnel
