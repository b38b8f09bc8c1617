/*
 * Runs a single-threaded TCP relay on epoll, in which the first newline-ended line of each
 * connection names a session and every later line is copied to the other members of that session.
 * SessionServer::listen opens the listening socket, the epoll set and an eventfd; run dispatches
 * events until stop writes to the eventfd. Impl owns every Connection through connections, keyed
 * by fd, while sessions holds only raw pointers to them. Closing is deferred: a handler only marks
 * a connection, and closeMarked frees it after the whole event batch, so pointers held during
 * dispatch stay valid. queued is the total of unsent bytes across all connections.
 */
#include "tools/session-server/session_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/socket.h"

namespace korvala::sessionserver {

namespace {

using Clock = std::chrono::steady_clock;

struct Connection;
using Session = std::unordered_set<Connection*>;

// Per-socket state; sent output is not erased on each partial send but skipped through
// outputOffset, and flush compacts it.
struct Connection {
    int fd = -1;
    std::string client;  // the peer's address
    // Received bytes not yet part of a complete line; after handleLines only a trailing partial
    // line, at most maxLineLength bytes, remains.
    std::string input;
    // Bytes still to write start at outputOffset.
    std::string output;
    std::size_t outputOffset = 0;
    // Set once the first line is accepted as a session name; until then helloDeadline applies and
    // anyUnnamed keeps run's epoll timeout short.
    bool named = false;
    std::string sessionName;
    Clock::time_point helloDeadline;
    // Mirrors whether EPOLLOUT is registered, so updateInterest calls epoll_ctl only when this
    // changes.
    bool wantsWrite = false;
    // Set by markClosing; the connection stays in every map until closeMarked runs.
    bool closing = false;

    // Unsent byte count, e.g. output of 100 bytes with outputOffset 40 gives 60.
    std::size_t pending() const { return output.size() - outputOffset; }
};

// With these values a silent peer is dropped about 60 + 3 × 10 = 90 seconds after its last
// traffic; TCP_NODELAY sends short lines without delay. Failed setsockopt calls leave the defaults
// in place.
void enableKeepAlive(int fd) {
    // Peers that vanish without a word (half-open connections) are found by
    // the keep-alive probes rather than kept for ever.
    int yes = 1, idle = 60, interval = 10, count = 3;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

}  // namespace

struct SessionServer::Impl {
    SessionServerOptions options;
    int listenFd = -1;
    int epollFd = -1;
    int wakeFd = -1;
    std::unordered_map<int, std::unique_ptr<Connection>> connections;
    std::unordered_map<std::string, Session> sessions;
    // Open connections per peer address, checked against maxPerClient; closeMarked removes an
    // entry when it reaches zero.
    std::unordered_map<std::string, std::size_t> perClient;
    // Raised in relay, lowered in flush and closeMarked, so it stays equal to the sum of pending()
    // over all connections.
    std::size_t queued = 0;  // bytes waiting for all participants
    // Connections marked during the current batch; they are closed together so that pointers held
    // by loops over sessions and events stay valid.
    std::vector<Connection*> toClose;

    // Atomic so that stats() may read them from another thread while run updates them.
    std::atomic<std::uint64_t> accepted{0}, closed{0}, linesRelayed{0}, slowDisconnected{0},
        malformedDisconnected{0}, helloTimeouts{0}, refused{0};

