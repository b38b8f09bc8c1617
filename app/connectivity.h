#pragma once
// Whether the machine is connected at start: a default route over any
// interface, IPv4 or IPv6, counts as a connection. Read once at start-up.

#include <string_view>

namespace korvala::app {

// The text of /proc/net/route: true when a line that is up (flag 0x1) has
// destination 0.0.0.0 and mask 0.0.0.0.
bool hasIpv4DefaultRoute(std::string_view procNetRoute);
// The text of /proc/net/ipv6_route: true for a ::/0 route that is up and is
// neither a reject route nor on the loopback interface.
bool hasIpv6DefaultRoute(std::string_view procNetIpv6Route);

// Reads both tables of this machine. KORVALA_OFFLINE=1 forces offline.
bool machineIsOffline();

}  // namespace korvala::app
