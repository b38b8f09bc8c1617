#pragma once
// The scene kernel's pseudo-random generator: integers 0..32767, one
// sequence for the whole process. Instance radii are stretched with it so
// that equal-sized objects do not keep one fixed render order.

#include <cstdint>

namespace vrxkernel {

inline constexpr int kRandomMax = 32767;

void seedRandom(std::uint32_t seed);
// The next value, 0..32767.
int nextRandom();

}  // namespace vrxkernel
