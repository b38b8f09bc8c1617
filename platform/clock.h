#pragma once
// Monotonic time for stopwatches, frame timing and time-outs.

#include <cstdint>

namespace korvala::platform {

// Milliseconds since an arbitrary start; never goes backwards.
std::uint64_t tickCountMs();
// High-resolution counter and its frequency in counts per second.
std::int64_t performanceCounter();
std::int64_t performanceFrequency();

// Measures elapsed seconds from construction or the last restart.
class Stopwatch {
public:
    Stopwatch() { restart(); }
    void restart() { start_ = performanceCounter(); }
    double elapsedSeconds() const;

private:
    std::int64_t start_ = 0;
};

}  // namespace korvala::platform
