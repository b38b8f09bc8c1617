#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "coviewing/connection.h"
#include "coviewing/console.h"
#include "coviewing/frame.h"
#include "coviewing/proxy.h"
#include "coviewing/session_server_settings.h"
#include "platform/clock.h"
#include "tests/coviewing/loopback.h"

namespace {

using namespace Nimbrel;
using korvala::platform::Guid;
using korvala::platform::HResultException;
using korvala::test::Listener;
using korvala::test::Peer;
using korvala::test::SessionServerProcess;
using korvala::test::TinyproxyProcess;

const Guid kSession = *Guid::parse("d7da7300-1f88-4d7f-93f3-32202e291e62");

// Sets or clears the proxy variables for the length of a test, so the
// system proxy configuration is what the test says.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::optional<std::string>& proxy) {
        for (const char* name : kNames) {
            if (const char* old = std::getenv(name))
                saved_.emplace_back(name, old);
            unsetenv(name);
        }
        if (proxy) {
            setenv("http_proxy", proxy->c_str(), 1);
            setenv("HTTP_PROXY", proxy->c_str(), 1);
        }
    }
    ~ProxyEnvironment() {
        for (const char* name : kNames)
            unsetenv(name);
        for (auto& [name, value] : saved_)
            setenv(name.c_str(), value.c_str(), 1);
    }

private:
    static constexpr const char* kNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                             "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                             "no_proxy",    "NO_PROXY"};
    std::vector<std::pair<std::string, std::string>> saved_;
};

// The viewport side of a receiving end: keeps what it is given.
class RecordingReceiver : public IFrameReceiver {
public:
    void startDynamics(bool local) override { add("start", local); }
    void stopDynamics(bool local) override { add("stop", local); }
    void applyFrame(const FrameEvent& frame) override {
        std::lock_guard<std::mutex> guard(mutex_);
        frames_.push_back(frame);
        calls_.push_back("apply " + std::to_string(frame.type));
        changed_.notify_all();
    }

    // Waits until a frame with this seq arrived; false after 5 s.
    bool waitForSeq(int seq) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            for (const auto& f : frames_)
                if (f.seq == seq)
                    return true;
            return false;
        });
    }
    std::vector<FrameEvent> frames() {
        std::lock_guard<std::mutex> guard(mutex_);
        return frames_;
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }

private:
    void add(const std::string& what, bool local) {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(what + (local ? " local" : " remote"));
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FrameEvent> frames_;
    std::vector<std::string> calls_;
};

FrameData frameOf(std::int32_t type, std::int32_t seq, const char* text = "") {
    FrameData f;
    f.type = type;
    f.seq = seq;
    f.setText(text);
    return f;
}

std::string lineOf(const FrameData& f) {
    return formatFrame(f);
}

int seqOfLine(const std::string& line) {
    auto frame = parseFrame(line.substr(0, line.find('\r')));
    return frame ? frame->seq : -1;
}

// A participant (both ends) connected to a stand-in server the test drives.
class Transport : public ::testing::Test {
protected:
    void SetUp() override { SessionServerSettings::instance().set("127.0.0.1", listener.port()); }

    void connect(bool startGuest = true) {
        host.startConsole();
        host.receiveDone.reset();
        host.connectToSessionServer(kSession);
        server = listener.accept();
        ASSERT_TRUE(server.valid());
        ASSERT_EQ(server.readLine(), kSession.toString() + "\r\n");
        if (startGuest)
            guest.startConsole(&receiver, kSession, false);
    }

