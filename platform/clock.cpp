/*
 * Reads the steady clock for all three counters, so every value is monotonic and they share one
 * arbitrary start; the performance counter counts nanoseconds, which is why its frequency is fixed
 * at one billion.
 */
#include "platform/clock.h"

#include <chrono>

namespace korvala::platform {

namespace {
using Clock = std::chrono::steady_clock;
}

std::uint64_t tickCountMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count());
}

std::int64_t performanceCounter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

std::int64_t performanceFrequency() {
    return 1'000'000'000;
}

// The count difference over the frequency gives seconds: 1,500,000,000 counts elapsed gives 1.5.
double Stopwatch::elapsedSeconds() const {
    return static_cast<double>(performanceCounter() - start_) /
           static_cast<double>(performanceFrequency());
}

}  // namespace korvala::platform
