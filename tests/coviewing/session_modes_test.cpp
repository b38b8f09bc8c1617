// Co-viewing sessions between real viewer controls on headless sites,
// connected through a real session server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "control/headless_site.h"
#include "control/inspection_tools.h"
#include "control/mouse_button_logic.h"
#include "control/nimbrel_ctl.h"
#include "coviewing/connection_mode.h"
#include "coviewing/coviewing_viewport.h"
#include "coviewing/session_server_settings.h"
#include "engine/engine_document.h"
#include "engine/halvorn_view.h"
#include "engine/scene.h"
#include "tests/control/control_fixture.h"
#include "tests/coviewing/loopback.h"

namespace {

using namespace Nimbrel;
using korvala::test::Peer;
using korvala::test::SessionServerProcess;

// The one session every Participant and Observer joins; an Observer joins by sending its string
// form as its first line. The parse result is dereferenced, so the literal must be a well-formed
// GUID.
const auto kSession = *korvala::platform::Guid::parse("5b0c5e4e-8f43-4a43-9d1e-0f3b9d7b2a11");

// --- the mode tables alone ----------------------------------------------------

class Recorded final : public StateTransitionAction {
public:
    // Logs "name:from>to" for each act call and returns the fixed accept value, so a test sees
    // which registered action ran and can make a transition refused.
    Recorded(std::vector<std::string>& log, std::string name, bool accept = true)
        : log_(log), name_(std::move(name)), accept_(accept) {}
    bool act(int from, int to) override {
        log_.push_back(name_ + ":" + std::to_string(from) + ">" + std::to_string(to));
        return accept_;
    }

private:
    std::vector<std::string>& log_;
    std::string name_;
    bool accept_;
};

struct Listener final : IConnectionModeListener {
    std::vector<int> heard;
    void modeChanged(int mode) override { heard.push_back(mode); }
};

// A fresh ConnectionMode starts at 3. The registered pair 3>4 wins over the default for 4, and a
// repeated 4 falls through to that default. The refused action for 5 leaves the mode at 4 without
// notifying the listener. Targets with nothing registered, including -1, 15 and 1000, run no
// action, so the listener hears 4 exactly twice.
TEST(ConnectionModeTable, RegisteredBeatsDefaultAndUnknownRequestsAreIgnored) {
    std::vector<std::string> log;
    Recorded toIdle(log, "3-4"), anyToIdle(log, "*-4"), refuse(log, "*-5", false);
    ConnectionMode mode;
    Listener listener;
    mode.setListener(&listener);
    mode.registerTransition(3, 4, &toIdle);
    mode.registerDefault(4, &anyToIdle);
    mode.registerDefault(5, &refuse);

    EXPECT_EQ(mode.mode(), 3);
    mode.changeMode(4);  // registered pair
    mode.changeMode(4);  // 4 -> 4 falls to the default
    mode.changeMode(5);  // refused: stays 4
    mode.changeMode(7);  // nothing registered
    mode.changeMode(-1);
    mode.changeMode(15);
    mode.changeMode(1000);
    EXPECT_EQ(log, (std::vector<std::string>{"3-4:3>4", "*-4:4>4", "*-5:4>5"}));
    EXPECT_EQ(listener.heard, (std::vector<int>{4, 4}));
    EXPECT_EQ(mode.mode(), 4);
}

// --- participants ---------------------------------------------------------------

struct Participant {
    // Builds a control on a headless site under the given user name and records every notification
    // under mutex. It then creates viewportCount viewports of 800 by 600 and attaches one shared
    // co-viewing object to all of them. Every participant joins the same session, connects
    // directly and settles after 100 ms.
    explicit Participant(const std::string& user, int viewportCount = 1) {
        site.user = user;
        control = std::make_unique<CNimbrelCtl>(site);
        control->setNotificationSink([this](const ControlNotification& n) {
            std::lock_guard<std::mutex> guard(mutex);
            events.push_back(n);
        });
        control->onCreate();
        for (int i = 0; i < viewportCount; ++i) {
            CViewport* v = nullptr;
            EXPECT_EQ(control->createViewport(0, 0, 800, 600, &v), korvala::platform::S_OK);
            views.push_back(v);
        }
        view = views.front();
        coView = CoViewingViewport::attach(*control, views);
        coView->setSessionIdentifier(kSession);
        coView->setDirectConnection(true);
        coView->setSettleMs(100);
    }
    // Each viewport's coViewing is cleared and coView released before the control itself is reset.
    ~Participant() {
        for (CViewport* v : views)
            v->coViewing.reset();
        coView.reset();
        control.reset();
    }

    int mode() const { return coView->connectionMode(); }
    // ASSERT_EQ inside a helper returns only from request, not from the calling test, which then
    // carries on.
    void request(int mode, const std::string& label = {}) {
        ASSERT_EQ(coView->setConnectionMode(mode, "", label), korvala::platform::S_OK);
    }
    // Copies the matching events under the lock, so callers can loop over the result while the
    // sink keeps appending.
    std::vector<ControlNotification> eventsOf(long code) {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<ControlNotification> out;
        for (const auto& e : events) {
            if (e.code == code)
                out.push_back(e);
        }
        return out;
    }
    bool hasMessage(const std::string& text) const {
        for (const auto& m : coView->messages()) {
            if (m == text)
                return true;
        }
        return false;
    }
    // A participant's own entry carries " (me)" after its name, as the listed checks in the tests
    // show.
    bool listed(const std::string& label) const {
        for (const auto& e : coView->coViewers().entries) {
            if (e.label == label)
                return true;
        }
        return false;
    }

    HeadlessSite site;
    std::unique_ptr<CNimbrelCtl> control;
    CViewport* view = nullptr;  // the first, which carries the session
    std::vector<CViewport*> views;
    std::shared_ptr<CoViewingViewport> coView;
    std::mutex mutex;
    std::vector<ControlNotification> events;
};

// A raw participant of the session that only listens.
struct Observer {
    // A raw session member: it joins by sending the session id line and afterwards only reads what
    // the server relays.
    explicit Observer(std::uint16_t port) : peer(Peer::connect(port)) {
        peer.send(kSession.toString() + "\r\n");
    }
    // The next frame of type, skipping others; nullopt on time-out.
    std::optional<FrameEvent> next(std::int32_t type, long timeoutMs = 5000) {
        // The deadline bounds the loop between lines, but each readLine gets the full timeoutMs
        // again, so one call can wait longer than timeoutMs.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            auto line = peer.readLine(timeoutMs);
            if (!line)
                return std::nullopt;
            // parseFrame is given the line without its CR/LF ending.
            while (!line->empty() && (line->back() == '\n' || line->back() == '\r'))
                line->pop_back();
            auto frame = parseFrame(*line);
            if (frame && frame->type == type)
                return frame;
        }
        return std::nullopt;
    }
    // The announcement kind travels in arg; user-info frames of other kinds are skipped. Each
    // attempt gets a fresh timeout.
    std::optional<FrameEvent> nextAnnouncement(int kind, long timeoutMs = 5000) {
        for (;;) {
            auto f = next(kUserInfo, timeoutMs);
            if (!f || f->arg == kind)
                return f;
        }
    }
    Peer peer;
};

