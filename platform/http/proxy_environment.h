#pragma once
// The proxy comes from the environment as curl reads it; loopback is added
// to the exceptions so that local services never go through a proxy.

#include <string>

namespace korvala::platform::http {

// The no_proxy list to hand to curl: the environment's, plus loopback.
std::string noProxyList();

}  // namespace korvala::platform::http
