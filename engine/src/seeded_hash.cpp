/*
 * Hashes strings with a seeded SipHash, one round per eight-byte word and three to finish, and
 * derives new seeds by stepping a shared counter from one random per-process base.
 */
#include "seeded_hash.h"

#include <atomic>
#include <random>

namespace quarnel {

std::uint64_t next_hash_seed()
{
    static const std::uint64_t process_seed = [] {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ device();
    }();
    static std::atomic<std::uint64_t> counter{0};
    // The multiplier is odd, so different counts give mix_hash different inputs until the counter
    // wraps. Relaxed order suffices: fetch_add alone keeps two threads from drawing the same
    // count.
    return mix_hash(process_seed + counter.fetch_add(1, std::memory_order_relaxed) * 0x9e3779b97f4a7c15ULL);
}

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b)
{
    // b must be 1 to 63, since a shift by 64 is undefined.
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void absorb(std::uint64_t m)
    {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Takes n up to 8; bytes 01 02 give 0x0201 on any host, and n of 0 reads nothing.
std::uint64_t load_le(const unsigned char* p, std::size_t n)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

}  // namespace

std::size_t SeededStringHash::operator()(std::string_view bytes) const
{
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8)
        s.absorb(load_le(p + i, 8));
    // The tail is at most seven bytes, leaving the top byte for the length modulo 256: 11 bytes
    // leave a tail of 3 under 0x0B.
    s.absorb(load_le(p + whole, bytes.size() - whole) | (std::uint64_t{bytes.size() & 0xFF} << 56));
    s.v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i)
        s.round();
    return static_cast<std::size_t>(s.v0 ^ s.v1 ^ s.v2 ^ s.v3);
}

}  // namespace quarnel