class Session : public ::testing::Test {
protected:
    // The server member exists before SetUp runs, so the settings singleton points at its port
    // before any participant connects.
    void SetUp() override { SessionServerSettings::instance().set("127.0.0.1", server.port()); }

    // Participants are held by unique_ptr, so a returned reference stays valid while more are
    // added.
    Participant& add(const std::string& user, int viewportCount = 1) {
        people.push_back(std::make_unique<Participant>(user, viewportCount));
        return *people.back();
    }

    // Pumps every participant's window until pred holds (5 s at most).
    bool eventually(const std::function<bool()>& pred) {
        // Each round pumps every site, so window messages and timers that workers posted are
        // handled on the test thread before pred is checked. pred is checked once more at the
        // deadline.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            for (auto& p : people)
                p->site.pump();
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }

    // hank hosts, the others have accepted and follow him.
    void startSession(Participant& host, const std::vector<Participant*>& guests) {
        // Everyone first connects as idle. Each later request waits until the state the earlier
        // one caused has reached the other participants: the invitation, then the guest count,
        // then the guests' switch to guest mode.
        host.request(kModeIdle);
        for (auto* g : guests)
            g->request(kModeIdle);
        host.request(kModeHostCandidate);
        ASSERT_TRUE(eventually([&] {
            for (auto* g : guests) {
                if (g->mode() != kModeWaitingUserResponseToJoinAsGuest)
                    return false;
            }
            return true;
        }));
        for (auto* g : guests)
            g->request(kModeGuestCandidate);
        ASSERT_TRUE(eventually([&] { return host.coView->guestCount() == int(guests.size()); }));
        host.request(kModeHost);
        ASSERT_TRUE(eventually([&] {
            for (auto* g : guests) {
                if (g->mode() != kModeGuest)
                    return false;
            }
            return true;
        }));
    }

    SessionServerProcess server;
    std::vector<std::unique_ptr<Participant>> people;
};

TEST_F(Session, IdleParticipantsGreetAndAnswerWithPresence) {
    Observer observer(server.port());
    Participant& ann = add("ann");
    ann.request(kModeIdle, "Oslo, Norway");
    EXPECT_EQ(ann.mode(), kModeIdle);
    // A hello carries "user at label", the sender's mode in d[35] and its connection number in
    // d[34].
    auto hello = observer.nextAnnouncement(2);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->textView(), "ann at Oslo, Norway");
    EXPECT_EQ(int(hello->d[35]), kModeIdle);
    EXPECT_EQ(int(hello->d[34]), ann.coView->connectionNumber());

    Participant& bob = add("bob");
    bob.request(kModeIdle);
    // bob's arrival reaches ann as a panel message, and ann answers his hello with her presence.
    ASSERT_TRUE(eventually([&] { return ann.hasMessage("Model Opened by [bob]"); }));
    // The worker's message restarts timer 5 through the window's thread.
    EXPECT_TRUE(eventually([&] { return ann.site.timerActive(kTimerViewportNotify); }));
    auto presence = observer.nextAnnouncement(1);
    ASSERT_TRUE(presence);
    EXPECT_EQ(presence->textView(), "ann at Oslo, Norway");
    EXPECT_EQ(int(presence->d[35]), kModeIdle);
    // Presence from an idle participant invites nobody.
    EXPECT_EQ(bob.mode(), kModeIdle);
}

TEST_F(Session, HostStartsAndGuestsFollowItsView) {
    Observer observer(server.port());
    Participant& hank = add("hank");
    Participant& gia = add("gia");
    Participant& gus = add("gus");
    hank.request(kModeIdle);
    gia.request(kModeIdle);
    gus.request(kModeIdle);

    hank.request(kModeHostCandidate);
    ASSERT_TRUE(eventually([&] {
        return gia.mode() == kModeWaitingUserResponseToJoinAsGuest &&
               gus.mode() == kModeWaitingUserResponseToJoinAsGuest;
    }));
    // Each guest is invited exactly once, with the host's name as the event text.
    ASSERT_EQ(gia.eventsOf(kEventInvited).size(), 1u);
    EXPECT_EQ(gia.eventsOf(kEventInvited)[0].text, "hank");

    gia.request(kModeGuestCandidate);
    gus.request(kModeGuestCandidate);
    ASSERT_TRUE(eventually([&] { return hank.coView->guestCount() == 2; }));
    // A late hello may be answered again; who accepted is what counts.
    std::set<std::string> accepted;
    // Presence events are filtered by mode and collected into a set, because a repeated answer
    // must not change the result.
    for (const auto& e : hank.eventsOf(kEventPresenceHeard)) {
        if (e.a == kModeGuestCandidate)
            accepted.insert(e.text);
    }
    EXPECT_EQ(accepted, (std::set<std::string>{"gia", "gus"}));

    hank.request(kModeHost);
    ASSERT_TRUE(eventually([&] {
        return gia.mode() == kModeGuest && gus.mode() == kModeGuest &&
               !gia.eventsOf(kEventSessionStarted).empty();
    }));
    EXPECT_EQ(gia.eventsOf(kEventSessionStarted).size(), 1u);
    ASSERT_TRUE(eventually([&] {
        return hank.listed("gia") && hank.listed("gus") && hank.listed("hank (me)") &&
               gia.listed("gia (me)") && gia.listed("hank");
    }));

    // The host drags: a motion begins, views follow, it ends with a key frame.
    const float finalView[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0.5f, -2, -7, 1};
    // startDynamics, three drawn steps that move the translation, stopDynamics, then one drawing
    // of the final matrix: the observer must see a motion frame marked "0" and a key frame marked
    // "1".
    hank.coView->state().startDynamics(false);
    for (int step = 1; step <= 3; ++step) {
        {
            korvala::platform::SyncGuard guard(hank.control->renderingLock());
            // modelView is changed only under the rendering lock, the same lock the guest-side
            // checks take.
            hank.view->modelView[12] = 0.1f * float(step);
        }
        hank.control->draw(true);
    }
    hank.coView->state().stopDynamics(false);
    {
        korvala::platform::SyncGuard guard(hank.control->renderingLock());
        std::memcpy(hank.view->modelView, finalView, sizeof finalView);
    }
    hank.control->draw(true);

    ASSERT_TRUE(observer.next(kStartDynamics));
    auto moving = observer.next(kFrame);
    ASSERT_TRUE(moving);
    EXPECT_EQ(moving->textView(), "0");
    ASSERT_TRUE(observer.next(kStopDynamics));
    auto key = observer.next(kFrame);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->textView(), "1");
    // The key frame carries the 16 matrix values in d[0..15], and they must match finalView
    // exactly after the float conversion.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(float(key->d[i]), finalView[i]) << i;

    for (Participant* guest : {&gia, &gus}) {
        EXPECT_TRUE(eventually([&] {
            korvala::platform::SyncGuard guard(guest->control->renderingLock());
            return std::memcmp(guest->view->modelView, finalView, sizeof finalView) == 0;
        })) << guest->site.user;
    }
    // After the motion a guest draws presenting again (redraw state 2).
    EXPECT_TRUE(eventually([&] {
        korvala::platform::SyncGuard guard(gia.control->renderingLock());
        return gia.control->redraw().state() >= 2;
    }));

    // A component hidden on the host disappears for the guests.
    hank.control->sendComponentVisible("Shaft", 1000);
    hank.control->sendComponentVisible("Housing", 40);
    for (Participant* guest : {&gia, &gus}) {
        EXPECT_TRUE(eventually([&] {
            const auto effects = guest->coView->guestEffects();
            return effects.components.count("Shaft") && effects.components.at("Shaft") == 0.0 &&
                   effects.components.count("Housing") && effects.components.at("Housing") == 0.4;
        })) << guest->site.user;
    }

    // A guest leaves: the others drop it, it ends up idle with reason "1".
    gus.request(kModeIdle);
    EXPECT_EQ(gus.mode(), kModeIdle);
    ASSERT_EQ(gus.eventsOf(kEventCoViewingEnded).size(), 1u);
    EXPECT_EQ(gus.eventsOf(kEventCoViewingEnded)[0].text, "1");
    EXPECT_TRUE(eventually([&] {
        return hank.hasMessage("[gus] logged out") && !hank.listed("gus") && !gia.listed("gus");
    }));
    EXPECT_EQ(gia.mode(), kModeGuest);

    // The host leaves: its guest is reset with reason "0".
    hank.request(kModeIdle);
    // The host's leaving ends gia's session with reason "0", and a of the event keeps the mode she
    // had.
    ASSERT_TRUE(eventually([&] { return gia.mode() == kModeIdle; }));
    const auto ended = gia.eventsOf(kEventCoViewingEnded);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].text, "0");
    EXPECT_EQ(ended[0].a, kModeGuest);
    EXPECT_TRUE(gia.hasMessage("[hank] logged out"));
}

