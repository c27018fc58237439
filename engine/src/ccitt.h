// CCITT fax data (the CCITTFaxDecode filter of images) to bilevel bitmaps.
//
// Only one-dimensional Modified Huffman rows of ITU-T T.4 are decoded. Two-dimensional
// rows (Group 4 data, and the rows of mixed Group 3 data whose tag bit announces them)
// come out white, and runs longer than 1728 + 63 pixels (the extended make-up codes)
// cannot be read: such data ends decoding.
//
// A bitmap is `height` rows of ceil(width / 8) bytes, the leftmost pixel in the most
// significant bit of each byte, 1 for black and 0 for white. It starts white, and rows
// that are not decoded stay white. Nothing is ever reported: unreadable codes or data
// that runs out end decoding and keep the rows finished so far, and both decoders
// always answer a bitmap of the full size.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <optional>
#include <span>

namespace quarnel {

// One entry of a T.4 code table: the code's bits, right-aligned, and how many there are.
struct CcittCode
{
    std::uint32_t run;
    std::uint16_t code;
    std::uint8_t length;
};

// Reads the data most significant bit first. Codes are found by comparing the next bits
// with each table entry in turn.
class CcittBitReader
{
public:
    explicit CcittBitReader(ByteView data) : data_(data) {}

    std::uint64_t bits_left() const;
    bool has_bits() const { return byte_ < data_.size(); }

    // The next min(bits_left(), 24) bits, left-aligned in the answer, and their count;
    // nothing is consumed.
    struct Window
    {
        std::uint32_t bits;
        unsigned count;
    };
    Window peek() const;
    void skip(std::uint64_t bits);
    std::optional<bool> read_bit();

    // One run of a colour: a make-up code optionally followed by a terminating code, or
    // a terminating code alone. Absent when no code of the tables matches; then nothing
    // is consumed.
    std::optional<std::uint32_t> read_run(std::span<const CcittCode> terminating,
                                          std::span<const CcittCode> makeup);

private:
    ByteView data_;
    std::uint64_t byte_ = 0;
    std::uint8_t bit_ = 7;  // 7 is the most significant bit of the current byte
};

namespace ccitt {

// The T.4 tables: terminating codes for runs 0 to 63, make-up codes for runs 64 to 1728
// in steps of 64, in order of run length.
std::span<const CcittCode> white_terminating_codes();
std::span<const CcittCode> white_makeup_codes();
std::span<const CcittCode> black_terminating_codes();
std::span<const CcittCode> black_makeup_codes();

// Group 3 data. K > 0 means mixed data, where each row carries a tag bit after its
// optional EOL; K of 0 (or less) means one-dimensional rows only. Width and height are
// bounded by the caller: the bitmap's size must fit in memory.
Bytes decode_g3(ByteView data, std::uint32_t width, std::uint32_t height, std::int32_t k);

// Group 4 data: an all-white bitmap of the full size, whatever the data holds.
Bytes decode_g4(ByteView data, std::uint32_t width, std::uint32_t height);

// A row of one byte per pixel (0 white, anything else black) packed into ceil(width / 8)
// bytes; pixels past the row buffer's end are white.
Bytes next_row(ByteView row, std::uint32_t width);

}  // namespace ccitt
}  // namespace quarnel
