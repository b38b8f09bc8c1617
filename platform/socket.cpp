/*
 * Wraps POSIX TCP sockets and file descriptors. A Socket keeps its descriptor in an atomic that
 * close and move exchange with -1, so exactly one caller gets the real value to close. Every
 * blocking call retries on EINTR. listenTcp and connectTcp resolve through getaddrinfo; connectTcp
 * bounds each attempt with poll on a non-blocking socket. An Interrupter pairs an eventfd with a
 * flag so another thread can wake waitReadable, which LineReader calls before each read; a
 * triggered Interrupter therefore ends any line read in progress.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvala::platform {

namespace {
void setError(std::string* error, const std::string& text) {
    if (error)
        *error = text;
}
}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    // Guards against self-move, which would otherwise close the descriptor about to be taken.
    if (this != &other) {
        close();
        fd_.store(other.fd_.exchange(-1));
    }
    return *this;
}

void Socket::close() {
    // The exchange ensures that only one of several concurrent closers sees the real descriptor.
    int fd = fd_.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

void Socket::shutdownBoth() {
    // The descriptor stays open, so threads still using its number keep a valid one until close.
    int fd = fd_.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

bool Socket::sendAll(std::string_view data) {
    int fd = fd_.load();
    while (!data.empty()) {
        if (fd < 0)
            return false;
        // MSG_NOSIGNAL makes writing to a closed peer fail with an error instead of raising
        // SIGPIPE. Partial sends continue from the remainder.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte send counts as failure, so the loop cannot spin.
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

long Socket::receive(char* buffer, std::size_t size) {
    for (;;) {
        // Reloaded on each retry, so a close from another thread ends the loop with -1.
        int fd = fd_.load();
        if (fd < 0)
            return -1;
        ssize_t n = ::recv(fd, buffer, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

std::uint16_t Socket::localPort() const {
    std::string address;
    std::uint16_t port = 0;
    // Uses getsockname; after listening on port 0, this reports the port the system chose.
    return endpointOf(fd(), false, address, port) ? port : 0;
}

bool endpointOf(int fd, bool peer, std::string& address, std::uint16_t& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    auto* a = reinterpret_cast<sockaddr*>(&addr);
    // len is in/out: the buffer size going in, the address size coming out.
    if ((peer ? ::getpeername(fd, a, &len) : ::getsockname(fd, a, &len)) != 0)
        return false;
    // INET6_ADDRSTRLEN also fits any IPv4 text.
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto& in4 = reinterpret_cast<const sockaddr_in&>(addr);
        ::inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
        port = ntohs(in4.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    } else {
        // Other families, such as Unix-domain sockets, have no address of this form.
        return false;
    }
    address = text;
    return true;
}

Socket Socket::accept() const {
    for (;;) {
        // SOCK_CLOEXEC is set atomically with the accept. A failure returns Socket(-1), which is
        // invalid.
        int fd = ::accept4(this->fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR)
            continue;
        return Socket(fd);
    }
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // Partial writes are resumed; a zero-byte write counts as failure.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

Socket listenTcp(const std::string& address, std::uint16_t port, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST and AI_NUMERICSERV rule out name lookups, so the address must be a literal.
    // Only the first result is used.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0) {
        setError(error, address + ": " + gai_strerror(rc));
        return Socket();
    }
    Socket s(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
    int yes = 1;
    // The steps short-circuit, so errno still belongs to the step that failed. SO_REUSEADDR lets
    // the port be bound again while old connections linger. The backlog is 16.
    bool ok = s.valid() && ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
              ::bind(s.fd(), found->ai_addr, found->ai_addrlen) == 0 && ::listen(s.fd(), 16) == 0;
    ::freeaddrinfo(found);
    if (!ok) {
        setError(error, address + ":" + service + ": " + std::strerror(errno));
        return Socket();
    }
    return s;
}

Socket connectTcp(const std::string& host, std::uint16_t port, long timeoutMs, std::string* error,
                  int* errorNumber) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        setError(error, host + ": " + gai_strerror(rc));
        if (errorNumber)
            *errorNumber = EINVAL;
        return Socket();
    }
    std::string lastError = "no address";
    int lastErrno = EADDRNOTAVAIL;
    // Tries each resolved address in order and returns the first that connects. lastError and
    // lastErrno keep the last failure; a failed socket() call does not update them.
    for (addrinfo* a = found; a; a = a->ai_next) {
        Socket s(
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!s.valid())
            continue;
        int rc = ::connect(s.fd(), a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{s.fd(), POLLOUT, 0};
            // On readiness, SO_ERROR gives the connect outcome. On time-out or poll error, soError
            // stays ETIMEDOUT.
            rc = ::poll(&p, 1, timeoutMs < 0 ? -1 : static_cast<int>(timeoutMs));
            int soError = ETIMEDOUT;
            socklen_t len = sizeof soError;
            if (rc == 1)
                ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &soError, &len);
            // errno is set so that the shared failure path below reports this attempt's error.
            errno = soError;
            rc = soError == 0 ? 0 : -1;
        }
        if (rc == 0) {
            ::fcntl(s.fd(), F_SETFL, ::fcntl(s.fd(), F_GETFL) & ~O_NONBLOCK);
            int yes = 1;
            ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            ::freeaddrinfo(found);
            return s;
        }
        lastErrno = errno;
        lastError = std::strerror(errno);
    }
    ::freeaddrinfo(found);
    setError(error, host + ":" + service + ": " + lastError);
    if (errorNumber)
        *errorNumber = lastErrno;
    return Socket();
}

// Non-blocking, so trigger's write can never block.
Interrupter::Interrupter() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Interrupter::~Interrupter() {
    if (fd_ >= 0)
        ::close(fd_);
}

void Interrupter::trigger() {
    // The flag is set before the write, so a waiter woken by the eventfd sees it. The counter is
    // never read back, so the eventfd stays readable.
    triggered_.store(true);
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

int waitReadable(int fd, const Interrupter& interrupter, long timeoutMs) {
    pollfd p[2] = {{fd, POLLIN, 0}, {interrupter.fd(), POLLIN, 0}};
    for (;;) {
        // An already triggered interrupter returns before any poll.
        if (interrupter.triggered())
            return -1;
        int rc = ::poll(p, 2, timeoutMs < 0 ? -1 : static_cast<int>(timeoutMs));
        if (rc < 0 && errno == EINTR)
            continue;
        // Interruption wins even when fd is readable too.
        if (rc < 0 || (p[1].revents & POLLIN) || interrupter.triggered())
            return -1;
        if (rc == 0)
            return 0;
        // POLLHUP and POLLERR also land here, leaving the following read to report end of stream
        // or the error.
        return 1;
    }
}

bool LineReader::readLine(std::string& line, const Interrupter& interrupter) {
    for (;;) {
        std::size_t end = buffer_.find('\n');
        // A line feed within max_ bytes ends a line; otherwise a full buffer is cut at max_. With
        // max_ 4, "abcdef" gives "abcd" and keeps "ef"; "abcd\n" gives "abcd".
        bool whole = end != std::string::npos && end <= max_;
        if (whole || buffer_.size() >= max_) {
            std::size_t take = whole ? end : max_;
            line.assign(buffer_, 0, take);
            buffer_.erase(0, whole ? end + 1 : take);
            // A piece cut at max_ that ends in "\r" also loses it.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        // Waiting before each read is what lets the interrupter stop a reader; there is no
        // time-out here.
        if (waitReadable(fd_, interrupter) != 1)
            return false;
        char chunk[4096];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A last line without its line feed still counts.
            if (buffer_.empty())
                return false;
            // The leftover bytes become the line, and the buffer is left empty.
            line.swap(buffer_);
            buffer_.clear();
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace korvala::platform