    ~Impl() {
        for (auto& [fd, c] : connections)
            ::close(fd);
        if (listenFd >= 0)
            ::close(listenFd);
        if (epollFd >= 0)
            ::close(epollFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    // Idempotent; pushing the same connection twice would close its fd twice and decrement
    // perClient and queued twice.
    void markClosing(Connection* c) {
        if (!c->closing) {
            c->closing = true;
            toClose.push_back(c);
        }
    }

    // Undoes each registration of a marked connection: session membership (dropping an emptied
    // session), epoll, its share of queued, its per-client count, then the fd, and finally the
    // Connection itself.
    void closeMarked() {
        for (Connection* c : toClose) {
            if (c->named) {
                auto it = sessions.find(c->sessionName);
                if (it != sessions.end()) {
                    it->second.erase(c);
                    if (it->second.empty())
                        sessions.erase(it);
                }
            }
            ::epoll_ctl(epollFd, EPOLL_CTL_DEL, c->fd, nullptr);
            queued -= c->pending();
            if (auto count = perClient.find(c->client);
                count != perClient.end() && --count->second == 0)
                perClient.erase(count);
            // The fd is copied because erasing the map entry destroys c.
            int fd = c->fd;
            ::close(fd);
            connections.erase(fd);
            ++closed;
        }
        toClose.clear();
    }

    // EPOLLOUT is requested only while output is pending, so a writable socket with nothing to
    // send does not wake the loop.
    void updateInterest(Connection* c) {
        bool want = c->pending() > 0;
        if (want == c->wantsWrite)
            return;
        c->wantsWrite = want;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | (want ? EPOLLOUT : 0u);
        ev.data.fd = c->fd;
        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, c->fd, &ev);
    }

    void flush(Connection* c) {
        while (c->pending() > 0) {
            // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
            // SIGPIPE; EAGAIN leaves the rest for the next EPOLLOUT event.
            ssize_t n =
                ::send(c->fd, c->output.data() + c->outputOffset, c->pending(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n <= 0) {
                markClosing(c);
                return;
            }
            c->outputOffset += static_cast<std::size_t>(n);
            queued -= static_cast<std::size_t>(n);
        }
        // Compaction: a drained buffer is reset; otherwise the sent prefix is erased once it
        // exceeds 64 KiB and half the buffer, e.g. 120 KiB sent of 200 KiB leaves 80 KiB at offset
        // 0.
        if (c->pending() == 0) {
            c->output.clear();
            c->outputOffset = 0;
        } else if (c->outputOffset > (64u << 10) && c->outputOffset * 2 > c->output.size()) {
            c->output.erase(0, c->outputOffset);
            c->outputOffset = 0;
        }
        updateInterest(c);
    }

    // The sender and connections already closing are skipped. A receiver with nothing pending
    // always gets the line; e.g. with queueLimit 4 MiB, one holding 4 MiB − 100 bytes is dropped
    // on a 200-byte line.
    void relay(Connection* from, std::string_view line) {
        auto it = sessions.find(from->sessionName);
        if (it == sessions.end())
            return;
        // Counted once per line, however many receivers there are.
        ++linesRelayed;
        for (Connection* to : it->second) {
            if (to == from || to->closing)
                continue;
            // One that keeps up is always served; one that is behind is let
            // go when its own queue or everyone's together would be too long.
            if (to->pending() > 0 && (to->pending() + line.size() > options.queueLimit ||
                                      queued + line.size() > options.queueBudget)) {
                ++slowDisconnected;
                markClosing(to);
                continue;
            }
            // Only a buffer that was empty is flushed at once; a non-empty one already has
            // EPOLLOUT registered and drains from run.
            bool wasEmpty = to->pending() == 0;
            to->output.append(line);
            queued += line.size();
            if (wasEmpty)
                flush(to);
        }
    }

    void handleLines(Connection* c) {
        std::size_t start = 0;
        for (;;) {
            std::size_t end = c->input.find('\n', start);
            if (end == std::string::npos)
                break;
            // The line keeps its '\n', so receivers get exactly the bytes sent.
            std::string_view line(c->input.data() + start, end + 1 - start);
            start = end + 1;
            // The limit includes the '\n': with 65536, 65535 characters plus the newline pass.
            if (line.size() > options.maxLineLength) {
                ++malformedDisconnected;
                markClosing(c);
                return;
            }
            if (!c->named) {
                // Drops the '\n' and an optional '\r', so CRLF clients name the same session.
                std::string_view name = line.substr(0, line.size() - 1);
                if (!name.empty() && name.back() == '\r')
                    name.remove_suffix(1);
                // A session's name is one token of visible ASCII (viewers send a
                // GUID); noise, a TLS hello or a browser's request is no name.
                if (name.empty() || std::any_of(name.begin(), name.end(), [](char ch) {
                        return static_cast<unsigned char>(ch) <= ' ' ||
                               static_cast<unsigned char>(ch) >= 0x7F;
                    })) {
                    ++malformedDisconnected;
                    markClosing(c);
                    return;
                }
                // operator[] creates the session when this is its first member.
                Session& session = sessions[std::string(name)];
                if (session.size() >= options.maxPerSession) {
                    ++refused;
                    markClosing(c);
                    return;
                }
                c->named = true;
                c->sessionName.assign(name);
                session.insert(c);
                // Lines that follow the name in the same read are relayed in this same call.
                continue;
            }
            relay(c, line);
            if (c->closing)
                return;
        }
        // Only the consumed prefix is removed, keeping a partial line for the next read.
        c->input.erase(0, start);
        // A partial line already longer than any allowed line is rejected now, before the rest
        // arrives.
        if (c->input.size() > options.maxLineLength) {
            ++malformedDisconnected;
            markClosing(c);
        }
    }

    // Reads until EAGAIN and handles lines after each chunk, so input never holds more than
    // maxLineLength plus one 16 KiB chunk.
    void readFrom(Connection* c) {
        char buffer[16384];
        for (;;) {
            ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // recv returns 0 on an orderly shutdown by the peer; that and any other error both
            // close the connection.
            if (n <= 0) {
                markClosing(c);
                return;
            }
            c->input.append(buffer, static_cast<std::size_t>(n));
            handleLines(c);
            if (c->closing)
                return;
        }
    }

    // Accepts until the non-blocking listener returns EAGAIN; ECONNABORTED means the peer left
    // before accept, so the loop tries the next one.
    void acceptAll() {
        for (;;) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;  // EAGAIN, or out of descriptors until some close
            }
            std::string client;
            std::uint16_t port = 0;
            korvala::platform::endpointOf(fd, true, client, port);
            if (connections.size() >= options.maxConnections ||
                perClient[client] >= options.maxPerClient) {
                // perClient[client] above inserts a zero entry for a new address; it is removed so
                // refused addresses do not accumulate.
                if (perClient[client] == 0)
                    perClient.erase(client);
                ++refused;
                ::close(fd);
                continue;
            }
            enableKeepAlive(fd);
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            c->client = client;
            c->helloDeadline = Clock::now() + std::chrono::milliseconds(options.helloTimeoutMs);
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.fd = fd;
            // On failure the socket is dropped before it is counted in connections or perClient,
            // so nothing needs undoing.
            if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
                ::close(fd);
                continue;
            }
            connections.emplace(fd, std::move(c));
            ++perClient[client];
            ++accepted;
        }
    }

