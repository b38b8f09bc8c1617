#pragma once
// The HTTP server with the limits a service on a network needs: a request's
// headers must arrive within a deadline and within a size, its body at a
// least rate, and one client address holds only so many connections, so
// that a few slow or greedy peers cannot take every worker.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace korvala::service {

struct ConnectionLimits {
    std::chrono::milliseconds headerDeadline{10000};  // from a request's first byte
    std::size_t maxHeaderBytes = 64 * 1024;           // request line and headers
    std::chrono::milliseconds bodyGrace{10000};       // before the least rate counts
    std::size_t minBodyRate = 8 * 1024;               // bytes per second, on average
    std::size_t maxPerClient = 32;                    // connections from one address
    std::size_t workers = 64;
};

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits);
    // Once bound: the library listens with a queue of 5 connections, which
    // drops some when many clients arrive together.
    void widenBacklog();

private:
    bool process_and_close_socket(socket_t sock) override;

    ConnectionLimits limits_;
    std::mutex mutex_;
    std::map<std::string, std::size_t> perClient_;
};

}  // namespace korvala::service
