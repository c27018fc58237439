// The arithmetic-decoding work that the JPEG 2000 and JBIG2 decoders may spend on one
// page. Both decoders can be told to decode a large image from a few bytes, and an MQ
// decoder fed past the end of its data keeps deciding bits without end: left alone, five
// bytes buy a minute of work. So each image's coded bytes buy it a number of decisions
// (the decoder's own rate), and the images of a page share one spare besides, which
// small images with much to decode (a blank scan compresses to almost nothing) draw on.
// An image whose work passes its bytes' share plus what is left of the spare is absent.
#pragma once

#include "numeric.h"

#include <cstdint>

namespace quarnel {

class DecodeAllowance
{
public:
    // About one page of 300 dpi bilevel scan, or 4 million JPEG 2000 sample bit-planes.
    static constexpr std::uint64_t kPageSpare = std::uint64_t{1} << 24;

    explicit DecodeAllowance(std::uint64_t spare = kPageSpare) : m_spare(spare) {}

    // The most an image may spend whose own data buys `own`.
    std::uint64_t limit(std::uint64_t own) const { return numeric::saturating_add(own, m_spare); }
    // Takes from the spare what an image spent beyond its own share.
    void charge(std::uint64_t spent, std::uint64_t own)
    {
        const std::uint64_t over = spent > own ? spent - own : 0;
        m_spare = over < m_spare ? m_spare - over : 0;
    }
    std::uint64_t spare() const { return m_spare; }

private:
    std::uint64_t m_spare;
};

}  // namespace quarnel