    // Deadlines are checked once per loop pass, so with run's 100 ms timeout a connection is
    // dropped at most about 100 ms late.
    void expireHellos() {
        auto now = Clock::now();
        for (auto& [fd, c] : connections) {
            if (!c->named && !c->closing && now >= c->helloDeadline) {
                ++helloTimeouts;
                markClosing(c.get());
            }
        }
    }

    bool anyUnnamed() const {
        for (auto& [fd, c] : connections)
            if (!c->named)
                return true;
        return false;
    }
};

SessionServer::SessionServer(SessionServerOptions options) : impl_(new Impl) {
    impl_->options = std::move(options);
}

SessionServer::~SessionServer() {
    delete impl_;
}

// AI_NUMERICHOST avoids name lookup and only the first result is used; with port 0 the kernel
// chooses one, which getsockname reads back into port_.
bool SessionServer::listen(std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(impl_->options.port);
    if (int rc = ::getaddrinfo(impl_->options.address.c_str(), service.c_str(), &hints, &found);
        rc != 0)
        return fail(impl_->options.address + ": " + gai_strerror(rc));
    int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      found->ai_protocol);
    int yes = 1;
    bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
              ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 512) == 0;
    ::freeaddrinfo(found);
    if (!ok) {
        std::string text = impl_->options.address + ":" + service + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return fail(text);
    }
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    impl_->listenFd = fd;
    impl_->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // On this failure listenFd is already stored, so ~Impl closes it.
    if (impl_->epollFd < 0 || impl_->wakeFd < 0)
        return fail(std::string("epoll: ") + std::strerror(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, fd, &ev);
    ev.data.fd = impl_->wakeFd;
    ::epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, impl_->wakeFd, &ev);
    return true;
}

void SessionServer::run() {
    Impl& s = *impl_;
    std::vector<epoll_event> events(256);
    for (;;) {
        // While any connection is unnamed the wait wakes every 100 ms so expireHellos can run;
        // otherwise it blocks until an event arrives.
        int timeout = s.anyUnnamed() ? 100 : -1;
        int n = ::epoll_wait(s.epollFd, events.data(), static_cast<int>(events.size()), timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            // The rest of the batch is left unhandled and marked connections are closed by ~Impl.
            if (fd == s.wakeFd)
                return;
            if (fd == s.listenFd) {
                s.acceptAll();
                continue;
            }
            auto it = s.connections.find(fd);
            if (it == s.connections.end())
                continue;
            Connection* c = it->second.get();
            if (c->closing)
                continue;
            // Hangup and error events also go to readFrom, where recv reports them and the
            // connection is marked.
            if (events[i].events & EPOLLOUT)
                s.flush(c);
            if (!c->closing && (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
                s.readFrom(c);
        }
        // Both run after the whole batch, so Connection pointers stay valid throughout dispatch.
        s.expireHellos();
        s.closeMarked();
    }
}

void SessionServer::stop() {
    if (impl_->wakeFd >= 0) {
        std::uint64_t one = 1;
        // Writing to an eventfd is async-signal-safe; the result is ignored because any nonzero
        // count wakes epoll_wait.
        [[maybe_unused]] ssize_t n = ::write(impl_->wakeFd, &one, sizeof one);
    }
}

// Each counter is loaded separately, so the totals are not one consistent snapshot.
SessionServerStats SessionServer::stats() const {
    SessionServerStats out;
    out.accepted = impl_->accepted.load();
    out.closed = impl_->closed.load();
    out.linesRelayed = impl_->linesRelayed.load();
    out.slowDisconnected = impl_->slowDisconnected.load();
    out.malformedDisconnected = impl_->malformedDisconnected.load();
    out.helloTimeouts = impl_->helloTimeouts.load();
    out.refused = impl_->refused.load();
    return out;
}

}  // namespace korvala::sessionserver
