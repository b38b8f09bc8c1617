/*
 * Keeps one process-wide record of the session server's host, port and the "host:port" text, each
 * access under one mutex. Text from the service is split by parse, set replaces host and port, and
 * format rebuilds the joined text. set leaves hostAndPort_ untouched, so hostAndPort only matches
 * set's values after format runs.
 */
#include "coviewing/session_server_settings.h"

#include "platform/number_text.h"

namespace Nimbrel {

SessionServerSettings& SessionServerSettings::instance() {
    // The heap object is never destroyed, so it stays usable while other statics are torn down at
    // exit.
    static SessionServerSettings* settings = new SessionServerSettings;
    return *settings;
}

bool SessionServerSettings::setFromServiceValues(const std::string& address,
                                                 const std::string& port) {
    return parse(address + ":" + port);
}

bool SessionServerSettings::parse(const std::string& text) {
    // Only the first colon becomes a blank, so "%255s" stops there and "%d" reads the port. For
    // example, "alpha:4500" gives host "alpha", port 4500 and true. "alpha" alone gives n = 1:
    // host "alpha", port 0 and false.
    std::string blanked = text;
    if (std::size_t colon = blanked.find(':'); colon != std::string::npos)
        blanked[colon] = ' ';
    char host[256] = {};
    int port = 0;
    int n = korvala::platform::scanText(blanked.c_str(), "%255s %d", host, &port);
    // The scan runs before the lock, so the lock covers only the stores; the raw text is stored
    // even when parsing fails.
    std::lock_guard<std::mutex> guard(mutex_);
    hostAndPort_ = text;
    host_ = n >= 1 ? host : "";
    port_ = n == 2 ? port : 0;
    return n == 2;
}

std::string SessionServerSettings::format() {
    std::lock_guard<std::mutex> guard(mutex_);
    hostAndPort_ = korvala::platform::formatText("%s:%d", host_.c_str(), static_cast<int>(port_));
    return hostAndPort_;
}

std::string SessionServerSettings::host() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return host_;
}

std::int32_t SessionServerSettings::port() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return port_;
}

std::string SessionServerSettings::hostAndPort() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return hostAndPort_;
}

void SessionServerSettings::set(const std::string& host, std::int32_t port) {
    std::lock_guard<std::mutex> guard(mutex_);
    host_ = host;
    port_ = port;
}

}  // namespace Nimbrel
