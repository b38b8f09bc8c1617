#pragma once
// The reference Korvala service: every path the viewer uses, over HTTP.
// Binds to loopback unless told otherwise.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/service/guarded_server.h"

namespace korvala::service {

struct ServiceOptions {
    std::filesystem::path data;
    std::string host = "127.0.0.1";
    int port = 0;  // 0 = any free port
    std::optional<std::filesystem::path> parser;
    std::string sessionServerHost;  // empty = not configured
    std::string sessionServerPort;
    std::size_t maxUpload = std::size_t(4) << 30;  // bytes of the decompressed upload
    std::chrono::milliseconds parserTimeout{std::chrono::minutes(10)};
    std::size_t parserMemory = 0;                  // bytes; 0 = half of the machine's memory
    std::chrono::milliseconds readTimeout{10000};  // of a request that stops arriving
    // Stored models per account (the upload's X-ClaimEmail) and in all; 0 = no limit.
    std::size_t accountQuota = std::size_t(2048) << 20;  // bytes
    std::size_t accountQueue = 8;                        // uploads waiting for conversion
    std::size_t storageQuota = 0;                        // bytes
    std::string clientVersion;                           // answered by getWinClientVersion
    ConnectionLimits connections;

    // Sign-in sessions end after this long unused, and this long after the sign-in.
    std::chrono::seconds sessionIdle{std::chrono::hours(12)};
    std::chrono::seconds sessionLifetime{std::chrono::hours(24 * 7)};
    // After this many failed sign-ins in a row an account is refused (429) for signInLock.
    int signInAttempts = 5;
    std::chrono::seconds signInLock{std::chrono::minutes(15)};

    // The address users reach the service at ("https://viewer.example.com"),
    // when that is not this machine's own (behind a proxy, say); its host is
    // accepted in requests, and an https address marks the cookies Secure.
    std::string publicUrl;
    // More host names the service answers to besides the loopback names, the
    // listening address and the public address.
    std::vector<std::string> allowedHosts;
};

class HttpService {
public:
    // Opens the data folder and its database; throws when that fails.
    explicit HttpService(ServiceOptions options);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Binds the listening socket; answers the port, or -1 on failure.
    int bind();
    // Serves until stop(); false when the server could not run.
    bool run();
    // Safe from any thread: ends run() and the conversion worker.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvala::service
