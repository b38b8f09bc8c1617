#pragma once
// The co-viewing session server: the first line of a connection names its
// session; every later line goes, byte for byte, to every other participant
// of that session. One thread, non-blocking sockets, epoll.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvala::sessionserver {

struct SessionServerOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
    // Bytes waiting for one participant; a participant that falls further
    // behind is disconnected so that it cannot hold up the others.
    std::size_t queueLimit = 4u << 20;
    // Longest line accepted (session line or relayed line), line end included.
    std::size_t maxLineLength = 64u << 10;
    // How long a new connection may take to name its session.
    long helloTimeoutMs = 30000;
    // Caps on connections: in all, from one client address, in one session.
    // A connection over a cap is closed at once; the others are not touched.
    std::size_t maxConnections = 4096;
    std::size_t maxPerClient = 256;
    std::size_t maxPerSession = 100;
    // Bytes waiting for all participants together. Over it, a participant
    // that is behind is disconnected rather than queued for.
    std::size_t queueBudget = 256u << 20;
};

struct SessionServerStats {
    std::uint64_t accepted = 0;
    std::uint64_t closed = 0;
    std::uint64_t linesRelayed = 0;
    std::uint64_t slowDisconnected = 0;
    std::uint64_t malformedDisconnected = 0;
    std::uint64_t helloTimeouts = 0;
    std::uint64_t refused = 0;  // over a connection cap
};

class SessionServer {
public:
    explicit SessionServer(SessionServerOptions options = {});
    ~SessionServer();
    SessionServer(const SessionServer&) = delete;
    SessionServer& operator=(const SessionServer&) = delete;

    // Binds and listens; false with *error set when that fails.
    bool listen(std::string* error = nullptr);
    // The bound port, valid after listen.
    std::uint16_t port() const { return port_; }
    // Serves until stop(); call on one thread only.
    void run();
    // Safe from any thread and from a signal handler.
    void stop();

    SessionServerStats stats() const;

private:
    struct Impl;
    Impl* impl_;
    std::uint16_t port_ = 0;
};

}  // namespace korvala::sessionserver
