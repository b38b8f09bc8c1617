#pragma once
// The short description of the machine that goes with an error report.

#include <cstdint>
#include <ctime>
#include <string>

namespace korvala::platform {

struct SystemFacts {
    std::time_t when = 0;
    std::string executable;  // empty when unknown
    std::string userName;    // empty when unknown
    int processors = 0;
    int processorType = 0;  // 8664 for x86-64, 586 for 32-bit x86, 0 otherwise
    int memoryLoadPercent = 0;
    std::uint64_t physicalBytes = 0;
    std::uint64_t physicalFreeBytes = 0;
    std::uint64_t pagingBytes = 0;  // physical memory plus swap: what can be committed
    std::uint64_t pagingFreeBytes = 0;
    std::uint64_t addressSpaceBytes = 0;
    std::uint64_t addressSpaceFreeBytes = 0;
};

// Reads the facts of this process and machine from /proc, sysconf and uname.
SystemFacts currentSystemFacts();

// The description lines, each ending in CR LF:
//   "Dump occurred at 3/7/2026 14:05:08."
//   "/usr/bin/korvala, run by anna."
//   "2 processor(s), type 8664."
//   "37% memory in use."
//   "24000 MBytes physical memory." ... "134217728 MBytes user address space free."
std::string systemDescription(const SystemFacts& facts);

// The distribution's pretty name ("Debian GNU/Linux 12 (bookworm)");
// "unknown Linux version" when it cannot be read.
std::string operatingSystemName();
// Kernel major.minor.patch as "%u.%u.%u".
std::string operatingSystemVersion();

}  // namespace korvala::platform
