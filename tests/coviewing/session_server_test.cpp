#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "tests/coviewing/loopback.h"

namespace {

using korvala::test::joinAndSettle;
using korvala::test::Peer;
using korvala::test::SessionServerProcess;

TEST(SessionServer, RelaysEachLineExactlyToTheOtherParticipantsOfItsSession) {
    SessionServerProcess server;
    Peer a = Peer::connect(server.port()), b = Peer::connect(server.port()),
         c = Peer::connect(server.port()), other = Peer::connect(server.port());
    ASSERT_TRUE(joinAndSettle({&a, &b, &c}, "d7da7300-1f88-4d7f-93f3-32202e291e62"));
    ASSERT_TRUE(joinAndSettle({&other}, "0a0a0a0a-1f88-4d7f-93f3-32202e291e62"));

    const std::string frameLine = "3 1.000000 -2.500000 0 0 7 \"1\r\n";
    const std::string bareLine = "console text with a bare line feed\n";
    static constexpr char kBinary[] = "bytes \x01\x7f\xff and a NUL \0 inside\r\n";
    const std::string binary(kBinary, sizeof kBinary - 1);
    ASSERT_TRUE(a.send(frameLine));
    ASSERT_TRUE(b.send(bareLine));
    // A line written in two pieces still travels as one.
    ASSERT_TRUE(c.send(binary.substr(0, 10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(c.send(binary.substr(10)));

    EXPECT_EQ(b.readLine(), frameLine);
    EXPECT_EQ(c.readLine(), frameLine);
    EXPECT_EQ(a.readLine(), bareLine);
    EXPECT_EQ(c.readLine(), bareLine);
    EXPECT_EQ(a.readLine(), binary);
    EXPECT_EQ(b.readLine(), binary);

    // Nobody hears itself, and another session hears nothing.
    ASSERT_TRUE(other.send("from the other session\r\n"));
    EXPECT_EQ(a.readAvailable(200), "");
    EXPECT_EQ(b.readAvailable(0), "");
    EXPECT_EQ(c.readAvailable(0), "");
    EXPECT_EQ(other.readAvailable(0), "");
}

TEST(SessionServer, ManySessionsSideBySideKeepTheirLinesApart) {
    SessionServerProcess server;
    constexpr int kSessions = 30;
    std::vector<std::vector<Peer>> sessions(kSessions);
    for (int s = 0; s < kSessions; ++s) {
        for (int p = 0; p < 3; ++p) {
            sessions[s].push_back(Peer::connect(server.port()));
            ASSERT_TRUE(sessions[s].back().send("session-" + std::to_string(s) + "\r\n"));
        }
    }
    for (int s = 0; s < kSessions; ++s) {
        std::vector<Peer*> members;
        for (auto& peer : sessions[s])
            members.push_back(&peer);
        ASSERT_TRUE(joinAndSettle(members, "session-" + std::to_string(s), false));
    }
    // Every participant speaks once; every participant hears exactly the
    // other two of its own session.
    for (int s = 0; s < kSessions; ++s)
        for (int p = 0; p < 3; ++p)
            ASSERT_TRUE(sessions[s][p].send(std::to_string(s) + "/" + std::to_string(p) + "\n"));
    for (int s = 0; s < kSessions; ++s) {
        for (int p = 0; p < 3; ++p) {
            std::multiset<std::string> heard;
            for (int i = 0; i < 2; ++i)
                heard.insert(sessions[s][p].readLine().value_or("nothing"));
            std::multiset<std::string> expected;
            for (int q = 0; q < 3; ++q)
                if (q != p)
                    expected.insert(std::to_string(s) + "/" + std::to_string(q) + "\n");
            EXPECT_EQ(heard, expected) << s << "/" << p;
        }
    }
    for (auto& session : sessions)
        for (auto& peer : session)
            EXPECT_EQ(peer.readAvailable(0), "");
}

TEST(SessionServer, ALeavingParticipantDoesNotDisturbTheSession) {
    SessionServerProcess server;
    Peer a = Peer::connect(server.port()), b = Peer::connect(server.port()),
         gone = Peer::connect(server.port());
    ASSERT_TRUE(joinAndSettle({&a, &b, &gone}, "session"));
    // Leave abruptly: a reset instead of an orderly close.
    linger hard{1, 0};
    setsockopt(gone.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    gone.close();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(a.send("line " + std::to_string(i) + "\r\n"));
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(b.readLine(), "line " + std::to_string(i) + "\r\n");
    EXPECT_TRUE(server.running());
}

TEST(SessionServer, DisconnectsParticipantsThatCannotKeepUpAndNoOneElse) {
    // Each participant's own queue, and the queues of all together.
    struct Case {
        std::vector<std::string> options;
        int slowPeers;
    };
    const Case cases[] = {
        {{"--queue-limit", "65536"}, 1},
        {{"--queue-budget", "65536", "--queue-limit", "1000000000"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        SessionServerProcess server(c.options);
        Peer sender = Peer::connect(server.port()), fast = Peer::connect(server.port());
        std::vector<Peer> slow;
        for (int i = 0; i < c.slowPeers; ++i)
            slow.push_back(Peer::connect(server.port()));
        std::vector<Peer*> all = {&sender, &fast};
        for (Peer& p : slow)
            all.push_back(&p);
        ASSERT_TRUE(joinAndSettle(all, "busy"));

        constexpr int kLines = 16000;
        const std::string payload(1000, 'x');
        std::atomic<int> received{0};
        bool inOrder = true;
        std::thread reader([&] {
            for (int i = 0; i < kLines; ++i) {
                auto line = fast.readLine(20000);
                if (!line)
                    return;
                inOrder = inOrder && *line == std::to_string(i) + " " + payload + "\r\n";
                ++received;
            }
        });
        // The sender stays a few lines ahead of the fast reader, so only the
        // slow ones fall behind.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; i < kLines && std::chrono::steady_clock::now() < deadline; ++i) {
            while (i - received.load() > 32 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            ASSERT_TRUE(sender.send(std::to_string(i) + " " + payload + "\r\n"));
        }
        reader.join();
        EXPECT_EQ(received, kLines);
        EXPECT_TRUE(inOrder);
        // The slow ones were let go (what they had been sent before that still arrives).
        for (Peer& p : slow)
            EXPECT_TRUE(p.waitClosed(20000));
        // The others carry on.
        ASSERT_TRUE(fast.send("still here\r\n"));
        EXPECT_EQ(sender.readLine(), "still here\r\n");
    }
}

TEST(SessionServer, AConnectionOverACapIsClosedAndTheOthersCarryOn) {
    // Every cap at three: the fourth connection is one too many.
    for (const char* cap : {"--max-connections", "--max-per-client", "--max-per-session"}) {
        SCOPED_TRACE(cap);
        SessionServerProcess server({cap, "3"});
        Peer a = Peer::connect(server.port()), b = Peer::connect(server.port()),
             c = Peer::connect(server.port());
        ASSERT_TRUE(joinAndSettle({&a, &b, &c}, "s"));
        Peer extra = Peer::connect(server.port());
        extra.send("s\r\n");  // may find the connection closed already
        EXPECT_TRUE(extra.waitClosed()) << "a fourth connection was kept";
        ASSERT_TRUE(a.send("go on\r\n"));
        EXPECT_EQ(b.readLine(), "go on\r\n");
        EXPECT_EQ(c.readLine(), "go on\r\n");
        // A place that frees up is taken again.
        c.close();
        std::optional<std::string> line;
        for (int attempt = 0; attempt < 50 && !line; ++attempt) {
            Peer again = Peer::connect(server.port());
            again.send("s\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            a.send("welcome\r\n");
            line = again.readLine(200);
            if (line) {
                EXPECT_EQ(*line, "welcome\r\n");
            }
        }
        EXPECT_TRUE(line) << "the freed place was never given again";
    }
}

TEST(SessionServer, MalformedAndSilentConnectionsAreClosedWithoutHarmingTheSession) {
    SessionServerProcess server({"--hello-timeout-ms", "300", "--max-line", "1024"});
    Peer a = Peer::connect(server.port()), b = Peer::connect(server.port()),
         listener = Peer::connect(server.port());
    ASSERT_TRUE(joinAndSettle({&a, &b, &listener}, "s"));

    Peer silent = Peer::connect(server.port());     // never names a session
    Peer halfHello = Peer::connect(server.port());  // starts a name, never ends it
    ASSERT_TRUE(halfHello.send("d7da7300-1f88"));
    Peer emptyName = Peer::connect(server.port());
    ASSERT_TRUE(emptyName.send("\r\n"));
    Peer overlong = Peer::connect(server.port());
    ASSERT_TRUE(overlong.send("s\r\n"));
    ASSERT_TRUE(overlong.send(std::string(2000, 'y')));

    // Bytes that are no session's name at all: binary noise without a line
    // end, a TLS hello, a browser's request.
    std::string noise(4096, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>(i * 31 + 7);
    Peer binary = Peer::connect(server.port());
    ASSERT_TRUE(binary.send(noise));
    Peer tls = Peer::connect(server.port());
    ASSERT_TRUE(tls.send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) +
                         std::string(32, '\0')));
    Peer browser = Peer::connect(server.port());
    ASSERT_TRUE(browser.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));

    EXPECT_TRUE(silent.waitClosed());
    EXPECT_TRUE(halfHello.waitClosed());
    EXPECT_TRUE(emptyName.waitClosed());
    EXPECT_TRUE(overlong.waitClosed());
    EXPECT_TRUE(binary.waitClosed());
    EXPECT_TRUE(tls.waitClosed());
    EXPECT_TRUE(browser.waitClosed());

    // A participant that has joined may stay silent for as long as it likes,
    // and the session goes on.
    ASSERT_TRUE(a.send("after\r\n"));
    EXPECT_EQ(b.readLine(), "after\r\n");
    EXPECT_EQ(listener.readLine(), "after\r\n");
    EXPECT_EQ(b.readAvailable(100), "");
    EXPECT_TRUE(server.running());
}

}  // namespace
