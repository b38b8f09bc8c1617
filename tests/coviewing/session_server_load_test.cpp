// Two hundred participants in fifty sessions through one session server:
// every host sends views and every guest its pointer, all lines arrive in
// order, and a participant that stops reading is let go while the others
// carry on. Latencies and throughput are reported, not judged.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/load_figures.h"
#include "tests/coviewing/loopback.h"

namespace {

using korvala::test::joinAndSettle;
using korvala::test::loadDuration;
using korvala::test::Peer;
using korvala::test::percentile;
using korvala::test::SessionServerProcess;
using Clock = std::chrono::steady_clock;

constexpr int kSessions = 50;
constexpr int kMembers = 4;  // a host and three guests
constexpr auto kTick = std::chrono::milliseconds(33);

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

struct Results {
    std::mutex mutex;
    std::vector<double> latencyMs;
    std::vector<std::string> faults;
    long long lines = 0;
};

// One session: member 0 hosts and sends a view a tick (and, when busy,
// filler lines), the guests send their pointer every third tick;
// each member checks that every other member's lines come whole and in
// order.
class SessionLoad {
public:
    SessionLoad(std::uint16_t port, int index, bool busy) : index_(index), busy_(busy) {
        for (auto& m : members_)
            m.peer = Peer::connect(port);
    }
    ::testing::AssertionResult join(Peer* extra) {
        std::vector<Peer*> peers;
        for (auto& m : members_)
            peers.push_back(&m.peer);
        if (extra)
            peers.push_back(extra);
        return joinAndSettle(peers, "load-" + std::to_string(index_));
    }

    void run(Clock::time_point end, Results& results) {
        std::vector<double> latencies;
        long long lines = 0;
        // 16 MB in all, more than the kernel holds in front of a reader
        // that stopped, however short the run.
        const long ticks = std::max<long>(1, (end - Clock::now()) / kTick);
        const long fillerPerTick = (16000 + ticks - 1) / ticks;
        for (long tick = 0; Clock::now() < end; ++tick) {
            const auto next = Clock::now() + kTick;
            send(0, "V", std::string(120, 'v'));
            if (busy_) {
                for (long i = 0; i < fillerPerTick; ++i)
                    send(0, "F", std::string(1000, 'f'));
            }
            if (tick % 3 == 0) {
                for (int m = 1; m < kMembers; ++m)
                    send(m, "C", "12 34");
            }
            receiveUntil(next, latencies, lines);
        }
        // What is still on its way.
        const auto drain = Clock::now() + std::chrono::seconds(20);
        while (!allArrived() && Clock::now() < drain)
            receiveUntil(Clock::now() + std::chrono::milliseconds(50), latencies, lines);
        if (!allArrived())
            fault("lines still missing after the run");
        std::lock_guard lock(results.mutex);
        results.latencyMs.insert(results.latencyMs.end(), latencies.begin(), latencies.end());
        results.lines += lines;
        results.faults.insert(results.faults.end(), faults_.begin(), faults_.end());
    }

private:
    struct Member {
        Peer peer;
        std::string input;
        long sent = 0;
        long next[kMembers] = {};  // the next sequence number expected from each sender
    };

    void send(int from, const char* kind, const std::string& payload) {
        Member& m = members_[from];
        const std::string line = std::string(kind) + " " + std::to_string(from) + " " +
                                 std::to_string(m.sent) + " " + std::to_string(nowNs()) + " " +
                                 payload + "\r\n";
        if (!m.peer.send(line))
            fault("member " + std::to_string(from) + " cannot send");
        ++m.sent;
    }

    void receiveUntil(Clock::time_point until, std::vector<double>& latencies, long long& lines) {
        pollfd fds[kMembers];
        for (int m = 0; m < kMembers; ++m)
            fds[m] = {members_[m].peer.fd(), POLLIN, 0};
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (::poll(fds, kMembers, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0)
                return;
            for (int m = 0; m < kMembers; ++m) {
                if (!(fds[m].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[65536];
                const long n = ::recv(fds[m].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0) {
                    fault("member " + std::to_string(m) + " was disconnected");
                    fds[m].fd = -1;
                    continue;
                }
                Member& member = members_[m];
                member.input.append(buffer, static_cast<std::size_t>(n));
                std::size_t start = 0, lf;
                while ((lf = member.input.find('\n', start)) != std::string::npos) {
                    take(member, std::string_view(member.input).substr(start, lf - start),
                         latencies);
                    ++lines;
                    start = lf + 1;
                }
                member.input.erase(0, start);
            }
        }
    }

    void take(Member& to, std::string_view line, std::vector<double>& latencies) {
        int from = -1;
        long seq = -1;
        long long sentNs = 0;
        char kind = 0;
        if (std::sscanf(std::string(line.substr(0, 64)).c_str(), "%c %d %ld %lld", &kind, &from,
                        &seq, &sentNs) != 4 ||
            from < 0 || from >= kMembers) {
            fault("a line came broken: " + std::string(line.substr(0, 40)));
            return;
        }
        if (seq != to.next[from])
            fault("from member " + std::to_string(from) + " line " + std::to_string(seq) +
                  " came where " + std::to_string(to.next[from]) + " was due");
        to.next[from] = seq + 1;
        if (kind != 'F')
            latencies.push_back(double(nowNs() - sentNs) / 1e6);
    }

    bool allArrived() const {
        for (int to = 0; to < kMembers; ++to) {
            for (int from = 0; from < kMembers; ++from) {
                if (from != to && members_[to].next[from] != members_[from].sent)
                    return false;
            }
        }
        return true;
    }

    void fault(std::string what) {
        if (faults_.size() < 5)
            faults_.push_back("session " + std::to_string(index_) + ": " + std::move(what));
    }

    int index_;
    bool busy_;
    Member members_[kMembers];
    std::vector<std::string> faults_;
};

TEST(SessionServerLoad, TwoHundredParticipantsInFiftySessionsAndOneThatStopsReading) {
    // A queue short enough that the one who stops reading is let go within
    // the run, whatever the kernel buffers in front of it.
    SessionServerProcess server({"--queue-limit", "262144"});
    std::vector<std::unique_ptr<SessionLoad>> sessions;
    Peer stalled = Peer::connect(server.port());
    for (int s = 0; s < kSessions; ++s) {
        sessions.push_back(std::make_unique<SessionLoad>(server.port(), s, s == 0));
        ASSERT_TRUE(sessions.back()->join(s == 0 ? &stalled : nullptr));
    }

    Results results;
    const auto duration = loadDuration(std::chrono::seconds(20));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (auto& s : sessions)
        threads.emplace_back([&, session = s.get()] { session->run(start + duration, results); });
    for (auto& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    for (const auto& f : results.faults)
        ADD_FAILURE() << f;
    EXPECT_TRUE(stalled.waitClosed(20000)) << "the participant that stopped reading was kept";

    std::printf(
        "%d participants in %d sessions, %.0f s: %.0f lines received per second, "
        "latency p50 %.2f ms, p99 %.2f ms\n",
        kSessions * kMembers + 1, kSessions, seconds, double(results.lines) / seconds,
        percentile(results.latencyMs, 0.5), percentile(results.latencyMs, 0.99));
    ::testing::Test::RecordProperty("latency_p99_ms",
                                    std::to_string(percentile(results.latencyMs, 0.99)));
    EXPECT_GT(results.lines, 0);
}

}  // namespace
