#pragma once
// What the load tests share: how long they run and how they sum up latencies.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace korvala::test {

// KORVALA_LOAD_SECONDS shortens (or lengthens) a load run for a quick look.
inline std::chrono::seconds loadDuration(std::chrono::seconds standard) {
    if (const char* s = std::getenv("KORVALA_LOAD_SECONDS"))
        return std::chrono::seconds(std::max(1, std::atoi(s)));
    return standard;
}

// The value below which the fraction p of samples lie (0 for none).
inline double percentile(std::vector<double> samples, double p) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1,
                            static_cast<std::size_t>(p * double(samples.size())))];
}

}  // namespace korvala::test
