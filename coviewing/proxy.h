#pragma once
// Finds the proxy through which a URL is reached, from the system's proxy
// configuration (environment, PAC, WPAD).

#include <string>

namespace Nimbrel {

// "host:port" of the HTTP proxy for url, empty when the connection is direct
// or no proxy can be found. Error texts of the discovery are appended to
// proxyErrors, each followed by "\r\n".
std::string discoverProxy(const std::string& url, std::string& proxyErrors);

}  // namespace Nimbrel