    // Waits until the console text holds text.
    bool consoleHas(const std::string& text) {
        for (int i = 0; i < 500; ++i) {
            if (guest.consoleTextCopy().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    ProxyEnvironment environment{std::nullopt};
    Listener listener;
    Peer server;
    RecordingReceiver receiver;
    CoBrowsingHost host;
    CoBrowsingGuest guest{host};
};

TEST_F(Transport, WithoutAProxyTheFirstBytesAreTheSessionIdentifierLine) {
    host.startConsole();
    host.connectToSessionServer(kSession);
    server = listener.accept();
    ASSERT_TRUE(server.valid());
    EXPECT_EQ(server.readBytes(38), "d7da7300-1f88-4d7f-93f3-32202e291e62\r\n");
    EXPECT_EQ(host.proxy, "");
    EXPECT_EQ(SessionServerSettings::instance().hostAndPort(),
              "127.0.0.1:" + std::to_string(listener.port()));
}

TEST_F(Transport, TheReceivingEndCanMakeTheConnectionItself) {
    guest.startConsole(&receiver, kSession, true);
    server = listener.accept();
    ASSERT_TRUE(server.valid());
    EXPECT_EQ(server.readLine(), kSession.toString() + "\r\n");
    EXPECT_TRUE(host.socket->isOpen()) << "both ends share the one socket";
    ASSERT_TRUE(server.send(lineOf(frameOf(kMeasurementEnable, 555))));
    EXPECT_TRUE(receiver.waitForSeq(555));
}

TEST_F(Transport, FramesTravelAsTheirTextLines) {
    connect();
    FrameData key = createFrame(kFrame);
    key.d[0] = 1.5;
    key.setText("1");
    host.enqueue(key);
    EXPECT_EQ(server.readLine(), formatFrame(key));
    // Type 0 is never sent.
    host.enqueue(frameOf(0, 900));
    FrameData after = createFrame(kStopDynamics);
    host.enqueue(after);
    EXPECT_EQ(server.readLine(), formatFrame(after));
    EXPECT_EQ(host.lastSentSequence(), after.seq);
}

TEST_F(Transport, LinesSplitAcrossReadsAreReassembledWithEitherLineEnd) {
    connect();
    FrameData f = frameOf(kSetProjectionMode, 31);
    f.arg = 4;
    f.d[5] = -7.25;
    const std::string line = lineOf(f);  // ends in "\r\n"
    // Pieces that arrive in separate reads, one split between '\r' and '\n'.
    for (const std::string& piece :
         {line.substr(0, 20), line.substr(20, 200), line.substr(220, line.size() - 221),
          std::string("\n") + "HTTP/1.0 200 Connection", std::string(" established\r"),
          std::string("\nProxy-agent: bare line feed\n")}) {
        ASSERT_TRUE(server.send(piece));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ASSERT_TRUE(receiver.waitForSeq(31));
    auto frames = receiver.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].arg, 4);
    EXPECT_DOUBLE_EQ(frames[0].d[5], -7.25);
    EXPECT_TRUE(consoleHas("Proxy-agent"));
    EXPECT_EQ(guest.consoleTextCopy(),
              "HTTP/1.0 200 Connection established\nProxy-agent: bare line feed\n");
}

TEST_F(Transport, UnknownWordsAndUnknownTypesLandInTheConsoleText) {
    connect();
    FrameData seven = frameOf(7, 70);
    FrameData unknown = frameOf(99, 71);
    ASSERT_TRUE(server.send("hello there\r\n" + lineOf(seven) + lineOf(unknown) + "end\r\n"));
    ASSERT_TRUE(consoleHas("end\n"));
    std::string seventh = lineOf(seven);
    seventh.resize(seventh.size() - 2);
    std::string ninetyNinth = lineOf(unknown);
    ninetyNinth.resize(ninetyNinth.size() - 2);
    EXPECT_EQ(guest.consoleTextCopy(), "hello there\n" + seventh + "\n" + ninetyNinth + "\nend\n");
    EXPECT_TRUE(receiver.calls().empty());
}

TEST_F(Transport, AnOverlongLineIsDroppedAndReported) {
    connect();
    ASSERT_TRUE(server.send(std::string(1500, 'x') + "\r\n" + std::string(1023, 'y') + "\r\n" +
                            "after\r\n"));
    ASSERT_TRUE(consoleHas("after\n"));
    EXPECT_EQ(guest.consoleTextCopy(), "Dropped a received line longer than 1023 characters\n" +
                                           std::string(1023, 'y') + "\nafter\n");
}

TEST_F(Transport, StopEndsTheLoopButLeavesTheSocketOpen) {
    connect();
    ASSERT_TRUE(server.send("stop\r\n"));
    ASSERT_TRUE(guest.receiveDone.lock(5000));
    EXPECT_EQ(guest.connected.load(), 0);
    EXPECT_TRUE(host.socket->isOpen());
    // The connection still carries what the sending end writes.
    FrameData f = createFrame(kDisableSectionview);
    host.enqueue(f);
    EXPECT_EQ(server.readLine(), formatFrame(f));
}

TEST_F(Transport, AServerCloseEndsTheLoopAndClosesTheSocket) {
    connect();
    server.close();
    ASSERT_TRUE(guest.receiveDone.lock(5000));
    EXPECT_EQ(guest.connected.load(), 0);
    EXPECT_FALSE(host.socket->isOpen());
    // Sending on a closed connection is quietly nothing.
    host.enqueue(createFrame(kStopDynamics));
    EXPECT_TRUE(host.waitIdle(5000));
}

TEST_F(Transport, StartingTheConsoleAgainKeepsTheOneReceiveLoop) {
    connect();
    guest.startConsole(&receiver, kSession, false);
    ASSERT_TRUE(server.send(lineOf(frameOf(kResetSectionview, 880))));
    ASSERT_TRUE(receiver.waitForSeq(880));
    // After "stop" the loop has ended, and starting again starts a new one.
    ASSERT_TRUE(server.send("stop\r\n"));
    ASSERT_TRUE(guest.receiveDone.lock(5000));
    guest.startConsole(&receiver, kSession, false);
    ASSERT_TRUE(server.send(lineOf(frameOf(kResetSectionview, 881))));
    ASSERT_TRUE(receiver.waitForSeq(881));
}

TEST_F(Transport, AllAndHelpAreAnsweredOncePerFrameVariable) {
    connect();
    ASSERT_TRUE(server.send("all  of it\r\nhelp\n"));
    for (int i = 0; i < 26; ++i)
        ASSERT_EQ(server.readLine(), "all  of it\r\n") << i;
    for (int i = 0; i < 26; ++i)
        ASSERT_EQ(server.readLine(), "\r\n") << i;
    EXPECT_EQ(server.readAvailable(100), "");
    EXPECT_EQ(guest.consoleTextCopy(), "");
}

TEST_F(Transport, DynamicsCallTheStateAsLocalAndATestFrameReportsItsRoundTrip) {
    connect();
    FrameData test = frameOf(kTest, 77);
    test.d[34] = static_cast<double>(korvala::platform::performanceCounter());
    FrameData marker = frameOf(kCommentChanged, 78, "jane");
    ASSERT_TRUE(server.send(lineOf(frameOf(kStartDynamics, 75)) +
                            lineOf(frameOf(kStopDynamics, 76)) + lineOf(test) + lineOf(marker)));
    ASSERT_TRUE(receiver.waitForSeq(78));
    EXPECT_EQ(receiver.calls(),
              (std::vector<std::string>{"start local", "stop local", "apply 23"}));
    EXPECT_EQ(guest.lastReceivedSequence(), 78);
    const std::string info = guest.infoTextCopy();
    EXPECT_EQ(
        info.rfind("Session Server: 127.0.0.1:" + std::to_string(listener.port()) + "\n\n", 0), 0u)
        << info;
    const std::size_t at = info.find("77. Roundtrip ");
    ASSERT_NE(at, std::string::npos) << info;
    double ms = -1;
    ASSERT_EQ(std::sscanf(info.c_str() + at, "77. Roundtrip %lf ms\n", &ms), 1);
    EXPECT_GE(ms, 0.0);
}

TEST_F(Transport, TheSendingEndDropsStaleViewsWhenFourOrMoreWait) {
    connect();
    FrameData sequence[] = {
        frameOf(kFrame, 101, "0"),        // 7 waiting behind it: dropped
        frameOf(kMouseMove, 102, "x"),    // 6: dropped
        frameOf(kFrame, 103, "1"),        // key frame: sent
        frameOf(kUserInfo, 104, "jane"),  // not a view: sent
        frameOf(kFrame, 105, "0"),        // 3 waiting: sent
        frameOf(kMouseMove, 106, "x"),    // 2: sent
        frameOf(kFrame, 107, "0"),        // 1: sent
        frameOf(kCommentChanged, 108),    // last
    };
    {
        // Holding the worker's lock keeps it from taking frames until all wait.
        korvala::platform::SyncGuard hold(host.lock);
        for (const auto& f : sequence)
            host.enqueue(f);
        EXPECT_EQ(host.backlog(), 8u);
    }
    std::vector<int> sent;
    while (sent.empty() || sent.back() != 108) {
        auto line = server.readLine();
        ASSERT_TRUE(line);
        sent.push_back(seqOfLine(*line));
    }
    EXPECT_EQ(sent, (std::vector<int>{103, 104, 105, 106, 107, 108}));
}

TEST_F(Transport, TheReceivingEndDropsViewsAtTenWaitingAndOrdinaryFramesAtFourBeforeApplying) {
    connect();
    std::string lines;
    {
        korvala::platform::SyncGuard hold(guest.lock);
        for (int i = 0; i < 12; ++i) {
            std::string line = lineOf(frameOf(kMouseMove, 200 + i, "x"));
            guest.dispatchLine(line.substr(0, line.size() - 2));
        }
        for (int seq : {212, 213}) {
            std::string line = lineOf(frameOf(kSelectSectionPlane, seq));
            guest.dispatchLine(line.substr(0, line.size() - 2));
        }
        EXPECT_EQ(guest.backlog(), 12u) << "two pointer moves over ten waiting are dropped";
    }
    ASSERT_TRUE(receiver.waitForSeq(213));
    std::vector<int> applied;
    for (const auto& f : receiver.frames())
        applied.push_back(f.seq);
    EXPECT_EQ(applied,
              (std::vector<int>{200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 212, 213}))
        << "pointer moves that were queued are all applied";

    {
        korvala::platform::SyncGuard hold(guest.lock);
        for (int i = 0; i < 6; ++i) {
            std::string line = lineOf(frameOf(kFrame, 300 + i, "0"));
            guest.dispatchLine(line.substr(0, line.size() - 2));
        }
        std::string key = lineOf(frameOf(kFrame, 306, "1"));
        guest.dispatchLine(key.substr(0, key.size() - 2));
    }
    ASSERT_TRUE(receiver.waitForSeq(306));
    applied.clear();
    for (const auto& f : receiver.frames())
        if (f.seq >= 300)
            applied.push_back(f.seq);
    // 300..302 had four or more frames behind them when their turn came.
    EXPECT_EQ(applied, (std::vector<int>{303, 304, 305, 306}));
}

TEST_F(Transport, AFailedConnectionExplainsItselfInTheMessageBox) {
    std::uint16_t closedPort;
    {
        Listener gone;
        closedPort = gone.port();
    }
    SessionServerSettings::instance().set("127.0.0.1", closedPort);
    host.startConsole();
    try {
        host.connectToSessionServer(kSession);
        FAIL() << "connecting to a closed port succeeded";
    } catch (const HResultException& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.code()), 0x8007274Du);  // 10061, refused
        EXPECT_EQ(e.text(), "Connection refused");
        EXPECT_EQ(e.description(),
                  "127.0.0.1:" + std::to_string(closedPort) + "\nConnection refused");
        EXPECT_EQ(e.title(), "Connection Error: ");

        struct Box : IMessageBox {
            void showMessage(const std::string& t, const std::string& c) override {
                text = t;
                caption = c;
            }
            std::string text, caption;
        } box;
        showConnectionFailure(e, box);
        EXPECT_EQ(box.caption, "Halvorn Co-Viewing Server Error");
        EXPECT_EQ(box.text, "Connection Error: 127.0.0.1:" + std::to_string(closedPort) +
                                "\nConnection refused");
    }
}

