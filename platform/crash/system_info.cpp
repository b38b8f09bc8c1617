/*
 * Gathers the facts about the machine and process that go into an error report and formats them as
 * CR LF lines. currentSystemFacts reads /proc/meminfo, /proc/self/status, sysconf and getrlimit.
 * systemDescription only formats what it is given, so the facts can be gathered at one time and
 * printed later. operatingSystemName and operatingSystemVersion stand apart, reading os-release
 * and uname.
 */
#include "platform/crash/system_info.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/number_text.h"
#include "platform/paths.h"

namespace korvala::platform {

namespace {

// Reads "Key:   123 kB" lines of /proc files, answering bytes.
std::uint64_t procValueBytes(const char* file, const char* key) {
    // A file that cannot be opened ends the loop at once and gives 0, the same answer as a missing
    // key.
    std::ifstream in(file);
    std::string line;
    std::size_t keyLength = std::strlen(key);
    while (std::getline(in, line)) {
        // The ':' check right after the key stops a short key from matching a longer one that
        // starts the same way. Example: "MemTotal:  16384 kB" yields 16384 * 1024 = 16777216.
        if (line.compare(0, keyLength, key) == 0 && line.size() > keyLength &&
            line[keyLength] == ':') {
            unsigned long long value = 0;
            if (scanText(line.c_str() + keyLength + 1, "%llu", &value) == 1) {
                return value * 1024;  // both files count in kB
            }
        }
    }
    return 0;
}

// Any remainder counts as a whole megabyte: 1 byte gives 1, 1048577 gives 2, 0 gives 0.
std::uint64_t megabytesRoundedUp(std::uint64_t bytes) {
    constexpr std::uint64_t mb = 1024 * 1024;
    return (bytes + mb - 1) / mb;
}

std::string currentUserName() {
    // The password entry wins when it has a non-empty name; otherwise USER is used, otherwise the
    // name stays empty, which systemDescription prints as "Unknown".
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name) {
        return pw->pw_name;
    }
    const char* user = std::getenv("USER");
    return user ? user : "";
}

}  // namespace

SystemFacts currentSystemFacts() {
    SystemFacts f;
    f.when = std::time(nullptr);
    f.executable = executablePath().string();
    f.userName = currentUserName();
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // A failed or zero processor count is reported as 1.
    f.processors = n > 0 ? static_cast<int>(n) : 1;
#if defined(__x86_64__)
    f.processorType = 8664;
#elif defined(__i386__)
    f.processorType = 586;
#endif
    f.physicalBytes = procValueBytes("/proc/meminfo", "MemTotal");
    f.physicalFreeBytes = procValueBytes("/proc/meminfo", "MemAvailable");
    std::uint64_t swapTotal = procValueBytes("/proc/meminfo", "SwapTotal");
    std::uint64_t swapFree = procValueBytes("/proc/meminfo", "SwapFree");
    f.pagingBytes = f.physicalBytes + swapTotal;
    f.pagingFreeBytes = f.physicalFreeBytes + swapFree;
    // Skipped when MemTotal could not be read, so there is no division by zero. Example: 16 GiB
    // total with 4 GiB available gives 75.
    if (f.physicalBytes > 0) {
        f.memoryLoadPercent =
            static_cast<int>((f.physicalBytes - f.physicalFreeBytes) * 100 / f.physicalBytes);
    }
    // The user part of the address space: the limit when one is set, else
    // what the processor's 47-bit user half offers.
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        f.addressSpaceBytes = limit.rlim_cur;
    } else {
        // 2^47 bytes, which systemDescription prints as 134217728 MBytes.
        f.addressSpaceBytes = std::uint64_t(1) << 47;
    }
    std::uint64_t used = procValueBytes("/proc/self/status", "VmSize");
    // Clamped at 0 when the process's virtual size exceeds a set limit.
    f.addressSpaceFreeBytes = used < f.addressSpaceBytes ? f.addressSpaceBytes - used : 0;
    return f;
}

std::string systemDescription(const SystemFacts& f) {
    std::tm tm{};
    localtime_r(&f.when, &tm);
    std::string out;
    // Seconds at two-second resolution, as the report format always had them.
    out += formatText("Dump occurred at %d/%d/%d %02d:%02d:%02d.\r\n", tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec & ~1);
    out += formatText("%s, run by %s.\r\n", f.executable.empty() ? "Unknown" : f.executable.c_str(),
                      f.userName.empty() ? "Unknown" : f.userName.c_str());
    out += formatText("%d processor(s), type %d.\r\n", f.processors, f.processorType);
    out += formatText("%d%% memory in use.\r\n", f.memoryLoadPercent);
    auto mb = [](std::uint64_t b) {
        return static_cast<unsigned long long>(megabytesRoundedUp(b));
    };
    out += formatText("%llu MBytes physical memory.\r\n", mb(f.physicalBytes));
    out += formatText("%llu MBytes physical memory free.\r\n", mb(f.physicalFreeBytes));
    out += formatText("%llu MBytes paging file.\r\n", mb(f.pagingBytes));
    out += formatText("%llu MBytes paging file free.\r\n", mb(f.pagingFreeBytes));
    out += formatText("%llu MBytes user address space.\r\n", mb(f.addressSpaceBytes));
    out += formatText("%llu MBytes user address space free.\r\n", mb(f.addressSpaceFreeBytes));
    return out;
}

std::string operatingSystemName() {
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0)
                continue;
            // 12 is the length of "PRETTY_NAME="; quotes are stripped only when the same quote
            // opens and closes the value.
            std::string value = line.substr(12);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            // An empty value moves on to the next line and then to the second file.
            if (!value.empty())
                return value;
        }
    }
    return "unknown Linux version";
}

std::string operatingSystemVersion() {
    unsigned major = 0, minor = 0, patch = 0;
    utsname u{};
    // Any part the scan does not fill stays 0, so a failed uname gives "0.0.0".
    if (uname(&u) == 0)
        scanText(u.release, "%u.%u.%u", &major, &minor, &patch);
    return formatText("%u.%u.%u", major, minor, patch);
}

}  // namespace korvala::platform
