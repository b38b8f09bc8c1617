#include "engine/kernel_random.h"

#include <atomic>

namespace vrxkernel {

namespace {
std::atomic<std::uint32_t> g_state{1};
}

void seedRandom(std::uint32_t seed) {
    g_state.store(seed, std::memory_order_relaxed);
}

int nextRandom() {
    // A linear congruential step; the upper bits are the better ones.
    std::uint32_t old = g_state.load(std::memory_order_relaxed);
    std::uint32_t next;
    do {
        next = old * 214013u + 2531011u;
    } while (!g_state.compare_exchange_weak(old, next, std::memory_order_relaxed));
    return static_cast<int>((next >> 16) & 0x7FFFu);
}

}  // namespace vrxkernel
