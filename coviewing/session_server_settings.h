#pragma once
// Where the co-viewing session server is: one process-wide record, filled
// from the cloud service's settings answer.

#include <cstdint>
#include <mutex>
#include <string>

namespace Nimbrel {

class SessionServerSettings {
public:
    // Created empty on first use, never freed.
    static SessionServerSettings& instance();

    // The service's "ConnectionServerAddress" and "ConnectionServerPort"
    // joined as address:port and parsed.
    bool setFromServiceValues(const std::string& address, const std::string& port);
    // Parses "host:port" (stored whole as hostAndPort); false, with port 0,
    // when the text holds no host or no port number.
    bool parse(const std::string& text);
    // "host:port", also stored as hostAndPort.
    std::string format();

    std::string host() const;
    std::int32_t port() const;
    std::string hostAndPort() const;
    void set(const std::string& host, std::int32_t port);

private:
    SessionServerSettings() = default;
    mutable std::mutex mutex_;
    std::string host_;
    std::int32_t port_ = 0;
    std::string hostAndPort_;
};

}  // namespace Nimbrel
