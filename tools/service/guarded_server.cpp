/*
 * Serves each connection itself so that ConnectionLimits can be enforced. process_and_close_socket
 * counts connections per peer address and answers 429 over the limit. Otherwise it wraps the
 * socket in a GuardedStream and serves keep-alive requests on it one after another. GuardedStream
 * buffers its reads and knows whether headers or a body are being read (beginRequest, then
 * beginBody from the callback given to process_request). It fails a read once the header deadline,
 * the header size or the body's time allowance runs out. Worker threads share perClient_, which
 * mutex_ guards.
 */
#include "tools/service/guarded_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/socket.h"

namespace korvala::service {

namespace {

using Clock = std::chrono::steady_clock;

// Leaves ip and port as they were when the address cannot be found.
void endpoint(int fd, bool peer, std::string& ip, int& port) {
    std::uint16_t p = 0;
    if (platform::endpointOf(fd, peer, ip, p))
        port = p;
}

// Retries after EINTR with the full wait again. The wait is clamped to 0..2^30 ms, so a negative
// duration polls without waiting.
int pollFor(int fd, short events, Clock::duration wait) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    pollfd p{fd, events, 0};
    int rc;
    do
        rc = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30)));
    while (rc < 0 && errno == EINTR);
    return rc;
}

// The socket as the server's request parser reads it: buffered, and failing
// a read once the request breaks its deadline, its header size or the least
// rate of its body.
class GuardedStream : public httplib::Stream {
public:
    GuardedStream(int fd, const ConnectionLimits& limits, Clock::duration readTimeout,
                  Clock::duration writeTimeout)
        : fd_(fd), limits_(limits), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

    // Waits for the next request's first byte, looking up every 100 ms
    // whether the server is stopping.
    template <class Stopping>
    bool awaitRequest(Clock::duration idle, Stopping stopping) {
        // Waits at most idle for the first byte of the next request.
        const auto until = Clock::now() + idle;
        // Bytes already buffered, such as a request sent right behind the previous one, count as
        // the next request at once.
        while (begin_ == end_ && !stopping()) {
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero())
                return false;
            // Wakes at least every 100 ms, so a server that is stopping is noticed within that
            // time.
            const int rc = pollFor(fd_, POLLIN,
                                   std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
            if (rc < 0)
                return false;
            if (rc > 0)
                return true;
        }
        // Gives false when the server stopped with nothing buffered.
        return begin_ != end_;
    }

    // The header deadline counts from now, and the header byte count starts again at 0 for every
    // request on the connection.
    void beginRequest() {
        headers_ = true;
        headerBytes_ = 0;
        deadline_ = Clock::now() + limits_.headerDeadline;
    }
    // A request that broke a limit: the connection is not kept for another.
    bool broken() const { return broken_; }

    // Switches the accounting to the body. Body bytes are counted from here against the time that
    // wait allows.
    void beginBody() {
        headers_ = false;
        bodyStart_ = Clock::now();
        bodyBytes_ = 0;
    }

    bool is_readable() const override { return begin_ != end_ || wait(POLLIN) > 0; }
    bool is_writable() const override { return pollFor(fd_, POLLOUT, writeTimeout_) > 0; }

    // Refills the 16 KiB buffer only when it is empty. A wait that times out or fails marks the
    // connection broken and fails the read. A recv result of 0 (the peer closed) or less is
    // returned as it is.
    ssize_t read(char* ptr, size_t size) override {
        if (begin_ == end_) {
            if (wait(POLLIN) <= 0) {
                broken_ = true;
                return -1;
            }
            ssize_t n;
            do
                n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, end_ - begin_);
        std::copy(buffer_ + begin_, buffer_ + begin_ + n, ptr);
        begin_ += n;
        // Header bytes count what the parser takes from the buffer, so a request line and headers
        // over maxHeaderBytes (64 KiB by default) fail the read.
        if (headers_ && (headerBytes_ += n) > limits_.maxHeaderBytes) {
            broken_ = true;
            return -1;
        }
        if (!headers_)
            bodyBytes_ += n;
        return static_cast<ssize_t>(n);
    }

