// Hashing for maps whose keys come from files (CMap codes, glyph keys). Each map gets its
// own random seed, so a crafted file cannot aim its keys at one bucket; nothing in the
// engine depends on the iteration order of such a map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarnel {

// A fresh seed for every call: a random process seed mixed with a counter.
std::uint64_t next_hash_seed();

inline std::uint64_t mix_hash(std::uint64_t x)
{
    // splitmix64's finaliser: every input bit reaches every output bit.
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// Keyed hashing of byte strings (SipHash-1-3) for maps keyed by text from files, such as
// the keys of a large dictionary. A mixer over a fixed seed lets a file choose keys that
// all land in one bucket; without the key, colliding inputs cannot be computed. A
// default-constructed hasher has the zero key: maps that hold file data take one from
// seeded() when they are built.
struct SeededStringHash {
    using is_transparent = void;
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;

    static SeededStringHash seeded() { return {next_hash_seed(), next_hash_seed()}; }
    std::size_t operator()(std::string_view bytes) const;
};

struct SeededHash {
    std::uint64_t seed = next_hash_seed();
    std::size_t operator()(std::uint64_t key) const { return static_cast<std::size_t>(mix_hash(key ^ seed)); }
};

}  // namespace quarnel