TEST_F(Transport, AProxyThatCannotBeReachedNamesItselfAndTheDiscoveryErrors) {
    std::uint16_t closedPort;
    {
        Listener gone;
        closedPort = gone.port();
    }
    const std::string proxy = "127.0.0.1:" + std::to_string(closedPort);
    host.proxyDiscovery = [&](const std::string& url, std::string& errors) {
        EXPECT_EQ(url, "http://127.0.0.1");
        errors += "The proxy auto-configuration script could not be downloaded\r\n";
        return proxy;
    };
    try {
        host.connectToSessionServer(kSession);
        FAIL() << "connecting through a closed proxy port succeeded";
    } catch (const HResultException& e) {
        EXPECT_EQ(e.description(),
                  "Proxy: " + proxy +
                      "\r\nProxy errors: The proxy auto-configuration script could not be "
                      "downloaded\r\n\nConnection refused");
    }
}

TEST_F(Transport, APortNumberOutOfRangeIsAnInvalidArgument) {
    SessionServerSettings::instance().set("127.0.0.1", 70000);
    EXPECT_THROW(
        {
            try {
                host.connectToSessionServer(kSession);
            } catch (const HResultException& e) {
                EXPECT_EQ(static_cast<std::uint32_t>(e.code()), 0x80072726u);  // 10022
                throw;
            }
        },
        HResultException);
}

