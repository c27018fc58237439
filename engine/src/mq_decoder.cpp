/*
 * Adaptive binary arithmetic decoding, one decision per call. The constructor primes the code
 * register c and interval a from the first bytes; each decode splits a by the estimate in the
 * context's table row, picks a side, and moves the context to another row. Whenever a falls below
 * 0x8000, both registers shift left and bytes are pulled in as ct runs out. Contexts belong to the
 * caller and must persist between calls.
 */
#include "mq_decoder.h"

namespace quarnel {
namespace mq {

// Rows name their successors by position, so their order is fixed. The last row leads only to
// itself and never adapts.
const QeRow kQeTable[47] = {
    {0x5601, 1, 1, true},    {0x3401, 2, 6, false},   {0x1801, 3, 9, false},
    {0x0AC1, 4, 12, false},  {0x0521, 5, 29, false},  {0x0221, 38, 33, false},
    {0x5601, 7, 6, true},    {0x5401, 8, 14, false},  {0x4801, 9, 14, false},
    {0x3801, 10, 14, false}, {0x3001, 11, 17, false}, {0x2401, 12, 18, false},
    {0x1C01, 13, 20, false}, {0x1601, 29, 21, false}, {0x5601, 15, 14, true},
    {0x5401, 16, 14, false}, {0x5101, 17, 15, false}, {0x4801, 18, 16, false},
    {0x3801, 19, 17, false}, {0x3401, 20, 18, false}, {0x3001, 21, 19, false},
    {0x2801, 22, 19, false}, {0x2401, 23, 20, false}, {0x2201, 24, 21, false},
    {0x1C01, 25, 22, false}, {0x1801, 26, 23, false}, {0x1601, 27, 24, false},
    {0x1401, 28, 25, false}, {0x1201, 29, 26, false}, {0x1101, 30, 27, false},
    {0x0AC1, 31, 28, false}, {0x09C1, 32, 29, false}, {0x08A1, 33, 30, false},
    {0x0521, 34, 31, false}, {0x0441, 35, 32, false}, {0x02A1, 36, 33, false},
    {0x0221, 37, 34, false}, {0x0141, 38, 35, false}, {0x0111, 39, 36, false},
    {0x0085, 40, 37, false}, {0x0049, 41, 38, false}, {0x0025, 42, 39, false},
    {0x0015, 43, 40, false}, {0x0009, 44, 41, false}, {0x0005, 45, 42, false},
    {0x0001, 45, 43, false}, {0x5601, 46, 46, false},
};

static std::uint32_t byte_at(const MqDecoder& d, std::uint64_t index)
{
    // Reading past the end gives 0xFF, which byte_in takes for a marker, so truncated input never
    // overruns.
    return index < d.input.size() ? d.input[index] : 0xFF;
}

static void byte_in(MqDecoder& d)
{
    if (byte_at(d, d.position) == 0xFF) {
        if (byte_at(d, d.position + 1) > 0x8F) {
            // A marker (or the end): feed 1 bits and stay put.
            d.c += 0xFF00;
            d.ct = 8;
        } else {
            ++d.position;
            d.c += byte_at(d, d.position) << 9;
            // The byte after 0xFF carries seven new bits; its top bit overlaps the previous byte's
            // lowest place, hence the shift by 9.
            d.ct = 7;
        }
    } else {
        ++d.position;
        d.c += byte_at(d, d.position) << 8;
        d.ct = 8;
    }
}

static void renormalise(MqDecoder& d)
{
    do {
        if (d.ct == 0)
            byte_in(d);
        d.a <<= 1;
        d.c <<= 1;
        --d.ct;
    } while ((d.a & 0x8000) == 0);
}

int decode(MqDecoder& d, MqContext& cx)
{
    const QeRow& row = kQeTable[cx.index];
    const std::uint32_t qe = row.qe;
    int bit;
    d.a -= qe;
    if ((d.c >> 16) < qe) {
        // LPS sub-interval, with the conditional exchange.
        if (d.a < qe) {
            // With a = 0x8000 and row 0, a drops to 0x29FF, below 0x5601, so this side is the
            // larger and means the likelier symbol.
            bit = cx.mps;
            cx.index = row.nmps;
        } else {
            bit = 1 - cx.mps;
            if (row.switch_mps)
                cx.mps = static_cast<std::uint8_t>(1 - cx.mps);
            cx.index = row.nlps;
        }
        d.a = qe;
        renormalise(d);
        return bit;
    }
    d.c -= qe << 16;
    // No shift is needed, so the context stays unchanged too.
    if ((d.a & 0x8000) != 0)
        return cx.mps;
    if (d.a < qe) {
        bit = 1 - cx.mps;
        if (row.switch_mps)
            cx.mps = static_cast<std::uint8_t>(1 - cx.mps);
        cx.index = row.nlps;
    } else {
        bit = cx.mps;
        cx.index = row.nmps;
    }
    renormalise(d);
    return bit;
}

}  // namespace mq

MqDecoder::MqDecoder(ByteView bytes) : input(bytes)
{
    c = mq::byte_at(*this, 0) << 16;
    mq::byte_in(*this);
    c <<= 7;
    // byte_in left 7 or 8, so this gives 0 or 1.
    ct = static_cast<std::uint8_t>(ct - 7);
    a = 0x8000;
}

}  // namespace quarnel
