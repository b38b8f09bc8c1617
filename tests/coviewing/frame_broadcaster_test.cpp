/*
 * Drives FrameBroadcaster over a loopback socket. The fixture points the session server settings
 * at a local listener, connects a CoViewingConnection, and checks that the server peer's first
 * line is the session id. TinySource supplies a fixed view and a settable mode, motion flag and
 * label. Each test calls broadcaster operations, reads lines from the server peer and parses them
 * into FrameEvents, checking which types each mode lets out, the colour and view encodings,
 * key-frame marks and identity texts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "coviewing/frame_broadcaster.h"
#include "coviewing/session_server_settings.h"
#include "tests/coviewing/loopback.h"

namespace {

using namespace Nimbrel;
using korvala::test::Listener;
using korvala::test::Peer;

// The server side must receive the text form of this id, followed by CRLF, as its first line.
const auto kSession = *korvala::platform::Guid::parse("d7da7300-1f88-4d7f-93f3-32202e291e62");

// ownPointers records what the sender is shown of its own pointer.
class TinySource : public IBroadcastSource {
public:
    int mode = kModeHost;
    bool moving = false;
    std::string label;
    std::vector<FrameEvent> ownPointers;

    int connectionMode() const override { return mode; }
    bool planeMoving() const override { return moving; }
    // modelView holds 0 to 15 and walk holds 0 to -15, so the last entry of each is easy to spot
    // in a frame.
    ViewSnapshot viewSnapshot() const override {
        ViewSnapshot v;
        for (int i = 0; i < 16; ++i) {
            v.modelView[i] = static_cast<float>(i);
            v.walk[i] = static_cast<float>(-i);
        }
        v.walkAngle = 0.5f;
        v.scale = 2;
        v.rect = {0, 0, 200, 100};
        v.pointerX = 150;
        v.pointerY = 75;
        return v;
    }
    std::string participantLabel() const override { return label; }
    std::string userName() const override { return "jane"; }
    int projectionModeForFrames() const override { return 4; }
    int drawingMode() const override { return 2; }
    void updateRemotePointer(const FrameEvent& frame) override { ownPointers.push_back(frame); }
};

class Broadcaster : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings must name the listener before connect, and accept follows connect so the
        // peer is already there to read.
        SessionServerSettings::instance().set("127.0.0.1", listener.port());
        connection.ensureEnds();
        connection.sending()->proxyDiscovery = nullptr;  // direct
        connection.connect(kSession, nullptr, 0);
        server = listener.accept();
        ASSERT_TRUE(server.valid());
        ASSERT_EQ(server.readLine(), kSession.toString() + "\r\n");
    }

    // Every operation once, each written before the next is queued (so the
    // drop rule for a backed-up queue stays out of it), then an announcement
    // that always goes: the frames that reached the server.
    std::vector<FrameEvent> everything() {
        const double a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
        std::vector<std::function<void()>> ops = {
            [&] { broadcaster.startDynamics(); },
            [&] { broadcaster.sendFrame(false); },
            [&] { broadcaster.sendMouseMove(); },
            [&] { broadcaster.sendGuestCursor(); },
            [&] { broadcaster.sendComponentVisible("Shaft", 40); },
            [&] { broadcaster.sendComponentColour("Shaft", 0xFF8000); },
            [&] { broadcaster.sendSectionAnnotations(true); },
            [&] { broadcaster.sendSectionAnnotations(false); },
            [&] { broadcaster.sendSelectSectionPlane(1); },
            [&] { broadcaster.sendMoveSectionPlane(0.5, 0, -0.5); },
            [&] { broadcaster.sendEnableSectionview(); },
            [&] { broadcaster.sendDisableSectionview(); },
            [&] { broadcaster.sendSectionPlaneChanged(12); },
            [&] { broadcaster.sendProjectionMode(); },
            [&] { broadcaster.sendDrawingMode(); },
            [&] { broadcaster.sendResetSectionview(); },
            [&] { broadcaster.sendMeasurementEnable(); },
            [&] { broadcaster.sendMeasurement(a, b); },
            [&] { broadcaster.sendMeasurementDisable(); },
            [&] { broadcaster.sendCommentChanged(); },
            [&] { broadcaster.sendShowCommentLabel(9); },
            [&] { broadcaster.sendHideCommentLabel(9); },
            [&] { broadcaster.sendRotationCenter(7, 8, 9); },
            [&] { broadcaster.stopDynamics(); },
        };
        for (auto& op : ops) {
            op();
            // Draining after each operation keeps the queue empty, so every frame the mode allows
            // gets written.
            connection.waitDrained();
        }
        // This announcement marks the end. Reading stops at the UserInfo frame whose arg is 99, or
        // earlier on a missing or unparsable line.
        broadcaster.announce(99, source.mode);
        std::vector<FrameEvent> frames;
        for (;;) {
            auto line = server.readLine();
            if (!line)
                break;
            // Each line ends in CRLF, which is cut off before parsing.
            auto frame = parseFrame(line->substr(0, line->size() - 2));
            if (!frame)
                break;
            if (frame->type == kUserInfo && frame->arg == 99)
                break;
            frames.push_back(*frame);
        }
        return frames;
    }

    static std::set<int> typesOf(const std::vector<FrameEvent>& frames) {
        std::set<int> types;
        for (const auto& f : frames)
            types.insert(f.type);
        return types;
    }

    Listener listener;
    Peer server;
    CoViewingConnection connection;
    TinySource source;
    FrameBroadcaster broadcaster{connection, source};
};

TEST_F(Broadcaster, EachModeSendsItsOwnKinds) {
    // Host mode should pass every type from 1 to kComponentColour except 7, kTest and kUserInfo.
    const std::set<int> participating = {kMouseMove, kSetGuestCursor, kCommentChanged};
    std::set<int> all;
    for (int t = 1; t <= kComponentColour; ++t)
        if (t != 7 && t != kTest && t != kUserInfo)
            all.insert(t);
    struct Case {
        const char* name;
        int mode;
        std::set<int> types;
    } cases[] = {
        {"Host", kModeHost, all},
        {"Guest", kModeGuest, participating},
        {"GuestCandidate", kModeGuestCandidate, participating},
        {"Waiting", kModeWaitingUserResponseToJoinAsGuest, participating},
        {"Idle", kModeIdle, {kSetGuestCursor, kCommentChanged}},
        {"HostCandidate", kModeHostCandidate, {kSetGuestCursor, kCommentChanged}},
        {"NoConnection", kModeNoConnection, {kCommentChanged}},
    };
    // The mode is read from the source, so one connection serves all cases, and each pass reads up
    // to its own end marker.
    for (const auto& c : cases) {
        source.mode = c.mode;
        EXPECT_EQ(typesOf(everything()), c.types) << c.name;
    }
}

TEST_F(Broadcaster, AColourGoesAsItsThreeChannelsWithTheComponentsName) {
    source.mode = kModeHost;
    // 0xFF8000 splits into 0xFF, 0x80 and 0x00, which are sent as 1.0, 128/255 and 0.0.
    broadcaster.sendComponentColour("Bracket-12", 0xFF8000);
    connection.waitDrained();
    auto line = server.readLine();
    ASSERT_TRUE(line);
    auto frame = parseFrame(line->substr(0, line->size() - 2));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, kComponentColour);
    EXPECT_EQ(frame->textView(), "Bracket-12");
    EXPECT_DOUBLE_EQ(frame->d[0], 1.0);
    EXPECT_NEAR(frame->d[1], 128 / 255.0, 1e-6);
    EXPECT_DOUBLE_EQ(frame->d[2], 0.0);
}

TEST_F(Broadcaster, MovingASectionPlaneKeepsThePointerToItself) {
    // While the plane moves, pointer frames are held back, but the view frame still goes.
    source.moving = true;
    const auto types = typesOf(everything());
    EXPECT_EQ(types.count(kMouseMove), 0u);
    EXPECT_EQ(types.count(kSetGuestCursor), 0u);
    EXPECT_EQ(types.count(kFrame), 1u);
}

TEST_F(Broadcaster, TheFirstViewAfterAMotionIsAKeyFrame) {
    // Each send is read straight back, so any frame sent in between must be consumed.
    auto sendAndRead = [&](bool force) {
        broadcaster.sendFrame(force);
        auto line = server.readLine();
        EXPECT_TRUE(line);
        return parseFrame(line->substr(0, line->size() - 2)).value();
    };
    EXPECT_STREQ(sendAndRead(false).text, "0");
    // The frame from stopDynamics is read and dropped. After that, the next unforced frame is
    // marked "1" and the one after it "0".
    broadcaster.stopDynamics();
    server.readLine();
    EXPECT_TRUE(broadcaster.forceKeyFrame());
    FrameEvent first = sendAndRead(false);
    EXPECT_STREQ(first.text, "1");
    EXPECT_STREQ(sendAndRead(false).text, "0");
    EXPECT_STREQ(sendAndRead(true).text, "1");
    // The view: matrices, angle, scale and the pointer normalised to the viewport.
    EXPECT_DOUBLE_EQ(first.d[15], 15);
    EXPECT_DOUBLE_EQ(first.d[31], -15);
    EXPECT_DOUBLE_EQ(first.d[32], 0.5);
    EXPECT_DOUBLE_EQ(first.d[33], 2);
    EXPECT_DOUBLE_EQ(first.d[34], 0.5);
    EXPECT_DOUBLE_EQ(first.d[35], 0.25);
}

TEST_F(Broadcaster, IdentityTextsAndAnnouncements) {
    auto next = [&] {
        auto line = server.readLine();
        EXPECT_TRUE(line);
        return parseFrame(line ? line->substr(0, line->size() - 2) : std::string())
            .value_or(FrameEvent{});
    };
    // Even with no label, a guest's mouse move text still ends in "at ".
    source.mode = kModeGuest;
    broadcaster.sendMouseMove();
    EXPECT_STREQ(next().text, "jane at ");

    source.label = "Host";
    broadcaster.sendGuestCursor();
    // The cursor text adds this connection's number, and updateRemotePointer gets the same frame
    // before anything else is checked.
    const std::string cursorText = "jane at Host " + std::to_string(connection.connectionNumber());
    EXPECT_STREQ(next().text, cursorText.c_str());
    ASSERT_EQ(source.ownPointers.size(), 1u) << "the sender sees its own pointer first";
    EXPECT_STREQ(source.ownPointers[0].text, cursorText.c_str());

    broadcaster.sendCommentChanged();
    // A comment change carries the name and label but no connection number.
    EXPECT_STREQ(next().text, "jane at Host");

    broadcaster.announce(3, kModeGuest);
    FrameEvent leaving = next();
    EXPECT_EQ(leaving.arg, 3);
    EXPECT_EQ(leaving.d[34], connection.connectionNumber());
    EXPECT_EQ(leaving.d[35], kModeGuest);
    EXPECT_STREQ(leaving.text, "jane at Host");

    source.label.clear();
    broadcaster.announce(2, kModeIdle);
    // With no label, an announcement drops the " at " part that the mouse move kept.
    EXPECT_STREQ(next().text, "jane");
}

TEST(BroadcasterWithoutConnection, SendsNothingAndTouchesNothing) {
    // The connection is never connected: nothing is sent, its ends are not created, and no own
    // pointer is recorded.
    CoViewingConnection connection;
    TinySource source;
    FrameBroadcaster broadcaster(connection, source);
    broadcaster.sendFrame(true);
    broadcaster.sendGuestCursor();
    broadcaster.announce(2, kModeIdle);
    EXPECT_TRUE(source.ownPointers.empty());
    EXPECT_FALSE(connection.hasEnds());
}

}  // namespace
