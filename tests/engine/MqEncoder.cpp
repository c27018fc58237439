/*
 * Codes one decision at a time into an MQ code word. encode() narrows the interval a_, moves the
 * base c_ and adapts the caller's context; renormalise() then shifts both registers until a_ has
 * bit 15 again, and byte_out() moves finished bits to out_ each time ct_ reaches zero. finish()
 * flushes the registers and leaves them spent, so it has to be the last call.
 */
#include "MqEncoder.h"

namespace quarnel::codec_test {

MqEncoder::MqEncoder() : out_{0} {}

void MqEncoder::encode(int bit, MqContext& cx)
{
    const mq::QeRow& row = mq::kQeTable[cx.index];
    const std::uint32_t qe = row.qe;
    a_ -= qe;
    if (bit == cx.mps) {
        if ((a_ & 0x8000) != 0) {
            c_ += qe;
            return;
        }
        if (a_ < qe)
            a_ = qe;
        else
            c_ += qe;
        cx.index = row.nmps;
        renormalise();
        return;
    }
    if (a_ < qe)
        c_ += qe;
    else
        a_ = qe;
    if (row.switch_mps)
        cx.mps = static_cast<std::uint8_t>(1 - cx.mps);
    cx.index = row.nlps;
    renormalise();
}

void MqEncoder::renormalise()
{
    do {
        a_ <<= 1;
        c_ <<= 1;
        if (--ct_ == 0)
            byte_out();
    } while ((a_ & 0x8000) == 0);
}

void MqEncoder::byte_out()
{
    auto emit_after_ff = [this] {
        out_.push_back(static_cast<std::uint8_t>(c_ >> 20));
        c_ &= 0xFFFFF;
        ct_ = 7;
    };
    if (out_.back() == 0xFF) {
        emit_after_ff();
        return;
    }
    if (c_ < 0x8000000) {
        out_.push_back(static_cast<std::uint8_t>(c_ >> 19));
        c_ &= 0x7FFFF;
        ct_ = 8;
        return;
    }
    // Bit 27 of c_ is a carry into the byte already written, which is not 0xFF here and so cannot
    // wrap. If the carry makes it 0xFF, bit 27 must be cleared, or the shift by 20 would put it
    // into the next byte.
    ++out_.back();
    if (out_.back() == 0xFF) {
        c_ &= 0x7FFFFFF;
        emit_after_ff();
        return;
    }
    out_.push_back(static_cast<std::uint8_t>(c_ >> 19));
    c_ &= 0x7FFFF;
    ct_ = 8;
}

std::vector<std::uint8_t> MqEncoder::finish()
{
    const std::uint32_t top = c_ + a_;
    c_ |= 0xFFFF;
    if (c_ >= top)
        c_ -= 0x8000;
    c_ <<= ct_;
    byte_out();
    c_ <<= ct_;
    byte_out();
    std::vector<std::uint8_t> bytes(out_.begin() + 1, out_.end());
    if (!bytes.empty() && bytes.back() == 0xFF)
        bytes.pop_back();
    return bytes;
}

}  // namespace quarnel::codec_test
