#pragma once
// What the processor offers, read once: identification, the SIMD feature
// bits (each confirmed by running one instruction of that set) and a name.

#include <cstdint>
#include <string>

namespace occserver {

enum ProcessorFeature : std::uint32_t {
    kFeatureMMX = 1,
    kFeatureSSE = 2,
    kFeatureSSE2 = 4,
    kFeature3DNow = 8,
};

struct ProcessorInfo {
    bool identified = false;  // the identification instruction ran
    std::string vendor;       // "GenuineIntel", "AuthenticAMD", ...
    unsigned family = 0, model = 0, stepping = 0;
    std::uint32_t reported = 0;   // feature bits as the processor reports them
    std::uint32_t confirmed = 0;  // those whose instruction ran
    bool sse = false;             // the reported SSE bit, which picks the box query
    std::string name;
};

// Reads the processor once per process.
const ProcessorInfo& processorInfo();
ProcessorInfo detectProcessor();
// A name from the table of vendors and families, else the processor's own
// brand text, else "Unknown processor".
std::string processorName(const std::string& vendor, unsigned family, unsigned model,
                          const std::string& brand);

}  // namespace occserver