// Lines from different senders may reach a viewer in either order, so an
// accepted guest can hear a late hello and answer it with its presence again.
TEST_F(Session, EveryViewportOfAControlTakesPartInItsSession) {
    // hank has four viewports. views[2] is made current, so the checks go through a viewport that
    // does not carry the session.
    Participant& hank = add("hank", 4);
    Participant& gia = add("gia");
    // Another viewport is current, as after a click into it.
    CViewport* other = hank.views[2];
    hank.control->makeCurrent(*other);
    ICoViewingViewport& current = hank.control->coViewing(hank.control->currentViewport());
    hank.request(kModeIdle);
    // The message also explains a failure: the mode must be readable as idle through the current
    // viewport, not only through the first one.
    EXPECT_EQ(current.connectionMode(), kModeIdle) << "markups refuse deletion outside idle";

    Observer observer(server.port());
    startSession(hank, {&gia});
    EXPECT_EQ(current.connectionMode(), kModeHost);
    // The guest's arrival lands in the list the host shows, at once.
    EXPECT_TRUE(eventually([&] { return hank.listed("gia") && hank.listed("hank (me)"); }));

    // A markup changed while another viewport is current reaches the guest.
    current.sendCommentChanged();
    // The comment-changed frame names its sender in the text.
    const auto changed = observer.next(kCommentChanged);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->textView(), "hank");
    EXPECT_TRUE(eventually([&] { return gia.hasMessage("Markup update from [hank]"); }));

    // Only the viewport that carries the session sends its drawn frames:
    // the guests show one view.
    hank.control->draw(true);
    // Drawing with the other viewport current must send no frame within 500 ms; after switching
    // back to the first viewport a frame goes out.
    EXPECT_FALSE(observer.next(kFrame, 500)) << "a frame of another viewport";
    hank.control->makeCurrent(*hank.view);
    hank.control->draw(true);
    EXPECT_TRUE(observer.next(kFrame));

    // Leaving ends the session for every viewport.
    hank.request(kModeIdle);
    EXPECT_EQ(current.connectionMode(), kModeIdle);
    EXPECT_TRUE(eventually([&] { return gia.mode() == kModeIdle; }));
}

// setUserName overrides the site's user in the announced name; an empty name falls back to the
// site user.
TEST_F(Session, TheSignedInAccountNamesTheParticipantElseTheSystemUser) {
    Observer observer(server.port());
    Participant& ann = add("ann");
    ann.coView->setUserName("ann.berg@korvala.example");
    ann.request(kModeIdle, "Oslo");
    auto hello = observer.nextAnnouncement(2);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->textView(), "ann.berg@korvala.example at Oslo");
    // Nobody signed in: the system's user.
    ann.coView->setUserName({});
    ann.request(kModeHostCandidate, "Oslo");
    hello = observer.nextAnnouncement(2);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->textView(), "ann at Oslo");
}

// gia is accepted before gus is asked, so the count can be checked at 1, then 2, then 1 again
// after she leaves.
TEST_F(Session, AnAcceptedGuestIsCountedOnceAndUncountedWhenItLeaves) {
    Participant& hank = add("hank");
    Participant& gia = add("gia");
    Participant& gus = add("gus");
    for (Participant* p : {&hank, &gia, &gus})
        p->request(kModeIdle);
    hank.request(kModeHostCandidate);
    ASSERT_TRUE(eventually([&] {
        return gia.mode() == kModeWaitingUserResponseToJoinAsGuest &&
               gus.mode() == kModeWaitingUserResponseToJoinAsGuest;
    }));
    gia.request(kModeGuestCandidate);
    ASSERT_TRUE(eventually([&] { return hank.coView->guestCount() == 1; }));

    // A latecomer's hello: gia answers it, still a guest candidate.
    Observer late(server.port());
    // A hand-made hello from a raw peer, built and formatted as participants build theirs: kind 2
    // in arg, idle mode in d[35], name "lou".
    FrameEvent hello = createFrame(kUserInfo);
    hello.arg = 2;
    hello.d[35] = kModeIdle;
    hello.setText("lou");
    late.peer.send(formatFrame(hello));
    ASSERT_TRUE(eventually([&] {
        int heard = 0;
        for (const auto& e : hank.eventsOf(kEventPresenceHeard))
            heard += e.a == kModeGuestCandidate && e.text == "gia";
        return heard >= 2;
    }));
    EXPECT_EQ(hank.coView->guestCount(), 1);

    gus.request(kModeGuestCandidate);
    ASSERT_TRUE(eventually([&] { return hank.coView->guestCount() == 2; }));
    // gia leaves before the session starts: she is no longer counted.
    gia.request(kModeIdle);
    EXPECT_TRUE(eventually([&] { return hank.coView->guestCount() == 1; }));
}

