/*
 * Runs a minimal HTTP server on a background thread. The constructor binds a loopback port picked
 * by the kernel and starts run, which accepts connections one at a time and passes each to serve.
 * serve parses the request line, headers and Content-Length body into an HttpExchange. It records
 * the exchange under the mutex so tests can read requests() from their own thread, asks the
 * handler for an HttpReply, and writes that reply, cut short if asked. stop, also called by the
 * destructor, sets the atomic flag, joins the thread and closes the listening socket.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one connection at a time,
// answers from a handler, can cut a body short. It stops by itself after its
// lifetime or a bounded number of connections, and when destroyed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvala::test {

// A request as serve parsed it. Of repeated header names, only the last value is kept.
struct HttpExchange {
    std::string method, path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// What the handler fills in. The defaults give a 200 with an empty body and a Content-Length
// header.
struct HttpReply {
    int status = 200;
    std::vector<std::string> headers;  // extra "Name: value" lines
    std::string body;
    // Send only this many body bytes (Content-Length still announces all) and close.
    std::optional<std::size_t> cutAfter;
    bool sendContentLength = true;
};

class LoopbackHttpServer {
public:
    using Handler = std::function<void(const HttpExchange&, HttpReply&)>;

    // Throws std::runtime_error when the socket cannot be created, bound or put into listening.
    // The thread starts only once port_ is known.
    explicit LoopbackHttpServer(Handler handler,
                                std::chrono::seconds lifetime = std::chrono::seconds(60))
        : handler_(std::move(handler)), deadline_(std::chrono::steady_clock::now() + lifetime) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_ < 0)
            throw std::runtime_error("socket failed");
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 makes the kernel choose a free port, and getsockname below reads which one it
        // chose.
        addr.sin_port = 0;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_, 8) != 0) {
            ::close(listen_);
            throw std::runtime_error("bind/listen failed");
        }
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, because run reads listen_, deadline_ and handler_, which must already be
        // set.
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackHttpServer() { stop(); }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    // Can be called more than once: the joinable and listen_ >= 0 checks turn later calls into
    // no-ops.
    void stop() {
        // run sees the flag at its next loop check, after at most one 50 ms poll, unless a
        // connection is being served at that moment.
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listen_ >= 0) {
            ::close(listen_);
            listen_ = -1;
        }
    }
    // Returns a copy taken under the lock, since the server thread may be appending at the same
    // time.
    std::vector<HttpExchange> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Cap on connections served, so run ends by itself even if stop is never called.
    static constexpr int kMaxConnections = 200;

    // Each pass waits at most 50 ms for a connection, so the stop flag and the deadline are
    // checked again often. A poll that times out and a failed accept do not count towards the cap.
    void run() {
        for (int served = 0; served < kMaxConnections && !stopping_ &&
                             std::chrono::steady_clock::now() < deadline_;) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++served;
            serve(fd);
            ::close(fd);
        }
    }

    // Appends a single recv of up to 8192 bytes. Returns false after 5 s without data, on an
    // error, or when the peer closes.
    bool readMore(int fd, std::string& buffer) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        char chunk[8192];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // Reads until the blank line that ends the headers and gives up past 64 KiB, then reads the
    // body until Content-Length bytes are in or reading stops.
    void serve(int fd) {
        std::string buffer;
        std::size_t headerEnd;
        while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > 65536 || !readMore(fd, buffer))
                return;
        }
        HttpExchange ex;
        std::string head = buffer.substr(0, headerEnd);
        std::size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        // The method is the text before the first space, and the path is the text between the
        // first and the last space, so "POST /x HTTP/1.1" gives POST and /x.
        std::size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
        ex.method = requestLine.substr(0, sp1);
        ex.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            std::size_t e = head.find("\r\n", pos);
            if (e == std::string::npos)
                e = head.size();
            std::string line = head.substr(pos, e - pos);
            std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                std::string value = line.substr(colon + 1);
                // Only leading spaces are stripped from a value.
                value.erase(0, value.find_first_not_of(' '));
                ex.headers[name] = value;
            }
            pos = e + 2;
        }
        std::size_t length = 0;
        if (auto it = ex.headers.find("content-length"); it != ex.headers.end())
            length = std::stoul(it->second);
        // Bytes already read past the blank line belong to the body.
        ex.body = buffer.substr(headerEnd + 4);
        while (ex.body.size() < length && readMore(fd, ex.body)) {
        }
        {
            // Recorded before the handler runs, so a request shows in requests() even while the
            // handler is still sleeping.
            std::lock_guard lock(mutex_);
            requests_.push_back(ex);
        }
        HttpReply reply;
        handler_(ex, reply);
        // Any status other than 200 gets the reason phrase Error.
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                          (reply.status == 200 ? " OK" : " Error") + "\r\n";
        if (reply.sendContentLength)
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        // Tells the client the connection closes after the reply, so without Content-Length the
        // body ends at the close.
        out += "Connection: close\r\n";
        for (const auto& h : reply.headers)
            out += h + "\r\n";
        out += "\r\n";
        // A cut sends at most cutAfter body bytes while Content-Length still names the full size,
        // for example 1234 bytes of 5000.
        std::size_t bodyBytes =
            reply.cutAfter ? std::min(*reply.cutAfter, reply.body.size()) : reply.body.size();
        out.append(reply.body, 0, bodyBytes);
        std::size_t sent = 0;
        while (sent < out.size()) {
            // MSG_NOSIGNAL stops a send to a closed peer from raising SIGPIPE; the send just fails
            // and the reply ends.
            ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    Handler handler_;
    std::chrono::steady_clock::time_point deadline_;
    int listen_ = -1;
    int port_ = 0;
    // Atomic because stop writes it on the test's thread while run reads it on the server thread.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // Mutable so the const requests() can lock it. It guards only requests_.
    mutable std::mutex mutex_;
    std::vector<HttpExchange> requests_;
};

}  // namespace korvala::test
