/*
 * Loopback helpers for network tests. `SessionServerProcess` starts the session server and learns
 * its port from its first output line. `TinyproxyProcess` starts tinyproxy on a chosen free port
 * when the binary is installed. `Peer` wraps a TCP socket with a receive buffer. All its reads go
 * through `fill`, which sets `ended_` once the connection closes, and they share `buffer_`, so
 * leftover bytes pass from one read to the next. `joinAndSettle` sends each peer's session name
 * and then exchanges marker lines until every other peer hears the first one, leaving their
 * buffers empty.
 */
#include "tests/coviewing/loopback.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace korvala::test {

namespace {

using Clock = std::chrono::steady_clock;

// Never returns a negative value, because `poll` treats a negative timeout as waiting forever.
long remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<long>(left.count()) : 0;
}

std::uint16_t freePort() {
    // Port 0 lets the system choose a free port, which is then read back.
    platform::Socket s = platform::listenTcp("127.0.0.1", 0);
    return s.localPort();
}

}  // namespace

SessionServerProcess::SessionServerProcess(const std::vector<std::string>& extraArguments) {
    // The server also listens on port 0 and reports the port it got on its first output line.
    std::vector<std::string> args = {KORVALA_SESSION_SERVER_BINARY, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), extraArguments.begin(), extraArguments.end());
    process_ = std::make_unique<ChildProcess>(args, true);
    const std::string prefix = "listening on 127.0.0.1:";
    const std::string& line = process_->firstLine();
    if (line.rfind(prefix, 0) != 0)
        throw std::runtime_error("korvala-session-server did not start: " + line);
    // The port is the rest of that line; `std::stoi` throws if no number follows.
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
}

std::string TinyproxyProcess::binary() {
    // Returns an empty string when tinyproxy is in neither place.
    for (const char* candidate : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    return {};
}

TinyproxyProcess::TinyproxyProcess() {
    const std::string program = binary();
    // Without tinyproxy the object is left without a process rather than throwing.
    if (program.empty())
        return;
    // A free port can be taken by someone else before tinyproxy binds it; try a few.
    for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
        port_ = freePort();
        const auto config = scratch_.path() / "tinyproxy.conf";
        // The config is rewritten on each attempt so it names that attempt's port.
        std::ofstream(config) << "Port " << port_ << "\n"
                              << "Listen 127.0.0.1\n"
                              << "Timeout 60\n"
                              << "Allow 127.0.0.1\n"
                              << "MaxClients 20\n"
                              << "LogLevel Critical\n";
        auto child = std::make_unique<ChildProcess>(
            std::vector<std::string>{program, "-d", "-c", config.string()}, false);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // Keeps trying to connect, for up to 10 seconds, until the proxy accepts or the child
        // exits.
        while (remainingMs(deadline) > 0 && child->running()) {
            platform::Socket probe = platform::connectTcp("127.0.0.1", port_, 500);
            if (probe.valid()) {
                process_ = std::move(child);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!process_)
        throw std::runtime_error("tinyproxy did not start");
}

Peer Peer::connect(std::uint16_t port) {
    return Peer(platform::connectTcp("127.0.0.1", port, 5000));
}

bool Peer::fill(long timeoutMs) {
    // Once the connection has ended, later reads fail at once instead of polling again.
    if (ended_ || !socket_.valid())
        return false;
    pollfd p{socket_.fd(), POLLIN, 0};
    // A timeout or a `poll` error returns false without marking the connection ended.
    if (poll(&p, 1, static_cast<int>(timeoutMs)) <= 0)
        return false;
    char chunk[65536];
    long n = socket_.receive(chunk, sizeof chunk);
    // A receive of zero or less means the peer closed or failed, so `ended_` is set.
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> Peer::readLine(long timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            // The returned line keeps its line end; any bytes after it stay for the next read.
            std::string line = buffer_.substr(0, end + 1);
            buffer_.erase(0, end + 1);
            return line;
        }
        // Gives up only when the connection has ended or the deadline has passed; a `fill` that
        // failed with time left is retried.
        if (!fill(remainingMs(deadline)) && (ended_ || remainingMs(deadline) == 0))
            return std::nullopt;
    }
}

std::optional<std::string> Peer::readBytes(std::size_t n, long timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Waits until n bytes are buffered, so it can also take part of a line.
    while (buffer_.size() < n) {
        if (!fill(remainingMs(deadline)) && (ended_ || remainingMs(deadline) == 0))
            return std::nullopt;
    }
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
}

std::string Peer::readAvailable(long timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reads until one poll times out or the connection ends, then hands over everything buffered,
    // including earlier leftovers.
    while (remainingMs(deadline) > 0 && fill(remainingMs(deadline))) {
    }
    std::string out;
    out.swap(buffer_);
    return out;
}

bool Peer::waitClosed(long timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ended_ && remainingMs(deadline) > 0) {
        // Data that arrives while waiting for the close is thrown away.
        if (fill(remainingMs(deadline)))
            buffer_.clear();
    }
    return ended_;
}

Listener::Listener() : socket_(platform::listenTcp("127.0.0.1", 0)), port_(socket_.localPort()) {}

Peer Listener::accept(long timeoutMs) {
    pollfd p{socket_.fd(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeoutMs)) <= 0)
        return Peer();
    return Peer(socket_.accept());
}

::testing::AssertionResult joinAndSettle(std::vector<Peer*> peers, const std::string& session,
                                         bool sendHello) {
    for (Peer* p : peers) {
        // The session name is each peer's first line.
        if (sendHello && !p->send(session + "\r\n"))
            return ::testing::AssertionFailure() << "cannot send the session's name";
    }
    if (peers.size() < 2)
        return ::testing::AssertionSuccess();
    std::vector<bool> reached(peers.size(), false);
    // Up to 100 rounds: the first peer sends "sync", and each peer that has not yet heard one
    // waits up to 100 ms for a line.
    for (int round = 0; round < 100; ++round) {
        if (!peers[0]->send("sync\r\n"))
            return ::testing::AssertionFailure() << "the first participant cannot send";
        bool all = true;
        for (std::size_t i = 1; i < peers.size(); ++i) {
            if (!reached[i])
                reached[i] = peers[i]->readLine(100).has_value();
            all = all && reached[i];
        }
        if (all)
            break;
    }
    for (std::size_t i = 1; i < peers.size(); ++i) {
        if (!reached[i])
            return ::testing::AssertionFailure() << "participant " << i << " never joined";
    }
    // A last marker behind every sync line: reading up to it leaves nothing over.
    if (!peers[0]->send("settled\r\n"))
        return ::testing::AssertionFailure() << "the first participant cannot send";
    for (std::size_t i = 1; i < peers.size(); ++i) {
        std::optional<std::string> line;
        // Reads past the leftover "sync" lines up to "settled", so no stale lines reach the test.
        do
            line = peers[i]->readLine();
        while (line && *line != "settled\r\n");
        if (!line)
            return ::testing::AssertionFailure() << "participant " << i << " lost the marker";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace korvala::test
