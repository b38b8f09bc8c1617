// The session server relaying frame lines between the participants of 100
// sessions, against a plain TCP echo server carrying the same lines over
// the same number of connections in the same run; and a host's view frames
// reaching two guests through the real transport and session server, their
// latency beside a plain TCP echo round trip measured in the same run.

#include <benchmark/benchmark.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coviewing/connection.h"
#include "coviewing/frame.h"
#include "coviewing/frame_receiver.h"
#include "coviewing/session_server_settings.h"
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

// True once a line from one member reaches another, so that the server has
// taken both in; what the joining sent is then read away from every member.
bool settled(Socket& from, Socket& to, const std::vector<Socket*>& members,
             const std::string& line) {
    bool joined = false;
    for (int attempt = 0; attempt < 200 && !joined; ++attempt) {
        from.sendAll(line);
        char c;
        joined = recv(to.fd(), &c, 1, MSG_DONTWAIT) == 1;
        if (!joined)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!joined)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    char buffer[65536];
    for (Socket* m : members) {
        while (recv(m->fd(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
    return true;
}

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
        if (!settled(senders[s], receivers[s], {&receivers[s]}, line)) {
            state.SkipWithError("a participant never joined");
            break;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (auto& s : senders)
            s.sendAll(line);
        for (auto& r : receivers)
            if (!readExactly(r, line.size()))
                state.SkipWithError("relay broke");
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations() * kSessions);
    server.stop();
    serving.join();
    // Lines delivered per second against the goal of 100,000 (>= 1 meets it).
    const double perSecond = seconds > 0 ? double(state.iterations()) * kSessions / seconds : 0;
    state.counters["lines_per_s"] = perSecond;
    state.counters["per_goal_100k"] = perSecond / 100000.0;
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

// Two hundred participants in fifty sessions: per round every host sends a
// view and every guest its pointer, and each line reaches the three others
// of its session. The peer carries the same number of lines over as many
// connections to a TCP echo server: each connection sends three and reads
// them back.
constexpr int kLoadSessions = 50;
constexpr int kLoadMembers = 4;

void BM_SessionServerLoad200(benchmark::State& state) {
    // The server reads each line once and writes it to three connections;
    // the echo reads three lines and writes them back at once.
    state.SetLabel("ratio<=4");
    korvala::sessionserver::SessionServer server;
    if (!server.listen()) {
        state.SkipWithError("cannot listen");
        return;
    }
    std::thread serving([&] { server.run(); });
    std::vector<std::vector<Socket>> sessions(kLoadSessions);
    const std::string line = frameLine();
    for (int s = 0; s < kLoadSessions; ++s) {
        const std::string hello = "load-" + std::to_string(s) + "\r\n";
        for (int m = 0; m < kLoadMembers; ++m) {
            sessions[s].push_back(korvala::platform::connectTcp("127.0.0.1", server.port(), 5000));
            sessions[s].back().sendAll(hello);
        }
    }
    // Every member must have joined before timing: the last one's line
    // reaches the first.
    for (auto& members : sessions) {
        std::vector<Socket*> all;
        for (auto& m : members)
            all.push_back(&m);
        if (!settled(members.back(), members.front(), all, line)) {
            state.SkipWithError("a participant never joined");
            break;
        }
    }
    for (auto _ : state) {
        for (auto& members : sessions) {
            for (auto& m : members)
                m.sendAll(line);
        }
        for (auto& members : sessions) {
            for (auto& m : members) {
                if (!readExactly(m, line.size() * (kLoadMembers - 1)))
                    state.SkipWithError("relay broke");
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kLoadSessions * kLoadMembers * (kLoadMembers - 1));
    server.stop();
    serving.join();
}
BENCHMARK(BM_SessionServerLoad200)->UseRealTime();

void BM_SessionServerLoad200PeerTcpEcho(benchmark::State& state) {
    EchoServer echo;
    std::vector<Socket> clients;
    for (int c = 0; c < kLoadSessions * kLoadMembers; ++c)
        clients.push_back(korvala::platform::connectTcp("127.0.0.1", echo.port(), 5000));
    const std::string lines = frameLine() + frameLine() + frameLine();
    for (auto _ : state) {
        for (auto& c : clients)
            c.sendAll(lines);
        for (auto& c : clients)
            if (!readExactly(c, lines.size()))
                state.SkipWithError("echo broke");
    }
    state.SetItemsProcessed(state.iterations() * kLoadSessions * kLoadMembers * (kLoadMembers - 1));
}
BENCHMARK(BM_SessionServerLoad200PeerTcpEcho)->UseRealTime();

using Clock = std::chrono::steady_clock;

double microsSince(Clock::time_point origin) {
    return std::chrono::duration<double, std::micro>(Clock::now() - origin).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto i = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(i, values.size() - 1)];
}

// A guest's viewer: when each view arrived against when the host sent it
// (the sender's clock in d[0], microseconds; one process, one clock).
class ArrivalRecorder final : public Nimbrel::IFrameReceiver {
public:
    explicit ArrivalRecorder(Clock::time_point origin) : origin_(origin) {}
    void startDynamics(bool) override {}
    void stopDynamics(bool) override {}
    void applyFrame(const Nimbrel::FrameEvent& frame) override {
        if (frame.type != Nimbrel::kFrame)
            return;
        const double now = microsSince(origin_);
        std::lock_guard<std::mutex> guard(mutex_);
        latencies_.push_back(now - frame.d[0]);
        if (latencies_.size() == 1)
            first_ = now;
        last_ = now;
        arrived_.notify_all();
    }
    bool waitFor(std::size_t n, long timeoutMs) {
        std::unique_lock<std::mutex> guard(mutex_);
        return arrived_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [&] { return latencies_.size() >= n; });
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        latencies_.clear();
    }
    std::vector<double> latencies() {
        std::lock_guard<std::mutex> guard(mutex_);
        return latencies_;
    }
    // Views applied per second between the first and the last.
    double rate() {
        std::lock_guard<std::mutex> guard(mutex_);
        return latencies_.size() > 1 && last_ > first_
                   ? double(latencies_.size() - 1) * 1e6 / (last_ - first_)
                   : 0;
    }

private:
    const Clock::time_point origin_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<double> latencies_;
    double first_ = 0, last_ = 0;
};

Nimbrel::FrameData viewFrame(Clock::time_point origin, bool key) {
    Nimbrel::FrameData f = Nimbrel::createFrame(Nimbrel::kFrame);
    for (int i = 1; i < 36; ++i)
        f.d[i] = 0.125 * i - 1.0;
    f.setText(key ? "1" : "0");
    f.d[0] = microsSince(origin);
    return f;
}

constexpr int kViewsAt60Fps = 240;
constexpr int kFlatOutViews = 3000;

// A host drags at 60 frames a second; two guests follow through the real
// transport and the session server on loopback. Beside it, a plain TCP echo
// round trip of the same line at the same pace: the goal is the guests' p99
// within 3 times the echo's p99. Then the host sends key frames flat out
// and the rate a guest applies them is reported.
void BM_HostToGuestViewLatency(benchmark::State& state) {
    const auto origin = Clock::now();
    const std::string line = frameLine();
    std::vector<double> echoTrips;
    {
        EchoServer echo;
        Socket client = korvala::platform::connectTcp("127.0.0.1", echo.port(), 5000);
        auto next = Clock::now();
        for (int i = 0; i < kViewsAt60Fps; ++i) {
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
            const double start = microsSince(origin);
            client.sendAll(line);
            if (!readExactly(client, line.size())) {
                state.SkipWithError("echo broke");
                return;
            }
            echoTrips.push_back(microsSince(origin) - start);
        }
    }

    korvala::sessionserver::SessionServer server;
    if (!server.listen()) {
        state.SkipWithError("cannot listen");
        return;
    }
    std::thread serving([&] { server.run(); });
    Nimbrel::SessionServerSettings::instance().set("127.0.0.1", server.port());
    const auto session = korvala::platform::Guid::generate();
    ArrivalRecorder hostSide(origin), guestA(origin), guestB(origin);
    double p50 = 0, p99 = 0, applied60 = 0, flatOut = 0;
    bool ok = true;
    {
        Nimbrel::CoViewingConnection host, a, b;
        auto join = [&](Nimbrel::CoViewingConnection& c, ArrivalRecorder& r) {
            c.ensureEnds();
            c.sending()->proxyDiscovery = nullptr;
            c.connect(session, &r, 0);
        };
        join(host, hostSide);
        join(a, guestA);
        join(b, guestB);
        // Everyone is in the session once a key frame reaches both guests.
        bool joined = false;
        for (int attempt = 0; attempt < 500 && !joined; ++attempt) {
            host.send(viewFrame(origin, true));
            joined = guestA.waitFor(1, 10) && guestB.waitFor(1, 10);
        }
        host.waitDrained();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        guestA.clear();
        guestB.clear();
        ok = joined;

        if (ok) {
            auto next = Clock::now();
            for (int i = 0; i < kViewsAt60Fps; ++i) {
                next += std::chrono::microseconds(16667);
                std::this_thread::sleep_until(next);
                host.send(viewFrame(origin, false));
            }
            guestA.waitFor(kViewsAt60Fps, 2000);
            guestB.waitFor(kViewsAt60Fps, 2000);
            std::vector<double> all = guestA.latencies();
            const auto more = guestB.latencies();
            all.insert(all.end(), more.begin(), more.end());
            p50 = percentile(all, 0.50);
            p99 = percentile(all, 0.99);
            applied60 = double(all.size()) / (2.0 * kViewsAt60Fps);

            guestA.clear();
            guestB.clear();
            for (int i = 0; i < kFlatOutViews; ++i)
                host.send(viewFrame(origin, true));
            ok = guestA.waitFor(kFlatOutViews, 20000) && guestB.waitFor(kFlatOutViews, 20000);
            flatOut = std::min(guestA.rate(), guestB.rate());
        }
    }
    server.stop();
    serving.join();
    if (!ok) {
        state.SkipWithError("the guests did not receive the host's views");
        return;
    }
    for (auto _ : state) {
    }
    const double echo50 = percentile(echoTrips, 0.50), echo99 = percentile(echoTrips, 0.99);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    state.counters["echo_p50_us"] = echo50;
    state.counters["echo_p99_us"] = echo99;
    // Goal: <= 3.
    state.counters["p99_per_echo_p99"] = echo99 > 0 ? p99 / echo99 : 0;
    // Goal: 1 (every view of a 60 fps drag applied on both guests).
    state.counters["applied_at_60fps"] = applied60;
    state.counters["flat_out_applied_per_s"] = flatOut;
    char label[160];
    std::snprintf(label, sizeof label, "p99 %.2fx echo (goal <= 3): %s; applied %.3f at 60 fps",
                  echo99 > 0 ? p99 / echo99 : 0.0,
                  echo99 > 0 && p99 <= 3 * echo99 ? "met" : "MISSED", applied60);
    state.SetLabel(label);
}
BENCHMARK(BM_HostToGuestViewLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
