// Offline detection from the kernel's routing tables.

#include <gtest/gtest.h>

#include "app/connectivity.h"

using namespace korvala::app;

namespace {

// Header line of the IPv4 routing table, prepended to every IPv4 case, so the parser has to skip
// it before reading routes.
constexpr const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

struct RouteCase {
    const char* name;
    std::string table;
    bool connected;
};

class Ipv4Table : public testing::TestWithParam<RouteCase> {};

// Each table row is appended to the header before parsing.
TEST_P(Ipv4Table, FindsTheDefaultRoute) {
    EXPECT_EQ(hasIpv4DefaultRoute(std::string(kHeader) + GetParam().table), GetParam().connected);
}

// A default route has destination and mask 00000000 and flags with the up bit set. Flags 0003 (up
// and gateway) count, but 0002 (gateway only) does not. A default row may follow other routes.
// Empty or unparsable text means offline.
INSTANTIATE_TEST_SUITE_P(
    Connectivity, Ipv4Table,
    testing::Values(
        RouteCase{"Default", "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", true},
        RouteCase{"DefaultAfterSubnet",
                  "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                  "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
                  true},
        RouteCase{"SubnetOnly", "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
                  false},
        RouteCase{"DefaultDown", "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
                  false},
        RouteCase{"Empty", "", false}, RouteCase{"Garbage", "eth0 zz yy xx\n\n\t\n", false}),
    [](const testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

// The IPv6 table has no header line, so rows are parsed as given.
class Ipv6Table : public testing::TestWithParam<RouteCase> {};

TEST_P(Ipv6Table, FindsTheDefaultRoute) {
    EXPECT_EQ(hasIpv6DefaultRoute(GetParam().table), GetParam().connected);
}

// Thirty-two hex zeros, the all-zero 128-bit address as the IPv6 table writes it, used for a ::/0
// destination and for no next hop.
const std::string kZero(32, '0');

// Only a ::/0 route through a real gateway counts. The kernel's reject ::/0 route on lo, with
// metric ffffffff, does not, and neither does a fe80::/64 route (prefix length 40 hex, that is
// 64).
INSTANTIATE_TEST_SUITE_P(
    Connectivity, Ipv6Table,
    testing::Values(
        RouteCase{"ViaGateway",
                  kZero + " 00 " + kZero +
                      " 00 fd000000000000000000000000000001 00000400 00000002 00000000 00000003 "
                      "    eth0\n",
                  true},
        // The kernel's unreachable ::/0 on the loopback interface is no connection.
        RouteCase{"LoopbackReject",
                  kZero + " 00 " + kZero + " 00 " + kZero +
                      " ffffffff 00000001 00000000 00200200       lo\n",
                  false},
        RouteCase{"LinkLocalOnly",
                  "fe800000000000000000000000000000 40 " + kZero + " 00 " + kZero +
                      " 00000100 00000002 00000000 00000001     eth0\n",
                  false},
        RouteCase{"Empty", "", false}),
    [](const testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

}  // namespace
