// The Modified Huffman code tables of ITU-T T.4, transcribed from the standard. Each
// colour has its terminating codes (runs 0 to 63) and make-up codes (64 to 1728); the
// extended make-up codes for runs of 1792 to 2560 are left out on purpose, so rows wider
// than 1728 + 63 pixels in one run cannot be read.
#include "ccitt.h"

#include <string_view>

namespace quarnel::ccitt {
namespace {

// A table entry from its code written as the standard prints it, so that the leading
// zeros, which carry the code's length, stay visible.
consteval CcittCode entry(std::uint32_t run, std::string_view bits)
{
    // Sixteen bits are enough: the longest codes, among the black make-up codes, have 13.
    std::uint16_t code = 0;
    // The first character ends up as the most significant bit: "0111" builds 0, 1, 3, then 7. A
    // character other than '1' is shifted in as 0 and still counts towards the length, so the
    // strings must hold nothing but 0 and 1.
    for (const char c : bits)
        code = static_cast<std::uint16_t>((code << 1) | (c == '1' ? 1 : 0));
    // The value alone does not identify a code: white runs 3 ("1000"), 11 ("01000"), 12 ("001000")
    // and 20 ("0001000") all give 8 and differ only in length, 4 to 7 bits. A comparison must use
    // both fields.
    return {run, code, static_cast<std::uint8_t>(bits.size())};
}

// Entry i holds run i. No white code, terminating or make-up, begins another white code, so at
// most one entry matches the next bits and the search order cannot change the result. Run 0
// matters too: a T.4 row starts with a white run, so one whose first pixel is black opens with
// "00110101".
constexpr CcittCode kWhiteTerminating[] = {
    entry(0, "00110101"), entry(1, "000111"), entry(2, "0111"), entry(3, "1000"),
    entry(4, "1011"), entry(5, "1100"), entry(6, "1110"), entry(7, "1111"), entry(8, "10011"),
    entry(9, "10100"), entry(10, "00111"), entry(11, "01000"), entry(12, "001000"),
    entry(13, "000011"), entry(14, "110100"), entry(15, "110101"), entry(16, "101010"),
    entry(17, "101011"), entry(18, "0100111"), entry(19, "0001100"), entry(20, "0001000"),
    entry(21, "0010111"), entry(22, "0000011"), entry(23, "0000100"), entry(24, "0101000"),
    entry(25, "0101011"), entry(26, "0010011"), entry(27, "0100100"), entry(28, "0011000"),
    entry(29, "00000010"), entry(30, "00000011"), entry(31, "00011010"), entry(32, "00011011"),
    entry(33, "00010010"), entry(34, "00010011"), entry(35, "00010100"), entry(36, "00010101"),
    entry(37, "00010110"), entry(38, "00010111"), entry(39, "00101000"), entry(40, "00101001"),
    entry(41, "00101010"), entry(42, "00101011"), entry(43, "00101100"), entry(44, "00101101"),
    entry(45, "00000100"), entry(46, "00000101"), entry(47, "00001010"), entry(48, "00001011"),
    entry(49, "01010010"), entry(50, "01010011"), entry(51, "01010100"), entry(52, "01010101"),
    entry(53, "00100100"), entry(54, "00100101"), entry(55, "01011000"), entry(56, "01011001"),
    entry(57, "01011010"), entry(58, "01011011"), entry(59, "01001010"), entry(60, "01001011"),
    entry(61, "00110010"), entry(62, "00110011"), entry(63, "00110100"),
};

// Entry i holds run 64 * (i + 1). A white run of 100 is 64 + 36, written "11011" then "00010101";
// in T.4 a run of exactly 64 is still closed by the code for run 0. The six-bit code of 1664 among
// nine-bit neighbours is correct.
constexpr CcittCode kWhiteMakeup[] = {
    entry(64, "11011"), entry(128, "10010"), entry(192, "010111"), entry(256, "0110111"),
    entry(320, "00110110"), entry(384, "00110111"), entry(448, "01100100"),
    entry(512, "01100101"), entry(576, "01101000"), entry(640, "01100111"),
    entry(704, "011001100"), entry(768, "011001101"), entry(832, "011010010"),
    entry(896, "011010011"), entry(960, "011010100"), entry(1024, "011010101"),
    entry(1088, "011010110"), entry(1152, "011010111"), entry(1216, "011011000"),
    entry(1280, "011011001"), entry(1344, "011011010"), entry(1408, "011011011"),
    entry(1472, "010011000"), entry(1536, "010011001"), entry(1600, "010011010"),
    entry(1664, "011000"), entry(1728, "010011011"),
};

// Black needs its own tables because the two colours' codes clash: "0111" is a white run of 2, but
// its first three bits are a black run of 4. Lengths go from 2 to 12 bits, and runs 0, 22 and 53
// share the value 55, told apart by their 10, 11 and 12 bits.
constexpr CcittCode kBlackTerminating[] = {
    entry(0, "0000110111"), entry(1, "010"), entry(2, "11"), entry(3, "10"), entry(4, "011"),
    entry(5, "0011"), entry(6, "0010"), entry(7, "00011"), entry(8, "000101"),
    entry(9, "000100"), entry(10, "0000100"), entry(11, "0000101"), entry(12, "0000111"),
    entry(13, "00000100"), entry(14, "00000111"), entry(15, "000011000"),
    entry(16, "0000010111"), entry(17, "0000011000"), entry(18, "0000001000"),
    entry(19, "00001100111"), entry(20, "00001101000"), entry(21, "00001101100"),
    entry(22, "00000110111"), entry(23, "00000101000"), entry(24, "00000010111"),
    entry(25, "00000011000"), entry(26, "000011001010"), entry(27, "000011001011"),
    entry(28, "000011001100"), entry(29, "000011001101"), entry(30, "000001101000"),
    entry(31, "000001101001"), entry(32, "000001101010"), entry(33, "000001101011"),
    entry(34, "000011010010"), entry(35, "000011010011"), entry(36, "000011010100"),
    entry(37, "000011010101"), entry(38, "000011010110"), entry(39, "000011010111"),
    entry(40, "000001101100"), entry(41, "000001101101"), entry(42, "000011011010"),
    entry(43, "000011011011"), entry(44, "000001010100"), entry(45, "000001010101"),
    entry(46, "000001010110"), entry(47, "000001010111"), entry(48, "000001100100"),
    entry(49, "000001100101"), entry(50, "000001010010"), entry(51, "000001010011"),
    entry(52, "000000100100"), entry(53, "000000110111"), entry(54, "000000111000"),
    entry(55, "000000100111"), entry(56, "000000101000"), entry(57, "000001011000"),
    entry(58, "000001011001"), entry(59, "000000101011"), entry(60, "000000101100"),
    entry(61, "000001011010"), entry(62, "000001100110"), entry(63, "000001100111"),
};

// A 13-bit code here plus a 12-bit terminating code makes 25 bits, as for run 575 (512 + 63), one
// more than a 24-bit peek window holds, so both codes cannot be counted on to fit in one window.
constexpr CcittCode kBlackMakeup[] = {
    entry(64, "0000001111"), entry(128, "000011001000"), entry(192, "000011001001"),
    entry(256, "000001011011"), entry(320, "000000110011"), entry(384, "000000110100"),
    entry(448, "000000110101"), entry(512, "0000001101100"), entry(576, "0000001101101"),
    entry(640, "0000001001010"), entry(704, "0000001001011"), entry(768, "0000001001100"),
    entry(832, "0000001001101"), entry(896, "0000001110010"), entry(960, "0000001110011"),
    entry(1024, "0000001110100"), entry(1088, "0000001110101"), entry(1152, "0000001110110"),
    entry(1216, "0000001110111"), entry(1280, "0000001010010"), entry(1344, "0000001010011"),
    entry(1408, "0000001010100"), entry(1472, "0000001010101"), entry(1536, "0000001011010"),
    entry(1600, "0000001011011"), entry(1664, "0000001100100"), entry(1728, "0000001100101"),
};

}  // namespace

// The spans view arrays of static storage duration, so they stay valid throughout the program and
// callers own nothing. Their sizes follow from the arrays.
std::span<const CcittCode> white_terminating_codes() { return kWhiteTerminating; }
std::span<const CcittCode> white_makeup_codes() { return kWhiteMakeup; }
// Pair this with the black make-up codes when reading a run; mixing colours would misread the
// bits.
std::span<const CcittCode> black_terminating_codes() { return kBlackTerminating; }
std::span<const CcittCode> black_makeup_codes() { return kBlackMakeup; }

}  // namespace quarnel::ccitt
