#pragma once
// Blocking TCP sockets with a way to interrupt a waiting reader from another
// thread. A socket closes exactly once, whoever closes it first.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvala::platform {

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept : fd_(other.fd_.exchange(-1)) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool valid() const { return fd_.load() >= 0; }
    int fd() const { return fd_.load(); }
    // Safe to call from several threads; only the first call closes.
    void close();
    // Stops reads and writes on the connection without giving up the handle,
    // so that a thread blocked in recv wakes up.
    void shutdownBoth();
    // Writes everything; false when the connection failed.
    bool sendAll(std::string_view data);
    // One blocking read of at most size bytes: the count read, 0 at end of
    // stream, -1 on error or when the socket is closed.
    long receive(char* buffer, std::size_t size);
    // The port the socket is bound to, 0 when unknown.
    std::uint16_t localPort() const;
    // Takes the next connection of a listening socket; invalid on failure.
    Socket accept() const;

private:
    std::atomic<int> fd_{-1};
};

// The address ("127.0.0.1", "::1") and port of a socket's peer (peer true)
// or of its own end; false when it has none.
bool endpointOf(int fd, bool peer, std::string& address, std::uint16_t& port);

// Listens on address:port (port 0 takes a free one). Invalid socket and
// *error set when that fails.
Socket listenTcp(const std::string& address, std::uint16_t port, std::string* error = nullptr);
// Connects to host:port, waiting at most timeoutMs (-1 without limit).
// On failure *errorNumber gets the errno of the last attempt (EINVAL when
// the host name does not resolve).
Socket connectTcp(const std::string& host, std::uint16_t port, long timeoutMs,
                  std::string* error = nullptr, int* errorNumber = nullptr);

// Writes everything to a file descriptor; false when that failed.
bool writeAll(int fd, std::string_view data);

// Wakes threads that wait with waitReadable; stays triggered once triggered.
class Interrupter {
public:
    Interrupter();
    ~Interrupter();
    Interrupter(const Interrupter&) = delete;
    Interrupter& operator=(const Interrupter&) = delete;
    void trigger();
    bool triggered() const { return triggered_.load(); }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::atomic<bool> triggered_{false};
};

// 1 when fd has data (or end of stream), 0 on time-out, -1 when interrupted
// or on error. timeoutMs: -1 without limit.
int waitReadable(int fd, const Interrupter& interrupter, long timeoutMs = -1);

// Reads lines ending in "\n" (a preceding "\r" is dropped) from a file
// descriptor; a line longer than maxLength is cut into pieces of that length.
class LineReader {
public:
    explicit LineReader(int fd, std::size_t maxLength = 64 * 1024) : fd_(fd), max_(maxLength) {}
    // false at end of stream, on error, or when interrupted.
    bool readLine(std::string& line, const Interrupter& interrupter);

private:
    int fd_;
    std::size_t max_;
    std::string buffer_;
};

}  // namespace korvala::platform
