/*
 * Detects the processor once: it reads the identification leaves for vendor, family, model,
 * stepping, the MMX, SSE, SSE2 and 3DNow feature bits and the brand text, then confirms each
 * reported set by running one of its instructions under a fault guard. The name comes from a
 * vendor, family and model table, else from the brand text. On builds that are not x86, nothing is
 * read and the default, unidentified info is returned. processorInfo keeps the first result in a
 * function-local static, so detection runs once per process.
 */
#include "engine/occlusion/processor_info.h"

#include <cstring>

#include "platform/crash/fault_guard.h"
#include "platform/crash/se_translator.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KORVALA_X86 1
#else
#define KORVALA_X86 0
#endif

namespace occserver {

namespace {

// Runs one instruction of a set under a guard; false when the processor refuses it.
template <typename F>
bool runs(F instruction) {
    // When fault translation is unavailable, a refused instruction could not be caught, so nothing
    // is run and the reported bit counts as confirmed.
    if (!korvala::platform::faultTranslationAvailable())
        return true;
    try {
        korvala::platform::FaultGuard guard;
        instruction();
        return true;
    } catch (const se_translator::exception&) {
        return false;
    }
}

struct NameEntry {
    const char* vendor;
    unsigned family;
    unsigned minModel;  // inclusive
    unsigned maxModel;
    const char* name;
};

constexpr NameEntry kNames[] = {
    {"GenuineIntel", 5, 0, 0xFF, "Intel Pentium"},
    {"GenuineIntel", 6, 0, 0x0E, "Intel Pentium Pro / II / III / M"},
    {"GenuineIntel", 6, 0x0F, 0xFF, "Intel Core"},
    {"GenuineIntel", 15, 0, 0xFF, "Intel Pentium 4"},
    {"AuthenticAMD", 5, 0, 0xFF, "AMD K5 / K6"},
    {"AuthenticAMD", 6, 0, 0xFF, "AMD Athlon"},
    {"AuthenticAMD", 15, 0, 0xFF, "AMD Athlon 64 / Opteron"},
    {"AuthenticAMD", 0x17, 0, 0xFF, "AMD Zen / Zen 2"},
    {"AuthenticAMD", 0x19, 0, 0xFF, "AMD Zen 3 / Zen 4"},
    {"AuthenticAMD", 0x1A, 0, 0xFF, "AMD Zen 5"},
    {"HygonGenuine", 0x18, 0, 0xFF, "Hygon Dhyana"},
};

}  // namespace

std::string processorName(const std::string& vendor, unsigned family, unsigned model,
                          const std::string& brand) {
    // The first matching entry in table order wins, and both model bounds are inclusive, so Intel
    // family 6 splits between models 0x0E and 0x0F.
    for (const NameEntry& e : kNames) {
        if (vendor == e.vendor && family == e.family && model >= e.minModel &&
            model <= e.maxModel) {
            return e.name;
        }
    }
    return brand.empty() ? "Unknown processor" : brand;
}

ProcessorInfo detectProcessor() {
    ProcessorInfo info;
#if KORVALA_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    // If leaf 0 cannot be read, the info goes back with identified false and every field at its
    // default.
    if (!__get_cpuid(0, &a, &b, &c, &d))
        return info;
    info.identified = true;
    char vendor[13] = {};
    // The vendor text is EBX, EDX, ECX in that order; the zero-initialised thirteenth byte
    // terminates it.
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    info.vendor = vendor;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        unsigned baseFamily = (a >> 8) & 0xF, baseModel = (a >> 4) & 0xF;
        info.stepping = a & 0xF;
        // Example: base family 0xF with extended family 8 gives 0xF + 8 = 0x17. Base model 1 with
        // extended model 3 gives 0x31. The extended model is used only for base families 6 and
        // 0xF.
        info.family = baseFamily == 0xF ? baseFamily + ((a >> 20) & 0xFF) : baseFamily;
        info.model = (baseFamily == 0x6 || baseFamily == 0xF) ? baseModel | (((a >> 16) & 0xF) << 4)
                                                              : baseModel;
        if (d & (1u << 23))
            info.reported |= kFeatureMMX;
        if (d & (1u << 25))
            info.reported |= kFeatureSSE;
        if (d & (1u << 26))
            info.reported |= kFeatureSSE2;
    }
    std::string brand;
    // This is the highest extended leaf, checked before each extended leaf is read.
    unsigned maxExtended = __get_cpuid_max(0x80000000u, nullptr);
    if (maxExtended >= 0x80000001u && __get_cpuid(0x80000001u, &a, &b, &c, &d) &&
        (d & (1u << 31))) {
        info.reported |= kFeature3DNow;
    }
    if (maxExtended >= 0x80000004u) {
        char text[49] = {};
        // Three leaves of 16 bytes give 48 characters; text[48] stays zero and terminates the
        // string.
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            __get_cpuid(0x80000002u + leaf, &a, &b, &c, &d);
            std::memcpy(text + 16 * leaf, &a, 4);
            std::memcpy(text + 16 * leaf + 4, &b, 4);
            std::memcpy(text + 16 * leaf + 8, &c, 4);
            std::memcpy(text + 16 * leaf + 12, &d, 4);
        }
        brand = text;
        // Only leading spaces are trimmed; trailing ones are kept.
        while (!brand.empty() && brand.front() == ' ')
            brand.erase(brand.begin());
    }
    // A set is confirmed only when it is reported and its instruction ran.
    if ((info.reported & kFeatureMMX) && runs([] { asm volatile("emms"); })) {
        info.confirmed |= kFeatureMMX;
    }
    if ((info.reported & kFeatureSSE) && runs([] {
            asm volatile("xorps %%xmm0, %%xmm0" ::: "xmm0");
        })) {
        info.confirmed |= kFeatureSSE;
    }
    if ((info.reported & kFeatureSSE2) && runs([] {
            asm volatile("pxor %%xmm0, %%xmm0" ::: "xmm0");
        })) {
        info.confirmed |= kFeatureSSE2;
    }
    if ((info.reported & kFeature3DNow) && runs([] { asm volatile("femms"); })) {
        info.confirmed |= kFeature3DNow;
    }
    info.sse = (info.reported & kFeatureSSE) != 0;
    info.name = processorName(info.vendor, info.family, info.model, brand);
#endif
    return info;
}

const ProcessorInfo& processorInfo() {
    // The static local is initialised once, on first call; C++ makes that initialisation
    // thread-safe.
    static const ProcessorInfo info = detectProcessor();
    return info;
}

}  // namespace occserver