TEST_F(Transport, AProxyWithoutAPortIsUnusableAndTheConnectionGoesDirect) {
    host.proxyDiscovery = [](const std::string&, std::string&) {
        return std::string("proxy.example");
    };
    host.startConsole();
    host.connectToSessionServer(kSession);
    server = listener.accept();
    ASSERT_TRUE(server.valid());
    EXPECT_EQ(server.readLine(), kSession.toString() + "\r\n");
    EXPECT_EQ(host.proxy, "");
    EXPECT_NE(host.proxyErrors.find("proxy.example"), std::string::npos);
}

// A receiver that holds the worker until the test lets go.
class GatedReceiver : public RecordingReceiver {
public:
    void applyFrame(const FrameEvent& frame) override {
        gate.lock(korvala::platform::kInfinite);
        RecordingReceiver::applyFrame(frame);
    }
    korvala::platform::Event gate{true, false};
};

bool waitForBacklog(FrameQueue& queue, unsigned backlog) {
    for (int i = 0; i < 1000; ++i) {
        if (queue.backlog() >= backlog)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(TransportTeardown, ASendingEndStuckOnAPeerThatDoesNotReadStillGoes) {
    ProxyEnvironment environment(std::nullopt);
    Listener listener;
    SessionServerSettings::instance().set("127.0.0.1", listener.port());
    auto host = std::make_unique<CoBrowsingHost>();
    host->startConsole();
    host->connectToSessionServer(kSession);
    Peer server = listener.accept();  // and never reads
    ASSERT_TRUE(server.valid());
    // Frames go in while there is room, until the worker makes no more
    // progress: it is blocked writing.
    FrameData big = createFrame(kCommentChanged);
    big.setText(std::string(511, 'c'));
    bool stuck = false;
    for (int round = 0; round < 200 && !stuck; ++round) {
        while (host->backlog() < 990)
            ASSERT_TRUE(host->enqueue(big));
        const unsigned before = host->backlog();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stuck = host->backlog() == before;
    }
    ASSERT_TRUE(stuck);
    host.reset();
}

TEST(TransportTeardown, AReceivingEndWhoseQueueIsFullStillGoes) {
    ProxyEnvironment environment(std::nullopt);
    Listener listener;
    SessionServerSettings::instance().set("127.0.0.1", listener.port());
    GatedReceiver receiver;
    CoBrowsingHost host;
    auto guest = std::make_unique<CoBrowsingGuest>(host);
    host.startConsole();
    host.connectToSessionServer(kSession);
    Peer server = listener.accept();
    ASSERT_TRUE(server.valid());
    guest->startConsole(&receiver, kSession, false);
    std::string lines;
    for (int i = 0; i < 1100; ++i)
        lines += formatFrame(frameOf(kSelectSectionPlane, 5000 + i));
    ASSERT_TRUE(server.send(lines));
    // The receive thread now waits for room in the full queue.
    ASSERT_TRUE(waitForBacklog(*guest, 1000));
    // The viewport finishes its frame a little later, while the end is going.
    std::thread viewport([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        receiver.gate.set();
    });
    guest.reset();
    viewport.join();
    EXPECT_LT(receiver.frames().size(), 1100u);
}

TEST(TransportConnection, ConnectSendDrainAndTearDown) {
    ProxyEnvironment environment(std::nullopt);
    Listener listener;
    SessionServerSettings::instance().set("127.0.0.1", listener.port());
    RecordingReceiver receiver;
    CoViewingConnection connection;
    EXPECT_FALSE(connection.send(createFrame(kStartDynamics))) << "no sending end yet";
    EXPECT_EQ(connection.connectionNumber(), -1);
    connection.connect(kSession, &receiver, 0);
    Peer server = listener.accept();
    ASSERT_TRUE(server.valid());
    EXPECT_EQ(server.readLine(), kSession.toString() + "\r\n");
    EXPECT_GE(connection.connectionNumber(), 0);

    FrameData leaving = createFrame(kUserInfo);
    leaving.arg = 3;
    leaving.setText("jane");
    ASSERT_TRUE(connection.send(leaving));
    connection.waitDrained();
    connection.teardown();
    EXPECT_FALSE(connection.hasEnds());
    // The announcement went out before the connection closed.
    EXPECT_EQ(server.readLine(), formatFrame(leaving));
    EXPECT_TRUE(server.waitClosed());
}

TEST(SessionServerSettingsText, ParsesAndFormatsHostAndPort) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string host;
        int port;
    } cases[] = {
        {"name", "coview.korvala.example:4567", true, "coview.korvala.example", 4567},
        {"address", "10.1.2.3:80", true, "10.1.2.3", 80},
        {"no port", "coview.korvala.example", false, "coview.korvala.example", 0},
        {"empty port", "host:", false, "host", 0},
        {"empty", "", false, "", 0},
        {"second colon stays", "a:1:2", true, "a", 1},
    };
    auto& settings = SessionServerSettings::instance();
    for (const auto& c : cases) {
        EXPECT_EQ(settings.parse(c.text), c.ok) << c.name;
        EXPECT_EQ(settings.host(), c.host) << c.name;
        EXPECT_EQ(settings.port(), c.port) << c.name;
        EXPECT_EQ(settings.hostAndPort(), c.text) << c.name;
    }
    EXPECT_TRUE(settings.setFromServiceValues("coview.korvala.example", "4567"));
    EXPECT_EQ(settings.port(), 4567);
    settings.set("127.0.0.1", 99);
    EXPECT_EQ(settings.format(), "127.0.0.1:99");
    EXPECT_EQ(settings.hostAndPort(), "127.0.0.1:99");
}

