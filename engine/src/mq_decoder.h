// The MQ arithmetic decoder shared by the JPEG 2000 and JBIG2 decoders.
//
// Both standards use one coder: the 47-state probability table and the decoding
// procedures (INITDEC, DECODE with the conditional exchanges, RENORMD, BYTEIN with the
// bit stuffing after 0xFF). They differ only in what a read past the end of the coded
// bytes feeds: JPEG 2000 counts every such byte as 0xFF, JBIG2 feeds 0xFF00 as at a
// marker. Both come to the same register contents (an 0xFF byte followed by another 0xFF
// is a marker), so one procedure serves both: bytes at or past the end read as 0xFF.
#pragma once

#include "bytes.h"

#include <cstdint>

namespace quarnel {

// One adaptive context: its row of the probability table (0 to 46) and its MPS bit.
// Every context starts at row 0 with MPS 0.
struct MqContext
{
    std::uint8_t index = 0;
    std::uint8_t mps = 0;
};

struct MqDecoder
{
    // INITDEC on the coded bytes, which the decoder borrows.
    explicit MqDecoder(ByteView input);

    ByteView input;
    std::uint64_t position = 0;  // the byte being taken in (BP of the standard)
    std::uint32_t c = 0;         // code register
    std::uint32_t a = 0;         // interval register
    std::uint8_t ct = 0;         // bits left before the next byte is taken in
};

namespace mq {

// One row of the probability table.
struct QeRow
{
    std::uint16_t qe;
    std::uint8_t nmps;
    std::uint8_t nlps;
    bool switch_mps;
};

// The 47 rows, as the standards give them.
extern const QeRow kQeTable[47];

// DECODE: one decision in the given context, which it updates.
int decode(MqDecoder& decoder, MqContext& context);

}  // namespace mq
}  // namespace quarnel