TEST_F(Session, HandOverAcceptedSwapsTheRoles) {
    Participant& hank = add("hank");
    Participant& gia = add("gia");
    Participant& gus = add("gus");
    startSession(hank, {&gia, &gus});
    ASSERT_TRUE(eventually([&] { return hank.listed("gia") && hank.listed("gus"); }));

    // gia asking to host puts hank into waiting for permission and gus into waiting for the
    // others.
    gia.request(kModeHostCandidate);
    ASSERT_TRUE(eventually([&] {
        return hank.mode() == kModeWaitingPermissionToSwitchToGuest &&
               gus.mode() == kModeWaitingOthersToSwitchTheHost;
    }));
    ASSERT_EQ(hank.eventsOf(kEventHandOverRequested).size(), 1u);
    EXPECT_EQ(hank.eventsOf(kEventHandOverRequested)[0].text, "gia");

    // The host accepts the hand-over by asking for guest mode. The host-changed event has b 0 for
    // the new host and 1 for the other guest.
    hank.request(kModeGuest);  // accept
    ASSERT_TRUE(eventually([&] {
        return gia.mode() == kModeHost && gus.mode() == kModeGuest && hank.mode() == kModeGuest &&
               !gia.eventsOf(kEventHostChanged).empty() && !gus.eventsOf(kEventHostChanged).empty();
    }));
    ASSERT_EQ(gia.eventsOf(kEventHostChanged).size(), 1u);
    EXPECT_EQ(gia.eventsOf(kEventHostChanged)[0].b, 0);
    ASSERT_EQ(gus.eventsOf(kEventHostChanged).size(), 1u);
    EXPECT_EQ(gus.eventsOf(kEventHostChanged)[0].b, 1);
    EXPECT_TRUE(eventually([&] { return hank.hasMessage("Session host changed"); }));

    // The new host's views now drive the old one.
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 2, 1, 1};
    {
        korvala::platform::SyncGuard guard(gia.control->renderingLock());
        std::memcpy(gia.view->modelView, view, sizeof view);
    }
    // A key frame from the new host must now set the old host's view.
    gia.coView->state().sendFrame(true);
    EXPECT_TRUE(eventually([&] {
        korvala::platform::SyncGuard guard(hank.control->renderingLock());
        return std::memcmp(hank.view->modelView, view, sizeof view) == 0;
    }));
}

TEST_F(Session, HandOverDeniedThenResumeAsGuest) {
    Participant& hank = add("hank");
    Participant& gia = add("gia");
    Participant& gus = add("gus");
    startSession(hank, {&gia, &gus});
    ASSERT_TRUE(eventually([&] { return hank.listed("gia"); }));

    gia.request(kModeHostCandidate);
    ASSERT_TRUE(eventually([&] {
        return hank.mode() == kModeWaitingPermissionToSwitchToGuest &&
               gus.mode() == kModeWaitingOthersToSwitchTheHost;
    }));
    // The host denies by asking to stay host. gia stays a host candidate with the denial event
    // until she asks for guest mode again.
    hank.request(kModeHost);  // deny
    EXPECT_EQ(hank.mode(), kModeHost);
    ASSERT_TRUE(eventually([&] { return !gia.eventsOf(kEventHandOverDenied).empty(); }));
    EXPECT_EQ(gia.eventsOf(kEventHandOverDenied)[0].text, "hank");
    EXPECT_TRUE(eventually([&] { return gus.mode() == kModeGuest; }));
    EXPECT_EQ(gia.mode(), kModeHostCandidate);

    gia.request(kModeGuest);  // "Resume"
    EXPECT_EQ(gia.mode(), kModeGuest);
    // Still the host's guest: its views arrive.
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -4, 0, 0, 1};
    {
        korvala::platform::SyncGuard guard(hank.control->renderingLock());
        std::memcpy(hank.view->modelView, view, sizeof view);
    }
    hank.coView->state().sendFrame(true);
    EXPECT_TRUE(eventually([&] {
        korvala::platform::SyncGuard guard(gia.control->renderingLock());
        return std::memcmp(gia.view->modelView, view, sizeof view) == 0;
    }));
}

TEST_F(Session, SelfTransitionsAndTheInvitationMode) {
    Observer observer(server.port());
    Participant& ann = add("ann");

    // 3 -> 3: nothing at all.
    ann.request(kModeNoConnection);
    EXPECT_EQ(ann.mode(), kModeNoConnection);
    // Asking for no connection while not connected keeps the connection without ends.
    EXPECT_FALSE(ann.coView->connection().hasEnds());

    ann.request(kModeIdle);
    ASSERT_TRUE(observer.nextAnnouncement(2));
    const int first = ann.coView->connectionNumber();

    // 4 -> 4 leaves and comes back on a fresh connection.
    ann.request(kModeIdle);
    EXPECT_EQ(ann.mode(), kModeIdle);
    auto leaving = observer.nextAnnouncement(3);
    ASSERT_TRUE(leaving);
    // The leaving announcement names the old connection number, taken before the mode is asked for
    // again.
    EXPECT_EQ(int(leaving->d[34]), first);
    EXPECT_EQ(int(leaving->d[35]), kModeIdle);
    // After reconnecting, the connection number is expected to be non-negative again.
    EXPECT_GE(ann.coView->connectionNumber(), 0);
    // The new connection is in the session: a newcomer's hello is answered.
    Participant& bob = add("bob");
    bob.request(kModeIdle);
    auto answer = observer.nextAnnouncement(1);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->textView(), "ann");

    // 9 from Idle only sets the mode; nothing is sent.
    ann.request(kModeWaitingUserResponseToJoinAsGuest);
    EXPECT_EQ(ann.mode(), kModeWaitingUserResponseToJoinAsGuest);
    // Going from the invitation mode back to idle raises a coviewing-ended event with reason "1".
    ann.request(kModeIdle);  // 9 -> 4: back without a reconnection
    EXPECT_EQ(ann.mode(), kModeIdle);
    ASSERT_EQ(ann.eventsOf(kEventCoViewingEnded).size(), 1u);
    EXPECT_EQ(ann.eventsOf(kEventCoViewingEnded)[0].text, "1");

    // 2 -> 2 keeps the host role and says so; 9 from Host is ignored.
    ann.request(kModeHostCandidate);
    ann.request(kModeHost);
    ASSERT_EQ(ann.mode(), kModeHost);
    ann.request(kModeHost);
    auto kept = observer.nextAnnouncement(6);
    ASSERT_TRUE(kept);
    EXPECT_EQ(int(kept->d[35]), kModeHost);
    ann.request(kModeWaitingUserResponseToJoinAsGuest);
    EXPECT_EQ(ann.mode(), kModeHost);

    // Leaving altogether: the leaving announcement is written before the
    // socket closes.
    ann.request(kModeNoConnection);
    EXPECT_EQ(ann.mode(), kModeNoConnection);
    EXPECT_FALSE(ann.coView->connection().hasEnds());
    auto gone = observer.nextAnnouncement(3);
    ASSERT_TRUE(gone);
    // The goodbye still carries the host mode, because it is written before the socket closes.
    EXPECT_EQ(int(gone->d[35]), kModeHost);
}

