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
    return mix_hash(process_seed + counter.fetch_add(1, std::memory_order_relaxed) * 0x9e3779b97f4a7c15ULL);
}

}  // namespace quarnel