    // Waits up to the write time-out before each send. MSG_NOSIGNAL turns a peer that has gone
    // into an error return instead of a SIGPIPE.
    ssize_t write(const char* ptr, size_t size) override {
        if (pollFor(fd_, POLLOUT, writeTimeout_) <= 0)
            return -1;
        ssize_t n;
        do
            n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        endpoint(fd_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        endpoint(fd_, false, ip, port);
    }
    socket_t socket() const override { return fd_; }

private:
    // Ready within the read time-out and what is left of the request's time.
    int wait(short events) const {
        auto limit = readTimeout_;
        if (headers_) {
            limit = std::min<Clock::duration>(limit, deadline_ - Clock::now());
        } else {
            const auto allowed =
                limits_.bodyGrace +
                std::chrono::milliseconds(bodyBytes_ * 1000 /
                                          std::max<std::size_t>(limits_.minBodyRate, 1));
            limit = std::min<Clock::duration>(limit, bodyStart_ + allowed - Clock::now());
        }
        if (limit <= Clock::duration::zero())
            return 0;
        return pollFor(fd_, events, limit);
    }

    int fd_;
    const ConnectionLimits& limits_;
    Clock::duration readTimeout_, writeTimeout_;
    char buffer_[16384];
    std::size_t begin_ = 0, end_ = 0;
    bool headers_ = true;
    bool broken_ = false;
    std::size_t headerBytes_ = 0, bodyBytes_ = 0;
    // Before beginRequest, the header deadline is the latest possible time, so it never cuts a
    // wait short.
    Clock::time_point deadline_ = Clock::time_point::max(), bodyStart_;
};

}  // namespace

// Gives the server a thread pool of limits.workers threads, which bounds how many connections are
// served at once.
GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {
    const std::size_t workers = limits_.workers;
    new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
}

// Does nothing before the server socket is bound.
void GuardedServer::widenBacklog() {
    // Listening again on a listening socket only changes its queue's length.
    if (svr_sock_ != INVALID_SOCKET)
        ::listen(svr_sock_, SOMAXCONN);
}

// A connection is admitted only while its address holds fewer than maxPerClient connections. It is
// released from the count whatever way serving ends, and the socket is always shut down and closed
// here. Returns the result of the last request served.
bool GuardedServer::process_and_close_socket(socket_t sock) {
    std::string client;
    int port = 0;
    endpoint(sock, true, client, port);
    bool admitted = false;
    {
        std::lock_guard lock(mutex_);
        // operator[] creates a 0 entry for a new address. The else branch removes that entry again
        // when it was created at 0 but not admitted.
        if (perClient_[client] < limits_.maxPerClient) {
            ++perClient_[client];
            admitted = true;
        } else if (perClient_[client] == 0) {
            perClient_.erase(client);
        }
    }
    bool ret = false;
    if (!admitted) {
        static const char kBusy[] =
            "HTTP/1.1 429 Too Many Requests\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::send(sock, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
        const auto seconds = [](time_t s, time_t us) {
            return std::chrono::seconds(s) + std::chrono::microseconds(us);
        };
        GuardedStream stream(sock, limits_, seconds(read_timeout_sec_, read_timeout_usec_),
                             seconds(write_timeout_sec_, write_timeout_usec_));
        // At most keep_alive_max_count_ requests per connection. The last one is passed count ==
        // 1, which tells the library that the connection closes after it.
        for (std::size_t count = keep_alive_max_count_; count > 0; --count) {
            if (!stream.awaitRequest(std::chrono::seconds(keep_alive_timeout_sec_),
                                     [this] { return svr_sock_ == INVALID_SOCKET; }))
                break;
            stream.beginRequest();
            bool closed = false;
            ret = process_request(stream, count == 1, closed,
                                  [&stream](httplib::Request&) { stream.beginBody(); });
            // A request that broke a limit ends the connection even when the library would keep it
            // open.
            if (!ret || closed || stream.broken())
                break;
        }
        std::lock_guard lock(mutex_);
        // The entry is erased at 0, so addresses without open connections leave no trace in the
        // map.
        if (--perClient_[client] == 0)
            perClient_.erase(client);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ret;
}

}  // namespace korvala::service