TEST_F(Session, LeavingTheHostRoleAndLeavingIdle) {
    // From Host or Idle to the mode asked for: what is announced, if anything.
    struct Case {
        const char* name;
        int from, to;
        int kind;  // -1: nothing at all
        int announcedMode;
    } cases[] = {
        {"host becomes guest", kModeHost, kModeGuest, 4, kModeGuest},
        {"host accepts another's invitation", kModeHost, kModeGuestCandidate, 3, kModeHost},
        {"idle closes", kModeIdle, kModeNoConnection, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Observer observer(server.port());
        // A local participant, not added to people, so eventually never pumps its site. The checks
        // rely on request acting at once and on what the observer reads.
        Participant ann("ann");
        ann.request(kModeIdle);
        ASSERT_TRUE(observer.nextAnnouncement(2));
        if (c.from == kModeHost) {
            ann.request(kModeHostCandidate);
            ann.request(kModeHost);
            // Becoming host is announced with kind 0, which is skipped here before the case's own
            // transition.
            ASSERT_TRUE(observer.nextAnnouncement(0));
        }
        ASSERT_EQ(ann.mode(), c.from);
        ann.request(c.to);
        EXPECT_EQ(ann.mode(), c.to);
        if (c.kind < 0) {
            EXPECT_FALSE(ann.coView->connection().hasEnds());
            // Closing from idle sends no user-info frame within 300 ms.
            EXPECT_FALSE(observer.next(kUserInfo, 300));
        } else {
            auto said = observer.nextAnnouncement(c.kind);
            ASSERT_TRUE(said);
            EXPECT_EQ(int(said->d[35]), c.announcedMode);
        }
    }
}

TEST_F(Session, CandidateCancellingResetsThoseWaitingForIt) {
    Participant& hank = add("hank");
    Participant& gia = add("gia");
    Participant& lou = add("lou");
    Participant& ida = add("ida");
    for (Participant* p : {&hank, &gia, &lou, &ida})
        p->request(kModeIdle);
    // ida is busy elsewhere: she ignores the invitation by leaving it be.
    hank.request(kModeHostCandidate);
    ASSERT_TRUE(eventually([&] {
        return gia.mode() == kModeWaitingUserResponseToJoinAsGuest &&
               lou.mode() == kModeWaitingUserResponseToJoinAsGuest &&
               ida.mode() == kModeWaitingUserResponseToJoinAsGuest;
    }));
    // ida leaves the invitation locally, so she is idle again before gia accepts.
    ida.request(kModeIdle);  // 9 -> 4 locally
    gia.request(kModeGuestCandidate);
    ASSERT_TRUE(eventually([&] { return hank.coView->guestCount() == 1; }));
    // The invited answered the hello with presence, but only gia is counted.
    bool invitedAnswered = false;
    for (const auto& e : hank.eventsOf(kEventPresenceHeard))
        invitedAnswered |= e.a == kModeWaitingUserResponseToJoinAsGuest && e.text == "lou";
    EXPECT_TRUE(invitedAnswered);

    // An idle participant leaving and coming back does not end lou's invitation.
    ida.request(kModeIdle);
    // A fixed wait and a single pump replace eventually, because the check here is that nothing
    // changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // loopback delivery
    for (auto& p : people)
        p->site.pump();
    EXPECT_EQ(lou.mode(), kModeWaitingUserResponseToJoinAsGuest);

    // The candidate gives up: those who accepted and those still asked are reset.
    hank.request(kModeIdle);
    ASSERT_TRUE(eventually([&] {
        return !gia.eventsOf(kEventCoViewingEnded).empty() &&
               !lou.eventsOf(kEventCoViewingEnded).empty();
    }));
    EXPECT_EQ(gia.mode(), kModeIdle);
    EXPECT_EQ(lou.mode(), kModeIdle);
    // The reason differs by state: the accepted candidate gets "0" and the one still being asked
    // gets "2", and a keeps each one's mode.
    EXPECT_EQ(gia.eventsOf(kEventCoViewingEnded)[0].text, "0");
    EXPECT_EQ(gia.eventsOf(kEventCoViewingEnded)[0].a, kModeGuestCandidate);
    EXPECT_EQ(lou.eventsOf(kEventCoViewingEnded)[0].text, "2");
    EXPECT_EQ(lou.eventsOf(kEventCoViewingEnded)[0].a, kModeWaitingUserResponseToJoinAsGuest);
}

TEST_F(Session, LateParticipantIsToldTheSessionStartedAndReturnsToIdle) {
    Participant& hank = add("hank");
    Participant& gia = add("gia");
    Participant& lou = add("lou");
    hank.request(kModeIdle);
    gia.request(kModeIdle);
    lou.request(kModeIdle);
    hank.request(kModeHostCandidate);
    ASSERT_TRUE(eventually([&] {
        return gia.mode() == kModeWaitingUserResponseToJoinAsGuest &&
               lou.mode() == kModeWaitingUserResponseToJoinAsGuest;
    }));
    gia.request(kModeGuestCandidate);
    ASSERT_TRUE(eventually([&] { return hank.coView->guestCount() == 1; }));
    hank.request(kModeHost);
    // lou was still being asked when the session started, so she is returned to idle with a
    // started-while-asked event.
    ASSERT_TRUE(eventually([&] { return lou.mode() == kModeIdle && gia.mode() == kModeGuest; }));
    ASSERT_EQ(lou.eventsOf(kEventStartedWhileAsked).size(), 1u);
    EXPECT_EQ(lou.eventsOf(kEventStartedWhileAsked)[0].a, kModeWaitingUserResponseToJoinAsGuest);
    EXPECT_TRUE(lou.hasMessage("Session started already by [hank]"));
}

struct FakeReporter final : ISessionReporter {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> posts;
    int fail = 0;  // 1: no connection, 2: anything else
    // The call is recorded under the mutex before any throw, so a failed post still counts as one.
    void post(const std::string& path, const std::string& body) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            posts.emplace_back(path, body);
        }
        if (fail == 1)
            throw ServiceConnectionError("Could not resolve host");
        if (fail == 2)
            throw std::runtime_error("bad answer");
    }
};

// Collects text and caption of each message box under its mutex.
struct Boxes final : IMessageBox {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> shown;
    void showMessage(const std::string& text, const std::string& caption) override {
        std::lock_guard<std::mutex> guard(mutex);
        shown.emplace_back(text, caption);
    }
};

TEST_F(Session, BecomingHostReportsTheSessionInTheBackground) {
    struct Case {
        int fail;
        const char* message;
    } cases[] = {
        {0, nullptr},
        {1,
         "Internet connection failed while connecting Halvorn Cloud Service: Could not resolve "
         "host\nPlease check your internet connection, close the model file and try again."},
        {2,
         "Unknown error occurred while connecting Halvorn Cloud Service\nPlease check your "
         "internet connection, close the model file and try again."},
    };
    for (const auto& c : cases) {
        FakeReporter reporter;
        reporter.fail = c.fail;
        Boxes boxes;
        {
            Participant hank("hank");
            hank.coView->setSessionReporter(&reporter);
            hank.coView->setMessageBox(&boxes);
            hank.request(kModeIdle);
            hank.request(kModeHostCandidate);
            // Two guests are set by hand; the body must read UserCount=3, so the host is counted
            // too.
            hank.coView->setGuestCount(2);
            hank.request(kModeHost);
        }  // the report has finished once the viewport is gone
        // Each case expects exactly one post, made when hank becomes host.
        ASSERT_EQ(reporter.posts.size(), 1u);
        EXPECT_EQ(reporter.posts[0].first, "/KorvalaServices/InvokeService.aspx/startSession");
        EXPECT_EQ(reporter.posts[0].second, "GUID=" + kSession.toString() + "&UserCount=3");
        // The failure kind picks the message: a connection error includes its own text, any other
        // failure gets a generic one, and success shows nothing.
        if (c.message) {
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].first, c.message);
            EXPECT_EQ(boxes.shown[0].second, "Korvala");
        } else {
            EXPECT_TRUE(boxes.shown.empty());
        }
    }

    // Offline: nothing is reported.
    FakeReporter reporter;
    {
        Participant hank("hank");
        hank.coView->setSessionReporter(&reporter);
        // Offline, hank becomes host straight from idle, and nothing may be posted.
        hank.coView->setOffline(true);
        hank.request(kModeIdle);
        hank.request(kModeHost);
    }
    EXPECT_TRUE(reporter.posts.empty());
}