TEST(ProxyDiscovery, FollowsTheSystemConfiguration) {
    struct Case {
        const char* name;
        std::optional<std::string> proxy;
        std::string expected;
        bool errors;
    } cases[] = {
        {"none", std::nullopt, "", false},
        {"http", "http://127.0.0.1:3128", "127.0.0.1:3128", false},
        {"with credentials and path", "http://jane:secret@proxy.example:8080/",
         "proxy.example:8080", false},
        // Connecting then finds no port and goes direct.
        {"no port", "http://proxy.example", "proxy.example", false},
        // A SOCKS proxy cannot carry the CONNECT request.
        {"socks", "socks5://127.0.0.1:1080", "", true},
    };
    for (const auto& c : cases) {
        ProxyEnvironment environment(c.proxy);
        std::string errors = "Proxy errors: ";
        EXPECT_EQ(discoverProxy("http://coview.korvala.example", errors), c.expected) << c.name;
        EXPECT_EQ(errors.size() > 14, c.errors) << c.name << ": " << errors;
    }
}

TEST(AcSocket, ClosesExactlyOnceWhoeverComesFirst) {
    Listener listener;
    for (int round = 0; round < 50; ++round) {
        ACSocket socket;
        int error = 0;
        ASSERT_TRUE(socket.open("127.0.0.1", listener.port(), &error)) << error;
        Peer other = listener.accept();
        std::atomic<int> closedBy{0};
        char c;
        std::thread reader([&] {
            // Blocked in a read until the close wakes it.
            EXPECT_LE(socket.receive(&c, 1), 0);
            closedBy += socket.close() ? 1 : 0;
        });
        std::thread closer([&] { closedBy += socket.close() ? 1 : 0; });
        closer.join();
        reader.join();
        EXPECT_EQ(closedBy.load(), 1);
        EXPECT_FALSE(socket.isOpen());
        EXPECT_FALSE(socket.close());
    }
}

