#pragma once
// The reference Korvala service: every path the viewer uses, over HTTP.
// Binds to loopback unless told otherwise.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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
    std::string clientVersion;                     // answered by getWinClientVersion
    ConnectionLimits connections;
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