TEST_F(Session, GuestPointerShowsOnTheHostAndCornerTogglesTheList) {
    Observer observer(server.port());
    Participant& hank = add("hank");
    Participant& gia = add("gia");
    startSession(hank, {&gia});
    ASSERT_TRUE(eventually([&] { return gia.coView->coViewers().expanded; }));

    // The top-left corner folds the list instead of pointing.
    gia.coView->onLeftButtonUp(10, 10);
    EXPECT_FALSE(gia.coView->coViewers().expanded);
    gia.coView->onLeftButtonUp(10, 10);
    EXPECT_TRUE(gia.coView->coViewers().expanded);
    EXPECT_TRUE(gia.coView->remotePointers().empty());

    // Elsewhere the guest's labelled pointer shows on its own viewer and the host's.
    gia.coView->onLeftButtonUp(700, 150);
    // The key is name, " at ", the empty location label, a space, and the connection number, which
    // is why it has two spaces.
    const std::string key = "gia at  " + std::to_string(gia.coView->connectionNumber());
    ASSERT_TRUE(eventually([&] { return hank.coView->remotePointers().count(key) == 1; }));
    const RemotePointer p = hank.coView->remotePointers().at(key);
    EXPECT_EQ(p.name, "gia");
    // The pointer is drawn 5 left and 15 above the click: (700, 150) shows at (695, 135).
    EXPECT_EQ(p.x, 700 - 5);
    EXPECT_EQ(p.y, 150 - 15);
    EXPECT_EQ(gia.coView->remotePointers().count(key), 1u);
    // A pointer that falls outside the viewport is taken away.
    gia.coView->onLeftButtonUp(900, 200);
    EXPECT_TRUE(eventually([&] { return hank.coView->remotePointers().count(key) == 0; }));

    // A guest's moves send nothing.
    gia.coView->onMouseMove(100, 100);
    // Only the host's move goes out, as "hank at " with its empty label. The guest shows it 8 to
    // the left: 100 gives 92.
    hank.coView->onMouseMove(100, 300);
    auto move = observer.next(kMouseMove);
    ASSERT_TRUE(move);
    EXPECT_EQ(move->textView(), "hank at ");
    EXPECT_TRUE(eventually([&] { return gia.coView->guestEffects().hostPointerX == 100 - 8; }));
}

TEST_F(Session, MessagePanelKeepsTenNewestAndTimerFiveHidesThem) {
    Participant& ann = add("ann");
    ann.request(kModeIdle);
    // Twelve messages m0 to m11 are shown; only the ten newest are kept, newest first, so the
    // panel runs from m11 down to m2.
    for (int i = 0; i < 12; ++i)
        ann.coView->state().showMessage("m" + std::to_string(i));
    const auto shown = ann.coView->messages();
    ASSERT_EQ(shown.size(), 10u);
    EXPECT_EQ(shown.front(), "m11");
    EXPECT_EQ(shown.back(), "m2");
    EXPECT_EQ(ann.site.timerInterval(kTimerViewportNotify), 10000u);
    EXPECT_TRUE(ann.site.timerActive(kTimerViewportNotify));
    // What the control runs for every viewport when timer 5 fires.
    ann.coView->timedNotification();
    EXPECT_TRUE(ann.coView->messages().empty());
}

TEST_F(Session, UnreachableServerFailsTheRequestAndKeepsTheMode) {
    Participant& ann = add("ann");
    // Nothing listens on port 1 of the loopback interface.
    SessionServerSettings::instance().set("127.0.0.1", 1);
    // With nothing listening the request fails, and the mode stays at no connection, the mode
    // before the request.
    EXPECT_NE(ann.coView->setConnectionMode(kModeIdle, "", ""), korvala::platform::S_OK);
    EXPECT_EQ(ann.mode(), kModeNoConnection);
}

}  // namespace

// --- participants with a model: the host's navigation and tools reach the guests ---

namespace {

class SessionWithModel : public Session {
protected:
    void SetUp() override {
        Session::SetUp();
        // Writes model "7" under the scratch data home, which dataHome points KORVALA_DATA_HOME
        // at. scratch is declared before dataHome so that its path exists when the variable is
        // set.
        Nimbrel::test::writeBoxModel("7");
    }

    Participant& addRunning(const std::string& user, int viewportCount = 1) {
        // Loading model "7", then one paint and one pump, should bring the control to running; on
        // failure the notification title is printed.
        Participant& p = add(user, viewportCount);
        EXPECT_EQ(p.control->put_ModelID("7"), korvala::platform::S_OK);
        p.site.paint();
        p.site.pump();
        EXPECT_EQ(p.control->state(), kStateRunning) << p.control->notificationTitle();
        return p;
    }

    // Matrices travel with six decimals: half of the last one apart, and
    // a float's rounding, is the same view.
    static bool sameView(const std::array<float, 16>& a, const std::array<float, 16>& b) {
        // The tolerance is 6e-7, because six decimals round by up to 5e-7 and a float adds a
        // little more.
        for (std::size_t i = 0; i < 16; ++i) {
            if (std::fabs(double(a[i]) - double(b[i])) > 6e-7)
                return false;
        }
        return true;
    }

    static std::array<float, 16> viewOf(Participant& p) {
        // The matrix is copied under the rendering lock, so the snapshot is one consistent view.
        korvala::platform::SyncGuard guard(p.control->renderingLock());
        std::array<float, 16> m;
        std::copy(std::begin(p.view->modelView), std::end(p.view->modelView), m.begin());
        return m;
    }