TEST(TransportProxy, TheSystemProxyGetsTheConnectRequestAndTheIdentifierAtOnce) {
    Listener proxy;
    ProxyEnvironment environment("http://127.0.0.1:" + std::to_string(proxy.port()));
    SessionServerSettings::instance().set("127.0.0.1", 4567);
    CoBrowsingHost host;
    host.startConsole();
    host.connectToSessionServer(kSession);
    EXPECT_EQ(host.proxy, "127.0.0.1:" + std::to_string(proxy.port()));
    Peer wire = proxy.accept();
    ASSERT_TRUE(wire.valid());
    // Nothing has been answered, and everything is already there.
    EXPECT_EQ(wire.readLine(), "CONNECT 127.0.0.1:4567 HTTP/1.0\r\n");
    EXPECT_EQ(wire.readLine(), "User-agent: Mozilla/4.0\r\n");
    EXPECT_EQ(wire.readLine(), "\r\n");
    EXPECT_EQ(wire.readLine(), kSession.toString() + "\r\n");
}

TEST(TransportProxy, ParticipantsMeetThroughARealHttpProxy) {
    if (TinyproxyProcess::binary().empty())
        GTEST_SKIP() << "tinyproxy is not installed (Debian package tinyproxy)";
    SessionServerProcess sessionServer;
    TinyproxyProcess tinyproxy;
    ASSERT_TRUE(tinyproxy.available());

    // The other participant connects directly.
    Peer other = Peer::connect(sessionServer.port());
    ASSERT_TRUE(other.send(kSession.toString() + "\r\n"));

    ProxyEnvironment environment("http://127.0.0.1:" + std::to_string(tinyproxy.port()));
    SessionServerSettings::instance().set("127.0.0.1", sessionServer.port());
    RecordingReceiver receiver;
    CoBrowsingHost host;
    CoBrowsingGuest guest(host);
    host.startConsole();
    host.connectToSessionServer(kSession);
    ASSERT_EQ(host.proxy, "127.0.0.1:" + std::to_string(tinyproxy.port()));
    guest.startConsole(&receiver, kSession, false);
    EXPECT_NE(guest.infoTextCopy().find("Proxy Server: 127.0.0.1:"), std::string::npos);

    // The proxy's answer arrives as ordinary lines.
    bool answered = false;
    for (int i = 0; i < 500 && !answered; ++i) {
        answered = guest.consoleTextCopy().find("HTTP/1.0 200") != std::string::npos;
        if (!answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(answered) << guest.consoleTextCopy();

    // Frames go both ways through the tunnel: the identifier line reached
    // the session server, which put both into one session.
    FrameData fromProxy = createFrame(kStopDynamics);
    bool delivered = false;
    for (int i = 0; i < 50 && !delivered; ++i) {
        host.enqueue(fromProxy);
        auto line = other.readLine(100);
        delivered = line && *line == formatFrame(fromProxy);
    }
    ASSERT_TRUE(delivered);
    FrameData toProxy = frameOf(kShowCommentLabel, 4242);
    toProxy.arg = 12;
    ASSERT_TRUE(other.send(formatFrame(toProxy)));
    ASSERT_TRUE(receiver.waitForSeq(4242));
    EXPECT_EQ(receiver.frames().back().arg, 12);
}

TEST(TransportSession, AHostsViewReachesAGuestThroughTheSessionServer) {
    ProxyEnvironment environment(std::nullopt);
    SessionServerProcess sessionServer;
    SessionServerSettings::instance().setFromServiceValues("127.0.0.1",
                                                           std::to_string(sessionServer.port()));
    RecordingReceiver hostSide, guestSide;
    CoBrowsingHost aHost, bHost;
    CoBrowsingGuest aGuest(aHost), bGuest(bHost);
    for (auto [h, g, r] : {std::tuple{&aHost, &aGuest, &hostSide}, {&bHost, &bGuest, &guestSide}}) {
        h->startConsole();
        h->connectToSessionServer(kSession);
        g->startConsole(r, kSession, false);
    }
    // Until the server has taken both in, a view may go nowhere: repeat.
    FrameData view = createFrame(kFrame);
    view.setText("1");
    view.d[0] = 0.5;
    view.d[33] = 2.0;
    for (int i = 0; i < 50 && guestSide.frames().empty(); ++i) {
        aHost.enqueue(view);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(guestSide.waitForSeq(view.seq));
    FrameData got = guestSide.frames().front();
    EXPECT_EQ(got.type, kFrame);
    EXPECT_DOUBLE_EQ(got.d[0], 0.5);
    EXPECT_DOUBLE_EQ(got.d[33], 2.0);
    EXPECT_STREQ(got.text, "1");
    EXPECT_TRUE(hostSide.frames().empty()) << "a participant does not hear itself";
}

}  // namespace
