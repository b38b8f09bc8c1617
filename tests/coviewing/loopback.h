#pragma once
// Loopback helpers for the co-viewing tests: a real korvala-session-server
// process, a real tinyproxy, and raw TCP peers that read and write bytes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "tests/platform/scratch.h"
#include "tests/support/child_process.h"

namespace korvala::test {

class SessionServerProcess {
public:
    explicit SessionServerProcess(const std::vector<std::string>& extraArguments = {});
    std::uint16_t port() const { return port_; }
    bool running() { return process_->running(); }

private:
    std::unique_ptr<ChildProcess> process_;
    std::uint16_t port_ = 0;
};

// tinyproxy on a free loopback port; available() is false when the binary
// is not installed.
class TinyproxyProcess {
public:
    TinyproxyProcess();
    static std::string binary();
    bool available() const { return process_ != nullptr; }
    std::uint16_t port() const { return port_; }

private:
    ScratchFolder scratch_;
    std::unique_ptr<ChildProcess> process_;
    std::uint16_t port_ = 0;
};

// One end of a raw TCP connection.
class Peer {
public:
    Peer() = default;
    explicit Peer(platform::Socket socket) : socket_(std::move(socket)) {}
    static Peer connect(std::uint16_t port);

    bool valid() const { return socket_.valid(); }
    bool send(const std::string& bytes) { return socket_.sendAll(bytes); }
    // The next line with its line end, nullopt on time-out or end of stream.
    std::optional<std::string> readLine(long timeoutMs = 5000);
    // Exactly n bytes, nullopt when they do not come in time.
    std::optional<std::string> readBytes(std::size_t n, long timeoutMs = 5000);
    // Whatever arrives within timeoutMs.
    std::string readAvailable(long timeoutMs);
    // True when the other side closes (or resets) within timeoutMs, after
    // reading away whatever was still on its way.
    bool waitClosed(long timeoutMs = 5000);
    void close() { socket_.close(); }
    int fd() const { return socket_.fd(); }

private:
    bool fill(long timeoutMs);
    platform::Socket socket_;
    std::string buffer_;
    bool ended_ = false;
};

// Joins peers to a session (sending its name unless sendHello is false) and
// waits until the server has taken every one of them in: a line from the
// first reaches all the others. Nothing of the joining is left to read.
::testing::AssertionResult joinAndSettle(std::vector<Peer*> peers, const std::string& session,
                                         bool sendHello = true);

// A listening socket on 127.0.0.1 with a free port.
class Listener {
public:
    Listener();
    std::uint16_t port() const { return port_; }
    // The next connection, invalid when none comes in time.
    Peer accept(long timeoutMs = 5000);

private:
    platform::Socket socket_;
    std::uint16_t port_ = 0;
};

}  // namespace korvala::test
