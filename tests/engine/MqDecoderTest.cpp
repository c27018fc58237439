#include "MqEncoder.h"
#include "jbig2.h"
#include "mq_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace quarnel;

namespace {

// The standard's test sequence: 30 coded bytes for 256 decisions in one context.
const std::vector<std::uint8_t> kCoded = {
    0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20, 0x00, 0x00, 0x41, 0x0D, 0xBB,
    0x86, 0xF4, 0x31, 0x7F, 0xFF, 0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};
const std::vector<std::uint8_t> kDecoded = {
    0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA,
    0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7, 0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};

}  // namespace

TEST(MqDecoder, DecodesTheStandardTestSequence)
{
    // Through the shared procedure and through the JBIG2 decoder's entry point.
    for (auto decode : {&mq::decode, &jbig2::mq_decode}) {
        MqDecoder decoder(kCoded);
        MqContext context;
        std::vector<std::uint8_t> out;
        for (std::size_t n = 0; n < kDecoded.size(); ++n) {
            int byte = 0;
            for (int i = 0; i < 8; ++i)
                byte = (byte << 1) | decode(decoder, context);
            out.push_back(static_cast<std::uint8_t>(byte));
        }
        EXPECT_EQ(out, kDecoded);
    }
}

// The test-side encoder is itself checked against the standard before other tests
// rely on it: the coded bytes up to the sequence's closing FF AC marker.
TEST(MqDecoder, TestEncoderReproducesTheStandardTestSequence)
{
    codec_test::MqEncoder encoder;
    MqContext context;
    for (std::uint8_t byte : kDecoded)
        for (int i = 7; i >= 0; --i)
            encoder.encode((byte >> i) & 1, context);
    const std::vector<std::uint8_t> coded = encoder.finish();
    EXPECT_EQ(coded, std::vector<std::uint8_t>(kCoded.begin(), kCoded.end() - 2));
}

TEST(MqDecoder, RoundTripsSkewedDecisionsInSeveralContexts)
{
    std::mt19937 rng(7);
    for (double skew : {0.5, 0.9, 0.995}) {
        std::bernoulli_distribution coin(skew);
        std::vector<int> bits(20000), cx(bits.size());
        for (std::size_t i = 0; i < bits.size(); ++i) {
            cx[i] = static_cast<int>(rng() % 5);
            bits[i] = coin(rng) ? (cx[i] & 1) : 1 - (cx[i] & 1);
        }
        codec_test::MqEncoder encoder;
        MqContext enc[5], dec[5];
        for (std::size_t i = 0; i < bits.size(); ++i)
            encoder.encode(bits[i], enc[cx[i]]);
        const std::vector<std::uint8_t> coded = encoder.finish();
        MqDecoder decoder(coded);
        for (std::size_t i = 0; i < bits.size(); ++i)
            ASSERT_EQ(mq::decode(decoder, dec[cx[i]]), bits[i]) << "skew " << skew << " at " << i;
    }
}

TEST(MqDecoder, ReadsPastTheEndAsFedOnes)
{
    // No input at all, and a lone FF: both decode from 1 bits forever without reading
    // out of bounds, and identically, since the end counts as FF bytes.
    const std::vector<std::uint8_t> ff = {0xFF};
    MqDecoder empty(ByteView{});
    MqDecoder lone(ff);
    MqContext a, b;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(mq::decode(empty, a), mq::decode(lone, b));
    EXPECT_LE(empty.position, 1u);
}
