#include "coviewing/proxy.h"

#include <proxy.h>

namespace Nimbrel {

namespace {

// "http://host:port/" -> "host:port"; empty for a direct connection or a
// kind of proxy that cannot tunnel a plain TCP connection with CONNECT.
std::string proxyAddress(const std::string& entry, std::string& proxyErrors) {
    if (entry.rfind("direct://", 0) == 0)
        return {};
    const std::string scheme = "http://";
    if (entry.rfind(scheme, 0) != 0) {
        proxyErrors += "Unsupported proxy " + entry + "\r\n";
        return {};
    }
    std::string address = entry.substr(scheme.size());
    if (std::size_t at = address.rfind('@'); at != std::string::npos)
        address.erase(0, at + 1);
    if (std::size_t slash = address.find('/'); slash != std::string::npos)
        address.erase(slash);
    return address;
}

}  // namespace

std::string discoverProxy(const std::string& url, std::string& proxyErrors) {
    pxProxyFactory* factory = px_proxy_factory_new();
    if (!factory)
        return {};
    std::string result;
    char** proxies = px_proxy_factory_get_proxies(factory, url.c_str());
    if (!proxies) {
        proxyErrors += "Proxy discovery failed for " + url + "\r\n";
    } else {
        // The first usable entry wins, as a browser would try them in order.
        for (char** p = proxies; *p && result.empty(); ++p) {
            std::string entry = *p;
            if (entry.rfind("direct://", 0) == 0)
                break;
            result = proxyAddress(entry, proxyErrors);
        }
        px_proxy_factory_free_proxies(proxies);
    }
    px_proxy_factory_free(factory);
    return result;
}

}  // namespace Nimbrel
