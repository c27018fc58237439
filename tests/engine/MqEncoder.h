// Test-side MQ arithmetic encoder, written from the encoding procedures of the JPEG 2000
// and JBIG2 standards (INITENC, CODEMPS, CODELPS, RENORME, BYTEOUT, FLUSH), so that the
// engine's decoders can be fed streams of known content.
#pragma once

#include "mq_decoder.h"

#include <cstdint>
#include <vector>

namespace quarnel::codec_test {

class MqEncoder
{
public:
    MqEncoder();

    void encode(int bit, MqContext& context);
    // Terminates the code word and answers the coded bytes. A trailing 0xFF is dropped:
    // the decoders read the end as 0xFF bytes anyway.
    std::vector<std::uint8_t> finish();

private:
    void renormalise();
    void byte_out();

    std::vector<std::uint8_t> out_;  // out_[0] is the byte before the first one written
    std::uint32_t a_ = 0x8000;
    std::uint32_t c_ = 0;
    int ct_ = 12;
};

}  // namespace quarnel::codec_test