    korvala::test::ScratchFolder scratch;
    korvala::test::ScopedEnv dataHome{"KORVALA_DATA_HOME", scratch.path().string()};
};

// A window of several viewports shows a guest's arrival at once, in the
// message panel of the viewport that carries the session.
TEST_F(SessionWithModel, ArrivalsShowAtOnceOnAHostOfSeveralViewports) {
    Participant& hank = addRunning("hank", 4);
    Participant& gia = addRunning("gia");
    startSession(hank, {&gia});
    const auto shown = [&](const std::string& text) {
        // An arrival counts as shown only when the label is listed and the engine has a text
        // annotation with that text; the site is painted on every try.
        for (const auto& [id, label] : hank.coView->shownLabels()) {
            const auto* element = hank.control->engine()->textAnnotation(id);
            if (label == text && element && element->text == text)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually([&] {
        hank.site.paint();
        return shown("[gia] logged in as guest");
    }));
}

TEST_F(SessionWithModel, AHostsDragReachesBothGuestsAndEndsOnItsFinalView) {
    Observer observer(server.port());
    Participant& hank = addRunning("hank");
    Participant& gia = addRunning("gia");
    Participant& gus = addRunning("gus");
    startSession(hank, {&gia, &gus});
    const auto before = viewOf(hank);

    // hank drags the model round with the left button.
    hank.control->onButtonDown(kKeyLeft, kKeyLeft, 400, 300);
    // The drag runs from (400, 300) in four moves of (+20, +6) and is released at (480, 324).
    for (int i = 1; i <= 4; ++i)
        hank.control->onMouseMove(kKeyLeft, 400 + 20 * i, 300 + 6 * i);
    hank.control->onButtonUp(kKeyLeft, 0, 480, 324);
    const auto finalView = viewOf(hank);
    ASSERT_NE(finalView, before) << "the drag did not turn the host's view";

    // On the wire: one "startDynamics", ordinary views, "stopDynamics", then
    // a key frame with the final view.
    ASSERT_TRUE(observer.next(kStartDynamics));
    int moving = 0;
    std::optional<FrameEvent> key;
    bool stopped = false;
    // Frames marked "0" count as motion until stopDynamics; the first frame after it must be the
    // key frame marked "1". Up to 100 unrelated lines are skipped per frame, and a second
    // startDynamics fails the test.
    while (!key) {
        std::optional<FrameEvent> f;
        for (int tries = 0; tries < 100 && !f; ++tries) {
            auto line = observer.peer.readLine();
            ASSERT_TRUE(line) << "the motion did not end on the wire";
            while (!line->empty() && (line->back() == '\n' || line->back() == '\r'))
                line->pop_back();
            f = parseFrame(*line);
            if (f && f->type != kFrame && f->type != kStopDynamics && f->type != kStartDynamics)
                f.reset();
        }
        ASSERT_TRUE(f);
        ASSERT_NE(f->type, kStartDynamics) << "a second motion began";
        if (f->type == kStopDynamics) {
            stopped = true;
        } else if (!stopped) {
            EXPECT_EQ(f->textView(), "0");
            ++moving;
        } else {
            EXPECT_EQ(f->textView(), "1");
            key = f;
        }
    }
    // Views of the motion may be dropped when the sending queue backs up,
    // not all of them.
    EXPECT_GE(moving, 1);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(key->d[i], finalView[std::size_t(i)], 6e-7) << i;

    for (Participant* guest : {&gia, &gus}) {
        EXPECT_TRUE(eventually([&] { return sameView(viewOf(*guest), finalView); }))
            << guest->site.user;
    }

    // A guest's own drag turns nothing: it shows the host's view.
    const auto followed = viewOf(gia);
    gia.control->onButtonDown(kKeyLeft, kKeyLeft, 400, 300);
    gia.control->onMouseMove(kKeyLeft, 500, 350);
    gia.control->onButtonUp(kKeyLeft, 0, 500, 350);
    EXPECT_EQ(viewOf(gia), followed);
}

TEST_F(SessionWithModel, IsolateShowAllAndColourOnTheHostReachTheGuestsScenes) {
    // Three unit blocks placed at x = 0, 4 and -4.
    Nimbrel::test::writeBlockModel("7", {Nimbrel::test::BlockPart{{1, 1, 1}, {0, 0, 0}},
                                         Nimbrel::test::BlockPart{{1, 1, 1}, {4, 0, 0}},
                                         Nimbrel::test::BlockPart{{1, 1, 1}, {-4, 0, 0}}});
    Participant& hank = addRunning("hank");
    Participant& gia = addRunning("gia");
    startSession(hank, {&gia});
    // Activates gia's view under the lock and reads whether the instance is shown in that view's
    // slot.
    auto shownOnGia = [&](const char* id) {
        korvala::platform::SyncGuard guard(gia.control->renderingLock());
        gia.control->client()->activateView(gia.view->name.c_str());
        auto* engine = gia.control->engine();
        const int slot = engine->currentView()->slot();
        return engine->scene()->findInstance(id)->shownInSlot[std::size_t(slot)] != 0;
    };
    // Selects the part in the tree and queues the menu answer on the site, so showing the
    // component menu picks that command.
    auto chooseOnHank = [&](const char* id, int command) {
        hank.control->tools().setTreeSelection(id);
        hank.site.menuAnswers.push_back(command);
        hank.control->tools().showComponentMenu(5, 5);
    };

    chooseOnHank("Box2", CInspectionTools::kCommandIsolate);
    EXPECT_TRUE(eventually([&] { return !shownOnGia("Box") && !shownOnGia("Box3"); }))
        << "the others are still drawn on the guest";
    EXPECT_TRUE(shownOnGia("Box2"));

    chooseOnHank("Box2", CInspectionTools::kCommandShowAll);
    EXPECT_TRUE(eventually([&] { return shownOnGia("Box") && shownOnGia("Box3"); }))
        << "Show All did not reach the guest";

    // The queued colour answer makes Box3's diffuse read (1, 0, 0) on the guest. Box2's second
    // diffuse component must stay non-zero, so only Box3 took the colour.
    hank.site.colourAnswers = {0xFF0000};
    chooseOnHank("Box3", CInspectionTools::kCommandColour);
    auto diffuseOnGia = [&](const char* id) {
        korvala::platform::SyncGuard guard(gia.control->renderingLock());
        gia.control->client()->activateView(gia.view->name.c_str());
        double m[15] = {};
        gia.control->engine()->getComponentMaterial(id, m);
        return std::array<double, 3>{m[3], m[4], m[5]};
    };
    EXPECT_TRUE(eventually([&] {
        return diffuseOnGia("Box3") == std::array<double, 3>{1, 0, 0};
    })) << "the guest's part did not turn red";
    EXPECT_NE(diffuseOnGia("Box2")[1], 0.0) << "another part took the colour";
}

TEST_F(SessionWithModel, GuestsFollowTheHostsModesSectionAndMeasurement) {
    Participant& hank = addRunning("hank");
    Participant& gia = addRunning("gia");
    Participant& gus = addRunning("gus");
    startSession(hank, {&gia, &gus});
    const std::vector<Participant*> guests{&gia, &gus};
    auto allGuests = [&](const std::function<bool(Participant&)>& pred) {
        return eventually([&] {
            for (auto* g : guests) {
                if (!pred(*g))
                    return false;
            }
            return true;
        });
    };
    // True when p raised an event with this code and this value in a.
    auto raised = [](Participant& p, long code, long a) {
        for (const auto& e : p.eventsOf(code)) {
            if (e.a == a)
                return true;
        }
        return false;
    };
    auto mode = [](Participant& p, bool projection) {
        long v = -1;
        if (projection)
            p.control->getProjectionMode(&v);
        else
            p.control->getDisplayType(&v);
        return v;
    };

    // Projection and drawing modes, each with its notification.
    ASSERT_EQ(hank.control->setProjectionMode(1), korvala::platform::S_OK);
    ASSERT_EQ(hank.control->setDisplayType(2), korvala::platform::S_OK);
    EXPECT_TRUE(allGuests([&](Participant& g) {
        // Each guest must show projection 1 and display type 2 and have raised the notification
        // for each.
        return mode(g, true) == 1 && mode(g, false) == 2 && raised(g, 7, 1) && raised(g, 6, 2);
    }));

    // The section view on, a plane chosen and moved, then reset and off.
    ASSERT_EQ(hank.control->enableSectionView(), korvala::platform::S_OK);
    EXPECT_TRUE(allGuests([&](Participant& g) {
        return g.control->tools().section().on && !g.eventsOf(20).empty();
    }));
    // The handle under the host's pointer, and its planes hidden and shown.
    hank.coView->sendSectionPlaneChanged(4);
    hank.control->tools().showSectionPlanes(false);
    EXPECT_TRUE(allGuests([&](Participant& g) {
        const auto& s = g.control->tools().section();
        return s.hoveredPlane == 4 && !s.annotationsShown;
    }));
    hank.control->tools().showSectionPlanes(true);
    hank.coView->sendSelectSectionPlane(3);
    const float offsets[3] = {0, 0.25f, 0};
    hank.coView->sendMoveSectionPlane(offsets);
    EXPECT_TRUE(allGuests([&](Participant& g) {
        const auto& s = g.control->tools().section();
        return s.annotationsShown && s.planeSelected && s.selectedPlane == 3 &&
               s.offsets[1] == 0.25f && !s.dragging;
    }));
    hank.control->tools().resetSection();
    EXPECT_TRUE(allGuests([&](Participant& g) {
        const auto& s = g.control->tools().section();
        return s.on && !s.planeSelected && s.offsets[1] == 0.0f;
    }));
    ASSERT_EQ(hank.control->disableSectionView(), korvala::platform::S_OK);
    EXPECT_TRUE(allGuests([&](Participant& g) {
        return !g.control->tools().section().on && !g.eventsOf(19).empty();
    }));

    // The measurement tool and the host's measured points.
    ASSERT_EQ(hank.control->enableMeasurement(1), korvala::platform::S_OK);
    const double a[3] = {0, 0, 0}, b[3] = {1, 2, 2};
    // The points (0, 0, 0) and (1, 2, 2) are sqrt(1 + 4 + 4) = 3 apart, so a fixed measurement of
    // 3.0 is expected.
    hank.coView->sendMeasurement(a, b);
    EXPECT_TRUE(allGuests([&](Participant& g) {
        const auto& m = g.control->tools().measurement();
        return m.on && m.fixed && m.distance == 3.0 && !g.eventsOf(21).empty();
    }));
    // The rotation centre the host set.
    hank.coView->rotationCentreChanged(1, 2, 3);
    EXPECT_TRUE(allGuests([&](Participant& g) {
        korvala::platform::SyncGuard guard(g.control->renderingLock());
        return g.view->pivot[0] == 1 && g.view->pivot[1] == 2 && g.view->pivot[2] == 3;
    }));

    // Numbers from the wire that name no plane or no point change nothing.
    {
        // A raw peer sends plane 9, a NaN offset and an infinite measurement coordinate. The
        // guests must keep no selected plane, a zero first offset and the distance 3.0.
        Peer rogue = Peer::connect(server.port());
        rogue.send(kSession.toString() + "\r\n");
        FrameEvent bad = createFrame(kSelectSectionPlane);
        bad.arg = 9;
        rogue.send(formatFrame(bad));
        bad = createFrame(kMoveSectionPlane);
        bad.d[0] = std::numeric_limits<double>::quiet_NaN();
        rogue.send(formatFrame(bad));
        bad = createFrame(kMeasurementSend);
        bad.d[4] = std::numeric_limits<double>::infinity();
        rogue.send(formatFrame(bad));
        // The wait lets the rogue frames arrive first; without it allGuests could pass before they
        // are handled.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(allGuests([&](Participant& g) {
            const auto& s = g.control->tools().section();
            return !s.planeSelected && s.offsets[0] == 0.0f &&
                   g.control->tools().measurement().distance == 3.0;
        }));
    }

    // The host leaves: its own section view goes off; the guests' tools are
    // switched off by their flags and their keys navigate again.
    ASSERT_EQ(hank.control->enableSectionView(), korvala::platform::S_OK);
    // The section view is switched on again first, so leaving must switch the host's own one off.
    // The guests' measurement is turned off and their mouse logic is no longer the measurement
    // logic.
    hank.request(kModeIdle);
    EXPECT_FALSE(hank.control->tools().section().on);
    EXPECT_TRUE(allGuests([&](Participant& g) {
        return g.mode() == kModeIdle && !g.control->tools().measurement().on &&
               &g.control->currentMouseButtonLogic() !=
                   &g.control->builtInMouseButtonLogics().measurement;
    }));
}

