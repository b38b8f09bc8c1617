/*
 * Decides whether the machine is offline by reading the kernel's IPv4 and IPv6 routing tables for
 * a default route that is up. Each table's text is split into lines and whitespace-separated
 * fields. A per-table predicate tests each line, and the first match ends the scan. Setting
 * KORVALA_OFFLINE to "1" forces offline before either file is read.
 */
#include "app/connectivity.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvala::app {

namespace {

constexpr unsigned long kRouteUp = 0x1;
constexpr unsigned long kRouteReject = 0x200;

std::vector<std::string> fieldsOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;)
        fields.push_back(field);
    return fields;
}

// A hexadecimal field; nullopt-like false when it is not one.
bool hexValue(const std::string& text, unsigned long& value) {
    // Without the empty check, "" would count as 0, since strtoul would leave end at the string's
    // end.
    if (text.empty() || text.size() > 16)
        return false;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 16);
    // True only when every character was consumed, so a field such as "00G0" is rejected.
    return end == text.c_str() + text.size();
}

template <typename LineTest>
bool anyLine(std::string_view table, LineTest test) {
    std::istringstream in{std::string(table)};
    for (std::string line; std::getline(in, line);) {
        if (test(fieldsOf(line)))
            return true;
    }
    return false;
}

std::string fileText(const char* path) {
    // An unreadable file gives empty text, which has no lines and so no default route.
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool hasIpv4DefaultRoute(std::string_view procNetRoute) {
    return anyLine(procNetRoute, [](const std::vector<std::string>& f) {
        unsigned long destination = 1, flags = 0, mask = 1;
        // Fields used are interface 0, destination 1, flags 3 and mask 7. For example, a line for
        // eth0 with destination 00000000, flags 0003 and mask 00000000 matches, because 3 & 0x1 is
        // 1.
        return f.size() >= 8 && f[0] != "lo" && hexValue(f[1], destination) &&
               hexValue(f[3], flags) && hexValue(f[7], mask) && destination == 0 && mask == 0 &&
               (flags & kRouteUp) != 0;
    });
}

bool hasIpv6DefaultRoute(std::string_view procNetIpv6Route) {
    return anyLine(procNetIpv6Route, [](const std::vector<std::string>& f) {
        unsigned long flags = 0;
        // Field 0 is the 32-digit destination and field 1 its prefix length, so these two tests
        // select ::/0. Field 8 holds the flags and field 9 the interface.
        return f.size() >= 10 && f[0] == std::string(32, '0') && f[1] == "00" && f[9] != "lo" &&
               hexValue(f[8], flags) && (flags & kRouteUp) != 0 && (flags & kRouteReject) == 0;
    });
}

bool machineIsOffline() {
    if (const char* forced = std::getenv("KORVALA_OFFLINE"); forced && std::string(forced) == "1")
        return true;
    // Offline only when neither table has a default route.
    return !hasIpv4DefaultRoute(fileText("/proc/net/route")) &&
           !hasIpv6DefaultRoute(fileText("/proc/net/ipv6_route"));
}

}  // namespace korvala::app
