// The session server relaying frame lines between the participants of 100
// sessions, against a plain TCP echo server carrying the same lines over
// the same number of connections in the same run.

#include <benchmark/benchmark.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "coviewing/frame.h"
#include "platform/socket.h"
#include "tools/session-server/session_server.h"

namespace {

using korvala::platform::Socket;

constexpr int kSessions = 100;

std::string frameLine() {
    Nimbrel::FrameData f = Nimbrel::createFrame(Nimbrel::kFrame);
    for (int i = 0; i < 36; ++i)
        f.d[i] = 0.125 * i - 1.0;
    f.setText("0");
    return Nimbrel::formatFrame(f);
}

bool readExactly(Socket& s, std::size_t n) {
    char buffer[4096];
    while (n > 0) {
        long got = s.receive(buffer, std::min(n, sizeof buffer));
        if (got <= 0)
            return false;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Echoes every byte back on its own connection.
class EchoServer {
public:
    EchoServer() : listener_(korvala::platform::listenTcp("127.0.0.1", 0)) {
        thread_ = std::thread([this] { run(); });
    }
    ~EchoServer() {
        stop_ = true;
        Socket wake = korvala::platform::connectTcp("127.0.0.1", port(), 1000);
        thread_.join();
    }
    std::uint16_t port() const { return listener_.localPort(); }

private:
    void run() {
        int ep = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listener_.fd();
        epoll_ctl(ep, EPOLL_CTL_ADD, listener_.fd(), &ev);
        std::vector<std::unique_ptr<Socket>> clients;
        epoll_event events[64];
        char buffer[16384];
        while (!stop_) {
            int n = epoll_wait(ep, events, 64, 100);
            for (int i = 0; i < n; ++i) {
                int fd = events[i].data.fd;
                if (fd == listener_.fd()) {
                    clients.push_back(std::make_unique<Socket>(listener_.accept()));
                    ev.data.fd = clients.back()->fd();
                    epoll_ctl(ep, EPOLL_CTL_ADD, ev.data.fd, &ev);
                    continue;
                }
                ssize_t got = recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                    continue;
                }
                korvala::platform::writeAll(fd, std::string_view(buffer, got));
            }
        }
        close(ep);
    }

    Socket listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_SessionServerRelay(benchmark::State& state) {
    state.SetLabel("ratio<=2");
    korvala::sessionserver::SessionServer server;
    if (!server.listen()) {
        state.SkipWithError("cannot listen");
        return;
    }
    std::thread serving([&] { server.run(); });
    std::vector<Socket> senders, receivers;
    for (int s = 0; s < kSessions; ++s) {
        const std::string hello = "session-" + std::to_string(s) + "\r\n";
        senders.push_back(korvala::platform::connectTcp("127.0.0.1", server.port(), 5000));
        receivers.push_back(korvala::platform::connectTcp("127.0.0.1", server.port(), 5000));
        senders.back().sendAll(hello);
        receivers.back().sendAll(hello);
    }
    const std::string line = frameLine();
    // Both participants of every session must have joined before timing.
    for (int s = 0; s < kSessions; ++s) {
        bool joined = false;
        for (int attempt = 0; attempt < 200 && !joined; ++attempt) {
            senders[s].sendAll(line);
            char c;
            joined = recv(receivers[s].fd(), &c, 1, MSG_DONTWAIT) == 1;
            if (!joined)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!joined) {
            state.SkipWithError("a participant never joined");
            break;
        }
        // Read away the rest of what the join sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        char buffer[65536];
        while (recv(receivers[s].fd(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
    for (auto _ : state) {
        for (auto& s : senders)
            s.sendAll(line);
        for (auto& r : receivers)
            if (!readExactly(r, line.size()))
                state.SkipWithError("relay broke");
    }
    state.SetItemsProcessed(state.iterations() * kSessions);
    server.stop();
    serving.join();
}
BENCHMARK(BM_SessionServerRelay)->UseRealTime();

void BM_SessionServerRelayPeerTcpEcho(benchmark::State& state) {
    EchoServer echo;
    std::vector<Socket> clients;
    for (int s = 0; s < kSessions; ++s)
        clients.push_back(korvala::platform::connectTcp("127.0.0.1", echo.port(), 5000));
    const std::string line = frameLine();
    for (auto _ : state) {
        for (auto& c : clients)
            c.sendAll(line);
        for (auto& c : clients)
            if (!readExactly(c, line.size()))
                state.SkipWithError("echo broke");
    }
    state.SetItemsProcessed(state.iterations() * kSessions);
}
BENCHMARK(BM_SessionServerRelayPeerTcpEcho)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