TEST_F(SessionWithModel, TheHostsPointerAndAGuestsClickShowAsLabels) {
    Participant& hank = addRunning("hank");
    Participant& gia = addRunning("gia");
    startSession(hank, {&gia});

    // A move of the host's mouse that is not a drag shows on the guest.
    hank.control->onMouseMove(0, 200, 250);
    auto labelOn = [](Participant& p, const std::string& id) -> std::string {
        const auto* label = p.control->engine()->textAnnotation(id);
        return label ? label->text : std::string();
    };
    EXPECT_TRUE(eventually([&] { return !labelOn(gia, gia.coView->hostPointerLabel()).empty(); }));
    EXPECT_EQ(gia.coView->guestEffects().hostPointerX, 200 - 8);
    EXPECT_EQ(gia.coView->guestEffects().hostPointerY, 250 - 16);
    // The host draws no marker for itself.
    EXPECT_TRUE(labelOn(hank, hank.coView->hostPointerLabel()).empty());

    // A guest's click shows its name where it clicked, on both viewers.
    gia.control->onButtonUp(kKeyLeft, 0, 600, 420);
    const std::string key = "gia at  " + std::to_string(gia.coView->connectionNumber());
    ASSERT_TRUE(eventually([&] { return hank.coView->remotePointers().count(key) == 1; }));
    EXPECT_TRUE(eventually(
        [&] { return labelOn(hank, hank.coView->remotePointers().at(key).labelId) == "gia"; }));
    EXPECT_TRUE(eventually([&] {
        auto mine = gia.coView->remotePointers();
        return mine.count(key) && labelOn(gia, mine.at(key).labelId) == "gia";
    }));

    // Once the guest no longer follows a host, the marker goes.
    hank.request(kModeIdle);
    // Once gia is idle again the host's pointer label is gone from her viewer.
    EXPECT_TRUE(eventually([&] {
        return gia.mode() == kModeIdle && labelOn(gia, gia.coView->hostPointerLabel()).empty();
    }));
}

}  // namespace
